// The processor in-process: preparation and the parameter push, the host answers, and the stages
// of the block around the echo loop (transport, mix, filter, pan, gains, odd block shapes, bad samples).

#include "EchoAnalysis.h"
#include "ProcessorRig.h"

#include <cmath>
#include <optional>
#include <random>
#include <set>

using namespace veltrane::test;

namespace
{
std::vector<float> makeNoise (int numSamples, float amplitude, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> noise ((size_t) numSamples);
    for (auto& x : noise)
        x = uniform (random);
    return noise;
}

float maxDifference (const std::vector<float>& a, const std::vector<float>& b, int from = 0)
{
    float m = 0.0f;
    for (size_t i = (size_t) from; i < std::min (a.size(), b.size()); ++i)
        m = std::max (m, std::abs (a[i] - b[i]));
    return m;
}

bool allFinite (const std::vector<float>& x, int from = 0)
{
    for (size_t i = (size_t) from; i < x.size(); ++i)
        if (! std::isfinite (x[i]))
            return false;
    return true;
}

/** The dry chain with every control at its centre: the framework limiter at -0.3 dB, fed in the same blocks. */
Stereo dryChain (const Stereo& input, double sampleRate, int blockSize)
{
    juce::dsp::Limiter<float> limiter;
    limiter.prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    limiter.setThreshold (-0.3f);

    Stereo output = input;
    for (int start = 0; start < input.size(); start += blockSize)
    {
        const auto n = std::min (blockSize, input.size() - start);
        float* channels[] { output.left.data() + start, output.right.data() + start };
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
        limiter.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
    return output;
}

double echoLevel (const std::vector<float>& channel, double fromSample, double toSample)
{
    return std::sqrt (energy (channel.data(), (int) channel.size(), (int) fromSample, (int) toSample));
}
} // namespace

//==============================================================================
TEST (ProcessorHostAnswers, AreConstantWhateverTheSettings)
{
    for (auto rate : { 22050.0, 48000.0, 96000.0 })
    {
        ProcessorRig rig (rate, 256);
        rig.set ("time", 2000.0f);
        rig.set ("feedback", -0.5f);

        auto& p = rig.processor;
        EXPECT_EQ (p.getName(), "Veltrane Pitched Delay");
        EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 60.0);
        EXPECT_EQ (p.getLatencySamples(), 0);
        EXPECT_FALSE (p.acceptsMidi());
        EXPECT_FALSE (p.producesMidi());
        EXPECT_FALSE (p.isMidiEffect());
        EXPECT_TRUE (p.hasEditor());
        EXPECT_EQ (p.getNumPrograms(), 1);
        EXPECT_EQ (p.getCurrentProgram(), 0);
        EXPECT_EQ (p.getProgramName (0), "Default");
        EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    }
}

TEST (ProcessorBusLayouts, OnlyStereoOrMonoInWithStereoOut)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool supported;
        const char* name;
    };
    const Case cases[] {
        { Set::stereo(), Set::stereo(), true, "stereo in, stereo out" },
        { Set::mono(), Set::stereo(), true, "mono in, stereo out" },
        { Set::stereo(), Set::mono(), false, "stereo in, mono out" },
        { Set::mono(), Set::mono(), false, "mono in, mono out" },
        { Set::disabled(), Set::stereo(), false, "no input, stereo out" },
        { Set::stereo(), Set::disabled(), false, "stereo in, no output" },
        { Set::create5point1(), Set::create5point1(), false, "5.1 in, 5.1 out" },
    };

    VeltranePitchedDelayAudioProcessor processor;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported) << c.name;
    }

    juce::AudioProcessor::BusesLayout withoutInputBus;
    withoutInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.isBusesLayoutSupported (withoutInputBus));
}

//==============================================================================
// The delay line is shortened by the shifter's through-delay at the pitch in use, so that the shifted
// echo lands on the set time; after a change the line glides there, and a second later a burst's
// first echo is heard, exactly on time at pitch 0 (how the stretcher times shifted echoes is the
// echo tests' business). Without a shifter (a rate outside its window) there are no echoes.
TEST (ProcessorParameterPush, DelayIsTheSetTimeLessTheShifterThroughDelay)
{
    struct Case
    {
        double rate;
        float timeMs;
        float pitch;
        bool shifter;
    };
    const Case cases[] {
        { 48000.0, 300.0f, 0.0f, true },   { 44100.0, 300.0f, 0.0f, true },   { 48000.0, 150.0f, 0.0f, true },
        { 48000.0, 2000.0f, 0.0f, true },  { 96000.0, 500.0f, 7.0f, true },   { 44100.0, 300.0f, -12.0f, true },
        { 22050.0, 1000.0f, 12.0f, true }, { 400000.0, 300.0f, 5.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.timeMs << " ms, pitch " << c.pitch);
        ProcessorRig rig (c.rate, 512);
        rig.set ("time", c.timeMs);
        rig.set ("pitch", c.pitch);
        rig.runSilence (rig.samples (1.0));

        Stereo input (rig.samples (0.001 * c.timeMs + 0.2));
        input.add (makeToneBurst (c.rate, 880.0, 0.12, 0.25f, 0.005), rig.samples (0.05), -1);
        const auto output = rig.run (input);
        const auto burstCentre = energyCentroid (input.left.data(), input.size(), 0, input.size());
        const auto period = 0.001 * c.timeMs * c.rate;
        const auto echo = measureEchoes (output.left.data(), output.size(), burstCentre, period, 1)[0];

        if (! c.shifter)
        {
            EXPECT_EQ (echo.energy, 0.0);
            continue;
        }

        ASSERT_GT (echo.energy, 0.0);
        if (c.pitch == 0.0f)
            EXPECT_NEAR ((echo.centroid - burstCentre - period) * 1000.0 / c.rate, 0.0, 1.0e-6) << "ms from the set time";
    }
}

