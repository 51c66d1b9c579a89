/*
 * Builds the plug-in window from the parameter table. Each control is a slider bound to its
 * parameter by an attachment, with a label under it. The label shows the table's name, switches to
 * a readout while the mouse drags the slider, and takes typed values. initializeSync() then
 * rewires TIME so a binding attaches it to either the time or the division, wrapping the callbacks
 * bindControl() installed. The constructor builds everything before setSize(), because setSize()
 * runs resized(), which needs the controls and the preset bar to exist. paint() stretches the
 * background art over black.
 */
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "editor/SyncedTimeReadout.h"
#include "state/TypedDivision.h"
#include "state/TypedValue.h"

#include "BinaryData.h"

#include <cmath>
#include <utility>

namespace
{
/** True while a mouse button is held on this component, i.e. the user is dragging it. Value
    changes arriving any other way (automation, state loading, typed values, the wheel) fail this. */
bool isHeldByMouse (const juce::Component& component)
{
    // Walks every mouse source that is dragging. A value change counts as the user's only while
    // one of those sources is dragging with this very component under it.
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumDraggingMouseSources(); ++i)
        if (auto* source = desktop.getDraggingMouseSource (i))
            if (source->isDragging() && source->getComponentUnderMouse() == &component)
                return true;

    return false;
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
    // Every font gets a slight extra kerning; several callers override it afterwards.
    auto font = juce::Font (typeface).withHeight (height);
    font.setExtraKerningFactor (0.1f);
    return font;
}
} // namespace

VeltranePitchedDelayAudioProcessorEditor::VeltranePitchedDelayAudioProcessorEditor (VeltranePitchedDelayAudioProcessor& p,
                                                                                    juce::AudioProcessorValueTreeState& state)
    : AudioProcessorEditor (&p)
    , delayProcessor (p)
    , parameters (state)
{
    initializeControls();
    initializePresets (p.presets);

    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);

    setSize (800, 600);
    setResizable (false, false);
}

VeltranePitchedDelayAudioProcessorEditor::~VeltranePitchedDelayAudioProcessorEditor()
{
    // Clears each child's look-and-feel pointer before the members that own the look-and-feels are
    // destroyed.
    for (auto* child : getChildren())
        child->setLookAndFeel (nullptr);
}

