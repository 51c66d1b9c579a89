// The loop's small units through their own interfaces: the sample queue, the delay line's read
// heads, the plain delay at pitch 0, the routing, the piece grid and the tone filter.

#include <gtest/gtest.h>

#include "dsp/CrossfadeDelayLine.h"
#include "dsp/FloatFifo.h"
#include "dsp/PieceClock.h"
#include "dsp/Routing.h"
#include "dsp/ToneFilter.h"
#include "dsp/pitch/UnisonBypass.h"

#include <cmath>
#include <numeric>
#include <vector>

// Writes and reads across the wrap keep the order; a full queue takes no more, an empty one gives
// nothing, and silence counts like samples.
TEST (FloatFifo, KeepsOrderAcrossTheWrapAndHoldsItsCapacity)
{
    FloatFifo fifo (5);
    EXPECT_EQ (fifo.getCapacity(), 5);
    std::vector<float> in (7), out (7, -1.0f);
    std::iota (in.begin(), in.end(), 1.0f);

    EXPECT_EQ (fifo.write (in.data(), 3), 3);
    EXPECT_EQ (fifo.read (out.data(), 2), 2);
    EXPECT_EQ (fifo.write (in.data() + 3, 7), 4); // room for four: the rest is refused
    EXPECT_EQ (fifo.getFreeSpace(), 0);
    EXPECT_EQ (fifo.read (out.data() + 2, 7), 5);
    EXPECT_EQ (std::vector<float> (out.begin(), out.begin() + 7), std::vector<float> ({ 1, 2, 3, 4, 5, 6, 7 }));
    EXPECT_EQ (fifo.read (out.data(), 1), 0);

    EXPECT_EQ (fifo.writeSilence (9), 5);
    EXPECT_EQ (fifo.read (out.data(), 5), 5);
    EXPECT_EQ (std::vector<float> (out.begin(), out.begin() + 5), std::vector<float> (5, 0.0f));

    fifo.write (in.data(), 2);
    fifo.reset();
    EXPECT_EQ (fifo.getNumReady(), 0);
}

namespace
{
/** Runs an impulse every 1500 samples through the line in pieces with a target delay that can change at one sample;
    returns what was read. */
std::vector<float> runLine (CrossfadeDelayLine& line, int numSamples, int piece, double firstTarget, double secondTarget,
                            int changeAt)
{
    std::vector<float> read ((size_t) numSamples), right ((size_t) piece);

    for (int start = 0; start < numSamples; start += piece)
    {
        const auto n = std::min (piece, numSamples - start);
        line.read (read.data() + start, right.data(), n, start < changeAt ? firstTarget : secondTarget);

        for (int i = 0; i < n; ++i)
            line.write ((start + i) % 1500 == 0 ? 1.0f : 0.0f, 0.0f);
    }

    return read;
}
} // namespace

// Settled, the line is an exact whole-sample delay. A small move glides there (no second head:
// the impulse is never heard twice); a large one fades a second head in over 50 ms, during which
// both delays are heard, and then only the new one.
TEST (CrossfadeDelayLine, SmallMovesGlideLargeOnesCrossfade)
{
    constexpr double rate = 48000.0;
    CrossfadeDelayLine line;
    line.prepare (rate, 64, 48000);
    EXPECT_EQ (line.getMaximumDelaySamples(), 48000);

    line.reset (300.0);
    const auto steady = runLine (line, 4000, 64, 300.0, 300.0, 0);
    EXPECT_EQ (steady[300], 1.0f);
    EXPECT_EQ (steady[1800], 1.0f);
    EXPECT_EQ (std::accumulate (steady.begin(), steady.end(), 0.0f), 3.0f);

    // 100 samples is within the 5 ms glide limit: the read head eases over, one head at a time.
    line.reset (300.0);
    runLine (line, 48000, 64, 300.0, 400.0, 0);
    EXPECT_EQ (line.getDelaySamples(), 400.0);

    // 1000 samples is beyond it: crossfaded, and after 50 ms the new delay alone, exact.
    line.reset (300.0);
    const auto moved = runLine (line, 12000, 64, 300.0, 1300.0, 5000);
    EXPECT_EQ (line.getDelaySamples(), 1300.0);
    EXPECT_EQ (moved[7 * 1500 + 300], 0.0f) << "the old head is gone";
    EXPECT_EQ (moved[7 * 1500 + 1300], 1.0f);
    EXPECT_GT (moved[3 * 1500 + 1300], 0.0f) << "both heads heard while the crossfade runs";
    EXPECT_LT (moved[3 * 1500 + 1300], 1.0f);
}

