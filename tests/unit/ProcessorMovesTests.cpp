// Turning the controls while audio runs: the pitch glides on the running shifter without losing
// the echoes, time, filter and mode moves make no clicks, and every host rate has echoes.

#include "EchoAnalysis.h"
#include "ProcessorRig.h"

#include <cstdio>
#include <random>
#include <string>

using namespace veltrane::test;

namespace
{
/** Echo n's arrival against n x the set time, in ms, for a burst sent at burstStart. */
std::vector<double> echoTimingErrors (ProcessorRig& rig, double timeMs, int count)
{
    const auto period = std::round (timeMs * 0.001 * rig.sampleRate);
    Stereo input ((int) ((count + 0.6) * period) + rig.samples (0.1));
    input.add (makeToneBurst (rig.sampleRate, 880.0, 0.08, 0.05f), rig.samples (0.02), -1);
    const auto output = rig.run (input);
    const auto centre = energyCentroid (input.left.data(), input.size(), 0, input.size());
    std::vector<double> errors;

    for (const auto& echo : measureEchoes (output.left.data(), output.size(), centre, period, count))
        errors.push_back ((echo.centroid - centre - (double) (errors.size() + 1) * period) * 1000.0 / rig.sampleRate);

    return errors;
}
} // namespace

//==============================================================================
class PitchSweep : public ::testing::TestWithParam<int>
{
};

// A steady tone, the pitch swept as a 4 s triangle over the whole range while it plays: the wet
// level never falls more than 3 dB below its level at a steady pitch in any 50 ms, and a second
// after the sweep the echoes are back on time. Ping-pong keeps the
// second repeat, which sweeps twice as far, off the measured side, so the two cannot beat against
// each other.
TEST_P (PitchSweep, KeepsTheEchoesAndTheirTiming)
{
    const auto blockSize = GetParam();
    constexpr double rate = 48000.0;
    ProcessorRig rig (rate, blockSize);
    rig.set ("mix", 100.0f);
    rig.set ("feedback", -12.0f);
    rig.set ("time", 300.0f);
    rig.set ("mode", 0.0f);

    const auto steady = rig.samples (1.5), sweep = rig.samples (4.0);
    Stereo input (steady + sweep);
    input.add (makeSine (input.size(), 440.0, rate, 0.05f), 0, -1);

    const auto output = rig.run (input, blockSize,
                                 [&] (int start)
                                 {
                                     if (start < steady)
                                         return;

                                     // 0 -> +12 -> -12 -> 0 semitones over 4 s.
                                     const auto phase = (double) (start - steady) / sweep;
                                     rig.set ("pitch", (float) (12.0 * sweepTriangle (phase)));
                                 });

    const auto window = rig.samples (0.05);
    const auto rmsDb = [&] (int from, int to) { return meanSquareDb (output.left.data(), output.size(), from, to); };
    const auto steadyLevel = rmsDb (steady - rig.samples (0.5), steady);
    auto lowest = 0.0;

    for (int from = steady; from + window <= input.size(); from += window / 2)
        lowest = std::min (lowest, rmsDb (from, from + window) - steadyLevel);

    std::printf ("[sweep] blocks of %d: lowest 50 ms level %.2f dB against the steady level\n", blockSize, lowest);
    EXPECT_GT (lowest, -3.0);

    // The sweep ends at pitch 0 (its last block is a fiftieth of a semitone from it); a second
    // later the loop's timing is exact again. Then a fifth up: a stretcher that has been through
    // the sweep runs about 0.36 ms per pass later than a fresh one at 48 kHz, which the loop cannot
    // see, so once the pitch settles a fresh shifter takes over, and the repeats are on time too.
    rig.set ("mode", 1.0f);
    rig.set ("feedback", -6.0f);

    for (const auto pitch : { 0.0f, 7.0f })
    {
        rig.set ("pitch", pitch);
        rig.runSilence (rig.samples (1.0));
        const auto errors = echoTimingErrors (rig, 300.0, 4);

        std::printf ("[sweep] blocks of %d: echoes a second later at pitch %+g off by", blockSize, pitch);
        for (size_t n = 0; n < errors.size(); ++n)
        {
            std::printf (" %+.2f", errors[n]);
            EXPECT_LE (std::abs (errors[n]), 1.0) << "echo " << n + 1 << " after the sweep, pitch " << pitch;
        }
        std::printf (" ms\n");
    }
}

INSTANTIATE_TEST_SUITE_P (BlockSizes, PitchSweep, ::testing::Values (64, 128));

