#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "FloatFifo.h"

namespace RubberBand { class RubberBandStretcher; }

/** Stereo real-time pitch shifter around RubberBand's stretcher with a fixed-size process call:
    every call consumes and produces exactly numSamples per channel.

    The stretcher is started aligned (its preferred start pad fed, its start delay dropped) and
    the output queues begin with getLatencySamples() of silence, so the through-delay is exactly
    that figure: input sample n comes out as output sample n + getLatencySamples(). */
class FastRubberBandPitchShifter
{
public:
    FastRubberBandPitchShifter (int sampleRate, size_t numChannels, float pitchScale);
    ~FastRubberBandPitchShifter();

    /** Builds the stretcher and all buffers; isReady() tells whether it worked. Never throws. */
    void initialize();

    /** Transposes one block. Writes numSamples samples to every non-null output channel
        (nothing when output is null or numSamples < 1); silence, with the state untouched, when
        not ready, when a pointer is missing, when numSamples > maxSamplesPerCall, or when another
        thread holds the lock (it never waits for it). */
    void process (const float* const* input, float* const* output, int numSamples);

    /** Restarts the stretcher and empties the queues without reallocating; afterwards the
        through-delay is the same as after initialize(). */
    void reset();

    /** Like reset(), but gives up at once, returning false, if a call on another thread holds
        the lock. */
    bool tryReset();

    /** Releases the stretcher and every buffer. */
    void cleanup();

    bool isReady() const noexcept               { return ready.load(); }

    /** The through-delay in samples, 0 when not ready: 50 ms of the rate, or the stretcher's own
        buffering where that is longer (the long window below 32 kHz, rates above 96 kHz). */
    int getLatencySamples() const noexcept;

    int getSampleRate() const noexcept          { return sampleRate; }
    float getPitchScale() const noexcept        { return pitchScale; }
    size_t getBlockSize() const noexcept        { return blockSize; }
    int getOptions() const noexcept             { return options; }
    size_t getNominalLatencySamples() const noexcept { return latencySamples; }
    size_t getFifoCapacity() const noexcept     { return fifoCapacity; }

    /** Samples that had to be filled with silence because the stretcher had not delivered them
        in time, since initialize() or reset(). Stays 0 while the through-delay holds. */
    size_t getUnderrunSamples() const noexcept  { return underrunSamples.load (std::memory_order_relaxed); }

    static constexpr int maxSamplesPerCall = 8192;
    static constexpr int minSampleRate = 8000;
    static constexpr int maxSampleRate = 384000;

private:
    void resetLocked();
    void alignStart (size_t zerosAlreadyFed);
    void queueFromStretcher();
    size_t stretcherBufferingBound() const;
    size_t measuredStartDelayOvershoot() const;

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    std::unique_ptr<std::unique_ptr<FloatFifo>[]> outputFifos;
    std::unique_ptr<std::unique_ptr<float[]>[]> retrieveBuffers;
    std::unique_ptr<float*[]> retrievePointers;  // the same buffers, as the stretcher takes them
    std::unique_ptr<const float*[]> inputPointers;
    std::unique_ptr<const float*[]> callerInputs;
    std::unique_ptr<float*[]> callerOutputs;

    int sampleRate;
    size_t numChannels;
    float pitchScale;
    size_t blockSize = 512;
    size_t latencySamples;              // nominal: 50 ms of the rate
    size_t fifoCapacity = 0;
    int options = 0;
    std::atomic<bool> ready { false };
    std::mutex mutex;

    size_t reportedLatency = 0;         // the through-delay: nominal, or longer if the stretcher needs it
    size_t startPad = 0;                // silence the stretcher wants before the first real sample
    size_t startDelay = 0;              // output it hands out before the first aligned sample
    size_t samplesToDrop = 0;           // what is left of that start delay
    size_t startDelayOvershoot = 0;     // part of the start delay not to drop (strong downward shifts)
    std::atomic<size_t> underrunSamples { 0 };

    JUCE_DECLARE_NON_COPYABLE (FastRubberBandPitchShifter)
};

//==============================================================================
/** The pitched delay's state: the stereo echo memory, its settings, the pitch shifter in the
    feedback path and the scratch buffers that carry the tap through it. The processor writes the
    settings and runs the per-sample loop on these fields directly. */
class VeltraneDelay
{
public:
    VeltraneDelay();
    ~VeltraneDelay();

    /** Sizes the echo memory (4.5 s), builds the shifter and sizes the scratch buffers. */
    void prepare (float newSampleRate, int maximumBlockSize);

    /** Clears every echo, the scratch buffers and the shifter's queues. */
    void reset();

    /** Replaces the shifter by one for the current rate and pitchSemitones. */
    void rebuildPitchShifter();

    static constexpr float maxDelaySeconds = 4.5f;
    static constexpr int minShifterRate = 8000;
    static constexpr int maxShifterRate = 192000;

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> feedbackDb { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixPercent { 0.0f };
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delayLine { 48000 };
    int mode = 1;
    float sampleRate = 44100.0f;
    std::unique_ptr<FastRubberBandPitchShifter> pitchShifter;
    juce::AudioBuffer<float> delayedBuffer;
    juce::AudioBuffer<float> shiftedBuffer;
    float pitchSemitones = 0.0f;
    std::atomic<bool> pitchChanged { false };
    float lastDelaySamples = -1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE (VeltraneDelay)
};
