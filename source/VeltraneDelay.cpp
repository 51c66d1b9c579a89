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
      latencySamples ((size_t) juce::jmax (0, (int) (0.05f * (float) rate + 0.5f)))
{
}

FastRubberBandPitchShifter::~FastRubberBandPitchShifter()
{
    cleanup();
}

void FastRubberBandPitchShifter::initialize()
{
    // RubberBand 3.1.2 never returns from its constructor at rates of a few dozen hertz, so the
    // shifter starts where the engine's own window starts. A ratio must be a positive, finite
    // frequency factor; zero, negative or NaN would leave the stretcher without a resampling ratio.
    if (sampleRate < minSampleRate || sampleRate > maxSampleRate || numChannels == 0
        || std::isnan (pitchScale) || ! (pitchScale > 0.0f) || pitchScale > 8.0f)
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
            // Formants are shifted with the pitch, as in the other bands: preserving them scales each
            // moved partial by the old spectral envelope, so a tone a fifth up comes back about 16 dB
            // down (an octave, 28 dB) and the climbing repeats die after one or two passes.
            blockSize = 512;
            options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionTransientsSmooth
                    | RubberBandStretcher::OptionWindowShort;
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

        // Both figures depend on the pitch scale, so they are read after it is set.
        startPad = stretcher->getPreferredStartPad();
        startDelay = stretcher->getStartDelay();
        startDelayOvershoot = juce::jmin (startDelay, measuredStartDelayOvershoot());
        reportedLatency = juce::jmax (juce::jmin (latencySamples, (size_t) (sampleRate / 4)),
                                      stretcherBufferingBound());

        // Room for the leading silence, one sub-block and the stretcher's bursts of output.
        fifoCapacity = blockSize + reportedLatency + 4096;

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

        alignStart (0);
        ready = true;
    }
    catch (...)
    {
        cleanup();
        ready = false;
    }
}

// How far the aligned output of the stretcher can trail its input. Its analysis window must be
// full before a hop comes out, and away from ratio 1 the resampler stretches that window by the
// ratio; the stretcher's demand for input at the start is that window. The factor and the
// margin cover what was measured with RubberBand 3.1.2 over the whole rate range and every ratio
// from 0.5 to 2 with noise, clicks and silence (worst case 1.022 times the product).
size_t FastRubberBandPitchShifter::stretcherBufferingBound() const
{
    const auto window = (double) stretcher->getSamplesRequired();
    const auto stretch = pitchScale >= 1.0f ? (double) pitchScale : 1.0 / (double) pitchScale;
    return (size_t) std::ceil (1.04 * window * stretch) + 16;
}

// Shifting down, the stretcher's reported start delay is longer than the real one and the
// aligned output comes early, by up to about a quarter of the analysis window at ratio 0.5
// (RubberBand 3.1.2). Measured with tone bursts from 300 Hz to 3 kHz, noise bursts and clicks:
// with the short window (32 kHz and up) the early and late cases balance out above ratio 0.63
// and the error grows steeply below it, to 5 ms at 0.5 at 44.1 to 96 kHz; with the long window
// (below 32 kHz) it grows evenly from ratio 0.77 down. Dropping that much less of the start
// delay puts the echo back on time. It also leaves more in the queues, so the buffering bound
// still holds.
size_t FastRubberBandPitchShifter::measuredStartDelayOvershoot() const
{
    const auto longWindow = sampleRate < 32000;
    const auto onset = longWindow ? 0.77 : 0.63;
    const auto windowShare = longWindow ? 0.24 : 0.22;
    constexpr double full = 0.5;

    if (pitchScale >= onset)
        return 0;

    const auto window = 2.0 * (double) startPad;
    const auto amount = juce::jmin (1.0, (onset - (double) pitchScale) / (onset - full));
    return (size_t) std::lround (windowShare * window * amount);
}

