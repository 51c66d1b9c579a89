// The delay engine: preparation, reset, the shifter rebuild and the way it works a block, with the
// real stretcher.

#include <gtest/gtest.h>

#include "EchoAnalysis.h"
#include "VeltraneDelay.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

using namespace veltrane::test;

namespace
{
using Parameters = VeltraneDelay::Parameters;

Parameters settings (float timeMs, float pitch = 0.0f, float feedbackDb = -6.0f, float mix = 100.0f, int mode = 1)
{
    Parameters p;
    p.timeMs = timeMs;
    p.pitchSemitones = pitch;
    p.feedbackDb = feedbackDb;
    p.mixPercent = mix;
    p.mode = mode;
    return p;
}

struct Channels
{
    std::vector<float> left, right;

    explicit Channels (int numSamples)
        : left ((size_t) numSamples)
        , right ((size_t) numSamples)
    {
    }
    int size() const noexcept { return (int) left.size(); }
};

/** Runs both channels through the engine in place, in calls of blockSize samples. */
Channels run (VeltraneDelay& engine, Channels audio, int blockSize)
{
    for (int start = 0; start < audio.size(); start += blockSize)
    {
        const auto n = std::min (blockSize, audio.size() - start);
        engine.process (audio.left.data() + start, audio.right.data() + start, n);
    }

    return audio;
}

/** A 20 ms Hann-windowed 1 kHz burst 50 ms in, on both sides, in a stream of the given length. */
Channels burstInput (double rate, double seconds)
{
    Channels input ((int) std::lround (seconds * rate));
    const auto burst = makeToneBurst (rate, 1000.0, 0.02, 0.25f);
    const auto start = (size_t) std::lround (0.05 * rate);

    for (size_t i = 0; i < burst.size(); ++i)
        input.left[start + i] = input.right[start + i] = burst[i];

    return input;
}

bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); });
}

long firstDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    const auto mismatch = std::mismatch (a.begin(), a.end(), b.begin());
    return mismatch.first == a.end() ? -1 : (long) (mismatch.first - a.begin());
}

/** What the line is shortened to for a time: the set time less the shifter's through-delay. */
double expectedLineDelay (const VeltraneDelay& engine, double timeMs)
{
    const auto* shifter = engine.getPitchShifter();
    const auto through = shifter != nullptr ? shifter->getThroughDelaySamples() : 0.0;
    return std::round (std::round (0.001 * timeMs * engine.getSampleRate()) - through);
}
} // namespace

//==============================================================================
TEST (DelayEngine, PrepareAt44100SizesEverything)
{
    VeltraneDelay engine;
    engine.prepare (44100.0, 512);

    EXPECT_EQ (engine.getSampleRate(), 44100.0);
    EXPECT_EQ (engine.getMaximumDelaySamples(), 198450);

    const auto* shifter = engine.getPitchShifter();
    ASSERT_NE (shifter, nullptr);
    EXPECT_TRUE (shifter->isReady());
    EXPECT_EQ (shifter->getSampleRate(), 44100);
    EXPECT_EQ (shifter->getStretcherRate(), 44100);
    EXPECT_EQ (shifter->getPitchScale(), 1.0f);

    // The defaults, reached at once: 300 ms less the shifter's through-delay at ratio 1.
    EXPECT_EQ (engine.getParameters().timeMs, 300.0f);
    EXPECT_EQ (engine.getCurrentPitchSemitones(), 0.0f);
    EXPECT_EQ (engine.getTargetLineDelaySamples(), expectedLineDelay (engine, 300.0));
    EXPECT_EQ (engine.getLineDelaySamples(), engine.getTargetLineDelaySamples());
    EXPECT_GE (engine.getMaximumPieceLength(), 1);
    EXPECT_LE (engine.getMaximumPieceLength(), engine.getTargetLineDelaySamples());
}

