#pragma once

#include "RenderOptions.h"
#include "RenderSource.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace veltrane::render
{
/** Loads the VST3 module and sets it up as a host does before an offline bounce: bus layout
    for the source's channels, offline mode, play head. Throws RenderError (exitModule). */
std::unique_ptr<juce::AudioPluginInstance> loadForRender (const juce::File& bundle, const RenderSource& source, int blockSize);

/** Applies a state file to the plug-in. Accepts the plug-in's own state (what a VST3 host
    stores for it: the "PARAMS" block, optionally followed by the wrapper's data) and JUCE's
    hosted-plug-in state that wraps it. Throws RenderError (exitInput). */
void loadStateFile (juce::AudioPluginInstance& plugin, const juce::File& file);

/** Hands the plug-in its own state block ("VC2!", its length, the XML) as a VST3 host does. */
void loadStateBlock (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& data);

/** The plug-in's own state as a VST3 host stores it. Throws RenderError (exitFailed). */
juce::MemoryBlock getPluginState (juce::AudioPluginInstance& plugin);

struct RenderSettings
{
    int blockSize = 512;
    bool transportPlaying = true;
    double tempoBpm = 120.0;
    std::optional<double> tailSeconds; // none: until quiet for quietSeconds, at most 60 s
    double quietSeconds = 1.0;
};

struct RenderStatistics
{
    juce::int64 numSamples = 0;
    double sampleRate = 0.0;
    float peak = 0.0f;
    double sumOfSquares = 0.0; // over both channels
    double processingSeconds = 0.0;
    bool tailLimitReached = false; // the automatic tail stopped at its limit, not in quiet
    float lastSecondPeak = 0.0f;   // the output's peak over its last second

    double getSeconds() const noexcept { return sampleRate > 0.0 ? (double) numSamples / sampleRate : 0.0; }
};

/** Receives each block of output as it is rendered (only the samples that belong to the result). */
using OutputSink = std::function<void (const juce::AudioBuffer<float>& block, int numSamples)>;

/** Runs the prepared plug-in over the source in fixed blocks, then over silence for the tail.
    Progress goes to stderr when it is a terminal. */
RenderStatistics renderThrough (juce::AudioPluginInstance& plugin, RenderSource& source, const RenderSettings& settings,
                                const OutputSink& sink);
} // namespace veltrane::render
