// The built VST3 processing audio as a host runs it: JUCE's VST3 hosting, a play head that reports the
// transport, parameters set through the host's normalised values. What the listener gets: echo times,
// sides and levels, the transport's effect, mono input.

#include <gtest/gtest.h>

#include "EchoAnalysis.h"
#include "HostRig.h"
#include "RepeatCheck.h"
#include "SyncedRepeats.h"

#include <cstdio>
#include <string>

using namespace veltrane::test;

namespace
{
double level (const std::vector<float>& x, int from, int to)
{
    return std::sqrt (energy (x.data(), (int) x.size(), from, to));
}

// The framework limiter at -0.3 dB lifts quiet signals by its make-up gain of 3.75 + 0.3 dB.
const double makeup = std::pow (10.0, (3.75 + 0.3) / 20.0);

struct TimingCase
{
    double sampleRate;
    const char* time;
    const char* pitch;
};

void PrintTo (const TimingCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, " << c.time << " ms, pitch " << c.pitch;
}

class HostEchoTiming : public ::testing::TestWithParam<TimingCase>
{
};
} // namespace

// The n-th echo of a short noise burst comes n times the set time after it: 2 ms at pitch 0, n x 8 ms transposed.
TEST_P (HostEchoTiming, NthEchoArrivesAtNTimesTheSetTime)
{
    const auto c = GetParam();
    HostRig rig (c.sampleRate, 480);
    ASSERT_TRUE (rig.loaded());
    rig.set ("DelayTime", c.time);
    rig.set ("Pitch", c.pitch);
    rig.set ("Mix", "100");

    const auto period = juce::String (c.time).getDoubleValue() * 0.001 * c.sampleRate;
    auto input = rig.silence (0.05 + 4.6 * period / c.sampleRate);
    addBurst (input, makeNoiseBurst (c.sampleRate, 0.01, 0.25f), rig.samples (0.05), -1);
    const auto output = rig.run (input);

    const auto burstCentre = energyCentroid (input[0].data(), (int) input[0].size(), 0, (int) input[0].size());
    const auto burstEnergy = energy (input[0].data(), (int) input[0].size(), 0, (int) input[0].size());
    const auto pitched = juce::String (c.pitch).getFloatValue() != 0.0f;
    std::string report;

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto echoes = measureEchoes (output[(size_t) ch].data(), (int) output[(size_t) ch].size(), burstCentre, period, 4);

        for (int n = 1; n <= 4; ++n)
        {
            const auto& echo = echoes[(size_t) n - 1];
            ASSERT_GT (levelRatio (echo.energy, burstEnergy), 0.001) << "echo " << n << " missing";

            const auto errorMs = (echo.centroid - burstCentre - n * period) * 1000.0 / c.sampleRate;
            EXPECT_LE (std::abs (errorMs), pitched ? 8.0 * n : 2.0) << "echo " << n << ", channel " << ch;

            if (ch == 0)
            {
                char text[32];
                std::snprintf (text, sizeof (text), " %+.2f", errorMs);
                report += text;
            }
        }
    }

    std::printf ("[host timing] %d Hz, %s ms, pitch %s: error of echo 1..4 in ms:%s\n", (int) c.sampleRate, c.time, c.pitch,
                 report.c_str());
}

INSTANTIATE_TEST_SUITE_P (Settings, HostEchoTiming,
                          ::testing::Values (TimingCase { 44100.0, "300", "0" }, TimingCase { 48000.0, "300", "0" },
                                             TimingCase { 48000.0, "150", "0" }, TimingCase { 48000.0, "1000", "0" },
                                             TimingCase { 44100.0, "300", "7" }, TimingCase { 48000.0, "300", "-12" }),
                          [] (const auto& info)
                          {
                              const auto& c = info.param;
                              const juce::String pitch (c.pitch);
                              return (juce::String ((int) c.sampleRate) + "Hz_" + c.time + "ms_pitch"
                                      + (pitch.startsWith ("-") ? "Minus" + pitch.substring (1) : "Plus" + pitch))
                                  .toStdString();
                          });

