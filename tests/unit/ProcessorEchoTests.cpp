// The musical result of the echo loop, measured on the processor's output: when each echo
// arrives, how loud it is and on which side, and at which pitch.

#include "EchoAnalysis.h"
#include "ProcessorTestRig.h"

#include <cstdio>
#include <string>

using namespace veltrane::test;

namespace
{
    constexpr double burstStartSeconds = 0.05;

    struct TimingCase
    {
        double sampleRate;
        float timeMs;
        float pitch;
    };

    std::string describe (const TimingCase& c)
    {
        return std::to_string ((int) c.sampleRate) + " Hz, " + std::to_string ((int) c.timeMs) + " ms, pitch "
             + std::to_string ((int) c.pitch);
    }

    void PrintTo (const TimingCase& c, std::ostream* os)  { *os << describe (c); }

    class EchoTiming : public ::testing::TestWithParam<TimingCase> {};
}

// The n-th echo of a short noise burst (a click, broadband) arrives n times the set time after it: within
// 2 ms at pitch 0, and within n x 8 ms when the shifter transposes (its smearing of the burst is allowed for).
TEST_P (EchoTiming, NthEchoArrivesAtNTimesTheSetTime)
{
    const auto c = GetParam();
    ProcessorRig rig (c.sampleRate, 512);
    rig.set ("time", c.timeMs);
    rig.set ("pitch", c.pitch);
    rig.set ("mix", 100.0f);

    const auto period = c.timeMs * 0.001 * c.sampleRate;
    Stereo input (rig.samples (burstStartSeconds) + (int) (4.6 * period));
    input.add (makeNoiseBurst (c.sampleRate, 0.01, 0.25f), rig.samples (burstStartSeconds), -1);

    const auto output = rig.run (input);
    const auto burstCentre = energyCentroid (input.left.data(), input.size(), 0, input.size());
    const auto burstEnergy = energy (input.left.data(), input.size(), 0, input.size());
    const auto echoes = measureEchoes (output.left.data(), output.size(), burstCentre, period, 4);

    const auto tolerancePerEchoMs = c.pitch == 0.0f ? 0.0 : 8.0;
    std::string report = "[timing] " + describe (c) + ": error of echo 1..4 in ms:";

    for (int n = 1; n <= 4; ++n)
    {
        const auto& echo = echoes[(size_t) n - 1];
        // Transposing up pushes part of the burst past Nyquist on every pass, so late echoes are quiet.
        ASSERT_GT (levelRatio (echo.energy, burstEnergy), 0.001) << describe (c) << ", echo " << n << " missing";

        const auto errorMs = (echo.centroid - burstCentre - n * period) * 1000.0 / c.sampleRate;
        const auto toleranceMs = c.pitch == 0.0f ? 2.0 : n * tolerancePerEchoMs;
        EXPECT_LE (std::abs (errorMs), toleranceMs) << describe (c) << ", echo " << n;

        char text[32];
        std::snprintf (text, sizeof (text), " %+.2f", errorMs);
        report += text;
    }

    std::printf ("%s\n", report.c_str());
}

INSTANTIATE_TEST_SUITE_P (RatesTimesAndPitches, EchoTiming, ::testing::ValuesIn ([]
{
    std::vector<TimingCase> cases;
    for (auto rate : { 44100.0, 48000.0 })
        for (auto time : { 150.0f, 300.0f, 1000.0f })
            for (auto pitch : { 0.0f, -12.0f, 7.0f, 12.0f })
                cases.push_back ({ rate, time, pitch });
    return cases;
}()), [] (const auto& info)
{
    const auto& c = info.param;
    return std::to_string ((int) c.sampleRate) + "Hz_" + std::to_string ((int) c.timeMs) + "ms_pitch"
         + (c.pitch < 0 ? "Minus" : "Plus") + std::to_string ((int) std::abs (c.pitch));
});

//==============================================================================
namespace
{
    struct RoutingCase
    {
        const char* name;
        int mode;
        bool burstOnBothSides;
        int firstEchoSide;      // 0 left, 1 right
        bool alternates;
        double firstEchoShare;  // of fbGain x wet, from the routing of the input
    };

    void PrintTo (const RoutingCase& c, std::ostream* os)  { *os << c.name; }

    class EchoRouting : public ::testing::TestWithParam<RoutingCase> {};
}

