#include "VeltraneDelay.h"
#include "ShifterBias.h"

#include <rubberband/RubberBandStretcher.h>

#include <cmath>
#include <stdexcept>

using RubberBand::RubberBandStretcher;

namespace
{
constexpr size_t maxFeedStep = 1024;

// RubberBand's R3 engine treats a quiet spectrum as silence: at 96 kHz a tone below about
// -50 dBFS does not come out at all, at 48 kHz one below -60 dBFS loses 5 dB. The stretcher
// sees the signal this much hotter (+36 dB), which keeps it linear from below -90 dBFS
// to well above full scale.
constexpr float stretcherHeadroomGain = 64.0f;

double semitonesOf (double ratio) noexcept
{
    return 12.0 * std::log2 (ratio);
}
float ratioOf (float semitones) noexcept
{
    return std::pow (2.0f, semitones / 12.0f);
}

// The through-delay beyond the start delay, measured, in samples at the stretcher's rate.
double measuredBias (int rate, double semitones) noexcept
{
    const shifter_bias::Row* nearest = &shifter_bias::rows[0];

    for (const auto& row : shifter_bias::rows)
        if (std::abs (std::log ((double) row.rate / rate)) < std::abs (std::log ((double) nearest->rate / rate)))
            nearest = &row;

    const auto position =
        juce::jlimit (0.0, (double) shifter_bias::numSemitones - 1.0, semitones - (double) shifter_bias::lowestSemitone);
    const auto below = juce::jmin ((int) position, shifter_bias::numSemitones - 2);
    const auto fraction = position - below;
    const auto bias = (1.0 - fraction) * nearest->samples[below] + fraction * nearest->samples[below + 1];

    return bias * (double) rate / (double) nearest->rate;
}

// What may enter the echo memory: tiny values become exact zeros so the loop dies away
// cleanly, and a non-finite value never gets in, so one bad sample cannot poison the loop.
float echoSample (float x) noexcept
{
    return (std::isfinite (x) && std::abs (x) >= VeltraneDelay::snapToZeroBelow) ? x : 0.0f;
}
} // namespace

//==============================================================================
FastRubberBandPitchShifter::FastRubberBandPitchShifter (int rate, size_t channels, float ratio)
    : sampleRate (rate)
    , numChannels (channels)
    , pitchScale (ratio >= 4.0f                               ? 1.0f
                      : std::isfinite (ratio) && ratio > 0.0f ? quantisePitchScale (ratio)
                                                              : ratio)
    , requestedScale (pitchScale)
{
}

FastRubberBandPitchShifter::~FastRubberBandPitchShifter()
{
    cleanup();
}

