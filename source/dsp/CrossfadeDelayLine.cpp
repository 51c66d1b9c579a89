#include "CrossfadeDelayLine.h"

#include <cmath>

void CrossfadeDelayLine::prepare (double sampleRate, int maxPiece, int maxDelaySamples)
{
    line.prepare ({ sampleRate, (juce::uint32) maxPiece, 2 });
    line.setMaximumDelayInSamples (maxDelaySamples);
    glideCoefficient = 1.0 - std::exp (-1.0 / (glideSeconds * sampleRate));
    glideLimit = glideLimitSeconds * sampleRate;
    crossfadeStep = 1.0 / (crossfadeSeconds * sampleRate);

    matchRange = (int) std::lround (matchRangeSeconds * sampleRate);
    matchLength = (int) std::lround (matchLengthSeconds * sampleRate);
    matchStride = juce::jmax (1, (int) std::lround (sampleRate / 24000.0)); // the coarse search runs at about 24 kHz
    matchHold = (int) std::lround (matchHoldSeconds * sampleRate);
    heard.assign ((size_t) matchLength, 0.0f);
    candidates.assign ((size_t) (matchLength + 2 * matchRange + 1), 0.0f);
}

void CrossfadeDelayLine::reset (double delaySamples) noexcept
{
    line.reset();
    delay = delaySamples;
    crossfading = false;
    matchRequested = false;
    offset = 0.0;
}

void CrossfadeDelayLine::read (float* left, float* right, int numSamples, double target) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        // A ramp moves the time again within the hold; gliding in between would bend every pass.
        if (offset != 0.0 && ++sinceMatch > matchHold)
            offset = std::abs (offset) <= matchSlew ? 0.0 : offset - std::copysign (matchSlew, offset);

        const auto heading = target + offset;

        if (! crossfading && delay != heading)
        {
            if (matchRequested && std::abs (heading - delay) > 0.5)
            {
                nextDelay = matchedDelay (target);
                offset = nextDelay - target;
                sinceMatch = 0;
                crossfade = 0.0;
                crossfading = true;
                matchRequested = false;
            }
            else if (std::abs (heading - delay) > glideLimit)
            {
                nextDelay = heading;
                crossfade = 0.0;
                crossfading = true;
            }
            else
            {
                const auto step = juce::jlimit (-maxSlew, maxSlew, (heading - delay) * glideCoefficient);
                delay = std::abs (heading - delay) < 1.0e-3 ? heading : delay + step;
            }
        }

        if (crossfading)
        {
            crossfade = juce::jmin (1.0, crossfade + crossfadeStep);
            const auto newShare = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * crossfade));
            const auto oldLeft = line.popSample (0, (float) delay, false);
            const auto oldRight = line.popSample (1, (float) delay, false);
            const auto newLeft = line.popSample (0, (float) nextDelay);
            const auto newRight = line.popSample (1, (float) nextDelay);
            left[i] = oldLeft + newShare * (newLeft - oldLeft);
            right[i] = oldRight + newShare * (newRight - oldRight);

            if (crossfade >= 1.0)
            {
                delay = nextDelay;
                crossfading = false;
            }

            continue;
        }

        left[i] = line.popSample (0, (float) delay);
        right[i] = line.popSample (1, (float) delay);
    }
}

// The whole-sample delay within matchRange of the target whose next matchLength samples best match
// what the heard head is about to read (normalised correlation of both sides summed; near ties go
// to the one nearest the target). Everything read is already in the line. Silence: the target.
double CrossfadeDelayLine::matchedDelay (double target) noexcept
{
    const auto centre = std::round (target);
    const auto range = juce::jmin (matchRange, (int) (line.getMaximumDelayInSamples() - centre) - 1);
    const auto length = juce::jmin (matchLength, (int) centre - range - 1, (int) std::floor (delay) - 1);

    if (range < 1 || length < 16)
        return target;

    // The sample a head at delay d reads k samples from now is at delay d - k now.
    const auto at = [this] (double d) { return line.popSample (0, (float) d, false) + line.popSample (1, (float) d, false); };
    auto heardEnergy = 0.0;

    for (int k = 0; k < length; ++k)
    {
        heard[(size_t) k] = at (delay - k);
        heardEnergy += (double) heard[(size_t) k] * heard[(size_t) k];
    }

    // candidates[m + k]: what a head at centre + range - m reads k samples from now.
    for (int j = 0; j < length + 2 * range; ++j)
        candidates[(size_t) j] = at (centre + range - j);

    if (heardEnergy <= 1.0e-12)
        return target;

    const auto score = [&] (int m, int stride)
    {
        auto cross = 0.0, energy = 0.0;

        for (int k = 0; k < length; k += stride)
        {
            const auto c = (double) candidates[(size_t) (m + k)];
            cross += heard[(size_t) k] * c;
            energy += c * c;
        }

        const auto correlation = energy > 0.0 ? cross / std::sqrt (energy * heardEnergy / stride) : 0.0;
        return correlation - 0.02 * std::abs (range - m) / range;
    };

    auto best = range;
    auto bestScore = score (range, matchStride);

    for (int m = 0; m <= 2 * range; m += matchStride)
        if (const auto s = score (m, matchStride); s > bestScore)
            best = m, bestScore = s;

    const auto coarse = best;
    bestScore = score (coarse, 1);

    for (int m = juce::jmax (0, coarse - matchStride + 1); m <= juce::jmin (2 * range, coarse + matchStride - 1); ++m)
        if (const auto s = score (m, 1); s > bestScore)
            best = m, bestScore = s;

    return centre + range - best;
}
