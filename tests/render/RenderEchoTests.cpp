// The renderer end to end on a test burst: the repeats must come out of the built plug-in at the
// time and pitch set on the command line, for stereo and mono files at 48 and 96 kHz.

#include "RenderToolHarness.h"
#include "SyncedRepeats.h"

#include <iostream>

using namespace veltrane::test;

namespace
{
struct EchoCase
{
    const char* name;
    double sampleRate;
    int numChannels;
    int blockSize;
    double semitones;
};

// Long enough for the stretcher to settle on the burst's pitch, short enough that the first and
// second repeats stay apart at 300 ms.
constexpr double burstHz = 440.0, burstStart = 0.1, burstLength = 0.2, inputSeconds = 0.6;
constexpr double delayMs = 300.0, tailSeconds = 0.4;

class RenderedEcho
    : public RenderToolTest
    , public ::testing::WithParamInterface<EchoCase>
{
};

TEST_P (RenderedEcho, FirstRepeatComesAtTheSetTimeAndPitchInBothChannels)
{
    const auto& c = GetParam();
    writeAudio (file ("burst.wav"), hannBurst (c.sampleRate, c.numChannels, burstHz, burstStart, burstLength, inputSeconds),
                c.sampleRate);

    // Wet only and the least feedback, so the first repeat stands alone in its window.
    const auto run =
        render ({ "--set", "time=" + std::to_string ((int) delayMs), "--set",
                  "pitch=" + juce::String (c.semitones, 2).toStdString(), "--set", "mix=100", "--set", "feedback=-12", "--block",
                  std::to_string (c.blockSize), "--tail", juce::String (tailSeconds).toStdString(), "burst.wav", "wet.wav" });
    ASSERT_EQ (run.exitCode, 0) << run;

    const auto wet = readAudio (file ("wet.wav"));
    ASSERT_EQ (wet.samples.getNumChannels(), 2);
    EXPECT_EQ (wet.sampleRate, c.sampleRate);
    EXPECT_EQ (wet.samples.getNumSamples(), (int) std::round ((inputSeconds + tailSeconds) * c.sampleRate));

    const auto burstCentre = burstStart + (std::round (burstLength * c.sampleRate) - 1.0) / 2.0 / c.sampleRate;
    const auto expectedArrival = burstCentre + delayMs / 1000.0;
    const auto from = (int) ((expectedArrival - 0.15) * c.sampleRate);
    const auto to = (int) ((expectedArrival + 0.15) * c.sampleRate);
    const auto expectedHz = burstHz * std::pow (2.0, c.semitones / 12.0);

    for (int channel = 0; channel < 2; ++channel)
    {
        const auto* samples = wet.samples.getReadPointer (channel);
        const auto length = wet.samples.getNumSamples();
        ASSERT_GT (energy (samples, length, from, to), 1.0e-3) << "no repeat in channel " << channel;

        const auto delayMeasured = (energyCentroid (samples, length, from, to) / c.sampleRate - burstCentre) * 1000.0;
        const auto hz = estimateFrequency (samples + from, to - from, c.sampleRate, 20.0, 0.45 * c.sampleRate);
        std::cout << c.name << " channel " << channel << ": first repeat " << delayMeasured << " ms after the burst, " << hz
                  << " Hz (" << centsBetween (hz, expectedHz) << " cents off)" << std::endl;

        if (c.semitones == 0.0)
            EXPECT_NEAR (delayMeasured, delayMs, 2.0) << "channel " << channel;

        EXPECT_NEAR (centsBetween (hz, expectedHz), 0.0, 10.0) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P (Renderer, RenderedEcho,
                          ::testing::Values (EchoCase { "Stereo48k", 48000.0, 2, 512, 0.0 },
                                             EchoCase { "Mono48kInOddBlocks", 48000.0, 1, 100, 0.0 },
                                             EchoCase { "Stereo96k", 96000.0, 2, 512, 0.0 },
                                             EchoCase { "Stereo48kFifthUp", 48000.0, 2, 512, 7.0 },
                                             EchoCase { "Mono96kFourthDown", 96000.0, 1, 1024, -5.0 }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace

// --set sync=On --set division=1/8 follows --tempo, and 120 bpm without it: a click's repeats exactly
// n periods on, the eighth at that tempo to the nearest sample.
TEST_F (RenderToolTest, SyncedRepeatsFollowTheTempoAnd120Without)
{
    constexpr double rate = 48000.0;
    const std::pair<std::vector<std::string>, SyncCase> cases[] {
        { {}, SyncCase { rate, 120.0, "1/8", 0.5 } },
        { { "--tempo", "90" }, SyncCase { rate, 90.0, "1/8", 0.5 } },
        { { "--tempo=173" }, SyncCase { rate, 173.0, "1/8", 0.5 } },
    };

    const long clickAt = 4800;
    juce::AudioBuffer<float> click (2, (int) rate);
    click.clear();
    click.setSample (0, (int) clickAt, 0.25f);
    click.setSample (1, (int) clickAt, 0.25f);
    writeAudio (file ("click.wav"), click, rate);

    for (const auto& [tempo, c] : cases)
    {
        SCOPED_TRACE (c.bpm);
        std::vector<std::string> args { "--set", "sync=On", "--set", "division=1/8", "--set", "mix=100", "--tail", "2", "-y" };
        args.insert (args.end(), tempo.begin(), tempo.end());
        args.insert (args.end(), { "click.wav", "wet.wav" });
        const auto run = render (args);
        ASSERT_EQ (run.exitCode, 0) << run;

        const auto wet = readAudio (file ("wet.wav"));
        const auto* left = wet.samples.getReadPointer (0);
        const std::vector<float> samples (left, left + wet.samples.getNumSamples());
        std::cout << c.bpm << " bpm: click offsets" << expectClickRepeatsOnTheGrid (samples, clickAt, c) << std::endl;
    }
}
