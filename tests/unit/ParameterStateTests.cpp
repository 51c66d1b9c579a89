/*
 * Checks the plugin's parameter layout and its saved state through the processor's public
 * interface. A state block is a four-byte magic, a four-byte little-endian length, the UTF-8 text
 * of a PARAMS document and one closing zero byte. makeBlock and blockWithText build such blocks by
 * hand so a test can bend any one field. StateTest owns one processor and reads or sets values by
 * id; each state test loads a block with setStateInformation and then compares values or a second
 * save. Malformed and deeply nested blocks must leave every parameter as it was, while random
 * bytes need only leave values finite and in range.
 */
#include <gtest/gtest.h>

#include "ExpectedParameters.h"
#include "PluginProcessor.h"

#include <random>

using veltrane::test::expectedParameters;

namespace
{
// Returns whatever the processor writes as its state, so tests can compare two saves byte for byte
// or parse the text inside.
juce::MemoryBlock saveState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Writes the magic and length with writeInt, which is little-endian in JUCE, then the text's UTF-8
// bytes; the length is taken as given, so callers can make it lie about the text.
juce::MemoryBlock makeBlock (juce::uint32 magic, juce::int32 length, const juce::String& text, bool appendZero = true)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt (length);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    // Leaving the zero off lets a test hand over text that runs to the very end of the block with
    // nothing after it.
    if (appendZero)
        out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock blockWithText (const juce::String& text)
{
    // A well-formed block: the length counts the text's UTF-8 bytes without the closing zero,
    // which is the rule the fresh-save test checks (size less 9).
    return makeBlock (0x21324356u, (juce::int32) text.getNumBytesAsUTF8(), text);
}

// Every value here differs from its default, and the two choices sync and division are left out,
// so a load shows both what was read and what a missing entry falls back to.
const juce::String fullState =
    R"(<?xml version="1.0" encoding="UTF-8"?><PARAMS>)"
    R"(<PARAM id="feedback" value="-3.0"/><PARAM id="filter" value="25.0"/><PARAM id="in" value="3.0"/>)"
    R"(<PARAM id="mix" value="80.0"/><PARAM id="mode" value="2.0"/><PARAM id="out" value="-2.0"/>)"
    R"(<PARAM id="pan" value="-40.0"/><PARAM id="pitch" value="7.0"/><PARAM id="time" value="450.0"/></PARAMS>)";

class StateTest : public ::testing::Test
{
protected:
    // Reads the live plain value, not the normalised one, so comparisons are in the parameter's
    // own units.
    float value (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }

    std::vector<float> allValues()
    {
        std::vector<float> values;
        for (const auto& p : expectedParameters)
            values.push_back (value (p.id));
        return values;
    }

    void setValue (const char* id, float v)
    {
        auto* parameter = processor.parameters.getParameter (id);
        // The parameter takes a normalised value, so the plain one is converted first; the range
        // then clamps and snaps it as a host change would be.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (v));
    }

    VeltranePitchedDelayAudioProcessor processor;
};
} // namespace

//==============================================================================
TEST (Parameters, InHostOrderWithNamesRangesStepsAndDefaults)
{
    VeltranePitchedDelayAudioProcessor processor;
    const auto& params = processor.getParameters();
    // The host sees the parameters in this list's order, so the count and each index must match
    // expectedParameters exactly.
    ASSERT_EQ (params.size(), (int) std::size (expectedParameters));

    for (int i = 0; i < (int) std::size (expectedParameters); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), expected.id);
        EXPECT_EQ (ranged->getName (100), expected.name);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_EQ (ranged->getLabel(), "");

        const auto& range = ranged->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.lowest);
        EXPECT_FLOAT_EQ (range.end, expected.highest);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        // Index 0 and every index from originalParameterCount on are expected to be choices with
        // whole steps; the rest are floats stepped in hundredths.
        const auto choice = i == 0 || i >= veltrane::test::originalParameterCount;
        EXPECT_FLOAT_EQ (range.interval, choice ? 1.0f : 0.01f);
        // The default is stored normalised, so it is converted back before it is compared with the
        // plain default.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (ranged->getDefaultValue()), expected.defaultValue);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (expected.id)->load(), expected.defaultValue);
    }
}