void FastRubberBandPitchShifter::initialize()
{
    // RubberBand never returns from its constructor at rates of a few dozen hertz, so the shifter
    // starts where the engine's own window starts. A ratio must be a positive, finite frequency
    // factor; zero, negative or NaN would leave the stretcher without a resampling ratio.
    if (sampleRate < minSampleRate || sampleRate > maxSampleRate || numChannels == 0 || std::isnan (pitchScale)
        || ! (pitchScale > 0.0f) || pitchScale > 8.0f)
    {
        ready = false;
        return;
    }

    try
    {
        const auto factors = rateFactorsFor (sampleRate);
        decimation = factors.decimation;
        oversampling = factors.oversampling;
        oversamplingStages = factors.oversamplingStages;

        const auto rate = getStretcherRate();

        // R3 with the short window: level within a fraction of a dB and pitch within a few cents
        // for every ratio and tone, a through-delay that depends on the ratio only, and pitch
        // changes on the running stretcher (high consistency).
        options = RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner
            | RubberBandStretcher::OptionPitchHighConsistency | RubberBandStretcher::OptionWindowShort;

        lowestScale = juce::jmin (0.5f, pitchScale);
        highestScale = juce::jmax (2.0f, pitchScale);

        stretcher = std::make_unique<RubberBandStretcher> ((size_t) rate, numChannels, (RubberBandStretcher::Options) options,
                                                           1.0, (double) pitchScale);
        if (stretcher == nullptr)
            throw std::runtime_error ("Failed to create RubberBandStretcher");

        // It is fed in units of one fixed size, which is how it wants to be told about it.
        stretcher->setMaxProcessSize (feedUnit);

        // Room for the leading silence (under half a second at any ratio) and the stretcher's bursts.
        fifoCapacity = (size_t) rate / 2 + 4096;

        outputFifos = std::make_unique<std::unique_ptr<FloatFifo>[]> (numChannels);
        retrieveBuffers = std::make_unique<std::unique_ptr<float[]>[]> (numChannels);
        inputPointers = std::make_unique<const float*[]> (numChannels);
        retrievePointers = std::make_unique<float*[]> (numChannels);
        scaledInputs.assign (numChannels, std::vector<float> (feedUnit));

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            outputFifos[ch] = std::make_unique<FloatFifo> ((int) fifoCapacity);
            retrieveBuffers[ch] = std::make_unique<float[]> (fifoCapacity); // value-initialised: zeros
            retrievePointers[ch] = retrieveBuffers[ch].get();
        }

        if (decimation > 1)
        {
            decimators.assign (numChannels, HalfbandFilter());
            interpolators.assign (numChannels, HalfbandFilter());
            lowRateIn.assign (numChannels, std::vector<float> ((size_t) maxSamplesPerCall / 2 + 1));
            lowRateOut.assign (numChannels, std::vector<float> ((size_t) maxSamplesPerCall / 2 + 1));
            pendingInput.assign (numChannels, 0.0f);

            lowRateInPointers.clear();
            lowRateOutPointers.clear();

            for (size_t ch = 0; ch < numChannels; ++ch)
            {
                lowRateInPointers.push_back (lowRateIn[ch].data());
                lowRateOutPointers.push_back (lowRateOut[ch].data());
            }
            hostRateFifos = std::make_unique<std::unique_ptr<FloatFifo>[]> (numChannels);

            for (size_t ch = 0; ch < numChannels; ++ch)
                hostRateFifos[ch] = std::make_unique<FloatFifo> (maxSamplesPerCall + 4);
        }

        if (oversampling > 1)
        {
            const auto filters = numChannels * (size_t) oversamplingStages;
            upsamplers.assign (filters, HalfbandFilter());
            downsamplers.assign (filters, HalfbandFilter());
            highRateIn.assign (numChannels, std::vector<float> (maxOversampledChunk * (size_t) oversampling));
            highRateOut.assign (numChannels, std::vector<float> (maxOversampledChunk * (size_t) oversampling));

            highRateInPointers.clear();
            highRateOutPointers.clear();

            for (size_t ch = 0; ch < numChannels; ++ch)
            {
                highRateInPointers.push_back (highRateIn[ch].data());
                highRateOutPointers.push_back (highRateOut[ch].data());
            }
        }

        warmUp();
        stretcher->reset();
        stretcher->setPitchScale ((double) pitchScale);
        alignStart();
        ready = true;
    }
    catch (...)
    {
        cleanup();
        ready = false;
    }
}

// The stretcher's resampler builds a phase table the first time it meets a ratio that needs a
// larger one than any before (BQResampler::phase_data_for); on the audio thread that would be a
// heap call in the middle of a pitch move. Moves are held to a grid of ratios, and running silence
// through at every one of them here grows the tables they need (all of them at the stretcher rates
// used, 44.1 kHz and up, tested; at 32 kHz and below a move into a ratio a few cents from 1 can
// still grow one, which is one reason low host rates run the stretcher faster). The same pass
// reads the start delay at each quarter semitone for the through-delay table.
void FastRubberBandPitchShifter::warmUp()
{
    const auto rate = getStretcherRate();
    const auto warmUpStep = rate <= 96000 ? (size_t) 512 : (size_t) 1024;
    const auto lowest = semitonesOf (lowestScale), highest = semitonesOf (highestScale);
    const auto steps = (size_t) std::ceil ((highest - lowest) / tableStepSemitones) + 1;
    std::vector<double> startDelays (steps);

    const auto feedSilence = [this] (size_t samples)
    {
        for (size_t fed = 0; fed < samples;)
        {
            const auto step = juce::jlimit ((size_t) 1, juce::jmin (maxFeedStep, samples - fed), stretcher->getSamplesRequired());
            stretcher->process (retrievePointers.get(), step, false);

            while (stretcher->available() > 0)
                if (stretcher->retrieve (retrievePointers.get(), juce::jmin ((size_t) stretcher->available(), fifoCapacity)) == 0)
                    break;

            fed += step;
        }
    };

    for (int pass = 0; pass < 20; ++pass)
    {
        stretcher->setPitchScale (pass % 2 == 0 ? (double) lowestScale : (double) highestScale);
        feedSilence (warmUpStep);
    }

    // Every ratio a move can ask for (they lie on a grid, see setPitchScale), each fed a unit.
    const auto firstStep = (int) std::ceil (lowest * ratioStepsPerSemitone);
    const auto lastStep = (int) std::floor (highest * ratioStepsPerSemitone);

    for (auto step = firstStep; step <= lastStep; ++step)
    {
        stretcher->setPitchScale (std::pow (2.0, step / (ratioStepsPerSemitone * 12.0)));
        feedSilence (feedUnit);
    }

    for (size_t k = 0; k < steps; ++k)
    {
        const auto semitones = juce::jmin (highest, lowest + (double) k * tableStepSemitones);
        stretcher->setPitchScale (std::pow (2.0, semitones / 12.0));
        feedSilence (warmUpStep / 4);
        startDelays[k] = (double) stretcher->getStartDelay();
    }

    for (size_t ch = 0; ch < numChannels; ++ch)
        std::fill_n (retrieveBuffers[ch].get(), fifoCapacity, 0.0f);

    // The stretcher's output trails its input by up to its start delay plus about its start pad
    // (measured: 1.06 x the pad at every rate and ratio), and it is fed in whole units. With that
    // much silence queued ahead, the queue never runs dry, however the ratio moves (tested).
    queuedSilence = (size_t) std::ceil (1.125 * (double) stretcher->getPreferredStartPad()) + 2 * feedUnit;

    throughDelayTable.resize (steps);
    for (size_t k = 0; k < steps; ++k)
        throughDelayTable[k] =
            (double) queuedSilence + startDelays[k] + measuredBias (rate, lowest + (double) k * tableStepSemitones);
}

