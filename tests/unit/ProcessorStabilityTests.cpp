// Minutes of audio at the highest feedback (ten in each mode, two more with the shifter transposing):
// the echo loop stays finite and its level settles instead of growing. Fed with noise all the way, so
// the loop is always full. At mix 100 the output is the loop's tap alone; the output gain keeps it far
// below the limiter, which would otherwise hide any growth, so tap = output / (gain x make-up).

#include "EchoAnalysis.h"
#include "ProcessorRig.h"

#include <cstdio>
#include <random>

using namespace veltrane::test;

namespace
{
struct StabilityCase
{
    const char* name;
    int mode;
    float pitch;
    int minutes;
};

void PrintTo (const StabilityCase& c, std::ostream* os)
{
    *os << c.name << ", pitch " << c.pitch;
}

class ProcessorStability : public ::testing::TestWithParam<StabilityCase>
{
};
} // namespace

TEST_P (ProcessorStability, MinutesAtMaximumFeedbackStayFiniteAndBounded)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    constexpr int blockSize = 4096; // long host blocks, worked in the engine's short pieces
    constexpr float inputPeak = 0.05f;
    const auto blocksPerMinute = (int) (60.0 * rate / blockSize);

    ProcessorRig rig (rate, blockSize);
    rig.set ("mode", (float) c.mode);
    rig.set ("pitch", c.pitch);
    rig.set ("time", 150.0f);
    rig.set ("feedback", -0.5f);
    rig.set ("mix", 100.0f);
    rig.set ("out", -24.0f);
    rig.processor.prepareToPlay (rate, blockSize);

    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-inputPeak, inputPeak);
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto outputToTap = 1.0 / (std::pow (10.0, -24.0 / 20.0) * limiterGainForQuietSignals (rate));

    // The loop can at most sum the input over every pass, each pass scaled by the feedback gain.
    const auto fbGain = std::pow (10.0, -0.5 / 20.0);
    const auto bound = 2.0 * inputPeak * fbGain / (1.0 - fbGain);

    std::vector<double> minuteEnergy ((size_t) c.minutes);
    float largestTap = 0.0f;
    bool finite = true;

    for (int minute = 0; minute < c.minutes; ++minute)
    {
        for (int b = 0; b < blocksPerMinute; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, noise (random));

            rig.processBlock (buffer);

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto* out = buffer.getReadPointer (ch);

                for (int i = 0; i < blockSize; ++i)
                {
                    const auto tap = (float) (out[i] * outputToTap);
                    finite = finite && std::isfinite (out[i]);
                    largestTap = std::max (largestTap, std::abs (tap));
                    minuteEnergy[(size_t) minute] += (double) tap * tap;
                }
            }
        }

        ASSERT_TRUE (finite) << c.name << ", minute " << minute + 1;
        ASSERT_LE (largestTap, bound) << c.name << ", minute " << minute + 1;
    }

    const auto firstRms = std::sqrt (minuteEnergy[1] / (blocksPerMinute * blockSize * 2.0));
    const auto lastRms = std::sqrt (minuteEnergy.back() / (blocksPerMinute * blockSize * 2.0));
    std::printf ("[stability] %s pitch %+g: loop rms %.4f in minute 2, %.4f in minute %d, largest tap %.4f (bound %.4f)\n",
                 c.name, c.pitch, firstRms, lastRms, c.minutes, largestTap, bound);

    const auto inputRms = inputPeak / std::sqrt (3.0);
    EXPECT_GT (firstRms, 0.25 * inputRms) << "the loop should be full of echoes";
    EXPECT_LT (lastRms, 1.25 * firstRms) << "the loop level grows over time";
}

INSTANTIATE_TEST_SUITE_P (Modes, ProcessorStability,
                          ::testing::Values (StabilityCase { "PingPongL", 0, 0.0f, 10 }, StabilityCase { "Classic", 1, 0.0f, 10 },
                                             StabilityCase { "PingPongR", 2, 0.0f, 10 }, StabilityCase { "Classic", 1, 7.0f, 2 },
                                             StabilityCase { "PingPongL", 0, -12.0f, 2 }),
                          [] (const auto& info)
                          {
                              const auto& c = info.param;
                              return std::string (c.name) + "_pitch" + (c.pitch < 0 ? "Minus" : "Plus")
                                  + std::to_string ((int) std::abs (c.pitch)) + "_" + std::to_string (c.minutes) + "min";
                          });
