// Typed values in the value labels, in-process: the label's own text field, closed with Return or
// Escape as the keyboard does, and what reaches the parameter and the host.

#include "EditorTestSupport.h"

#include <map>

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

/** What the host hears: gestures and values per parameter index. */
struct HostLog : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++values[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

    void clear()
    {
        values.clear();
        begins.clear();
        ends.clear();
    }

    std::map<int, int> values, begins, ends;
};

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