// Settled at pitch 0 the output is the tap delayed by exactly the through-delay, whatever the
// shifter gave; leaving it, the shifter's output fades back in over 20 ms.
TEST (UnisonBypass, SettledItIsAnExactDelayAndItFadesOut)
{
    constexpr double rate = 48000.0;
    constexpr int delay = 37, n = 2000;
    UnisonBypass bypass;
    bypass.prepare (rate, delay);
    bypass.reset (true);
    EXPECT_EQ (bypass.getShare(), 1.0f);

    std::vector<float> tap (n), shifted (n, 0.5f), right (n, 0.5f);

    for (int i = 0; i < n; ++i)
        tap[(size_t) i] = std::sin (0.01f * (float) i);

    bypass.process (tap.data(), tap.data(), shifted.data(), right.data(), n);

    for (int i = delay; i < n; ++i)
        ASSERT_EQ (shifted[(size_t) i], tap[(size_t) (i - delay)]) << i;

    bypass.setSettled (false);
    std::vector<float> fading (n, 0.5f), fadingRight (n, 0.5f);
    bypass.process (tap.data(), tap.data(), fading.data(), fadingRight.data(), n);
    const auto fade = (int) (UnisonBypass::fadeSeconds * rate);
    EXPECT_NE (fading[(size_t) fade / 2], 0.5f);
    EXPECT_EQ (fading[(size_t) fade + 1], 0.5f) << "the shifter's output alone after the fade";
    EXPECT_EQ (bypass.getShare(), 0.0f);
}

// Each mode sends the input and the tap where it belongs. A new mode fades the echoes out and
// sends none of them back until a round trip has passed, then opens again.
TEST (Routing, FeedLawsAndAFadeOnANewMode)
{
    Routing routing;
    routing.prepare (1000.0);

    struct Case
    {
        EchoMode mode;
        float intoLeft, intoRight;
    };
    // Input 1 left, 3 right; tap 10 left, 20 right; feedback 0.5.
    const Case cases[] {
        { EchoMode::classic, 0.5f * (1 + 10), 0.5f * (3 + 20) },
        { EchoMode::pingPongLeft, 0.5f * (2 + 20), 0.5f * 10 },
        { EchoMode::pingPongRight, 0.5f * 20, 0.5f * (2 + 10) },
    };

    for (const auto& c : cases)
    {
        routing.reset (c.mode);
        const auto frame = routing.process (1.0f, 3.0f, 10.0f, 20.0f, 0.5f);
        EXPECT_EQ (frame.intoLeft, c.intoLeft) << (int) c.mode;
        EXPECT_EQ (frame.intoRight, c.intoRight) << (int) c.mode;
        EXPECT_EQ (frame.heardLeft, 10.0f);
        EXPECT_EQ (frame.heardRight, 20.0f);
    }

    routing.reset (EchoMode::classic);
    routing.setMode (EchoMode::classic);
    EXPECT_EQ (routing.process (0.0f, 0.0f, 1.0f, 1.0f, 1.0f).intoLeft, 1.0f) << "the same mode again changes nothing";

    routing.setMode (EchoMode::pingPongLeft);
    routing.startPiece (100.0);
    routing.advance (20);
    Routing::Frame frame {};

    for (int i = 0; i < 20; ++i) // the 20 ms fade at 1 kHz
        frame = routing.process (0.0f, 0.0f, 1.0f, 1.0f, 1.0f);

    EXPECT_EQ (frame.heardLeft, 0.0f);
    EXPECT_EQ (frame.intoLeft, 0.0f) << "nothing of the old echoes goes back in";

    routing.startPiece (100.0); // 20 of 100 samples round: still shut
    routing.advance (80);
    EXPECT_EQ (routing.process (0.0f, 0.0f, 1.0f, 1.0f, 1.0f).heardLeft, 0.0f);

    routing.startPiece (100.0); // a round trip has passed: open, fading in
    for (int i = 0; i < 20; ++i)
        frame = routing.process (0.0f, 0.0f, 1.0f, 1.0f, 1.0f);

    EXPECT_EQ (frame.heardLeft, 1.0f);
    EXPECT_EQ (frame.intoRight, 1.0f);
}

