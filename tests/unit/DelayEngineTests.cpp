// The delay engine: preparation, reset and the shifter rebuild, with the real stretcher.

#include <gtest/gtest.h>

#include "VeltraneDelay.h"

#include <cmath>

namespace
{
// What the echo memory hands back after `delay` samples: write one impulse and read until it shows.
int impulseArrival (VeltraneDelay& engine, float delay, int limit)
{
    engine.delayLine.setDelay (delay);

    for (int i = 0; i < limit; ++i)
    {
        const auto out = engine.delayLine.popSample (0);
        engine.delayLine.pushSample (0, i == 0 ? 1.0f : 0.0f);
        engine.delayLine.popSample (1);
        engine.delayLine.pushSample (1, 0.0f);

        if (out > 0.5f)
            return i;
    }

    return -1;
}
} // namespace

TEST (DelayEngine, PrepareAt44100SizesEverything)
{
    VeltraneDelay engine;
    engine.prepare (44100.0f, 512);

    EXPECT_EQ (engine.delayLine.getMaximumDelayInSamples(), 198450);
    EXPECT_EQ (engine.delayedBuffer.getNumChannels(), 2);
    EXPECT_EQ (engine.delayedBuffer.getNumSamples(), 512);
    EXPECT_EQ (engine.shiftedBuffer.getNumChannels(), 2);
    EXPECT_EQ (engine.shiftedBuffer.getNumSamples(), 512);
    ASSERT_NE (engine.pitchShifter, nullptr);
    EXPECT_TRUE (engine.pitchShifter->isReady());
    EXPECT_EQ (engine.pitchShifter->getBlockSize(), 512u);
    EXPECT_EQ (engine.pitchShifter->getLatencySamples(), 2205);
}

// The shifter is built only from 8 kHz to 192 kHz; outside that the echoes are still stored.
TEST (DelayEngine, ShifterRateWindow)
{
    struct Case { float rate; bool shifter; };

    for (const auto& c : { Case { 7999.0f, false }, Case { 8000.0f, true }, Case { 192000.0f, true }, Case { 192001.0f, false } })
    {
        SCOPED_TRACE (c.rate);
        VeltraneDelay engine;
        engine.prepare (c.rate, 256);
        engine.reset();

        EXPECT_EQ (engine.pitchShifter != nullptr, c.shifter);
        if (c.shifter)
            EXPECT_TRUE (engine.pitchShifter->isReady());

        EXPECT_EQ (engine.delayLine.getMaximumDelayInSamples(), (int) (4.5f * c.rate));
        EXPECT_EQ (impulseArrival (engine, 300.0f, 1000), 300);
    }
}

TEST (DelayEngine, ResetOfANeverPreparedEngineOnlySetsTheDefaults)
{
    VeltraneDelay engine;
    engine.reset();

    EXPECT_EQ (engine.feedbackDb.getTargetValue(), -6.0f);
    EXPECT_EQ (engine.feedbackDb.getCurrentValue(), -6.0f);
    EXPECT_EQ (engine.mixPercent.getTargetValue(), 100.0f);
    EXPECT_EQ (engine.mixPercent.getNextValue(), 100.0f);
    EXPECT_EQ (engine.pitchShifter, nullptr);
    EXPECT_EQ (engine.delayedBuffer.getNumSamples(), 0);
    EXPECT_EQ (engine.shiftedBuffer.getNumSamples(), 0);

    // No rate, no reset at all.
    VeltraneDelay unrated;
    unrated.sampleRate = 0.0f;
    unrated.reset();
    EXPECT_EQ (unrated.feedbackDb.getTargetValue(), 0.0f);
    EXPECT_EQ (unrated.mixPercent.getTargetValue(), 0.0f);
}

