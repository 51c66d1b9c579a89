// Typed values in the value labels, in-process: the label's own text field, closed with Return or
// Escape as the keyboard does, and what reaches the parameter and the host.

#include "EditorTestSupport.h"

using namespace veltrane::editortest;

namespace
{
struct LabelPlace
{
    const char* id;
    int parameterIndex;
    const char* name;
    juce::Rectangle<int> labelBounds, controlBounds;
};

const LabelPlace places[] {
    { "time", 1, "TIME", { 282, 499, 80, 17 }, { 303, 456, 38, 38 } },
    { "pan", 2, "PAN", { 206, 499, 80, 17 }, { 227, 456, 38, 38 } },
    { "pitch", 3, "PITCH", { 359, 499, 80, 17 }, { 380, 456, 38, 38 } },
    { "feedback", 4, "FEED", { 436, 499, 80, 17 }, { 457, 456, 38, 38 } },
    { "filter", 5, "FILTER", { 513, 499, 80, 17 }, { 534, 456, 38, 38 } },
    { "in", 6, "IN", { 77, 564, 73, 19 }, { 30, 536, 167, 18 } },
    { "out", 7, "OUT", { 650, 564, 73, 19 }, { 603, 536, 167, 18 } },
    { "mix", 8, "MIX", { 364, 564, 73, 19 }, { 317, 536, 167, 18 } },
};

const LabelPlace& placeOf (const std::string& id)
{
    for (auto& p : places)
        if (id == p.id)
            return p;

    throw std::runtime_error ("no label for " + id);
}

class TextEntry : public ::testing::Test
{
protected:
    void SetUp() override { open.processor.addListener (&log); }
    void TearDown() override { open.processor.removeListener (&log); }

    enum class Close
    {
        returnKey,
        escapeKey
    };

    /** Opens the label's text field, replaces its text as typing would, and closes it. The text goes
        in without a change message: off screen the field has no keyboard focus, and the label treats
        a change without focus as a click away (it commits at once). */
    void type (const LabelPlace& place, const juce::String& text, Close close = Close::returnKey)
    {
        auto& label = open.childAt<juce::Label> (place.labelBounds);
        label.showEditor();
        auto* field = label.getCurrentTextEditor();
        ASSERT_NE (field, nullptr) << place.name;
        EXPECT_EQ (field->getText(), place.name);
        EXPECT_EQ (field->getHighlightedText(), place.name) << "the name is selected, so typing replaces it";

        field->setText (text, false);
        field->keyPressed (juce::KeyPress (close == Close::returnKey ? juce::KeyPress::returnKey : juce::KeyPress::escapeKey));
        deliverPendingMessages();
        EXPECT_EQ (label.getCurrentTextEditor(), nullptr) << place.name << ": the field closed";
    }

    OpenEditor open;
    HostLog log;
};
} // namespace

TEST_F (TextEntry, TypedNumbersAreCleanedLimitedAndAppliedAsOneGesture)
{
    struct Case
    {
        const char* id;
        const char* typed;
        float expected;
    };
    const Case cases[] {
        { "time", "450", 450.0f },       { "time", "5000", 2000.0f },  { "time", "2000", 2000.0f }, { "time", "100 ms", 150.0f },
        { "feedback", "-3.5dB", -3.5f }, { "feedback", "0", -0.5f },   { "in", "-30", -24.0f },     { "mix", "100%", 100.0f },
        { "pitch", "0.333", 0.33f },     { "pan", "1,5", 15.0f },      { "pitch", "1.2.3", 1.2f },  { "pitch", "12-4", 12.0f },
        { "filter", "+40", 40.0f },      { "out", " -6.5 dB", -6.5f }, { "pan", "-.5", -0.5f },
    };

    for (const auto& c : cases)
    {
        const auto& place = placeOf (c.id);
        open.setFromHost (c.id, place.parameterIndex == 1 ? 777.0f : place.parameterIndex == 4 ? -9.0f : 3.0f);
        log.clear();

        type (place, c.typed);

        SCOPED_TRACE (std::string (c.id) + " <- \"" + c.typed + "\"");
        EXPECT_NEAR (open.value (c.id), c.expected, 1.0e-4f);
        EXPECT_NEAR ((float) open.childAt<juce::Slider> (place.controlBounds).getValue(), c.expected, 1.0e-4f);
        EXPECT_EQ (open.childAt<juce::Label> (place.labelBounds).getText(), place.name);
        EXPECT_EQ (log.begins[place.parameterIndex], 1);
        EXPECT_EQ (log.ends[place.parameterIndex], 1);
        EXPECT_GE (log.values[place.parameterIndex], 1);
        EXPECT_EQ (log.begins.size(), 1u) << "no other parameter was touched";
    }
}

// Escape, and text with no number in it, keep the value: the name left in the field is not a zero.
TEST_F (TextEntry, NoNumberMeansNoChange)
{
    struct Case
    {
        const char* id;
        const char* typed;
        Close close;
    };
    const Case cases[] {
        { "time", "450", Close::escapeKey },   { "time", "", Close::returnKey },    { "time", "abc", Close::returnKey },
        { "feedback", "-", Close::returnKey }, { "mix", "%", Close::returnKey },    { "pitch", ".", Close::returnKey },
        { "in", "- dB", Close::returnKey },    { "out", "FEED", Close::returnKey }, { "pan", "--5", Close::returnKey },
    };

    for (const auto& c : cases)
    {
        const auto& place = placeOf (c.id);
        const auto before = place.parameterIndex == 1 ? 777.0f : place.parameterIndex == 4 ? -9.0f : 3.0f;
        open.setFromHost (c.id, before);
        log.clear();

        type (place, c.typed, c.close);

        SCOPED_TRACE (std::string (c.id) + " <- \"" + c.typed + (c.close == Close::escapeKey ? "\" Escape" : "\" Return"));
        EXPECT_FLOAT_EQ (open.value (c.id), before);
        EXPECT_FLOAT_EQ ((float) open.childAt<juce::Slider> (place.controlBounds).getValue(), before);
        EXPECT_EQ (open.childAt<juce::Label> (place.labelBounds).getText(), place.name);
        EXPECT_TRUE (log.begins.empty());
        EXPECT_TRUE (log.values.empty());
    }
}

