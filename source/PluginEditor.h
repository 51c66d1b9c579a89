#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class VeltranePitchedDelayAudioProcessor;

/** Thin rail, cyan value track and a round thumb for the three horizontal sliders. The colours
    come from the slider's backgroundColourId, trackColourId and thumbColourId. */
class HorizontalSliderLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

    /** 15 for every slider; the drawing uses it as the thumb's diameter. */
    int getSliderThumbRadius (juce::Slider&) override;

    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;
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
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    };

    /** The small knobs: a thin white circle and a white pointer. */
    class SmallRotarySliderLookAndFeel : public juce::LookAndFeel_V4
    {
    public:
        void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    };

private:
    /** Builds fonts, look-and-feels, controls and labels. Runs once; a second call does nothing. */
    void initializeControls();

    /** Styles and shows a small knob's label and wires it as a value label. */
    void setupSmallKnobLabel (juce::Label&, const juce::String& name, juce::Slider&, float lowest, float highest,
                              const juce::String& suffix, int decimalPlaces);

    /** Wires a horizontal slider's label (already styled and shown) as a value label. */
    void attachSliderLabel (juce::Slider&, juce::Label&, float lowest, float highest, const juce::String& name,
                            const juce::String& suffix, int decimalPlaces);

    using Attachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    // Declaration order is destruction order in reverse: each look-and-feel outlives the controls
    // that use it, and each attachment goes before its slider.
    VeltranePitchedDelayAudioProcessor& pluginProcessor;
    juce::AudioProcessorValueTreeState& parameters;

    juce::Image backgroundImage;
    juce::Font centreLabelFont;

    std::unique_ptr<CenterKnobLAF> centreKnobLookAndFeel;
    std::unique_ptr<SmallRotarySliderLookAndFeel> smallKnobLookAndFeel;
    std::unique_ptr<HorizontalSliderLookAndFeel> horizontalSliderLookAndFeel;

    juce::Slider modeKnob;
    std::unique_ptr<Attachment> modeAttachment;

    juce::Slider panKnob, timeKnob, pitchKnob, feedbackKnob, filterKnob;
    std::unique_ptr<Attachment> panAttachment, timeAttachment, pitchAttachment, feedbackAttachment, filterAttachment;

    juce::Slider inSlider, mixSlider, outSlider;
    std::unique_ptr<Attachment> inAttachment, mixAttachment, outAttachment;

    juce::Label inLabel, mixLabel, outLabel, centreLabel, panLabel, timeLabel, pitchLabel, feedbackLabel, filterLabel;

    juce::Font sliderLabelFont;
    juce::Font knobLabelFont;

    juce::StringArray modeNames { "PING-PONG L", "CLASSIC", "PING-PONG R" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltranePitchedDelayAudioProcessorEditor)
};
