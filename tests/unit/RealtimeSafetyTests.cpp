// The audio thread must never touch the heap or wait on a lock. This executable replaces the C
// allocator (which operator new, RubberBand and JUCE all end in) and the pthread lock calls (which
// std::mutex and juce::CriticalSection end in) with counting versions, and counts only on the thread
// that runs the block, only while a test asks for it.
//
// Nothing in processBlock may allocate or wait: a pitch change moves the ratio of the running
// stretcher, and a block of any length is worked in pieces of the engine's own size. The shifter
// guards its state with a mutex that the audio thread only ever try-locks, once per piece (and once
// more when a stopping transport resets it), so it never waits.

#include "EchoAnalysis.h"
#include "NoiseBlocks.h"
#include "ProcessorRig.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <thread>

// Under a sanitizer the runtime owns the allocator and intercepts the lock calls itself, and these
// replacements would bypass it, so sanitizer builds run without them and skip the counting tests.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELTRANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELTRANE_SANITIZED 1
#endif
#endif

#if defined(VELTRANE_SANITIZED)
#define VELTRANE_COUNTS 0
#else
#define VELTRANE_COUNTS 1
#endif

namespace
{
struct Counts
{
    long allocations = 0, releases = 0, blockingLocks = 0, tryLocks = 0;

    long heap() const noexcept { return allocations + releases; }

    Counts& operator+= (const Counts& o) noexcept
    {
        allocations += o.allocations;
        releases += o.releases;
        blockingLocks += o.blockingLocks;
        tryLocks += o.tryLocks;
        return *this;
    }
};

thread_local bool counting = false;
thread_local Counts threadCounts;

inline void noteAllocation() noexcept
{
    if (counting)
        ++threadCounts.allocations;
}
inline void noteRelease (void* p) noexcept
{
    if (counting && p != nullptr)
        ++threadCounts.releases;
}
inline void noteBlockingLock() noexcept
{
    if (counting)
        ++threadCounts.blockingLocks;
}
inline void noteTryLock() noexcept
{
    if (counting)
        ++threadCounts.tryLocks;
}

/** The C library's own function of that name, looked up once, past this executable. */
template <typename Fn>
Fn next (std::atomic<Fn>& slot, const char* name) noexcept
{
    auto fn = slot.load (std::memory_order_acquire);

    if (fn == nullptr)
    {
        fn = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
        slot.store (fn, std::memory_order_release);
    }

    return fn;
}
} // namespace

#if VELTRANE_COUNTS
#define VELTRANE_FORWARD_LOCK(name, note, Arg)                                                                                   \
    int name (Arg* lock)                                                                                                         \
    {                                                                                                                            \
        static std::atomic<int (*) (Arg*)> real { nullptr };                                                                     \
        note();                                                                                                                  \
        return next (real, #name) (lock);                                                                                        \
    }

#define VELTRANE_FORWARD_TIMED_LOCK(name, Arg)                                                                                   \
    int name (Arg* lock, const struct timespec* until)                                                                           \
    {                                                                                                                            \
        static std::atomic<int (*) (Arg*, const struct timespec*)> real { nullptr };                                             \
        noteBlockingLock();                                                                                                      \
        return next (real, #name) (lock, until);                                                                                 \
    }

extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }
    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }
    void* realloc (void* p, size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }
    void* memalign (size_t align, size_t size)
    {
        noteAllocation();
        return __libc_memalign (align, size);
    }
    void* aligned_alloc (size_t align, size_t size)
    {
        noteAllocation();
        return __libc_memalign (align, size);
    }
    void* valloc (size_t size)
    {
        noteAllocation();
        return __libc_memalign (4096, size);
    }
    void free (void* p)
    {
        noteRelease (p);
        __libc_free (p);
    }

    int posix_memalign (void** result, size_t align, size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (align, size);
        return *result != nullptr ? 0 : ENOMEM;
    }

    VELTRANE_FORWARD_LOCK (pthread_mutex_lock, noteBlockingLock, pthread_mutex_t)
    VELTRANE_FORWARD_LOCK (pthread_mutex_trylock, noteTryLock, pthread_mutex_t)
    VELTRANE_FORWARD_LOCK (pthread_rwlock_rdlock, noteBlockingLock, pthread_rwlock_t)
    VELTRANE_FORWARD_LOCK (pthread_rwlock_wrlock, noteBlockingLock, pthread_rwlock_t)
    VELTRANE_FORWARD_LOCK (pthread_rwlock_tryrdlock, noteTryLock, pthread_rwlock_t)
    VELTRANE_FORWARD_LOCK (pthread_rwlock_trywrlock, noteTryLock, pthread_rwlock_t)
    VELTRANE_FORWARD_LOCK (pthread_spin_lock, noteBlockingLock, pthread_spinlock_t)
    VELTRANE_FORWARD_LOCK (sem_wait, noteBlockingLock, sem_t)
    VELTRANE_FORWARD_TIMED_LOCK (pthread_mutex_timedlock, pthread_mutex_t)
    VELTRANE_FORWARD_TIMED_LOCK (pthread_rwlock_timedrdlock, pthread_rwlock_t)
    VELTRANE_FORWARD_TIMED_LOCK (pthread_rwlock_timedwrlock, pthread_rwlock_t)
    VELTRANE_FORWARD_TIMED_LOCK (sem_timedwait, sem_t)
}
#endif

