#pragma once

#include "ThroughDelayTable.h"
#include "../FloatFifo.h"

#include <atomic>
#include <memory>
#include <vector>

namespace RubberBand
{
class RubberBandStretcher;
}

/** RubberBand's R3 real-time stretcher behind a fixed-size call, at the stretcher's own rate:
    every process call takes and gives exactly numSamples per channel.

    It is fed in units of feedUnit samples counted from the start, at +36 dB, and a new pitch
    reaches it only between units, so its output does not depend on how the caller's blocks fall.
    The output queue starts with enough silence that it never runs dry at any pitch. Pitch is a step
    of the PitchGrid; the stretcher is run through every step of its range while it is built, so a
    move later allocates nothing. */
class RubberBandCore
{
public:
    RubberBandCore();
    ~RubberBandCore();

    /** Builds the stretcher and every buffer for a rate, a pitch step and the range of steps it may
        move over, and warms it up. Allocates; throws what the allocations throw. */
    void prepare (int stretcherRate, size_t numChannels, int step, int lowestStep, int highestStep);

    /** Restarts the stretcher at the requested step and refills the queue's leading silence,
        without allocating. */
    void reset();

    /** Releases the stretcher and every buffer. */
    void release() noexcept;

    /** Asks for a pitch step, held to the range; it reaches the stretcher at the next unit. */
    void setPitchStep (int step) noexcept;

    /** Transposes numSamples per channel (at most maxChunk). Real-time safe. */
    void process (const float* const* input, float* const* output, size_t numSamples) noexcept;

    /** The through-delay at a pitch, in samples at the stretcher's rate. */
    double getThroughDelaySamples (double semitones) const noexcept;

    int getStep() const noexcept { return step; }
    int getRequestedStep() const noexcept { return requestedStep; }
    int getLowestStep() const noexcept { return lowestStep; }
    int getHighestStep() const noexcept { return highestStep; }

    /** The silence the output starts with, in samples at the stretcher's rate. */
    size_t getQueuedSilence() const noexcept { return queuedSilence; }

    /** Samples the stretcher had not delivered in time, since the last reset. */
    size_t getUnderrunSamples() const noexcept { return underrunSamples.load (std::memory_order_relaxed); }

    /** R3 with the short window: level within a fraction of a dB and pitch within a few cents for
        every ratio and tone, a through-delay that depends on the ratio only, and pitch changes on
        the running stretcher (high consistency). */
    static int stretcherOptions() noexcept;

    /** The stretcher takes its input in units of this many samples counted from the start. */
    static constexpr size_t feedUnit = 64;

private:
    void warmUp();
    void alignStart();
    void feedSilence (size_t samples);
    void queueFromStretcher() noexcept;

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    std::vector<std::unique_ptr<FloatFifo>> outputFifos;
    std::vector<std::vector<float>> retrieveBuffers;
    std::vector<float*> retrievePointers; // the same buffers, as the stretcher takes them
    std::vector<std::vector<float>> scaledInputs; // the unit being gathered, at the stretcher's working level
    std::vector<const float*> inputPointers;
    size_t staged = 0; // samples of the unit gathered so far

    int rate = 0;
    size_t numChannels = 0;
    int step = 0, requestedStep = 0, lowestStep = 0, highestStep = 0;
    size_t fifoCapacity = 0;
    size_t queuedSilence = 0;    // leading silence of the output queue
    size_t samplesToSilence = 0; // what is left of the start delay
    ThroughDelayTable throughDelays;
    std::atomic<size_t> underrunSamples { 0 };
};
