/*
 * Runs the pitch-shifting core at a stretcher rate derived from the host rate: halved above
 * maxStretcherRate, doubled once per halfband stage below minStretcherRate, or unchanged.
 * rateFactorsFor chooses the factors, and prepare sizes the core, filters and buffers from them
 * before calling reset. process then sends each block down one of three paths. The half-rate path
 * carries an odd sample across calls in pendingInput and stores its output in a per-channel FIFO.
 * The oversampled path works in fixed chunks, so each block is finished within its own call.
 */
#include "HostRateShifter.h"

#include <juce_core/juce_core.h>

// Decimation and oversampling never both apply, since decimation needs a rate above 192000.
// Examples: 22050 gives oversampling 2 with one stage; 16000 goes 32000 then 64000, giving 4 with
// two stages; 384000 gives decimation 2.
HostRateShifter::RateFactors HostRateShifter::rateFactorsFor (int rate) noexcept
{
    RateFactors result;

    if (rate > maxStretcherRate)
        result.decimation = 2;

    // The rate > 0 test stops zero or negative rates from doubling forever.
    while (rate > 0 && rate * result.oversampling < minStretcherRate)
    {
        result.oversampling *= 2;
        ++result.oversamplingStages;
    }

    return result;
}

int HostRateShifter::stretcherRateFor (int rate) noexcept
{
    const auto f = rateFactorsFor (rate);
    // Examples: 384000 / 2 × 1 = 192000; 16000 / 1 × 4 = 64000.
    return rate / f.decimation * f.oversampling;
}

double HostRateShifter::resamplingDelaySamples (int rate) noexcept
{
    const auto f = rateFactorsFor (rate);

    if (f.decimation > 1)
        return (double) HalfbandFilter::roundTripLatency;

    // An interpolator and a decimator in a row delay by their two centres less half a sample at
    // the higher rate; each octave further up counts half as much in host samples.
    auto delay = 0.0, octaveScale = 0.5;

    // With two stages the delay is 0.5 + 0.25 = 0.75 × upDownLatency host samples.
    for (int stage = 0; stage < f.oversamplingStages; ++stage, octaveScale *= 0.5)
        delay += octaveScale * (double) HalfbandFilter::upDownLatency;

    return delay;
}

void HostRateShifter::prepare (int rate, size_t channels, int step, int lowestStep, int highestStep)
{
    // Freeing everything first means the push_back loops below start from empty vectors.
    release();
    hostRate = rate;
    numChannels = channels;
    factors = rateFactorsFor (rate);

    // The core only sees the stretcher rate, so the step range and its warm-up apply at that rate.
    core.prepare (stretcherRateFor (rate), numChannels, step, lowestStep, highestStep);

    if (factors.decimation > 1)
    {
        decimators.assign (numChannels, HalfbandFilter());
        interpolators.assign (numChannels, HalfbandFilter());
        // A sample left pending from the previous call can add one to the block, so 8192 host
        // samples make at most 4096 pairs; the +1 gives extra room.
        lowRateIn.assign (numChannels, std::vector<float> ((size_t) maxSamplesPerCall / 2 + 1));
        lowRateOut.assign (numChannels, std::vector<float> ((size_t) maxSamplesPerCall / 2 + 1));
        pendingInput.assign (numChannels, 0.0f);

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            lowRateInPointers.push_back (lowRateIn[ch].data());
            lowRateOutPointers.push_back (lowRateOut[ch].data());
            // Each stretcher sample becomes two host samples, on top of the one sample of silence
            // written at reset.
            hostRateFifos.push_back (std::make_unique<FloatFifo> (maxSamplesPerCall + 4));
        }
    }

    if (factors.oversampling > 1)
    {
        const auto filters = numChannels * (size_t) factors.oversamplingStages;
        upsamplers.assign (filters, HalfbandFilter());
        downsamplers.assign (filters, HalfbandFilter());
        // processOversampled never passes more than maxOversampledChunk host samples at a time, so
        // these buffers hold one chunk at the high rate.
        highRateIn.assign (numChannels, std::vector<float> (maxOversampledChunk * (size_t) factors.oversampling));
        highRateOut.assign (numChannels, std::vector<float> (maxOversampledChunk * (size_t) factors.oversampling));

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            highRateInPointers.push_back (highRateIn[ch].data());
            highRateOutPointers.push_back (highRateOut[ch].data());
        }
    }

    reset();
}

void HostRateShifter::release() noexcept
{
    core.release();
    decimators.clear();
    interpolators.clear();
    lowRateIn.clear();
    lowRateOut.clear();
    lowRateInPointers.clear();
    lowRateOutPointers.clear();
    hostRateFifos.clear();
    pendingInput.clear();
    upsamplers.clear();
    downsamplers.clear();
    highRateIn.clear();
    highRateOut.clear();
    highRateInPointers.clear();
    highRateOutPointers.clear();
}