void VeltranePitchedDelayAudioProcessorEditor::initializeControls()
{
    using veltrane::Parameter;

    // The mode look-and-feel is created only in this method, so it doubles as the built-once flag.
    if (centerKnobLookAndFeel != nullptr)
        return;

    const auto regular = juce::Typeface::createSystemTypefaceFor (BinaryData::DMSans_400Regular_ttf,
                                                                  (size_t) BinaryData::DMSans_400Regular_ttfSize);
    sliderLabelFont = makeFont (regular, 18.0f);
    knobLabelFont = makeFont (regular, 15.0f);

    const auto bold =
        juce::Typeface::createSystemTypefaceFor (BinaryData::DMSans_700Bold_ttf, (size_t) BinaryData::DMSans_700Bold_ttfSize);
    centreLabelFont = makeFont (bold, 30.0f);
    centreLabelFont.setBold (true);
    switchFont = makeFont (bold, 10.0f);
    switchFont.setBold (true);
    switchFont.setExtraKerningFactor (0.2f);
    presetFont = makeFont (regular, 14.0f);
    presetFont.setExtraKerningFactor (0.03f);
    presetBoldFont = makeFont (bold, 12.0f);

    centerKnobLookAndFeel = std::make_unique<CenterKnobLAF>();
    smallKnobLookAndFeel = std::make_unique<SmallRotarySliderLookAndFeel>();
    smallKnobLookAndFeel->setColour (juce::Slider::thumbColourId, juce::Colours::white);
    horizontalSliderLookAndFeel = std::make_unique<HorizontalSliderLookAndFeel>();
    horizontalSliderLookAndFeel->setColour (juce::Slider::backgroundColourId, juce::Colour::fromString ("FF8a8a8a"));
    horizontalSliderLookAndFeel->setColour (juce::Slider::trackColourId, juce::Colour::fromString ("FF00d1ff"));
    horizontalSliderLookAndFeel->setColour (juce::Slider::thumbColourId, juce::Colours::white);

    // The large mode knob; its label under it names the mode only while the knob is held, and
    // automation leaves it showing the table's label.
    auto& mode = control (Parameter::mode);
    const juce::String modeLabel (veltrane::spec (Parameter::mode).label);
    mode.slider.setLookAndFeel (centerKnobLookAndFeel.get());
    mode.slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    mode.slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The slider's name is its parameter ID, which the attachment below reads back.
    mode.slider.setName (veltrane::spec (Parameter::mode).id);
    addAndMakeVisible (mode.slider);
    mode.attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, mode.slider.getName(), mode.slider);

    const auto modeName = [] (double value)
    {
        // Truncates the value to an index. For example, 2.0 gives "PING-PONG R", while 3.0 is out
        // of range and gives an empty label.
        const auto index = (int) value;
        return juce::isPositiveAndBelow (index, (int) std::size (veltrane::modeNames))
            ? juce::String (veltrane::modeNames[index]).toUpperCase()
            : juce::String();
    };

    // The mode name appears as soon as the knob is grabbed, before any value changes.
    mode.slider.onDragStart = [&mode, modeName]
    { mode.label.setText (modeName (mode.slider.getValue()), juce::dontSendNotification); };
    mode.slider.onValueChange = [&mode, modeName]
    {
        // Only mouse-driven changes rewrite the label; automation, loaded states and typed values
        // leave it alone.
        if (isHeldByMouse (mode.slider))
            mode.label.setText (modeName (mode.slider.getValue()), juce::dontSendNotification);
    };
    mode.slider.onDragEnd = [&mode, modeLabel] { mode.label.setText (modeLabel, juce::dontSendNotification); };

    // TIME is bound here like the other knobs; initializeSync() later replaces its attachment and
    // wraps its callbacks.
    for (const auto p : { Parameter::pan, Parameter::time, Parameter::pitch, Parameter::feedback, Parameter::filter })
        bindControl (control (p), p, *smallKnobLookAndFeel, juce::Slider::RotaryVerticalDrag, knobLabelFont);

    for (const auto p : { Parameter::in, Parameter::mix, Parameter::out })
        bindControl (control (p), p, *horizontalSliderLookAndFeel, juce::Slider::LinearHorizontal, sliderLabelFont);

    mode.label.setFont (centreLabelFont);
    mode.label.setJustificationType (juce::Justification::centred);
    mode.label.setText (modeLabel, juce::dontSendNotification);
    // Unlike the labels bindControl() makes, the mode label takes no typing.
    mode.label.setEditable (false, false, false);
    addAndMakeVisible (mode.label);

    // Must come after the bindControl() loops, because it moves TIME's callbacks out and wraps
    // them.
    initializeSync();
}

