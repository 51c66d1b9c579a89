// The musical result of the echo loop, measured on the processor's output: when each repeat
// arrives, how loud it is and on which side, and at which pitch.

#include "EchoAnalysis.h"
#include "ProcessorRig.h"
#include "RepeatCheck.h"

#include <cstdio>
#include <map>
#include <string>
#include <tuple>

using namespace veltrane::test;

namespace
{
constexpr double burstStartSeconds = 0.05;
constexpr float burstPeak = 0.05f; // -26 dBFS
constexpr float feedbackDb = -6.0f;

/** One pitched-echo case: a burst (a tone of frequency Hz, or noise where frequency is 0)
        through the loop at 100 % wet, on both channels. */
struct RepeatCase
{
    double sampleRate;
    double frequency; // 0: a noise burst
    float pitch;
    int mode;
    float timeMs;
    int blockSize;
};

std::string describe (const RepeatCase& c)
{
    char text[160];
    std::snprintf (text, sizeof (text), "%g Hz, %s, pitch %+g, mode %d, %g ms, blocks of %d", c.sampleRate,
                   c.frequency > 0.0 ? (std::to_string ((int) c.frequency) + " Hz tone").c_str() : "noise", c.pitch, c.mode,
                   c.timeMs, c.blockSize);
    return text;
}

void PrintTo (const RepeatCase& c, std::ostream* os)
{
    *os << describe (c);
}

std::vector<float> burstFor (const RepeatCase& c)
{
    // Short enough to stand apart from the next repeat, long enough for a few dozen cycles.
    const auto seconds = c.timeMs < 250.0f ? 0.06 : 0.12;
    return c.frequency > 0.0 ? makeToneBurst (c.sampleRate, c.frequency, seconds, burstPeak)
                             : makeNoiseBurst (c.sampleRate, 0.03, 2.0f * burstPeak);
}

/** Runs the case and measures its first four repeats on the sum of both sides. */
std::vector<Repeat> measureRepeats (const RepeatCase& c, float pitch)
{
    ProcessorRig rig (c.sampleRate, c.blockSize);
    rig.set ("time", c.timeMs);
    rig.set ("pitch", pitch);
    rig.set ("mode", (float) c.mode);
    rig.set ("feedback", feedbackDb);
    rig.set ("mix", 100.0f);
    rig.processor.prepareToPlay (c.sampleRate, c.blockSize);

    const auto period = std::round (c.timeMs * 0.001 * c.sampleRate);
    const auto start = rig.samples (burstStartSeconds);
    const auto burst = burstFor (c);
    Stereo input (start + (int) (4.5 * period) + (int) burst.size());
    input.add (burst, start, -1);

    const auto output = rig.run (input);
    std::vector<float> sum ((size_t) output.size());
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = output.left[i] + output.right[i];

    // Both sides summed: the burst's energy counts twice over.
    const BurstPlayed played { energyCentroid (input.left.data(), input.size(), 0, input.size()),
                               4.0 * energy (input.left.data(), input.size(), 0, input.size()), (int) burst.size(),
                               c.frequency };
    return veltrane::test::measureRepeats (sum, c.sampleRate, played, period, 4, pitch);
}

/** The chain's own level for a case: its repeats at pitch 0, measured once per setting. */
const std::vector<Repeat>& referenceRepeats (const RepeatCase& c)
{
    static std::map<std::tuple<double, double, int, float, int>, std::vector<Repeat>> cache;
    const auto key = std::make_tuple (c.sampleRate, c.frequency, c.mode, c.timeMs, c.blockSize);

    if (cache.count (key) == 0)
        cache[key] = measureRepeats (c, 0.0f);

    return cache[key];
}

class PitchedRepeats : public ::testing::TestWithParam<RepeatCase>
{
};
} // namespace

// Repeat n of a burst lands n x the set time after it, n x the feedback below the chain's own level
// at pitch 0, transposed n x the pitch. Every repeat is measured while it stays between 50 Hz and
// 10 kHz.
// - Up to +12 and at 0: each of the first four repeats within 1 ms, 0.5 dB and 6 cents.
// - Shifting down, each pass may add up to 1 ms; at -12, where every pass moves the burst a whole
//   octave, 2 ms more per repeat after the first, and 0.5 dB more per repeat.
// - A noise burst: the stretcher times noise differently from the tones the loop is calibrated on,
//   whatever its band (through the shifter at 48 kHz and +7, a 30 ms burst of noise comes 4 ms
//   early, and 2 ms early if the noise stops at 8 kHz, where tones of 110 Hz to 12 kHz land within
//   0.4 ms); and transposing noise up pushes part of it past Nyquist. So its timing is held to 8 ms
//   and its level only at pitch 0.
TEST_P (PitchedRepeats, LandOnTimeAtTheLoopGainAndTransposedNTimes)
{
    const auto c = GetParam();
    const auto reference = referenceRepeats (c);
    const auto repeats = c.pitch == 0.0f ? reference : measureRepeats (c, c.pitch);
    const auto chainDb = reference[0].levelDb - feedbackDb; // the chain's gain at 100 % wet, pitch 0
    const auto noise = c.frequency <= 0.0;
    const auto down = c.pitch < 0.0f;

    std::string report = "[repeats] " + describe (c) + ":";

    for (int n = 1; n <= 4; ++n)
    {
        const auto& r = repeats[(size_t) n - 1];
        const auto expectedHz = c.frequency * std::pow (2.0, n * c.pitch / 12.0);

        if (! noise && (expectedHz < 50.0 || expectedHz > 10000.0))
            break;

        const auto timeTolerance = noise ? 8.0
            : ! down                     ? 1.0
            : c.pitch > -12.0f           ? 1.0 * n
                                         : 1.0 + 2.0 * (n - 1);
        const auto levelTolerance = ! down ? 0.5 : 0.5 * n;
        // A pitch needs ten cycles or so in the measured middle of the repeat to be read to a cent.
        const auto measurable = ! noise && expectedHz * 0.5 * burstFor (c).size() / c.sampleRate >= 10.0;
        const RepeatAllowance allowed { timeTolerance, ! noise || c.pitch == 0.0f ? levelTolerance : -1.0, measurable ? 6.0 : -1.0 };
        report += expectRepeat (r, n, chainDb + n * feedbackDb, measurable ? expectedHz : 0.0, allowed, describe (c));
    }

    std::printf ("%s\n", report.c_str());
}

