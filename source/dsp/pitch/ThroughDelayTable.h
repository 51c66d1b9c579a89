#pragma once

#include <cstddef>
#include <vector>

/** How long the stretcher takes to bring a sample through, by pitch, in samples at its own rate:
    its start delay read at each quarter semitone while it was built, plus what the stretcher's
    output was measured to add to it (ShifterBias.h) and the silence the output queue starts with.
    Plain data, interpolated between its points. */
class ThroughDelayTable
{
public:
    static constexpr double stepSemitones = 0.25;

    /** How many points span lowest..highest semitones. */
    static std::size_t pointsFor (double lowestSemitones, double highestSemitones) noexcept;

    /** Fills the table from the start delays read at each point (allocates). */
    void build (int stretcherRate, double lowestSemitones, const std::vector<double>& startDelays, double queuedSilence);

    void clear() noexcept { delays.clear(); }

    /** The through-delay at a pitch, held to the table's span; 0 when empty. */
    double at (double semitones) const noexcept;

    /** The part of the through-delay that no start delay shows, measured (ShifterBias.h). */
    static double measuredBias (int stretcherRate, double semitones) noexcept;

private:
    std::vector<double> delays;
    double lowest = 0.0;
};