// The shifter is built from 8 kHz to 384 kHz. Inside that window the first echo of a burst comes
// back on the set time at the feedback level; outside it the loop still runs, without echoes.
TEST (DelayEngine, ShifterRateWindow)
{
    struct Case
    {
        double rate;
        bool shifter;
    };

    for (const auto& c : { Case { 7999.0, false }, Case { 8000.0, true }, Case { 192000.0, true }, Case { 384000.0, true },
                           Case { 384001.0, false } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz");
        VeltraneDelay engine;
        engine.setParameters (settings (300.0f));
        engine.prepare (c.rate, 256);

        EXPECT_EQ (engine.getPitchShifter() != nullptr, c.shifter);
        if (c.shifter)
            EXPECT_TRUE (engine.getPitchShifter()->isReady());

        EXPECT_EQ (engine.getMaximumDelaySamples(), (int) (4.5f * (float) c.rate));
        EXPECT_EQ (engine.getTargetLineDelaySamples(), expectedLineDelay (engine, 300.0));

        const auto input = burstInput (c.rate, 0.5);
        const auto output = run (engine, input, 256);
        ASSERT_TRUE (allFinite (output.left));
        ASSERT_TRUE (allFinite (output.right));

        const auto period = 0.3 * c.rate;
        const auto burstCentre = energyCentroid (input.left.data(), input.size(), 0, input.size());
        const auto burstEnergy = energy (input.left.data(), input.size(), 0, input.size());
        const auto echo = measureEchoes (output.left.data(), output.size(), burstCentre, period, 1)[0];

        if (! c.shifter)
        {
            EXPECT_EQ (echo.energy, 0.0);
            continue;
        }

        EXPECT_NEAR ((echo.centroid - burstCentre - period) * 1000.0 / c.rate, 0.0, 1.0) << "ms from the set time";
        EXPECT_NEAR (gainToDecibels (levelRatio (echo.energy, burstEnergy)), -6.0, 0.5) << "dB against the burst";
    }
}

// Before any preparation the engine answers with its defaults, takes settings, and a reset reaches
// them at once without a shifter to reset.
TEST (DelayEngine, ResetOfANeverPreparedEngineOnlySetsTheSettings)
{
    VeltraneDelay engine;
    const auto& defaults = engine.getParameters();
    EXPECT_EQ (defaults.timeMs, 300.0f);
    EXPECT_EQ (defaults.feedbackDb, -6.0f);
    EXPECT_EQ (defaults.mixPercent, 100.0f);
    EXPECT_EQ (defaults.pitchSemitones, 0.0f);
    EXPECT_EQ (defaults.mode, 1);
    EXPECT_EQ (engine.getPitchShifter(), nullptr);

    engine.reset();
    EXPECT_EQ (engine.getPitchShifter(), nullptr);
    EXPECT_EQ (engine.getCurrentPitchSemitones(), 0.0f);

    engine.setParameters (settings (500.0f, -7.0f, -3.0f, 40.0f, 2));
    engine.reset();
    EXPECT_EQ (engine.getParameters().timeMs, 500.0f);
    EXPECT_EQ (engine.getParameters().mode, 2);
    EXPECT_EQ (engine.getCurrentPitchSemitones(), -7.0f);
    EXPECT_EQ (engine.getPitchShifter(), nullptr);
}

// A reset empties the loop: echoes on their way, the shifter's queues, every glide and fade. The
// settings stay and are reached at once, the shifter is reset in place, and from then on the engine
// sounds like a freshly prepared one with the same settings: bit for bit, except that RubberBand
// remembers a pitch glide through its reset, in the phase of what comes out; there the echoes must
// still land within a sample of the fresh ones, at the same level.
TEST (DelayEngine, ResetEmptiesTheLoopAndKeepsTheSettings)
{
    constexpr double rate = 48000.0;
    const auto wanted = settings (500.0f, 7.0f, -1.0f, 30.0f, 2);

    VeltraneDelay fresh;
    fresh.setParameters (wanted);
    fresh.prepare (rate, 512);
    const auto input = burstInput (rate, 1.6);
    const auto expected = run (fresh, input, 512);

    for (const auto glided : { false, true })
    {
        SCOPED_TRACE (glided ? "set while running: glides before the reset" : "set before preparing");
        VeltraneDelay engine;

        if (! glided)
            engine.setParameters (wanted);

        engine.prepare (rate, 512);
        const std::set<const FastRubberBandPitchShifter*> built { engine.getPitchShifter(), engine.getSpareShifter() };
        engine.setParameters (wanted);

        // Echoes on their way; with the settings given late, halfway through a glide as well.
        run (engine, burstInput (rate, 0.56), 512);

        if (glided)
        {
            engine.setParameters (settings (500.0f, -5.0f, -1.0f, 30.0f, 2));
            run (engine, Channels ((int) (0.02 * rate)), 512);
            engine.setParameters (wanted);
            ASSERT_LT (engine.getCurrentPitchSemitones(), 6.0f);
        }

        for (int pass = 0; pass < 2; ++pass) // a second reset leaves the same state
        {
            SCOPED_TRACE (pass == 0 ? "first reset" : "second reset");
            engine.reset();

            EXPECT_EQ (engine.getParameters().timeMs, 500.0f);
            EXPECT_EQ (engine.getParameters().pitchSemitones, 7.0f);
            EXPECT_EQ (engine.getParameters().feedbackDb, -1.0f);
            EXPECT_EQ (engine.getParameters().mixPercent, 30.0f);
            EXPECT_EQ (engine.getParameters().mode, 2);
            EXPECT_EQ (engine.getCurrentPitchSemitones(), 7.0f);
            EXPECT_EQ (engine.getLineDelaySamples(), engine.getTargetLineDelaySamples());
            EXPECT_EQ (engine.getTargetLineDelaySamples(), expectedLineDelay (engine, 500.0));
            EXPECT_EQ (built.count (engine.getPitchShifter()), 1u); // reset in place, not rebuilt
            EXPECT_FALSE (engine.isRefreshingShifter());
            ASSERT_NE (engine.getPitchShifter(), nullptr);
            EXPECT_TRUE (engine.getPitchShifter()->isReady());
            EXPECT_FLOAT_EQ (engine.getPitchShifter()->getPitchScale(), std::pow (2.0f, 7.0f / 12.0f));
        }

        // Nothing comes back from before the reset. A reset in the middle of a glide leaves a
        // few samples of arithmetic dust (about 1e-16) in RubberBand's output, far below anything
        // that could be heard or enter the echo memory; anything from before would be louder by
        // more than 200 dB.
        const auto silence = run (engine, Channels ((int) (2.0 * rate)), 512);
        const auto floor = glided ? 1.0e-12f : 0.0f;
        EXPECT_LE (peak (silence.left.data(), silence.size(), 0, silence.size()), floor);
        EXPECT_LE (peak (silence.right.data(), silence.size(), 0, silence.size()), floor);

        engine.reset();
        const auto actual = run (engine, input, 512);

        if (! glided)
        {
            EXPECT_EQ (firstDifference (actual.left, expected.left), -1);
            EXPECT_EQ (firstDifference (actual.right, expected.right), -1);
        }

        // Mode 2 sends the input to the right: the echoes alternate sides from there.
        const auto burstCentre = energyCentroid (input.left.data(), input.size(), 0, input.size());
        const auto period = 0.5 * rate;

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& got = ch == 0 ? actual.left : actual.right;
            const auto& want = ch == 0 ? expected.left : expected.right;
            const auto echoes = measureEchoes (got.data(), (int) got.size(), burstCentre, period, 2);
            const auto wanted = measureEchoes (want.data(), (int) want.size(), burstCentre, period, 2);

            for (size_t n = 0; n < echoes.size(); ++n)
            {
                SCOPED_TRACE (testing::Message() << (ch == 0 ? "left" : "right") << ", echo " << n + 1);
                if (wanted[n].energy == 0.0)
                {
                    EXPECT_EQ (echoes[n].energy, 0.0);
                    continue;
                }

                // RubberBand keeps a trace of the ratio it ran at across a reset: a reset in the
                // middle of a glide may leave the later echoes a sample or two (tens of
                // microseconds) off those of a fresh engine.
                EXPECT_NEAR (echoes[n].centroid, wanted[n].centroid, 2.0);
                EXPECT_NEAR (gainToDecibels (levelRatio (echoes[n].energy, wanted[n].energy)), 0.0, 0.1);
            }
        }
    }
}