double FastRubberBandPitchShifter::stretcherThroughDelay (float ratio) const noexcept
{
    if (throughDelayTable.empty())
        return 0.0;

    const auto position = juce::jlimit (0.0, (double) throughDelayTable.size() - 1.0,
                                        (semitonesOf (ratio) - semitonesOf (lowestScale)) / tableStepSemitones);
    const auto below = (size_t) position;
    const auto above = juce::jmin (below + 1, throughDelayTable.size() - 1);
    const auto fraction = position - (double) below;
    return throughDelayTable[below] + fraction * (throughDelayTable[above] - throughDelayTable[below]);
}

double FastRubberBandPitchShifter::getThroughDelaySamples (float ratio) const noexcept
{
    if (! ready.load())
        return 0.0;

    const auto atStretcherRate = stretcherThroughDelay (juce::jlimit (lowestScale, highestScale, ratio));

    if (decimation == 1 && oversampling == 1)
        return atStretcherRate;

    return atStretcherRate * (double) decimation / (double) oversampling + resamplingDelaySamples (sampleRate);
}

FastRubberBandPitchShifter::RateFactors FastRubberBandPitchShifter::rateFactorsFor (int hostRate) noexcept
{
    RateFactors factors;

    if (hostRate > maxStretcherRate)
        factors.decimation = 2;

    while (hostRate > 0 && hostRate * factors.oversampling < minStretcherRate)
    {
        factors.oversampling *= 2;
        ++factors.oversamplingStages;
    }

    return factors;
}

int FastRubberBandPitchShifter::stretcherRateFor (int hostRate) noexcept
{
    const auto factors = rateFactorsFor (hostRate);
    return hostRate / factors.decimation * factors.oversampling;
}

double FastRubberBandPitchShifter::resamplingDelaySamples (int hostRate) noexcept
{
    const auto factors = rateFactorsFor (hostRate);

    if (factors.decimation > 1)
        return (double) HalfbandFilter::roundTripLatency;

    // An interpolator and a decimator in a row delay by their two centres less half a sample at
    // the higher rate; each octave further up counts half as much in host samples.
    auto delay = 0.0, octaveScale = 0.5;

    for (int stage = 0; stage < factors.oversamplingStages; ++stage, octaveScale *= 0.5)
        delay += octaveScale * (double) HalfbandFilter::upDownLatency;

    return delay;
}

double FastRubberBandPitchShifter::getThroughDelaySamples() const noexcept
{
    return getThroughDelaySamples (requestedScale);
}

int FastRubberBandPitchShifter::getLatencySamples() const noexcept
{
    return (int) std::lround (getThroughDelaySamples());
}

float FastRubberBandPitchShifter::quantisePitchScale (float ratio) noexcept
{
    const auto steps = std::round (semitonesOf ((double) ratio) * ratioStepsPerSemitone);
    return (float) std::pow (2.0, steps / (ratioStepsPerSemitone * 12.0));
}

void FastRubberBandPitchShifter::setPitchScale (float ratio) noexcept
{
    if (std::isfinite (ratio) && ratio > 0.0f)
        requestedScale = quantisePitchScale (juce::jlimit (lowestScale, highestScale, ratio));
}

void FastRubberBandPitchShifter::applyPendingPitchScale()
{
    if (requestedScale != pitchScale)
    {
        pitchScale = requestedScale;
        stretcher->setPitchScale ((double) pitchScale);
    }
}

