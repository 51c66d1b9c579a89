#pragma once

#include "FixedPlayHead.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace veltrane
{
/** The VST3 bundle this build produced (set at configure time). */
juce::File getBuiltBundle();

/** Scans a VST3 bundle and describes the one plug-in it holds, or explains why not. */
juce::Result describePlugin (const juce::File& bundle, juce::PluginDescription& description);

/** Loads the plug-in in a VST3 bundle as a host does, with its default stereo-in/stereo-out
    layout, ready for prepareToPlay. Returns nullptr and sets error on failure. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error);

/** The same from a description already scanned, as a host does for every instance after its scan. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::PluginDescription& description, double sampleRate,
                                                       int blockSize, juce::String& error);

/** Mono or stereo into the plug-in and stereo out of it, as a host sets it for a mono or stereo track. */
bool useInputLayout (juce::AudioPluginInstance& plugin, bool monoInput);
} // namespace veltrane
