#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "TypedValue.h"

#include "BinaryData.h"

#include <cmath>
#include <utility>

namespace
{
/** True while a mouse button is held on this component, i.e. the user is dragging it. Value
    changes arriving any other way (automation, state loading, typed values, the wheel) fail this. */
bool isHeldByMouse (const juce::Component& component)
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumDraggingMouseSources(); ++i)
        if (auto* source = desktop.getDraggingMouseSource (i))
            if (source->isDragging() && source->getComponentUnderMouse() == &component)
                return true;

    return false;
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height)
{
    auto font = juce::Font (typeface).withHeight (height);
    font.setExtraKerningFactor (0.1f);
    return font;
}
} // namespace

//==============================================================================
void HorizontalSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                                    float sliderPos, float minSliderPos, float maxSliderPos,
                                                    juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (slider.isBar())
    {
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        g.fillRect (slider.isHorizontal() ? juce::Rectangle<float> ((float) x, (float) y + 0.5f, sliderPos - (float) x, (float) height - 1.0f)
                                          : juce::Rectangle<float> ((float) x + 0.5f, sliderPos, (float) width - 1.0f, (float) y + ((float) height - sliderPos)));
        return;
    }

    const auto isTwoValue = style == juce::Slider::TwoValueVertical || style == juce::Slider::TwoValueHorizontal;
    const auto isThreeValue = style == juce::Slider::ThreeValueVertical || style == juce::Slider::ThreeValueHorizontal;
    const auto horizontal = slider.isHorizontal();
    const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    const juce::Point<float> start (horizontal ? (float) x : (float) x + (float) width * 0.5f,
                                    horizontal ? (float) y + (float) height * 0.5f : (float) (y + height));
    const juce::Point<float> end (horizontal ? (float) (x + width) : start.x,
                                  horizontal ? start.y : (float) y);

    auto along = [&] (float position)
    {
        return horizontal ? juce::Point<float> (position, start.y) : juce::Point<float> (start.x, position);
    };

    juce::Path rail;
    rail.startNewSubPath (start);
    rail.lineTo (end);
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.strokePath (rail, stroke);

    const auto trackFrom = (isTwoValue || isThreeValue) ? along (minSliderPos) : start;
    const auto trackTo = isTwoValue ? along (maxSliderPos) : along (sliderPos);

    juce::Path valueTrack;
    valueTrack.startNewSubPath (trackFrom);
    valueTrack.lineTo (trackTo);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.strokePath (valueTrack, stroke);

    if (! isTwoValue)
    {
        const auto diameter = (float) getSliderThumbRadius (slider);
        g.setColour (slider.findColour (juce::Slider::thumbColourId));
        g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (along (sliderPos)));
    }
}

int HorizontalSliderLookAndFeel::getSliderThumbRadius (juce::Slider&)
{
    return 15;
}

juce::Slider::SliderLayout HorizontalSliderLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    return juce::LookAndFeel_V4::getSliderLayout (slider);
}

//==============================================================================
void VeltranePitchedDelayAudioProcessorEditor::CenterKnobLAF::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                                               float sliderPos, float rotaryStartAngle,
                                                                               float rotaryEndAngle, juce::Slider&)
{
    const juce::Rectangle<float> area ((float) x + 2.0f, (float) y + 2.0f, (float) width - 4.0f, (float) height - 4.0f);

    g.setColour (juce::Colour (0xff021625));
    g.fillEllipse (area);
    g.setColour (juce::Colours::white);
    g.drawEllipse (area, 2.0f);

    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle) - juce::MathConstants<float>::halfPi;
    const auto radius = 0.5f * juce::jmin (area.getWidth(), area.getHeight());
    const auto distance = 0.7f * radius;
    const auto dotDiameter = 0.12f * area.getWidth();

    const juce::Point<float> dotCentre (area.getX() + radius + distance * std::cos (angle),
                                        area.getY() + radius + distance * std::sin (angle));

    g.fillEllipse (juce::Rectangle<float> (dotDiameter, dotDiameter).withCentre (dotCentre));
}

void VeltranePitchedDelayAudioProcessorEditor::SmallRotarySliderLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                                                                              float sliderPos, float rotaryStartAngle,
                                                                                              float rotaryEndAngle, juce::Slider&)
{
    g.setColour (juce::Colours::white);
    g.drawEllipse ((float) x + 0.5f, (float) y + 0.5f, (float) width - 1.0f, (float) height - 1.0f, 1.0f);

    const auto r = 0.85f * juce::jmin ((float) width * 0.5f, (float) height * 0.5f);

    juce::Path pointer;
    pointer.addRoundedRectangle (-0.05f * r, -r - 2.8f, 0.1f * r, 0.95f * r, 0.2f, 0.2f);

    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    pointer.applyTransform (juce::AffineTransform::rotation (angle)
                                .translated ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f));
    g.fillPath (pointer);
}

//==============================================================================
VeltranePitchedDelayAudioProcessorEditor::VeltranePitchedDelayAudioProcessorEditor (VeltranePitchedDelayAudioProcessor& p,
                                                                                    juce::AudioProcessorValueTreeState& state)
    : AudioProcessorEditor (&p), pluginProcessor (p), parameters (state)
{
    initializeControls();

    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);

    setSize (800, 600);
    setResizable (false, false);
}

