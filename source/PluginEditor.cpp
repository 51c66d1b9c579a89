#include "PluginEditor.h"
#include "PluginProcessor.h"

VeltranePitchedDelayAudioProcessorEditor::VeltranePitchedDelayAudioProcessorEditor (VeltranePitchedDelayAudioProcessor& p,
                                                                                    juce::AudioProcessorValueTreeState& state)
    : AudioProcessorEditor (&p), pluginProcessor (p), parameters (state)
{
    setSize (800, 600);
}

VeltranePitchedDelayAudioProcessorEditor::~VeltranePitchedDelayAudioProcessorEditor() = default;

void VeltranePitchedDelayAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void VeltranePitchedDelayAudioProcessorEditor::resized() {}