TEST (DelayEngine, ResetClearsEchoesAndKeepsTheSettings)
{
    VeltraneDelay engine;
    engine.prepare (48000.0f, 512);
    engine.mode = 2;
    engine.pitchSemitones = 7.0f;
    engine.lastDelaySamples = 1000.0f;
    engine.delayLine.setDelay (1000.0f);
    engine.feedbackDb.setTargetValue (-1.0f);
    engine.mixPercent.setTargetValue (30.0f);

    for (int i = 0; i < 500; ++i)
    {
        engine.delayLine.pushSample (0, 0.7f);
        engine.delayLine.pushSample (1, -0.7f);
    }

    engine.delayedBuffer.setSample (0, 10, 1.0f);
    engine.shiftedBuffer.setSample (1, 20, 1.0f);
    auto* shifterBefore = engine.pitchShifter.get();

    for (int pass = 0; pass < 2; ++pass)   // a second reset leaves the same state
    {
        engine.reset();

        EXPECT_EQ (engine.mode, 2);
        EXPECT_EQ (engine.pitchSemitones, 7.0f);
        EXPECT_EQ (engine.lastDelaySamples, 1000.0f);
        EXPECT_EQ (engine.delayLine.getDelay(), 1000.0f);
        EXPECT_EQ (engine.feedbackDb.getCurrentValue(), -6.0f);
        EXPECT_EQ (engine.mixPercent.getCurrentValue(), 100.0f);
        EXPECT_EQ (engine.delayedBuffer.getMagnitude (0, 512), 0.0f);
        EXPECT_EQ (engine.shiftedBuffer.getMagnitude (0, 512), 0.0f);
        EXPECT_EQ (engine.pitchShifter.get(), shifterBefore);   // reset in place, not rebuilt
        EXPECT_TRUE (engine.pitchShifter->isReady());

        for (int i = 0; i < 1500; ++i)
        {
            EXPECT_EQ (engine.delayLine.popSample (0), 0.0f);
            EXPECT_EQ (engine.delayLine.popSample (1), 0.0f);
            engine.delayLine.pushSample (0, 0.0f);
            engine.delayLine.pushSample (1, 0.0f);
        }
    }
}

// The pitch setting maps to the shifter's ratio, with a guard against ratios no shifter can use.
TEST (DelayEngine, RebuildBuildsTheShifterForThePitch)
{
    struct Case { float semitones; float ratio; };
    const Case cases[] {
        { 12.0f, 2.0f }, { -12.0f, 0.5f }, { 0.0f, 1.0f }, { 7.0f, std::pow (2.0f, 7.0f / 12.0f) },
        { NAN, 1.0f },                      // not finite
        { -40.0f, 1.0f },                   // 0.0992, at or below 0.1
        { 24.0f, 1.0f },                    // 4.0: the shifter stores it as 1.0
        { 23.9f, std::pow (2.0f, 23.9f / 12.0f) },
    };

    VeltraneDelay engine;
    engine.prepare (48000.0f, 512);

    for (const auto& c : cases)
    {
        engine.pitchSemitones = c.semitones;
        engine.rebuildPitchShifter();
        ASSERT_NE (engine.pitchShifter, nullptr) << c.semitones;
        EXPECT_TRUE (engine.pitchShifter->isReady());
        EXPECT_FLOAT_EQ (engine.pitchShifter->getPitchScale(), c.ratio) << c.semitones;
        EXPECT_EQ (engine.pitchShifter->getSampleRate(), 48000);

        if (c.ratio >= 0.5f && c.ratio <= 2.0f)
            EXPECT_EQ (engine.pitchShifter->getLatencySamples(), 2400);
    }
}

// A rebuild outside the rate window leaves no shifter; the next one inside it brings it back.
// Without any rate the current shifter stays.
TEST (DelayEngine, RebuildWithoutShifterAndRecovery)
{
    VeltraneDelay engine;
    engine.prepare (48000.0f, 512);

    engine.sampleRate = 200000.0f;
    engine.rebuildPitchShifter();
    EXPECT_EQ (engine.pitchShifter, nullptr);

    engine.sampleRate = 48000.0f;
    engine.pitchChanged = true;
    if (engine.pitchChanged.exchange (false))
        engine.rebuildPitchShifter();
    ASSERT_NE (engine.pitchShifter, nullptr);
    EXPECT_TRUE (engine.pitchShifter->isReady());
    EXPECT_FALSE (engine.pitchChanged.load());

    auto* current = engine.pitchShifter.get();
    engine.sampleRate = 0.0f;
    engine.rebuildPitchShifter();
    EXPECT_EQ (engine.pitchShifter.get(), current);
}

// A new prepare at another rate rebuilds the shifter for it and resizes everything.
TEST (DelayEngine, PrepareAgainFollowsTheNewRate)
{
    VeltraneDelay engine;
    engine.prepare (44100.0f, 512);
    engine.pitchSemitones = -12.0f;
    engine.prepare (96000.0f, 1024);

    EXPECT_EQ (engine.delayLine.getMaximumDelayInSamples(), 432000);
    EXPECT_EQ (engine.delayedBuffer.getNumSamples(), 1024);
    ASSERT_NE (engine.pitchShifter, nullptr);
    EXPECT_EQ (engine.pitchShifter->getSampleRate(), 96000);
    EXPECT_EQ (engine.pitchShifter->getPitchScale(), 0.5f);
    EXPECT_EQ (engine.pitchShifter->getLatencySamples(), 4800);
}
