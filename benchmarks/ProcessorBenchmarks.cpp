// What the plug-in costs. First, paced as a host's audio thread runs (a block every block's time), with
// the stretcher's work on the worker and, for comparison, done in step on the audio thread as it was
// before the worker: the audio thread's slowest block and its 99.9th percentile against the block's
// time, and the CPU of all the plug-in's threads per second of audio, each beside the bare RubberBand
// stretcher timed block by block in turn. Then, run as fast as it goes with the work in step (as an
// offline render does it): processBlock in steady state against the bare stretcher (same options, same
// rate, same blocks, same run), the plug-in's shifter alone as the engine calls it, and the worst block
// while the pitch moves every block. Figures are shares of one core: 0.05 means 5 % of a core for
// real-time audio.
//
//   cmake --build build --target veltrane_benchmarks
//   build/benchmarks/veltrane_benchmarks            (about 25 minutes)
//   build/benchmarks/veltrane_benchmarks --paced-only [ROW]   (the first part; its rows named ROW)

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>
#include <rubberband/RubberBandStretcher.h>

#include "FixedPlayHead.h"
#include "NoiseBlocks.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <random>

namespace
{
const double sampleRates[] { 44100.0, 48000.0, 96000.0 };
// Below 44.1 kHz the shifter runs the stretcher at two to eight times the host rate.
const double lowSampleRates[] { 8000.0, 16000.0, 22050.0, 32000.0 };
const int blockSizes[] { 64, 128, 512, 2048 };
const int pitches[] { 0, 7 };

using veltrane::test::NoiseBlocks;

void setParameter (VeltranePitchedDelayAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

/** A processor prepared, playing, with the given pitch, run for a second so the loop is full. */
struct PlayingProcessor
{
    PlayingProcessor (double rate, int block, float pitch, bool inStep = true, float level = 0.2f)
        : noise (block, 16, level, 3)
        , buffer (2, block)
    {
        processor.setPlayHead (&playHead);
        processor.setNonRealtime (inStep);
        setParameter (processor, "pitch", pitch);
        setParameter (processor, "time", 300.0f);
        processor.prepareToPlay (rate, block);

        for (int i = 0; i < (int) (rate / block) + 1; ++i)
            processBlock();
    }

    ~PlayingProcessor() { processor.setPlayHead (nullptr); }

    void processBlock()
    {
        buffer.makeCopyOf (noise.next(), true);
        processor.processBlock (buffer, midi);
    }

    veltrane::FixedPlayHead playHead;
    VeltranePitchedDelayAudioProcessor processor;
    NoiseBlocks noise;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

benchmark::Counter coreShare (int block, double rate)
{
    // Audio seconds per iteration, turned into CPU seconds per audio second.
    return benchmark::Counter (block / rate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void processorSteadyState (benchmark::State& state, double rate, int block, int pitch, float level = 0.2f, bool transportPlaying = true)
{
    PlayingProcessor playing (rate, block, (float) pitch, true, level);
    playing.playHead.setPlaying (transportPlaying);

    for (int i = 0; i < (int) (rate / block) + 1; ++i) // the loop empties with silence, and the stretcher sleeps
        playing.processBlock();

    for (auto _ : state)
    {
        playing.processBlock();
        benchmark::DoNotOptimize (playing.buffer.getReadPointer (0));
    }

    state.counters["core_share"] = coreShare (block, rate);
}

/** The plug-in's shifter alone, called the way the engine calls it: a block in pieces of the
        engine's piece length for the rate. The processor less this is the chain's own cost around it. */
void shifterAlone (benchmark::State& state, double rate, int block, int pitch)
{
    VeltraneDelay engine;
    engine.prepare (rate, block);
    const auto piece = engine.getMaximumPieceLength();

    FastRubberBandPitchShifter shifter ((int) rate, 2, (float) std::pow (2.0, (double) pitch / 12.0));
    shifter.initialize();

    NoiseBlocks noise (block, 16, 0.2f, 3);
    juce::AudioBuffer<float> output (2, block);

    const auto runBlock = [&]
    {
        const auto& input = noise.next();

        for (int offset = 0; offset < block; offset += piece)
        {
            const auto n = std::min (piece, block - offset);
            const float* in[] { input.getReadPointer (0, offset), input.getReadPointer (1, offset) };
            float* out[] { output.getWritePointer (0, offset), output.getWritePointer (1, offset) };
            shifter.process (in, out, n);
        }
    };

    for (int i = 0; i < (int) (rate / block) + 1; ++i)
        runBlock();

    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize (output.getReadPointer (0));
    }

    state.counters["core_share"] = coreShare (block, rate);
}

/** A new pitch every block: -12 to +12 and back in steps of 0.1 semitone. */
float sweptPitch (int step) noexcept
{
    const auto phase = step % 480;
    return -12.0f + 0.1f * (float) (phase < 240 ? phase : 480 - phase);
}

/** CPU time of the calling thread: a block's own cost, without the time other processes on a
        shared machine take the core away. */
double threadSeconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

/** The slowest and the total CPU time of the blocks timed. */
struct BlockTimes
{
    double worst = 0.0, total = 0.0;

    double add (double seconds) noexcept
    {
        worst = std::max (worst, seconds);
        total += seconds;
        return seconds;
    }

    /** The slowest and the mean block against the time a block lasts, as counters named
            PREFIXworst_block_share and PREFIXmean_block_share. */
    void report (benchmark::State& state, const std::string& prefix, double budget) const
    {
        state.counters[prefix + "worst_block_share"] = worst / budget;
        state.counters[prefix + "mean_block_share"] = total / (double) state.iterations() / budget;
    }
};

/** The stretcher alone, as the plug-in's shifter configures it for the rate (its option word, at
        the rate the shifter runs it), used the way its real-time interface asks: fed what it requires
        (at least 1, at most 1024 samples at a time) and emptied after each feed. The least any use of
        it costs. Run for a second before it is timed, like the processor. */
struct BareStretcher
{
    BareStretcher (double hostRate, int hostBlock, int pitch)
        : shifter ((int) hostRate, 2, (float) std::pow (2.0, (double) pitch / 12.0))
        , rate ((shifter.initialize(), (double) shifter.getStretcherRate()))
        , stretcher ((size_t) rate, 2, (RubberBand::RubberBandStretcher::Options) RubberBandCore::stretcherOptions(), 1.0, 1.0)
        // Where the shifter runs the stretcher off the host rate (above 192 kHz, below 44.1 kHz), a
        // host block is that much shorter or longer at the stretcher's rate.
        , block (std::max (1, (int) std::lround (hostBlock * rate / hostRate)))
        , noise (block, 16, 0.2f, 3)
    {
        stretcher.setPitchScale (std::pow (2.0, (double) pitch / 12.0));

        for (int i = 0; i < (int) (rate / block) + 1; ++i)
            runBlock();
    }

    void runBlock()
    {
        const auto& input = noise.next();

        for (int offset = 0; offset < block;)
        {
            const auto n = std::clamp ((int) stretcher.getSamplesRequired(), 1, std::min (1024, block - offset));
            const float* in[] { input.getReadPointer (0, offset), input.getReadPointer (1, offset) };
            stretcher.process (in, (size_t) n, false);
            offset += n;

            for (int available = stretcher.available(); available > 0; available = stretcher.available())
            {
                float* out[] { retrieved.getWritePointer (0), retrieved.getWritePointer (1) };
                stretcher.retrieve (out, (size_t) std::min (available, retrieved.getNumSamples()));
            }
        }

        benchmark::DoNotOptimize (retrieved.getReadPointer (0));
    }

    FastRubberBandPitchShifter shifter; // only for its option word and rate
    double rate;
    RubberBand::RubberBandStretcher stretcher;
    int block;
    NoiseBlocks noise;
    juce::AudioBuffer<float> retrieved { 2, 8192 };
};

/** The processor and the bare stretcher timed block by block in turn, so that whatever else the
        machine does in that second weighs on both alike; the ratio of their thread CPU time is the
        plug-in's cost against the stretcher it wraps. */
void pluginAgainstStretcher (benchmark::State& state, double rate, int block, int pitch)
{
    PlayingProcessor playing (rate, block, (float) pitch);
    BareStretcher bare (rate, block, pitch);
    BlockTimes plugin, stretcher;

    for (auto _ : state)
    {
        auto start = threadSeconds();
        playing.processBlock();
        plugin.add (threadSeconds() - start);

        start = threadSeconds();
        bare.runBlock();
        stretcher.add (threadSeconds() - start);
    }

    const auto audioSeconds = (double) state.iterations() * block / rate;
    state.counters["plugin_share"] = plugin.total / audioSeconds;
    state.counters["stretcher_share"] = stretcher.total / audioSeconds;
}

/** Plays blocks, setting the pitch before each block that pitchFor (blockIndex) gives one for, and
        reports the slowest and the mean block against the time a block lasts. Given a bare
        stretcher, it gets the same ratio at the same block and is timed block by block in turn with
        the plug-in, like the steady state. */
template <typename PitchForBlock>
void timeBlocksWhileThePitchMoves (benchmark::State& state, double rate, int block, PitchForBlock pitchFor,
                                   BareStretcher* bare = nullptr)
{
    PlayingProcessor playing (rate, block, 0.0f);
    BlockTimes plugin, stretcher;
    int blockIndex = 0;

    for (auto _ : state)
    {
        const std::optional<float> pitch = pitchFor (blockIndex++);

        if (pitch)
            setParameter (playing.processor, "pitch", *pitch);

        auto start = threadSeconds();
        playing.processBlock();
        state.SetIterationTime (plugin.add (threadSeconds() - start));

        if (bare != nullptr)
        {
            start = threadSeconds();

            if (pitch)
                bare->stretcher.setPitchScale (std::pow (2.0, (double) *pitch / 12.0));

            bare->runBlock();
            stretcher.add (threadSeconds() - start);
        }
    }

    plugin.report (state, "", block / rate);

    if (bare != nullptr)
        stretcher.report (state, "stretcher_", block / rate);
}

/** The pitch moves every block: the shifter glides to each new pitch on the running stretcher,
        and the bare stretcher is given each new ratio at the start of the block. */
void pitchSweep (benchmark::State& state, double rate, int block)
{
    BareStretcher bare (rate, block, 0);
    timeBlocksWhileThePitchMoves (
        state, rate, block, [] (int blockIndex) { return std::optional<float> (sweptPitch (blockIndex)); }, &bare);
}

/** The pitch set to a new value every half second and left there: each time it settles, a fresh
        shifter takes over beside the one in use. */
void pitchSteps (benchmark::State& state, double rate, int block)
{
    const auto blocksPerStep = (int) std::lround (0.5 * rate / block);

    timeBlocksWhileThePitchMoves (state, rate, block,
                                  [blocksPerStep] (int blockIndex) -> std::optional<float>
                                  {
                                      static constexpr float steps[] { 7.0f, -5.0f, 12.0f, -12.0f, 3.0f, -7.0f, 5.0f, 2.0f };

                                      if (blockIndex % blocksPerStep != 0)
                                          return std::nullopt;

                                      return steps[(size_t) (blockIndex / blocksPerStep) % std::size (steps)];
                                  });
}

//==============================================================================
// Paced as a host runs it.

enum class Scenario
{
    steady,
    sweep,
    steps
};

/** The pitch a scenario sets before a block, if any. */
std::optional<float> pitchFor (Scenario scenario, int blockIndex, int blocksPerHalfSecond, float steadyPitch)
{
    static constexpr float steps[] { 7.0f, -5.0f, 12.0f, -12.0f, 3.0f, -7.0f, 5.0f, 2.0f };

    switch (scenario)
    {
        case Scenario::steady:
            return blockIndex == 0 ? std::optional<float> (steadyPitch) : std::nullopt;
        case Scenario::sweep:
            return sweptPitch (blockIndex);
        case Scenario::steps:
            if (blockIndex % blocksPerHalfSecond != 0)
                return std::nullopt;
            return steps[(size_t) (blockIndex / blocksPerHalfSecond) % std::size (steps)];
    }

    return std::nullopt;
}

struct PacedFigures
{
    double worst = 0.0, p999 = 0.0, allThreads = 0.0, worker = 0.0;   // the plug-in
    double bareWorst = 0.0, bareP999 = 0.0, bareShare = 0.0;         // the bare stretchers
    uint64_t catchUps = 0;
    bool realtimeWorker = false;
};

double percentile999 (std::vector<double> times)
{
    if (times.empty())
        return 0.0;

    std::sort (times.begin(), times.end());
    return times[(size_t) std::ceil (0.999 * (double) times.size()) - 1];
}

/** A chain of `instances` processors run one after another on this thread, a block every block's
    time, beside as many bare stretchers timed in turn. The plug-in's block is the whole chain's. */
PacedFigures runPaced (double rate, int block, int instances, Scenario scenario, float pitch, bool inStep, double seconds,
                       float level = 0.2f, bool playing = true)
{
    std::vector<std::unique_ptr<PlayingProcessor>> chain;
    std::vector<std::unique_ptr<BareStretcher>> bares;

    for (int i = 0; i < instances; ++i)
    {
        chain.push_back (std::make_unique<PlayingProcessor> (rate, block, pitch, inStep, level));
        chain.back()->playHead.setPlaying (playing);
        bares.push_back (std::make_unique<BareStretcher> (rate, block, (int) pitch));
    }

    const auto numBlocks = (int) (seconds * rate / block);
    const auto blocksPerHalfSecond = std::max (1, (int) std::lround (0.5 * rate / block));
    std::vector<double> pluginTimes, bareTimes;
    pluginTimes.reserve ((size_t) numBlocks);
    bareTimes.reserve ((size_t) numBlocks);

    const auto workerSeconds = [&]
    {
        auto total = 0.0;
        for (auto& p : chain)
            total += p->processor.delayEngine.getWorker().getCpuSeconds();
        return total;
    };

    uint64_t catchUpsBefore = 0;
    for (auto& p : chain)
        catchUpsBefore += p->processor.delayEngine.getCatchUps();

    // Let the workers catch up with the unpaced second the processors were filled with.
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    const auto workersBefore = workerSeconds();
    auto pluginTotal = 0.0, bareTotal = 0.0;
    const auto blockTime = std::chrono::duration<double> (block / rate);
    const auto start = std::chrono::steady_clock::now();

    for (int b = 0; b < numBlocks; ++b)
    {
        std::this_thread::sleep_until (start + b * blockTime);
        const auto pitchNow = pitchFor (scenario, b, blocksPerHalfSecond, pitch);

        auto t0 = threadSeconds();

        for (auto& p : chain)
        {
            if (pitchNow)
                setParameter (p->processor, "pitch", *pitchNow);

            p->processBlock();
        }

        const auto pluginTime = threadSeconds() - t0;
        pluginTimes.push_back (pluginTime);
        pluginTotal += pluginTime;

        t0 = threadSeconds();

        for (auto& bare : bares)
        {
            if (pitchNow)
                bare->stretcher.setPitchScale (std::pow (2.0, (double) *pitchNow / 12.0));

            bare->runBlock();
        }

        const auto bareTime = threadSeconds() - t0;
        bareTimes.push_back (bareTime);
        bareTotal += bareTime;
    }

    const auto audioSeconds = numBlocks * block / rate;
    const auto budget = block / rate;
    PacedFigures f;
    f.worst = *std::max_element (pluginTimes.begin(), pluginTimes.end()) / budget;
    f.p999 = percentile999 (pluginTimes) / budget;
    f.worker = (workerSeconds() - workersBefore) / audioSeconds;
    f.allThreads = pluginTotal / audioSeconds + f.worker;
    f.bareWorst = *std::max_element (bareTimes.begin(), bareTimes.end()) / budget;
    f.bareP999 = percentile999 (bareTimes) / budget;
    f.bareShare = bareTotal / audioSeconds;

    for (auto& p : chain)
        f.catchUps += p->processor.delayEngine.getCatchUps();

    f.catchUps -= catchUpsBefore;
    f.realtimeWorker = chain.front()->processor.delayEngine.getWorker().isRealtime();
    return f;
}

/** What this machine charges any thread that sleeps and wakes, whatever it does: the floor under
        the idle rows. A thread that only waits, as the worker waits for work, and a fixed sum of 256
        floats (a few microseconds) paced as a block and then as fast as it goes. */
void printMachineFloor()
{
    double waitShare = 0.0;
    std::thread waiter ([&]
    {
        juce::WaitableEvent never;
        const auto before = threadSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();

        for (int i = 0; i < 250; ++i)
            never.wait (ShifterWorker::restMilliseconds);

        const auto wall = std::chrono::duration<double> (std::chrono::steady_clock::now() - wallBefore).count();
        waitShare = (threadSeconds() - before) / wall;
    });
    waiter.join();

    std::vector<float> values (256, 1.0f);
    const auto sum = [&]
    {
        auto total = 0.0f;
        for (int round = 0; round < 16; ++round)
            for (auto& v : values)
                total += (v = v * 0.999f + 0.001f);
        benchmark::DoNotOptimize (total);
    };

    const auto blockTime = std::chrono::duration<double> (128.0 / 48000.0);
    const auto blocks = 2000;
    auto paced = 0.0;
    const auto start = std::chrono::steady_clock::now();

    for (int b = 0; b < blocks; ++b)
    {
        std::this_thread::sleep_until (start + b * blockTime);
        const auto t0 = threadSeconds();
        sum();
        paced += threadSeconds() - t0;
    }

    const auto t0 = threadSeconds();
    for (int b = 0; b < blocks; ++b)
        sum();
    const auto tight = threadSeconds() - t0;

    std::printf ("(this machine's floor: a thread waking every %d ms to find nothing costs %.4f of a core; a fixed sum\n"
                 " of a few microseconds costs %.2f us paced every 128 samples at 48 kHz against %.2f us as fast as it goes)\n",
                 ShifterWorker::restMilliseconds, waitShare, 1.0e6 * paced / blocks, 1.0e6 * tight / blocks);
}

void printPaced (double seconds, const std::string& only)
{
    std::printf ("Paced as a host runs it, %g s per row: the audio thread's slowest block and its 99.9th percentile\n"
                 "against the block's time, and the CPU of all the plug-in's threads per second of audio (worker = the\n"
                 "worker thread's part of it), for the work on the worker and done in step on the audio thread; the\n"
                 "bare stretcher timed in turn.\n",
                 seconds);
    std::printf ("%-10s %6s %5s | %7s %7s %7s %7s %6s | %7s %7s %7s | %7s %7s %7s | %5s\n", "", "rate", "block", "worst", "p99.9",
                 "cpu", "worker", "catch", "step wst", "p99.9", "cpu", "bare wst", "p99.9", "cpu", "ratio");

    const auto row = [&] (const char* name, double rate, int block, int instances, Scenario scenario, float pitch, float level = 0.2f,
                          bool playing = true)
    {
        if (! only.empty() && std::string (name).find (only) == std::string::npos)
            return PacedFigures {};

        const auto ahead = runPaced (rate, block, instances, scenario, pitch, false, seconds, level, playing);
        const auto inStep = runPaced (rate, block, instances, scenario, pitch, true, seconds, level, playing);
        std::printf ("%-10s %6d %5d | %7.3f %7.3f %7.4f %7.4f %6llu | %7.3f %7.3f %7.4f | %7.3f %7.3f %7.4f | %5.2f\n", name, (int) rate, block,
                     ahead.worst, ahead.p999, ahead.allThreads, ahead.worker, (unsigned long long) ahead.catchUps, inStep.worst, inStep.p999,
                     inStep.allThreads, ahead.bareWorst, ahead.bareP999, ahead.bareShare,
                     ahead.bareShare > 0.0 ? ahead.allThreads / ahead.bareShare : 0.0);
        std::fflush (stdout);
        return ahead;
    };

    bool realtime = false;

    for (const auto& [name, scenario] : { std::pair { "steady +7", Scenario::steady }, std::pair { "sweep", Scenario::sweep },
                                          std::pair { "steps", Scenario::steps } })
        for (auto rate : sampleRates)
            for (auto block : { 64, 128 })
                realtime = row (name, rate, block, 1, scenario, 7.0f).realtimeWorker;

    for (auto block : { 64, 128 })
        row ("4 x +7", 48000.0, block, 4, Scenario::steady, 7.0f);

    row ("pitch 0", 48000.0, 128, 1, Scenario::steady, 0.0f);
    row ("idle", 48000.0, 128, 1, Scenario::steady, 7.0f, 0.0f);
    row ("stopped", 48000.0, 128, 1, Scenario::steady, 7.0f, 0.0f, false); // the dry chain alone
    std::printf ("(the worker ran at %s priority; catch = blocks in which the audio thread did work the worker had not)\n",
                 realtime ? "real-time" : "normal");

    if (only.empty() || std::string ("floor").find (only) != std::string::npos)
        printMachineFloor();

    std::printf ("\n");
}

std::string key (double rate, int block, int pitch)
{
    return std::to_string ((int) rate) + "/" + std::to_string (block) + "/" + std::to_string (pitch);
}

/** The console report, then a table of plug-in against bare stretcher for each setting. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        // The machine is shared: each figure is the median of a few repetitions.
        for (const auto& run : runs)
        {
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median")
                continue;

            if (const auto plugin = run.counters.find ("plugin_share"); plugin != run.counters.end())
            {
                auto name = run.benchmark_name();
                name = name.substr (0, name.find ("/min_time"));
                paired[name] = { plugin->second.value, run.counters.at ("stretcher_share").value };
            }

            if (const auto mean = run.counters.find ("mean_block_share"); mean != run.counters.end())
            {
                auto name = run.benchmark_name();
                name = name.substr (0, name.find ("/iterations"));
                sweeps[name] = { mean->second.value, run.counters.at ("worst_block_share").value };

                if (const auto bare = run.counters.find ("stretcher_mean_block_share"); bare != run.counters.end())
                    sweeps["stretcher_sweep" + name.substr (name.find ('/'))] = {
                        bare->second.value, run.counters.at ("stretcher_worst_block_share").value
                    };
            }

            auto name = run.benchmark_name();
            name = name.substr (0, name.find ("/min_time"));
            const auto found = run.counters.find ("core_share");

            if (found != run.counters.end())
                shares[name] = found->second.value;
        }

        ConsoleReporter::ReportRuns (runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf ("\nShare of one core in steady state, median of 5 (plug-in processBlock against the bare stretcher,\n"
                     "timed block by block in turn; shifter = the plug-in's shifter alone as the engine calls it,\n"
                     "timed on its own; chain = plug-in less shifter)\n");
        std::printf ("%8s %6s %6s %12s %12s %8s %10s %8s\n", "rate", "block", "pitch", "plug-in", "stretcher", "ratio", "shifter",
                     "chain");

        for (auto rate : sampleRates)
            for (auto block : blockSizes)
                for (auto pitch : pitches)
                {
                    const auto suffix = key (rate, block, pitch);
                    const auto pair = paired.find ("paired/" + suffix);

                    if (pair == paired.end())
                        continue;

                    const auto [plugin, bare] = pair->second;
                    std::printf ("%8d %6d %6d %12.4f %12.4f %8.3f", (int) rate, block, pitch, plugin, bare, plugin / bare);

                    if (const auto alone = shares.find ("shifter/" + suffix); alone != shares.end())
                        std::printf (" %10.4f %8.4f", alone->second, plugin - alone->second);

                    std::printf ("\n");
                }

        std::printf ("\nPitch swept -12 to +12 and back, a new pitch every block: mean block and slowest block against\n"
                     "the time a block lasts, plug-in and bare stretcher given the same ratio each block\n");
        std::printf ("%8s %6s %12s %12s %8s %14s %14s\n", "rate", "block", "plug-in", "stretcher", "ratio", "plug-in worst",
                     "stretch. worst");

        for (auto rate : sampleRates)
            for (auto block : blockSizes)
            {
                const auto suffix = std::to_string ((int) rate) + "/" + std::to_string (block);
                const auto plugin = sweeps.find ("pitch_sweep/" + suffix);
                const auto bare = sweeps.find ("stretcher_sweep/" + suffix);

                if (plugin == sweeps.end() || bare == sweeps.end())
                    continue;

                std::printf ("%8d %6d %12.4f %12.4f %8.3f %14.3f %14.3f\n", (int) rate, block, plugin->second.first,
                             bare->second.first, plugin->second.first / bare->second.first, plugin->second.second,
                             bare->second.second);
            }

        std::printf ("\nPitch stepped every half second and left to settle (a fresh shifter takes over after each):\n"
                     "mean block and slowest block against the time a block lasts, over 4 s\n");
        std::printf ("%8s %6s %12s %14s\n", "rate", "block", "plug-in", "plug-in worst");

        for (auto rate : sampleRates)
            for (auto block : blockSizes)
            {
                const auto found = sweeps.find ("pitch_steps/" + std::to_string ((int) rate) + "/" + std::to_string (block));

                if (found != sweeps.end())
                    std::printf ("%8d %6d %12.4f %14.3f\n", (int) rate, block, found->second.first, found->second.second);
            }

        printLowRates();

        std::printf ("\nAsleep, share of one core at 48 kHz, median of 3: at pitch 0 with sound, fed silence, and the dry\n"
                     "chain alone (transport stopped)\n");
        std::printf ("%8s %10s %10s %10s\n", "block", "pitch 0", "silence", "stopped");

        for (auto block : { 64, 128 })
        {
            std::printf ("%8d", block);

            for (auto* name : { "sleeping/pitch0/", "sleeping/idle/", "sleeping/stopped/" })
            {
                const auto found = shares.find (std::string (name) + "48000/" + std::to_string (block));
                std::printf (" %10.4f", found != shares.end() ? found->second : 0.0);
            }

            std::printf ("\n");
        }
    }

private:
    std::map<std::string, double> shares;
    std::map<std::string, std::pair<double, double>> paired; // plug-in, bare stretcher
    std::map<std::string, std::pair<double, double>> sweeps; // mean, worst

    void printLowRates() const
    {
        std::printf ("\nBelow 44.1 kHz, share of one core in steady state, median of 3 (the stretcher runs at the rate shown)\n");
        std::printf ("%8s %10s %6s %6s %12s\n", "rate", "stretcher", "block", "pitch", "plug-in");

        for (auto rate : lowSampleRates)
            for (auto pitch : pitches)
            {
                const auto found = shares.find ("processor/" + key (rate, 512, pitch));

                if (found != shares.end())
                {
                    std::printf ("%8d %10d %6d %6d %12.4f\n", (int) rate,
                                 HostRateShifter::stretcherRateFor ((int) rate), 512, pitch, found->second);
                }
            }
    }
};

void registerAll()
{
    for (auto rate : sampleRates)
        for (auto block : blockSizes)
            for (auto pitch : pitches)
            {
                const auto suffix = key (rate, block, pitch);
                benchmark::RegisterBenchmark (("paired/" + suffix).c_str(), pluginAgainstStretcher, rate, block, pitch)
                    ->MinTime (0.5)
                    ->Repetitions (5)
                    ->ReportAggregatesOnly (true);
                benchmark::RegisterBenchmark (("shifter/" + suffix).c_str(), shifterAlone, rate, block, pitch)
                    ->MinTime (0.3)
                    ->Repetitions (3)
                    ->ReportAggregatesOnly (true);
            }

    // Asleep: at pitch 0 with sound, fed silence, and the dry chain alone (transport stopped).
    for (const auto& [name, pitch, level, playing] : { std::tuple { "sleeping/pitch0", 0, 0.2f, true }, std::tuple { "sleeping/idle", 7, 0.0f, true },
                                                       std::tuple { "sleeping/stopped", 7, 0.0f, false } })
        for (auto block : { 64, 128 })
            benchmark::RegisterBenchmark ((std::string (name) + "/48000/" + std::to_string (block)).c_str(), processorSteadyState, 48000.0,
                                          block, pitch, level, playing)
                ->MinTime (0.3)
                ->Repetitions (3)
                ->ReportAggregatesOnly (true);

    for (auto rate : lowSampleRates)
        for (auto pitch : pitches)
            benchmark::RegisterBenchmark (("processor/" + key (rate, 512, pitch)).c_str(), processorSteadyState, rate, 512, pitch, 0.2f, true)
                ->MinTime (0.3)
                ->Repetitions (3)
                ->ReportAggregatesOnly (true);

    for (auto rate : sampleRates)
        for (auto block : blockSizes)
        {
            const auto suffix = std::to_string ((int) rate) + "/" + std::to_string (block);
            // Each moving figure is the median of three runs too.
            benchmark::RegisterBenchmark (("pitch_sweep/" + suffix).c_str(), pitchSweep, rate, block)
                ->UseManualTime()
                ->Iterations (1440)
                ->Repetitions (3)
                ->ReportAggregatesOnly (true);
            benchmark::RegisterBenchmark (("pitch_steps/" + suffix).c_str(), pitchSteps, rate, block)
                ->UseManualTime()
                ->Iterations ((benchmark::IterationCount) std::lround (4.0 * rate / block))
                ->Repetitions (3)
                ->ReportAggregatesOnly (true);
        }
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce; // the parameter tree runs a timer on the message thread
    // The paced part first, unless only Google Benchmark's own part is asked for (--benchmark_...).
    const auto pacedOnly = argc > 1 && std::string (argv[1]) == "--paced-only";
    const auto benchmarksOnly = argc > 1 && std::string (argv[1]).rfind ("--benchmark", 0) == 0;

    if (! benchmarksOnly)
        printPaced (8.0, pacedOnly && argc > 2 ? argv[2] : "");

    if (pacedOnly)
        return 0;

    registerAll();
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();
    return 0;
}