// The settings are pushed every block; pushing the same ones again changes nothing that can be heard.
// A new time reaches the engine with the next push.
TEST (ProcessorParameterPush, PushingUnchangedSettingsAgainChangesNothing)
{
    constexpr double rate = 48000.0;
    const auto setUp = [] (ProcessorRig& rig)
    {
        rig.set ("time", 300.0f);
        rig.set ("pitch", 5.0f);
        rig.set ("feedback", -3.0f);
        rig.set ("mode", 0.0f);
        rig.set ("mix", 70.0f);
    };

    ProcessorRig once (rate, 512), repeated (rate, 512);
    setUp (once);
    setUp (repeated);

    Stereo input (once.samples (1.5));
    input.add (makeToneBurst (rate, 1000.0, 0.02, 0.25f), (int) (0.05 * rate), -1);
    const auto expected = once.run (input);

    Stereo output (input.size());
    juce::AudioBuffer<float> buffer (2, 512);

    for (int start = 0; start < input.size(); start += 512)
    {
        const auto n = std::min (512, input.size() - start);
        buffer.setSize (2, n, false, false, true);

        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (input[ch].data() + start, n, buffer.getWritePointer (ch));

        repeated.processor.pushGUIParamsToDelay();
        repeated.processor.pushGUIParamsToDelay();
        repeated.processBlock (buffer);

        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (buffer.getReadPointer (ch), n, output[ch].data() + start);
    }

    EXPECT_GT (echoLevel (expected.left, once.samples (0.3), expected.size()), 0.05);
    EXPECT_EQ (maxDifference (output.left, expected.left), 0.0f);
    EXPECT_EQ (maxDifference (output.right, expected.right), 0.0f);

    repeated.set ("time", 301.0f);
    repeated.processor.pushGUIParamsToDelay();
    EXPECT_EQ (repeated.processor.delayEngine.getParameters().timeMs, 301.0f);
}

// A pitch change reaches the engine with the next push, whatever the size of the step; the glide
// itself is PitchGlide's (its tests), and that a move never rebuilds the shifter is held by the
// real-time tests, which count every heap call while the pitch moves.
TEST (ProcessorParameterPush, PitchChangeReachesTheEngineWithTheNextPush)
{
    ProcessorRig rig (48000.0, 512);

    for (const auto pitch : { 0.01f, -0.01f, 0.0101f, -3.0f, 12.0f, -12.0f })
    {
        SCOPED_TRACE (testing::Message() << pitch << " semitones");
        rig.setRaw ("pitch", pitch);
        rig.processor.pushGUIParamsToDelay();
        EXPECT_EQ (rig.processor.delayEngine.getParameters().pitchSemitones, pitch);
        rig.runSilence (512 * 4);
    }
}

// A new mode fades the echoes on their way out over 20 ms instead of cutting them, and nothing of
// them is heard again: the tap stays shut until what comes round was written in the new routing,
// which then echoes as usual. The same mode again keeps the echoes.
TEST (ProcessorParameterPush, ChangingTheModeFadesPendingEchoesKeepingItDoesNot)
{
    struct Case
    {
        float modeAfterBurst;
        bool echoSurvives;
    };
    const Case cases[] { { 1.0f, true }, { 0.0f, false }, { 2.0f, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.modeAfterBurst);
        constexpr double rate = 48000.0;
        ProcessorRig rig (rate, 512);
        rig.set ("mix", 100.0f);

        // A quarter second of tone, so its first echo is sounding when the mode changes.
        Stereo input (rig.samples (0.45));
        input.add (makeToneBurst (rate, 1000.0, 0.25, 0.25f, 0.005), rig.samples (0.05), -1);
        const auto before = rig.run (input);
        ASSERT_GT (echoLevel (before.left, before.size() - 512, before.size()), 0.05);

        rig.set ("mode", c.modeAfterBurst);
        const auto later = rig.runSilence (rig.samples (1.5));
        const auto level = [&] (double from, double to)
        { return echoLevel (later.left, from, to) + echoLevel (later.right, from, to); };

        // Faded, not cut: the first milliseconds still carry the echo.
        EXPECT_GT (level (0, rig.samples (0.005)), 0.01);

        if (c.echoSurvives)
        {
            EXPECT_GT (level (rig.samples (0.03), later.size()), 0.1);
            continue;
        }

        // Gone: what the shifter smears of the old echoes past the moment the tap reopens is some
        // 80 dB below them.
        EXPECT_LT (level (rig.samples (0.03), later.size()), 1.0e-4);

        // The new routing echoes a new burst on time.
        Stereo next (rig.samples (0.6));
        const auto burst = makeToneBurst (rate, 1000.0, 0.02, 0.25f);
        const auto burstStart = rig.samples (0.1);
        next.add (burst, burstStart, -1);
        const auto echoed = rig.run (next);
        std::vector<float> both ((size_t) echoed.size());

        for (size_t i = 0; i < both.size(); ++i)
            both[i] = echoed.left[i] + echoed.right[i];

        const auto burstCentre = burstStart + energyCentroid (burst.data(), (int) burst.size(), 0, (int) burst.size());
        const auto from = (int) burstCentre + rig.samples (0.25), to = (int) burstCentre + rig.samples (0.35);
        const auto echoEnergy = energy (both.data(), echoed.size(), from, to);
        EXPECT_GT (levelRatio (echoEnergy, 4.0 * energy (burst.data(), (int) burst.size(), 0, (int) burst.size())), 0.25);
        EXPECT_NEAR ((energyCentroid (both.data(), echoed.size(), from, to) - burstCentre) / rate, 0.3, 0.001);
    }
}

