#pragma once

#include <juce_core/juce_core.h>

/** Single-reader, single-writer ring buffer of floats with a fixed capacity. Allocates only in
    its constructor. */
class FloatFifo
{
public:
    explicit FloatFifo (int capacity)
        : fifo (capacity + 1)
        , storage ((size_t) capacity + 1, true)
    {
    }

    int getCapacity() const noexcept { return fifo.getTotalSize() - 1; }
    int getNumReady() const noexcept { return fifo.getNumReady(); }
    int getFreeSpace() const noexcept { return fifo.getFreeSpace(); }

    /** Queues up to numSamples values; returns how many were queued. */
    int write (const float* source, int numSamples) noexcept
    {
        const auto scope = fifo.write (juce::jmin (numSamples, fifo.getFreeSpace()));
        copy (source, storage.get() + scope.startIndex1, scope.blockSize1);
        copy (source + scope.blockSize1, storage.get() + scope.startIndex2, scope.blockSize2);
        return scope.blockSize1 + scope.blockSize2;
    }

    /** Queues numSamples zeros, as far as there is room; returns how many were queued. */
    int writeSilence (int numSamples) noexcept
    {
        const auto scope = fifo.write (juce::jmin (numSamples, fifo.getFreeSpace()));
        std::fill_n (storage.get() + scope.startIndex1, scope.blockSize1, 0.0f);
        std::fill_n (storage.get() + scope.startIndex2, scope.blockSize2, 0.0f);
        return scope.blockSize1 + scope.blockSize2;
    }

    /** Hands out up to numSamples values; returns how many were read. */
    int read (float* destination, int numSamples) noexcept
    {
        const auto scope = fifo.read (juce::jmin (numSamples, fifo.getNumReady()));
        copy (storage.get() + scope.startIndex1, destination, scope.blockSize1);
        copy (storage.get() + scope.startIndex2, destination + scope.blockSize1, scope.blockSize2);
        return scope.blockSize1 + scope.blockSize2;
    }

    void reset() noexcept { fifo.reset(); }

private:
    static void copy (const float* from, float* to, int n) noexcept
    {
        if (n > 0)
            std::copy_n (from, n, to);
    }

    juce::AbstractFifo fifo;
    juce::HeapBlock<float> storage;

    JUCE_DECLARE_NON_COPYABLE (FloatFifo)
};