void VeltranePitchedDelayAudioProcessorEditor::bindControl (ParameterControl& c, veltrane::Parameter p,
                                                            juce::LookAndFeel& controlLookAndFeel,
                                                            juce::Slider::SliderStyle style, const juce::Font& labelFont)
{
    const auto& row = veltrane::spec (p);
    // The suffix is a space plus the table's unit, so a time of 300 with 2 decimals reads "300.00
    // ms".
    const juce::String name (row.label), suffix = juce::String (" ") + row.unit;
    const auto decimals = row.decimals;

    c.slider.setLookAndFeel (&controlLookAndFeel);
    c.slider.setSliderStyle (style);
    c.slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    c.slider.setName (row.id);
    addAndMakeVisible (c.slider);
    c.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, row.id, c.slider);

    c.label.setFont (labelFont);
    c.label.setJustificationType (juce::Justification::centred);
    c.label.setText (name, juce::dontSendNotification);
    // Editing starts on a single or double click. Losing focus keeps the typed text, so
    // onEditorHide still commits it.
    c.label.setEditable (true, true, false);
    addAndMakeVisible (c.label);

    c.readout = [suffix, decimals] (double value) { return juce::String (value, decimals) + suffix; };

    // The lambdas hold the control by reference into the controls array, which lives as long as
    // the editor.
    c.slider.onValueChange = [&c]
    {
        if (isHeldByMouse (c.slider))
            c.label.setText (c.readout (c.slider.getValue()), juce::dontSendNotification);
    };

    c.slider.onDragEnd = [&c, name] { c.label.setText (name, juce::dontSendNotification); };

    // Range and parameter are looked up by ID at each commit; parsing and applying the value is
    // left to commitTypedText.
    c.commitTyped = [this, id = juce::String (row.id)] (const juce::String& typed) -> std::optional<double>
    {
        const auto range = parameters.getParameterRange (id);
        return veltrane::commitTypedText (typed, range.start, range.end, parameters.getParameter (id));
    };

    // The slider is moved without notification, so its attachment does not send again the value
    // the commit already applied.
    c.label.onEditorHide = [&c, name]
    {
        // Escape, a click away without typing, or text that gives no value: keep the value as it is.
        if (const auto value = c.commitTyped (c.label.getText()))
            c.slider.setValue (*value, juce::dontSendNotification);

        // The label returns to the name whether or not a value was taken.
        c.label.setText (name, juce::dontSendNotification);
    };
}

void VeltranePitchedDelayAudioProcessorEditor::initializeSync()
{
    using veltrane::Parameter;

    const auto& row = veltrane::spec (Parameter::sync);
    syncSwitchLookAndFeel = std::make_unique<SyncSwitchLookAndFeel> (switchFont);
    syncSwitch.setLookAndFeel (syncSwitchLookAndFeel.get());
    syncSwitch.setButtonText (row.label);
    syncSwitch.setName (row.id);
    syncSwitch.setTitle (row.hostName);
    addAndMakeVisible (syncSwitch);
    syncAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameters, row.id, syncSwitch);

    auto& time = control (Parameter::time);
    // Dropping the attachment first leaves TimeKnobBinding's attachment as the knob's only one.
    time.attachment = nullptr; // the binding attaches the knob to the time or to the division
    timeKnob = std::make_unique<TimeKnobBinding> (parameters, time.slider);

    // The knob's pointer turns cyan while it picks a division, like the lit switch.
    const auto showBinding = [this, &time]
    {
        // removeColour falls back to the look-and-feel's thumb colour, which initializeControls()
        // sets to white.
        if (timeKnob->picksDivision())
            time.slider.setColour (juce::Slider::thumbColourId, juce::Colour (0xff00d1ff));
        else
            time.slider.removeColour (juce::Slider::thumbColourId);
    };
    timeKnob->onRebound = showBinding;
    // Called once now for the starting state; after that, the binding calls it on each rebind.
    showBinding();

    // A division and its time is the longest readout a label shows: it takes the label's full width.
    time.label.setBorderSize ({ 1, 0, 1, 0 });

    // Wraps the millisecond readout that bindControl() built. In division mode the value is
    // rounded to a division index and shown with the processor's sync tempo.
    time.readout = [this, milliseconds = std::move (time.readout)] (double value)
    {
        return timeKnob->picksDivision() ? veltrane::syncedTimeReadout (juce::roundToInt (value), delayProcessor.getSyncBpm())
                                         : milliseconds (value);
    };

    time.commitTyped = [this, milliseconds = std::move (time.commitTyped)] (const juce::String& typed) -> std::optional<double>
    {
        // In time mode, typed text goes to the wrapped millisecond commit. Otherwise it is read as
        // a choice of the division parameter, and if that read fails the value stays as it was.
        if (! timeKnob->picksDivision())
            return milliseconds (typed);

        const auto division =
            veltrane::commitTypedDivision (typed, parameters.getParameter (veltrane::spec (veltrane::Parameter::division).id));
        return division ? std::optional<double> (*division) : std::nullopt;
    };

    // After the drag's gesture has closed (the slider's listeners run first): a switch of Sync
    // that came during the drag is taken now.
    time.slider.onDragEnd = [this, showName = std::move (time.slider.onDragEnd)]
    {
        // The name moved in from bindControl() is restored before the binding is told the drag
        // ended.
        showName();
        timeKnob->dragEnded();
    };
}