// The pitch setting maps to the shifter's ratio; the settings hold it to -12..12 semitones and keep
// the last good value for one that is not finite.
TEST (DelayEngine, RebuildBuildsTheShifterForThePitch)
{
    struct Case
    {
        float semitones;
        float ratio;
    };
    const Case cases[] {
        { 12.0f, 2.0f },
        { -12.0f, 0.5f },
        { 0.0f, 1.0f },
        { 7.0f, std::pow (2.0f, 7.0f / 12.0f) },
        { NAN, std::pow (2.0f, 7.0f / 12.0f) }, // not finite: the 7 before it stays
        { -40.0f, 0.5f },
        { 24.0f, 2.0f },
        { INFINITY, 2.0f },
        { -0.5f, std::pow (2.0f, -0.5f / 12.0f) },
    };

    VeltraneDelay engine;
    engine.prepare (48000.0, 512);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.semitones << " semitones");
        engine.setParameters (settings (300.0f, c.semitones));
        engine.rebuildPitchShifter();

        const auto* shifter = engine.getPitchShifter();
        ASSERT_NE (shifter, nullptr);
        EXPECT_TRUE (shifter->isReady());
        EXPECT_FLOAT_EQ (shifter->getPitchScale(), FastRubberBandPitchShifter::quantisePitchScale (c.ratio));
        EXPECT_EQ (shifter->getSampleRate(), 48000);
        EXPECT_EQ (shifter->getThroughDelaySamples(), shifter->getThroughDelaySamples (shifter->getPitchScale()));
        EXPECT_FLOAT_EQ (std::pow (2.0f, engine.getParameters().pitchSemitones / 12.0f), c.ratio);
    }
}

