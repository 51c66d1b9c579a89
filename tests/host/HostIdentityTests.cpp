/*
 * Hosts the built VST3 through JUCE's plug-in hosting at 48 kHz with 512-sample blocks. The tests
 * check the scan description, the parameter list with its default texts, text-to-value lookup on
 * the mode, a state round trip between two instances, and which bus layouts are accepted. Each
 * test loads its own instance, so the tests share no state.
 */
#include <gtest/gtest.h>

#include "PluginHost.h"

namespace
{
class HostedPlugin : public ::testing::Test
{
protected:
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros cannot return a value. A failed
    // load reports the error text and returns null, and each caller stops on its own ASSERT_NE.
    static std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = veltrane::loadPlugin (veltrane::getBuiltBundle(), 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }
};
} // namespace

TEST_F (HostedPlugin, ScanListsOneEffectWithItsIdentity)
{
    juce::PluginDescription description;
    // Describes the bundle without creating a playable instance. The result carries the error
    // message if the scan fails.
    const auto result = veltrane::describePlugin (veltrane::getBuiltBundle(), description);
    ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

    EXPECT_EQ (description.name, "Veltrane Pitched Delay");
    EXPECT_EQ (description.manufacturerName, "Nimbrel");
    EXPECT_EQ (description.version, "1.4.5");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST_F (HostedPlugin, ElevenParametersWithTheWrappersBypassLast)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    const auto& params = plugin->getParameters();
    const char* names[] { "DelayMode",  "DelayTime", "Pan",  "Pitch",    "Feedback", "Filter",
                          "InputGain", "OutputGain", "Mix", "Sync", "Division", "Bypass" };
    // The plug-in's eleven parameters plus the wrapper's bypass make twelve, in this exact order
    // by index.
    ASSERT_EQ (params.size(), (int) std::size (names));

    for (int i = 0; i < (int) std::size (names); ++i)
        EXPECT_EQ (params[i]->getName (100), names[i]) << i;

    // The wrapper's bypass must be the last parameter, at index 11.
    EXPECT_EQ (plugin->getBypassParameter(), params[11]);
    EXPECT_EQ (params[9]->getText (params[9]->getValue(), 100), "Off");
    EXPECT_EQ (params[10]->getText (params[10]->getValue(), 100), "1/4");
    // getText formats the default time with two decimals; 100 is the longest text allowed.
    EXPECT_EQ (params[1]->getText (params[1]->getValue(), 100), "300.00");
    EXPECT_EQ (params[0]->getText (params[0]->getValue(), 100), "Classic");
    EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 60.0);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
}

TEST_F (HostedPlugin, TypingClassicIntoModeSelectsIndexOne)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    auto* mode = plugin->getParameters()[0];

    mode->setValueNotifyingHost (mode->getValueForText ("Ping-Pong R"));
    EXPECT_EQ (mode->getText (mode->getValue(), 100), "Ping-Pong R");

    mode->setValueNotifyingHost (mode->getValueForText ("Classic"));
    // Looks the mode up by name through getValueForText. Classic must land at normalised 0.5, and
    // its text must read back unchanged.
    EXPECT_FLOAT_EQ (mode->getValue(), 0.5f);
    EXPECT_EQ (mode->getText (mode->getValue(), 100), "Classic");
}

TEST_F (HostedPlugin, StateSavedByOneInstanceRestoresIntoAnother)
{
    auto first = load();
    ASSERT_NE (first, nullptr);
    auto& params = first->getParameters();
    params[0]->setValueNotifyingHost (0.0f); // Ping-Pong L
    params[1]->setValueNotifyingHost (params[1]->getValueForText ("875"));
    params[3]->setValueNotifyingHost (params[3]->getValueForText ("-5"));
    params[8]->setValueNotifyingHost (params[8]->getValueForText ("30"));
    params[9]->setValueNotifyingHost (1.0f); // bypass, kept by the wrapper

    juce::MemoryBlock state;
    first->getStateInformation (state);
    // The saved state must be more than a few bytes long before it is restored.
    ASSERT_GT (state.getSize(), 9u);

    auto second = load();
    ASSERT_NE (second, nullptr);
    // The values are restored into a fresh instance and compared as display texts, so the
    // comparison does not depend on exact normalised floats.
    second->setStateInformation (state.getData(), (int) state.getSize());

    auto& restored = second->getParameters();
    EXPECT_EQ (restored[0]->getText (restored[0]->getValue(), 100), "Ping-Pong L");
    EXPECT_EQ (restored[1]->getText (restored[1]->getValue(), 100), "875.00");
    EXPECT_EQ (restored[3]->getText (restored[3]->getValue(), 100), "-5.00");
    EXPECT_EQ (restored[8]->getText (restored[8]->getValue(), 100), "30.00");
    EXPECT_FLOAT_EQ (restored[9]->getValue(), 1.0f);
}

TEST_F (HostedPlugin, AcceptsStereoAndMonoInputWithStereoOutputOnly)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool supported;
    };
    const Case cases[] {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::mono(), false },
    };

    for (const auto& c : cases)
    {
        // Each case builds one input bus and one output bus. Stereo output is required, and either
        // mono or stereo input is accepted.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}