// The stretcher is fed its preferred start pad of silence, and the output queue starts with
// silence, so a fixed-rate reader never finds it empty.
void FastRubberBandPitchShifter::alignStart()
{
    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        outputFifos[ch]->reset();
        outputFifos[ch]->writeSilence ((int) queuedSilence);
    }

    const auto startPad = stretcher->getPreferredStartPad();
    samplesToSilence = stretcher->getStartDelay();
    staged = 0;

    // The retrieve buffers are all zeros here; nothing is retrieved until the first process call.
    for (auto remaining = startPad; remaining > 0;)
    {
        const auto step = juce::jlimit ((size_t) 1, juce::jmin (maxFeedStep, remaining), stretcher->getSamplesRequired());
        stretcher->process (retrievePointers.get(), step, false);
        remaining -= step;
    }

    for (auto& filter : upsamplers)
        filter.reset();

    for (auto& filter : downsamplers)
        filter.reset();

    if (decimation > 1)
    {
        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            decimators[ch].reset();
            interpolators[ch].reset();
            hostRateFifos[ch]->reset();
            hostRateFifos[ch]->writeSilence (1); // covers a block of odd length
        }

        inputPending = false;
    }

    underrunSamples.store (0, std::memory_order_relaxed);
}

// Moves everything the stretcher has ready into the queues, at most maxFeedStep at a time and as
// far as there is room. Taking all of it, rather than one piece per feed step, keeps samples that
// already exist from missing the drain that needs them. What comes out before the first real
// sample is the start delay, which should be silence; after a reset in the middle of a ratio move
// the stretcher can leave a trace of what it held there, so it is queued as exact silence.
void FastRubberBandPitchShifter::queueFromStretcher()
{
    for (;;)
    {
        const auto avail = stretcher->available();

        if (avail <= 0)
            return;

        const auto count = juce::jmin ((size_t) avail, (size_t) outputFifos[0]->getFreeSpace(), maxFeedStep);

        if (count == 0)
            return;

        const auto retrieved = juce::jmin (count, stretcher->retrieve (retrievePointers.get(), count));

        if (retrieved == 0)
            return;

        const auto silenced = juce::jmin (samplesToSilence, retrieved);
        samplesToSilence -= silenced;

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            std::fill_n (retrieveBuffers[ch].get(), silenced, 0.0f);
            outputFifos[ch]->write (retrieveBuffers[ch].get(), (int) retrieved);
        }
    }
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

    try
    {
        if (oversampling > 1)
        {
            processOversampled (input, output, (size_t) numSamples);
            return;
        }

        if (decimation == 1)
        {
            processAtStretcherRate (input, output, (size_t) numSamples);
            return;
        }

        // Half rate: pairs of host samples in, one stretcher sample out; the stretcher's output
        // doubled back to the host rate through a queue that starts one sample ahead, so a block
        // of odd length can always be filled.
        size_t lowCount = 0;

        for (int i = 0; i < numSamples; ++i)
        {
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
            processAtStretcherRate (lowRateInPointers.data(), lowRateOutPointers.data(), lowCount);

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
            const auto n = hostRateFifos[ch]->read (output[ch], numSamples);

            if (n < numSamples)
                std::fill_n (output[ch] + n, numSamples - n, 0.0f);
        }
    }
    catch (...)
    {
        writeSilence();
        ready = false;
    }
}