// Outside the shifter's window a preparation leaves no shifter, and the loop runs silent; the next
// preparation inside it brings the shifter and the echoes back.
TEST (DelayEngine, PrepareOutsideTheShifterWindowAndBack)
{
    VeltraneDelay engine;
    engine.setParameters (settings (300.0f, 5.0f));
    engine.prepare (400000.0, 512);
    EXPECT_EQ (engine.getPitchShifter(), nullptr);
    EXPECT_EQ (engine.getTargetLineDelaySamples(), 120000.0);

    const auto without = run (engine, burstInput (400000.0, 0.5), 512);
    ASSERT_TRUE (allFinite (without.left));
    EXPECT_EQ (peak (without.left.data(), without.size(), 0, without.size()), 0.0f);

    engine.rebuildPitchShifter();
    EXPECT_EQ (engine.getPitchShifter(), nullptr);

    engine.prepare (48000.0, 512);
    ASSERT_NE (engine.getPitchShifter(), nullptr);
    EXPECT_TRUE (engine.getPitchShifter()->isReady());
    EXPECT_FLOAT_EQ (engine.getPitchShifter()->getPitchScale(), std::pow (2.0f, 5.0f / 12.0f));

    const auto with = run (engine, burstInput (48000.0, 0.5), 512);
    EXPECT_GT (peak (with.left.data(), with.size(), (int) (0.3 * 48000.0), with.size()), 0.01f);
}

