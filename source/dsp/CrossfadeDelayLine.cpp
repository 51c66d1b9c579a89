#include "CrossfadeDelayLine.h"

#include <cmath>

void CrossfadeDelayLine::prepare (double sampleRate, int maxPiece, int maxDelaySamples)
{
    line.prepare ({ sampleRate, (juce::uint32) maxPiece, 2 });
    line.setMaximumDelayInSamples (maxDelaySamples);
    glideCoefficient = 1.0 - std::exp (-1.0 / (glideSeconds * sampleRate));
    glideLimit = glideLimitSeconds * sampleRate;
    crossfadeStep = 1.0 / (crossfadeSeconds * sampleRate);
}

void CrossfadeDelayLine::reset (double delaySamples) noexcept
{
    line.reset();
    delay = delaySamples;
    crossfading = false;
}

void CrossfadeDelayLine::read (float* left, float* right, int numSamples, double target, bool crossfadeAnyMove) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        if (! crossfading && delay != target)
        {
            if (std::abs (target - delay) > (crossfadeAnyMove ? 0.5 : glideLimit))
            {
                nextDelay = target;
                crossfade = 0.0;
                crossfading = true;
            }
            else
            {
                const auto step = juce::jlimit (-maxSlew, maxSlew, (target - delay) * glideCoefficient);
                delay = std::abs (target - delay) < 1.0e-3 ? target : delay + step;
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
