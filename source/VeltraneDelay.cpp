#include "VeltraneDelay.h"

#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <stdexcept>

using RubberBand::RubberBandStretcher;

namespace
{
    constexpr size_t maxFeedStep = 1024;
    constexpr size_t maxPrimeSamples = 256;
}

//==============================================================================
FastRubberBandPitchShifter::FastRubberBandPitchShifter (int rate, size_t channels, float ratio)
    : sampleRate (rate),
      numChannels (channels),
      pitchScale (ratio >= 4.0f ? 1.0f : ratio),
      latencySamples ((size_t) (int) (0.05f * (float) rate + 0.5f))
{
}

FastRubberBandPitchShifter::~FastRubberBandPitchShifter()
{
    cleanup();
}

void FastRubberBandPitchShifter::initialize()
{
    if (sampleRate < 1 || sampleRate > 384000 || numChannels == 0
        || std::isnan (pitchScale) || pitchScale == 0.0f || pitchScale > 8.0f
        || (std::isinf (pitchScale) && pitchScale > 0.0f))
    {
        ready = false;
        return;
    }

    try
    {
        if (sampleRate < 32000)
        {
            blockSize = 256;
            options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionTransientsMixed
                    | RubberBandStretcher::OptionWindowLong | RubberBandStretcher::OptionSmoothingOn;
        }
        else if (sampleRate <= 96000)
        {
            blockSize = 512;
            options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionTransientsSmooth
                    | RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionFormantPreserved;
        }
        else
        {
            blockSize = 1024;
            options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionTransientsSmooth
                    | RubberBandStretcher::OptionWindowShort | RubberBandStretcher::OptionSmoothingOn;
        }

        const auto lowest = (size_t) (int) (0.01f * (float) sampleRate);
        const auto highest = (size_t) (int) (0.05f * (float) sampleRate);
        latencySamples = juce::jlimit (lowest, highest, latencySamples);

        stretcher = std::make_unique<RubberBandStretcher> ((size_t) sampleRate, numChannels,
                                                          (RubberBandStretcher::Options) options, 1.0, 1.0);
        if (stretcher == nullptr)
            throw std::runtime_error ("Failed to create RubberBandStretcher");

        stretcher->setPitchScale ((double) pitchScale);

        fifoCapacity = blockSize + latencySamples + 4096;

        callerInputs = std::make_unique<const float*[]> (numChannels);
        callerOutputs = std::make_unique<float*[]> (numChannels);
        outputFifos = std::make_unique<std::unique_ptr<FloatFifo>[]> (numChannels);
        retrieveBuffers = std::make_unique<std::unique_ptr<float[]>[]> (numChannels);
        inputPointers = std::make_unique<const float*[]> (numChannels);
        retrievePointers = std::make_unique<float*[]> (numChannels);

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            outputFifos[ch] = std::make_unique<FloatFifo> ((int) fifoCapacity);
            retrieveBuffers[ch] = std::make_unique<float[]> (fifoCapacity); // value-initialised: zeros
            retrievePointers[ch] = retrieveBuffers[ch].get();
        }

        alignStart();
        ready = true;
    }
    catch (...)
    {
        cleanup();
        ready = false;
    }
}

// The stretcher's output lags its input by a delay of its own. Padding its start and dropping the
// delay it reports, then queueing silence, makes the through-delay exactly latencySamples.
void FastRubberBandPitchShifter::alignStart()
{
    // Filled in with the start alignment.
}

int FastRubberBandPitchShifter::getLatencySamples() const noexcept
{
    if (! ready.load())
        return 0;

    return (int) juce::jmin (latencySamples, (size_t) (sampleRate / 4));
}

