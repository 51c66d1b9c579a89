#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace veltrane::render
{
/** What goes into the plug-in: a file read as it is rendered, or the built-in demo phrase. */
class RenderSource
{
public:
    /** Opens INPUT, or the demo phrase when there is none. Throws RenderError (exitInput) for a
        missing, unreadable or unsupported file, or one with more than two channels. */
    static RenderSource open (const std::optional<juce::File>& input);

    /** Copies samples [start, start + numSamples) into the first getNumChannels() channels. */
    void read (juce::AudioBuffer<float>& destination, juce::int64 start, int numSamples);

    double getSampleRate() const noexcept       { return sampleRate; }
    int getNumChannels() const noexcept         { return numChannels; }
    juce::int64 getLength() const noexcept      { return length; }
    const juce::String& getName() const noexcept { return name; }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::AudioBuffer<float> demo;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 length = 0;
    juce::String name;
};

/** Loads the VST3 module and sets it up as a host does before an offline bounce: bus layout
    for the source's channels, offline mode, play head. Throws RenderError (exitModule). */
std::unique_ptr<juce::AudioPluginInstance> loadForRender (const juce::File& bundle, const RenderSource& source,
                                                          int blockSize);

/** Applies a state file to the plug-in. Accepts the plug-in's own state (what a VST3 host
    stores for it: the "PARAMS" block, optionally followed by the wrapper's data) and JUCE's
    hosted-plug-in state that wraps it. Throws RenderError (exitInput). */
void loadStateFile (juce::AudioPluginInstance& plugin, const juce::File& file);

/** The plug-in's own state as a VST3 host stores it. Throws RenderError (exitFailed). */
juce::MemoryBlock getPluginState (juce::AudioPluginInstance& plugin);

struct RenderSettings
{
    int blockSize = 512;
    bool transportPlaying = true;
    std::optional<double> tailSeconds;      // none: until quiet for quietSeconds, at most 60 s
    double quietSeconds = 1.0;
};

struct RenderStatistics
{
    juce::int64 numSamples = 0;
    double sampleRate = 0.0;
    float peak = 0.0f;
    double sumOfSquares = 0.0;              // over both channels
    double processingSeconds = 0.0;

    double getSeconds() const noexcept      { return sampleRate > 0.0 ? (double) numSamples / sampleRate : 0.0; }
};

/** Receives each block of output as it is rendered (only the samples that belong to the result). */
using OutputSink = std::function<void (const juce::AudioBuffer<float>& block, int numSamples)>;

/** Runs the prepared plug-in over the source in fixed blocks, then over silence for the tail.
    Progress goes to stderr when it is a terminal. */
RenderStatistics renderThrough (juce::AudioPluginInstance& plugin, RenderSource& source,
                                const RenderSettings& settings, const OutputSink& sink);
}