//==============================================================================
// Time, filter, mode, feedback and mix moved to random values every block, on a clean tone with
// its echoes: no sample step is larger than a clean tone of the output's peak level at twice the
// tone's frequency would make. A jump in the delay line's read position, a filter swapped with its
// memory, or echoes cut off would all break this. So would a step where the pitch leaves 0 or
// settles there, and the echoes cross between the plain delay and the shifter, or where a fresh
// shifter takes over once the pitch has settled at +1 ("unison": the pitch between 0 and +1
// every quarter second).
TEST (ControlMoves, EveryBlockMakesNoStepLargerThanATwiceAsHighTone)
{
    constexpr double rate = 48000.0, frequency = 440.0;
    constexpr int blockSize = 128;

    for (const auto* moving : { "time", "filter", "mode", "unison", "all" })
    {
        ProcessorRig rig (rate, blockSize);
        rig.set ("mix", 50.0f);
        rig.set ("feedback", -3.0f);
        rig.set ("pitch", 0.0f);

        Stereo input (rig.samples (6.0));
        input.add (makeSine (input.size(), frequency, rate, 0.1f), 0, -1);

        std::mt19937 random (11);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const std::string what (moving);

        const auto output = rig.run (input, blockSize,
                                     [&] (int start)
                                     {
                                         if (start < 100 * blockSize)
                                             return;

                                         if (what == "unison")
                                             rig.set ("pitch", (start / rig.samples (0.25)) % 2 == 0 ? 0.0f : 1.0f);
                                         if (what == "time" || what == "all")
                                             rig.set ("time", 150.0f + 1850.0f * unit (random));
                                         if (what == "filter" || what == "all")
                                             rig.set ("filter", -100.0f + 200.0f * unit (random));
                                         if (what == "mode" || what == "all")
                                             rig.set ("mode", (float) (int) (3.0f * unit (random) * 0.999f));
                                         if (what == "all")
                                         {
                                             rig.set ("feedback", -12.0f + 11.5f * unit (random));
                                             rig.set ("mix", 100.0f * unit (random));
                                         }
                                     });

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& y = output[ch];
            const auto peakLevel = peak (y.data(), (int) y.size(), 0, (int) y.size());
            const auto allowed = sineStep (peakLevel, 2.0 * frequency, rate);
            const auto largest = largestStep (y);

            std::printf ("[moves] %s, channel %d: largest step %.5f, a tone twice as high %.5f\n", moving, ch, largest, allowed);
            EXPECT_LE (largest, allowed) << "moving " << moving << ", channel " << ch;
        }
    }
}

//==============================================================================
class EveryRate : public ::testing::TestWithParam<double>
{
};

// From 8 kHz to 384 kHz the loop transposes and its repeats come back on time, at the loop gain,
// at the right pitch. Above 192 kHz the stretcher runs at half the rate between halfband filters,
// below 44.1 kHz at two to eight times it, and the figures are the same at every rate.
TEST_P (EveryRate, HasPitchedEchoesOnTime)
{
    const auto rate = GetParam();
    ProcessorRig rig (rate, 512);
    rig.set ("mix", 100.0f);
    rig.set ("pitch", 5.0f);
    rig.set ("time", 300.0f);
    rig.processor.prepareToPlay (rate, 512);

    const auto period = std::round (0.3 * rate);
    const auto start = rig.samples (0.05);
    const auto burst = makeToneBurst (rate, 440.0, 0.12, 0.05f);
    Stereo input (start + (int) (3.6 * period));
    input.add (burst, start, -1);

    const auto output = rig.run (input);
    const auto centre = energyCentroid (input.left.data(), input.size(), 0, input.size());
    const auto burstEnergy = energy (input.left.data(), input.size(), 0, input.size());
    const auto makeup = limiterGainForQuietSignals (rate);
    const auto echoes = measureEchoes (output.left.data(), output.size(), centre, period, 3);
    std::string report = "[rates] " + std::to_string ((int) rate) + " Hz:";

    for (int n = 1; n <= 3; ++n)
    {
        const auto& echo = echoes[(size_t) n - 1];
        const auto timeError = (echo.centroid - centre - n * period) * 1000.0 / rate;
        const auto levelError = gainToDecibels (levelRatio (echo.energy, burstEnergy) / makeup) + 6.0 * n;
        const auto expected = 440.0 * std::pow (2.0, 5.0 * n / 12.0);
        const auto length = (int) burst.size() / 2;
        const auto from = (int) std::lround (echo.centroid) - length / 2;
        const auto cents =
            centsBetween (estimateFrequency (output.left.data() + from, length, rate, expected * 0.8, expected * 1.25), expected);

        EXPECT_LE (std::abs (timeError), 1.0) << rate << " Hz, echo " << n;
        EXPECT_LE (std::abs (levelError), 0.5) << rate << " Hz, echo " << n;
        EXPECT_LE (std::abs (cents), 5.0) << rate << " Hz, echo " << n;

        char text[80];
        std::snprintf (text, sizeof (text), "  #%d %+.2f ms %+.2f dB %+.1f ct", n, timeError, levelError, cents);
        report += text;
    }

    std::printf ("%s\n", report.c_str());
}

INSTANTIATE_TEST_SUITE_P (From8To384kHz, EveryRate,
                          ::testing::Values (8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0,
                                             176400.0, 192000.0, 200000.0, 352800.0, 384000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });
