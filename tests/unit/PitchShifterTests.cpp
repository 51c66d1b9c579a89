// The pitch shifter on the real RubberBand stretcher.

#include <gtest/gtest.h>

#include <rubberband/RubberBandStretcher.h>

#include "ShifterMeasure.h"

#include <cmath>
#include <cstdio>

using namespace shifter_measure;
using RubberBand::RubberBandStretcher;

namespace
{
std::unique_ptr<FastRubberBandPitchShifter> makeShifter (int rate, float ratio)
{
    auto shifter = std::make_unique<FastRubberBandPitchShifter> (rate, 2, ratio);
    shifter->initialize();
    return shifter;
}

double toMs (double samples, int rate)    { return 1000.0 * samples / rate; }

constexpr int wordLong = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionTransientsMixed
                       | RubberBandStretcher::OptionWindowLong | RubberBandStretcher::OptionSmoothingOn;
constexpr int wordMid  = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionTransientsSmooth
                       | RubberBandStretcher::OptionWindowShort;
constexpr int wordHigh = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionTransientsSmooth
                       | RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionSmoothingOn;

bool allZero (const std::vector<float>& v, size_t begin = 0, size_t end = SIZE_MAX)
{
    end = std::min (end, v.size());
    return std::all_of (v.begin() + (std::ptrdiff_t) begin, v.begin() + (std::ptrdiff_t) end,
                        [] (float x) { return x == 0.0f; });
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
TEST (ShifterConfiguration, RateBandsPickBlockSizeOptionsAndLatency)
{
    static_assert (wordLong == 0xA00101 && wordMid == 0x100201 && wordHigh == 0x900201);

    struct Case { int rate; size_t blockSize; int options; size_t nominal; bool nominalIsReported; };
    const Case cases[] {
        { 8000,   256,  wordLong, 400,  false },
        { 22050,  256,  wordLong, 1102, false },    // 1103 when rounded; clamped to the integer part of 50 ms
        { 31999,  256,  wordLong, 1599, false },
        { 32000,  512,  wordMid,  1600, false },
        { 44100,  512,  wordMid,  2205, true },
        { 48000,  512,  wordMid,  2400, true },
        { 96000,  512,  wordMid,  4800, true },
        { 96001,  1024, wordHigh, 4800, false },
        { 192000, 1024, wordHigh, 9600, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz");

        // Ratio 0.5 needs the most buffering, 1.0 the least.
        for (const auto ratio : { 0.5f, 1.0f })
        {
            auto shifter = makeShifter (c.rate, ratio);
            ASSERT_TRUE (shifter->isReady());
            EXPECT_EQ (shifter->getBlockSize(), c.blockSize);
            EXPECT_EQ (shifter->getOptions(), c.options);
            EXPECT_EQ (shifter->getNominalLatencySamples(), c.nominal);

            const auto latency = (size_t) shifter->getLatencySamples();
            EXPECT_GE (latency, c.nominal);

            if (c.nominalIsReported)
                EXPECT_EQ (latency, c.nominal);

            // The queues hold the leading silence plus a sub-block and the stretcher's bursts.
            EXPECT_EQ (shifter->getFifoCapacity(), c.blockSize + latency + 4096);
        }
    }

    // Where the stretcher needs more than 50 ms, the report says so.
    EXPECT_GT (makeShifter (22050, 0.5f)->getLatencySamples(), 5000);
    EXPECT_GT (makeShifter (32000, 0.5f)->getLatencySamples(), 1600);
}

TEST (ShifterConfiguration, LatencyAt48kIs2400AcrossThePitchRange)
{
    for (int semitones = -12; semitones <= 12; ++semitones)
    {
        const auto shifter = makeShifter (48000, std::pow (2.0f, (float) semitones / 12.0f));
        EXPECT_EQ (shifter->getLatencySamples(), 2400) << semitones << " semitones";
    }

    EXPECT_EQ (makeShifter (44100, 1.0f)->getLatencySamples(), 2205);
}

TEST (ShifterConfiguration, RatioStorageAndValidation)
{
    EXPECT_EQ (FastRubberBandPitchShifter (48000, 2, 4.0f).getPitchScale(), 1.0f);
    EXPECT_EQ (FastRubberBandPitchShifter (48000, 2, 3.99f).getPitchScale(), 3.99f);
    EXPECT_EQ (FastRubberBandPitchShifter (48000, 2, INFINITY).getPitchScale(), 1.0f);

    struct Case { int rate; float ratio; bool ready; };
    const Case cases[] {
        { 8000, 1.0f, true }, { 384000, 1.0f, true },
        // The stretcher hangs at a few dozen hertz, so the shifter refuses anything below 8 kHz.
        { 7999, 1.0f, false }, { 32, 1.0f, false }, { 1, 1.0f, false },
        { 0, 1.0f, false }, { -48000, 1.0f, false }, { 384001, 1.0f, false },
        { 48000, NAN, false }, { 48000, 0.0f, false }, { 48000, -0.0f, false },
        { 48000, -1.0f, false }, { 48000, -INFINITY, false },
        { 48000, 3.99f, true }, { 48000, INFINITY, true },
    };

    for (const auto& c : cases)
    {
        FastRubberBandPitchShifter shifter (c.rate, 2, c.ratio);
        EXPECT_FALSE (shifter.isReady());
        EXPECT_EQ (shifter.getLatencySamples(), 0);
        shifter.initialize();
        EXPECT_EQ (shifter.isReady(), c.ready) << c.rate << " Hz, ratio " << c.ratio;

        if (! c.ready)
            EXPECT_EQ (shifter.getLatencySamples(), 0);
    }
}

//==============================================================================
// A shifter that is not ready stays silent and ignores reset; so does one after cleanup.
TEST (ShifterLifecycle, NotReadyAndCleanedUpShiftersAreSilent)
{
    const auto input = sine (4096, 440.0, 48000);

    FastRubberBandPitchShifter unprepared (48000, 2, 1.5f);
    auto cleaned = makeShifter (48000, 1.5f);
    runThrough (*cleaned, input, 512);
    cleaned->cleanup();

    for (auto* shifter : { &unprepared, cleaned.get() })
    {
        shifter->reset();
        EXPECT_FALSE (shifter->isReady());
        EXPECT_EQ (shifter->getLatencySamples(), 0);

        std::vector<float> left (4096, 1.0f), right (4096, 1.0f);
        const float* in[] { input.data(), input.data() };
        float* out[] { left.data(), right.data() };
        shifter->process (in, out, 4096);
        EXPECT_TRUE (allZero (left));
        EXPECT_TRUE (allZero (right));
    }
}

// The reset primes the stretcher with zeros (256 from 20480 Hz up, 100 at 8 kHz); they count as
// part of its start pad, so a reset shifter starts exactly like a fresh one. (After audio has
// passed, RubberBand's reset keeps some phase state, so only the timing is the same then; the
// through-delay tests check that.)
TEST (ShifterLifecycle, ResetShifterStartsLikeAFreshOne)
{
    for (const auto rate : { 8000, 22050, 44100 })
        for (const auto ratio : { 0.5f, 1.0f, 1.5f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, ratio " << ratio);
            const auto stream = sine (rate, 523.0, rate, 0.3f);
            auto fresh = makeShifter (rate, ratio);
            auto used = makeShifter (rate, ratio);
            used->reset();

            const auto expected = runThrough (*fresh, stream, 480);
            const auto actual = runThrough (*used, stream, 480);
            EXPECT_EQ (actual.left, expected.left);
            EXPECT_EQ (actual.right, expected.right);
            EXPECT_EQ (used->getUnderrunSamples(), 0u);
        }
}

//==============================================================================
// With the start aligned, output sample n is input sample n - latency whatever the call sizes,
// so the sub-block walk (1000 = 512 + 488 at 48 kHz) and every other split give the same stream.
TEST (ShifterProcessing, OutputDoesNotDependOnHowTheBlockIsSplit)
{
    const auto input = noise (48000, 99u);
    auto reference = makeShifter (48000, 1.5f);
    const auto expected = runThrough (*reference, input, 1000);

    for (const auto callSize : { 512, 488, 64, 4096, 8192 })
    {
        auto shifter = makeShifter (48000, 1.5f);
        const auto actual = runThrough (*shifter, input, callSize);
        EXPECT_EQ (actual.left, expected.left) << callSize;
        EXPECT_EQ (shifter->getUnderrunSamples(), 0u);
    }

    // The 512 + 488 walk of each 1000-sample block, done by hand.
    auto shifter = makeShifter (48000, 1.5f);
    std::vector<float> left (input.size()), right (input.size());

    for (size_t offset = 0; offset + 1000 <= input.size(); offset += 1000)
        for (const auto& [start, length] : { std::pair<size_t, int> { 0, 512 }, { 512, 488 } })
        {
            const float* in[] { input.data() + offset + start, input.data() + offset + start };
            float* out[] { left.data() + offset + start, right.data() + offset + start };
            shifter->process (in, out, length);
        }

    EXPECT_EQ (left, expected.left);
}

// Calls the silence path must answer: zeros on every non-null output channel (nothing at all for
// a non-positive length or a null output array), and the stream goes on as if the call had never
// been made.
TEST (ShifterProcessing, RejectedCallsAreSilentAndLeaveTheStreamAlone)
{
    const auto input = sine (48000, 440.0, 48000);
    auto reference = makeShifter (48000, 2.0f);
    const auto expected = runThrough (*reference, input, 480);

    enum class Bad { tooLong, nullInputChannel, nullOutputChannel, nullInputs, nullOutputs, zeroLength, negativeLength };

    for (const auto bad : { Bad::tooLong, Bad::nullInputChannel, Bad::nullOutputChannel, Bad::nullInputs,
                            Bad::nullOutputs, Bad::zeroLength, Bad::negativeLength })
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
                const auto length = bad == Bad::tooLong ? 8193 : bad == Bad::zeroLength ? 0
                                  : bad == Bad::negativeLength ? -5 : 4000;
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

        EXPECT_EQ (left, expected.left);
    }

    // 8192 is still a normal call: silence for the latency, then audio.
    auto shifter = makeShifter (48000, 2.0f);
    const auto out = runThrough (*shifter, std::vector<float> (input.begin(), input.begin() + 8192), 8192);
    EXPECT_EQ (out.left, std::vector<float> (expected.left.begin(), expected.left.begin() + 8192));
    EXPECT_TRUE (allZero (out.left, 0, 2400));
    EXPECT_GT (maxAbs (out.left, 2400, 8192), 0.1);
}

//==============================================================================
// At ratio 1 the stretcher passes audio through unchanged, so the output must be the input
// delayed by exactly the reported latency: nothing skipped, repeated or shifted after the start.
TEST (ShifterProcessing, RatioOneIsTheInputDelayedByTheReportedLatency)
{
    struct Case { int rate; double tolerance; };
    // The long window (22.05 kHz) and the 192 kHz band resynthesise less exactly.
    const Case cases[] { { 44100, 1.0e-5 }, { 48000, 1.0e-5 }, { 96000, 1.0e-5 }, { 22050, 2.0e-3 }, { 192000, 1.0e-2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz");
        auto shifter = makeShifter (c.rate, 1.0f);
        const auto latency = (size_t) shifter->getLatencySamples();
        auto input = sine ((int) latency + c.rate, 440.0, c.rate, 0.4f);
        const auto hiss = noise ((int) input.size(), 4321u, 0.1f);

        for (size_t i = 0; i < input.size(); ++i)
            input[i] += hiss[i];

        for (int pass = 0; pass < 2; ++pass)
        {
            if (pass == 1)
                shifter->reset();

            const auto out = runThrough (*shifter, input, 441);
            EXPECT_TRUE (allZero (out.left, 0, latency));

            // The stretcher fades its first window in; from then on the match is exact.
            double worst = 0.0;

            for (size_t n = latency + (size_t) c.rate / 4; n < input.size(); ++n)
                worst = std::max (worst, (double) std::abs (out.left[n] - input[n - latency]));

            EXPECT_LT (worst, c.tolerance) << (pass == 0 ? "fresh" : "after reset");
            EXPECT_EQ (shifter->getUnderrunSamples(), 0u);
        }
    }
}

// A sine comes out at 2^(semitones / 12) times its frequency, and at the level it went in: every
// repeat of the delay passes through again, so a loss here would compound with each echo.
TEST (ShifterProcessing, SineIsTransposedBySemitones)
{
    constexpr int rate = 48000;
    const auto input = sine (rate * 4 / 5, 440.0, rate);

    for (const auto semitones : { -12, -5, 0, 7, 12 })
    {
        const auto ratio = std::pow (2.0, semitones / 12.0);
        auto shifter = makeShifter (rate, (float) ratio);
        const auto out = runThrough (*shifter, input, 512);

        for (const auto* channel : { &out.left, &out.right })
        {
            const auto expected = 440.0 * ratio;
            const auto measured = dominantFrequency (*channel, rate / 2, rate * 3 / 4, 0.8 * expected, 1.25 * expected, rate);
            const auto cents = 1200.0 * std::log2 (measured / expected);
            EXPECT_NEAR (cents, 0.0, 3.0) << semitones << " semitones: " << measured << " Hz";

            double energy = 0.0;
            for (int n = rate / 2; n < rate * 3 / 4; ++n)
                energy += (double) (*channel)[(size_t) n] * (*channel)[(size_t) n];
            const auto rmsDb = 20.0 * std::log10 (std::sqrt (energy / (rate / 4)) / (0.5 / std::sqrt (2.0)));
            // Shifting a lone sine down, the stretcher's level depends on where the tone starts
            // against its analysis frames (several dB either way), so only upward shifts are held
            // to their level here.
            if (semitones >= 0)
                EXPECT_NEAR (rmsDb, 0.0, 1.5) << semitones << " semitones: level";
        }
    }
}

// The buffering the reported latency allows for must cover the stretcher at every rate the
// engine accepts and every ratio of the pitch range, or the echo would slip later with each gap.
TEST (ShifterProcessing, NoUnderrunAfterTheStartAtAnyRateOrRatio)
{
    const int rates[] { 8000, 22050, 31999, 32000, 44100, 96000, 96001, 192000 };
    const float ratios[] { 0.5f, 0.53f, 0.71f, 0.944f, 1.0f, 1.06f, 1.41f, 1.89f, 1.99f, 2.0f };

    for (const auto rate : rates)
        for (const auto ratio : ratios)
        {
            auto shifter = makeShifter (rate, ratio);
            const auto length = 3 * shifter->getLatencySamples() + rate / 10;
            auto input = noise (length, (uint32_t) rate);

            for (int i = 0; i < length; i += rate / 7)
                input[(size_t) i] = 0.9f;   // clicks stir the long window's transient handling

            runThrough (*shifter, input, 333);
            EXPECT_EQ (shifter->getUnderrunSamples(), 0u) << rate << " Hz, ratio " << ratio
                                                          << ", latency " << shifter->getLatencySamples();
        }
}

//==============================================================================
// The echo loop shortens the delay line by getLatencySamples(), so the shifter's real through-delay
// has to be that figure, or every repeat lands early and the error grows with each pass.
TEST (ShifterThroughDelay, ToneBurstCentroidMatchesReportedLatency)
{
    constexpr int callSize = 480;
    const int rates[] { 44100, 48000, 96000 };
    const float ratios[] { 0.5f, 0.75f, 1.0f, 1.5f, 2.0f };

    std::printf ("| rate | ratio | reported ms | through-delay ms, fresh (min..max) | after reset (min..max) | underrun samples |\n");
    std::printf ("|---|---|---|---|---|---|\n");

    for (const auto rate : rates)
    {
        const auto burstLength = rate / 40;     // 25 ms
        const auto spacing = (int) (0.3 * rate);
        std::vector<int> starts;

        for (int k = 0; k < 5; ++k)
            starts.push_back (rate / 4 + k * spacing + k * 97);  // odd offsets: bursts fall differently on the stretcher's hops

        const auto total = starts.back() + spacing;
        const auto input = toneBursts (total, starts, burstLength, 1000.0, rate);

        for (const auto ratio : ratios)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, ratio " << ratio);
            auto shifter = makeShifter (rate, ratio);
            ASSERT_TRUE (shifter->isReady());
            const auto reported = shifter->getLatencySamples();
            const auto tolerance = (ratio == 1.0f ? 0.0005 : 0.008) * rate;

            double lo[2] { 1e9, 1e9 }, hi[2] { -1e9, -1e9 };
            size_t underruns[2] {};

            for (int pass = 0; pass < 2; ++pass)
            {
                if (pass == 1)
                    shifter->reset();

                const auto out = runThrough (*shifter, input, callSize);
                underruns[pass] = shifter->getUnderrunSamples();

                for (const auto d : burstDelays (input, out.left, starts, burstLength, spacing))
                {
                    lo[pass] = std::min (lo[pass], d);
                    hi[pass] = std::max (hi[pass], d);
                    EXPECT_NEAR (d, reported, tolerance) << (pass == 0 ? "fresh" : "after reset");
                }

                EXPECT_EQ (underruns[pass], 0u) << (pass == 0 ? "fresh" : "after reset");
            }

            std::printf ("| %d | %.2f | %.2f | %.2f .. %.2f | %.2f .. %.2f | %zu / %zu |\n", rate, (double) ratio,
                         toMs (reported, rate), toMs (lo[0], rate), toMs (hi[0], rate),
                         toMs (lo[1], rate), toMs (hi[1], rate), underruns[0], underruns[1]);
        }
    }
}