// "Ping-Pong L" with a left-only burst: left, right, left... starting at fbGain x 0.5 x wet, each echo
// fbGain lower, and the other side silent meanwhile. "Ping-Pong R" starts on the right.
TEST (HostEchoRouting, PingPongAlternatesSidesFromTheNamedOne)
{
    struct Case
    {
        const char* mode;
        int firstSide;
    };

    for (const auto c : { Case { "Ping-Pong L", 0 }, Case { "Ping-Pong R", 1 }, Case { "Classic", 0 } })
    {
        constexpr double rate = 48000.0;
        HostRig rig (rate, 512);
        ASSERT_TRUE (rig.loaded());
        rig.set ("DelayMode", c.mode);

        const auto period = rig.samples (0.3);
        const auto start = rig.samples (0.05);
        auto input = rig.silence (0.05 + 4.5 * 0.3);
        addBurst (input, makeToneBurst (rate, 1000.0, 0.02, 0.2f), start, 0);
        const auto output = rig.run (input);

        const auto burst = level (input[0], 0, (int) input[0].size());
        const auto fbGain = std::pow (10.0, -6.0 / 20.0);
        const auto classic = juce::String (c.mode) == "Classic";

        for (int n = 1; n <= 4; ++n)
        {
            const auto side = classic ? 0 : (c.firstSide + n - 1) % 2;
            const auto from = start + n * period - period / 2, to = from + period;
            const auto expected = std::pow (fbGain, n) * (classic ? 1.0 : 0.5) * 0.5 * makeup;

            EXPECT_NEAR (gainToDecibels (level (output[(size_t) side], from, to) / burst), gainToDecibels (expected), 1.0)
                << c.mode << ", echo " << n;
            EXPECT_LT (level (output[(size_t) (1 - side)], from, to) / burst, 1.0e-6) << c.mode << ", echo " << n;
        }
    }
}

// Stopped: the dry chain at full level and nothing stored. Playing again after a stop: no old echo.
TEST (HostTransport, StoppedIsDryAndStoppingDropsTheEchoes)
{
    constexpr double rate = 48000.0;
    HostRig rig (rate, 256);
    ASSERT_TRUE (rig.loaded());

    auto input = rig.silence (0.5);
    addBurst (input, makeToneBurst (rate, 1000.0, 0.02, 0.1f), rig.samples (0.05), -1);

    rig.playHead.setPlaying (false);
    const auto stopped = rig.run (input);

    for (size_t i = 0; i < input[0].size(); ++i)
        ASSERT_NEAR (stopped[0][i], input[0][i] * makeup, 1.0e-5) << i;

    rig.playHead.setPlaying (true);
    const auto nothingStored = rig.run (rig.silence (0.5));
    EXPECT_LT (level (nothingStored[0], 0, rig.samples (0.5)), 1.0e-6);

    // Recording counts as running.
    rig.playHead.transport = veltrane::Transport::recording;
    const auto recorded = rig.run (input);
    EXPECT_GT (level (recorded[0], rig.samples (0.3), rig.samples (0.5)), 0.01);

    rig.playHead.transport = veltrane::Transport::stopped;
    rig.run (rig.silence (0.01));
    rig.playHead.setPlaying (true);
    const auto afterStop = rig.run (rig.silence (1.0));
    EXPECT_LT (level (afterStop[0], 0, rig.samples (1.0)), 1.0e-6);
    EXPECT_LT (level (afterStop[1], 0, rig.samples (1.0)), 1.0e-6);
}

// Mono in, stereo out: the plug-in takes the one input channel to both sides of the loop.
TEST (HostLayouts, MonoInputEchoesOnBothSides)
{
    constexpr double rate = 44100.0;
    HostRig rig (rate, 512, true);
    ASSERT_TRUE (rig.loaded());
    ASSERT_EQ (rig.plugin->getTotalNumInputChannels(), 1);
    rig.set ("Mix", "100");

    auto input = rig.silence (0.45);
    addBurst (input, makeToneBurst (rate, 1000.0, 0.02, 0.2f), rig.samples (0.05), 0);
    const auto output = rig.run (input);

    const auto left = level (output[0], rig.samples (0.2), (int) output[0].size());
    const auto right = level (output[1], rig.samples (0.2), (int) output[1].size());
    EXPECT_GT (left, 0.01);
    EXPECT_NEAR (right / left, 1.0, 1.0e-4);
}

//==============================================================================
namespace
{
struct RepeatCase
{
    const char* pitch;
    double semitones;
};

void PrintTo (const RepeatCase& c, std::ostream* os)
{
    *os << "pitch " << c.pitch;
}

class HostPitchedRepeats : public ::testing::TestWithParam<RepeatCase>
{
};
} // namespace

