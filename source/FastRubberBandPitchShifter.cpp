/*
 * Wraps a pitch-shifting core (`lead`) in a lifecycle that an audio thread and a control thread
 * share through one mutex and the `ready` flag. The constructor only stores and vets the rate,
 * channel count, lead length and starting ratio. initialize() prepares the core and sets `ready`;
 * cleanup(), which the destructor also runs, clears it. process() and tryReset() only try the
 * mutex, so a busy lock gives silence or a false return instead of a wait. Pitch setters and
 * queries work in grid steps, and the delay queries add `leadSamples` to the core's own delay.
 */
#include "VeltraneDelay.h"
#include "dsp/pitch/PitchGrid.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace
{
// One octave in grid steps, truncated to int; initialize() uses it for the default shifting range.
constexpr int octaveSteps = (int) (12 * PitchGrid::stepsPerSemitone);
} // namespace

// The lead length is clamped to zero through one second of samples. A ratio of 4 or more starts at
// unity, and a finite positive ratio below that is snapped to the grid. Anything else is kept as
// given, so initialize() rejects it and the shifter stays unready.
FastRubberBandPitchShifter::FastRubberBandPitchShifter (int rate, size_t channels, float ratio, int leadLength)
    : sampleRate (rate)
    , leadSamples (juce::jlimit (0, rate, leadLength))
    , numChannels (channels)
    , initialScale (ratio >= 4.0f                               ? 1.0f
                        : std::isfinite (ratio) && ratio > 0.0f ? quantisePitchScale (ratio)
                                                                : ratio)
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
    if (sampleRate < minSampleRate || sampleRate > maxSampleRate || numChannels == 0 || std::isnan (initialScale)
        || ! (initialScale > 0.0f) || initialScale > 8.0f)
    {
        ready = false;
        return;
    }

    const std::lock_guard<std::mutex> lock (mutex);
    const auto step = PitchGrid::stepOf (PitchGrid::semitonesOf ((double) initialScale));

    // Only allocation failures are caught: they release what the core took and leave the shifter
    // unready, so process() writes silence. Any other exception reaches the caller.
    try
    {
        // An octave either way, and the starting pitch where it lies beyond.
        lead.prepare (sampleRate, numChannels, step, juce::jmin (-octaveSteps, step), juce::jmax (octaveSteps, step), leadSamples);
        ready = true;
    }
    catch (const std::bad_alloc&)
    {
        lead.release();
        ready = false;
    }
    catch (const std::length_error&)
    {
        lead.release();
        ready = false;
    }
}

void FastRubberBandPitchShifter::process (const float* const* input, float* const* output, int numSamples) noexcept
{
    // Runs on the audio thread, which must never wait: if a reset or cleanup holds the lock, the
    // shifter is being replaced anyway and this block gets silence.
    const std::unique_lock<std::mutex> lock (mutex, std::try_to_lock);

    bool pointersValid = input != nullptr && output != nullptr;

    for (size_t ch = 0; pointersValid && ch < numChannels; ++ch)
        pointersValid = input[ch] != nullptr && output[ch] != nullptr;

    // If any check fails (lock busy, not ready, a block of 0 or more than maxSamplesPerCall
    // samples, a null pointer), control falls through to the silence below.
    if (lock.owns_lock() && ready.load() && numSamples >= 1 && numSamples <= maxSamplesPerCall && pointersValid)
    {
        lead.process (input, output, numSamples);
        return;
    }

    if (output == nullptr || numSamples < 1)
        return;

    // Null output channels are skipped, so the valid channels in a partly valid array still get
    // silence.
    for (size_t ch = 0; ch < numChannels; ++ch)
        if (output[ch] != nullptr)
            std::fill_n (output[ch], numSamples, 0.0f);
}

float FastRubberBandPitchShifter::quantisePitchScale (float ratio) noexcept
{
    return PitchGrid::quantise (ratio);
}