#define SKIP_WITHOUT_COUNTING()                                                                                                  \
    if (! VELTRANE_COUNTS)                                                                                                       \
    GTEST_SKIP() << "the sanitizer owns the allocator and the lock calls in this build"

using namespace veltrane::test;

namespace
{
/** Adds up the heap and lock calls made on this thread inside processBlock only, not while the
        test sets parameters or prepares its next block. */
class CountingHost
{
public:
    explicit CountingHost (ProcessorRig& r)
        : rig (r)
    {
    }

    /** Runs one block and returns what it did. */
    Counts processBlock (juce::AudioBuffer<float>& buffer)
    {
        threadCounts = {};
        counting = true;
        rig.processBlock (buffer);
        counting = false;
        const auto block = threadCounts;
        count += block;
        ++blocks;
        return block;
    }

    Counts take()
    {
        const auto c = count;
        count = {};
        blocks = 0;
        return c;
    }
    long blocksCounted() const noexcept { return blocks; }

private:
    ProcessorRig& rig;
    Counts count;
    long blocks = 0;
};

/** Every shifter call takes its guard with one try-lock; a block goes to the shifter in pieces of
        at most the engine's piece length, to a second, fresh shifter too while it takes over after
        a pitch move (whose reset adds one per block at most), and a reset of the loop adds one. */
long maxShifterTryLocks (long blocks, int blockSize, int pieceLength)
{
    return blocks * (2 * ((blockSize + pieceLength - 1) / pieceLength) + 1) + 1;
}

int pieceLength (const ProcessorRig& rig)
{
    return rig.processor.delayEngine.getMaximumPieceLength();
}

struct SteadyCase
{
    double sampleRate;
    int blockSize;
    int mode;
    float pitch;
    double seconds; // counted, after a second of warm-up
};

void PrintTo (const SteadyCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, block " << c.blockSize << ", mode " << c.mode << ", pitch " << c.pitch << ", " << c.seconds
        << " s";
}

class RealtimeSteadyState : public ::testing::TestWithParam<SteadyCase>
{
};
} // namespace

// The counters see what they should, on this thread only, and only while counting.
TEST (RealtimeCounters, SeeHeapAndLockCallsOnTheCountingThreadOnly)
{
    SKIP_WITHOUT_COUNTING();
    std::mutex mutex;

    threadCounts = {};
    counting = true;
    static void* volatile sink = nullptr;
    sink = std::malloc (24);
    std::free (sink);
    {
        const std::lock_guard<std::mutex> lock (mutex);
    }
    if (mutex.try_lock())
        mutex.unlock();
    {
        const juce::ScopedLock lock (juce::CriticalSection {});
    }
    std::thread (
        [&]
        {
            const std::lock_guard<std::mutex> lock (mutex);
            sink = std::malloc (8);
            std::free (sink);
        })
        .join();
    counting = false;

    const auto seen = threadCounts;
    EXPECT_GE (seen.allocations, 1);
    EXPECT_GE (seen.releases, 1);
    EXPECT_EQ (seen.blockingLocks, 2); // std::mutex and CriticalSection; not the other thread's
    EXPECT_EQ (seen.tryLocks, 1);
}