// A second preparation with another block size clears the echoes, jumps the line to its delay, and
// keeps the limiter at -0.3 dB (which fixes its make-up gain for quiet signals).
TEST (ProcessorPrepare, SecondPrepareWithAnotherBlockSize)
{
    constexpr double rate = 48000.0;
    ProcessorRig rig (rate, 512);
    const auto& engine = rig.processor.delayEngine;

    Stereo burst (rig.samples (0.05));
    burst.add (makeToneBurst (rate, 1000.0, 0.01, 0.25f), 0, -1);
    rig.run (burst);

    rig.processor.prepareToPlay (rate, 128);
    rig.block = 128;
    EXPECT_EQ (engine.getSampleRate(), rate);

    // Quiet sine, no echo left from before the preparation: output = input x the -0.3 dB limiter's make-up gain.
    rig.set ("mix", 100.0f);
    Stereo input (rig.samples (0.6));
    input.add (makeSine (input.size(), 500.0, rate, 0.01f), 0, -1);
    rig.playHead.transport = Transport::stopped;
    const auto dry = rig.run (input);
    const auto gain = sineAmplitude (dry.left.data() + 1000, 4800, 500.0, rate) / 0.01;
    EXPECT_NEAR (gain, std::pow (10.0, (3.75 + 0.3) / 20.0), 1.0e-3);

    rig.playHead.transport = Transport::playing;
    const auto wet = rig.runSilence (rig.samples (0.4));
    EXPECT_EQ (echoLevel (wet.left, 0, wet.size()), 0.0);
}

//==============================================================================
namespace
{
struct TransportCase
{
    Transport transport;
    bool hasPlayHead;
    bool echoes;
};

void PrintTo (const TransportCase& c, std::ostream* os)
{
    *os << (c.hasPlayHead ? toString (c.transport) : "no play head");
}

class ProcessorTransport : public ::testing::TestWithParam<TransportCase>
{
};
} // namespace

