// The stretcher's work done ahead by the engine's worker, paced as a host's audio thread runs:
// the output is the offline render's, bit for bit, whether the worker keeps up or is stalled on
// purpose (then the audio thread catches up, and the worker takes over again). And the worker's
// thread lives exactly as long as the prepared engine.

#include "ProcessorRig.h"
#include "ThreadCount.h"

#include <chrono>
#include <thread>

using namespace veltrane::test;

namespace
{
struct SessionCase
{
    double sampleRate;
    int blockSize;
};

void PrintTo (const SessionCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, blocks of " << c.blockSize;
}

enum class Run
{
    offline,
    paced,
    pacedWithStall
};

struct Rendered
{
    Stereo output;
    uint64_t catchUps = 0, slicesAfterStall = 0;
};

/** Three seconds of a session: bursts of tone and noise, the pitch moved, stepped and swept, the
    time and mode moved, the transport stopped and started. Offline, or paced block by block at
    the rate a host's audio thread runs, with the worker stalled for 150 ms in the middle of its
    work if asked. */
Rendered render (const SessionCase& c, Run how)
{
    ProcessorRig rig (c.sampleRate, c.blockSize);
    rig.set ("feedback", -3.0f);
    rig.set ("time", 180.0f);
    rig.set ("pitch", 7.0f);
    rig.processor.setNonRealtime (how == Run::offline);
    rig.processor.prepareToPlay (c.sampleRate, c.blockSize);

    const auto total = rig.samples (3.0);
    Stereo input (total);
    input.add (makeToneBurst (c.sampleRate, 440.0, 0.1, 0.5f), rig.samples (0.1), -1);
    input.add (makeNoiseBurst (c.sampleRate, 0.05, 0.5f), rig.samples (1.2), -1);
    input.add (makeToneBurst (c.sampleRate, 1000.0, 0.2, 0.5f), rig.samples (2.0), 0);

    const auto blockDuration = std::chrono::duration<double> (c.blockSize / c.sampleRate);
    const auto begin = std::chrono::steady_clock::now();
    const auto stallAt = rig.samples (1.0);
    auto& worker = rig.processor.delayEngine.getWorker();
    uint64_t slicesAtStall = 0;

    Rendered result;
    result.output = rig.run (input, c.blockSize, [&] (int start) {
        const auto seconds = start / c.sampleRate;
        rig.set ("pitch", seconds < 0.6 ? 7.0f : seconds < 1.4 ? -5.0f : seconds < 2.2 ? -12.0f + 8.0f * (float) seconds : 0.0f);
        rig.set ("time", seconds < 1.6 ? 180.0f : 260.0f);
        rig.set ("mode", seconds < 2.4 ? 1.0f : 0.0f);
        rig.playHead.transport = seconds > 1.8 && seconds < 1.9 ? Transport::stopped : Transport::playing;

        if (how == Run::offline)
            return;

        if (how == Run::pacedWithStall && start <= stallAt && start + c.blockSize > stallAt)
        {
            worker.stallForTesting (150, true);
            slicesAtStall = worker.getSlicesWorked();
        }

        std::this_thread::sleep_until (begin + (start / c.blockSize) * blockDuration);
    });

    result.catchUps = rig.processor.delayEngine.getCatchUps();
    result.slicesAfterStall = worker.getSlicesWorked() - slicesAtStall;
    return result;
}

class WorkedAhead : public ::testing::TestWithParam<SessionCase>
{
};
} // namespace

TEST_P (WorkedAhead, RealTimeStalledOrNotIsTheOfflineRenderBitForBit)
{
    const auto c = GetParam();
    const auto offline = render (c, Run::offline);
    EXPECT_EQ (offline.catchUps, 0u);

    const auto paced = render (c, Run::paced);
    EXPECT_EQ (firstDifference (paced.output, 0, offline.output.size(), offline.output, 0), -1);

    const auto stalled = render (c, Run::pacedWithStall);
    EXPECT_EQ (firstDifference (stalled.output, 0, offline.output.size(), offline.output, 0), -1);

    // The audio thread did the stalled worker's work, and the worker took over again afterwards.
    EXPECT_GT (stalled.catchUps, 0u);
    EXPECT_GT (stalled.slicesAfterStall, 0u);
    std::printf ("[worker] %g Hz, blocks of %d: catch-ups %llu paced, %llu with a 150 ms stall\n", c.sampleRate, c.blockSize,
                 (unsigned long long) paced.catchUps, (unsigned long long) stalled.catchUps);
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, WorkedAhead,
                          ::testing::Values (SessionCase { 48000.0, 64 }, SessionCase { 96000.0, 128 }, SessionCase { 22050.0, 256 },
                                             SessionCase { 44100.0, 441 }),
                          [] (const auto& info)
                          { return std::to_string ((int) info.param.sampleRate) + "Hz_block" + std::to_string (info.param.blockSize); });

// Prepared, an engine has one worker thread; released or destroyed, none. Many instances made,
// played and destroyed leave the process with the threads it had.
TEST (WorkerThread, LivesWhilePreparedAndNeverLeaks)
{
    {
        ProcessorRig warmUp (48000.0, 128); // the framework's own threads, started once
    }

    const auto before = countThreads();
    {
        std::vector<std::unique_ptr<ProcessorRig>> rigs;

        for (int i = 0; i < 12; ++i)
        {
            rigs.push_back (std::make_unique<ProcessorRig> (i % 2 == 0 ? 48000.0 : 44100.0, 128));
            rigs.back()->runSilence (1024);
        }

        EXPECT_EQ (countThreads(), before + 12);

        rigs[3]->processor.releaseResources();
        rigs[5]->processor.releaseResources();
        EXPECT_EQ (countThreads(), before + 10);

        // Released, it still plays, doing the stretcher's work itself.
        EXPECT_EQ (rigs[3]->processor.delayEngine.getWorker().isWorking(), false);
        rigs[3]->runSilence (1024);

        rigs[5]->processor.prepareToPlay (96000.0, 64);
        EXPECT_EQ (countThreads(), before + 11);
    }

    EXPECT_EQ (countThreads(), before);
}
