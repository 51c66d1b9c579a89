#pragma once

// The pitch shifter's own test signals (trains of tone bursts, plain noise) and a driver that runs a
// stereo stream through a shifter in fixed-size calls; the measurements are EchoAnalysis.h's.

#include "EchoAnalysis.h"
#include "VeltraneDelay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace veltrane::test
{
constexpr double twoPi = 2.0 * pi;

/** Hann-windowed sine bursts of `burstLength` samples starting at each of `starts`. */
inline std::vector<float> toneBursts (int totalSamples, const std::vector<int>& starts, int burstLength, double frequency,
                                      int sampleRate, float amplitude = 0.5f)
{
    std::vector<float> signal ((size_t) totalSamples, 0.0f);

    for (const auto start : starts)
        for (int i = 0; i < burstLength && start + i < totalSamples; ++i)
        {
            const auto window = 0.5 - 0.5 * std::cos (twoPi * i / (burstLength - 1));
            signal[(size_t) (start + i)] = (float) (amplitude * window * std::sin (twoPi * frequency * i / sampleRate));
        }

    return signal;
}

/** Uniform noise in [-amplitude, amplitude] from a fixed seed, so runs are repeatable. */
inline std::vector<float> noise (int totalSamples, uint32_t seed = 12345u, float amplitude = 0.5f)
{
    std::vector<float> signal ((size_t) totalSamples);

    for (auto& s : signal)
    {
        seed = seed * 1664525u + 1013904223u;
        s = amplitude * ((float) (seed >> 8) / 8388608.0f - 1.0f);
    }

    return signal;
}

/** Runs `input` (the same on both channels unless `inputRight` is given) through the shifter in
    calls of `callSize` samples and returns both output channels. */
inline Stereo runThrough (FastRubberBandPitchShifter& shifter, const std::vector<float>& input, int callSize,
                          const std::vector<float>* inputRight = nullptr)
{
    const auto total = (int) input.size();
    const auto& right = inputRight != nullptr ? *inputRight : input;
    Stereo out (total);

    for (int offset = 0; offset < total; offset += callSize)
    {
        const auto n = std::min (callSize, total - offset);
        const float* in[] { input.data() + offset, right.data() + offset };
        float* o[] { out.left.data() + offset, out.right.data() + offset };
        shifter.process (in, o, n);
    }

    return out;
}

/** A move of the shifter's ratio made just before the call that starts at sample `at`. */
struct RatioMove
{
    int at;
    float ratio;
};

/** Like runThrough, with the ratio moved at the given samples (in order); a call never spans a move,
    so the move lands on the same sample whatever the call size. */
inline Stereo runThroughWithMoves (FastRubberBandPitchShifter& shifter, const std::vector<float>& input, int callSize,
                                   const std::vector<RatioMove>& moves)
{
    const auto total = (int) input.size();
    Stereo out (total);
    size_t nextMove = 0;

    for (int offset = 0; offset < total;)
    {
        while (nextMove < moves.size() && moves[nextMove].at <= offset)
            shifter.setPitchScale (moves[nextMove++].ratio);

        auto n = std::min (callSize, total - offset);

        if (nextMove < moves.size())
            n = std::min (n, moves[nextMove].at - offset);

        const float* in[] { input.data() + offset, input.data() + offset };
        float* o[] { out.left.data() + offset, out.right.data() + offset };
        shifter.process (in, o, n);
        offset += n;
    }

    return out;
}

/** Through-delay of each burst in samples: the centroid of the output's energy in the window
    that follows the burst, less the centroid of the input burst. */
inline std::vector<double> burstDelays (const std::vector<float>& input, const std::vector<float>& output,
                                        const std::vector<int>& starts, int burstLength, int window)
{
    std::vector<double> delays;

    for (const auto start : starts)
    {
        const auto in = energyCentroid (input.data(), (int) input.size(), start, start + burstLength);
        const auto out = energyCentroid (output.data(), (int) output.size(), start, start + window);
        delays.push_back (out < 0.0 ? 1.0e9 : out - in);
    }

    return delays;
}
} // namespace veltrane::test
