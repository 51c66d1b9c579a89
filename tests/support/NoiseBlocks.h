#pragma once

// Blocks of stereo noise made up front and handed out in turn, so that handing one out costs no
// allocation and every block carries audio. The real-time tests and the benchmarks both drive the
// processor with them.

#include <juce_audio_basics/juce_audio_basics.h>

#include <random>
#include <vector>

namespace veltrane::test
{
class NoiseBlocks
{
public:
    NoiseBlocks (int blockSize, int numBlocks, float amplitude, unsigned seed)
        : working (2, blockSize)
        , blocks ((size_t) numBlocks)
    {
        std::mt19937 random (seed);
        std::uniform_real_distribution<float> noise (-amplitude, amplitude);

        for (auto& b : blocks)
        {
            b.setSize (2, blockSize);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    b.setSample (ch, i, noise (random));
        }
    }

    /** The next block, to read. */
    const juce::AudioBuffer<float>& next() noexcept { return blocks[index++ % blocks.size()]; }

    /** The next block copied into a buffer of its own, to process in place. */
    juce::AudioBuffer<float>& nextCopy()
    {
        working.makeCopyOf (next(), true);
        return working;
    }

private:
    juce::AudioBuffer<float> working;
    std::vector<juce::AudioBuffer<float>> blocks;
    size_t index = 0;
};
} // namespace veltrane::test
