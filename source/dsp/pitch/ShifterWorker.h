#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <vector>

class FastRubberBandPitchShifter;

/** The thread that works the shifters' streams ahead of the audio thread (ShifterLead). One per
    engine: its shifters are its own, so an instance that stops never keeps another waiting, and
    the system spreads the instances over its cores as it does their audio threads.

    It runs at the lowest real-time priority where the system grants one, above every ordinary
    thread and below any audio thread, and at normal priority otherwise. It looks for work every
    few milliseconds, a small part of the lead, and rests longer when there has been none. */
class ShifterWorker : private juce::Thread
{
public:
    static constexpr int pollMilliseconds = 4;
    static constexpr int restMilliseconds = 12;

    ShifterWorker();
    ~ShifterWorker() override;

    /** Starts working these shifters (replacing any before), or stops with none. */
    void start (std::vector<FastRubberBandPitchShifter*> shifters);
    void stop();

    bool isWorking() const { return isThreadRunning(); }
    bool isRealtime() const noexcept { return realtime; }

    /** The CPU time the thread has used, for measurements; 0 while it is not running. */
    double getCpuSeconds() const noexcept;

    /** Slices it has worked since it was made. */
    uint64_t getSlicesWorked() const noexcept { return slicesWorked.load (std::memory_order_relaxed); }

    /** Test hook: the worker stops working for a while, holding a shifter's work flag all that
        time if asked, as if it were descheduled in the middle of a frame. */
    void stallForTesting (int milliseconds, bool holdingWork) noexcept;

private:
    void run() override;

    std::vector<FastRubberBandPitchShifter*> shifters;
    bool realtime = false;
    std::atomic<int> stallMilliseconds { 0 };
    std::atomic<bool> stallHolding { false };
    std::atomic<uint64_t> slicesWorked { 0 };
};
