/*
 * Tracks the synced delay time block by block. A tempo in the allowed range replaces the stored
 * one, and a new division resets at once. Otherwise the used time follows the target only when it
 * is at least stepShare away, or once the target has held for settleSeconds.
 */
#include "SyncedTime.h"

#include <cmath>

void SyncedTime::prepare (double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
}

double SyncedTime::target (int division) const noexcept
{
    return veltrane::syncedMilliseconds (division, bpm);
}

void SyncedTime::reset (int division) noexcept
{
    used = lastTarget = target (division);
    lastDivision = division;
    heldFor = 0.0;
}

double SyncedTime::process (int division, std::optional<double> hostBpm, int numSamples) noexcept
{
    if (hostBpm && std::isfinite (*hostBpm) && *hostBpm >= veltrane::lowestBpm && *hostBpm <= veltrane::highestBpm)
        bpm = *hostBpm;

    if (division != lastDivision)
    {
        reset (division);
        return used;
    }

    const auto now = target (division);
    // The count of held samples needs prepare's sample rate: at 48 kHz, settling takes 2400
    // samples.
    heldFor = now == lastTarget ? heldFor + numSamples : 0.0;
    lastTarget = now;

    if (std::abs (now - used) >= stepShare * used || (now != used && heldFor >= settleSeconds * sampleRate))
        used = now;

    return used;
}
