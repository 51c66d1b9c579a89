#include "ShifterWorker.h"
#include "VeltraneDelay.h"

#include <algorithm>

ShifterWorker::ShifterWorker()
    : juce::Thread ("Veltrane shifter")
{
}

ShifterWorker::~ShifterWorker()
{
    stop();
}

void ShifterWorker::start (std::vector<FastRubberBandPitchShifter*> newShifters)
{
    stop();
    shifters = std::move (newShifters);
    shifters.erase (std::remove (shifters.begin(), shifters.end(), nullptr), shifters.end());

    if (shifters.empty())
        return;

    // SCHED_RR at its lowest level; refused without the right, then an ordinary thread.
    realtime = startRealtimeThread (juce::Thread::RealtimeOptions { 0, 0 });

    if (! realtime)
        startThread();
}

void ShifterWorker::stop()
{
    stopThread (-1);
}

void ShifterWorker::stallForTesting (int milliseconds, bool holdingWork) noexcept
{
    stallHolding.store (holdingWork);
    stallMilliseconds.store (milliseconds);
}

void ShifterWorker::run()
{
    int idleRounds = 0;

    while (! threadShouldExit())
    {
        if (const auto stall = stallMilliseconds.exchange (0); stall > 0)
        {
            const auto holding = stallHolding.load();

            if (holding)
                for (auto* shifter : shifters)
                    shifter->takeWorkForTesting();

            juce::Thread::sleep (stall);

            if (holding)
                for (auto* shifter : shifters)
                    shifter->releaseWorkForTesting();
        }

        auto worked = 0;

        for (auto* shifter : shifters)
            worked += shifter->workAhead() ? 1 : 0;

        if (worked > 0)
        {
            slicesWorked.fetch_add ((uint64_t) worked, std::memory_order_relaxed);
            idleRounds = 0;
            continue;
        }

        wait (++idleRounds < 50 ? pollMilliseconds : restMilliseconds);
    }
}