// Each host sample becomes `oversampling` stretcher samples and each group of them one host sample
// again, so every call still takes and gives exactly numSamples and needs no queue of its own.
void FastRubberBandPitchShifter::processOversampled (const float* const* input, float* const* output, size_t numSamples)
{
    const auto stages = (size_t) oversamplingStages;
    const auto factor = (size_t) oversampling;
    float values[8], expanded[8];

    for (size_t offset = 0; offset < numSamples;)
    {
        const auto count = juce::jmin (maxOversampledChunk, numSamples - offset);

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            auto* up = upsamplers.data() + ch * stages;
            auto* high = highRateIn[ch].data();

            for (size_t i = 0; i < count; ++i)
            {
                values[0] = input[ch][offset + i];

                for (size_t stage = 0, n = 1; stage < stages; ++stage, n *= 2)
                {
                    for (size_t j = 0; j < n; ++j)
                        up[stage].interpolate (values[j], expanded[2 * j], expanded[2 * j + 1]);

                    std::copy_n (expanded, 2 * n, values);
                }

                std::copy_n (values, factor, high + i * factor);
            }
        }

        processAtStretcherRate (highRateInPointers.data(), highRateOutPointers.data(), count * factor);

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

// The stretcher is fed in units of feedUnit samples counted from the start of the stream, and a
// new ratio reaches it only between units. RubberBand's output depends on how its input is cut
// into calls, so this keeps the output the same however the caller's blocks fall.
void FastRubberBandPitchShifter::processAtStretcherRate (const float* const* input, float* const* output, size_t numSamples)
{
    for (size_t offset = 0; offset < numSamples;)
    {
        const auto take = juce::jmin (numSamples - offset, feedUnit - staged);

        for (size_t ch = 0; ch < numChannels; ++ch)
            juce::FloatVectorOperations::multiply (scaledInputs[ch].data() + staged, input[ch] + offset, stretcherHeadroomGain,
                                                   (int) take);

        staged += take;
        offset += take;

        if (staged == feedUnit)
        {
            staged = 0;

            try
            {
                applyPendingPitchScale();

                for (size_t ch = 0; ch < numChannels; ++ch)
                    inputPointers[ch] = scaledInputs[ch].data();

                stretcher->process (inputPointers.get(), feedUnit, false);
                queueFromStretcher();
            }
            catch (...)
            {
            }
        }
    }

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        const auto n = (size_t) outputFifos[ch]->read (output[ch], (int) numSamples);
        juce::FloatVectorOperations::multiply (output[ch], 1.0f / stretcherHeadroomGain, (int) n);

        if (n < numSamples)
        {
            std::fill_n (output[ch] + n, numSamples - n, 0.0f);

            if (ch == 0)
                underrunSamples.fetch_add (numSamples - n, std::memory_order_relaxed);
        }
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
        pitchScale = requestedScale;
        stretcher->setPitchScale ((double) pitchScale);

        for (size_t ch = 0; ch < numChannels; ++ch)
            std::fill_n (retrieveBuffers[ch].get(), fifoCapacity, 0.0f);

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
    hostRateFifos.reset();
    retrievePointers.reset();
    retrieveBuffers.reset();
    inputPointers.reset();
    stretcher.reset();
    throughDelayTable.clear();
    ready = false;
}

//==============================================================================
VeltraneDelay::VeltraneDelay() = default;

VeltraneDelay::~VeltraneDelay()
{
    pitchShifter.reset();
}

void VeltraneDelay::prepare (double newSampleRate, int maximumBlockSize)
{
    juce::ignoreUnused (maximumBlockSize);
    sampleRate = newSampleRate;

    rebuildPitchShifter();

    // Pieces of about 2.7 ms: short enough for the glides, long enough to keep the calls cheap,
    // and no longer than the shortest delay the line is given (the line keeps at least a piece).
    const auto shortestEcho = std::round (minTimeSeconds * sampleRate);
    auto longestThrough = 0.0;

    if (pitchShifter != nullptr)
        for (auto ratio : { pitchShifter->getLowestPitchScale(), 1.0f, pitchShifter->getHighestPitchScale() })
            longestThrough = juce::jmax (longestThrough, pitchShifter->getThroughDelaySamples (ratio));

    // A whole number of the shifter's feed units, so pieces fall on the same samples as its units.
    const auto unit = (int) FastRubberBandPitchShifter::feedUnit;
    maxPiece = juce::jlimit (unit, 1024, juce::nextPowerOfTwo ((int) (sampleRate / 375.0)));

    while (maxPiece > unit && maxPiece > (int) (shortestEcho - longestThrough) / 2)
        maxPiece /= 2;

    delayLine.prepare ({ sampleRate, (juce::uint32) maxPiece, 2 });
    delayLine.setMaximumDelayInSamples ((int) (maxDelaySeconds * (float) sampleRate));

    tapBuffer.setSize (2, maxPiece);
    shiftedBuffer.setSize (2, maxPiece);
    spareBuffer.setSize (2, maxPiece);

    // The shifter's through-delay at ratio 1 is a whole number of samples where the stretcher runs
    // at the host rate or half of it; elsewhere the nearest one is within half a sample.
    unisonDelay = pitchShifter != nullptr ? juce::jmax (1, (int) std::lround (pitchShifter->getThroughDelaySamples (1.0f))) : 1;

    for (auto& line : unisonLines)
        line.assign ((size_t) juce::nextPowerOfTwo (unisonDelay + 1), 0.0f);

    glideCoefficient = 1.0 - std::exp (-1.0 / (delayGlideSeconds * sampleRate));
    glideLimit = glideLimitSeconds * sampleRate;
    crossfadeStep = 1.0 / (timeCrossfadeSeconds * sampleRate);
    pitchGlide.reset (sampleRate, pitchGlideSeconds);
    feedbackGain.reset (sampleRate, rampSeconds);
    wetShare.reset (sampleRate, rampSeconds);
    echoGate.reset (sampleRate, rampSeconds);
    unisonShare.reset (sampleRate, rampSeconds);
    refreshShare.reset (sampleRate, rampSeconds);

    reset();
}

void VeltraneDelay::rebuildPitchShifter()
{
    pitchShifter.reset();
    spareShifter.reset();

    if (! (sampleRate > 0.0))
        return;

    auto ratio = ratioOf (juce::jlimit (-12.0f, 12.0f, parameters.pitchSemitones));

    if (! std::isfinite (ratio) || ratio <= 0.1f)
        ratio = 1.0f;

    if (sampleRate < (double) FastRubberBandPitchShifter::minSampleRate
        || sampleRate > (double) FastRubberBandPitchShifter::maxSampleRate)
        return;

    try
    {
        auto shifter = std::make_unique<FastRubberBandPitchShifter> ((int) sampleRate, 2, ratio);
        shifter->initialize();

        if (shifter->isReady())
            pitchShifter = std::move (shifter);

        // Without a spare the loop still works; its timing after moves just drifts a little.
        auto spare = std::make_unique<FastRubberBandPitchShifter> ((int) sampleRate, 2, ratio);
        spare->initialize();

        if (pitchShifter != nullptr && spare->isReady())
            spareShifter = std::move (spare);
    }
    catch (...)
    {
        pitchShifter.reset();
        spareShifter.reset();
    }
}

void VeltraneDelay::reset() noexcept
{
    mode = parameters.mode;
    pitchGlide.setCurrentAndTargetValue (juce::jlimit (-12.0f, 12.0f, parameters.pitchSemitones));
    appliedSemitones = pitchGlide.getCurrentValue();
    appliedRatio = ratioOf (appliedSemitones);

    if (pitchShifter != nullptr)
    {
        pitchShifter->setPitchScale (appliedRatio);

        // Nobody else calls the shifter while the audio thread runs, so the lock is free; if it
        // were not, the shifter would be in use elsewhere and is left alone.
        pitchShifter->tryReset();
    }

    refresh = Refresh::idle;
    shifterMoved = spareMoved = false;
    refreshShare.setCurrentAndTargetValue (0.0f);

    feedbackGain.setCurrentAndTargetValue (veltrane::decibelsToGain (parameters.feedbackDb));
    wetShare.setCurrentAndTargetValue (parameters.mixPercent / 100.0f);
    echoGate.setCurrentAndTargetValue (1.0f);
    gateWaiting = false;
    samplesSinceRouting = 0.0;
    unisonShare.setCurrentAndTargetValue (settledAtUnison() ? 1.0f : 0.0f);

    for (auto& line : unisonLines)
        std::fill (line.begin(), line.end(), 0.0f);

    unisonWrite = 0;

    delayLine.reset();
    tapBuffer.clear();
    shiftedBuffer.clear();
    lineDelay = getTargetLineDelaySamples();
    pieceTarget = lineDelay;
    pieceOffset = 0;
    crossfading = false;
}

void VeltraneDelay::setParameters (const Parameters& p) noexcept
{
    const auto finiteOr = [] (float value, float fallback) { return std::isfinite (value) ? value : fallback; };

    parameters.timeMs = finiteOr (p.timeMs, parameters.timeMs);
    parameters.feedbackDb = finiteOr (p.feedbackDb, parameters.feedbackDb);
    parameters.mixPercent = juce::jlimit (0.0f, 100.0f, finiteOr (p.mixPercent, parameters.mixPercent));
    parameters.pitchSemitones = juce::jlimit (-12.0f, 12.0f, finiteOr (p.pitchSemitones, parameters.pitchSemitones));
    parameters.mode = juce::jlimit (0, 2, p.mode);

    if (parameters.mode != mode)
    {
        mode = parameters.mode;
        echoGate.setTargetValue (0.0f);
        gateWaiting = true;
        samplesSinceRouting = 0.0;
    }

    pitchGlide.setTargetValue (parameters.pitchSemitones);
    feedbackGain.setTargetValue (veltrane::decibelsToGain (parameters.feedbackDb));
    wetShare.setTargetValue (parameters.mixPercent / 100.0f);
}

double VeltraneDelay::echoDelaySamples() const noexcept
{
    const auto seconds = juce::jlimit (minTimeSeconds, maxTimeSeconds, 0.001f * parameters.timeMs);
    return std::round ((double) seconds * sampleRate);
}

double VeltraneDelay::getTargetLineDelaySamples() const noexcept
{
    const auto through = pitchShifter != nullptr ? pitchShifter->getThroughDelaySamples (appliedRatio) : 0.0;

    // Whole samples: a fractional delay would read every pass through linear interpolation, a
    // gentle lowpass that adds up over the repeats.
    return juce::jlimit ((double) maxPiece, (double) delayLine.getMaximumDelayInSamples(),
                         std::round (echoDelaySamples() - through));
}

void VeltraneDelay::process (float* left, float* right, int numSamples) noexcept
{
    // Pieces are cut on a grid counted from the last reset, not from the host's blocks, so the
    // glides step and the shifter moves on the same samples however the host splits the stream.
    for (int offset = 0; offset < numSamples;)
    {
        if (pieceOffset == 0)
            startPiece();

        const auto n = juce::jmin (maxPiece - pieceOffset, numSamples - offset);
        processPiece (left + offset, right + offset, n);
        pieceOffset = (pieceOffset + n) % maxPiece;
        offset += n;
    }
}

void VeltraneDelay::startPiece() noexcept
{
    advancePitch (maxPiece);
    pieceTarget = getTargetLineDelaySamples();
    unisonShare.setTargetValue (settledAtUnison() ? 1.0f : 0.0f);
    advanceRefresh();

    if (gateWaiting)
    {
        // Reopen as the first sample written in the new routing comes round.
        const auto through = pitchShifter != nullptr ? pitchShifter->getThroughDelaySamples() : 0.0;

        if (samplesSinceRouting >= lineDelay + through)
        {
            echoGate.setTargetValue (1.0f);
            gateWaiting = false;
        }
    }
}

void VeltraneDelay::advancePitch (int numSamples) noexcept
{
    if (! pitchGlide.isSmoothing())
        return;

    const auto semitones = pitchGlide.skip (numSamples);

    // Every new ratio costs the stretcher's resampler a new filter table, so a slow glide moves the
    // stretcher in steps no finer than it can hear; where the glide ends it lands exactly.
    if (pitchGlide.isSmoothing() && std::abs (semitones - appliedSemitones) < glideStepSemitones)
        return;

    const auto ratio = ratioOf (semitones);
    appliedSemitones = semitones;

    if (ratio != appliedRatio)
    {
        appliedRatio = ratio;
        shifterMoved = true;

        if (pitchShifter != nullptr)
            pitchShifter->setPitchScale (ratio);

        // A spare on its way in follows too, so the crossfade never meets two pitches.
        if (refresh != Refresh::idle)
        {
            spareShifter->setPitchScale (ratio);
            spareMoved = true;
        }
    }
}

// Pitch 0 reached and staying: the shifter sits at ratio 1 exactly (it rounds to a 32nd of a
// semitone), which is the ratio the plain delay stands in for.
bool VeltraneDelay::settledAtUnison() const noexcept
{
    return pitchShifter != nullptr && ! pitchGlide.isSmoothing()
        && std::abs (pitchGlide.getTargetValue()) < 0.5f / (float) FastRubberBandPitchShifter::ratioStepsPerSemitone;
}

void VeltraneDelay::mixInUnison (const float* tapLeft, const float* tapRight, float* shiftedLeft, float* shiftedRight,
                                 int numSamples) noexcept
{
    const auto mask = (int) unisonLines[0].size() - 1;
    const auto fading = unisonShare.isSmoothing() || unisonShare.getCurrentValue() > 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        unisonLines[0][(size_t) unisonWrite] = tapLeft[i];
        unisonLines[1][(size_t) unisonWrite] = tapRight[i];
        const auto read = (size_t) ((unisonWrite - unisonDelay) & mask);
        unisonWrite = (unisonWrite + 1) & mask;

        if (! fading)
            continue;

        // All the way over, the plain delay alone: exact, whatever the stretcher gives.
        if (const auto share = unisonShare.getNextValue(); share >= 1.0f)
        {
            shiftedLeft[i] = unisonLines[0][read];
            shiftedRight[i] = unisonLines[1][read];
        }
        else
        {
            shiftedLeft[i] += share * (unisonLines[0][read] - shiftedLeft[i]);
            shiftedRight[i] += share * (unisonLines[1][read] - shiftedRight[i]);
        }
    }
}