VeltranePitchedDelayAudioProcessorEditor::~VeltranePitchedDelayAudioProcessorEditor()
{
    for (auto* slider : { &modeKnob, &panKnob, &timeKnob, &pitchKnob, &feedbackKnob, &filterKnob, &inSlider, &mixSlider, &outSlider })
        slider->setLookAndFeel (nullptr);

    for (auto* label : { &inLabel, &mixLabel, &outLabel, &centreLabel, &panLabel, &timeLabel, &pitchLabel, &feedbackLabel, &filterLabel })
        label->setLookAndFeel (nullptr);

    for (auto* child : getChildren())
        child->setLookAndFeel (nullptr);

    horizontalSliderLookAndFeel.reset();
    smallKnobLookAndFeel.reset();
    centreKnobLookAndFeel.reset();
}

void VeltranePitchedDelayAudioProcessorEditor::initializeControls()
{
    if (centreKnobLookAndFeel != nullptr)
        return;

    const auto regular = juce::Typeface::createSystemTypefaceFor (BinaryData::DMSans_400Regular_ttf, (size_t) BinaryData::DMSans_400Regular_ttfSize);
    sliderLabelFont = makeFont (regular, 18.0f);
    knobLabelFont = makeFont (regular, 15.0f);

    const auto bold = juce::Typeface::createSystemTypefaceFor (BinaryData::DMSans_700Bold_ttf, (size_t) BinaryData::DMSans_700Bold_ttfSize);
    centreLabelFont = makeFont (bold, 30.0f);
    centreLabelFont.setBold (true);

    centreKnobLookAndFeel = std::make_unique<CenterKnobLAF>();
    smallKnobLookAndFeel = std::make_unique<SmallRotarySliderLookAndFeel>();
    horizontalSliderLookAndFeel = std::make_unique<HorizontalSliderLookAndFeel>();
    horizontalSliderLookAndFeel->setColour (juce::Slider::backgroundColourId, juce::Colour::fromString ("FF8a8a8a"));
    horizontalSliderLookAndFeel->setColour (juce::Slider::trackColourId, juce::Colour::fromString ("FF00d1ff"));
    horizontalSliderLookAndFeel->setColour (juce::Slider::thumbColourId, juce::Colours::white);

    modeKnob.setLookAndFeel (centreKnobLookAndFeel.get());
    modeKnob.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    modeKnob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    modeKnob.setRange (0.0, 2.0, 1.0);
    addAndMakeVisible (modeKnob);
    modeAttachment = std::make_unique<Attachment> (parameters, "mode", modeKnob);

    // The centre label names the mode only while the knob is held; automation leaves it at "DELAY".
    auto modeName = [this] (double value)
    {
        const auto index = (int) value;
        return juce::isPositiveAndBelow (index, modeNames.size()) ? modeNames[index] : juce::String();
    };

    modeKnob.onDragStart = [this, modeName] { centreLabel.setText (modeName (modeKnob.getValue()), juce::dontSendNotification); };
    modeKnob.onValueChange = [this, modeName]
    {
        if (isHeldByMouse (modeKnob))
            centreLabel.setText (modeName (modeKnob.getValue()), juce::dontSendNotification);
    };
    modeKnob.onDragEnd = [this] { centreLabel.setText ("DELAY", juce::dontSendNotification); };
    centreLabel.setText ("DELAY", juce::dontSendNotification);

    struct ControlBinding
    {
        juce::Slider& control;
        std::unique_ptr<Attachment>& attachment;
        const char* parameterID;
    };

    const auto bind = [this] (const ControlBinding& binding, juce::LookAndFeel& lookAndFeel, juce::Slider::SliderStyle style)
    {
        binding.control.setLookAndFeel (&lookAndFeel);
        binding.control.setSliderStyle (style);
        binding.control.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        binding.control.setName (binding.parameterID);
        addAndMakeVisible (binding.control);
        binding.attachment = std::make_unique<Attachment> (parameters, binding.parameterID, binding.control);
    };

    for (const auto& knob : { ControlBinding { panKnob, panAttachment, "pan" },
                              ControlBinding { timeKnob, timeAttachment, "time" },
                              ControlBinding { pitchKnob, pitchAttachment, "pitch" },
                              ControlBinding { feedbackKnob, feedbackAttachment, "feedback" },
                              ControlBinding { filterKnob, filterAttachment, "filter" } })
        bind (knob, *smallKnobLookAndFeel, juce::Slider::RotaryVerticalDrag);

    for (const auto& slider : { ControlBinding { inSlider, inAttachment, "in" },
                                ControlBinding { mixSlider, mixAttachment, "mix" },
                                ControlBinding { outSlider, outAttachment, "out" } })
        bind (slider, *horizontalSliderLookAndFeel, juce::Slider::LinearHorizontal);

    for (auto* label : { &inLabel, &mixLabel, &outLabel })
    {
        addAndMakeVisible (*label);
        label->setFont (sliderLabelFont);
        label->setJustificationType (juce::Justification::centred);
    }

    centreLabel.setFont (centreLabelFont);
    centreLabel.setJustificationType (juce::Justification::centred);
    centreLabel.setText ("DELAY", juce::dontSendNotification);
    centreLabel.setEditable (false, false, false);
    addAndMakeVisible (centreLabel);

    setupSmallKnobLabel (panLabel, "PAN", panKnob, -100.0f, 100.0f, " %", 2);
    setupSmallKnobLabel (timeLabel, "TIME", timeKnob, 150.0f, 2000.0f, " ms", 2);
    setupSmallKnobLabel (pitchLabel, "PITCH", pitchKnob, -12.0f, 12.0f, " st", 2);
    setupSmallKnobLabel (feedbackLabel, "FEED", feedbackKnob, -12.0f, -0.5f, " dB", 2);
    setupSmallKnobLabel (filterLabel, "FILTER", filterKnob, -100.0f, 100.0f, " %", 2);

    attachSliderLabel (inSlider, inLabel, -24.0f, 24.0f, "IN", " dB", 2);
    attachSliderLabel (mixSlider, mixLabel, 0.0f, 100.0f, "MIX", " %", 2);
    attachSliderLabel (outSlider, outLabel, -24.0f, 24.0f, "OUT", " dB", 2);
}

