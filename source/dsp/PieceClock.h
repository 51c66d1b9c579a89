#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

/** Cuts the stream into pieces on a grid counted from the last reset, not from the host's blocks,
    so whatever moves once per piece moves on the same samples however the host splits the stream.
    A piece is read from the delay line before it is written, so none may be longer than the
    shortest delay the line is given. */
class PieceClock
{
public:
    /** The longest piece for a rate: about 2.7 ms, a whole number of units of the given size (at
        least one), and at most half the shortest line delay. */
    static int pieceLengthFor (double sampleRate, double shortestLineDelay, int unit) noexcept
    {
        auto length = juce::jlimit (unit, 1024, juce::nextPowerOfTwo ((int) (sampleRate / 375.0)));

        while (length > unit && length > (int) shortestLineDelay / 2)
            length /= 2;

        return length;
    }

    void prepare (int maximumPieceLength) noexcept
    {
        maxPiece = maximumPieceLength;
        reset();
    }

    void reset() noexcept { offset = 0; }

    int getMaximumPieceLength() const noexcept { return maxPiece; }

    /** Works numSamples: startPiece() where a piece of the grid begins, then work (start, count)
        for each part of the block that falls in one piece. */
    template <typename StartPiece, typename Work>
    void process (int numSamples, StartPiece&& startPiece, Work&& work)
    {
        for (int start = 0; start < numSamples;)
        {
            if (offset == 0)
                startPiece();

            const auto count = juce::jmin (maxPiece - offset, numSamples - start);
            work (start, count);
            offset = (offset + count) % maxPiece;
            start += count;
        }
    }

private:
    int maxPiece = 128;
    int offset = 0;
};