void VeltranePitchedDelayAudioProcessorEditor::initializePresets (PresetSession& session)
{
    // A second call does nothing, like initializeControls().
    if (presetBar != nullptr)
        return;

    auto messageFont = presetFont.withHeight (12.5f);
    messageFont.setExtraKerningFactor (0.02f);
    presetMessage = std::make_unique<PresetMessageLine> (messageFont);
    // Added hidden: it appears only when the bar reports a message through show().
    addChildComponent (*presetMessage);

    // The message line is built first, because the bar's callback writes to it.
    presetBar = std::make_unique<PresetBar> (session, presetFont, presetBoldFont);
    presetBar->onMessage = [this] (const juce::String& message) { presetMessage->show (message); };
    addAndMakeVisible (*presetBar);
}

void VeltranePitchedDelayAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The black fill shows wherever the image is missing.
    g.fillAll (juce::Colours::black);

    // The image is scaled separately in x and y to fill the window; a 1600 x 1200 image at 800 x
    // 600 is drawn at half size.
    if (backgroundImage.isValid())
        g.drawImageTransformed (backgroundImage,
                                juce::AffineTransform::scale ((float) getWidth() / (float) backgroundImage.getWidth(),
                                                              (float) getHeight() / (float) backgroundImage.getHeight()));
}

void VeltranePitchedDelayAudioProcessorEditor::resized()
{
    using veltrane::Parameter;

    // Under the header's line at the left, clear of the logo above and the ring's glow beside.
    presetBar->setBounds (30, 102, 220, 28);
    presetMessage->setBounds (30, 136, 204, 46);

    auto& mode = control (Parameter::mode);
    mode.slider.setBounds (300, 175, 200, 200);
    // Centres the 261-wide label on the knob's middle: 300 + 100 - 130 = 270, so it spans 270 to
    // 531.
    mode.label.setBounds (mode.slider.getX() + mode.slider.getWidth() / 2 - 130, 383, 261, 33);

    // The small knobs in a row over the artwork's rings, each label centred under its knob.
    const std::pair<Parameter, int> knobs[] { { Parameter::pan, 227 },
                                              { Parameter::time, 303 },
                                              { Parameter::pitch, 380 },
                                              { Parameter::feedback, 457 },
                                              { Parameter::filter, 534 } };

    for (const auto& [p, x] : knobs)
    {
        auto& knob = control (p);
        knob.slider.setBounds (x, 456, 38, 38);
        // Each 80-wide label starts 21 left of its 38-wide knob, so pan at 227 puts its label at
        // 206. The label's top is 456 + 38 + 5 = 499.
        knob.label.setBounds (knob.slider.getX() + knob.slider.getWidth() / 2 - 40, knob.slider.getBottom() + 5, 80, 17);
    }

    // In the hollow between the ring and the TIME knob, clear of the knobs.
    syncSwitch.setBounds (263, 434, 48, 20);

    // Each slider sits centred over its label; the float arithmetic is rounded half to even.
    const std::pair<Parameter, int> sliders[] { { Parameter::in, 77 }, { Parameter::mix, 364 }, { Parameter::out, 650 } };

    for (const auto& [p, x] : sliders)
    {
        auto& slider = control (p);
        slider.label.setBounds (x, 564, 73, 19);
        // Centres the 167-wide slider on the label. For IN at 77, 77 + 36.5 - 83.6 = 29.9 rounds
        // to 30, so slider and label both centre on 113.5.
        const auto left = std::nearbyint ((float) slider.label.getX() + (float) slider.label.getWidth() * 0.5f - 83.6f);
        // The slider sits 28 above the label, at 564 - 28 = 536.
        const auto top = std::nearbyint ((float) slider.label.getY() - 28.0f);
        slider.slider.setBounds ((int) left, (int) top, 167, 18);
    }
}
