#include "RubberBandCore.h"
#include "PitchGrid.h"

#include <juce_audio_basics/juce_audio_basics.h>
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
} // namespace

int RubberBandCore::stretcherOptions() noexcept
{
    return RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner
         | RubberBandStretcher::OptionPitchHighConsistency | RubberBandStretcher::OptionWindowShort;
}

RubberBandCore::RubberBandCore() = default;
RubberBandCore::~RubberBandCore() = default;

void RubberBandCore::prepare (int stretcherRate, size_t channels, int initialStep, int lowest, int highest)
{
    release();
    rate = stretcherRate;
    numChannels = channels;
    step = requestedStep = initialStep;
    lowestStep = lowest;
    highestStep = highest;

    stretcher = std::make_unique<RubberBandStretcher> ((size_t) rate, numChannels, (RubberBandStretcher::Options) stretcherOptions(), 1.0,
                                                       (double) PitchGrid::ratioOfStep (step));

    // It is fed in units of one fixed size, which is how it wants to be told about it.
    stretcher->setMaxProcessSize (feedUnit);

    // Room for the leading silence (under half a second at any ratio) and the stretcher's bursts.
    fifoCapacity = (size_t) rate / 2 + 4096;

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        outputFifos.push_back (std::make_unique<FloatFifo> ((int) fifoCapacity));
        retrieveBuffers.emplace_back (fifoCapacity, 0.0f);
        scaledInputs.emplace_back (feedUnit, 0.0f);
    }

    for (auto& buffer : retrieveBuffers)
        retrievePointers.push_back (buffer.data());

    inputPointers.assign (numChannels, nullptr);

    warmUp();
    stretcher->reset();
    stretcher->setPitchScale ((double) PitchGrid::ratioOfStep (step));
    alignStart();
}

void RubberBandCore::release() noexcept
{
    stretcher.reset();
    outputFifos.clear();
    retrieveBuffers.clear();
    retrievePointers.clear();
    scaledInputs.clear();
    inputPointers.clear();
    throughDelays.clear();
}

void RubberBandCore::feedSilence (size_t samples)
{
    for (size_t fed = 0; fed < samples;)
    {
        const auto count = juce::jlimit ((size_t) 1, juce::jmin (maxFeedStep, samples - fed), stretcher->getSamplesRequired());
        stretcher->process (retrievePointers.data(), count, false);

        while (stretcher->available() > 0)
            if (stretcher->retrieve (retrievePointers.data(), juce::jmin ((size_t) stretcher->available(), fifoCapacity)) == 0)
                break;

        fed += count;
    }
}

// The stretcher's resampler builds a phase table the first time it meets a ratio that needs a
// larger one than any before (BQResampler::phase_data_for); on the audio thread that would be a
// heap call in the middle of a pitch move. Moves are held to the grid, and running silence through
// at every step here grows the tables they need (all of them at the stretcher rates used, 44.1 kHz
// and up, tested; at 32 kHz and below a move into a ratio a few cents from 1 can still grow one,
// which is one reason low host rates run the stretcher faster). The same pass reads the start
// delay at each point of the through-delay table.
void RubberBandCore::warmUp()
{
    const auto warmUpStep = rate <= 96000 ? (size_t) 512 : (size_t) 1024;
    const auto lowest = lowestStep / PitchGrid::stepsPerSemitone, highest = highestStep / PitchGrid::stepsPerSemitone;
    std::vector<double> startDelays (ThroughDelayTable::pointsFor (lowest, highest));

    for (int pass = 0; pass < 20; ++pass)
    {
        stretcher->setPitchScale ((double) PitchGrid::ratioOfStep (pass % 2 == 0 ? lowestStep : highestStep));
        feedSilence (warmUpStep);
    }

    for (auto s = lowestStep; s <= highestStep; ++s)
    {
        stretcher->setPitchScale (std::pow (2.0, s / (PitchGrid::stepsPerSemitone * 12.0)));
        feedSilence (feedUnit);
    }

    for (size_t k = 0; k < startDelays.size(); ++k)
    {
        const auto semitones = juce::jmin (highest, lowest + (double) k * ThroughDelayTable::stepSemitones);
        stretcher->setPitchScale (std::pow (2.0, semitones / 12.0));
        feedSilence (warmUpStep / 4);
        startDelays[k] = (double) stretcher->getStartDelay();
    }

    for (auto& buffer : retrieveBuffers)
        std::fill (buffer.begin(), buffer.end(), 0.0f);

    // The stretcher's output trails its input by up to its start delay plus about its start pad
    // (measured: 1.06 x the pad at every rate and ratio), and it is fed in whole units. With that
    // much silence queued ahead, the queue never runs dry, however the ratio moves (tested).
    queuedSilence = (size_t) std::ceil (1.125 * (double) stretcher->getPreferredStartPad()) + 2 * feedUnit;
    throughDelays.build (rate, lowest, startDelays, (double) queuedSilence);
}