// The stretcher is fed its preferred start pad of silence (less what the reset priming already
// gave it) and its start delay is dropped from its output, so that aligned output sample n
// belongs to input sample n. The queues start with the reported latency of silence, which makes
// the through-delay exactly that figure, whatever the sizes of the calls.
void FastRubberBandPitchShifter::alignStart (size_t zerosAlreadyFed)
{
    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        outputFifos[ch]->reset();
        outputFifos[ch]->writeSilence ((int) reportedLatency);
    }

    samplesToDrop = startDelay - startDelayOvershoot + (zerosAlreadyFed > startPad ? zerosAlreadyFed - startPad : 0);

    // The retrieve buffers are all zeros here; nothing is retrieved until the first process call.
    for (auto remaining = startPad > zerosAlreadyFed ? startPad - zerosAlreadyFed : 0; remaining > 0;)
    {
        const auto step = juce::jlimit ((size_t) 1, juce::jmin (maxFeedStep, remaining), stretcher->getSamplesRequired());
        stretcher->process (retrievePointers.get(), step, false);
        remaining -= step;
    }

    underrunSamples.store (0, std::memory_order_relaxed);
}

// Moves everything the stretcher has ready into the queues, at most maxFeedStep at a time and as
// far as there is room, dropping the start delay first. Taking all of it, rather than one piece
// per feed step, keeps samples that already exist from missing the drain that needs them.
void FastRubberBandPitchShifter::queueFromStretcher()
{
    for (;;)
    {
        const auto avail = stretcher->available();

        if (avail <= 0)
            return;

        const auto room = (size_t) outputFifos[0]->getFreeSpace() + samplesToDrop;
        const auto count = juce::jmin ((size_t) avail, room, maxFeedStep);

        if (count == 0)
            return;

        const auto retrieved = juce::jmin (count, stretcher->retrieve (retrievePointers.get(), count));

        if (retrieved == 0)
            return;

        const auto dropped = juce::jmin (samplesToDrop, retrieved);
        samplesToDrop -= dropped;

        for (size_t ch = 0; ch < numChannels; ++ch)
            outputFifos[ch]->write (retrieveBuffers[ch].get() + dropped, (int) (retrieved - dropped));
    }
}

int FastRubberBandPitchShifter::getLatencySamples() const noexcept
{
    if (! ready.load())
        return 0;

    return (int) reportedLatency;
}

void FastRubberBandPitchShifter::process (const float* const* input, float* const* output, int numSamples)
{
    // Runs on the audio thread, which must never wait: if a reset or cleanup holds the lock, the
    // shifter is being replaced anyway and this block gets silence.
    const std::unique_lock<std::mutex> lock (mutex, std::try_to_lock);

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

    if (! lock.owns_lock() || ! ready.load() || numSamples < 1 || numSamples > maxSamplesPerCall || ! pointersValid
        || stretcher == nullptr)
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
                    queueFromStretcher();
                }
                catch (...)
                {
                }

                fed += toFeed;
            }

            for (size_t ch = 0; ch < numChannels; ++ch)
            {
                const auto n = (size_t) outputFifos[ch]->read (callerOutputs[ch] + offset, (int) chunk);

                if (n < chunk)
                {
                    std::fill_n (callerOutputs[ch] + offset + n, chunk - n, 0.0f);

                    if (ch == 0)
                        underrunSamples.fetch_add (chunk - n, std::memory_order_relaxed);
                }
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
    resetLocked();
}

bool FastRubberBandPitchShifter::tryReset()
{
    const std::unique_lock<std::mutex> lock (mutex, std::try_to_lock);

    if (! lock.owns_lock())
        return false;

    resetLocked();
    return true;
}

void FastRubberBandPitchShifter::resetLocked()
{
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

        // The priming zeros count as part of the start pad, so the through-delay after a reset
        // is the same as after initialize().
        alignStart (prime);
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

    // The reset runs on the audio thread, so it must not wait for the shifter's lock; if someone
    // holds it, a fresh shifter is just as clean.
    if (pitchShifter != nullptr && pitchShifter->isReady() && ! pitchShifter->tryReset())
        rebuildPitchShifter();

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