// A scripted run with pitch changes of every size, blocks longer than prepared and blocks longer
// than the shifter takes in one call: not one block may touch the heap or wait on a lock.
TEST (RealtimeByDesign, NoBlockAllocatesOrLocksNotEvenPitchChangesOrLongBlocks)
{
    SKIP_WITHOUT_COUNTING();
    constexpr int prepared = 256;
    ProcessorRig rig (48000.0, prepared);
    rig.set ("time", 150.0f);
    rig.set ("feedback", -1.0f);
    NoiseBlocks signal (prepared, 8, 0.1f, 7); // made before counting starts
    NoiseBlocks longer (3 * prepared, 2, 0.1f, 7);
    NoiseBlocks longest (5000, 2, 0.1f, 7);
    NoiseBlocks beyondTheShifter (20000, 1, 0.1f, 7);

    for (int i = 0; i < 200; ++i)
        rig.processBlock (signal.nextCopy());

    const std::set<int> pitchChanges { 50, 51, 120, 300, 301, 302, 450 };
    const std::set<int> longerBlocks { 200, 260 };
    const std::set<int> longestBlocks { 400, 401 };
    const std::set<int> beyondTheShifterBlocks { 500 };
    std::set<int> allocatingBlocks, lockingBlocks;

    CountingHost host (rig);
    const float pitches[] { 7.0f, -5.0f, 12.0f, -12.0f, 0.5f, -0.01f, 3.0f };
    size_t nextPitch = 0;

    for (int block = 0; block < 600; ++block)
    {
        if (pitchChanges.count (block) > 0)
            rig.set ("pitch", pitches[nextPitch++ % std::size (pitches)]);

        auto& buffer = beyondTheShifterBlocks.count (block) > 0 ? beyondTheShifter.nextCopy()
            : longestBlocks.count (block) > 0                   ? longest.nextCopy()
            : longerBlocks.count (block) > 0                    ? longer.nextCopy()
                                                                : signal.nextCopy();
        const auto counted = host.processBlock (buffer);

        if (counted.heap() > 0)
            allocatingBlocks.insert (block);
        if (counted.blockingLocks > 0)
            lockingBlocks.insert (block);

        ASSERT_LE (counted.tryLocks, maxShifterTryLocks (1, buffer.getNumSamples(), pieceLength (rig))) << "block " << block;
    }

    for (auto block : allocatingBlocks)
        ADD_FAILURE() << "block " << block << " touched the heap";
    for (auto block : lockingBlocks)
        ADD_FAILURE() << "block " << block << " waited on a lock";

    // The pitch really moved, so the counters watched the moves.
    EXPECT_NE (rig.processor.delayEngine.getParameters().pitchSemitones, 0.0f);

    // And they are not blind to this engine: preparing it, which allocates by design, is seen.
    threadCounts = {};
    counting = true;
    rig.processor.prepareToPlay (48000.0, prepared);
    counting = false;
    EXPECT_GT (threadCounts.allocations, 0);
}

// Steady state: a playing transport, fixed parameters, audio in every block. No heap, no waiting;
// the shifter's guard is only ever try-locked.
TEST_P (RealtimeSteadyState, BlocksTouchNoHeapAndWaitOnNoLock)
{
    SKIP_WITHOUT_COUNTING();
    const auto c = GetParam();
    ProcessorRig rig (c.sampleRate, c.blockSize);
    rig.set ("mode", (float) c.mode);
    rig.set ("pitch", c.pitch);
    rig.set ("time", 150.0f);
    rig.set ("feedback", -0.5f);
    rig.set ("filter", -20.0f);
    rig.set ("pan", 30.0f);

    NoiseBlocks signal (c.blockSize, 16, 0.1f, 7);
    const auto warmUpBlocks = (int) (c.sampleRate / c.blockSize); // one second: the first echoes are back

    for (int i = 0; i < warmUpBlocks; ++i)
        rig.processBlock (signal.nextCopy());

    CountingHost host (rig);
    const auto countedBlocks = (long) (c.seconds * c.sampleRate / c.blockSize);

    for (long i = 0; i < countedBlocks; ++i)
        host.processBlock (signal.nextCopy());

    const auto counted = host.take();
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
    EXPECT_EQ (counted.blockingLocks, 0);
    EXPECT_LE (counted.tryLocks, maxShifterTryLocks (countedBlocks, c.blockSize, pieceLength (rig)));

    // Settled at pitch 0 the plain delay is heard and the stretcher is not fed at all.
    if (c.pitch == 0.0f)
        EXPECT_EQ (counted.tryLocks, 0);
    else
        EXPECT_GT (counted.tryLocks, 0);
}