// The echo loop runs only while the host plays or records; otherwise the output is the dry chain at
// full level (not the dry share of the mix) and nothing reaches the delay line.
TEST_P (ProcessorTransport, EchoLoopRunsOnlyWhilePlayingOrRecording)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    ProcessorRig rig (rate, 512, c.hasPlayHead);
    rig.playHead.transport = c.transport;

    const auto period = rig.samples (0.3);
    Stereo input (period + period / 2);
    input.add (makeToneBurst (rate, 1000.0, 0.02, 0.25f), rig.samples (0.05), -1);

    const auto output = rig.run (input);
    const auto echo = echoLevel (output.left, period, output.size());
    const auto dry = dryChain (input, rate, 512);

    if (c.echoes)
    {
        EXPECT_GT (echo, 0.1);
        EXPECT_GT (maxDifference (output.left, dry.left), 0.01); // mix 50: the dry share is halved
    }
    else
    {
        EXPECT_EQ (echo, 0.0);
        EXPECT_LT (maxDifference (output.left, dry.left), 1.0e-6);
        EXPECT_LT (maxDifference (output.right, dry.right), 1.0e-6);

        // Nothing was written into the delay line either: starting now gives no echo of the burst.
        rig.processor.setPlayHead (&rig.playHead);
        rig.playHead.transport = Transport::playing;
        const auto later = rig.runSilence (period);
        EXPECT_EQ (echoLevel (later.left, 0, later.size()), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P (States, ProcessorTransport,
                          ::testing::Values (TransportCase { Transport::playing, true, true },
                                             TransportCase { Transport::recording, true, true },
                                             TransportCase { Transport::stopped, true, false },
                                             TransportCase { Transport::noPosition, true, false },
                                             TransportCase { Transport::playing, false, false }),
                          [] (const auto& info)
                          {
                              if (! info.param.hasPlayHead)
                                  return std::string ("NoPlayHead");
                              std::string name = toString (info.param.transport);
                              name.erase (std::remove (name.begin(), name.end(), ' '), name.end());
                              return name;
                          });

// Stopping the transport discards the echo tail; starting again brings none of it back.
TEST (ProcessorTransportEdge, StopThenStartLosesTheOldEchoes)
{
    constexpr double rate = 48000.0;
    ProcessorRig rig (rate, 512);
    rig.set ("feedback", -0.5f);
    rig.set ("mix", 100.0f);

    Stereo input (rig.samples (0.7));
    input.add (makeToneBurst (rate, 1000.0, 0.02, 0.25f), rig.samples (0.05), -1);
    const auto before = rig.run (input);
    ASSERT_GT (echoLevel (before.left, rig.samples (0.3), before.size()), 0.1);

    rig.playHead.transport = Transport::stopped;
    rig.runSilence (512);
    rig.playHead.transport = Transport::playing;

    const auto after = rig.runSilence (rig.samples (1.5));
    EXPECT_EQ (echoLevel (after.left, 0, after.size()), 0.0);
    EXPECT_EQ (echoLevel (after.right, 0, after.size()), 0.0);
}

// A pitch set while stopped reaches the engine's settings and is taken up once the loop runs again:
// a note played as the transport starts echoes a fifth up.
TEST (ProcessorTransportEdge, PitchSetWhileStoppedIsTakenUpByTheRunningLoop)
{
    constexpr double rate = 48000.0;
    ProcessorRig rig (rate, 512);
    rig.set ("mix", 100.0f);

    rig.runSilence (1024);
    rig.playHead.transport = Transport::stopped;
    rig.runSilence (512);
    rig.set ("pitch", 7.0f);
    rig.runSilence (1024);
    EXPECT_EQ (rig.processor.delayEngine.getParameters().pitchSemitones, 7.0f);

    rig.playHead.transport = Transport::playing;
    Stereo input (rig.samples (0.5));
    input.add (makeToneBurst (rate, 440.0, 0.1, 0.1f, 0.005), 0, -1);
    const auto output = rig.run (input);
    const auto heard = estimateFrequency (output.left.data() + rig.samples (0.32), rig.samples (0.05), rate, 300.0, 1500.0);
    EXPECT_NEAR (centsBetween (heard, 440.0 * std::pow (2.0, 7.0 / 12.0)), 0.0, 5.0);
}

//==============================================================================
// Mix 0 hears only the dry signal, yet the loop is fed: raising the mix later reveals the echoes in it.
// Mix 100 has no dry signal at all.
TEST (ProcessorMix, MixZeroStillFeedsTheLoopAndMixHundredHasNoDry)
{
    constexpr double rate = 48000.0;
    ProcessorRig rig (rate, 512);
    rig.set ("mix", 0.0f);

    const auto period = rig.samples (0.3);
    Stereo input (period + period / 2);
    input.add (makeToneBurst (rate, 1000.0, 0.02, 0.25f), rig.samples (0.05), -1);

    const auto first = rig.run (input);
    const auto dry = dryChain (input, rate, 512);
    EXPECT_LT (maxDifference (first.left, dry.left), 1.0e-6);

    rig.set ("mix", 100.0f);
    const auto second = rig.runSilence (period); // holds echo 2 of the burst
    const auto makeup = limiterGainForQuietSignals (rate);
    const auto fbGain = std::pow (10.0, -6.0 / 20.0);
    const auto burstLevel = echoLevel (input.left, 0, input.size());
    EXPECT_NEAR (echoLevel (second.left, 0, second.size()) / (burstLevel * makeup), fbGain * fbGain, 0.05);

    // Mix 100 from the start: the burst itself is not heard.
    ProcessorRig wetOnly (rate, 512);
    wetOnly.set ("mix", 100.0f);
    const auto output = wetOnly.run (input);
    EXPECT_EQ (echoLevel (output.left, 0, period / 2), 0.0);
}

//==============================================================================
namespace
{
struct FilterResponseCase
{
    float filter;
    double frequency;
    double expectedDb;
    double toleranceDb;
};

void PrintTo (const FilterResponseCase& c, std::ostream* os)
{
    *os << "filter " << c.filter << " at " << c.frequency << " Hz";
}

class ProcessorFilterResponse : public ::testing::TestWithParam<FilterResponseCase>
{
};
} // namespace

// -100 is a 200 Hz lowpass, +100 an 18 kHz highpass, the middle of each half 1.9 kHz; each cutoff is
// the -3 dB point of a second-order Butterworth response.
TEST_P (ProcessorFilterResponse, FollowsTheCutoffLaw)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    const auto numSamples = (int) rate;

    const auto amplitudeThrough = [&] (float filter)
    {
        ProcessorRig rig (rate, 512);
        rig.playHead.transport = Transport::stopped;
        rig.set ("filter", filter);
        Stereo input (numSamples);
        input.add (makeSine (numSamples, c.frequency, rate, 0.05f), 0, -1);
        const auto output = rig.run (input);
        return sineAmplitude (output.left.data() + numSamples / 2, numSamples / 2, c.frequency, rate);
    };

    const auto response = gainToDecibels (amplitudeThrough (c.filter) / amplitudeThrough (0.0f));
    EXPECT_NEAR (response, c.expectedDb, c.toleranceDb) << "filter " << c.filter << " at " << c.frequency << " Hz";
}

INSTANTIATE_TEST_SUITE_P (
    Boundaries, ProcessorFilterResponse,
    ::testing::Values (FilterResponseCase { -100.0f, 200.0, -3.01, 0.05 }, FilterResponseCase { -100.0f, 2000.0, -40.0, 0.5 },
                       FilterResponseCase { -100.0f, 50.0, 0.0, 0.05 }, FilterResponseCase { 100.0f, 18000.0, -3.01, 0.05 },
                       FilterResponseCase { 100.0f, 1800.0, -52.0, 2.0 }, // bilinear warping steepens it near Nyquist
                       FilterResponseCase { -50.0f, 1897.37, -3.01, 0.05 }, FilterResponseCase { 50.0f, 1897.37, -3.01, 0.05 }));

// The stage is skipped up to |f| = 0.5 (the output is the unfiltered one, bit for bit) and runs from 0.51.
TEST (ProcessorFilter, OffUpToHalfAPercentOnAboveIt)
{
    constexpr double rate = 48000.0;
    constexpr int numSamples = 24000;
    Stereo input (numSamples);
    input.add (makeNoise (numSamples, 0.05f, 1), 0, 0);
    input.add (makeNoise (numSamples, 0.05f, 2), 0, 1);

    const auto through = [&] (float filter) { return runDryChain (input, "filter", filter, rate); };

    const auto centre = through (0.0f);

    for (auto f : { 0.5f, -0.5f })
    {
        const auto output = through (f);
        EXPECT_EQ (maxDifference (output.left, centre.left), 0.0f) << f;
        EXPECT_EQ (maxDifference (output.right, centre.right), 0.0f) << f;
    }

    for (auto f : { 0.51f, -0.51f })
        EXPECT_GT (maxDifference (through (f).left, centre.left), 1.0e-3f) << f;
}

//==============================================================================
namespace
{
struct PanCase
{
    float pan;
    bool skipped;
};

void PrintTo (const PanCase& c, std::ostream* os)
{
    *os << "pan " << c.pan;
}

class ProcessorPan : public ::testing::TestWithParam<PanCase>
{
};
} // namespace

// The far side keeps cos(theta) of itself and hands sin(theta) of itself to the near side, which is
// never attenuated; |p| <= 0.001 skips the stage.
TEST_P (ProcessorPan, MovesTheFarSideIntoTheNearOne)
{
    const auto c = GetParam();
    constexpr double rate = 48000.0;
    constexpr int numSamples = 4800;
    Stereo input (numSamples);
    input.add (makeNoise (numSamples, 0.05f, 3), 0, 0);
    input.add (makeNoise (numSamples, 0.05f, 4), 0, 1);

    const auto through = [&] (float pan) { return runDryChain (input, "pan", pan, rate); };

    const auto centre = through (0.0f); // quiet, so the limiter is a plain gain: the stages commute
    const auto output = through (c.pan);

    if (c.skipped)
    {
        EXPECT_EQ (maxDifference (output.left, centre.left), 0.0f);
        EXPECT_EQ (maxDifference (output.right, centre.right), 0.0f);
        return;
    }

    const auto theta = std::min (1.0, std::abs (c.pan / 100.0)) * pi / 2.0;
    const auto& farIn = c.pan > 0 ? centre.left : centre.right;
    const auto& nearIn = c.pan > 0 ? centre.right : centre.left;
    const auto& farOut = c.pan > 0 ? output.left : output.right;
    const auto& nearOut = c.pan > 0 ? output.right : output.left;

    for (int i = 0; i < numSamples; ++i)
    {
        ASSERT_NEAR (farOut[(size_t) i], farIn[(size_t) i] * std::cos (theta), 1.0e-6) << "pan " << c.pan << " at " << i;
        ASSERT_NEAR (nearOut[(size_t) i], nearIn[(size_t) i] + farIn[(size_t) i] * std::sin (theta), 1.0e-6)
            << "pan " << c.pan << " at " << i;
    }

    if (std::abs (c.pan) >= 100.0f)
        EXPECT_LT (peak (farOut.data(), numSamples, 0, numSamples), 1.0e-7f);
}

INSTANTIATE_TEST_SUITE_P (Values, ProcessorPan,
                          ::testing::Values (PanCase { 0.1f, true }, PanCase { -0.1f, true }, PanCase { 0.11f, false },
                                             PanCase { -0.11f, false }, PanCase { 50.0f, false }, PanCase { -50.0f, false },
                                             PanCase { 100.0f, false }, PanCase { -100.0f, false }, PanCase { 250.0f, false }));

//==============================================================================
// Input and output gain are plain decibel gains at their ends of the range, applied from the first
// sample of the block that sets them.
TEST (ProcessorGains, DecibelLawAtTheEndsOfTheRange)
{
    constexpr double rate = 48000.0;
    constexpr int numSamples = 2048;
    Stereo input (numSamples);
    input.add (makeNoise (numSamples, 0.001f, 5), 0, -1);

    const auto through = [&] (float inDb, float outDb)
    {
        ProcessorRig rig (rate, 512);
        rig.playHead.transport = Transport::stopped;
        rig.set ("in", inDb);
        rig.set ("out", outDb);
        return rig.run (input);
    };

    const auto centre = through (0.0f, 0.0f);
    struct Case
    {
        float inDb, outDb;
    };

    for (const auto c :
         { Case { 24.0f, 0.0f }, Case { -24.0f, 0.0f }, Case { 0.0f, 24.0f }, Case { 0.0f, -24.0f }, Case { 12.0f, -12.0f } })
    {
        const auto output = through (c.inDb, c.outDb);
        const auto gain = std::pow (10.0f, (c.inDb + c.outDb) / 20.0f);

        for (int i = 0; i < numSamples; ++i)
            ASSERT_NEAR (output.left[(size_t) i], centre.left[(size_t) i] * gain, 1.0e-6f)
                << "in " << c.inDb << ", out " << c.outDb << " at " << i;
    }
}

//==============================================================================
// A block longer than the prepared maximum (and than the shifter takes in one call) is worked in the
// same pieces as short blocks: the echoes land on time and the output is that of 512-sample blocks.
TEST (ProcessorBlockShapes, BlockLongerThanPreparedGivesTheSameEchoes)
{
    constexpr double rate = 48000.0;
    constexpr int longBlock = 20000;
    ProcessorRig rig (rate, 512);
    rig.set ("time", 1000.0f);
    rig.set ("mix", 100.0f);

    Stereo input (rig.samples (3.5));
    input.add (makeToneBurst (rate, 1000.0, 0.01, 0.25f), rig.samples (0.05), -1);
    const auto output = rig.run (input, longBlock);

    const auto burstCentre = energyCentroid (input.left.data(), input.size(), 0, input.size());
    const auto echoes = measureEchoes (output.left.data(), output.size(), burstCentre, rate, 3);
    const auto burstEnergy = energy (input.left.data(), input.size(), 0, input.size());

    for (int n = 1; n <= 3; ++n)
    {
        EXPECT_GT (levelRatio (echoes[(size_t) n - 1].energy, burstEnergy), 0.05) << "echo " << n;
        EXPECT_NEAR ((echoes[(size_t) n - 1].centroid - burstCentre) / rate, n * 1.0, 0.002) << "echo " << n;
    }

    ProcessorRig shortBlocks (rate, 512);
    shortBlocks.set ("time", 1000.0f);
    shortBlocks.set ("mix", 100.0f);
    const auto expected = shortBlocks.run (input);
    EXPECT_EQ (maxDifference (output.left, expected.left), 0.0f);
    EXPECT_EQ (maxDifference (output.right, expected.right), 0.0f);
}

// A block of no samples still reads the parameters and still takes the transport edge.
TEST (ProcessorBlockShapes, ZeroLengthBlockStillTakesTheEdgeAndTheParameters)
{
    constexpr double rate = 48000.0;
    ProcessorRig rig (rate, 512);
    const auto& engine = rig.processor.delayEngine;
    juce::AudioBuffer<float> empty (2, 0);

    rig.set ("pitch", 7.0f);
    rig.set ("time", 500.0f);
    rig.processBlock (empty);
    EXPECT_EQ (engine.getParameters().pitchSemitones, 7.0f);
    EXPECT_EQ (engine.getParameters().timeMs, 500.0f);

    rig.set ("mix", 100.0f);
    Stereo input (rig.samples (0.6));
    input.add (makeToneBurst (rate, 1000.0, 0.02, 0.25f), rig.samples (0.05), -1);
    const auto before = rig.run (input);
    ASSERT_GT (echoLevel (before.left, rig.samples (0.5), before.size()), 0.05);

    rig.playHead.transport = Transport::stopped;
    rig.processBlock (empty);
    rig.playHead.transport = Transport::playing;
    const auto after = rig.runSilence (rig.samples (1.0));
    EXPECT_EQ (echoLevel (after.left, 0, after.size()), 0.0);
}

// With one input channel the host's second channel is overwritten by a copy of the first before any
// stage runs, so the echoes come out on both sides.
TEST (ProcessorBlockShapes, MonoInputIsCopiedToTheSecondChannel)
{
    constexpr double rate = 48000.0;
    ProcessorRig rig (rate, 512);
    ASSERT_TRUE (rig.useMonoInput());
    rig.set ("mix", 100.0f);

    Stereo input (rig.samples (0.7));
    input.add (makeToneBurst (rate, 1000.0, 0.02, 0.25f), rig.samples (0.05), 0);
    input.add (makeNoise (input.size(), 0.5f, 6), 0, 1); // whatever the host leaves there
    const auto output = rig.run (input);

    EXPECT_LT (maxDifference (output.left, output.right), 1.0e-6f);
    EXPECT_GT (echoLevel (output.right, rig.samples (0.3), output.size()), 0.1);
}

//==============================================================================
// A burst of NaN or infinity from the host is heard as silence: nothing non-finite goes out, it never
// reaches the echo memory and leaves nothing behind in the stages after the loop.
TEST (ProcessorBadSamples, NonFiniteBurstLeavesLaterEchoesClean)
{
    constexpr double rate = 48000.0;

    for (auto bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity() })
    {
        for (auto filter : { 0.0f, -30.0f })
        {
            ProcessorRig rig (rate, 512);
            rig.set ("filter", filter);

            const auto period = rig.samples (0.3);
            const auto start = rig.samples (0.05);
            const auto badStart = rig.samples (0.15);
            Stereo input (start + 4 * period);
            input.add (makeToneBurst (rate, 1000.0, 0.02, 0.25f), start, -1);

            for (int i = badStart; i < badStart + 64; ++i)
                input.left[(size_t) i] = input.right[(size_t) i] = bad;

            const auto output = rig.run (input);
            EXPECT_TRUE (allFinite (output.left, 0)) << bad << ", filter " << filter;
            EXPECT_TRUE (allFinite (output.right, 0)) << bad << ", filter " << filter;

            // The same run without the bad samples gives the same echoes.
            ProcessorRig cleanRig (rate, 512);
            cleanRig.set ("filter", filter);
            Stereo cleanInput (input.size());
            cleanInput.add (makeToneBurst (rate, 1000.0, 0.02, 0.25f), start, -1);
            const auto clean = cleanRig.run (cleanInput);

            const auto echoesFrom = start + period - period / 2;
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto level = echoLevel (output[ch], echoesFrom, output.size());
                const auto reference = echoLevel (clean[ch], echoesFrom, clean.size());
                EXPECT_NEAR (level / reference, 1.0, 0.02) << bad << ", filter " << filter << ", channel " << ch;
            }
        }
    }
}