TEST (Parameters, ModeIsAChoiceOfThreeRoutings)
{
    VeltranePitchedDelayAudioProcessor processor;
    auto* mode = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("mode"));
    ASSERT_NE (mode, nullptr);
    // The choice order fixes the numbers: Classic is index 1 of three, so its normalised value is
    // 0.5 and Ping-Pong R's is 1.
    EXPECT_EQ (mode->choices, juce::StringArray ({ "Ping-Pong L", "Classic", "Ping-Pong R" }));
    auto& asParameter = static_cast<juce::AudioProcessorParameter&> (*mode);
    EXPECT_FLOAT_EQ (asParameter.getDefaultValue(), 0.5f);
    EXPECT_EQ (asParameter.getText (asParameter.getValue(), 100), "Classic");
    EXPECT_FLOAT_EQ (asParameter.getValueForText ("Ping-Pong R"), 1.0f);
    EXPECT_FLOAT_EQ (asParameter.getValueForText ("Classic"), 0.5f);
}

TEST (Parameters, SyncIsASwitchAndDivisionAChoiceOfNoteValues)
{
    VeltranePitchedDelayAudioProcessor processor;
    // A choice, not a bool: a bool keeps whatever value a host sends it, a choice snaps it.
    auto* sync = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("sync"));
    ASSERT_NE (sync, nullptr);
    auto& syncParameter = static_cast<juce::AudioProcessorParameter&> (*sync);
    EXPECT_EQ (syncParameter.getText (0.0f, 100), "Off");
    EXPECT_EQ (syncParameter.getText (1.0f, 100), "On");
    EXPECT_FLOAT_EQ (syncParameter.getValueForText ("On"), 1.0f);

    auto* division = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("division"));
    ASSERT_NE (division, nullptr);
    EXPECT_EQ (division->choices,
               juce::StringArray (veltrane::test::expectedDivisions, (int) std::size (veltrane::test::expectedDivisions)));
    auto& divisionParameter = static_cast<juce::AudioProcessorParameter&> (*division);
    EXPECT_EQ (divisionParameter.getText (divisionParameter.getDefaultValue(), 100), "1/4");
    // Going to text and back through the choice must return the same label, so a divisions list
    // that holds the dotted value lets it round-trip.
    EXPECT_EQ (divisionParameter.getText (divisionParameter.getValueForText ("1/8D"), 100), "1/8D");
}

TEST (Parameters, FloatsShowTwoDecimalsAndSnapToHundredths)
{
    VeltranePitchedDelayAudioProcessor processor;
    auto* time = processor.parameters.getParameter ("time");
    EXPECT_EQ (time->getText (time->getValue(), 100), "300.00");

    auto* pitch = processor.parameters.getParameter ("pitch");
    pitch->setValueNotifyingHost (pitch->convertTo0to1 (0.333f));
    // 0.333 snaps to the 0.01 grid and is stored as 0.33.
    EXPECT_NEAR (processor.parameters.getRawParameterValue ("pitch")->load(), 0.33f, 1e-6f);
}

//==============================================================================
TEST_F (StateTest, FreshStateIsMagicLengthSingleLineXmlAndZero)
{
    const auto block = saveState (processor);
    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);

    // The magic written by writeInt appears with its lowest byte first.
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // The length field counts only the text: the block is 4 bytes of magic, 4 of length, the text,
    // and 1 zero byte, so 9 bytes are not text.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The text is decoded without its closing zero, so the checks below see only the XML itself.
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + 8), (int) block.getSize() - 9);
    EXPECT_TRUE (text.startsWith (R"(<?xml version="1.0" encoding="UTF-8"?>)"));
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.containsChar ('\r'));

    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");

    // Entries come out sorted by id, not in host order, and sync and division appear in the save
    // even though fullState lacks them.
    const char* order[] { "division", "feedback", "filter", "in", "mix", "mode", "out", "pan", "pitch", "sync", "time" };
    // Mode's default is stored as its index 1, Classic; division's default is stored as an index
    // too, not as a note length.
    const double defaults[] { 8, -6, 0, 0, 50, 1, 0, 0, 0, 0, 300 };
    ASSERT_EQ (xml->getNumChildElements(), (int) std::size (order));

    for (int i = 0; i < (int) std::size (order); ++i)
    {
        const auto* child = xml->getChildElement (i);
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getStringAttribute ("id"), order[i]);
        EXPECT_DOUBLE_EQ (child->getDoubleAttribute ("value"), defaults[i]);
        EXPECT_EQ (child->getNumAttributes(), 2);
    }
}

