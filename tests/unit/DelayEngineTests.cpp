// The delay engine: preparation, reset, the shifter rebuild and the way it works a block, with the
// real stretcher.

#include <gtest/gtest.h>

#include "EchoAnalysis.h"
#include "VeltraneDelay.h"
#include "dsp/pitch/PitchGrid.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

using namespace veltrane::test;

namespace
{
using Parameters = VeltraneDelay::Parameters;

Parameters settings (float timeMs, float pitch = 0.0f, float feedbackDb = -6.0f, float mix = 100.0f,
                     EchoMode mode = EchoMode::classic)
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
        float* channels[] { audio.left.data() + start, audio.right.data() + start };
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
        engine.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    return audio;
}

/** A signal 50 ms in, on both sides, in a stream of the given length. */
Channels placedInStream (double rate, double seconds, const std::vector<float>& signal)
{
    Channels input ((int) std::lround (seconds * rate));
    const auto start = (size_t) std::lround (0.05 * rate);

    for (size_t i = 0; i < signal.size(); ++i)
        input.left[start + i] = input.right[start + i] = signal[i];

    return input;
}

/** A 20 ms Hann-windowed 1 kHz burst. */
Channels burstInput (double rate, double seconds)
{
    return placedInStream (rate, seconds, makeToneBurst (rate, 1000.0, 0.02, 0.25f));
}

/** A 120 ms note at 880 Hz with 5 ms edges: a steady tone to tell its pitch by. */
Channels noteInput (double rate, double seconds)
{
    return placedInStream (rate, seconds, makeToneBurst (rate, 880.0, 0.12, 0.25f, 0.005));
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

/** The first echo of a burst: its arrival against the set time in ms, and its level against the
    burst's in dB. */
struct FirstEcho
{
    double lateMs, levelDb;
    bool heard;
};

FirstEcho firstEcho (const Channels& input, const Channels& output, double rate, double timeMs)
{
    const auto burstCentre = energyCentroid (input.left.data(), input.size(), 0, input.size());
    const auto burstEnergy = energy (input.left.data(), input.size(), 0, input.size());
    const auto period = std::round (0.001 * timeMs * rate); // the time in whole samples
    const auto echo = measureEchoes (output.left.data(), output.size(), burstCentre, period, 1)[0];
    return { (echo.centroid - burstCentre - period) * 1000.0 / rate, gainToDecibels (levelRatio (echo.energy, burstEnergy)),
             echo.energy > 0.0 };
}
} // namespace

//==============================================================================
// Prepared, the engine is at its defaults at once: the first echo comes back exactly 300 ms later at
// -6 dB, with no glide on the way; and the longest time, 4 s, fits in the line.
TEST (DelayEngine, PrepareAt44100SizesEverything)
{
    constexpr double rate = 44100.0;

    for (const auto timeMs : { 300.0f, 4000.0f })
    {
        SCOPED_TRACE (testing::Message() << timeMs << " ms");
        VeltraneDelay engine;

        if (timeMs != 300.0f)
            engine.setParameters (settings (timeMs));

        engine.prepare (rate, 512);
        EXPECT_EQ (engine.getSampleRate(), rate);
        EXPECT_EQ (engine.getParameters().timeMs, timeMs);
        EXPECT_GE (engine.getMaximumPieceLength(), (int) RubberBandCore::feedUnit);
        EXPECT_LE (engine.getMaximumPieceLength(), 0.15 * rate);

        const auto input = burstInput (rate, 0.001 * timeMs + 0.2);
        const auto echo = firstEcho (input, run (engine, input, 512), rate, timeMs);
        EXPECT_NEAR (echo.lateMs, 0.0, 1.0e-6);
        EXPECT_NEAR (echo.levelDb, -6.0, 0.01);
    }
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
    EXPECT_EQ (defaults.mode, EchoMode::classic);

    engine.reset();
    engine.setParameters (settings (500.0f, -7.0f, -3.0f, 40.0f, EchoMode::pingPongRight));
    engine.reset();
    EXPECT_EQ (engine.getParameters().timeMs, 500.0f);
    EXPECT_EQ (engine.getParameters().pitchSemitones, -7.0f);
    EXPECT_EQ (engine.getParameters().mode, EchoMode::pingPongRight);
}

// A reset empties the loop: echoes on their way, the shifter's queues, every glide and fade. The
// settings stay and are reached at once, the shifter is reset in place, and from then on the engine
// sounds like a freshly prepared one with the same settings: bit for bit, except that RubberBand
// remembers a pitch glide through its reset, in the phase of what comes out; there the echoes must
// still land within a sample of the fresh ones, at the same level.
TEST (DelayEngine, ResetEmptiesTheLoopAndKeepsTheSettings)
{
    constexpr double rate = 48000.0;
    const auto wanted = settings (500.0f, 7.0f, -1.0f, 30.0f, EchoMode::pingPongRight);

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
        engine.setParameters (wanted);

        // Echoes on their way; with the settings given late, halfway through a glide as well.
        run (engine, burstInput (rate, 0.56), 512);

        if (glided)
        {
            engine.setParameters (settings (500.0f, -5.0f, -1.0f, 30.0f, EchoMode::pingPongRight));
            run (engine, Channels ((int) (0.02 * rate)), 512);
            engine.setParameters (wanted);
        }

        for (int pass = 0; pass < 2; ++pass) // a second reset leaves the same state
        {
            SCOPED_TRACE (pass == 0 ? "first reset" : "second reset");
            engine.reset();

            EXPECT_EQ (engine.getParameters().timeMs, 500.0f);
            EXPECT_EQ (engine.getParameters().pitchSemitones, 7.0f);
            EXPECT_EQ (engine.getParameters().feedbackDb, -1.0f);
            EXPECT_EQ (engine.getParameters().mixPercent, 30.0f);
            EXPECT_EQ (engine.getParameters().mode, EchoMode::pingPongRight);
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

// The pitch setting maps to the shifter's ratio: a tone's first echo after a rebuild comes back at
// it. The settings hold it to -12..12 semitones and keep the last good value for one that is not
// finite.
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
        engine.reset();
        EXPECT_FLOAT_EQ (std::pow (2.0f, engine.getParameters().pitchSemitones / 12.0f), c.ratio);

        const auto output = run (engine, placedInStream (48000.0, 0.5, makeToneBurst (48000.0, 880.0, 0.1, 0.25f, 0.005)), 512);
        const auto echoStart = (int) (0.37 * 48000.0);
        const auto heard = estimateFrequency (output.left.data() + echoStart, 2400, 48000.0, 300.0, 2000.0);
        EXPECT_NEAR (centsBetween (heard, 880.0 * c.ratio), 0.0, 5.0);
    }
}