// Finite but huge samples overflow to infinity on the way through +24 dB of input and output gain; that
// goes out as silence too, and the audio after it is clean.
TEST (ProcessorBadSamples, OverflowInsideTheChainGoesOutAsSilence)
{
    ProcessorRig rig (48000.0, 256);
    rig.set ("in", 24.0f);
    rig.set ("out", 24.0f);

    Stereo input (rig.samples (0.5));
    for (int i = 1000; i < 1100; ++i)
        input.left[(size_t) i] = input.right[(size_t) i] = (i % 2 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::max();
    input.add (makeToneBurst (48000.0, 1000.0, 0.05, 0.01f), rig.samples (0.2), -1);

    const auto output = rig.run (input);
    EXPECT_TRUE (allFinite (output.left, 0));
    EXPECT_TRUE (allFinite (output.right, 0));
    EXPECT_GT (echoLevel (output.left, rig.samples (0.2), rig.samples (0.25)), 0.01);
}

// Below about 36 kHz the top of the cutoff range lies above Nyquist; the cutoff is held just under it,
// so the filter stays stable: a lowpass at the top is nearly transparent, a highpass there nearly silent.
TEST (ProcessorFilter, StaysStableWhereTheCutoffRangePassesNyquist)
{
    struct Case
    {
        double rate;
        float filter;
        double lowestRms, highestRms;
    };
    const Case cases[] {
        { 22050.0, -0.51f, 0.9, 1.01 }, { 22050.0, -5.0f, 0.9, 1.01 }, { 22050.0, 100.0f, 0.0, 0.3 },
        { 32000.0, -0.51f, 0.9, 1.01 }, { 32000.0, 90.0f, 0.0, 0.8 },  { 32000.0, 100.0f, 0.0, 0.3 },
        { 8000.0, 100.0f, 0.0, 0.3 },   { 8000.0, -40.0f, 0.5, 1.01 },
    };

    for (const auto& c : cases)
    {
        const auto numSamples = (int) c.rate;
        Stereo input (numSamples);
        input.add (makeNoise (numSamples, 0.05f, 8), 0, -1);

        ProcessorRig filtered (c.rate, 512);
        filtered.playHead.transport = Transport::stopped;
        filtered.setRaw ("filter", c.filter);
        const auto output = filtered.run (input);

        ProcessorRig unfiltered (c.rate, 512);
        unfiltered.playHead.transport = Transport::stopped;
        const auto reference = unfiltered.run (input);

        ASSERT_TRUE (allFinite (output.left)) << c.rate << " Hz, filter " << c.filter;
        const auto rms = levelRatio (energy (output.left.data(), numSamples, 0, numSamples),
                                     energy (reference.left.data(), numSamples, 0, numSamples));
        EXPECT_GE (rms, c.lowestRms) << c.rate << " Hz, filter " << c.filter;
        EXPECT_LE (rms, c.highestRms) << c.rate << " Hz, filter " << c.filter;
    }
}

// What enters the echo memory below -90 dB is stored as exact zero, so tails end in silence, not in
// denormal dust; from 3.1623e-5 up it is stored as it is. The loop holds fbGain x input, so a square
// wave of stored / fbGain is either all kept or all dropped: its echo at ratio 1 comes back at the
// stored level, or the output stays exactly silent.
TEST (ProcessorEchoMemory, ValuesBelowMinus90dBAreStoredAsZero)
{
    constexpr double rate = 48000.0;
    struct Case
    {
        float stored;
        bool kept;
    };

    for (const auto c : { Case { 3.1e-5f, false }, Case { 3.2e-5f, true }, Case { -3.1e-5f, false }, Case { -3.2e-5f, true } })
    {
        SCOPED_TRACE (testing::Message() << "stored " << c.stored);
        ProcessorRig rig (rate, 512);
        rig.set ("time", 150.0f);
        rig.set ("mix", 100.0f);
        rig.processor.prepareToPlay (rate, 512);

        // 100 ms of a 1 kHz square wave on the left, ending before its echo starts.
        const auto fbGain = std::pow (10.0f, -6.0f / 20.0f);
        Stereo input (rig.samples (0.5));
        for (int i = 0; i < rig.samples (0.1); ++i)
            input.left[(size_t) i] = ((i / 24) % 2 == 0 ? 1.0f : -1.0f) * c.stored / fbGain;

        const auto output = rig.run (input);
        EXPECT_EQ (peak (output.right.data(), output.size(), 0, output.size()), 0.0f);

        if (! c.kept)
        {
            EXPECT_EQ (peak (output.left.data(), output.size(), 0, output.size()), 0.0f);
            continue;
        }

        // The steady middle of the echo, at the limiter's make-up gain.
        const auto from = rig.samples (0.18), to = rig.samples (0.23);
        const auto rms = std::sqrt (energy (output.left.data(), output.size(), from, to) / (to - from));
        EXPECT_NEAR (rms / (std::abs (c.stored) * limiterGainForQuietSignals (rate)), 1.0, 0.1);
    }
}

//==============================================================================
// Right after preparing, the dry chain already has its steady gain: no louder first millisecond.
TEST (ProcessorPrepare, FirstSamplesAfterPrepareHaveTheSteadyGain)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        ProcessorRig rig (rate, 512, false); // no play head: the dry chain alone
        const auto makeup = limiterGainForQuietSignals (rate);

        juce::AudioBuffer<float> buffer (2, 512);
        for (int i = 0; i < 512; ++i)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample (ch, i, 0.003f * std::sin (0.07f * (float) i));

        juce::AudioBuffer<float> input (buffer);
        rig.processBlock (buffer);

        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR (buffer.getSample (0, i), makeup * input.getSample (0, i), 1.0e-6f) << rate << " Hz, sample " << i;
    }
}