TEST_F (StateTest, SavedStateRestoresIntoAFreshInstance)
{
    // After loading fullState, the save is taken from the processor, not from the hand-made text,
    // so this checks that a save round-trips.
    processor.setStateInformation (blockWithText (fullState).getData(), (int) blockWithText (fullState).getSize());
    const auto saved = saveState (processor);

    VeltranePitchedDelayAudioProcessor second;
    second.setStateInformation (saved.getData(), (int) saved.getSize());

    // These are fullState's values listed in expectedParameters order: mode 2 first, then time
    // 450, pan -40 and so on down to mix 80.
    const std::vector<float> expected { 2, 450, -40, 7, -3, 25, 3, -2, 80 };
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ (second.parameters.getRawParameterValue (expectedParameters[i].id)->load(), expected[i])
            << expectedParameters[i].id;

    // Loading a save and saving again must reproduce it byte for byte, with sync and division at
    // their defaults.
    EXPECT_EQ (saveState (second), saved);
}

TEST_F (StateTest, LengthLongerThanTheDataIsCutToWhatIsThere)
{
    // The length promises a million bytes with no closing zero; the loader reads only what is
    // present, and time still comes out at 450.
    auto block = makeBlock (0x21324356u, 1000000, fullState, false);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (value ("time"), 450.0f);
}

TEST_F (StateTest, RootNameIsComparedWithoutCase)
{
    for (const char* root : { "params", "Params" })
    {
        // Time is put back to 300 first, so a 450 afterwards can only come from this load.
        setValue ("time", 300.0f);
        auto text = fullState.replace ("PARAMS>", juce::String (root) + ">").replace ("<PARAMS", "<" + juce::String (root));
        const auto block = blockWithText (text);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (value ("time"), 450.0f) << root;
    }
}

TEST_F (StateTest, MissingEntryTakesItsDefault)
{
    setValue ("pitch", 5.0f);
    const auto block = blockWithText (fullState.replace (R"(<PARAM id="pitch" value="7.0"/>)", ""));
    processor.setStateInformation (block.getData(), (int) block.getSize());
    // The entry left out does not keep its earlier 5: it takes its default, while the entries
    // still present load as usual.
    EXPECT_FLOAT_EQ (value ("pitch"), 0.0f);
    EXPECT_FLOAT_EQ (value ("time"), 450.0f);
}

TEST_F (StateTest, ValuesAreClampedAndSnapped)
{
    struct Case
    {
        const char* id;
        const char* text;
        float expected;
    };
    const Case cases[] {
        { "time", "5000", 2000.0f },   { "time", "-7", 150.0f }, { "mode", "7", 2.0f },
        { "pitch", "3.14159", 3.14f }, { "mix", "1e9", 100.0f },
    };

    for (const auto& c : cases)
    {
        const auto text = juce::String (R"(<?xml version="1.0" encoding="UTF-8"?><PARAMS><PARAM id=")") + c.id + R"(" value=")"
            + c.text + R"("/></PARAMS>)";
        const auto block = blockWithText (text);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_NEAR (value (c.id), c.expected, 1e-4f) << c.id << "=" << c.text;
    }
}