// Pieces fall on a grid counted from the reset, however the blocks fall, and are never longer than
// half the shortest line or shorter than a unit.
TEST (PieceClock, PiecesFallOnTheGridWhateverTheBlocks)
{
    EXPECT_EQ (PieceClock::pieceLengthFor (48000.0, 7000.0, 64), 128);
    EXPECT_EQ (PieceClock::pieceLengthFor (384000.0, 57000.0, 64), 1024);
    EXPECT_EQ (PieceClock::pieceLengthFor (384000.0, 1000.0, 64), 256);
    EXPECT_EQ (PieceClock::pieceLengthFor (8000.0, 10.0, 64), 64);

    for (const auto block : { 1, 100, 128, 1000 })
    {
        PieceClock clock;
        clock.prepare (128);
        std::vector<int> starts;
        int position = 0;

        for (int done = 0; done < 1024; done += block)
            clock.process (
                block, [&] { starts.push_back (position); }, [&] (int, int count) { position += count; });

        for (size_t k = 0; k < starts.size(); ++k)
            EXPECT_EQ (starts[k], (int) k * 128) << "blocks of " << block;
    }
}

namespace
{
/** A sine's level after the filter, settled, at a position. */
double levelThrough (ToneFilter& filter, float position, double frequency)
{
    constexpr double rate = 48000.0;
    filter.setPosition (position);
    filter.prepare ({ rate, 4800, 2 });
    juce::AudioBuffer<float> buffer (2, 4800);

    for (int i = 0; i < 4800; ++i)
        buffer.setSample (0, i, (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));

    buffer.copyFrom (1, 0, buffer, 0, 0, 4800);
    juce::dsp::AudioBlock<float> block (buffer);
    filter.process (juce::dsp::ProcessContextReplacing<float> (block));
    return buffer.getMagnitude (0, 2400, 2400);
}
} // namespace

// At the centre the filter is out: the signal passes bit for bit. Left of it a lowpass, right of it a
// highpass, at the cutoff law's ends: 200 Hz and 18 kHz.
TEST (ToneFilter, OutAtTheCentreLowpassLeftHighpassRight)
{
    ToneFilter filter;
    EXPECT_EQ (levelThrough (filter, 0.0f, 1000.0), levelThrough (filter, 0.4f, 1000.0));
    EXPECT_NEAR (levelThrough (filter, 0.0f, 1000.0), 1.0, 1.0e-3);
    EXPECT_LT (levelThrough (filter, -100.0f, 5000.0), 0.01);
    EXPECT_NEAR (levelThrough (filter, -100.0f, 50.0), 1.0, 0.05);
    EXPECT_LT (levelThrough (filter, 100.0f, 1000.0), 0.01);
    EXPECT_NEAR (ToneFilter::cutoffFor (-100.0f, 48000.0), 200.0f, 0.01f);
    EXPECT_NEAR (ToneFilter::cutoffFor (100.0f, 48000.0), 18000.0f, 1.0f);
}
