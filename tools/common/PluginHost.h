#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace veltrane
{
    /** The VST3 bundle this build produced (set at configure time). */
    juce::File getBuiltBundle();

    /** Scans a VST3 bundle and describes the one plug-in it holds, or explains why not. */
    juce::Result describePlugin (const juce::File& bundle, juce::PluginDescription& description);

    /** Loads the plug-in in a VST3 bundle as a host does, with the stereo-in/stereo-out layout
        (or mono-in/stereo-out), ready for prepareToPlay. Returns nullptr and sets error on failure. */
    std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate,
                                                           int blockSize, juce::String& error);

    /** A play head that reports a fixed transport state, as a host's would. */
    class FixedPlayHead : public juce::AudioPlayHead
    {
    public:
        explicit FixedPlayHead (bool isPlaying = true) : playing (isPlaying) {}

        void setPlaying (bool shouldPlay) noexcept      { playing = shouldPlay; }
        void setRecording (bool shouldRecord) noexcept  { recording = shouldRecord; }
        void advance (int numSamples) noexcept          { samplePosition += numSamples; }

        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setIsPlaying (playing);
            info.setIsRecording (recording);
            info.setTimeInSamples (samplePosition);
            info.setBpm (120.0);
            return info;
        }

    private:
        bool playing = true;
        bool recording = false;
        juce::int64 samplePosition = 0;
    };
}