// Outside the shifter's window a preparation leaves no shifter, and the loop runs silent; the next
// preparation inside it brings the shifter and the echoes back.
TEST (DelayEngine, PrepareOutsideTheShifterWindowAndBack)
{
    VeltraneDelay engine;
    engine.setParameters (settings (300.0f, 5.0f));
    engine.prepare (400000.0, 512);

    const auto without = run (engine, burstInput (400000.0, 0.5), 512);
    ASSERT_TRUE (allFinite (without.left));
    EXPECT_EQ (peak (without.left.data(), without.size(), 0, without.size()), 0.0f);

    engine.rebuildPitchShifter();
    const auto stillWithout = run (engine, burstInput (400000.0, 0.5), 512);
    EXPECT_EQ (peak (stillWithout.left.data(), stillWithout.size(), 0, stillWithout.size()), 0.0f);

    engine.prepare (48000.0, 512);
    const auto with = run (engine, burstInput (48000.0, 0.5), 512);
    EXPECT_GT (peak (with.left.data(), with.size(), (int) (0.3 * 48000.0), with.size()), 0.01f);
}

// A new prepare at another rate rebuilds the shifter for it, resizes the echo memory and jumps to the
// settings at the new rate: the first echo an octave down is on time, and so is the longest.
TEST (DelayEngine, PrepareAgainFollowsTheNewRate)
{
    VeltraneDelay engine;
    engine.prepare (44100.0, 512);
    const auto pieceAt44100 = engine.getMaximumPieceLength();
    engine.setParameters (settings (300.0f, -12.0f));
    engine.prepare (96000.0, 1024);

    EXPECT_EQ (engine.getSampleRate(), 96000.0);
    EXPECT_GE (engine.getMaximumPieceLength(), pieceAt44100);

    // An octave down, heard 300 ms later.
    const auto octaveDown = run (engine, noteInput (96000.0, 0.5), 1024);
    const auto heard = estimateFrequency (octaveDown.left.data() + (int) (0.37 * 96000.0), 4800, 96000.0, 200.0, 2000.0);
    EXPECT_NEAR (centsBetween (heard, 440.0), 0.0, 5.0);

    // At pitch 0, exactly on time up to the longest time the line holds at the new rate.
    for (const auto timeMs : { 300.0f, 4000.0f })
    {
        SCOPED_TRACE (testing::Message() << timeMs << " ms");
        engine.setParameters (settings (timeMs));
        engine.reset();
        const auto input = burstInput (96000.0, 0.001 * timeMs + 0.2);
        const auto echo = firstEcho (input, run (engine, input, 1024), 96000.0, timeMs);
        EXPECT_NEAR (echo.lateMs, 0.0, 1.0e-6);
        EXPECT_NEAR (echo.levelDb, -6.0, 0.01);
    }
}

// The engine works a block in pieces, each read from the delay line before it is written, so no
// piece may be longer than the shortest delay the line is given: 150 ms less the through-delay at
// either end of the pitch range and the lead the stretcher's work runs ahead by. The line must not
// be held above that either, or those echoes come late.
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

            FastRubberBandPitchShifter shifter ((int) rate, 2, 1.0f);
            shifter.initialize();
            ASSERT_TRUE (shifter.isReady());
            auto longestThrough = 0.0;

            for (const auto ratio : { 0.5f, 1.0f, 2.0f })
                longestThrough = std::max (longestThrough, shifter.getThroughDelaySamples (ratio));

            // The stretcher's work runs a lead ahead, and the line hides it too: it must fit in what
            // the shortest delay leaves beyond the longest through-delay and a piece.
            const auto piece = (double) engine.getMaximumPieceLength();
            const auto lead = std::round (VeltraneDelay::leadSeconds * rate);
            const auto room = std::round (0.15 * rate) - longestThrough - piece;
            EXPECT_GE (piece, (double) RubberBandCore::feedUnit);
            EXPECT_LE (lead, room);

            if (pitch == 0.0f)
                std::printf ("[lead] %6d Hz: the shortest delay leaves %.1f ms beyond the longest through-delay and a piece; "
                             "the lead takes %.1f\n",
                             (int) rate, 1000.0 * room / rate, 1000.0 * lead / rate);

            // The shortest time is met: the line is not held longer than the time asks (exact at
            // pitch 0; how the stretcher times shifted notes is the echo tests' business).
            const auto input = burstInput (rate, 0.4);
            const auto echo = firstEcho (input, run (engine, input, 512), rate, 150.0);
            EXPECT_TRUE (echo.heard);

            if (pitch == 0.0f)
                EXPECT_NEAR (echo.lateMs, 0.0, 1.0e-6);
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
            }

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
