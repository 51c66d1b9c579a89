// The SYNC switch and the TIME knob beside it, in-process: the switch bound to Sync and drawn lit
// or dim, the knob bound to the time or to the division as Sync stands however it got there, and
// the text the TIME label shows while the knob picks a division.

#include "EditorTestSupport.h"

#include "editor/SyncedTimeReadout.h"
#include "tempo/NoteTime.h"

using namespace veltrane::editortest;

namespace
{
const juce::Rectangle<int> switchBounds { 263, 434, 48, 20 };
const juce::Rectangle<int> timeKnobBounds { 303, 456, 38, 38 };
const juce::Rectangle<int> timeLabelBounds { 282, 499, 80, 17 };

juce::Image snapshotOf (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Opaque pixels in the accent cyan (#00d1ff). */
int cyanPixels (const juce::Image& image)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto c = image.getPixelAt (x, y);
                c.getAlpha() > 200 && maxChannelDifference (c, juce::Colour (0xff00d1ff)) < 48)
                ++count;

    return count;
}

/** A saved state with Sync as given, the time at 777 ms and the division at 1/8D. */
juce::MemoryBlock stateWith (bool sync)
{
    VeltranePitchedDelayAudioProcessor source;
    const std::pair<const char*, float> values[] { { "sync", sync ? 1.0f : 0.0f }, { "time", 777.0f }, { "division", 6.0f } };

    for (auto [id, value] : values)
    {
        auto* p = source.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    juce::MemoryBlock state;
    source.getStateInformation (state);
    return state;
}
} // namespace

//==============================================================================
TEST (SyncSwitch, SitsBesideTheTimeKnobAndCoversNoControl)
{
    OpenEditor open;
    auto& syncSwitch = open.childAt<juce::ToggleButton> (switchBounds);

    EXPECT_EQ (syncSwitch.getButtonText(), "SYNC");
    EXPECT_EQ (syncSwitch.getTitle(), "Sync") << "what a screen reader says";
    EXPECT_TRUE (syncSwitch.isVisible());
    EXPECT_TRUE (syncSwitch.getWantsKeyboardFocus());
    EXPECT_TRUE (open.editor->getLocalBounds().contains (switchBounds));

    for (auto* child : open.editor->getChildren())
        if (child != &syncSwitch)
            EXPECT_FALSE (child->getBounds().intersects (switchBounds))
                << child->getName() << " at " << child->getBounds().toString() << " lies under the switch";

    // Nearer the TIME knob than any other small knob.
    const auto centre = switchBounds.getCentre().toFloat();
    const auto toTime = centre.getDistanceFrom (timeKnobBounds.getCentre().toFloat());
    for (const int x : { 227, 380, 457, 534 })
        EXPECT_LT (toTime, centre.getDistanceFrom (juce::Rectangle<int> (x, 456, 38, 38).getCentre().toFloat()));
}

// The mouse's click and the keyboard's Return both toggle Sync, each as one gesture the host records.
TEST (SyncSwitch, ClickOrReturnTogglesSyncAsOneGesture)
{
    enum class Action
    {
        click,
        returnKey
    };
    const Action actions[] { Action::click, Action::click, Action::returnKey, Action::returnKey, Action::click };

    OpenEditor open;
    HostLog log;
    open.processor.addListener (&log);
    auto& syncSwitch = open.childAt<juce::ToggleButton> (switchBounds);
    const auto syncIndex = open.parameter ("sync").getParameterIndex();

    for (const auto action : actions)
    {
        const auto wasOn = open.value ("sync") >= 0.5f;
        log.clear();

        if (action == Action::click)
            syncSwitch.triggerClick();
        else
            EXPECT_TRUE (static_cast<juce::Component&> (syncSwitch).keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));

        deliverPendingMessages();

        SCOPED_TRACE (action == Action::click ? "click" : "Return");
        EXPECT_EQ (open.value ("sync"), wasOn ? 0.0f : 1.0f);
        EXPECT_EQ (syncSwitch.getToggleState(), ! wasOn);
        EXPECT_EQ (log.begins[syncIndex], 1);
        EXPECT_EQ (log.ends[syncIndex], 1);
        EXPECT_EQ (log.begins.size(), 1u) << "no other parameter was touched";
    }

