#include "ToneFilter.h"

namespace
{
constexpr double crossfadeSeconds = 0.02;
constexpr double cutoffGlideSeconds = 0.03;
constexpr float maxCutoffShareOfRate = 0.49f;
} // namespace

float ToneFilter::cutoffFor (float percent, double rate) noexcept
{
    const auto t = percent < 0.0f ? 100.0f + percent : percent;

    // At rates under about 36 kHz the top of the range would pass Nyquist and the filter blow up.
    return juce::jmin (std::pow (10.0f, 2.30103f + 1.9542425f * t / 100.0f), maxCutoffShareOfRate * (float) rate);
}

void ToneFilter::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    filter.prepare (spec);
    cutoff.reset (sampleRate, cutoffGlideSeconds);
    engagement.reset (sampleRate, crossfadeSeconds);
    reset();
}

void ToneFilter::reset() noexcept
{
    filter.reset();
    filter.setType (wantedType);
    cutoff.setCurrentAndTargetValue (wantedCutoff);
    filter.setCutoffFrequency (wantedCutoff);
    engagement.setCurrentAndTargetValue (wanted ? 1.0f : 0.0f);
}

void ToneFilter::setPosition (float percent) noexcept
{
    wanted = std::abs (percent) > neutralZone;

    if (wanted)
    {
        wantedType = percent < 0.0f ? Type::lowpass : Type::highpass;
        wantedCutoff = cutoffFor (percent, sampleRate);
    }
}

void ToneFilter::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();
    const auto numChannels = juce::jmin ((int) block.getNumChannels(), 2);
    const auto numSamples = (int) block.getNumSamples();

    for (int i = 0; i < numSamples;)
    {
        // A filter of the other type first fades out; only silent is it swapped, memory cleared.
        if (engagement.getCurrentValue() <= 0.0f && ! engagement.isSmoothing() && wanted && filter.getType() != wantedType)
        {
            filter.setType (wantedType);
            filter.reset();
            cutoff.setCurrentAndTargetValue (wantedCutoff);
            filter.setCutoffFrequency (wantedCutoff);
        }

        const auto sameType = filter.getType() == wantedType;

        // A filter that has been out picks up the new cutoff at once: nothing of it is heard yet.
        if (wanted && sameType && engagement.getCurrentValue() <= 0.0f && ! engagement.isSmoothing())
        {
            filter.reset();
            cutoff.setCurrentAndTargetValue (wantedCutoff);
            filter.setCutoffFrequency (wantedCutoff);
        }

        engagement.setTargetValue (wanted && sameType ? 1.0f : 0.0f);

        if (sameType)
            cutoff.setTargetValue (wantedCutoff);

        if (! engagement.isSmoothing() && engagement.getCurrentValue() <= 0.0f)
            return;

        // Up to the end of the block, or to where a fade out finishes and the type may change.
        const auto steadyFilter = ! engagement.isSmoothing() && ! cutoff.isSmoothing();
        const auto run = steadyFilter ? numSamples - i : juce::jmin (numSamples - i, 32);

        for (int n = 0; n < run; ++n, ++i)
        {
            if (cutoff.isSmoothing())
                filter.setCutoffFrequency (cutoff.getNextValue());

            const auto wet = engagement.getNextValue();

            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto* x = block.getChannelPointer ((size_t) ch);
                const auto filtered = filter.processSample (ch, x[i]);
                x[i] = wet >= 1.0f ? filtered : x[i] + wet * (filtered - x[i]);
            }
        }

        filter.snapToZero();
    }
}
