// The renderer's presets: listing them, loading one by name before any --set, and refusing an
// unknown name or a preset file that cannot be used. The user's home folder is the test's own.

#include "RenderToolHarness.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include "PresetTable.h"

#include <cstdlib>
#include <map>

using namespace veltrane::test;

namespace
{
class RenderPresets : public RenderToolTest
{
protected:
    void SetUp() override
    {
        RenderToolTest::SetUp();
        ::setenv ("HOME", folder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        presets = folder.getChildFile ("home/.config/Nimbrel/Veltrane Pitched Delay/Presets");
        ASSERT_TRUE (presets.createDirectory());
    }

    /** The saved state's parameters, by ID. */
    std::map<juce::String, double> savedValues()
    {
        juce::MemoryBlock data;
        EXPECT_TRUE (file ("out.state").loadFileAsData (data));
        std::map<juce::String, double> values;

        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize()))
            for (const auto* child : xml->getChildIterator())
                values[child->getStringAttribute ("id")] = child->getDoubleAttribute ("value");

        return values;
    }

    juce::File presets;
};
} // namespace

// Factory presets first, in their order, then the user's: a name, a tab, a description.
TEST_F (RenderPresets, ListsFactoryThenTheUsersOwn)
{
    ASSERT_TRUE (presets.getChildFile ("My Slap.xml").replaceWithText ("<PARAMS><PARAM id=\"time\" value=\"200\"/></PARAMS>"));
    const auto run = render ({ "--list-presets" });
    ASSERT_EQ (run.exitCode, 0) << run;

    const auto lines = juce::StringArray::fromLines (juce::String (run.out).trimEnd());
    ASSERT_GE (lines.size(), 11);
    EXPECT_TRUE (lines[0].startsWith ("Default\t")) << lines[0];
    EXPECT_TRUE (lines.contains ("Fifth Ladder\tEach repeat a fifth above the last, climbing out of sight"));
    EXPECT_EQ (lines[lines.size() - 1], "My Slap\tuser preset");

    for (const auto& line : lines)
        EXPECT_EQ (line.indexOfChar ('\t'), line.lastIndexOfChar ('\t')) << line;
}

// A factory preset and then a --set over it; a user preset; both as their values say.
TEST_F (RenderPresets, LoadsByNameBeforeTheSets)
{
    const auto render1 = render ({ "--preset", "Fifth Ladder", "--set", "mix=30", "--demo", "--tail", "0", "--save-state",
                                   "out.state", "out.wav" });
    ASSERT_EQ (render1.exitCode, 0) << render1;
    auto values = savedValues();
    EXPECT_DOUBLE_EQ (values["pitch"], 7.0);
    EXPECT_DOUBLE_EQ (values["time"], 420.0);
    EXPECT_DOUBLE_EQ (values["mix"], 30.0);

    ASSERT_TRUE (presets.getChildFile ("Mine.xml").replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS><PARAM id=\"pitch\" value=\"-3.0\"/><PARAM id=\"sync\" value=\"1.0\"/>"
        "<PARAM id=\"division\" value=\"6.0\"/></PARAMS>\n"));
    const auto render2 = render ({ "--preset", "Mine", "--demo", "--tail", "0", "--save-state", "out.state", "-y", "out.wav" });
    ASSERT_EQ (render2.exitCode, 0) << render2;
    values = savedValues();
    EXPECT_DOUBLE_EQ (values["pitch"], -3.0);
    EXPECT_DOUBLE_EQ (values["sync"], 1.0);
    EXPECT_DOUBLE_EQ (values["division"], 6.0);
}

TEST_F (RenderPresets, UnknownNamesAndUnusableFilesAreErrorsThatSayWhy)
{
    ASSERT_TRUE (presets.getChildFile ("Broken.xml").replaceWithText ("<PARAMS><PARAM id="));
    ASSERT_TRUE (presets.getChildFile ("Foreign.xml").replaceWithText ("<OTHER/>"));

    const struct
    {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] {
        { { "--preset", "fifth ladder" }, 2, "no preset has that name. Did you mean Fifth Ladder?" },
        { { "--preset", "Zzzzzzzzzzzz" }, 2, "no preset has that name. --list-presets shows them all." },
        { { "--preset", "Broken" }, 3, "not well-formed XML" },
        { { "--preset", "Foreign" }, 3, "not this plug-in's" },
        { { "--preset", "Default", "--state", "x.state" }, 2, "give one of them" },
    };

    for (const auto& c : cases)
    {
        auto args = c.args;
        args.insert (args.end(), { "--demo", "out.wav" });
        const auto run = render (args);
        SCOPED_TRACE (c.args[1]);
        EXPECT_EQ (run.exitCode, c.exitCode) << run;
        EXPECT_NE (run.err.find (c.says), std::string::npos) << run;
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

// Every factory preset through the demo phrase and ten seconds of its echoes: no sample reaches full
// scale (the limiter's clip at 0 dBFS). Prints each one's peak.
TEST_F (RenderPresets, EveryFactoryPresetRendersTheDemoPhraseWithoutClipping)
{
    const auto listing = render ({ "--list-presets" });
    ASSERT_EQ (listing.exitCode, 0) << listing;

    for (const auto& line : juce::StringArray::fromLines (juce::String (listing.out).trimEnd()))
    {
        const auto name = line.upToFirstOccurrenceOf ("\t", false, false).toStdString();
        const auto run = render ({ "--preset", name, "--demo", "--tail", "10", "--float", "-y", "out.wav" });
        ASSERT_EQ (run.exitCode, 0) << run;

        const auto wet = readAudio (file ("out.wav"));
        const auto peak = wet.samples.getMagnitude (0, wet.samples.getNumSamples());
        std::printf ("[preset render] %-16s peak %6.2f dBFS\n", name.c_str(), juce::Decibels::gainToDecibels (peak));
        EXPECT_LT (peak, juce::Decibels::decibelsToGain (-0.1f)) << name;
    }
}

// Through the built VST3, each factory preset's state holds exactly its table values.
TEST_F (RenderPresets, EveryFactoryPresetLoadsItsTableValuesThroughTheModule)
{
    for (const auto& preset : veltrane::factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        const auto run = render ({ "--preset", preset.name, "--demo", "--tail", "0", "--save-state", "out.state", "-y", "out.wav" });
        ASSERT_EQ (run.exitCode, 0) << run;
        auto values = savedValues();

        for (size_t i = 0; i < veltrane::numParameters; ++i)
            EXPECT_NEAR (values[veltrane::parameterTable[i].id], preset.values[i], 1.0e-4) << veltrane::parameterTable[i].id;
    }
}