void VeltranePitchedDelayAudioProcessorEditor::setupSmallKnobLabel (juce::Label& label, const juce::String& name, juce::Slider& knob,
                                                                    float lowest, float highest, const juce::String& suffix,
                                                                    int decimalPlaces)
{
    label.setFont (knobLabelFont);
    label.setJustificationType (juce::Justification::centred);
    label.setText (name, juce::dontSendNotification);
    label.setEditable (true, true, false);
    addAndMakeVisible (label);

    attachSliderLabel (knob, label, lowest, highest, name, suffix, decimalPlaces);
}

void VeltranePitchedDelayAudioProcessorEditor::attachSliderLabel (juce::Slider& slider, juce::Label& label, float lowest, float highest,
                                                                  const juce::String& name, const juce::String& suffix,
                                                                  int decimalPlaces)
{
    label.setText (name, juce::dontSendNotification);
    label.setEditable (true, true, false);

    slider.onValueChange = [suffix, decimalPlaces, &slider, &label]
    {
        if (isHeldByMouse (slider))
            label.setText (juce::String (slider.getValue(), decimalPlaces) + suffix, juce::dontSendNotification);
    };

    slider.onDragEnd = [name, &label] { label.setText (name, juce::dontSendNotification); };

    label.onEditorHide = [lowest, highest, name, &label, this, &slider]
    {
        // Escape, a click away without typing, or text with no number in it: keep the value as it is.
        if (const auto value = veltrane::commitTypedText (label.getText(), lowest, highest,
                                                          parameters.getParameter (slider.getName())))
            slider.setValue (*value, juce::dontSendNotification);

        label.setText (name, juce::dontSendNotification);
    };
}

void VeltranePitchedDelayAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    if (backgroundImage.isValid())
        g.drawImageTransformed (backgroundImage,
                                juce::AffineTransform::scale ((float) getWidth() / (float) backgroundImage.getWidth(),
                                                              (float) getHeight() / (float) backgroundImage.getHeight()));
}

void VeltranePitchedDelayAudioProcessorEditor::resized()
{
    modeKnob.setBounds (300, 175, 200, 200);

    panKnob.setBounds (227, 456, 38, 38);
    timeKnob.setBounds (303, 456, 38, 38);
    pitchKnob.setBounds (380, 456, 38, 38);
    feedbackKnob.setBounds (457, 456, 38, 38);
    filterKnob.setBounds (534, 456, 38, 38);

    using ControlAndLabel = std::pair<juce::Slider*, juce::Label*>;

    for (auto [knob, label] : { ControlAndLabel { &panKnob, &panLabel }, ControlAndLabel { &timeKnob, &timeLabel },
                                ControlAndLabel { &pitchKnob, &pitchLabel }, ControlAndLabel { &feedbackKnob, &feedbackLabel },
                                ControlAndLabel { &filterKnob, &filterLabel } })
        label->setBounds (knob->getX() + knob->getWidth() / 2 - 40, knob->getBottom() + 5, 80, 17);

    centreLabel.setBounds (modeKnob.getX() + modeKnob.getWidth() / 2 - 130, 383, 261, 33);

    inLabel.setBounds (77, 564, 73, 19);
    mixLabel.setBounds (364, 564, 73, 19);
    outLabel.setBounds (650, 564, 73, 19);

    // Each slider sits centred over its label; the float arithmetic is rounded half to even.
    for (auto [slider, label] : { ControlAndLabel { &inSlider, &inLabel }, ControlAndLabel { &mixSlider, &mixLabel },
                                  ControlAndLabel { &outSlider, &outLabel } })
    {
        const auto x = std::nearbyint ((float) label->getX() + (float) label->getWidth() * 0.5f - 83.6f);
        const auto y = std::nearbyint ((float) label->getY() - 28.0f);
        slider->setBounds ((int) x, (int) y, 167, 18);
    }
}
