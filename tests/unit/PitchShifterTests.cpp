// The pitch shifter on the real RubberBand stretcher.

#include <gtest/gtest.h>

#include <rubberband/RubberBandStretcher.h>

#include "ShifterMeasure.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

using namespace veltrane::test;
using RubberBand::RubberBandStretcher;

namespace
{
std::unique_ptr<FastRubberBandPitchShifter> makeShifter (int rate, float ratio)
{
    auto shifter = std::make_unique<FastRubberBandPitchShifter> (rate, 2, ratio);
    shifter->initialize();
    return shifter;
}

double toMs (double samples, int rate)
{
    return 1000.0 * samples / rate;
}
float ratioOf (double semitones)
{
    return (float) std::pow (2.0, semitones / 12.0);
}

// R3 with the short window at every rate; the ratio moves on the running stretcher.
constexpr int wordR3 = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner
    | RubberBandStretcher::OptionPitchHighConsistency | RubberBandStretcher::OptionWindowShort;

bool allZero (const std::vector<float>& v, size_t begin = 0, size_t end = SIZE_MAX)
{
    end = std::min (end, v.size());
    return std::all_of (v.begin() + (std::ptrdiff_t) begin, v.begin() + (std::ptrdiff_t) end, [] (float x) { return x == 0.0f; });
}

/** Where two streams first differ, or -1 where they are the same; gtest's dump of a whole
    stream would bury the figure. */
long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return (long) std::min (a.size(), b.size());

    const auto mismatch = std::mismatch (a.begin(), a.end(), b.begin());
    return mismatch.first == a.end() ? -1 : (long) (mismatch.first - a.begin());
}

double maxAbs (const std::vector<float>& v, size_t begin, size_t end)
{
    double m = 0.0;

    for (auto i = begin; i < std::min (end, v.size()); ++i)
        m = std::max (m, (double) std::abs (v[i]));

    return m;
}
} // namespace

//==============================================================================
// The halfband pairs that move the stretcher off the host rate: a tone in the passband comes
// back at its level, delayed by exactly the figure the shifter counts into its through-delay.
TEST (HalfbandPair, PassbandToneReturnsAtItsLevelDelayedByTheStatedLatency)
{
    struct Case
    {
        const char* path;
        double cyclesPerHostSample;
    };
    const Case cases[] { { "up-down", 0.02 }, { "up-down", 0.19 }, { "up-down", 0.35 },
                         { "down-up", 0.02 }, { "down-up", 0.1 },  { "down-up", 0.17 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.path << " at " << c.cyclesPerHostSample << " cycles per host sample");
        const auto upDown = std::string (c.path) == "up-down";
        HalfbandFilter first, second;
        constexpr int length = 4000;
        const auto tone = [&] (double n) { return 0.5 * std::sin (2.0 * M_PI * c.cyclesPerHostSample * n); };
        std::vector<double> output;

        if (upDown)
        {
            for (int n = 0; n < length; ++n)
            {
                float a, b;
                first.interpolate ((float) tone (n), a, b);
                output.push_back (second.decimate (a, b));
            }
        }
        else
        {
            output.push_back (0.0); // the shifter's queue starts a sample ahead, for blocks of odd length

            for (int n = 0; n < length; n += 2)
            {
                float a, b;
                second.interpolate (first.decimate ((float) tone (n), (float) tone (n + 1)), a, b);
                output.push_back (a);
                output.push_back (b);
            }
        }

        const auto delay = upDown ? 0.5 * HalfbandFilter::upDownLatency : (double) HalfbandFilter::roundTripLatency;
        EXPECT_DOUBLE_EQ (delay, upDown ? HostRateShifter::resamplingDelaySamples (22050)
                                        : HostRateShifter::resamplingDelaySamples (384000));
        double worst = 0.0;

        for (int n = 200; n < length; ++n)
            worst = std::max (worst, std::abs (output[(size_t) n] - tone (n - delay)));

        EXPECT_LT (worst, 0.5 * 0.003) << "largest difference from the delayed tone";
    }

    // Each octave further up adds half of the one below it.
    EXPECT_DOUBLE_EQ (HostRateShifter::resamplingDelaySamples (11025), 0.75 * HalfbandFilter::upDownLatency);
    EXPECT_DOUBLE_EQ (HostRateShifter::resamplingDelaySamples (8000), 0.875 * HalfbandFilter::upDownLatency);
    EXPECT_EQ (HostRateShifter::resamplingDelaySamples (48000), 0.0);
}

