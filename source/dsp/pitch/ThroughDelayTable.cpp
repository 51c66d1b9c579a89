/*
 * Builds a through-delay per quarter semitone by adding queued silence, each start delay and the
 * measured bias. at() reads it back by clamped linear interpolation. measuredBias picks the bias
 * row nearest in rate ratio, interpolates between semitones and scales by rate.
 */
#include "ThroughDelayTable.h"
#include "ShifterBias.h"

#include <juce_core/juce_core.h>

#include <cmath>

size_t ThroughDelayTable::pointsFor (double lowestSemitones, double highestSemitones) noexcept
{
    // From -12 to +12 semitones: 24 / 0.25 = 96, plus one endpoint, gives 97 points.
    return (size_t) std::ceil ((highestSemitones - lowestSemitones) / stepSemitones) + 1;
}

void ThroughDelayTable::build (int stretcherRate, double lowestSemitones, const std::vector<double>& startDelays,
                               double queuedSilence)
{
    lowest = lowestSemitones;
    delays.resize (startDelays.size());

    // The point count follows startDelays, with point k at lowest + k quarter semitones.
    for (size_t k = 0; k < delays.size(); ++k)
        delays[k] = queuedSilence + startDelays[k] + measuredBias (stretcherRate, lowest + (double) k * stepSemitones);
}

double ThroughDelayTable::at (double semitones) const noexcept
{
    if (delays.empty())
        return 0.0;

    // With lowest -12, a pitch of 3.1 gives position 60.4, reading 40% of the way from point 60 to
    // 61.
    const auto position = juce::jlimit (0.0, (double) delays.size() - 1.0, (semitones - lowest) / stepSemitones);
    const auto below = (size_t) position;
    const auto above = juce::jmin (below + 1, delays.size() - 1);
    const auto fraction = position - (double) below;
    return delays[below] + fraction * (delays[above] - delays[below]);
}

double ThroughDelayTable::measuredBias (int rate, double semitones) noexcept
{
    const shifter_bias::Row* nearest = &shifter_bias::rows[0];

    // Distance is compared as a log ratio, so 56000 picks 64000 (0.134) over 48000 (0.154). On a
    // tie the earlier row stays.
    for (const auto& row : shifter_bias::rows)
        if (std::abs (std::log ((double) row.rate / rate)) < std::abs (std::log ((double) nearest->rate / rate)))
            nearest = &row;

    const auto position =
        juce::jlimit (0.0, (double) shifter_bias::numSemitones - 1.0, semitones - (double) shifter_bias::lowestSemitone);
    // Capped at 23, so +12 semitones reads 23 and 24 with fraction 1.
    const auto below = juce::jmin ((int) position, shifter_bias::numSemitones - 2);
    const auto fraction = position - below;
    const auto bias = (1.0 - fraction) * nearest->samples[below] + fraction * nearest->samples[below + 1];

    // Scales to the asked rate, for example 56000 against the 64000 row multiplies by 0.875.
    return bias * (double) rate / (double) nearest->rate;
}