// Once per piece: start a refresh when the pitch has settled after a move, let the spare catch up,
// crossfade, and swap it in when the crossfade is complete.
void VeltraneDelay::advanceRefresh() noexcept
{
    if (spareShifter == nullptr || pitchShifter == nullptr)
        return;

    switch (refresh)
    {
        case Refresh::idle:
            if (shifterMoved && ! pitchGlide.isSmoothing() && ! settledAtUnison())
            {
                spareShifter->setPitchScale (appliedRatio);

                if (spareShifter->tryReset())
                {
                    refresh = Refresh::warming;
                    spareMoved = false;
                    // Its output is silence until the tap has come through it.
                    refreshCountdown = spareShifter->getThroughDelaySamples() + (double) maxPiece;
                }
            }
            break;

        case Refresh::warming:
            refreshCountdown -= (double) maxPiece;

            if (refreshCountdown <= 0.0)
            {
                refresh = Refresh::crossfading;
                refreshShare.setCurrentAndTargetValue (0.0f);
                refreshShare.setTargetValue (1.0f);
            }
            break;

        case Refresh::crossfading:
            if (! refreshShare.isSmoothing())
            {
                std::swap (pitchShifter, spareShifter);
                shifterMoved = spareMoved;
                refresh = Refresh::idle;
                refreshShare.setCurrentAndTargetValue (0.0f);
            }
            break;
    }
}

