/*
 * Runs one thread that repeatedly offers each of its shifters a workAhead and counts the slices
 * they work. While work comes it loops at once; when idle it waits pollMilliseconds, and after 50
 * idle rounds in a row restMilliseconds. start stops any earlier run, drops null pointers, and
 * asks for a real-time thread before falling back to an ordinary one.
 */
#include "ShifterWorker.h"
#include "VeltraneDelay.h"

#include <algorithm>

#include <pthread.h>
#include <time.h>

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
    // Null entries are removed so run never has to check them.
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
    // A negative timeout makes JUCE wait for run to return however long it takes.
    stopThread (-1);
}

double ShifterWorker::getCpuSeconds() const noexcept
{
    clockid_t clock {};
    timespec used {};

    // Any failure of the POSIX per-thread CPU clock reports 0 rather than a partial reading.
    if (! isThreadRunning() || pthread_getcpuclockid ((pthread_t) getThreadId(), &clock) != 0 || clock_gettime (clock, &used) != 0)
        return 0.0;

    return (double) used.tv_sec + 1.0e-9 * (double) used.tv_nsec;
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

            // Holding every work flag through the sleep makes anyone needing that work wait, as a
            // descheduled worker would.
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

        // The count saturates at 50, roughly 200 ms of idle polling, after which each wait is the
        // longer rest.
        idleRounds = juce::jmin (idleRounds + 1, 50);
        wait (idleRounds < 50 ? pollMilliseconds : restMilliseconds);
    }
}
