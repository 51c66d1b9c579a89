#pragma once

// The echoes Sync gives, measured one way in-process and through the built module: the cases, the
// spacing each should have (from the tests' own note lengths, not the plug-in's table), and where
// the repeats of a click land.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace veltrane::test
{
struct SyncCase
{
    double sampleRate;
    double bpm;
    const char* division;
    double beats; // the note's length in beats
};

inline void PrintTo (const SyncCase& c, std::ostream* os)
{
    *os << c.division << " at " << c.bpm << " bpm, " << c.sampleRate << " Hz";
}

/** The spacing a division at a tempo should give: its length, doubled or halved until it lies
    between the shortest delay (150 ms) and the longest the line holds (4 s). */
inline double expectedSyncedMs (double beats, double bpm)
{
    auto ms = beats * 60000.0 / bpm;

    while (ms < 150.0)
        ms *= 2.0;
    while (ms > 4000.0)
        ms *= 0.5;

    return ms;
}

/** The loop's period: the time to the nearest sample (a fractional delay would read every pass
    through an interpolating filter). Repeat n lands n periods on, so at most n / 2 samples off n x
    the exact note length. */
inline long syncedPeriodSamples (const SyncCase& c)
{
    return std::lround (expectedSyncedMs (c.beats, c.bpm) * 0.001 * c.sampleRate);
}

/** The note whose repeats are measured at a pitch: long enough for a few dozen cycles of 440 Hz,
    short enough to stand apart from the next repeat once the stretcher has smeared it. */
inline double syncedNoteSeconds (const SyncCase& c)
{
    return syncedPeriodSamples (c) < 0.25 * c.sampleRate ? 0.08 : 0.12;
}

/** Three tempi, two rates, five divisions that fit at all three, and 1/32, which never fits
    (62.5 ms at 120 bpm plays as 250, 83.3 ms at 90 as 166.7, 43.4 ms at 173 as 173.4). */
inline std::vector<SyncCase> syncCases()
{
    const std::pair<const char*, double> divisions[] {
        { "1/8", 0.5 }, { "1/8D", 0.75 }, { "1/4T", 2.0 / 3.0 }, { "1/4", 1.0 }, { "1/2", 2.0 }, { "1/32", 0.125 }
    };
    std::vector<SyncCase> cases;

    for (const auto rate : { 44100.0, 48000.0 })
        for (const auto bpm : { 120.0, 90.0, 173.0 })
            for (const auto& [name, beats] : divisions)
                cases.push_back ({ rate, bpm, name, beats });

    return cases;
}

inline std::string syncCaseName (const SyncCase& c)
{
    std::string division;

    for (const auto ch : std::string (c.division))
        division += ch == '/' ? '_' : ch;

    return "div" + division + "_" + std::to_string ((int) c.bpm) + "bpm_" + std::to_string ((int) c.sampleRate) + "Hz";
}

/** Where the n-th repeat of a click at clickAt peaks, for n = 1..count: the sample of largest
    magnitude within half a period of n periods on. */
inline std::vector<long> clickRepeatPositions (const std::vector<float>& x, long clickAt, long period, int count)
{
    std::vector<long> positions;

    for (int n = 1; n <= count; ++n)
    {
        const auto from = std::max (0L, clickAt + n * period - period / 2);
        const auto to = std::min ((long) x.size(), clickAt + n * period + period / 2);
        auto best = from;

        for (auto i = from; i < to; ++i)
            if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
                best = i;

        positions.push_back (best);
    }

    return positions;
}

/** Each of the first four repeats of a click exactly n periods after it. Returns the report line. */
inline std::string expectClickRepeatsOnTheGrid (const std::vector<float>& x, long clickAt, const SyncCase& c)
{
    const auto period = syncedPeriodSamples (c);
    const auto positions = clickRepeatPositions (x, clickAt, period, 4);
    std::string report;

    for (int n = 1; n <= 4; ++n)
    {
        const auto offset = positions[(size_t) n - 1] - clickAt - n * period;
        EXPECT_EQ (offset, 0) << "repeat " << n << " of a click, " << period << " samples apart";
        report += " " + std::to_string (offset);
    }

    return report;
}
} // namespace veltrane::test