INSTANTIATE_TEST_SUITE_P (
    RatesTonesPitchesModes, PitchedRepeats,
    ::testing::Values (
        RepeatCase { 48000.0, 440.0, 0.0f, 1, 300.0f, 512 }, RepeatCase { 48000.0, 440.0, 7.0f, 1, 300.0f, 512 },
        RepeatCase { 48000.0, 440.0, -7.0f, 0, 300.0f, 128 }, RepeatCase { 48000.0, 110.0, 5.0f, 2, 300.0f, 256 },
        RepeatCase { 48000.0, 1760.0, -5.0f, 1, 300.0f, 64 }, RepeatCase { 48000.0, 440.0, 12.0f, 1, 300.0f, 512 },
        RepeatCase { 48000.0, 1760.0, -12.0f, 1, 300.0f, 512 }, RepeatCase { 48000.0, 0.0, 7.0f, 0, 150.0f, 8192 },
        RepeatCase { 48000.0, 440.0, -5.0f, 2, 150.0f, 8192 }, RepeatCase { 44100.0, 110.0, 7.0f, 1, 1000.0f, 512 },
        RepeatCase { 44100.0, 1760.0, -7.0f, 2, 300.0f, 441 }, RepeatCase { 44100.0, 0.0, -5.0f, 1, 300.0f, 512 },
        RepeatCase { 22050.0, 440.0, 5.0f, 0, 300.0f, 256 }, RepeatCase { 22050.0, 1760.0, -7.0f, 1, 300.0f, 8192 },
        RepeatCase { 22050.0, 110.0, 12.0f, 2, 300.0f, 512 }, RepeatCase { 96000.0, 440.0, -5.0f, 1, 300.0f, 1024 },
        RepeatCase { 96000.0, 110.0, 7.0f, 0, 300.0f, 512 }, RepeatCase { 96000.0, 0.0, 0.0f, 2, 300.0f, 512 },
        RepeatCase { 192000.0, 1760.0, 7.0f, 1, 300.0f, 2048 }, RepeatCase { 192000.0, 440.0, -12.0f, 2, 300.0f, 512 },
        RepeatCase { 192000.0, 0.0, -7.0f, 1, 150.0f, 8192 }),
    [] (const auto& info)
    {
        const auto& c = info.param;
        return std::to_string ((int) c.sampleRate) + "Hz_"
            + (c.frequency > 0.0 ? std::to_string ((int) c.frequency) + "Hz" : "noise") + "_pitch"
            + (c.pitch < 0 ? "Minus" : "Plus") + std::to_string ((int) std::abs (c.pitch)) + "_mode" + std::to_string (c.mode)
            + "_" + std::to_string ((int) c.timeMs) + "ms_block" + std::to_string (c.blockSize);
    });

//==============================================================================
namespace
{
struct RoutingCase
{
    const char* name;
    int mode;
    bool burstOnBothSides;
    int firstEchoSide; // 0 left, 1 right
    bool alternates;
    double firstEchoShare; // of fbGain x wet, from the routing of the input
};

void PrintTo (const RoutingCase& c, std::ostream* os)
{
    *os << c.name;
}

class EchoRouting : public ::testing::TestWithParam<RoutingCase>
{
};
} // namespace

// At the default feedback (-6 dB) and mix (50 %), echo n of a burst has fbGain^n x wet of its level
// (times the share of the input that enters the loop), on the side the mode routes it to, and the
// other side carries nothing at that time.
TEST_P (EchoRouting, EchoesAlternateOrStayWithTheLevelsOfTheLoopGain)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    ProcessorRig rig (rate, 512);
    rig.set ("mode", (float) c.mode);
    rig.processor.prepareToPlay (rate, 512);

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

INSTANTIATE_TEST_SUITE_P (Modes, EchoRouting,
                          ::testing::Values (RoutingCase { "Classic_left_burst", 1, false, 0, false, 1.0 },
                                             RoutingCase { "PingPongL_left_burst", 0, false, 0, true, 0.5 },
                                             RoutingCase { "PingPongL_both_sides", 0, true, 0, true, 1.0 },
                                             RoutingCase { "PingPongR_left_burst", 2, false, 1, true, 0.5 }),
                          [] (const auto& info) { return std::string (info.param.name); });