double RubberBandCore::getThroughDelaySamples (double semitones) const noexcept
{
    return throughDelays.at (semitones);
}

void RubberBandCore::setPitchStep (int wanted) noexcept
{
    requestedStep = juce::jlimit (lowestStep, highestStep, wanted);
}

void RubberBandCore::reset()
{
    if (stretcher == nullptr)
        return;

    stretcher->reset();
    step = requestedStep;
    stretcher->setPitchScale ((double) PitchGrid::ratioOfStep (step));

    for (auto& buffer : retrieveBuffers)
        std::fill (buffer.begin(), buffer.end(), 0.0f);

    alignStart();
}

// The stretcher is fed its preferred start pad of silence, and the output queue starts with
// silence, so a fixed-rate reader never finds it empty.
void RubberBandCore::alignStart()
{
    for (auto& fifo : outputFifos)
    {
        fifo->reset();
        fifo->writeSilence ((int) queuedSilence);
    }

    const auto startPad = stretcher->getPreferredStartPad();
    samplesToSilence = stretcher->getStartDelay();
    staged = 0;

    // The retrieve buffers are all zeros here; nothing is retrieved until the first process call.
    for (auto remaining = startPad; remaining > 0;)
    {
        const auto count = juce::jlimit ((size_t) 1, juce::jmin (maxFeedStep, remaining), stretcher->getSamplesRequired());
        stretcher->process (retrievePointers.data(), count, false);
        remaining -= count;
    }

    underrunSamples.store (0, std::memory_order_relaxed);
}

// Moves everything the stretcher has ready into the queues, at most maxFeedStep at a time and as
// far as there is room. Taking all of it, rather than one piece per feed step, keeps samples that
// already exist from missing the drain that needs them. What comes out before the first real
// sample is the start delay, which should be silence; after a reset in the middle of a ratio move
// the stretcher can leave a trace of what it held there, so it is queued as exact silence.
void RubberBandCore::queueFromStretcher() noexcept
{
    for (;;)
    {
        const auto avail = stretcher->available();

        if (avail <= 0)
            return;

        const auto count = juce::jmin ((size_t) avail, (size_t) outputFifos[0]->getFreeSpace(), maxFeedStep);

        if (count == 0)
            return;

        const auto retrieved = juce::jmin (count, stretcher->retrieve (retrievePointers.data(), count));

        if (retrieved == 0)
            return;

        const auto silenced = juce::jmin (samplesToSilence, retrieved);
        samplesToSilence -= silenced;

        for (size_t ch = 0; ch < numChannels; ++ch)
        {
            std::fill_n (retrieveBuffers[ch].data(), silenced, 0.0f);
            outputFifos[ch]->write (retrieveBuffers[ch].data(), (int) retrieved);
        }
    }
}

// RubberBand's output depends on how its input is cut into calls, so it is fed in whole units
// counted from the start, whatever the caller's blocks.
void RubberBandCore::process (const float* const* input, float* const* output, size_t numSamples) noexcept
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

            if (requestedStep != step)
            {
                step = requestedStep;
                stretcher->setPitchScale ((double) PitchGrid::ratioOfStep (step));
            }

            for (size_t ch = 0; ch < numChannels; ++ch)
                inputPointers[ch] = scaledInputs[ch].data();

            stretcher->process (inputPointers.data(), feedUnit, false);
            queueFromStretcher();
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