// A new prepare at another rate rebuilds the shifter for it, resizes the echo memory and jumps to the
// settings at the new rate.
TEST (DelayEngine, PrepareAgainFollowsTheNewRate)
{
    VeltraneDelay engine;
    engine.prepare (44100.0, 512);
    const auto pieceAt44100 = engine.getMaximumPieceLength();
    engine.setParameters (settings (300.0f, -12.0f));
    engine.prepare (96000.0, 1024);

    EXPECT_EQ (engine.getSampleRate(), 96000.0);
    EXPECT_EQ (engine.getMaximumDelaySamples(), 432000);
    ASSERT_NE (engine.getPitchShifter(), nullptr);
    EXPECT_EQ (engine.getPitchShifter()->getSampleRate(), 96000);
    EXPECT_EQ (engine.getPitchShifter()->getPitchScale(), 0.5f);
    EXPECT_EQ (engine.getCurrentPitchSemitones(), -12.0f);
    EXPECT_EQ (engine.getTargetLineDelaySamples(), expectedLineDelay (engine, 300.0));
    EXPECT_EQ (engine.getLineDelaySamples(), engine.getTargetLineDelaySamples());
    EXPECT_GE (engine.getMaximumPieceLength(), pieceAt44100);
}

// An automation ramp turns the pitch slowly, a little every block. Each new ratio costs the
// stretcher a new resampler table, so the shifter follows such a glide in steps of a sixteenth of a
// semitone at the finest; where the ramp stops it lands exactly on the set pitch, also between
// semitones.
TEST (DelayEngine, SlowPitchRampMovesTheShifterInSmallStepsAndLandsExactly)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    constexpr float target = 3.37f;
    VeltraneDelay engine;
    engine.setParameters (settings (300.0f));
    engine.prepare (rate, block);
    Channels audio (block);

    const auto inUse = [&] { return engine.getPitchShifter()->getPitchScale(); };
    const auto semitonesOf = [] (float ratio) { return centsBetween (ratio, 1.0) / 100.0; };
    std::set<float> ratios;
    double worstLag = 0.0;

    for (auto pitch = 0.0f; pitch < target; pitch += 0.004f) // 1.5 semitones a second
    {
        engine.setParameters (settings (300.0f, pitch));
        engine.process (audio.left.data(), audio.right.data(), block);
        ratios.insert (inUse());
        worstLag = std::max (worstLag, std::abs (semitonesOf (inUse()) - engine.getCurrentPitchSemitones()));
    }

    engine.setParameters (settings (300.0f, target));

    for (int i = 0; i < (int) rate / block; ++i)
        engine.process (audio.left.data(), audio.right.data(), block);

    // A sixteenth behind the glide, and half a step of the shifter's grid for its rounding.
    EXPECT_LE (worstLag, 1.0 / 16.0 + 0.5 / FastRubberBandPitchShifter::ratioStepsPerSemitone);
    EXPECT_LE (ratios.size(), (size_t) (target * 16.0f) + 2);
    EXPECT_EQ (inUse(), FastRubberBandPitchShifter::quantisePitchScale (std::pow (2.0f, target / 12.0f)));
    EXPECT_NEAR (semitonesOf (inUse()), target, 0.5 / FastRubberBandPitchShifter::ratioStepsPerSemitone);
}

// The engine works a block in pieces, each read from the delay line before it is written, so no
// piece may be longer than the shortest delay the line is given: 150 ms less the through-delay at
// either end of the pitch range. The line must not be held above that either, or those echoes come
// late.
TEST (DelayEngine, PieceIsNeverLongerThanTheShortestLineDelay)
{
    for (const auto rate : { 8000.0, 22050.0, 48000.0, 96000.0, 192000.0, 384000.0 })
    {
        for (const auto pitch : { -12.0f, 0.0f, 12.0f })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, pitch " << pitch);
            VeltraneDelay engine;
            engine.setParameters (settings (150.0f, pitch));
            engine.prepare (rate, 512);
            ASSERT_NE (engine.getPitchShifter(), nullptr);

            const auto piece = (double) engine.getMaximumPieceLength();
            const auto wanted = expectedLineDelay (engine, 150.0);
            EXPECT_GE (piece, (double) FastRubberBandPitchShifter::feedUnit);
            EXPECT_LE (piece, engine.getTargetLineDelaySamples());

            // The shortest time is met at every rate: the shifter's own delay leaves the line at
            // least a piece.
            EXPECT_EQ (engine.getTargetLineDelaySamples(), wanted)
                << "through-delay " << engine.getPitchShifter()->getThroughDelaySamples() << " samples";
            EXPECT_GE (wanted, piece);
        }
    }
}

