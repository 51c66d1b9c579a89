#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class VeltranePitchedDelayAudioProcessor;

/** The plug-in window (placeholder until the full editor lands). */
class VeltranePitchedDelayAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    VeltranePitchedDelayAudioProcessorEditor (VeltranePitchedDelayAudioProcessor&, juce::AudioProcessorValueTreeState&);
    ~VeltranePitchedDelayAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    VeltranePitchedDelayAudioProcessor& pluginProcessor;
    juce::AudioProcessorValueTreeState& parameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltranePitchedDelayAudioProcessorEditor)
};
