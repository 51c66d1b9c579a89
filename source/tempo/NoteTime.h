#pragma once

// Note values in time: header-only and free of framework types, so the renderer can work out the
// time Sync gives without linking plug-in code.

#include "ParameterTable.h"

#include <algorithm>
#include <cmath>

namespace veltrane
{
inline constexpr double defaultBpm = 120.0; // a host without a tempo, and the renderer's default
inline constexpr double lowestBpm = 10.0, highestBpm = 1000.0;

/** A division's length at a tempo, in milliseconds. */
inline double divisionMilliseconds (int division, double bpm) noexcept
{
    const auto index = std::clamp (division, 0, (int) numDivisions - 1);
    return divisions[(std::size_t) index].wholeNotes * 4.0 * 60000.0 / bpm;
}

/** A time doubled or halved until it lies in [shortest, longest], so echoes at it stay on the beat
    grid: the nearest power-of-two multiple or fraction that fits. Needs longest >= 2 * shortest. */
inline double foldIntoRange (double milliseconds, double shortest, double longest) noexcept
{
    if (! std::isfinite (milliseconds) || milliseconds <= 0.0)
        return shortest;

    // Powers of two are exact, so a time that fits comes out unchanged.
    auto folded = milliseconds;

    if (folded < shortest)
        folded = std::ldexp (folded, (int) std::ceil (std::log2 (shortest / folded)));
    else if (folded > longest)
        folded = std::ldexp (folded, -(int) std::ceil (std::log2 (folded / longest)));

    // log2 may round a hair either way at the edges.
    while (folded < shortest)
        folded *= 2.0;
    while (folded > longest)
        folded *= 0.5;

    return folded;
}

/** The shortest and longest echo the loop makes, in ms: what a synced time is folded into. */
inline constexpr double shortestEchoMs = 150.0, longestEchoMs = 4000.0;

/** The time Sync gives for a division at a tempo. */
inline double syncedMilliseconds (int division, double bpm) noexcept
{
    return foldIntoRange (divisionMilliseconds (division, bpm), shortestEchoMs, longestEchoMs);
}
} // namespace veltrane