void VeltraneDelay::mixInRefresh (const float* tapLeft, const float* tapRight, float* shiftedLeft, float* shiftedRight,
                                  int numSamples) noexcept
{
    auto* spareLeft = spareBuffer.getWritePointer (0);
    auto* spareRight = spareBuffer.getWritePointer (1);
    const float* inputs[] { tapLeft, tapRight };
    float* outputs[] { spareLeft, spareRight };
    spareShifter->process (inputs, outputs, numSamples);

    if (refresh != Refresh::crossfading)
        return;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto share = refreshShare.getNextValue();
        shiftedLeft[i] += share * (spareLeft[i] - shiftedLeft[i]);
        shiftedRight[i] += share * (spareRight[i] - shiftedRight[i]);
    }
}

void VeltraneDelay::processPiece (float* left, float* right, int numSamples) noexcept
{
    const auto target = pieceTarget;

    if (gateWaiting)
        samplesSinceRouting += numSamples;

    auto* tapLeft = tapBuffer.getWritePointer (0);
    auto* tapRight = tapBuffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        if (! crossfading && lineDelay != target)
        {
            if (std::abs (target - lineDelay) > glideLimit)
            {
                // A new time: a second read head at the new delay, faded in over the old one.
                nextLineDelay = target;
                crossfade = 0.0;
                crossfading = true;
            }
            else
            {
                // A small move, such as the shifter's through-delay following the pitch: the
                // read head eases there, a few percent off speed at most.
                const auto step = juce::jlimit (-maxDelaySlew, maxDelaySlew, (target - lineDelay) * glideCoefficient);
                lineDelay = std::abs (target - lineDelay) < 1.0e-3 ? target : lineDelay + step;
            }
        }

        if (crossfading)
        {
            crossfade = juce::jmin (1.0, crossfade + crossfadeStep);
            const auto newShare = (float) (0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * crossfade));
            const auto oldLeft = delayLine.popSample (0, (float) lineDelay, false);
            const auto oldRight = delayLine.popSample (1, (float) lineDelay, false);
            const auto newLeft = delayLine.popSample (0, (float) nextLineDelay);
            const auto newRight = delayLine.popSample (1, (float) nextLineDelay);
            tapLeft[i] = oldLeft + newShare * (newLeft - oldLeft);
            tapRight[i] = oldRight + newShare * (newRight - oldRight);

            if (crossfade >= 1.0)
            {
                lineDelay = nextLineDelay;
                crossfading = false;
            }

            continue;
        }

        tapLeft[i] = delayLine.popSample (0, (float) lineDelay);
        tapRight[i] = delayLine.popSample (1, (float) lineDelay);
    }

    auto* shiftedLeft = shiftedBuffer.getWritePointer (0);
    auto* shiftedRight = shiftedBuffer.getWritePointer (1);

    if (pitchShifter != nullptr && pitchShifter->isReady())
    {
        const float* inputs[] { tapLeft, tapRight };
        float* outputs[] { shiftedLeft, shiftedRight };
        pitchShifter->process (inputs, outputs, numSamples);

        if (refresh != Refresh::idle)
            mixInRefresh (tapLeft, tapRight, shiftedLeft, shiftedRight, numSamples);

        mixInUnison (tapLeft, tapRight, shiftedLeft, shiftedRight, numSamples);
    }
    else
    {
        shiftedBuffer.clear (0, numSamples);
    }

    // While the old echoes fade out of the output, none of them goes back into the loop.
    const auto recirculate = gateWaiting ? 0.0f : 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto in0 = left[i];
        const auto in1 = right[i];
        const auto gate = echoGate.getNextValue();
        const auto heard0 = gate * shiftedLeft[i];
        const auto heard1 = gate * shiftedRight[i];
        const auto s0 = recirculate * heard0;
        const auto s1 = recirculate * heard1;
        const auto fb = feedbackGain.getNextValue();
        const auto wet = wetShare.getNextValue();
        const auto mono = 0.5f * (in0 + in1);

        float intoLeft, intoRight;

        // The cross-fed tap is counted once, so the loop gain of a ping-pong round trip is fb^2
        // and the echoes always die away.
        switch (mode)
        {
            case 0:
                intoLeft = fb * (mono + s1);
                intoRight = fb * s0;
                break;
            case 2:
                intoLeft = fb * s1;
                intoRight = fb * (mono + s0);
                break;
            default:
                intoLeft = fb * (in0 + s0);
                intoRight = fb * (in1 + s1);
                break;
        }

        delayLine.pushSample (0, echoSample (intoLeft));
        delayLine.pushSample (1, echoSample (intoRight));

        left[i] = (1.0f - wet) * in0 + wet * heard0;
        right[i] = (1.0f - wet) * in1 + wet * heard1;
    }
}
