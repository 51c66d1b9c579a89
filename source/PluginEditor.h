#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ParameterTable.h"

#include <array>
#include <memory>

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

/** The plug-in window: a fixed 800 x 600 layout over the background artwork with the mode knob,
    five small knobs and three sliders bound to the parameters, each with a label under it. */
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

    /** The small knobs: a thin white circle and a white pointer. */
    class SmallRotarySliderLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle,
                               float rotaryEndAngle, juce::Slider&) override;
    };

private:
    /** One parameter's control: its slider, the label under it and the attachment binding the
        slider to the parameter. The attachment goes first, then the label and the slider. */
    struct ParameterControl
    {
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    /** Builds fonts, look-and-feels, controls and labels. Runs once; a second call does nothing. */
    void initializeControls();

    /** Binds a control to its parameter and styles it; the label shows the parameter's name from
        the table, its value while the slider is dragged, and takes typed values. */
    void bindControl (ParameterControl&, veltrane::Parameter, juce::LookAndFeel&, juce::Slider::SliderStyle,
                      const juce::Font& labelFont);

    ParameterControl& control (veltrane::Parameter p) { return controls[(size_t) p]; }

    juce::AudioProcessorValueTreeState& parameters;

    juce::Image backgroundImage;
    juce::Font centreLabelFont, sliderLabelFont, knobLabelFont;

    // Declared before the controls, so each look-and-feel outlives the controls that use it.
    std::unique_ptr<CenterKnobLAF> centerKnobLookAndFeel;
    std::unique_ptr<SmallRotarySliderLookAndFeel> smallKnobLookAndFeel;
    std::unique_ptr<HorizontalSliderLookAndFeel> horizontalSliderLookAndFeel;

    // In the table's order; the mode's label is the large one under the centre knob.
    std::array<ParameterControl, veltrane::numParameters> controls;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltranePitchedDelayAudioProcessorEditor)
};