// The centre label is not a value label: it takes no typing.
TEST_F (TextEntry, CentreLabelIsNotEditable)
{
    auto& centre = open.childAt<juce::Label> ({ 270, 383, 261, 33 });
    EXPECT_FALSE (centre.isEditableOnSingleClick());
    EXPECT_FALSE (centre.isEditableOnDoubleClick());

    for (const auto& place : places)
    {
        auto& label = open.childAt<juce::Label> (place.labelBounds);
        EXPECT_TRUE (label.isEditableOnSingleClick()) << place.name;
        EXPECT_TRUE (label.isEditableOnDoubleClick()) << place.name;
        EXPECT_FALSE (label.doesLossOfFocusDiscardChanges()) << place.name;
    }
}

//==============================================================================
// While Sync is on the TIME label takes a division, by name or as the fraction of a whole note it
// lasts, and the time keeps its value for when Sync goes off; while off, typing sets the time.
TEST_F (TextEntry, WithSyncOnTheTimeLabelTakesADivisionByNameOrFraction)
{
    struct Case
    {
        bool sync;
        const char* typed;
        const char* division;
        float time;
    };
    const Case cases[] {
        { true, "1/8D", "1/8D", 777.0f },  { true, "1/16t", "1/16T", 777.0f }, { true, " 1 / 2 d ", "1/2D", 777.0f },
        { true, "1/32", "1/32", 777.0f },  { true, "1/1", "1/1", 777.0f },     { true, "3/16", "1/8D", 777.0f },
        { true, "1/6", "1/4T", 777.0f },   { true, "1/12", "1/8T", 777.0f },   { true, "3/32", "1/16D", 777.0f },
        { true, "2/8", "1/4", 777.0f },    { true, "4/4", "1/1", 777.0f },     { true, "3/4", "1/2D", 777.0f },
        { false, "3/16", "1/2T", 316.0f }, // the digits, read as a time as they always were
    };

    const auto& place = placeOf ("time");
    auto& division = open.parameter ("division");
    const auto divisionIndex = division.getParameterIndex();

    for (const auto& c : cases)
    {
        open.setFromHost ("sync", c.sync ? 1.0f : 0.0f);
        open.setFromHost ("time", 777.0f);
        open.setFromHost ("division", 10.0f); // 1/2T
        log.clear();

        type (place, c.typed);

        SCOPED_TRACE (std::string (c.sync ? "Sync on" : "Sync off") + ", time <- \"" + c.typed + "\"");
        EXPECT_EQ (division.getCurrentValueAsText(), c.division);
        EXPECT_FLOAT_EQ (open.value ("time"), c.time);
        EXPECT_FLOAT_EQ ((float) open.childAt<juce::Slider> (place.controlBounds).getValue(),
                         c.sync ? open.value ("division") : c.time);
        EXPECT_EQ (open.childAt<juce::Label> (place.labelBounds).getText(), place.name);

        const auto changed = c.sync ? divisionIndex : place.parameterIndex;
        EXPECT_EQ (log.begins[changed], 1);
        EXPECT_EQ (log.ends[changed], 1);
        EXPECT_EQ (log.begins.size(), 1u) << "no other parameter was touched";
    }
}

// Text that names no division, and Escape, leave both the division and the time alone.
TEST_F (TextEntry, WithSyncOnTextNamingNoDivisionChangesNothing)
{
    struct Case
    {
        const char* typed;
        Close close;
    };
    const Case cases[] {
        { "1/64", Close::returnKey },  { "2/1", Close::returnKey },   { "1/0", Close::returnKey },
        { "0/4", Close::returnKey },   { "375", Close::returnKey },   { "375 ms", Close::returnKey },
        { "1/8X", Close::returnKey },  { "1/8DD", Close::returnKey }, { "/8", Close::returnKey },
        { "1/", Close::returnKey },    { "-1/8", Close::returnKey },  { "1.5/8", Close::returnKey },
        { "1/8/2", Close::returnKey }, { "", Close::returnKey },      { "TIME", Close::returnKey },
        { "1/2", Close::escapeKey },
    };

    const auto& place = placeOf ("time");
    open.setFromHost ("sync", 1.0f);
    open.setFromHost ("time", 777.0f);
    open.setFromHost ("division", 10.0f);

    for (const auto& c : cases)
    {
        log.clear();

        type (place, c.typed, c.close);

        SCOPED_TRACE (std::string ("time <- \"") + c.typed + (c.close == Close::escapeKey ? "\" Escape" : "\" Return"));
        EXPECT_EQ (open.parameter ("division").getCurrentValueAsText(), "1/2T");
        EXPECT_FLOAT_EQ (open.value ("time"), 777.0f);
        EXPECT_FLOAT_EQ ((float) open.childAt<juce::Slider> (place.controlBounds).getValue(), 10.0f);
        EXPECT_EQ (open.childAt<juce::Label> (place.labelBounds).getText(), place.name);
        EXPECT_TRUE (log.begins.empty());
        EXPECT_TRUE (log.values.empty());
    }
}