// Non-finite values are ignored; a huge value such as 1e6 becomes 1000 semitones before it is
// rounded to a step.
void FastRubberBandPitchShifter::setPitchSemitones (float semitones) noexcept
{
    // Held well inside int before it is rounded; the core holds it to its range.
    if (std::isfinite (semitones))
        lead.setPitchStep (PitchGrid::stepOf (juce::jlimit (-1000.0, 1000.0, (double) semitones)));
}

void FastRubberBandPitchShifter::setPitchScale (float ratio) noexcept
{
    // Zero, negative and non-finite ratios are ignored, and the current step stays.
    if (std::isfinite (ratio) && ratio > 0.0f)
        lead.setPitchStep (PitchGrid::stepOf (PitchGrid::semitonesOf ((double) ratio)));
}

void FastRubberBandPitchShifter::reset()
{
    // Unlike tryReset(), this waits for the lock. An unready shifter is left as it is.
    const std::lock_guard<std::mutex> lock (mutex);

    if (ready.load())
    {
        lead.takeWork();
        lead.resetAll();
        lead.releaseWork();
    }
}

bool FastRubberBandPitchShifter::tryReset (bool asFresh) noexcept
{
    const std::unique_lock<std::mutex> lock (mutex, std::try_to_lock);

    // Returns false while the lock is busy, so the caller can try again; true also covers an
    // unready shifter that nothing restarted.
    if (! lock.owns_lock())
        return false;

    if (ready.load())
        lead.restart (asFresh);

    return true;
}

void FastRubberBandPitchShifter::cleanup()
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Cleared first under the lock, so any process() call after the lock is released sees the
    // shifter as unready and never touches the released core.
    ready = false;
    lead.takeWork();
    lead.release();
    lead.releaseWork();
}

bool FastRubberBandPitchShifter::workAhead() noexcept
{
    return ready.load() && lead.workAhead();
}

double FastRubberBandPitchShifter::getThroughDelaySamplesAt (float semitones) const noexcept
{
    return ready.load() ? lead.getShifter().getThroughDelaySamples ((double) semitones) + leadSamples : 0.0;
}

double FastRubberBandPitchShifter::getThroughDelaySamples (float ratio) const noexcept
{
    return ready.load() ? lead.getShifter().getThroughDelaySamples (PitchGrid::semitonesOf ((double) ratio)) + leadSamples : 0.0;
}

double FastRubberBandPitchShifter::getThroughDelaySamples() const noexcept
{
    // Uses the requested step, so a pitch that has been set but not yet sent is already counted.
    return getThroughDelaySamples (PitchGrid::ratioOfStep (lead.getRequestedStep()));
}

int FastRubberBandPitchShifter::getLatencySamples() const noexcept
{
    return (int) std::lround (getThroughDelaySamples());
}

float FastRubberBandPitchShifter::getPitchScale() const noexcept
{
    // The step last sent to the core; until initialize() succeeds, the constructor's ratio.
    return ready.load() ? PitchGrid::ratioOfStep (lead.getSentStep()) : initialScale;
}

float FastRubberBandPitchShifter::getLowestPitchScale() const noexcept
{
    return PitchGrid::ratioOfStep (lead.getShifter().getCore().getLowestStep());
}

float FastRubberBandPitchShifter::getHighestPitchScale() const noexcept
{
    return PitchGrid::ratioOfStep (lead.getShifter().getCore().getHighestStep());
}

size_t FastRubberBandPitchShifter::getQueuedSilence() const noexcept
{
    const auto factors = HostRateShifter::rateFactorsFor (sampleRate);
    // Scales the core's queued silence by decimation over oversampling, multiplying before
    // dividing so the truncation happens once. For example, 101 queued with decimation 1 and
    // oversampling 2 gives 50, plus leadSamples.
    return lead.getShifter().getCore().getQueuedSilence() * (size_t) factors.decimation / (size_t) factors.oversampling
         + (size_t) leadSamples;
}
