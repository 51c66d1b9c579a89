// The shifter handover on the real stretcher: the shifter in use is reset and moved in place, and
// once a move has settled away from pitch 0 a fresh spare warms up, is crossfaded in without a seam,
// and takes over.

#include <gtest/gtest.h>

#include "EchoAnalysis.h"
#include "VeltraneDelay.h"
#include "dsp/pitch/PitchGrid.h"
#include "dsp/pitch/ShifterHandover.h"

#include <cmath>
#include <memory>
#include <vector>

using namespace veltrane::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int piece = 128;

std::unique_ptr<FastRubberBandPitchShifter> makeShifter()
{
    auto shifter = std::make_unique<FastRubberBandPitchShifter> ((int) rate, 2, 1.0f);
    shifter->initialize();
    return shifter;
}

/** A handover with two fresh shifters at pitch 0. */
struct Rig
{
    Rig (bool withSpare = true)
    {
        handover.prepare (rate, piece);
        handover.setShifters (makeShifter(), withSpare ? makeShifter() : nullptr);
        handover.reset (0.0f);
    }

    /** Runs pieces of a steady 440 Hz tone through, telling the handover the pitch each piece;
        returns the left output. */
    std::vector<float> run (int pieces, float semitones, bool settled)
    {
        std::vector<float> out ((size_t) (pieces * piece)), right ((size_t) piece);

        for (int p = 0; p < pieces; ++p)
        {
            handover.startPiece (semitones, settled, piece);
            std::vector<float> tap ((size_t) piece);

            for (int i = 0; i < piece; ++i, ++phase)
                tap[(size_t) i] = 0.25f * (float) std::sin (2.0 * pi * 440.0 * phase / rate);

            EXPECT_TRUE (handover.process (tap.data(), tap.data(), out.data() + p * piece, right.data(), piece));
        }

        return out;
    }

    ShifterHandover handover;
    long phase = 0;
};
} // namespace

// A reset and a move work on the shifter in use, in place: it is never replaced by them, and it
// runs at the grid pitch asked for.
TEST (ShifterHandover, ResetAndMovesKeepTheShifterInUse)
{
    Rig rig;
    const auto* first = rig.handover.getShifter();
    ASSERT_NE (first, nullptr);

    rig.handover.moveTo (7.0f);
    rig.run (4, 7.0f, false);
    EXPECT_EQ (rig.handover.getShifter(), first);
    EXPECT_EQ (first->getPitchScale(), PitchGrid::quantise (std::pow (2.0f, 7.0f / 12.0f)));

    rig.handover.reset (-3.3f);
    EXPECT_EQ (rig.handover.getShifter(), first) << "reset in place, not rebuilt";
    EXPECT_FALSE (rig.handover.isHandingOver());
    EXPECT_EQ (first->getPitchScale(), PitchGrid::quantise (std::pow (2.0f, -3.3f / 12.0f)));
    EXPECT_EQ (rig.handover.getThroughDelaySamples (-3.3f), first->getThroughDelaySamplesAt (-3.3f));
}

// Settled away from pitch 0 after a move, the spare is reset at the pitch, fed until its output has
// caught up (its through-delay), crossfaded in over 20 ms and swapped in. Never without a move, at
// pitch 0, or without a spare.
TEST (ShifterHandover, ASettledMoveHandsOverToTheSpare)
{
    Rig rig;
    const auto* first = rig.handover.getShifter();

    rig.run (8, 0.0f, true);
    EXPECT_FALSE (rig.handover.isHandingOver()) << "no move since the reset";

    rig.handover.moveTo (7.0f);
    rig.run (1, 7.0f, false);
    EXPECT_FALSE (rig.handover.isHandingOver()) << "still gliding";

    rig.run (1, 7.0f, true);
    ASSERT_TRUE (rig.handover.isHandingOver());

    int pieces = 1;
    while (rig.handover.isHandingOver() && pieces < 1000)
    {
        rig.run (1, 7.0f, true);
        ++pieces;
    }

    EXPECT_NE (rig.handover.getShifter(), first);
    EXPECT_EQ (rig.handover.getShifter()->getPitchScale(), PitchGrid::quantise (std::pow (2.0f, 7.0f / 12.0f)));

    // Warming for the through-delay, then the 20 ms crossfade, in whole pieces.
    const auto through = rig.handover.getThroughDelaySamples (7.0f);
    const auto expected = std::ceil ((through + piece) / piece) + std::ceil (ShifterHandover::crossfadeSeconds * rate / piece);
    EXPECT_NEAR (pieces, expected, 2.0);

    rig.run (20, 7.0f, true);
    EXPECT_FALSE (rig.handover.isHandingOver()) << "the new shifter has not moved since its reset";

    Rig alone (false);
    alone.handover.moveTo (7.0f);
    alone.run (20, 7.0f, true);
    EXPECT_FALSE (alone.handover.isHandingOver());
}

// The handover is not heard: a steady tone keeps its level and makes no step larger than a clean
// tone's own across the crossfade and the swap.
TEST (ShifterHandover, TheCrossfadeIsSeamless)
{
    Rig rig;
    rig.handover.moveTo (7.0f);
    const auto settled = rig.run (200, 7.0f, false); // half a second for the shifter to settle at +7
    rig.handover.startPiece (7.0f, true, piece);
    ASSERT_TRUE (rig.handover.isHandingOver());

    const auto across = rig.run (300, 7.0f, true);
    ASSERT_FALSE (rig.handover.isHandingOver());

    const auto shiftedFrequency = 440.0 * std::pow (2.0, 7.0 / 12.0);
    const auto before = sineAmplitude (settled.data() + settled.size() / 2, (int) settled.size() / 2, shiftedFrequency, rate);
    const auto after = sineAmplitude (across.data() + across.size() / 2, (int) across.size() / 2, shiftedFrequency, rate);
    EXPECT_NEAR (gainToDecibels (after / before), 0.0, 0.1);
    EXPECT_LE (largestStep (across), 1.1 * sineStep (before, shiftedFrequency, rate));
}