// A value that is no usable number counts as missing. The framework's number reader also overflows
// an int on exponents as long as these (the sanitizer build sees it).
TEST_F (StateTest, ValuesThatAreNoUsableNumberTakeTheDefault)
{
    // Text that is no number at all too: the framework would read it as 0.
    for (const char* bad : { "nan", "inf", "-inf", "1e99999999999", "-1e99999999999", "1e-99999999999", "loud", "", "  ", "0x20",
                             "seven", "--" })
    {
        // Time is moved away from its default each round, so a 300 afterwards shows the bad value
        // counted as missing rather than as unchanged.
        setValue ("time", 700.0f);
        const auto text =
            juce::String (R"(<?xml version="1.0" encoding="UTF-8"?><PARAMS><PARAM id="time" value=")") + bad + R"("/></PARAMS>)";
        const auto block = blockWithText (text);
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (value ("time"), 300.0f) << "'" << bad << "'";
    }
}

TEST_F (StateTest, UnknownChildrenAreKeptAndWrittenAgain)
{
    // An extra PARAM with an unknown id and a child of another tag name must survive a load and a
    // save unchanged, while the known entries still load.
    const auto block =
        blockWithText (fullState.replace ("</PARAMS>", R"(<PARAM id="future" value="3.0"/><NOTE text="hi"/></PARAMS>)"));
    processor.setStateInformation (block.getData(), (int) block.getSize());
    const auto saved = saveState (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_NE (xml->getChildByAttribute ("id", "future"), nullptr);
    EXPECT_NE (xml->getChildByName ("NOTE"), nullptr);
    EXPECT_FLOAT_EQ (value ("time"), 450.0f);
}

//==============================================================================
struct MalformedBlock
{
    const char* what;
    juce::MemoryBlock block;
};

// Takes an index into malformedBlocks as its test parameter, so each bad block runs as its own
// named test.
class MalformedStateTest
    : public StateTest
    , public ::testing::WithParamInterface<int>
{
};

// Builds the list anew on every call; the instantiation below calls it for both the range and the
// names, so it must yield the same list each time.
static std::vector<MalformedBlock> malformedBlocks()
{
    const auto valid = blockWithText (fullState);
    std::vector<MalformedBlock> blocks;
    blocks.push_back ({ "empty", {} });
    // Eight bytes is a full header with no text at all, and four bytes is the magic alone.
    blocks.push_back ({ "eight bytes", juce::MemoryBlock (valid.getData(), 8) });
    blocks.push_back ({ "four bytes of magic", juce::MemoryBlock (valid.getData(), 4) });
    blocks.push_back ({ "other magic", makeBlock (0x21324357u, (juce::int32) fullState.getNumBytesAsUTF8(), fullState) });
    // The same magic with its bytes in reverse order.
    blocks.push_back ({ "big-endian magic", makeBlock (0x56433221u, (juce::int32) fullState.getNumBytesAsUTF8(), fullState) });
    // Zero, negative and the most negative lengths must all be refused; the text after the header
    // is well formed, so only the length field is wrong.
    blocks.push_back ({ "zero length", makeBlock (0x21324356u, 0, fullState) });
    blocks.push_back ({ "negative length", makeBlock (0x21324356u, -5, fullState) });
    blocks.push_back ({ "most negative length", makeBlock (0x21324356u, std::numeric_limits<juce::int32>::min(), fullState) });
    blocks.push_back ({ "root PARAM", blockWithText (fullState.replace ("PARAMS", "PARAM")) });
    blocks.push_back ({ "root other", blockWithText (R"(<?xml version="1.0"?><STATE><PARAM id="time" value="900"/></STATE>)") });
    blocks.push_back ({ "not xml", blockWithText ("time=900") });
    blocks.push_back ({ "truncated xml", blockWithText (fullState.substring (0, 60)) });
    // A length of 20 takes only the start of the text, ending inside the document before the root
    // is closed.
    blocks.push_back ({ "length cuts the root open", makeBlock (0x21324356u, 20, fullState) });
    // The framework's reader takes this for a whole empty root, which would reset every parameter.
    blocks.push_back (
        { "cut off after the root name", blockWithText (fullState.upToFirstOccurrenceOf ("<PARAMS", true, false)) });
    blocks.push_back ({ "invalid utf-8", blockWithText (juce::String::fromUTF8 ("\xff\xfe<PARAMS/>")) });
    {
        // Raw bytes cut off after the lead byte of a multi-byte sequence, with a length field
        // that promises more: a reader that trusts the lead byte runs past the end of the text
        // (the sanitizer build sees that).
        const auto cut = fullState.upToFirstOccurrenceOf (R"(<PARAM id="pan")", false, false);
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        out.writeInt (100000);
        out.write (cut.toRawUTF8(), cut.getNumBytesAsUTF8());
        out.writeByte ((char) 0xf5);
        blocks.push_back ({ "broken utf-8 sequence", out.getMemoryBlock() });
    }
    {
        // '-' spelt in two bytes: the reader takes it, but the writer would drop a byte for it.
        const auto head = fullState.upToFirstOccurrenceOf ("</PARAMS>", false, false);
        juce::MemoryOutputStream text;
        text.write (head.toRawUTF8(), head.getNumBytesAsUTF8());
        text << "<NOTE text=\"a\xc0\xad"
                "b\"/></PARAMS>";
        juce::MemoryOutputStream out;
        out.writeInt (0x21324356);
        // Here the length matches the text exactly, so only the two-byte sequence inside the
        // attribute makes the block bad.
        out.writeInt ((int) text.getDataSize());
        out.write (text.getData(), text.getDataSize());
        out.writeByte (0);
        blocks.push_back ({ "overlong utf-8", out.getMemoryBlock() });
    }
    // The framework's reader loops for ever on a processing instruction followed by text inside an element.
    blocks.push_back (
        { "processing instruction inside the root", blockWithText (fullState.replace ("</PARAMS>", "<?x?>a</PARAMS>")) });
    // Not well-formed XML, though the reader keeps both: the parameter would take the first and the save write the last.
    blocks.push_back (
        { "repeated value attribute",
          blockWithText (fullState.replace (R"(id="mix" value="80.0")", R"(id="mix" value="80.0" value="7.25")")) });
    // The repeated id leaves it unclear whether this entry is pan or mix, so the whole block must
    // be refused.
    blocks.push_back ({ "repeated id attribute", blockWithText (fullState.replace (R"(id="pan")", R"(id="pan" id="mix")")) });
    blocks.push_back (
        { "doctype", blockWithText (fullState.replace ("?><PARAMS>", "?><!DOCTYPE PARAMS [<!ENTITY a \"b\">]><PARAMS>")) });
    return blocks;
}

TEST_P (MalformedStateTest, IsIgnoredAndChangesNoParameter)
{
    const auto blocks = malformedBlocks();
    const auto& c = blocks[(size_t) GetParam()];
    // Time and mode are moved off their defaults first, so a block that wrongly reset parameters
    // to their defaults would show up.
    setValue ("time", 777.0f);
    setValue ("mode", 0.0f);
    const auto before = allValues();
    // The save is compared too, so kept unknown children and everything else in the state must
    // also be untouched.
    const auto savedBefore = saveState (processor);

    processor.setStateInformation (c.block.getData(), (int) c.block.getSize());

    EXPECT_EQ (allValues(), before) << c.what;
    EXPECT_EQ (saveState (processor), savedBefore) << c.what;
}

INSTANTIATE_TEST_SUITE_P (Blocks, MalformedStateTest, ::testing::Range (0, (int) malformedBlocks().size()),
                          [] (const auto& info)
                          {
                              // gtest test names may hold only letters, digits and underscores, so
                              // other characters are dropped and spaces become underscores.
                              auto name =
                                  juce::String (malformedBlocks()[(size_t) info.param].what)
                                      .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
                              return name.replaceCharacter (' ', '_').toStdString();
                          });

TEST_F (StateTest, NullDataIsIgnored)
{
    const auto before = allValues();
    // A null pointer with a nonzero size must be ignored rather than read.
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (allValues(), before);
}

TEST_F (StateTest, RandomBytesNeverCrashOrLeaveValuesOutOfRange)
{
    // A fixed seed makes the 2000 rounds repeat the same way on every run.
    std::mt19937 rng (1234);
    const auto valid = blockWithText (fullState);

    for (int round = 0; round < 2000; ++round)
    {
        juce::MemoryBlock block;
        if (round % 2 == 0)
        {
            block.setSize ((size_t) (rng() % 300));
            for (size_t i = 0; i < block.getSize(); ++i)
                block[i] = (char) (rng() & 0xff);
            // On every fourth round the random block starts with the valid magic, so the checks
            // past the magic are exercised as well.
            if (block.getSize() >= 4 && round % 4 == 0)
                block.copyFrom (valid.getData(), 0, 4);
        }
        else
        {
            // A valid block with a few bytes flipped, and sometimes cut short.
            block = valid;
            for (int k = 0; k < 4; ++k)
                block[rng() % block.getSize()] = (char) (rng() & 0xff);
            // Only odd rounds reach here; those divisible by 3 are cut to a random length below
            // the full one, possibly to zero.
            if (round % 3 == 0)
                block.setSize (rng() % block.getSize());
        }

        // Hand over an exact-size heap copy so reading past the end is caught by sanitizers.
        std::unique_ptr<char[]> exact (new char[juce::jmax ((size_t) 1, block.getSize())]);
        // At least one byte is allocated so the pointer handed over is never null, even for an
        // empty block.
        if (block.getSize() > 0)
            std::memcpy (exact.get(), block.getData(), block.getSize());
        processor.setStateInformation (exact.get(), (int) block.getSize());

        for (const auto& p : expectedParameters)
        {
            const auto v = value (p.id);
            ASSERT_TRUE (std::isfinite (v)) << p.id;
            // Only range and finiteness are checked: a corrupted block may still load
            // legitimately, so exact values cannot be known.
            ASSERT_GE (v, p.lowest) << p.id;
            ASSERT_LE (v, p.highest) << p.id;
        }
    }
}

TEST_F (StateTest, DeeplyNestedXmlIsIgnoredWithoutOverflowingTheStack)
{
    juce::String text = R"(<?xml version="1.0"?><PARAMS>)";
    // Built in one go: appending piece by piece copies the whole string every time.
    const auto open = juce::String::repeatedString ("<a>", 200000);
    const auto close = juce::String::repeatedString ("</a>", 200000);
    const auto block = blockWithText (text + open + close + "</PARAMS>");
    setValue ("time", 640.0f);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (value ("time"), 640.0f);
}

TEST_F (StateTest, ClosingTagsHiddenInACommentDoNotMakeDeepNestingLookShallow)
{
    const auto hidden = juce::String::repeatedString ("</a>", 1000);
    const auto open = juce::String::repeatedString ("<a>", 200000);
    const auto close = juce::String::repeatedString ("</a>", 200000);
    // The thousand closing tags sit inside a comment and must not be counted, so the 200000
    // opening tags that follow still count as too deep.
    const auto block = blockWithText (R"(<?xml version="1.0"?><PARAMS><!--)" + hidden + "-->" + open + close + "</PARAMS>");
    setValue ("time", 640.0f);
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (value ("time"), 640.0f);
}

TEST_F (StateTest, CommentsAndCdataAreStillAccepted)
{
    // The comment holds unbalanced tags and the CDATA holds a stray closing tag; neither may count
    // as markup, so the load goes through.
    const auto block = blockWithText (fullState.replace ("</PARAMS>", R"(<!-- <a><b> --><X><![CDATA[<a></X>]]></X></PARAMS>)"));
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (value ("time"), 450.0f);
}

TEST_F (StateTest, ShallowNestingInUnknownChildrenIsStillAccepted)
{
    // The attribute value contains "/>", which must not be read as the end of a tag, and the
    // three-level child is shallow enough to keep.
    const auto block = blockWithText (fullState.replace ("</PARAMS>", R"(<EXTRA a="x/>y"><B><C/></B></EXTRA></PARAMS>)"));
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (value ("time"), 450.0f);
}