// Settled at pitch 0 the loop is a plain delay: every repeat is the input n x the set time later at
// the loop gain to the nth, at every kind of rate (the
// stretcher at the host rate, at half of it, at eight times it), also after the pitch has been
// elsewhere and come back.
TEST (DelayEngine, AtPitchZeroTheRepeatsAreTheInputDelayedExactly)
{
    for (const auto rate : { 8000.0, 22050.0, 48000.0, 384000.0 })
    {
        for (const auto visitElsewhere : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz" << (visitElsewhere ? ", back from +7" : ""));
            VeltraneDelay engine;
            engine.setParameters (settings (150.0f, visitElsewhere ? 7.0f : 0.0f));
            engine.prepare (rate, 512);

            if (visitElsewhere)
            {
                auto silence = Channels ((int) rate / 2);
                run (engine, silence, 512);
                engine.setParameters (settings (150.0f, 0.0f));
                silence = run (engine, Channels ((int) rate * 3 / 2), 512); // the line's glide settles
                EXPECT_EQ (engine.getLineDelaySamples(), engine.getTargetLineDelaySamples());
            }

            EXPECT_EQ (engine.getUnisonShare(), 1.0f);

            const auto input = burstInput (rate, 0.8);
            const auto output = run (engine, input, 512);
            const auto period = (size_t) std::lround (0.15 * rate);
            const auto gain = std::pow (10.0, -6.0 / 20.0);
            double worst = 0.0;

            for (size_t t = 0; t < input.left.size(); ++t)
            {
                double expected = 0.0;

                for (size_t n = 1; n * period <= t; ++n)
                    expected += std::pow (gain, (double) n) * input.left[t - n * period];

                worst = std::max (worst, std::abs (output.left[t] - expected));
            }

            // Only what the loop snaps to zero below -90 dB is missing, and its echoes (the stretcher
            // at ratio 1 is off by ten times that after one pass, a slip of a sample by a hundred).
            EXPECT_LT (worst, 2.0 * VeltraneDelay::snapToZeroBelow)
                << "largest difference from the exact repeats (the burst peaks at 0.25)";
        }
    }
}

// A host block of any length is worked in the same pieces, so the output does not depend on how the
// host splits the stream: blocks longer than the shifter takes in one call, odd sizes and single
// samples give the same audio as short blocks.
TEST (DelayEngine, OutputDoesNotDependOnHowTheHostSplitsTheStream)
{
    constexpr double rate = 48000.0;

    for (const auto pitch : { 0.0f, 7.0f })
    {
        SCOPED_TRACE (testing::Message() << "pitch " << pitch);
        const auto wanted = settings (150.0f, pitch, -3.0f, 50.0f);
        const auto input = burstInput (rate, 1.0);

        VeltraneDelay reference;
        reference.setParameters (wanted);
        reference.prepare (rate, 64);
        const auto expected = run (reference, input, 64);
        ASSERT_GT (peak (expected.left.data(), expected.size(), (int) (0.2 * rate), expected.size()), 0.01f);

        for (const auto blockSize : { 1, 333, 512, 20000 })
        {
            VeltraneDelay engine;
            engine.setParameters (wanted);
            engine.prepare (rate, 64);
            const auto actual = run (engine, input, blockSize);
            EXPECT_EQ (firstDifference (actual.left, expected.left), -1) << "blocks of " << blockSize;
            EXPECT_EQ (firstDifference (actual.right, expected.right), -1) << "blocks of " << blockSize;
        }
    }
}