// Above 192 kHz the stretcher runs at half the host rate; below 44.1 kHz at two to eight times it.
TEST (ShifterConfiguration, RateBandsPickStretcherRateAndOptions)
{
    static_assert (wordR3 == 0x24100001);

    struct Case
    {
        int rate;
        int stretcherRate;
    };
    const Case cases[] {
        { 8000, 64000 },  { 11025, 44100 },   { 16000, 64000 },   { 22050, 44100 },   { 24000, 48000 },
        { 32000, 64000 }, { 44100, 44100 },   { 48000, 48000 },   { 96000, 96000 },   { 96001, 96001 },
        { 192000, 192000 }, { 192002, 96001 }, { 352800, 176400 }, { 384000, 192000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz");

        for (const auto ratio : { 0.5f, 1.0f, 2.0f })
        {
            SCOPED_TRACE (testing::Message() << "ratio " << ratio);
            auto shifter = makeShifter (c.rate, ratio);
            ASSERT_TRUE (shifter->isReady());
            EXPECT_EQ (shifter->getSampleRate(), c.rate);
            EXPECT_EQ (shifter->getStretcherRate(), c.stretcherRate);
            EXPECT_EQ (RubberBandCore::stretcherOptions(), wordR3);
            EXPECT_EQ (shifter->getLowestPitchScale(), 0.5f);
            EXPECT_EQ (shifter->getHighestPitchScale(), 2.0f);
            EXPECT_GT (shifter->getQueuedSilence(), 0u);

            const auto through = shifter->getThroughDelaySamples();
            EXPECT_GT (through, 0.0);
            EXPECT_EQ (through, shifter->getThroughDelaySamples (ratio));
            EXPECT_EQ (shifter->getLatencySamples(), (int) std::lround (through));
        }
    }

    // 192001 Hz is odd: the stretcher takes the integer half.
    EXPECT_EQ (makeShifter (192001, 1.0f)->getStretcherRate(), 96000);
}

// The through-delay is a property of the ratio: the same whatever ratio the shifter was built at,
// and what getThroughDelaySamples() reports follows a ratio moved on the running shifter at once.
TEST (ShifterConfiguration, ThroughDelayFollowsTheRatioInUse)
{
    for (const auto rate : { 44100, 48000 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        auto moved = makeShifter (rate, 1.0f);
        ASSERT_TRUE (moved->isReady());
        const auto silence = std::vector<float> (64, 0.0f);

        for (int semitones = -12; semitones <= 12; ++semitones)
        {
            SCOPED_TRACE (testing::Message() << semitones << " semitones");
            const auto ratio = ratioOf (semitones);
            const auto built = makeShifter (rate, ratio);
            ASSERT_TRUE (built->isReady());
            EXPECT_EQ (built->getThroughDelaySamples(), built->getThroughDelaySamples (ratio));
            EXPECT_NEAR (built->getThroughDelaySamples(), moved->getThroughDelaySamples (ratio), 1.0e-9);

            const auto before = moved->getPitchScale();
            moved->setPitchScale (ratio);
            EXPECT_EQ (moved->getThroughDelaySamples(), moved->getThroughDelaySamples (ratio));
            EXPECT_EQ (moved->getLatencySamples(), (int) std::lround (moved->getThroughDelaySamples (ratio)));

            // The stretcher takes the new ratio with the next call.
            EXPECT_EQ (moved->getPitchScale(), before);
            runThrough (*moved, silence, 64);
            EXPECT_EQ (moved->getPitchScale(), FastRubberBandPitchShifter::quantisePitchScale (ratio));
        }

        // Moves are held to the range; values that are not finite are ignored.
        struct Move
        {
            float asked, held;
        };
        for (const auto m : { Move { 4.0f, 2.0f }, Move { 0.1f, 0.5f }, Move { -1.0f, 0.5f }, Move { NAN, 0.5f },
                              Move { 1.5f, 1.5f }, Move { INFINITY, 1.5f }, Move { -INFINITY, 1.5f } })
        {
            moved->setPitchScale (m.asked);
            runThrough (*moved, silence, 64);
            EXPECT_EQ (moved->getPitchScale(), FastRubberBandPitchShifter::quantisePitchScale (m.held)) << "asked " << m.asked;
            EXPECT_EQ (moved->getThroughDelaySamples(),
                       moved->getThroughDelaySamples (FastRubberBandPitchShifter::quantisePitchScale (m.held)))
                << "asked " << m.asked;
        }

        EXPECT_EQ (moved->getThroughDelaySamples (0.1f), moved->getThroughDelaySamples (0.5f));
        EXPECT_EQ (moved->getThroughDelaySamples (8.0f), moved->getThroughDelaySamples (2.0f));
    }
}

TEST (ShifterConfiguration, RatioStorageAndValidation)
{
    EXPECT_EQ (FastRubberBandPitchShifter (48000, 2, 4.0f).getPitchScale(), 1.0f);
    EXPECT_EQ (FastRubberBandPitchShifter (48000, 2, 3.99f).getPitchScale(),
               FastRubberBandPitchShifter::quantisePitchScale (3.99f));
    EXPECT_EQ (FastRubberBandPitchShifter (48000, 2, INFINITY).getPitchScale(), 1.0f);

    struct Case
    {
        int rate;
        float ratio;
        bool ready;
    };
    const Case cases[] {
        { 8000, 1.0f, true },
        { 192001, 1.0f, true },
        { 384000, 1.0f, true },
        // The stretcher hangs at a few dozen hertz, so the shifter refuses anything below 8 kHz.
        { 7999, 1.0f, false },
        { 32, 1.0f, false },
        { 1, 1.0f, false },
        { 0, 1.0f, false },
        { -48000, 1.0f, false },
        { 384001, 1.0f, false },
        { 48000, NAN, false },
        { 48000, 0.0f, false },
        { 48000, -0.0f, false },
        { 48000, -1.0f, false },
        { 48000, -INFINITY, false },
        { 48000, 3.99f, true },
        { 48000, INFINITY, true },
    };

    for (const auto& c : cases)
    {
        FastRubberBandPitchShifter shifter (c.rate, 2, c.ratio);
        EXPECT_FALSE (shifter.isReady());
        EXPECT_EQ (shifter.getLatencySamples(), 0);
        EXPECT_EQ (shifter.getThroughDelaySamples(), 0.0);
        shifter.initialize();
        EXPECT_EQ (shifter.isReady(), c.ready) << c.rate << " Hz, ratio " << c.ratio;

        if (! c.ready)
        {
            EXPECT_EQ (shifter.getLatencySamples(), 0);
            EXPECT_EQ (shifter.getThroughDelaySamples(), 0.0);
        }
    }

    // A ratio beyond 2 widens the range up to it.
    const auto wide = makeShifter (48000, 3.99f);
    EXPECT_EQ (wide->getHighestPitchScale(), FastRubberBandPitchShifter::quantisePitchScale (3.99f));
    EXPECT_EQ (wide->getLowestPitchScale(), 0.5f);
}

//==============================================================================
// A shifter that is not ready stays silent and ignores reset and ratio moves; so does one after cleanup.
TEST (ShifterLifecycle, NotReadyAndCleanedUpShiftersAreSilent)
{
    const auto input = makeSine (4096, 440.0, 48000, 0.5f);

    FastRubberBandPitchShifter unprepared (48000, 2, 1.5f);
    auto cleaned = makeShifter (48000, 1.5f);
    runThrough (*cleaned, input, 512);
    cleaned->cleanup();

    for (auto* shifter : { &unprepared, cleaned.get() })
    {
        shifter->reset();
        shifter->tryReset();
        shifter->setPitchScale (0.75f);
        EXPECT_FALSE (shifter->isReady());
        EXPECT_EQ (shifter->getLatencySamples(), 0);
        EXPECT_EQ (shifter->getThroughDelaySamples(), 0.0);

        std::vector<float> left (4096, 1.0f), right (4096, 1.0f);
        const float* in[] { input.data(), input.data() };
        float* out[] { left.data(), right.data() };
        shifter->process (in, out, 4096);
        EXPECT_TRUE (allZero (left));
        EXPECT_TRUE (allZero (right));
    }
}

// A reset refills the queue with the same leading silence and feeds the stretcher the same start pad
// as initialize(), so a reset shifter starts exactly like a fresh one: unused, after audio has
// passed, and after its ratio was moved. RubberBand keeps a memory of the ratio it last ran at for
// up to 80 ms of silence, heard only as the phase of a tone sounding from the first sample; the loop
// is empty after a reset, so the streams here start with 100 ms of silence, except at ratio 1.
TEST (ShifterLifecycle, ResetShifterStartsLikeAFreshOne)
{
    for (const auto rate : { 8000, 22050, 44100, 384000 })
        for (const auto ratio : { 0.5f, 1.0f, 1.5f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, ratio " << ratio);
            auto stream = makeSine (rate / 2, 523.0, rate, 0.3f);

            if (ratio != 1.0f)
                stream.insert (stream.begin(), (size_t) rate / 10, 0.0f);

            const auto earlier = noise (rate / 3, 5u);
            auto fresh = makeShifter (rate, ratio);
            const auto expected = runThrough (*fresh, stream, 480);

            auto unused = makeShifter (rate, ratio);
            unused->reset();
            auto used = makeShifter (rate, ratio);
            runThrough (*used, earlier, 480);
            used->reset();
            auto moved = makeShifter (rate, 1.0f / ratio);
            runThrough (*moved, earlier, 480);
            moved->setPitchScale (ratio);
            moved->reset();
            EXPECT_EQ (moved->getPitchScale(), FastRubberBandPitchShifter::quantisePitchScale (ratio));

            const std::pair<const char*, FastRubberBandPitchShifter*> resets[] { { "unused", unused.get() },
                                                                                 { "after audio", used.get() },
                                                                                 { "after a ratio move", moved.get() } };

            for (const auto& [name, shifter] : resets)
            {
                const auto actual = runThrough (*shifter, stream, 480);
                EXPECT_EQ (firstDifference (actual.left, expected.left), -1) << name;
                EXPECT_EQ (firstDifference (actual.right, expected.right), -1) << name;
                EXPECT_EQ (shifter->getUnderrunSamples(), 0u) << name;
            }
        }
}

//==============================================================================
// Output sample n depends on the input up to n only, never on where the calls begin and end: every
// split gives the same stream, at the host rate (48 kHz: the 512 + 488 walk of 1000) and at half rate
// (384 kHz, where an odd call leaves a sample waiting for its pair), and with the ratio moving.
TEST (ShifterProcessing, OutputDoesNotDependOnHowTheBlockIsSplit)
{
    struct Case
    {
        int rate;
        float ratio;
        bool moving;
    };
    const Case cases[] { { 48000, 1.0f, false }, { 48000, 1.5f, false },   { 48000, 0.5f, false },
                         { 48000, 1.0f, true },  { 384000, 0.75f, false }, { 384000, 1.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, ratio " << c.ratio << (c.moving ? ", moving" : ""));
        const auto input = noise (c.rate / 2, 99u);
        std::vector<RatioMove> moves;

        if (c.moving)
            for (int at = 1111, k = 0; at < (int) input.size(); at += c.rate / 20, ++k)
                moves.push_back ({ at, ratioOf (-12.0 + (k * 7) % 25) });

        auto reference = makeShifter (c.rate, c.ratio);
        const auto expected = runThroughWithMoves (*reference, input, 1000, moves);
        EXPECT_EQ (reference->getUnderrunSamples(), 0u);

        for (const auto callSize : { 512, 488, 333, 64, 1, 4096, 8192 })
        {
            if (callSize == 1 && c.rate > 48000)
                continue; // slow at 384 kHz, and the odd sizes already split every pair

            auto shifter = makeShifter (c.rate, c.ratio);
            const auto actual = runThroughWithMoves (*shifter, input, callSize, moves);
            EXPECT_EQ (firstDifference (actual.left, expected.left), -1) << callSize;
            EXPECT_EQ (firstDifference (actual.right, expected.right), -1) << callSize;
            EXPECT_EQ (shifter->getUnderrunSamples(), 0u);
        }
    }

    // The 512 + 488 walk of each 1000-sample block, done by hand.
    const auto input = noise (48000, 99u);
    auto reference = makeShifter (48000, 1.5f);
    const auto expected = runThrough (*reference, input, 1000);
    auto shifter = makeShifter (48000, 1.5f);
    std::vector<float> left (input.size()), right (input.size());

    for (size_t offset = 0; offset + 1000 <= input.size(); offset += 1000)
        for (const auto& [start, length] : { std::pair<size_t, int> { 0, 512 }, { 512, 488 } })
        {
            const float* in[] { input.data() + offset + start, input.data() + offset + start };
            float* out[] { left.data() + offset + start, right.data() + offset + start };
            shifter->process (in, out, length);
        }

    EXPECT_EQ (firstDifference (left, expected.left), -1);
}

// Calls the silence path must answer: zeros on every non-null output channel (nothing at all for
// a non-positive length or a null output array), and the stream goes on as if the call had never
// been made.
TEST (ShifterProcessing, RejectedCallsAreSilentAndLeaveTheStreamAlone)
{
    const auto input = makeSine (48000, 440.0, 48000, 0.5f);
    auto reference = makeShifter (48000, 2.0f);
    const auto expected = runThrough (*reference, input, 480);

    enum class Bad
    {
        tooLong,
        nullInputChannel,
        nullOutputChannel,
        nullInputs,
        nullOutputs,
        zeroLength,
        negativeLength
    };

    for (const auto bad : { Bad::tooLong, Bad::nullInputChannel, Bad::nullOutputChannel, Bad::nullInputs, Bad::nullOutputs,
                            Bad::zeroLength, Bad::negativeLength })
    {
        SCOPED_TRACE ((int) bad);
        auto shifter = makeShifter (48000, 2.0f);
        std::vector<float> left (input.size()), right (input.size());
        std::vector<float> badLeft (8193, 1.0f), badRight (8193, 1.0f);

        for (size_t offset = 0; offset < input.size(); offset += 480)
        {
            if (offset == 9600)
            {
                const float* in[] { input.data(), bad == Bad::nullInputChannel ? nullptr : input.data() };
                float* out[] { bad == Bad::nullOutputChannel ? nullptr : badLeft.data(), badRight.data() };
                const auto length = bad == Bad::tooLong ? 8193
                    : bad == Bad::zeroLength            ? 0
                    : bad == Bad::negativeLength        ? -5
                                                        : 4000;
                shifter->process (bad == Bad::nullInputs ? nullptr : in, bad == Bad::nullOutputs ? nullptr : out, length);

                const auto written = length > 0 && bad != Bad::nullOutputs ? (size_t) length : 0;
                EXPECT_TRUE (allZero (badRight, 0, written));
                EXPECT_EQ (std::count (badRight.begin(), badRight.end(), 1.0f), (std::ptrdiff_t) (8193 - written));

                if (bad != Bad::nullOutputChannel)
                    EXPECT_TRUE (allZero (badLeft, 0, written));
            }

            const float* in[] { input.data() + offset, input.data() + offset };
            float* out[] { left.data() + offset, right.data() + offset };
            shifter->process (in, out, 480);
        }

        EXPECT_EQ (firstDifference (left, expected.left), -1);
    }

    // 8192 is still a normal call: the queued silence first, then audio once the through-delay has passed.
    auto shifter = makeShifter (48000, 2.0f);
    const auto silence = shifter->getQueuedSilence();
    const auto through = (size_t) std::ceil (shifter->getThroughDelaySamples());
    ASSERT_LT (through + 480, 8192u);
    const auto out = runThrough (*shifter, std::vector<float> (input.begin(), input.begin() + 8192), 8192);
    EXPECT_EQ (firstDifference (out.left, std::vector<float> (expected.left.begin(), expected.left.begin() + 8192)), -1);
    EXPECT_TRUE (allZero (out.left, 0, silence));
    EXPECT_GT (maxAbs (out.left, through + 480, 8192), 0.1);
}

//==============================================================================
// At ratio 1 the stretcher passes a tone through nearly unchanged, so the output must be the input
// delayed by exactly the reported through-delay: nothing skipped, repeated or shifted after the
// start, and one sample either way already shows.
TEST (ShifterProcessing, RatioOneIsTheInputDelayedByTheReportedLatency)
{
    for (const auto rate : { 22050, 44100, 48000, 96000, 192000, 384000 })
    {
        SCOPED_TRACE (testing::Message() << rate << " Hz");
        auto shifter = makeShifter (rate, 1.0f);
        const auto through = shifter->getThroughDelaySamples();
        const auto latency = (size_t) shifter->getLatencySamples();
        EXPECT_EQ (through, (double) latency) << "a whole number of samples at ratio 1";

        // Two tones: the upper one makes a one-sample slip cost about 20 dB of match at every rate.
        auto input = makeSine ((int) latency + rate, 440.0, rate, 0.3f);
        const auto upper = makeSine ((int) input.size(), 4999.0, rate, 0.1f);

        for (size_t i = 0; i < input.size(); ++i)
            input[i] += upper[i];

        // Error energy against the input delayed by lag, in dB of the input's, over [begin, end).
        const auto mismatchDb = [&] (const std::vector<float>& out, size_t lag, size_t begin, size_t end)
        {
            double error = 0.0, reference = 0.0;

            for (auto n = begin; n < end; ++n)
            {
                error += std::pow ((double) out[n] - input[n - lag], 2.0);
                reference += std::pow ((double) input[n - lag], 2.0);
            }

            return 10.0 * std::log10 (error / reference + 1.0e-30);
        };

        for (int pass = 0; pass < 2; ++pass)
        {
            SCOPED_TRACE (pass == 0 ? "fresh" : "after reset");

            if (pass == 1)
                shifter->reset();

            const auto out = runThrough (*shifter, input, 441);
            EXPECT_TRUE (allZero (out.left, 0, shifter->getQueuedSilence()));
            EXPECT_EQ (shifter->getUnderrunSamples(), 0u);

            // The stretcher fades its first window in; from a quarter second on, every 10 ms matches.
            const auto begin = latency + (size_t) rate / 4, window = (size_t) rate / 100;
            double worst = -300.0;

            for (auto w = begin; w + window <= input.size(); w += window)
                worst = std::max (worst, mismatchDb (out.left, latency, w, w + window));

            const auto early = mismatchDb (out.left, latency - 1, begin, input.size());
            const auto late = mismatchDb (out.left, latency + 1, begin, input.size());
            EXPECT_LT (worst, -35.0) << "worst 10 ms against the input " << latency << " samples earlier";
            EXPECT_LT (worst, std::min (early, late) - 10.0)
                << "a sample earlier matches to " << early << " dB, a sample later to " << late << " dB";
        }
    }
}

// A sine comes out at 2^(semitones / 12) times its frequency, and at the level it went in: every
// repeat of the delay passes through again, so a loss here would compound with each echo. The same
// holds where the ratio was moved on the running shifter, as the echo loop moves it.
TEST (ShifterProcessing, SineIsTransposedBySemitones)
{
    constexpr int rate = 48000;
    const auto input = makeSine (rate, 440.0, rate, 0.5f);

    struct Case
    {
        int semitones;
        bool moved;
        int builtAt;
    };
    const Case cases[] { { -12, false, -12 }, { -5, false, -5 }, { 0, false, 0 }, { 7, false, 7 },  { 12, false, 12 },
                         { -12, true, 12 },   { -5, true, 0 },   { 7, true, 0 },  { 12, true, -12 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.semitones << " semitones" << (c.moved ? ", moved there from " : "")
                                         << (c.moved ? std::to_string (c.builtAt) : std::string()));
        const auto ratio = std::pow (2.0, c.semitones / 12.0);
        auto shifter = makeShifter (rate, ratioOf (c.builtAt));
        std::vector<RatioMove> moves;

        if (c.moved)
            moves.push_back ({ rate / 5, (float) ratio });

        const auto out = runThroughWithMoves (*shifter, input, 512, moves);
        EXPECT_EQ (shifter->getUnderrunSamples(), 0u);

        for (const auto* channel : { &out.left, &out.right })
        {
            const auto expected = 440.0 * ratio;
            const auto measured = estimateFrequency (channel->data() + rate / 2, rate / 4, rate, 0.8 * expected, 1.25 * expected);
            const auto cents = 1200.0 * std::log2 (measured / expected);
            EXPECT_NEAR (cents, 0.0, 3.0) << measured << " Hz";

            double energy = 0.0;
            for (int n = rate / 2; n < rate * 3 / 4; ++n)
                energy += (double) (*channel)[(size_t) n] * (*channel)[(size_t) n];
            const auto rmsDb = 20.0 * std::log10 (std::sqrt (energy / (rate / 4)) / (0.5 / std::sqrt (2.0)));
            EXPECT_NEAR (rmsDb, 0.0, 1.5) << "level";
        }
    }
}

// The leading silence of the queue must cover the stretcher at every rate the engine accepts and
// every ratio of the pitch range, also while the ratio jumps about, or the echo would slip later
// with each gap.
TEST (ShifterProcessing, NoUnderrunAfterTheStartAtAnyRateOrRatio)
{
    const int rates[] { 8000, 22050, 44100, 96000, 96001, 192000, 192001, 384000 };
    const float ratios[] { 0.5f, 0.53f, 0.71f, 0.944f, 1.0f, 1.06f, 1.41f, 1.89f, 1.99f, 2.0f };

    for (const auto rate : rates)
    {
        for (const auto ratio : ratios)
        {
            auto shifter = makeShifter (rate, ratio);
            const auto length = (int) (3 * shifter->getThroughDelaySamples()) + rate / 10;
            auto input = noise (length, (uint32_t) rate);

            for (int i = 0; i < length; i += rate / 7)
                input[(size_t) i] = 0.9f; // clicks stir the stretcher's transient handling

            runThrough (*shifter, input, 333);
            EXPECT_EQ (shifter->getUnderrunSamples(), 0u)
                << rate << " Hz, ratio " << ratio << ", through-delay " << shifter->getThroughDelaySamples();
        }

        // The ratio jumping to anywhere in the range every call, from the lowest and the highest.
        for (const auto start : { 0.5f, 2.0f })
        {
            auto shifter = makeShifter (rate, start);
            const auto input = noise (rate / 2, (uint32_t) rate + 1u);
            std::mt19937 random ((unsigned) rate);
            std::uniform_real_distribution<float> semitones (-12.0f, 12.0f);
            std::vector<RatioMove> moves;

            for (int at = 333; at < (int) input.size(); at += 333)
                moves.push_back ({ at, ratioOf (semitones (random)) });

            runThroughWithMoves (*shifter, input, 333, moves);
            EXPECT_EQ (shifter->getUnderrunSamples(), 0u) << rate << " Hz, ratio jumping from " << start;
        }
    }
}

//==============================================================================
// The echo loop shortens the delay line by getThroughDelaySamples(), so the shifter's real
// through-delay has to be that figure, or every repeat lands early or late and the error grows with
// each pass. On average over bursts that fall differently on the stretcher's hops it is held to a
// millisecond at every rate band; a single burst may stray by the stretcher's hop jitter (up to 8 ms
// away from ratio 1, half a millisecond at it). Checked for a fresh shifter, after a reset, and after the ratio was
// moved on the running shifter from the other end of the range. The bursts are what the loop feeds
// the shifter: notes at a repeat's level, rising out of the exact silence the loop's -90 dB snap
// leaves (the stretcher times a burst that rises out of a faint floor up to 2.5 ms differently
// shifting down).
TEST (ShifterThroughDelay, ToneBurstCentroidMatchesReportedThroughDelay)
{
    constexpr int callSize = 480;
    const int rates[] { 8000, 22050, 32000, 44100, 48000, 96000, 384000 };
    const float ratios[] { 0.5f, 0.75f, 1.0f, 1.5f, 2.0f };
    const char* passNames[] { "fresh", "after reset", "moved" };

    std::printf ("| rate | ratio | reported ms | mean error ms: fresh / after reset / moved | through-delay ms, fresh (min..max) "
                 "| after reset (min..max) | moved (min..max) | underrun samples |\n");
    std::printf ("|---|---|---|---|---|---|---|---|\n");

    for (const auto rate : rates)
    {
        // Notes of 120 ms: shorter bursts come out up to 2 ms late shifting down (see the echo tests).
        const auto burstLength = (int) (0.12 * rate);
        const auto spacing = (int) (0.4 * rate);
        std::vector<int> starts;

        for (int k = 0; k < 5; ++k)
            starts.push_back (rate / 4 + k * spacing + k * 97); // odd offsets: bursts fall differently on the stretcher's hops

        const auto total = starts.back() + spacing;
        auto input = toneBursts (total, starts, burstLength, 1000.0, rate, 0.025f);
        for (auto& x : input)
            if (std::abs (x) < VeltraneDelay::snapToZeroBelow)
                x = 0.0f;

        for (const auto ratio : ratios)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, ratio " << ratio);
            auto shifter = makeShifter (rate, ratio);
            ASSERT_TRUE (shifter->isReady());
            const auto reported = shifter->getThroughDelaySamples();
            const auto burstTolerance = (ratio == 1.0f ? 0.0005 : 0.008) * rate;
            const auto meanTolerance = 0.001 * rate;

            double lo[3] { 1e9, 1e9, 1e9 }, hi[3] { -1e9, -1e9, -1e9 }, meanError[3] {};
            size_t underruns[3] {};

            for (int pass = 0; pass < 3; ++pass)
            {
                Stereo out;

                if (pass == 1)
                    shifter->reset();

                if (pass == 2)
                {
                    // Built at the far end of the range, moved before the first burst.
                    shifter = makeShifter (rate, ratio < 1.0f ? 2.0f : 0.5f);
                    out = runThroughWithMoves (*shifter, input, callSize, { { rate / 8, ratio } });
                    EXPECT_EQ (shifter->getThroughDelaySamples(), reported);
                }
                else
                {
                    out = runThrough (*shifter, input, callSize);
                }

                underruns[pass] = shifter->getUnderrunSamples();
                const auto delays = burstDelays (input, out.left, starts, burstLength, spacing);

                for (const auto d : delays)
                {
                    lo[pass] = std::min (lo[pass], d);
                    hi[pass] = std::max (hi[pass], d);
                    meanError[pass] += (d - reported) / (double) delays.size();
                    EXPECT_NEAR (d, reported, burstTolerance) << passNames[pass];
                }

                EXPECT_NEAR (meanError[pass], 0.0, meanTolerance)
                    << passNames[pass] << ": mean of " << delays.size() << " bursts";
                EXPECT_EQ (underruns[pass], 0u) << passNames[pass];
            }

            std::printf (
                "| %d | %.2f | %.2f | %+.2f / %+.2f / %+.2f | %.2f .. %.2f | %.2f .. %.2f | %.2f .. %.2f | %zu / %zu / %zu |\n",
                rate, (double) ratio, toMs (reported, rate), toMs (meanError[0], rate), toMs (meanError[1], rate),
                toMs (meanError[2], rate), toMs (lo[0], rate), toMs (hi[0], rate), toMs (lo[1], rate), toMs (hi[1], rate),
                toMs (lo[2], rate), toMs (hi[2], rate), underruns[0], underruns[1], underruns[2]);
        }
    }
}