    open.processor.removeListener (&log);
}

// The switch is outlined in the accent cyan while Sync is on, and has no cyan while it is off.
TEST (SyncSwitch, IsLitWhileSyncIsOnAndDimWhileOff)
{
    OpenEditor open;
    auto& syncSwitch = open.childAt<juce::ToggleButton> (switchBounds);

    for (const bool on : { true, false, true })
    {
        open.setFromHost ("sync", on ? 1.0f : 0.0f);
        const auto image = snapshotOf (syncSwitch);

        SCOPED_TRACE (on ? "on" : "off");
        EXPECT_EQ (syncSwitch.getToggleState(), on);
        if (on)
            EXPECT_GT (cyanPixels (image), 80) << "a cyan outline around the pill";
        else
            EXPECT_EQ (cyanPixels (image), 0);

        // The text, white while on and grey while off, across the middle of the pill.
        int textPixels = 0;
        for (int x = 12; x < 36; ++x)
            for (int y = 7; y < 13; ++y)
                if (const auto c = image.getPixelAt (x, y); c.getAlpha() > 200)
                    textPixels += juce::jmin (c.getRed(), c.getGreen(), c.getBlue()) > 140 ? 1 : 0;
        EXPECT_GT (textPixels, 15);
    }
}

//==============================================================================
// Whatever switches Sync, the knob sets the division while it is on and the time while it is off,
// shows the value of the one it sets, returns to that one's default on a double click, and its
// pointer is cyan while it picks a division.
TEST (TimeKnob, FollowsSyncHoweverItIsSwitched)
{
    struct Step
    {
        const char* how;
        bool sync;
    };
    const Step steps[] { { "host", true },   { "host", false },   { "state", true }, { "state", false },
                         { "switch", true }, { "switch", false }, { "state", true }, { "host", false } };

    OpenEditor open;
    auto& knob = open.childAt<juce::Slider> (timeKnobBounds);
    auto& syncSwitch = open.childAt<juce::ToggleButton> (switchBounds);
    open.setFromHost ("time", 777.0f);
    open.setFromHost ("division", 6.0f);

    for (const auto& step : steps)
    {
        const std::string how = step.how;

        if (how == "host")
            open.setFromHost ("sync", step.sync ? 1.0f : 0.0f);
        else if (how == "switch")
            syncSwitch.triggerClick();
        else
        {
            const auto state = stateWith (step.sync);
            open.processor.setStateInformation (state.getData(), (int) state.getSize());
        }

        deliverPendingMessages();

        SCOPED_TRACE (how + (step.sync ? ": on" : ": off"));
        ASSERT_EQ (open.value ("sync"), step.sync ? 1.0f : 0.0f);
        EXPECT_EQ (syncSwitch.getToggleState(), step.sync);
        EXPECT_EQ (knob.getMinimum(), step.sync ? 0.0 : 150.0);
        EXPECT_EQ (knob.getMaximum(), step.sync ? 13.0 : 2000.0);
        EXPECT_FLOAT_EQ ((float) knob.getInterval(),
                         open.processor.parameters.getParameterRange (step.sync ? "division" : "time").interval);
        EXPECT_FLOAT_EQ ((float) knob.getValue(), step.sync ? 6.0f : 777.0f);
        EXPECT_EQ (knob.getDoubleClickReturnValue(), step.sync ? 8.0 : 300.0) << "1/4 or 300 ms";

        if (step.sync)
            EXPECT_GT (cyanPixels (snapshotOf (knob)), 8) << "a cyan pointer";
        else
            EXPECT_EQ (cyanPixels (snapshotOf (knob)), 0);

        EXPECT_FLOAT_EQ (open.value ("time"), 777.0f) << "the time is kept";
        EXPECT_FLOAT_EQ (open.value ("division"), 6.0f) << "the division is kept";
    }
}

