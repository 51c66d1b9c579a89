#pragma once

#include <cmath>

/** Pitch in semitones, and the grid the stretcher is moved on: a 32nd of a semitone (about 3
    cents, below the smallest step the ear tells apart). The grid is the one rounding pitch goes
    through; a ratio exists only where the stretcher takes one. */
struct PitchGrid
{
    static constexpr double stepsPerSemitone = 32.0;

    static double semitonesOf (double ratio) noexcept { return 12.0 * std::log2 (ratio); }

    /** A setting's ratio, in single precision. */
    static float ratioOf (float semitones) noexcept { return std::pow (2.0f, semitones / 12.0f); }

    /** The nearest step of the grid. */
    static int stepOf (double semitones) noexcept { return (int) std::round (semitones * stepsPerSemitone); }

    /** A step's ratio, as the stretcher is given it. */
    static float ratioOfStep (int step) noexcept { return (float) std::pow (2.0, step / (stepsPerSemitone * 12.0)); }

    /** The ratio the grid settles on for a wanted one. */
    static float quantise (float ratio) noexcept { return ratioOfStep (stepOf (semitonesOf ((double) ratio))); }
};