// Bypassed with a mono input, both sides carry the input, as when the plug-in runs.
TEST (ProcessorBypass, MonoInputIsHeardOnBothSides)
{
    constexpr double rate = 48000.0;
    ProcessorRig rig (rate, 256);
    ASSERT_TRUE (rig.useMonoInput());

    juce::AudioBuffer<float> buffer (2, 256);
    for (int i = 0; i < 256; ++i)
    {
        buffer.setSample (0, i, 0.5f * std::sin (0.1f * (float) i));
        buffer.setSample (1, i, 0.0f);
    }
    juce::AudioBuffer<float> input (buffer);
    juce::MidiBuffer midi;
    rig.processor.processBlockBypassed (buffer, midi);

    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ (buffer.getSample (0, i), input.getSample (0, i));
        EXPECT_EQ (buffer.getSample (1, i), input.getSample (0, i));
    }

    // Stereo in: both channels pass untouched.
    ProcessorRig stereo (rate, 256);
    juce::AudioBuffer<float> pair (2, 256);
    for (int i = 0; i < 256; ++i)
    {
        pair.setSample (0, i, 0.25f);
        pair.setSample (1, i, -0.5f);
    }
    stereo.processor.processBlockBypassed (pair, midi);
    EXPECT_EQ (pair.getSample (0, 100), 0.25f);
    EXPECT_EQ (pair.getSample (1, 100), -0.5f);
}

//==============================================================================
// What the editor reads while Sync is on: the tempo Sync follows and the time it gives. A block
// without a tempo, or with one out of reach, keeps the last one.
TEST (ProcessorSync, ReportsTheTempoItFollowsAndTheTimeItGives)
{
    struct Block
    {
        std::optional<double> bpm;
        double followed;
    };
    const Block blocks[] { { 90.0, 90.0 }, { std::nullopt, 90.0 }, { 5.0, 90.0 }, { 140.0, 140.0 }, { 1000.0, 1000.0 } };

    ProcessorRig rig (48000.0, 512);
    EXPECT_EQ (rig.processor.getSyncBpm(), veltrane::defaultBpm) << "before any block";
    rig.set ("division", 6.0f); // 1/8D

    for (const auto& b : blocks)
    {
        rig.playHead.setBpm (b.bpm);
        rig.runSilence (512);

        SCOPED_TRACE (b.bpm ? juce::String (*b.bpm).toStdString() + " bpm" : "no tempo");
        EXPECT_EQ (rig.processor.getSyncBpm(), b.followed);
        EXPECT_FLOAT_EQ (rig.processor.getSyncedMilliseconds(), (float) veltrane::syncedMilliseconds (6, b.followed));
    }
}