// Through the built module, a 440 Hz note at -26 dBFS: repeat n lands n x 300 ms after it (1 ms, and
// 1 ms more per repeat shifting down), n x -6 dB below it after the limiter's make-up gain (0.5 dB),
// transposed n x the pitch (6 cents).
TEST_P (HostPitchedRepeats, LandOnTimeAtTheLoopGainAndTransposed)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    HostRig rig (rate, 512);
    ASSERT_TRUE (rig.loaded());
    rig.set ("DelayTime", "300");
    rig.set ("Pitch", c.pitch);
    rig.set ("Mix", "100");

    const auto period = 0.3 * rate;
    const auto burst = makeToneBurst (rate, 440.0, 0.12, 0.05f);
    auto input = rig.silence (0.05 + 4.5 * 0.3 + 0.12);
    addBurst (input, burst, rig.samples (0.05), -1);
    const auto output = rig.run (input);

    const BurstPlayed played { energyCentroid (input[0].data(), (int) input[0].size(), 0, (int) input[0].size()),
                               energy (input[0].data(), (int) input[0].size(), 0, (int) input[0].size()), (int) burst.size(),
                               440.0 };
    const auto repeats = measureRepeats (output[0], rate, played, period, 4, c.semitones);
    std::string report;

    for (int n = 1; n <= 4; ++n)
    {
        const auto expectedHz = 440.0 * std::pow (2.0, n * c.semitones / 12.0);
        const RepeatAllowance allowed { c.semitones < 0.0 ? 1.0 * n : 1.0, 0.5, 6.0 };
        report += expectRepeat (repeats[(size_t) n - 1], n, gainToDecibels (makeup) - 6.0 * n, expectedHz, allowed,
                                std::string ("pitch ") + c.pitch);
    }

    std::printf ("[host repeats] 48000 Hz, 440 Hz, pitch %s:%s\n", c.pitch, report.c_str());
}

INSTANTIATE_TEST_SUITE_P (Pitches, HostPitchedRepeats,
                          ::testing::Values (RepeatCase { "0", 0.0 }, RepeatCase { "7", 7.0 }, RepeatCase { "-5", -5.0 },
                                             RepeatCase { "12", 12.0 }),
                          [] (const auto& info) {
                              return std::string (info.param.semitones < 0.0 ? "Minus" : "Plus")
                                  + std::to_string ((int) std::abs (info.param.semitones));
                          });

namespace
{
class HostSyncedRepeats : public ::testing::TestWithParam<SyncCase>
{
};
} // namespace

// Through the built module with Sync on and the play head at a tempo: repeat n of a click at pitch 0
// exactly n periods on (the division at that tempo, folded into range, to the nearest sample); at +7 a
// 440 Hz note's repeats within the repeat figures (1 ms; 0.5 dB against the same repeat at pitch 0; 6 cents).
TEST_P (HostSyncedRepeats, LandOnTheDivisionAtTheHostTempo)
{
    const auto c = GetParam();
    const auto period = (double) syncedPeriodSamples (c);

    const auto rigAt = [&] (const char* pitch)
    {
        auto rig = std::make_unique<HostRig> (c.sampleRate, 480);
        rig->playHead.setBpm (c.bpm);
        rig->set ("DelayTime", "1234");
        rig->set ("Sync", "On");
        rig->set ("Division", c.division);
        rig->set ("Pitch", pitch);
        rig->set ("Mix", "100");
        rig->plugin->prepareToPlay (c.sampleRate, 480); // the settings reached at once, as in-process
        return rig;
    };

    auto clickRig = rigAt ("0");
    ASSERT_TRUE (clickRig->loaded());
    const long clickAt = clickRig->samples (0.05);
    auto clicks = clickRig->silence (0.05 + 4.5 * period / c.sampleRate);
    addBurst (clicks, { 0.25f }, (int) clickAt, -1);
    const auto clickReport = expectClickRepeatsOnTheGrid (clickRig->run (clicks)[0], clickAt, c);

    const auto burst = makeToneBurst (c.sampleRate, 440.0, syncedNoteSeconds (c), 0.05f);

    const auto repeatsAt = [&] (const char* pitch, double semitones)
    {
        auto rig = rigAt (pitch);
        auto input = rig->silence (0.05 + 4.5 * period / c.sampleRate + 0.12);
        addBurst (input, burst, rig->samples (0.05), -1);
        const auto output = rig->run (input);
        const BurstPlayed played { energyCentroid (input[0].data(), (int) input[0].size(), 0, (int) input[0].size()),
                                   energy (input[0].data(), (int) input[0].size(), 0, (int) input[0].size()), (int) burst.size(),
                                   440.0 };
        return measureRepeats (output[0], c.sampleRate, played, period, 4, semitones);
    };

    // Each repeat's level against the same note's repeat at pitch 0: what the shifter takes.
    const auto reference = repeatsAt ("0", 0.0);
    const auto repeats = repeatsAt ("7", 7.0);
    std::string report;

    for (int n = 1; n <= 4; ++n)
        report += expectRepeat (repeats[(size_t) n - 1], n, reference[(size_t) n - 1].levelDb,
                                440.0 * std::pow (2.0, n * 7.0 / 12.0), { 1.0, 0.5, 6.0 }, syncCaseName (c));

    std::printf ("[host synced] %s, period %ld: click offsets%s; +7%s\n", syncCaseName (c).c_str(), (long) period,
                 clickReport.c_str(), report.c_str());
}