void HostRateShifter::reset()
{
    core.reset();

    for (auto* filters : { &upsamplers, &downsamplers, &decimators, &interpolators })
        for (auto& filter : *filters)
            filter.reset();

    // The host-rate queue starts one sample ahead, which covers a block of odd length.
    for (auto& fifo : hostRateFifos)
    {
        fifo->reset();
        // After this, a read of up to numSamples finds enough samples, even when the block's last
        // input sample waits for its pair.
        fifo->writeSilence (1);
    }

    inputPending = false;
}

double HostRateShifter::getThroughDelaySamples (double semitones) const noexcept
{
    const auto atStretcherRate = core.getThroughDelaySamples (semitones);

    if (factors.decimation == 1 && factors.oversampling == 1)
        return atStretcherRate;

    // Converts stretcher samples to host samples. For example, 1000 at oversampling 4 becomes 250,
    // plus the filter delay.
    return atStretcherRate * (double) factors.decimation / (double) factors.oversampling + resamplingDelaySamples (hostRate);
}

void HostRateShifter::process (const float* const* input, float* const* output, size_t numSamples) noexcept
{
    if (factors.oversampling > 1)
        processOversampled (input, output, numSamples);
    else if (factors.decimation > 1)
        processHalfRate (input, output, numSamples);
    else
        core.process (input, output, numSamples);
}

// Pairs of host samples in, one stretcher sample out; the stretcher's output doubled back to the
// host rate through a queue that starts one sample ahead, so a block of odd length can always be
// filled.
void HostRateShifter::processHalfRate (const float* const* input, float* const* output, size_t numSamples) noexcept
{
    size_t lowCount = 0;

    for (size_t i = 0; i < numSamples; ++i)
    {
        // A lone sample, whether it is the last of this block or of the previous one, waits here
        // for its partner.
        if (! inputPending)
        {
            for (size_t ch = 0; ch < numChannels; ++ch)
                pendingInput[ch] = input[ch][i];

            inputPending = true;
            continue;
        }

        for (size_t ch = 0; ch < numChannels; ++ch)
            lowRateIn[ch][lowCount] = decimators[ch].decimate (pendingInput[ch], input[ch][i]);

        ++lowCount;
        inputPending = false;
    }

    if (lowCount > 0)
    {
        // Only the pairs completed in this call go to the core, so lowCount can change by one from
        // block to block.
        core.process (lowRateInPointers.data(), lowRateOutPointers.data(), lowCount);

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            for (size_t k = 0; k < lowCount; ++k)
            {
                float pair[2];
                interpolators[ch].interpolate (lowRateOut[ch][k], pair[0], pair[1]);
                hostRateFifos[ch]->write (pair, 2);
            }
        }
    }

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        // Reading exactly numSamples keeps the call's host-rate length fixed. If the queue comes
        // up short, the rest is filled with zeros.
        const auto n = (size_t) hostRateFifos[ch]->read (output[ch], (int) numSamples);

        if (n < numSamples)
            std::fill_n (output[ch] + n, numSamples - n, 0.0f);
    }
}

// Each host sample becomes `oversampling` stretcher samples and each group of them one host sample
// again, so no queue is needed.
void HostRateShifter::processOversampled (const float* const* input, float* const* output, size_t numSamples) noexcept
{
    const auto stages = (size_t) factors.oversamplingStages;
    const auto factor = (size_t) factors.oversampling;
    float values[8], expanded[8];

    for (size_t offset = 0; offset < numSamples;)
    {
        // Caps each pass at the size the highRate buffers were allocated for.
        const auto count = juce::jmin (maxOversampledChunk, numSamples - offset);

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            // Each channel owns a run of oversamplingStages filters, indexed channel × stages +
            // stage.
            auto* up = upsamplers.data() + ch * stages;
            auto* high = highRateIn[ch].data();

            for (size_t i = 0; i < count; ++i)
            {
                values[0] = input[ch][offset + i];

                // At each stage the n current samples become 2n, so after all stages values holds
                // factor samples.
                for (size_t stage = 0, n = 1; stage < stages; ++stage, n *= 2)
                {
                    for (size_t j = 0; j < n; ++j)
                        up[stage].interpolate (values[j], expanded[2 * j], expanded[2 * j + 1]);

                    std::copy_n (expanded, 2 * n, values);
                }

                std::copy_n (values, factor, high + i * factor);
            }
        }

        core.process (highRateInPointers.data(), highRateOutPointers.data(), count * factor);

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            auto* down = downsamplers.data() + ch * stages;
            const auto* high = highRateOut[ch].data();

            for (size_t i = 0; i < count; ++i)
            {
                std::copy_n (high + i * factor, factor, values);

                // The highest octave first, back down to the host rate.
                for (size_t stage = stages, n = factor / 2; stage-- > 0; n /= 2)
                    for (size_t j = 0; j < n; ++j)
                        values[j] = down[stage].decimate (values[2 * j], values[2 * j + 1]);

                output[ch][offset + i] = values[0];
            }
        }

        offset += count;
    }
}
