#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** A stereo delay line whose read head follows a target delay without a step in the audio: a
    small move (up to 5 ms) glides there, a few percent off speed at most; a larger one is a second
    read head at the new delay, faded in over the old one across 50 ms, so the echoes keep their
    pitch. A glide is for the small moves the loop makes itself, such as following the shifter's
    through-delay; a tape-like glide over a new time would bend every repeat again on each pass. */
class CrossfadeDelayLine
{
public:
    static constexpr double crossfadeSeconds = 0.05;
    static constexpr double glideLimitSeconds = 0.005; // moves up to this glide instead
    static constexpr double glideSeconds = 0.08;       // time constant of a glide
    static constexpr double maxSlew = 0.1;             // a glide's read head at 0.9x to 1.1x speed at most
    static constexpr double matchRangeSeconds = 0.003; // a matched head lands this near its target at most
    static constexpr double matchLengthSeconds = 0.01; // the stretch of signal it matches
    static constexpr double matchHoldSeconds = 0.5;    // once no new move has come for this long,
    static constexpr double matchSlew = 0.001;         // it glides onto the target this slowly (1.7 cents)

    /** Sizes the line to hold maxDelaySamples, read in pieces of up to maxPiece. Allocates. */
    void prepare (double sampleRate, int maxPiece, int maxDelaySamples);

    /** Empties the line and jumps to a delay. */
    void reset (double delaySamples) noexcept;

    /** Reads the tap for numSamples, moving towards targetDelay. Call before writing them. */
    void read (float* left, float* right, int numSamples, double targetDelay) noexcept;

    /** The next move to a new target, whatever its size, is a second read head placed within a few
        milliseconds of it where its signal best matches the heard one, so the crossfade neither
        bends nor beats a held note. Once the moves stop, the head glides the rest of the way at
        most 0.1 % off speed. For a time that follows the tempo, which a ramp moves often. */
    void requestMatchedMove() noexcept { matchRequested = true; }

    /** Writes one frame into the line. */
    void write (float left, float right) noexcept
    {
        line.pushSample (0, left);
        line.pushSample (1, right);
    }

    /** The delay of the read head heard now (the old one while a crossfade runs). */
    double getDelaySamples() const noexcept { return delay; }

    int getMaximumDelaySamples() const noexcept { return line.getMaximumDelayInSamples(); }

private:
    double matchedDelay (double target) noexcept;

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line { 48000 };
    double delay = 1.0, nextDelay = 1.0;
    double glideCoefficient = 0.0, glideLimit = 0.0;
    double crossfade = 0.0, crossfadeStep = 0.0;
    bool crossfading = false;

    bool matchRequested = false;
    double offset = 0.0; // where a matched head landed against its target; glides out to 0
    int matchRange = 0, matchLength = 0, matchStride = 1, matchHold = 0;
    int sinceMatch = 0;
    std::vector<float> heard, candidates; // scratch for the match, sized in prepare
};