INSTANTIATE_TEST_SUITE_P (TempiRatesDivisions, HostSyncedRepeats, ::testing::ValuesIn (syncCases()),
                          [] (const auto& info) { return syncCaseName (info.param); });

// Through the built module, the host moving controls while a 440 Hz tone plays. The delay time set to a
// random value every block makes no sample step larger than a clean tone of the output's peak level at
// 880 Hz would; the pitch swept over the whole range in 4 s keeps the wet level within 3 dB of its
// level at a steady pitch in every 50 ms (ping-pong, so the second repeat is on the other side).
TEST (HostControlMoves, TimeMovesMakeNoClicksAndAPitchSweepKeepsTheEchoes)
{
    constexpr double rate = 48000.0, frequency = 440.0;
    constexpr int blockSize = 128;

    {
        HostRig rig (rate, blockSize);
        ASSERT_TRUE (rig.loaded());
        rig.set ("Mix", "50");
        rig.set ("Feedback", "-3");

        auto input = rig.silence (5.0);
        addBurst (input, makeSine ((int) input[0].size(), frequency, rate, 0.1f), 0, -1);
        juce::Random random (3);
        const auto output = rig.run (input,
                                     [&] (int start)
                                     {
                                         if (start >= rig.samples (1.0))
                                             rig.set ("DelayTime", juce::String (150.0f + 1850.0f * random.nextFloat(), 1));
                                     });

        const auto peakLevel = peak (output[0].data(), (int) output[0].size(), 0, (int) output[0].size());
        const auto allowed = sineStep (peakLevel, 2.0 * frequency, rate);
        const auto largest = largestStep (output[0]);

        std::printf ("[host moves] time every block: largest step %.5f, a tone twice as high %.5f\n", largest, allowed);
        EXPECT_LE (largest, allowed);
    }

    {
        HostRig rig (rate, blockSize);
        ASSERT_TRUE (rig.loaded());
        rig.set ("Mix", "100");
        rig.set ("Feedback", "-12");
        rig.set ("DelayMode", "Ping-Pong L");

        const auto steady = rig.samples (1.5), sweep = rig.samples (4.0);
        auto input = rig.silence (5.5);
        addBurst (input, makeSine ((int) input[0].size(), frequency, rate, 0.05f), 0, -1);
        const auto output = rig.run (input,
                                     [&] (int start)
                                     {
                                         if (start < steady)
                                             return;

                                         const auto phase = (double) (start - steady) / sweep;
                                         rig.set ("Pitch", juce::String (12.0 * sweepTriangle (phase), 3));
                                     });

        const auto rmsDb = [&] (int from, int to) { return meanSquareDb (output[0].data(), (int) output[0].size(), from, to); };

        const auto window = rig.samples (0.05);
        const auto steadyLevel = rmsDb (steady - rig.samples (0.5), steady);
        auto lowest = 0.0;

        for (int from = steady; from + window <= (int) output[0].size(); from += window / 2)
            lowest = std::min (lowest, rmsDb (from, from + window) - steadyLevel);

        std::printf ("[host moves] pitch sweep: lowest 50 ms level %.2f dB against the steady level\n", lowest);
        EXPECT_GT (lowest, -3.0);
    }
}
