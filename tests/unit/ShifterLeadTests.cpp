// The shifter run a lead ahead of where its output is taken. Worked in step, by a worker, or by a
// worker that stalls, it gives the same output bit for bit; that output is what the shifter
// without a lead gives for the same signal fed the lead later, and a restart silences what was
// still owed.

#include <gtest/gtest.h>

#include "ShifterMeasure.h"
#include "dsp/pitch/ShifterWorker.h"

#include <memory>
#include <thread>

using namespace veltrane::test;

namespace
{
struct LeadCase
{
    int rate;
    float semitones;
    int callSize;
};

void PrintTo (const LeadCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, " << c.semitones << " st, calls of " << c.callSize;
}

int leadFor (int rate)
{
    return (int) std::lround (VeltraneDelay::leadSeconds * rate);
}

/** A stream of tone bursts, the pitch moved at one point and the shifter restarted at another. */
struct Script
{
    std::vector<float> input;
    int moveAt = -1, restartAt = -1;
    float movedTo = 0.0f;
};

/** Feeds a script to a shifter in calls of callSize (cut at the moves, as the engine's pieces are). */
Stereo drive (FastRubberBandPitchShifter& shifter, const Script& script, int callSize)
{
    const auto total = (int) script.input.size();
    Stereo out (total);

    for (int offset = 0; offset < total;)
    {
        if (offset == script.moveAt)
            shifter.setPitchSemitones (script.movedTo);
        if (offset == script.restartAt)
            shifter.tryReset();

        auto n = std::min (callSize, total - offset);

        for (const auto at : { script.moveAt, script.restartAt })
            if (at > offset && at < offset + n)
                n = at - offset;

        const float* in[] { script.input.data() + offset, script.input.data() + offset };
        float* outs[] { out.left.data() + offset, out.right.data() + offset };
        shifter.process (in, outs, n);
        offset += n;
    }

    return out;
}

std::unique_ptr<FastRubberBandPitchShifter> makeShifter (int rate, float semitones, int lead)
{
    auto shifter = std::make_unique<FastRubberBandPitchShifter> (rate, 2, (float) std::pow (2.0, semitones / 12.0), lead);
    shifter->initialize();
    return shifter;
}

class ShifterLeadStream : public ::testing::TestWithParam<LeadCase>
{
};
} // namespace

TEST_P (ShifterLeadStream, SameOutputInStepOrAheadAndAsWithoutALeadFedItLater)
{
    const auto c = GetParam();
    const auto lead = leadFor (c.rate);
    const auto total = c.rate * 3 / 2;

    Script script;
    script.input = toneBursts (total, { c.rate / 10, c.rate / 2, c.rate * 6 / 10, c.rate * 11 / 10 }, c.rate / 8, 440.0, c.rate);
    script.moveAt = c.rate * 55 / 100;
    script.movedTo = c.semitones - 3.5f;
    script.restartAt = c.rate;

    // In step, as offline.
    const auto inStep = makeShifter (c.rate, c.semitones, lead);
    ASSERT_TRUE (inStep->isReady());
    const auto expected = drive (*inStep, script, c.callSize);
    EXPECT_EQ (inStep->getUnderrunSamples(), 0u);
    EXPECT_EQ (inStep->getCatchUps(), 0u);

    // Ahead, by a worker that keeps up, and by one stalled in the middle of its work: the catch-ups
    // change who works, never what comes out.
    for (const auto stall : { 0, 30 })
    {
        SCOPED_TRACE (stall > 0 ? "worker stalled" : "worker");
        const auto ahead = makeShifter (c.rate, c.semitones, lead);
        ahead->setInStep (false);
        ShifterWorker worker;
        worker.start ({ ahead.get() });

        if (stall > 0)
            worker.stallForTesting (stall, true);

        const auto got = drive (*ahead, script, c.callSize);
        worker.stop();
        EXPECT_EQ (firstDifference (got, 0, total, expected, 0), -1);
        EXPECT_EQ (ahead->getUnderrunSamples(), 0u);

        if (stall > 0)
            EXPECT_GT (ahead->getCatchUps(), 0u);
    }

    // Without a lead, fed the same signal the lead later, with the move the lead later: the same,
    // up to where the restart silences what was still owed.
    const auto plain = makeShifter (c.rate, c.semitones, 0);
    EXPECT_DOUBLE_EQ (inStep->getThroughDelaySamplesAt (c.semitones), plain->getThroughDelaySamplesAt (c.semitones) + lead);
    Script later;
    later.input.assign ((size_t) lead, 0.0f);
    later.input.insert (later.input.end(), script.input.begin(), script.input.begin() + script.restartAt - lead);
    later.moveAt = script.moveAt + lead;
    later.movedTo = script.movedTo;
    const auto plainOut = drive (*plain, later, c.callSize);
    EXPECT_EQ (firstDifference (expected, 0, script.restartAt - lead, plainOut, 0), -1);

    // After the restart: silence for the lead, then a fresh shifter's output for the input since.
    for (int i = script.restartAt - lead; i < script.restartAt + lead; ++i)
        ASSERT_EQ (expected.left[(size_t) i], 0.0f) << "sample " << i;

    // And then it is heard again.
    EXPECT_GT (peak (expected.left.data(), total, script.restartAt + lead, total), 0.1f);
}

INSTANTIATE_TEST_SUITE_P (RatesPitchesCalls, ShifterLeadStream,
                          ::testing::Values (LeadCase { 48000, -5.0f, 128 }, LeadCase { 48000, 7.0f, 64 }, LeadCase { 48000, 0.0f, 8192 },
                                             LeadCase { 44100, -12.0f, 441 }, LeadCase { 96000, 12.0f, 1000 },
                                             LeadCase { 8000, 5.0f, 64 }, LeadCase { 22050, -7.0f, 256 },
                                             LeadCase { 384000, 3.0f, 4096 }));
