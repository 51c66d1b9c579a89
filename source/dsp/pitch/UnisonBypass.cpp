/*
 * Blends a plain delay of the tap into the shifted signal by a smoothed share, through one ring
 * buffer per channel. At a full share the delay replaces the stretcher output exactly.
 */
#include "UnisonBypass.h"

void UnisonBypass::prepare (double sampleRate, int delaySamples)
{
    delay = juce::jmax (1, delaySamples);

    for (auto& line : lines)
        line.assign ((size_t) juce::nextPowerOfTwo (delay + 1), 0.0f);

    share.reset (sampleRate, fadeSeconds);
}

void UnisonBypass::reset (bool settledAtUnison) noexcept
{
    share.setCurrentAndTargetValue (settledAtUnison ? 1.0f : 0.0f);

    for (auto& line : lines)
        std::fill (line.begin(), line.end(), 0.0f);

    writeIndex = 0;
}

void UnisonBypass::process (const float* tapLeft, const float* tapRight, float* shiftedLeft, float* shiftedRight,
                            int numSamples) noexcept
{
    const auto mask = (int) lines[0].size() - 1;
    // With no share, lines are still written, so the delay is primed when a fade begins.
    const auto fading = share.isSmoothing() || share.getCurrentValue() > 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        lines[0][(size_t) writeIndex] = tapLeft[i];
        lines[1][(size_t) writeIndex] = tapRight[i];
        // Negative indices wrap through the mask: write 3, delay 1000, mask 1023 gives 27.
        const auto read = (size_t) ((writeIndex - delay) & mask);
        writeIndex = (writeIndex + 1) & mask;

        if (! fading)
            continue;

        // All the way over, the plain delay alone: exact, whatever the stretcher gives.
        if (const auto s = share.getNextValue(); s >= 1.0f)
        {
            shiftedLeft[i] = lines[0][read];
            shiftedRight[i] = lines[1][read];
        }
        else
        {
            shiftedLeft[i] += s * (lines[0][read] - shiftedLeft[i]);
            shiftedRight[i] += s * (lines[1][read] - shiftedRight[i]);
        }
    }
}
