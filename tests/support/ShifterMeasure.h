#pragma once

// Signals and measurements for the pitch shifter: tone bursts, energy centroids, the dominant
// frequency of a stretch, and a driver that runs a stereo stream through a shifter in fixed-size calls.

#include "VeltraneDelay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace shifter_measure
{
constexpr double twoPi = 6.283185307179586;

/** Hann-windowed sine bursts of `burstLength` samples starting at each of `starts`. */
inline std::vector<float> toneBursts (int totalSamples, const std::vector<int>& starts, int burstLength,
                                      double frequency, int sampleRate, float amplitude = 0.5f)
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

inline std::vector<float> sine (int totalSamples, double frequency, int sampleRate, float amplitude = 0.5f)
{
    std::vector<float> signal ((size_t) totalSamples);

    for (int i = 0; i < totalSamples; ++i)
        signal[(size_t) i] = (float) (amplitude * std::sin (twoPi * frequency * i / sampleRate));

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

/** Centre of gravity of the energy of signal[begin, end), as a sample index. A symmetric
    smoothing of the envelope would not move it, so the squared signal serves as envelope. */
inline double energyCentroid (const std::vector<float>& signal, int begin, int end)
{
    double weighted = 0.0, total = 0.0;

    for (int i = std::max (0, begin); i < std::min (end, (int) signal.size()); ++i)
    {
        const auto energy = (double) signal[(size_t) i] * signal[(size_t) i];
        weighted += energy * i;
        total += energy;
    }

    return total > 0.0 ? weighted / total : -1.0;
}

/** Hann-windowed DFT magnitude of signal[begin, end) at one frequency. */
inline double magnitudeAt (const std::vector<float>& signal, int begin, int end, double frequency, int sampleRate)
{
    double re = 0.0, im = 0.0;
    const auto length = end - begin;

    for (int i = 0; i < length; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (twoPi * i / (length - 1));
        const auto phase = twoPi * frequency * i / sampleRate;
        re += w * signal[(size_t) (begin + i)] * std::cos (phase);
        im -= w * signal[(size_t) (begin + i)] * std::sin (phase);
    }

    return std::sqrt (re * re + im * im);
}

/** The strongest frequency of signal[begin, end) between low and high: a 2 Hz scan, then a
    golden-section search around the best step. The segment should last 0.25 s or more. */
inline double dominantFrequency (const std::vector<float>& signal, int begin, int end, double low, double high,
                                 int sampleRate)
{
    double best = low, bestMagnitude = -1.0;

    for (auto f = low; f <= high; f += 2.0)
        if (const auto m = magnitudeAt (signal, begin, end, f, sampleRate); m > bestMagnitude)
            bestMagnitude = m, best = f;

    auto a = best - 2.0, b = best + 2.0;
    constexpr double golden = 0.6180339887498949;

    while (b - a > 1.0e-3)
    {
        const auto c = b - golden * (b - a), d = a + golden * (b - a);

        if (magnitudeAt (signal, begin, end, c, sampleRate) > magnitudeAt (signal, begin, end, d, sampleRate))
            b = d;
        else
            a = c;
    }

    return 0.5 * (a + b);
}

/** Left and right channel of a stream. */
struct Stereo
{
    std::vector<float> left, right;
};

/** Runs `input` (the same on both channels unless `inputRight` is given) through the shifter in
    calls of `callSize` samples and returns both output channels. */
inline Stereo runThrough (FastRubberBandPitchShifter& shifter, const std::vector<float>& input, int callSize,
                          const std::vector<float>* inputRight = nullptr)
{
    const auto total = (int) input.size();
    const auto& right = inputRight != nullptr ? *inputRight : input;
    Stereo out { std::vector<float> ((size_t) total, 0.0f), std::vector<float> ((size_t) total, 0.0f) };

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
    Stereo out { std::vector<float> ((size_t) total, 0.0f), std::vector<float> ((size_t) total, 0.0f) };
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
        const auto in = energyCentroid (input, start, start + burstLength);
        const auto out = energyCentroid (output, start, start + window);
        delays.push_back (out < 0.0 ? 1.0e9 : out - in);
    }

    return delays;
}
} // namespace shifter_measure
