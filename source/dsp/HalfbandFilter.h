#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Halves or doubles a sample rate with a linear-phase halfband FIR (Kaiser-windowed sinc,
    47 taps, about 90 dB of stopband from 0.3 of the higher rate, flat to 0.2 of it). The pitch
    shifter runs at half the host rate through a pair of these where the stretcher cannot run at
    the host's own, and at two to eight times it where the host rate is low. One instance per
    channel; the constructor allocates, the rest does not. */
class HalfbandFilter
{
public:
    static constexpr int numTaps = 47;
    static constexpr int centre = (numTaps - 1) / 2;

    /** Delay of a decimator followed by an interpolator, in samples of the higher rate. */
    static constexpr int roundTripLatency = 2 * centre;

    /** Delay of an interpolator followed by a decimator, in samples of the higher rate: the two
        centres less the half sample between the lower rate's grid and the higher one's. */
    static constexpr double upDownLatency = 2.0 * centre - 1.0;

    HalfbandFilter();

    void reset() noexcept;

    /** Takes two samples at the higher rate and returns one at the lower. */
    float decimate (float first, float second) noexcept;

    /** Takes one sample at the lower rate and writes two at the higher. */
    void interpolate (float x, float& first, float& second) noexcept;

private:
    void push (float x) noexcept;

    // The taps that are not zero: every other one either side of the centre, which is 0.5.
    std::vector<float> sideTaps;
    // The last numTaps inputs twice over, so a window of them is always contiguous.
    std::vector<float> history;
    int writeIndex = 0;
};