INSTANTIATE_TEST_SUITE_P (RatesBlocksModesPitches, RealtimeSteadyState,
                          ::testing::Values (SteadyCase { 48000.0, 64, 1, 0.0f, 2.0 },
                                             SteadyCase { 48000.0, 256, 0, 7.0f, 120.0 }, // the long run: two minutes of audio
                                             SteadyCase { 48000.0, 512, 1, 7.0f, 2.0 },
                                             SteadyCase { 48000.0, 8192, 0, -12.0f, 4.0 },
                                             SteadyCase { 44100.0, 128, 2, 12.0f, 2.0 },
                                             SteadyCase { 96000.0, 512, 1, 7.0f, 2.0 },
                                             SteadyCase { 22050.0, 256, 0, -5.0f, 2.0 }),
                          [] (const auto& info)
                          {
                              const auto& c = info.param;
                              return std::to_string ((int) c.sampleRate) + "Hz_block" + std::to_string (c.blockSize) + "_mode"
                                  + std::to_string (c.mode) + "_pitch" + (c.pitch < 0 ? "Minus" : "Plus")
                                  + std::to_string ((int) std::abs (c.pitch)) + "_" + std::to_string ((int) c.seconds) + "s";
                          });

// Automating everything, the pitch included, block by block, stopping and starting the transport:
// still no heap and no waiting. Stopping resets the engine, which try-locks the shifter too.
class RealtimeAutomationRates : public ::testing::TestWithParam<double>
{
};

// Twenty seconds of it at every rate band, the ones that run the stretcher off the host rate
// included: the stretcher's resampler must have met every ratio the pitch glide can give it while
// the shifter was built.
TEST_P (RealtimeAutomationRates, ParameterMovesAndTransportEdgesTouchNoHeapAndWaitOnNoLock)
{
    SKIP_WITHOUT_COUNTING();
    const auto rate = GetParam();
    ProcessorRig rig (rate, 256);
    NoiseBlocks signal (256, 16, 0.1f, 7);
    const auto numBlocks = (int) (20.0 * rate / 256.0);

    for (int i = 0; i < 200; ++i)
        rig.processBlock (signal.nextCopy());

    CountingHost host (rig);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> semitones (-12.0f, 12.0f);
    long stops = 0;

    for (int i = 0; i < numBlocks; ++i)
    {
        const auto phase = (float) (i % 400) / 400.0f;
        rig.set ("time", 150.0f + 1800.0f * phase);
        rig.set ("feedback", -12.0f + 11.5f * phase);
        rig.set ("mix", 100.0f * phase);
        rig.set ("mode", (float) ((i / 50) % 3));
        rig.set ("pitch", semitones (random));
        rig.set ("filter", -100.0f + 200.0f * phase);
        rig.set ("pan", 100.0f - 200.0f * phase);
        rig.set ("in", -24.0f + 48.0f * phase);
        rig.set ("out", 6.0f - 30.0f * phase);
        rig.playHead.transport = (i % 100) < 90 ? Transport::playing : Transport::stopped;
        stops += (i % 100) == 90 ? 1 : 0;
        host.processBlock (signal.nextCopy());
    }

    const auto counted = host.take();
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
    EXPECT_EQ (counted.blockingLocks, 0);
    EXPECT_LE (counted.tryLocks, maxShifterTryLocks (numBlocks, 256, pieceLength (rig)) + stops);
}

INSTANTIATE_TEST_SUITE_P (Rates, RealtimeAutomationRates,
                          ::testing::Values (8000.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });

// The pitch swept over the whole range and back at the smallest blocks a host gives, a new value in
// every block: the ratio moves on the running stretcher without a heap call or a wait.
TEST (RealtimeUnderAutomation, PitchSweepAt64SampleBlocksTouchesNoHeapAndWaitsOnNoLock)
{
    SKIP_WITHOUT_COUNTING();
    constexpr int blockSize = 64;
    ProcessorRig rig (48000.0, blockSize);
    rig.set ("time", 150.0f);
    rig.set ("feedback", -1.0f);
    NoiseBlocks signal (blockSize, 16, 0.1f, 7);

    for (int i = 0; i < 750; ++i) // one second: the loop is full
        rig.processBlock (signal.nextCopy());

    CountingHost host (rig);
    constexpr int sweepBlocks = 1500; // two seconds: -12 to +12 and back

    for (int i = 0; i < sweepBlocks; ++i)
    {
        const auto phase = (float) i / (float) sweepBlocks;
        rig.set ("pitch", -12.0f + 48.0f * std::min (phase, 1.0f - phase));
        host.processBlock (signal.nextCopy());
    }

    const auto counted = host.take();
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
    EXPECT_EQ (counted.blockingLocks, 0);
    EXPECT_GT (counted.tryLocks, 0);
    EXPECT_LE (counted.tryLocks, maxShifterTryLocks (sweepBlocks, blockSize, pieceLength (rig)));
}
