// The stretcher is fed only while it may be heard: not once the plain delay has taken over at
// pitch 0, nor once the loop has gone silent. Woken, it brings a move away from 0 out soon after
// a running one would, and a burst after silence repeats as the first one did.

#include "ProcessorRig.h"
#include "RepeatCheck.h"

using namespace veltrane::test;

namespace
{
constexpr float burstPeak = 0.05f; // -26 dBFS
constexpr float feedbackDb = -6.0f;

struct WakeCase
{
    double sampleRate;
    float pitch;
};

void PrintTo (const WakeCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, pitch " << c.pitch;
}

class SleepOnSilence : public ::testing::TestWithParam<WakeCase>
{
};
} // namespace

// A burst, its echoes dying away, six seconds of silence, and a second burst: the stretcher
// sleeps in the silence, and the second burst's repeats land as the first's did, within the
// repeat tests' figures.
TEST_P (SleepOnSilence, SleepsAfterTheEchoesDieAndWakesInTimeForTheNextBurst)
{
    const auto c = GetParam();
    ProcessorRig rig (c.sampleRate, 128);
    rig.set ("time", 300.0f);
    rig.set ("feedback", feedbackDb);
    rig.set ("mix", 100.0f);
    rig.set ("pitch", c.pitch);
    rig.processor.prepareToPlay (c.sampleRate, 128);

    const auto period = std::round (0.3 * c.sampleRate);
    // Shifted down, a higher tone, so that four repeats stay clear of the low notes' cents.
    const auto toneHz = c.pitch < 0.0f ? 1760.0 : 440.0;
    const auto burst = makeToneBurst (c.sampleRate, toneHz, 0.12, burstPeak);
    const int starts[] { rig.samples (0.05), rig.samples (6.0) };
    Stereo input (starts[1] + (int) (4.5 * period) + (int) burst.size());

    for (const auto start : starts)
        input.add (burst, start, -1);

    bool asleepBeforeSecond = false, asleepAfterSecond = true;
    const auto output = rig.run (input, 128,
                                 [&] (int start)
                                 {
                                     const auto holds = [start] (int sample) { return start <= sample && sample < start + 128; };

                                     if (holds (starts[1] - 128 * 4))
                                         asleepBeforeSecond = rig.processor.delayEngine.isShifterAsleep();
                                     if (holds (starts[1] + 128 * 4))
                                         asleepAfterSecond = rig.processor.delayEngine.isShifterAsleep();
                                 });
    EXPECT_TRUE (asleepBeforeSecond);
    EXPECT_FALSE (asleepAfterSecond);

    std::vector<float> sum ((size_t) output.size());
    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = output.left[i] + output.right[i];

    std::vector<std::vector<Repeat>> repeats;

    for (const auto start : starts)
    {
        const auto end = start + (int) burst.size();
        const BurstPlayed played { energyCentroid (input.left.data(), end, start, end), 4.0 * energy (input.left.data(), end, start, end),
                                   (int) burst.size(), toneHz };
        repeats.push_back (measureRepeats (sum, c.sampleRate, played, period, 4, c.pitch));
    }

    const auto down = c.pitch < 0.0f;
    std::string report = "[sleep] " + std::to_string ((int) c.sampleRate) + " Hz, pitch " + std::to_string ((int) c.pitch) + ":";

    for (int n = 1; n <= 4; ++n)
    {
        const auto expectedHz = toneHz * std::pow (2.0, n * c.pitch / 12.0);

        if (expectedHz > 10000.0 || expectedHz < 50.0)
            break;

        const RepeatAllowance allowed { down ? 1.0 * n : 1.0, down ? 0.5 * n : 0.5, 6.0 };
        const auto& first = repeats[0][(size_t) n - 1];
        report += expectRepeat (repeats[1][(size_t) n - 1], n, first.levelDb, expectedHz, allowed, "after the silence");
        EXPECT_LE (std::abs (first.timeErrorMs), allowed.timeMs) << "before the silence, repeat " << n;
    }

    std::printf ("%s\n", report.c_str());
}

INSTANTIATE_TEST_SUITE_P (RatesAndPitches, SleepOnSilence,
                          ::testing::Values (WakeCase { 48000.0, 7.0f }, WakeCase { 44100.0, -5.0f }, WakeCase { 96000.0, 12.0f },
                                             WakeCase { 22050.0, 5.0f }),
                          [] (const auto& info)
                          {
                              return std::to_string ((int) info.param.sampleRate) + "Hz_pitch"
                                  + (info.param.pitch < 0 ? "Minus" : "Plus") + std::to_string ((int) std::abs (info.param.pitch));
                          });

// Settled at pitch 0 the stretcher sleeps; a move to +7 wakes it, and the move is heard (the output
// leaves what pitch 0 gives) at most 100 ms later than a running stretcher would bring it out,
// its own through-delay after the move.
TEST (SleepAtUnison, AMoveAwayFromZeroIsHeardSoonAfterARunningShifterWould)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    const auto moveAt = (int) (2.0 * rate);

    const auto runWith = [&] (float movedTo, bool& asleepBefore, double& shifterThrough)
    {
        ProcessorRig rig (rate, block);
        rig.set ("time", 300.0f);
        rig.set ("feedback", -3.0f);
        rig.set ("mix", 100.0f);
        rig.set ("pitch", 0.0f);
        Stereo input (moveAt + (int) rate);
        input.add (makeToneBurst (rate, 440.0, 1.0, 0.2f), (int) (0.1 * rate), -1);
        const auto& engine = rig.processor.delayEngine;

        return rig.run (input, block,
                        [&] (int start)
                        {
                            if (start == moveAt)
                            {
                                asleepBefore = engine.isShifterAsleep();
                                rig.set ("pitch", movedTo);
                            }
                        });
    };

    bool asleep = false, ignored = false;
    double through = 0.0, unused = 0.0;
    const auto stayed = runWith (0.0f, ignored, unused);
    const auto moved = runWith (7.0f, asleep, through);
    EXPECT_TRUE (asleep);

    auto heardAt = -1;

    for (auto i = moveAt; i < moved.size() && heardAt < 0; ++i)
        if (std::abs (moved.left[(size_t) i] - stayed.left[(size_t) i]) > 1.0e-3f)
            heardAt = i;

    ASSERT_GE (heardAt, 0) << "the move was never heard";

    // A running stretcher brings a move out after its own through-delay at ratio 1.
    FastRubberBandPitchShifter running ((int) rate, 2, 1.0f);
    running.initialize();
    const auto runningMs = 1000.0 * running.getThroughDelaySamples() / rate;
    const auto heardMs = 1000.0 * (heardAt - moveAt) / rate;
    std::printf ("[sleep] a move from 0 to +7 is heard %.1f ms after it starts; a running stretcher brings it out after %.1f ms\n",
                 heardMs, runningMs);
    EXPECT_LE (heardMs, runningMs + 100.0);
}
