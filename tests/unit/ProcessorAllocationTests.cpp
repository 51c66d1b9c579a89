// processBlock must not touch the heap in steady state. This executable replaces the C allocator
// (which operator new, RubberBand and JUCE all end in) with counting versions, and counts only on the
// thread that runs the block, only while a test asks for it.

#include "EchoAnalysis.h"
#include "ProcessorTestRig.h"

#include <cerrno>
#include <cstdlib>
#include <random>

// Under AddressSanitizer the sanitizer owns the allocator and these replacements would bypass it, so
// the sanitizer build runs without them and skips the counting tests.
#if defined (__SANITIZE_ADDRESS__)
 #define VELTRANE_COUNTS_ALLOCATIONS 0
#else
 #define VELTRANE_COUNTS_ALLOCATIONS 1
#endif

namespace
{
    thread_local bool counting = false;
    thread_local long allocations = 0;
    thread_local long releases = 0;

    inline void noteAllocation() noexcept   { if (counting) ++allocations; }
    inline void noteRelease (void* p) noexcept { if (counting && p != nullptr) ++releases; }
}

#if VELTRANE_COUNTS_ALLOCATIONS
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)                      { noteAllocation(); return __libc_malloc (size); }
    void* calloc (size_t count, size_t size)        { noteAllocation(); return __libc_calloc (count, size); }
    void* realloc (void* p, size_t size)            { noteAllocation(); return __libc_realloc (p, size); }
    void* memalign (size_t align, size_t size)      { noteAllocation(); return __libc_memalign (align, size); }
    void* aligned_alloc (size_t align, size_t size) { noteAllocation(); return __libc_memalign (align, size); }
    void* valloc (size_t size)                      { noteAllocation(); return __libc_memalign (4096, size); }
    void free (void* p)                             { noteRelease (p); __libc_free (p); }

    int posix_memalign (void** result, size_t align, size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (align, size);
        return *result != nullptr ? 0 : ENOMEM;
    }
}
#endif