// Turning the knob: whole divisions while Sync is on, milliseconds while it is off; the other
// parameter keeps its value.
TEST (TimeKnob, StepsDivisionsWhileSyncIsOnAndSetsTheTimeWhileOff)
{
    struct Case
    {
        bool sync;
        double turnedTo;
        const char* division;
        float time;
    };
    const Case cases[] {
        { true, 0.0, "1/32", 777.0f },    { true, 6.4, "1/8D", 777.0f },  { true, 6.6, "1/4T", 777.0f },
        { true, 13.0, "1/1", 777.0f },    { true, 40.0, "1/1", 777.0f },  { false, 450.0, "1/2T", 450.0f },
        { false, 150.0, "1/2T", 150.0f }, { false, 6.0, "1/2T", 150.0f }, { false, 2000.0, "1/2T", 2000.0f },
    };

    OpenEditor open;
    auto& knob = open.childAt<juce::Slider> (timeKnobBounds);

    for (const auto& c : cases)
    {
        open.setFromHost ("sync", c.sync ? 1.0f : 0.0f);
        open.setFromHost ("time", 777.0f);
        open.setFromHost ("division", 10.0f); // 1/2T

        knob.setValue (c.turnedTo, juce::sendNotificationSync);

        SCOPED_TRACE ((c.sync ? "on, " : "off, ") + juce::String (c.turnedTo).toStdString());
        EXPECT_EQ (open.parameter ("division").getCurrentValueAsText(), c.division);
        EXPECT_FLOAT_EQ (open.value ("time"), c.time);
    }
}

//==============================================================================
TEST (SyncedTimeReadout, NamesTheDivisionAndTheTimeItGivesFoldedAndRounded)
{
    struct Case
    {
        int division;
        double bpm;
        const char* text; // UTF-8, with the middle dot U+00B7
    };
    // Folded: 1/32 at 120 (62.5 ms, doubled twice), 1/1 at 40 (6000 ms, halved), 1/16T at 120 (83.3 ms,
    // doubled), 1/16 at 1000 (15 ms); 562.5 ms rounds up.
    const Case cases[] {
        { 6, 120.0, "1/8D · 375 ms" },  { 8, 120.0, "1/4 · 500 ms" },   { 0, 120.0, "1/32 · 250 ms" },
        { 13, 60.0, "1/1 · 4000 ms" },  { 13, 40.0, "1/1 · 3000 ms" },  { 1, 120.0, "1/16T · 167 ms" },
        { 9, 160.0, "1/4D · 563 ms" },  { 7, 140.0, "1/4T · 286 ms" },  { 12, 100.0, "1/2D · 1800 ms" },
        { 2, 1000.0, "1/16 · 240 ms" }, { 3, 10.0, "1/16D · 2250 ms" }, { 11, 90.0, "1/2 · 1333 ms" },
    };

    for (const auto& c : cases)
    {
        const auto readout = veltrane::syncedTimeReadout (c.division, c.bpm);
        EXPECT_EQ (readout, juce::String::fromUTF8 (c.text)) << c.division << " at " << c.bpm << " bpm";
        EXPECT_EQ (readout.indexOfChar ((juce::juce_wchar) 0x00b7), readout.indexOfChar (' ') + 1);
    }
}

// The longest readouts fit the TIME label: the label squeezes text up to its narrowest scale and
// only then cuts it short with an ellipsis.
TEST (SyncedTimeReadout, FitsTheTimeLabelAtEveryDivisionAndTempo)
{
    OpenEditor open;
    const auto& label = open.childAt<juce::Label> (timeLabelBounds);
    const auto font = label.getFont();
    const auto room = (float) label.getBorderSize().subtractedFrom (label.getLocalBounds()).getWidth();
    const auto scale = label.getMinimumHorizontalScale() > 0.0f ? label.getMinimumHorizontalScale()
                                                                : juce::Font::getDefaultMinimumHorizontalScaleFactor();
    juce::String widest;

    for (int division = 0; division < (int) veltrane::numDivisions; ++division)
        for (double bpm = veltrane::lowestBpm; bpm <= veltrane::highestBpm; bpm += 0.5)
            if (const auto text = veltrane::syncedTimeReadout (division, bpm);
                font.getStringWidthFloat (text) > font.getStringWidthFloat (widest))
                widest = text;

    EXPECT_LE (font.getStringWidthFloat (widest) * scale, room) << widest;
}
