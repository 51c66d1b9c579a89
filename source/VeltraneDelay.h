#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "FloatFifo.h"

namespace RubberBand { class RubberBandStretcher; }

/** Stereo real-time pitch shifter around RubberBand's stretcher with a fixed-size process call:
    every call consumes and produces exactly numSamples per channel, with silence where the
    stretcher has nothing to hand out yet. Its through-delay equals getLatencySamples(). */
class FastRubberBandPitchShifter
{
public:
    FastRubberBandPitchShifter (int sampleRate, size_t numChannels, float pitchScale);
    ~FastRubberBandPitchShifter();

    /** Builds the stretcher and all buffers; isReady() tells whether it worked. Never throws. */
    void initialize();

    /** Transposes one block. Writes numSamples samples to every non-null output channel
        (nothing when output is null or numSamples < 1); silence when not ready or when
        numSamples > maxSamplesPerCall. */
    void process (const float* const* input, float* const* output, int numSamples);

    /** Restarts the stretcher and empties the queues without reallocating. */
    void reset();

    /** Releases the stretcher and every buffer. */
    void cleanup();

    bool isReady() const noexcept               { return ready.load(); }

    /** The through-delay in samples, 0 when not ready. */
    int getLatencySamples() const noexcept;

    int getSampleRate() const noexcept          { return sampleRate; }
    float getPitchScale() const noexcept        { return pitchScale; }
    size_t getBlockSize() const noexcept        { return blockSize; }
    int getOptions() const noexcept             { return options; }

    static constexpr int maxSamplesPerCall = 8192;

private:
    void alignStart();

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
    size_t latencySamples;
    size_t fifoCapacity = 0;
    int options = 0;
    std::atomic<bool> ready { false };
    std::mutex mutex;

    JUCE_DECLARE_NON_COPYABLE (FastRubberBandPitchShifter)
};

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