#define SKIP_WITHOUT_COUNTING() \
    if (! VELTRANE_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns the allocator in this build"

using namespace veltrane::test;

namespace
{
    struct HeapCount
    {
        long allocations = 0, releases = 0;
        long total() const { return allocations + releases; }
    };

    /** Adds up the heap calls made on this thread inside processBlock only, not while the test
        sets parameters or prepares its next block. */
    class CountingHost
    {
    public:
        explicit CountingHost (ProcessorRig& r) : rig (r) {}

        void processBlock (juce::AudioBuffer<float>& buffer)
        {
            allocations = releases = 0;
            counting = true;
            rig.processBlock (buffer);
            counting = false;
            count.allocations += allocations;
            count.releases += releases;
        }

        HeapCount take()  { const auto c = count; count = {}; return c; }

    private:
        ProcessorRig& rig;
        HeapCount count;
    };

    /** Blocks of noise with a tone burst now and then, made before counting starts. */
    class SignalBlocks
    {
    public:
        SignalBlocks (int blockSize, int numBlocks) : buffer (2, blockSize), blocks ((size_t) numBlocks)
        {
            std::mt19937 random (7);
            std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
            for (auto& b : blocks)
            {
                b.setSize (2, blockSize);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        b.setSample (ch, i, noise (random));
            }
        }

        juce::AudioBuffer<float>& next()
        {
            auto& source = blocks[index++ % blocks.size()];
            buffer.makeCopyOf (source, true);
            return buffer;
        }

    private:
        juce::AudioBuffer<float> buffer;
        std::vector<juce::AudioBuffer<float>> blocks;
        size_t index = 0;
    };

    struct SteadyCase
    {
        double sampleRate;
        int blockSize;
        int mode;
        float pitch;
    };

    void PrintTo (const SteadyCase& c, std::ostream* os)
    {
        *os << c.sampleRate << " Hz, block " << c.blockSize << ", mode " << c.mode << ", pitch " << c.pitch;
    }

    class ProcessorAllocation : public ::testing::TestWithParam<SteadyCase> {};
}

// The counter sees what it should: a pitch change rebuilds the shifter inside processBlock, which
// allocates by design, and so does a block longer than the prepared maximum the first time.
TEST (ProcessorAllocationCounter, SeesTheAllocationsTheBlockIsAllowedToMake)
{
    SKIP_WITHOUT_COUNTING();
    ProcessorRig rig (48000.0, 512);
    SignalBlocks signal (512, 8);
    for (int i = 0; i < 50; ++i)
        rig.processBlock (signal.next());

    CountingHost host (rig);
    rig.set ("pitch", 5.0f);
    host.processBlock (signal.next());
    const auto rebuild = host.take();
    EXPECT_GT (rebuild.allocations, 0);
    EXPECT_GT (rebuild.releases, 0);

    SignalBlocks longBlocks (2048, 2);
    host.processBlock (longBlocks.next());
    EXPECT_GT (host.take().allocations, 0);

    host.processBlock (longBlocks.next());
    EXPECT_EQ (host.take().total(), 0);
}

// Steady state: a playing transport, fixed parameters, audio in every block.
TEST_P (ProcessorAllocation, SteadyStateBlocksTouchNoHeap)
{
    SKIP_WITHOUT_COUNTING();
    const auto c = GetParam();
    ProcessorRig rig (c.sampleRate, c.blockSize);
    rig.set ("mode", (float) c.mode);
    rig.set ("pitch", c.pitch);
    rig.set ("time", 150.0f);
    rig.set ("feedback", -1.0f);
    rig.set ("filter", -20.0f);
    rig.set ("pan", 30.0f);

    SignalBlocks signal (c.blockSize, 16);
    const auto warmUpBlocks = (int) (c.sampleRate / c.blockSize);   // one second: the first echoes are back

    for (int i = 0; i < warmUpBlocks; ++i)
        rig.processBlock (signal.next());

    CountingHost host (rig);
    for (int i = 0; i < 2 * warmUpBlocks; ++i)
        host.processBlock (signal.next());

    const auto counted = host.take();
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
}

INSTANTIATE_TEST_SUITE_P (RatesBlocksModesPitches, ProcessorAllocation, ::testing::Values (
    SteadyCase { 48000.0,   64, 1, 0.0f },
    SteadyCase { 48000.0,  512, 1, 7.0f },
    SteadyCase { 48000.0, 2048, 0, -12.0f },
    SteadyCase { 44100.0,  128, 2, 12.0f },
    SteadyCase { 96000.0,  512, 1, 7.0f },
    SteadyCase { 22050.0,  256, 0, -5.0f }),
    [] (const auto& info)
    {
        const auto& c = info.param;
        return std::to_string ((int) c.sampleRate) + "Hz_block" + std::to_string (c.blockSize) + "_mode"
             + std::to_string (c.mode) + "_pitch" + (c.pitch < 0 ? "Minus" : "Plus") + std::to_string ((int) std::abs (c.pitch));
    });

// Automating everything but the pitch, block by block, stopping and starting the transport: still no heap.
TEST (ProcessorAllocationUnderAutomation, ParameterMovesAndTransportEdgesTouchNoHeap)
{
    SKIP_WITHOUT_COUNTING();
    ProcessorRig rig (48000.0, 256);
    SignalBlocks signal (256, 16);

    for (int i = 0; i < 200; ++i)
        rig.processBlock (signal.next());

    CountingHost host (rig);

    for (int i = 0; i < 400; ++i)
    {
        const auto phase = (float) i / 400.0f;
        rig.set ("time", 150.0f + 1800.0f * phase);
        rig.set ("feedback", -12.0f + 11.5f * phase);
        rig.set ("mix", 100.0f * phase);
        rig.set ("mode", (float) ((i / 50) % 3));
        rig.set ("filter", -100.0f + 200.0f * phase);
        rig.set ("pan", 100.0f - 200.0f * phase);
        rig.set ("in", -24.0f + 48.0f * phase);
        rig.set ("out", 6.0f - 30.0f * phase);
        rig.playHead.transport = (i % 100) < 90 ? Transport::playing : Transport::stopped;
        host.processBlock (signal.next());
    }

    const auto counted = host.take();
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
}
