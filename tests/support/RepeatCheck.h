#pragma once

// The pitched repeats of a burst, measured and checked one way for every level of test: when repeat n
// arrives against n x the set time, how loud it is against what the loop gain says, and at which pitch
// against n x the set interval.

#include <gtest/gtest.h>

#include "EchoAnalysis.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace veltrane::test
{
struct Repeat
{
    double timeErrorMs = 0.0;
    double levelDb = -200.0; // against the input burst
    double frequency = 0.0;  // of its steady middle; 0 where not measured
};

/** A burst and where it was played. */
struct BurstPlayed
{
    double centre;     // energy centroid, in samples
    double energy;     // the energy the repeats are set against
    int length;        // in samples
    double frequency;  // of its tone; 0 for noise
};

/** The first `count` repeats of a burst in x, `period` samples apart, each pitched `semitones` from the
    one before. A tone's frequency is read over the middle half of each repeat, within a fifth of
    where it should be. */
inline std::vector<Repeat> measureRepeats (const std::vector<float>& x, double sampleRate, const BurstPlayed& burst,
                                           double period, int count, double semitones)
{
    std::vector<Repeat> repeats;

    for (const auto& echo : measureEchoes (x.data(), (int) x.size(), burst.centre, period, count))
    {
        const auto n = (double) repeats.size() + 1.0;
        Repeat r;
        r.timeErrorMs = (echo.centroid - burst.centre - n * period) * 1000.0 / sampleRate;
        r.levelDb = gainToDecibels (levelRatio (echo.energy, burst.energy));

        if (burst.frequency > 0.0 && echo.centroid > 0.0)
        {
            const auto expected = burst.frequency * std::pow (2.0, n * semitones / 12.0);
            const auto length = burst.length / 2;
            const auto from = (int) std::lround (echo.centroid) - length / 2;
            const auto fifth = std::pow (2.0, 7.0 / 12.0);
            r.frequency = estimateFrequency (x.data() + from, length, sampleRate, expected / fifth, expected * fifth);
        }

        repeats.push_back (r);
    }

    return repeats;
}

/** What repeat n may be off by. A level or pitch allowance below 0 leaves that figure unchecked. */
struct RepeatAllowance
{
    double timeMs, levelDb, cents;
};

/** Checks repeat n (from 1) against its time, the level it should have and its frequency (0: not
    checked), and returns its line for the report: "  #n +0.00 ms +0.00 dB +0.0 ct". */
inline std::string expectRepeat (const Repeat& r, int n, double expectedLevelDb, double expectedHz,
                                 const RepeatAllowance& allowed, const std::string& where)
{
    const auto levelError = r.levelDb - expectedLevelDb;
    const auto cents = expectedHz > 0.0 ? centsBetween (r.frequency, expectedHz) : 0.0;

    EXPECT_LE (std::abs (r.timeErrorMs), allowed.timeMs) << where << ", repeat " << n;
    if (allowed.levelDb >= 0.0)
        EXPECT_LE (std::abs (levelError), allowed.levelDb) << where << ", repeat " << n;
    if (allowed.cents >= 0.0)
        EXPECT_LE (std::abs (cents), allowed.cents) << where << ", repeat " << n << ": " << r.frequency << " Hz";

    char text[96];
    std::snprintf (text, sizeof (text), "  #%d %+.2f ms %+.2f dB %+.1f ct", n, r.timeErrorMs, levelError, cents);
    return text;
}
} // namespace veltrane::test
