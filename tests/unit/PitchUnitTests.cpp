// The pitch stage's small units through their own interfaces: the grid pitch is rounded to, and the
// glide that moves the shifter.

#include <gtest/gtest.h>

#include "EchoAnalysis.h"
#include "dsp/pitch/PitchGlide.h"
#include "dsp/pitch/PitchGrid.h"

#include <cmath>
#include <set>

using namespace veltrane::test;

// A grid step is a 32nd of a semitone; a ratio settles on the nearest one, and the octave, the fifth
// and unison land exactly where they should.
TEST (PitchGrid, StepsRoundToAThirtySecondOfASemitone)
{
    struct Case
    {
        double semitones;
        int step;
    };
    const Case cases[] {
        { 0.0, 0 }, { 12.0, 384 }, { -12.0, -384 }, { 7.0, 224 }, { 0.0156, 0 }, { 0.0157, 1 }, { -3.37, -108 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.semitones << " semitones");
        EXPECT_EQ (PitchGrid::stepOf (c.semitones), c.step);
        EXPECT_NEAR (PitchGrid::semitonesOf (PitchGrid::ratioOfStep (c.step)), c.step / 32.0, 1.0e-6);
        EXPECT_EQ (PitchGrid::quantise (PitchGrid::ratioOf ((float) c.semitones)), PitchGrid::ratioOfStep (c.step));
    }

    EXPECT_EQ (PitchGrid::ratioOfStep (384), 2.0f);
    EXPECT_EQ (PitchGrid::ratioOfStep (-384), 0.5f);
    EXPECT_EQ (PitchGrid::ratioOfStep (0), 1.0f);
}

// A new setting glides over 50 ms: halfway the pitch is on its way, at the end it is there, for
// steps from a hundredth of a semitone to two octaves.
TEST (PitchGlide, GlidesToEachNewSettingIn50Milliseconds)
{
    constexpr double rate = 48000.0;
    constexpr int piece = 128;
    PitchGlide glide;
    glide.prepare (rate);
    glide.reset (0.0f);
    const auto glidePieces = (int) std::ceil (PitchGlide::glideSeconds * rate / piece);
    float previous = 0.0f;

    for (const auto pitch : { 0.01f, -0.01f, 0.0101f, -3.0f, 12.0f, -12.0f })
    {
        SCOPED_TRACE (testing::Message() << previous << " to " << pitch << " semitones");
        glide.setTarget (pitch);
        EXPECT_EQ (glide.getApplied(), previous);
        EXPECT_TRUE (glide.isGliding());

        for (int i = 0; i < glidePieces / 2; ++i)
            glide.advance (piece);

        // Small steps move the shifter only where the glide ends; large ones on the way.
        const auto halfway = glide.getApplied();
        if (std::abs (pitch - previous) > 2.0f * PitchGlide::finestMoveSemitones)
        {
            EXPECT_GT (std::abs (halfway - previous), 0.0f);
            EXPECT_LT (std::abs (halfway - previous), std::abs (pitch - previous));
        }

        for (int i = glidePieces / 2; i < glidePieces; ++i)
            glide.advance (piece);

        EXPECT_FALSE (glide.isGliding());
        EXPECT_EQ (glide.getApplied(), pitch);
        previous = pitch;
    }
}

// An automation ramp turns the pitch slowly, a little every block. Each new ratio costs the
// stretcher a new resampler table, so the shifter follows such a glide in steps of a sixteenth of a
// semitone at the finest; where the ramp stops it lands exactly on the set pitch, also between
// semitones.
TEST (PitchGlide, SlowRampMovesInSmallStepsAndLandsExactly)
{
    constexpr double rate = 48000.0;
    constexpr int piece = 128;
    constexpr float target = 3.37f;
    PitchGlide glide;
    glide.prepare (rate);
    glide.reset (0.0f);

    // Where the glide itself is: the same 50 ms linear glide, advanced alongside.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> reference { 0.0f };
    reference.reset (rate, PitchGlide::glideSeconds);

    const auto inUse = [&] { return PitchGrid::ratioOfStep (PitchGrid::stepOf (glide.getApplied())); };
    std::set<float> ratios;
    double worstLag = 0.0;

    for (auto pitch = 0.0f; pitch < target; pitch += 0.004f) // 1.5 semitones a second in blocks of 128
    {
        glide.setTarget (pitch);
        reference.setTargetValue (pitch);
        glide.advance (piece);
        reference.skip (piece);
        ratios.insert (inUse());
        worstLag = std::max (worstLag, std::abs (PitchGrid::semitonesOf (inUse()) - reference.getCurrentValue()));
    }

    glide.setTarget (target);

    for (int i = 0; i < (int) rate / piece; ++i)
        glide.advance (piece);

    // A sixteenth behind the glide, and half a step of the grid for its rounding.
    EXPECT_LE (worstLag, 1.0 / 16.0 + 0.5 / PitchGrid::stepsPerSemitone);
    EXPECT_LE (ratios.size(), (size_t) (target * 16.0f) + 2);
    EXPECT_EQ (inUse(), PitchGrid::quantise (std::pow (2.0f, target / 12.0f)));
    EXPECT_NEAR (PitchGrid::semitonesOf (inUse()), target, 0.5 / PitchGrid::stepsPerSemitone);
}
