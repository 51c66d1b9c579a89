#pragma once

#include "HostRateShifter.h"
#include "../FloatFifo.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

/** Runs a HostRateShifter a fixed lead ahead of where its output is taken, so that its work can
    be done on another thread (ShifterWorker) without the audio thread ever waiting for it.

    The audio thread is the producer: it hands over its input and its pitch moves as one stream,
    and takes back the output made for the input `lead` samples older. Whoever holds the work
    flag turns input into output: the worker, or the audio thread itself when the worker is
    behind (a catch-up) or when asked to work in step. The stream is cut into the same slices
    (a fixed grid, and every pitch move or restart) whoever works it, so the output is the same
    bit for bit whether the worker kept up, fell behind or never ran. */
class ShifterLead
{
public:
    ShifterLead();
    ~ShifterLead();

    /** Builds the shifter and the queues. Allocates; throws what the allocations throw. */
    void prepare (int hostRate, size_t numChannels, int step, int lowestStep, int highestStep, int leadSamples);

    /** Releases everything; the caller makes sure nobody works it meanwhile (takeWork). */
    void release() noexcept;

    //==============================================================================
    // The producer (one thread at a time).

    /** Asks for a pitch step; it travels with the next input. */
    void setPitchStep (int step) noexcept;
    int getRequestedStep() const noexcept { return requestedStep; }

    /** The step the stream has carried since the last process call: where the stretcher runs. */
    int getSentStep() const noexcept { return sentStep; }

    /** Restarts the shifter where the stream stands now: the output still owed for earlier input
        (the lead) comes out as silence, and after it the output of a freshly reset shifter. With
        runIn, the stretcher first runs the lead in silence, as after prepare(), so that the signal
        falls on its frames where it would without a lead; a spare being warmed needs no such thing. */
    void restart (bool runIn) noexcept;

    /** Hands over numSamples (at most maxSamplesPerCall) per channel and writes as many back.
        Works what the worker has not, and in step everything, before it takes the output. */
    void process (const float* const* input, float* const* output, int numSamples) noexcept;

    /** In step, the producer works the stream itself, block by block, and the worker leaves it alone. */
    void setInStep (bool shouldWorkInStep) noexcept { inStep.store (shouldWorkInStep, std::memory_order_relaxed); }

    //==============================================================================
    // The worker.

    /** Works one slice if one is complete and nobody else is working; true if it did. */
    bool workAhead() noexcept;

    /** Holds the work flag, waiting for a slice in progress to finish. */
    void takeWork() noexcept;
    void releaseWork() noexcept { busy.clear (std::memory_order_release); }

    //==============================================================================
    /** Empties the stream and the queues and resets the shifter. Only while nobody else uses it. */
    void resetAll();

    /** Blocks in which the producer, in real time, had to work because the worker had not. */
    uint64_t getCatchUps() const noexcept { return catchUps.load (std::memory_order_relaxed); }

    HostRateShifter& getShifter() noexcept { return shifter; }
    const HostRateShifter& getShifter() const noexcept { return shifter; }

    static constexpr int maxSamplesPerCall = HostRateShifter::maxSamplesPerCall;

private:
    struct Event
    {
        uint64_t position = 0;
        int step = 0;
        bool restart = false, runIn = false;
    };

    void pushEvent (const Event& event) noexcept;
    void restartShifter (bool runIn) noexcept;
    bool workSlice (bool mayCutShort) noexcept;

    /** Holds the work flag and works slices while they are needed; true if it worked any. */
    template <typename Needed>
    bool workWhile (Needed&& needed, bool mayCutShort) noexcept
    {
        takeWork();
        auto worked = false;

        while (needed() && workSlice (mayCutShort))
            worked = true;

        releaseWork();
        return worked;
    }
    void workUntilReady (int numSamples) noexcept;

    HostRateShifter shifter;
    size_t numChannels = 0;
    int lead = 0, slice = 1;

    // Handed over: input, pitch moves and restarts in stream order, and the output made.
    std::vector<std::unique_ptr<FloatFifo>> inputs, outputs;
    std::unique_ptr<juce::AbstractFifo> eventFifo;
    std::vector<Event> events;
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    std::atomic<bool> inStep { true };
    std::atomic<uint64_t> catchUps { 0 };

    // The producer's.
    uint64_t pushed = 0;
    int requestedStep = 0, sentStep = 0;
    int silenceOwed = 0;

    // Whoever holds the work flag.
    uint64_t consumed = 0;
    std::vector<std::vector<float>> sliceIn, sliceOut;
    std::vector<const float*> sliceInPointers;
    std::vector<float*> sliceOutPointers;
};