// At the default feedback (-6 dB) and mix (50 %), echo n of a burst has fbGain^n x wet of its level
// (times the share of the input that enters the loop), on the side the mode routes it to, and the
// other side carries nothing at that time.
TEST_P (EchoRouting, EchoesAlternateOrStayWithTheLevelsOfTheLoopGain)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    ProcessorRig rig (rate, 512);
    rig.set ("mode", (float) c.mode);

    const auto period = 0.3 * rate;
    const auto start = rig.samples (burstStartSeconds);
    const auto burst = makeToneBurst (rate, 1000.0, 0.02, 0.2f);
    Stereo input (start + (int) (5.5 * period));
    input.add (burst, start, c.burstOnBothSides ? -1 : 0);

    const auto output = rig.run (input);
    const auto makeup = limiterGainForQuietSignals (rate);
    const auto fbGain = std::pow (10.0, -6.0 / 20.0);
    const auto wet = 0.5;
    const auto burstCentre = energyCentroid (input.left.data(), input.size(), 0, input.size());
    const auto burstEnergy = energy (input.left.data(), input.size(), 0, input.size());

    const std::vector<Echo> perSide[2] { measureEchoes (output.left.data(), output.size(), burstCentre, period, 5),
                                         measureEchoes (output.right.data(), output.size(), burstCentre, period, 5) };

    for (int n = 1; n <= 5; ++n)
    {
        const auto side = c.alternates ? (c.firstEchoSide + n - 1) % 2 : c.firstEchoSide;
        const auto expected = std::pow (fbGain, n) * c.firstEchoShare * wet * makeup;
        const auto measured = levelRatio (perSide[side][(size_t) n - 1].energy, burstEnergy);
        const auto elsewhere = levelRatio (perSide[1 - side][(size_t) n - 1].energy, burstEnergy);

        EXPECT_NEAR (gainToDecibels (measured), gainToDecibels (expected), 1.0)
            << c.name << ", echo " << n << " on the " << (side == 0 ? "left" : "right");

        // In "Classic" with a one-sided burst the other side never carries anything, dry or echo.
        if (! c.burstOnBothSides)
            EXPECT_LT (elsewhere, 1.0e-6) << c.name << ", echo " << n << " leaks to the other side";

        std::printf ("[levels] %s echo %d: %s %.2f dB (expected %.2f dB)\n", c.name, n, side == 0 ? "left" : "right",
                     gainToDecibels (measured), gainToDecibels (expected));
    }
}

INSTANTIATE_TEST_SUITE_P (Modes, EchoRouting, ::testing::Values (
    RoutingCase { "Classic_left_burst",      1, false, 0, false, 1.0 },
    RoutingCase { "PingPongL_left_burst",    0, false, 0, true,  0.5 },
    RoutingCase { "PingPongL_both_sides",    0, true,  0, true,  1.0 },
    RoutingCase { "PingPongR_left_burst",    2, false, 1, true,  0.5 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
namespace
{
    struct PitchCase
    {
        double sampleRate;
        float pitch;
    };

    void PrintTo (const PitchCase& c, std::ostream* os)  { *os << c.sampleRate << " Hz, pitch " << c.pitch; }

    class EchoPitch : public ::testing::TestWithParam<PitchCase> {};
}

// Every repeat passes through the shifter again: echo n of a 440 Hz tone sits at 440 x 2^(n x pitch / 12).
// The strongest partial within seven semitones of that is measured, so a harmonic or a shifting artefact
// elsewhere cannot be taken for it, and a missing or misplaced tone still shows.
TEST_P (EchoPitch, NthEchoIsTransposedNTimes)
{
    const auto c = GetParam();
    ProcessorRig rig (c.sampleRate, 512);
    rig.set ("time", 1000.0f);
    rig.set ("pitch", c.pitch);
    rig.set ("mix", 100.0f);

    const auto period = rig.samples (1.0);
    const auto start = rig.samples (burstStartSeconds);
    Stereo input (start + 4 * period + rig.samples (0.5));
    input.add (makeToneBurst (c.sampleRate, 440.0, 0.45, 0.25f, 0.02), start, -1);

    const auto output = rig.run (input);
    const auto halfOctaveAndMore = std::pow (2.0, 7.0 / 12.0);

    for (int n = 1; n <= 4; ++n)
    {
        // The steady middle of the echo, clear of its smeared edges.
        const auto from = start + n * period + rig.samples (0.1);
        const auto length = rig.samples (0.25);
        const auto expected = 440.0 * std::pow (2.0, n * c.pitch / 12.0);

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto measured = estimateFrequency (output[ch].data() + from, length, c.sampleRate,
                                                     expected / halfOctaveAndMore, expected * halfOctaveAndMore);
            const auto cents = centsBetween (measured, expected);
            EXPECT_LT (std::abs (cents), 10.0) << c.sampleRate << " Hz, pitch " << c.pitch << ", echo " << n
                                               << ", channel " << ch << ": " << measured << " Hz";
            if (ch == 0)
            {
                // How loud the transposed tone is against what the loop gain alone would leave (not asserted).
                const auto loopGainLevel = 0.25 * std::pow (10.0, -6.0 * n / 20.0) * limiterGainForQuietSignals (c.sampleRate);
                const auto level = sineAmplitude (output[ch].data() + from, length, expected, c.sampleRate) / loopGainLevel;
                std::printf ("[pitch] %d Hz pitch %+g echo %d: %.2f Hz, expected %.2f Hz, %+.2f cents, level %+.1f dB against the loop gain\n",
                             (int) c.sampleRate, c.pitch, n, measured, expected, cents, gainToDecibels (level));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Pitches, EchoPitch, ::testing::Values (
    PitchCase { 48000.0, -12.0f }, PitchCase { 48000.0, -5.0f }, PitchCase { 48000.0, 7.0f },
    PitchCase { 48000.0, 12.0f }, PitchCase { 44100.0, 7.0f }, PitchCase { 44100.0, -12.0f },
    PitchCase { 22050.0, 7.0f }, PitchCase { 22050.0, 12.0f }, PitchCase { 176400.0, -12.0f }),
    [] (const auto& info)
    {
        return std::to_string ((int) info.param.sampleRate) + "Hz_pitch" + (info.param.pitch < 0 ? "Minus" : "Plus")
             + std::to_string ((int) std::abs (info.param.pitch));
    });
