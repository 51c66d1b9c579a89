// Presets: the factory table, the user's preset files, and what loading each does to the controls.
// Every test runs with its own home folder.

#include <gtest/gtest.h>

#include "ExpectedParameters.h"
#include "PluginProcessor.h"
#include "PresetTable.h"

#include <cstdlib>
#include <functional>
#include <set>

using veltrane::test::expectedParameters;

namespace
{
/** A fresh home folder (the user's application data is its .config), set before the processor
    reads it. */
class Presets : public ::testing::Test
{
protected:
    Presets()
    {
        ::setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        processor = std::make_unique<VeltranePitchedDelayAudioProcessor>();
    }

    ~Presets() override { home.getFile().deleteRecursively(); }

    float raw (const char* id) const { return processor->parameters.getRawParameterValue (id)->load(); }

    std::vector<float> allValues() const
    {
        std::vector<float> values;
        for (const auto& p : expectedParameters)
            values.push_back (raw (p.id));
        return values;
    }

    void set (const char* id, float value)
    {
        auto* parameter = processor->parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    PresetSession& session() { return processor->presets; }

    juce::File presetFile (const juce::String& name) const
    {
        return home.getFile().getChildFile (".config/Nimbrel/Veltrane Pitched Delay/Presets").getChildFile (name + ".xml");
    }

    juce::TemporaryFile home { "veltrane-home" };
    std::unique_ptr<VeltranePitchedDelayAudioProcessor> processor;
};
} // namespace

//==============================================================================
// About a dozen, each named once, described in one line, with every value inside its parameter's
// range and on its step, so it loads to exactly that value.
TEST (FactoryPresets, AreNamedDescribedAndInRange)
{
    EXPECT_GE (veltrane::numFactoryPresets, 10u);
    EXPECT_STREQ (veltrane::factoryPresets[0].name, "Default");
    std::set<std::string> names;

    for (const auto& preset : veltrane::factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        EXPECT_TRUE (names.insert (preset.name).second) << "named twice";
        EXPECT_FALSE (std::string (preset.description).empty());
        EXPECT_EQ (std::string (preset.description).find ('\n'), std::string::npos);

        for (size_t i = 0; i < std::size (expectedParameters); ++i)
        {
            const auto& p = expectedParameters[i];
            const auto value = preset.values[i];
            EXPECT_GE (value, p.lowest) << p.id;
            EXPECT_LE (value, p.highest) << p.id;
            const auto step = (i == 0 || i >= (size_t) veltrane::test::originalParameterCount) ? 1.0f : 0.01f;
            EXPECT_NEAR (std::round (value / step) * step, value, 1.0e-5f) << p.id << " is off its step";
        }
    }

    // The first is the defaults, as the host's one program is named.
    for (size_t i = 0; i < std::size (expectedParameters); ++i)
        EXPECT_EQ (veltrane::factoryPresets[0].values[i], expectedParameters[i].defaultValue) << expectedParameters[i].id;
}

TEST_F (Presets, EveryFactoryPresetLoadsToExactlyItsTableValues)
{
    for (const auto& preset : veltrane::factoryPresets)
    {
        SCOPED_TRACE (preset.name);
        const auto line = session().load (preset.name);
        EXPECT_TRUE (line.startsWith (preset.name)) << line;
        EXPECT_EQ (session().getCurrentName(), preset.name);
        EXPECT_FALSE (session().isModified());

        for (size_t i = 0; i < std::size (expectedParameters); ++i)
            EXPECT_NEAR (raw (expectedParameters[i].id), preset.values[i], 1.0e-4f) << expectedParameters[i].id;
    }
}

// Saved, moved away from, and loaded again: the same values, in this instance and in a new one (a
// restart), from a file that holds the XML a saved state holds. Saving over a preset asks first.
TEST_F (Presets, AUserPresetSavesAndLoadsBackInAnyInstance)
{
    set ("pitch", -7.0f);
    set ("time", 777.0f);
    set ("sync", 1.0f);
    set ("division", 3.0f);
    const auto saved = allValues();

    EXPECT_EQ (session().saveAs ("My Echo", false), PresetLibrary::SaveResult::saved);
    EXPECT_EQ (session().getCurrentName(), "My Echo");
    ASSERT_TRUE (presetFile ("My Echo").existsAsFile());

    const auto xml = juce::parseXML (presetFile ("My Echo"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    EXPECT_EQ (xml->getNumChildElements(), (int) std::size (expectedParameters));

    set ("pitch", 3.0f);
    EXPECT_TRUE (session().isModified());
    EXPECT_EQ (session().saveAs ("My Echo", false), PresetLibrary::SaveResult::exists);
    EXPECT_EQ (session().load ("My Echo"), "\"My Echo\" loaded");
    EXPECT_EQ (allValues(), saved);
    EXPECT_FALSE (session().isModified());

    processor = std::make_unique<VeltranePitchedDelayAudioProcessor>();
    const auto names = session().getLibrary().list();
    ASSERT_EQ (names.back().name, "My Echo");
    EXPECT_FALSE (names.back().isFactory());
    session().load ("My Echo");
    EXPECT_EQ (allValues(), saved);

    set ("pitch", 5.0f);
    EXPECT_EQ (session().saveAs ("My Echo", true), PresetLibrary::SaveResult::saved);
    EXPECT_TRUE (session().remove ("My Echo"));
    EXPECT_FALSE (presetFile ("My Echo").exists());
    EXPECT_FALSE (session().getLibrary().find ("My Echo").has_value());
}

// Previous and next walk the factory presets, then the user's, and wrap round.
TEST_F (Presets, StepWalksTheListAndWraps)
{
    ASSERT_EQ (session().saveAs ("zz mine", false), PresetLibrary::SaveResult::saved);
    session().load ("Default");
    session().step (1);
    EXPECT_EQ (session().getCurrentName(), veltrane::factoryPresets[1].name);
    session().step (-1);
    session().step (-1);
    EXPECT_EQ (session().getCurrentName(), "zz mine");
    session().step (1);
    EXPECT_EQ (session().getCurrentName(), "Default");
}

TEST (PresetNames, BadNamesAreRefusedWithAReason)
{
    for (const auto* bad : { "", "   ", " padded", "a/b", "back\\slash", ".hidden", "tab\there", "Default", "Lead *", "Lead*" })
        EXPECT_TRUE (PresetLibrary::whyNotAName (bad).isNotEmpty()) << "'" << bad << "'";

    EXPECT_TRUE (PresetLibrary::whyNotAName (juce::String::repeatedString ("x", 65)).isNotEmpty());

    for (const auto* good : { "Dub eighth", "Ünïcode échos", "x", "1-8D (dotted)", "5*3" })
        EXPECT_TRUE (PresetLibrary::whyNotAName (juce::CharPointer_UTF8 (good)).isEmpty()) << good;
}

TEST (PresetNames, CloseMatchesNameWhatWasMeant)
{
    const PresetLibrary library (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("veltrane-no-such"));
    EXPECT_TRUE (library.closeMatches ("fifth ladder").contains ("Fifth Ladder"));
    EXPECT_TRUE (library.closeMatches ("Fith Ladder").contains ("Fifth Ladder"));
    EXPECT_TRUE (library.closeMatches ("Dotted").contains ("Dotted Eighth"));
    EXPECT_TRUE (library.closeMatches ("qwertyuiop").isEmpty());
}

//==============================================================================
namespace
{
struct BadFile
{
    const char* name;
    std::string text;
    bool changesSomething;   // what can be used is used
    const char* lineContains; // what the editor's line says
};

void PrintTo (const BadFile& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<BadFile> badFiles()
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    return {
        { "empty", "", false, "not well-formed" },
        { "garbage", "\x01\x02 not xml at all \xff\xfe", false, "not well-formed" },
        { "truncated", head + "<PARAMS><PARAM id=\"pitch\" value=\"5.0\"/><PARAM id=\"ti", false, "not well-formed" },
        { "huge", head + "<PARAMS>" + std::string (70 * 1024, ' ') + "</PARAMS>", false, "too large" },
        { "wrong_root", head + "<OTHERPLUGIN><PARAM id=\"pitch\" value=\"5.0\"/></OTHERPLUGIN>", false, "not this plug-in's" },
        { "unknown_parameters",
          head + "<PARAMS><PARAM id=\"pitch\" value=\"5.0\"/><PARAM id=\"shimmer\" value=\"3\"/><PARAM id=\"freeze\" value=\"1\"/></PARAMS>",
          true, "2 settings this version does not know were ignored" },
        { "out_of_range", head + "<PARAMS><PARAM id=\"pitch\" value=\"40.0\"/><PARAM id=\"time\" value=\"-5\"/></PARAMS>", true,
          "2 values out of range were brought into range" },
        { "not_a_number",
          head + "<PARAMS><PARAM id=\"pitch\" value=\"loud\"/><PARAM id=\"mix\" value=\"1e99999\"/><PARAM id=\"time\" value=\"500\"/></PARAMS>",
          true,
          "2 values that were no number were ignored" },
        { "only_some", head + "<PARAMS><PARAM id=\"pitch\" value=\"5.0\"/></PARAMS>", true, "10 controls not in the file kept their values" },
        { "nothing_usable", head + "<PARAMS><PARAM id=\"shimmer\" value=\"5.0\"/><PARAM id=\"pitch\" value=\"nan\"/></PARAMS>", false,
          "nothing in it could be used" },
    };
}

class BadPresetFiles : public Presets, public ::testing::WithParamInterface<BadFile>
{
};
} // namespace

// A damaged, huge, foreign or newer preset file: what can be used is used, every other control keeps
// its value, and the line says what happened. Nothing else changes: the current preset stays when
// nothing could be used.
TEST_P (BadPresetFiles, UseWhatCanBeUsedKeepTheRestAndSaySo)
{
    const auto& c = GetParam();
    set ("time", 640.0f);
    set ("feedback", -3.0f);
    session().load ("Fifth Ladder");
    const auto before = allValues();

    const auto file = presetFile (c.name);
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (c.text.empty() ? file.create().wasOk() : file.replaceWithData (c.text.data(), c.text.size()));

    const auto line = session().load (c.name);
    EXPECT_TRUE (line.contains (c.lineContains)) << line;
    const auto after = allValues();

    for (size_t i = 0; i < after.size(); ++i)
    {
        const auto& p = expectedParameters[i];
        EXPECT_GE (after[i], p.lowest) << p.id;
        EXPECT_LE (after[i], p.highest) << p.id;

        if (std::string (p.id) != "pitch" && std::string (p.id) != "time")
            EXPECT_EQ (after[i], before[i]) << p.id << " changed";
    }

    if (c.changesSomething)
    {
        EXPECT_EQ (session().getCurrentName(), c.name);
    }
    else
    {
        EXPECT_EQ (after, before);
        EXPECT_EQ (session().getCurrentName(), "Fifth Ladder");
    }

    std::printf ("[preset file] %s: %s\n", c.name, line.toRawUTF8());
}

INSTANTIATE_TEST_SUITE_P (Cases, BadPresetFiles, ::testing::ValuesIn (badFiles()),
                          [] (const auto& info) { return std::string (info.param.name); });

// A project reopened is on the preset it was saved on: the state a host saves names it, and whether
// a control had moved, and a fresh instance restoring it shows the same. A state naming no preset
// (saved by an older version, or once the preset was deleted) is no preset's; a name no preset
// could have is none. The state's own parameter values are what is restored in every case.
TEST_F (Presets, ARestoredStateIsOnThePresetItWasSavedOn)
{
    struct Case
    {
        const char* what;
        std::function<void()> before;                 // what the first instance does before its state is saved
        std::function<void (juce::XmlElement&)> edit; // how the saved state is altered, if at all
        const char* name;
        bool modified;
    };

    const Case cases[] {
        { "a factory preset as loaded", [this] { session().load ("Fifth Ladder"); }, {}, "Fifth Ladder", false },
        { "a control moved after",
          [this]
          {
              session().load ("Fifth Ladder");
              set ("pitch", -2.0f);
          },
          {},
          "Fifth Ladder",
          true },
        { "the user's own, just saved",
          [this]
          {
              set ("mix", 70.0f);
              session().saveAs ("Mine", false);
          },
          {},
          "Mine",
          false },
        { "an older version's state, naming none", [this] { session().load ("Dark Tape"); },
          [] (juce::XmlElement& xml)
          {
              xml.removeAttribute ("preset");
              xml.removeAttribute ("presetChanged");
          },
          "", false },
        { "a name no preset could have", [this] { session().load ("Dark Tape"); },
          [] (juce::XmlElement& xml) { xml.setAttribute ("preset", " padded/name "); }, "", false },
        { "its preset deleted before saving",
          [this]
          {
              session().saveAs ("Gone", false);
              session().remove ("Gone");
          },
          {},
          "",
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor = std::make_unique<VeltranePitchedDelayAudioProcessor>();
        c.before();
        juce::MemoryBlock state;
        processor->getStateInformation (state);

        if (c.edit)
        {
            auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
            ASSERT_NE (xml, nullptr);
            c.edit (*xml);
            state.reset();
            juce::AudioProcessor::copyXmlToBinary (*xml, state);
        }

        const auto values = allValues();
        auto restored = std::make_unique<VeltranePitchedDelayAudioProcessor>();
        restored->setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (restored->presets.getCurrentName(), c.name);
        EXPECT_EQ (restored->presets.isModified(), c.modified);

        for (size_t i = 0; i < std::size (expectedParameters); ++i)
            EXPECT_EQ (restored->parameters.getRawParameterValue (expectedParameters[i].id)->load(), values[i])
                << expectedParameters[i].id;

        // Saved again, the restored instance names what it restored, and only in the state: the
        // settings a preset saved from it holds are the parameters alone.
        juce::MemoryBlock again;
        restored->getStateInformation (again);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("preset"), c.name);
        EXPECT_EQ (xml->getBoolAttribute ("presetChanged"), c.modified);
        EXPECT_FALSE (restored->presets.currentStateXml().contains ("preset=")) << restored->presets.currentStateXml();
    }
}

// A preset loaded after a restore is current as any other.
TEST_F (Presets, APresetLoadedAfterARestoreIsCurrent)
{
    session().load ("Fifth Ladder");
    set ("pitch", -2.0f);
    juce::MemoryBlock state;
    processor->getStateInformation (state);

    auto restored = std::make_unique<VeltranePitchedDelayAudioProcessor>();
    restored->setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (restored->presets.isModified());

    restored->presets.load ("Dark Tape");
    EXPECT_EQ (restored->presets.getCurrentName(), "Dark Tape");
    EXPECT_FALSE (restored->presets.isModified());
}

TEST (HostProgram, TheOneProgramIsNamedDefault)
{
    VeltranePitchedDelayAudioProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getProgramName (0), "Default");
}