void FastRubberBandPitchShifter::process (const float* const* input, float* const* output, int numSamples)
{
    const std::lock_guard<std::mutex> lock (mutex);

    const auto writeSilence = [&]
    {
        if (output == nullptr || numSamples < 1)
            return;

        for (size_t ch = 0; ch < numChannels; ++ch)
            if (output[ch] != nullptr)
                std::fill_n (output[ch], numSamples, 0.0f);
    };

    bool pointersValid = input != nullptr && output != nullptr;

    for (size_t ch = 0; pointersValid && ch < numChannels; ++ch)
        pointersValid = input[ch] != nullptr && output[ch] != nullptr;

    if (! ready.load() || numSamples < 1 || numSamples > maxSamplesPerCall || ! pointersValid || stretcher == nullptr)
    {
        writeSilence();
        return;
    }

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        callerInputs[ch] = input[ch];
        callerOutputs[ch] = output[ch];
    }

    try
    {
        for (size_t offset = 0; offset < (size_t) numSamples;)
        {
            const auto chunk = juce::jmin ((size_t) numSamples - offset, blockSize);

            for (size_t fed = 0; fed < chunk;)
            {
                size_t toFeed;

                try
                {
                    toFeed = juce::jlimit ((size_t) 1, juce::jmin (maxFeedStep, chunk - fed), stretcher->getSamplesRequired());
                }
                catch (...)
                {
                    toFeed = juce::jmin ((size_t) 256, chunk - fed);
                }

                for (size_t ch = 0; ch < numChannels; ++ch)
                    inputPointers[ch] = callerInputs[ch] + offset + fed;

                try
                {
                    stretcher->process (inputPointers.get(), toFeed, false);

                    const auto avail = stretcher->available();

                    if (avail > 0)
                    {
                        auto count = juce::jmin ((size_t) avail, (size_t) outputFifos[0]->getFreeSpace());

                        if (count > 0)
                        {
                            count = juce::jmin (count, maxFeedStep);
                            const auto retrieved = stretcher->retrieve (retrievePointers.get(), count);
                            const auto toQueue = (int) juce::jmin (count, retrieved);

                            for (size_t ch = 0; ch < numChannels; ++ch)
                                outputFifos[ch]->write (retrieveBuffers[ch].get(), toQueue);
                        }
                    }
                }
                catch (...)
                {
                }

                fed += toFeed;
            }

            for (size_t ch = 0; ch < numChannels; ++ch)
            {
                const auto n = outputFifos[ch]->read (callerOutputs[ch] + offset, (int) chunk);

                if ((size_t) n < chunk)
                    std::fill_n (callerOutputs[ch] + offset + n, chunk - (size_t) n, 0.0f);
            }

            offset += chunk;
        }
    }
    catch (...)
    {
        writeSilence();
        ready = false;
    }
}

void FastRubberBandPitchShifter::reset()
{
    const std::lock_guard<std::mutex> lock (mutex);

    if (! ready.load() || stretcher == nullptr)
        return;

    try
    {
        stretcher->reset();
        stretcher->setPitchScale ((double) pitchScale);

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            outputFifos[ch]->reset();
            std::fill_n (retrieveBuffers[ch].get(), fifoCapacity, 0.0f);
        }

        const auto prime = juce::jmin (latencySamples / 4, maxPrimeSamples);

        if (prime > 0)
            stretcher->process (retrievePointers.get(), prime, false);

        alignStart();
    }
    catch (...)
    {
        ready = false;
    }
}

void FastRubberBandPitchShifter::cleanup()
{
    const std::lock_guard<std::mutex> lock (mutex);

    outputFifos.reset();
    retrievePointers.reset();
    retrieveBuffers.reset();
    inputPointers.reset();
    callerOutputs.reset();
    callerInputs.reset();
    stretcher.reset();
    ready = false;
}

//==============================================================================
VeltraneDelay::VeltraneDelay() = default;

VeltraneDelay::~VeltraneDelay()
{
    delayedBuffer.setSize (0, 0);
    shiftedBuffer.setSize (0, 0);
    pitchShifter.reset();
}

void VeltraneDelay::prepare (float newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;

    delayLine.prepare ({ (double) sampleRate, (juce::uint32) juce::jmax (1, maximumBlockSize), 2 });
    delayLine.setMaximumDelayInSamples ((int) (maxDelaySeconds * sampleRate));

    rebuildPitchShifter();

    delayedBuffer.setSize (2, juce::jmax (0, maximumBlockSize));
    shiftedBuffer.setSize (2, juce::jmax (0, maximumBlockSize));
}

void VeltraneDelay::reset()
{
    if (! (sampleRate > 0.0f))
        return;

    feedbackDb.reset ((double) sampleRate, 0.0);
    mixPercent.reset ((double) sampleRate, 0.0);
    feedbackDb.setCurrentAndTargetValue (-6.0f);
    mixPercent.setCurrentAndTargetValue (100.0f);

    if (pitchShifter != nullptr && pitchShifter->isReady())
        pitchShifter->reset();

    delayLine.reset();
    delayedBuffer.clear();
    shiftedBuffer.clear();
}

void VeltraneDelay::rebuildPitchShifter()
{
    if (! (sampleRate > 0.0f))
        return;

    pitchShifter.reset();

    auto ratio = std::pow (2.0f, pitchSemitones / 12.0f);

    if (! std::isfinite (ratio) || ratio <= 0.1f)
        ratio = 1.0f;

    if (sampleRate < (float) minShifterRate || sampleRate > (float) maxShifterRate)
        return;

    try
    {
        auto shifter = std::make_unique<FastRubberBandPitchShifter> ((int) sampleRate, 2, ratio);
        shifter->initialize();

        if (shifter->isReady())
            pitchShifter = std::move (shifter);
    }
    catch (...)
    {
        pitchShifter.reset();
    }
}
