#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ParameterTable.h"
#include "editor/PresetBar.h"
#include "editor/PresetMessageLine.h"
#include "editor/TimeKnobBinding.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>

class VeltranePitchedDelayAudioProcessor;

/** Thin rail, cyan value track and a round thumb for the three horizontal sliders. The colours
    come from the slider's backgroundColourId, trackColourId and thumbColourId. */
class HorizontalSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;

    /** 15 for every slider; the drawing uses it as the thumb's diameter. */
    int getSliderThumbRadius (juce::Slider&) override;
};

/** The SYNC switch: a pill outlined like the artwork's STEREO badge, its text dim while Sync is
    off; lit cyan, with a glow, while it is on. */
class SyncSwitchLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit SyncSwitchLookAndFeel (const juce::Font& textFont)
        : font (textFont)
    {
    }

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;

private:
    juce::Font font;
};

/** The plug-in window: a fixed 800 x 600 layout over the background artwork with the mode knob,
    five small knobs and three sliders bound to the parameters, each with a label under it, the
    SYNC switch beside the TIME knob, which picks a division while Sync is on, and the preset bar
    under the header with the line saying what the last load did. */
class VeltranePitchedDelayAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    VeltranePitchedDelayAudioProcessorEditor (VeltranePitchedDelayAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~VeltranePitchedDelayAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The large mode knob: dark blue disc, white ring and a white position dot. */
    class CenterKnobLAF : public juce::LookAndFeel_V4
    {
    public:
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                               float rotaryEndAngle, juce::Slider&) override;
    };

    /** The small knobs: a thin white circle and a pointer in the slider's thumbColourId. */
    class SmallRotarySliderLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                               float rotaryEndAngle, juce::Slider&) override;
    };

private:
    /** One parameter's control: its slider, the label under it and the attachment binding the
        slider to the parameter. The attachment goes first, then the label and the slider. The
        label reads `readout` of the value while the slider is dragged, and hands typed text to
        `commitTyped`, which returns the value it applied, if any. */
    struct ParameterControl
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
        std::function<juce::String (double)> readout;
        std::function<std::optional<double> (const juce::String&)> commitTyped;
    };

    /** Builds fonts, look-and-feels, controls and labels. Runs once; a second call does nothing. */
    void initializeControls();

    /** Binds a control to its parameter and styles it; the label shows the parameter's name from
        the table, its value while the slider is dragged, and takes typed values. */
    void bindControl (ParameterControl&, veltrane::Parameter, juce::LookAndFeel&, juce::Slider::SliderStyle,
                      const juce::Font& labelFont);

    /** The SYNC switch bound to the sync parameter, and the TIME knob and label following it. */
    void initializeSync();

    /** The preset bar on the processor's preset session, and the message line under it. */
    void initializePresets (PresetSession&);

    ParameterControl& control (veltrane::Parameter p) { return controls[(size_t) p]; }

    const VeltranePitchedDelayAudioProcessor& delayProcessor;
    juce::AudioProcessorValueTreeState& parameters;

    juce::Image backgroundImage;
    juce::Font centreLabelFont, sliderLabelFont, knobLabelFont, switchFont, presetFont, presetBoldFont;

    // Declared before the controls, so each look-and-feel outlives the controls that use it.
    std::unique_ptr<CenterKnobLAF> centerKnobLookAndFeel;
    std::unique_ptr<SmallRotarySliderLookAndFeel> smallKnobLookAndFeel;
    std::unique_ptr<HorizontalSliderLookAndFeel> horizontalSliderLookAndFeel;
    std::unique_ptr<SyncSwitchLookAndFeel> syncSwitchLookAndFeel;

    // In the table's order; the mode's label is the large one under the centre knob. The sync and
    // division rows have no control of their own: the switch and the TIME knob stand for them.
    std::array<ParameterControl, veltrane::numParameters> controls;

    juce::ToggleButton syncSwitch;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> syncAttachment;
    std::unique_ptr<TimeKnobBinding> timeKnob; // after the controls: it holds the TIME knob's attachment

    std::unique_ptr<PresetMessageLine> presetMessage;
    std::unique_ptr<PresetBar> presetBar; // after the line it reports to

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltranePitchedDelayAudioProcessorEditor)
};
