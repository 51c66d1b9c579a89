#pragma once

// The one play head of the tools, the tests and the benchmarks: it reports the transport a host
// would, as set by its owner. Header-only, so code that links no hosting can use it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace veltrane
{
/** What the play head reports. noPosition answers the position query with nothing at all, as
    some hosts do on some blocks. */
enum class Transport
{
    playing,
    recording,
    stopped,
    noPosition
};

inline const char* toString (Transport t)
{
    switch (t)
    {
        case Transport::playing:
            return "playing";
        case Transport::recording:
            return "recording";
        case Transport::stopped:
            return "stopped";
        case Transport::noPosition:
            return "no position";
    }
    return "?";
}

class FixedPlayHead : public juce::AudioPlayHead
{
public:
    explicit FixedPlayHead (bool isPlaying = true)
        : transport (isPlaying ? Transport::playing : Transport::stopped)
    {
    }

    void setPlaying (bool shouldPlay) noexcept { transport = shouldPlay ? Transport::playing : Transport::stopped; }

    /** The tempo reported from now on; none, as a host without a tempo reports. */
    void setBpm (std::optional<double> newBpm) noexcept { bpm = newBpm; }
    void advance (int numSamples) noexcept { samplePosition += numSamples; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (transport == Transport::noPosition)
            return {};

        PositionInfo info;
        info.setIsPlaying (transport == Transport::playing);
        info.setIsRecording (transport == Transport::recording);
        info.setTimeInSamples (samplePosition);
        if (bpm)
            info.setBpm (*bpm);

        return info;
    }

    Transport transport;

private:
    juce::int64 samplePosition = 0;
    std::optional<double> bpm = 120.0;
};
} // namespace veltrane
