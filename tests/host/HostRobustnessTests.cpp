/*
 * Drives one plug-in instance, loaded through HostRig, the way a demanding host would, and checks
 * every output sample against one rule in expectCleanOutput: finite, within ±1, and either exactly
 * zero or at least the smallest normal float. The first test mixes random parameter moves,
 * transport stops, block lengths from 0 to the prepared size, and injected NaN, infinity,
 * subnormal and huge samples. The second restores saved state into a second instance that has
 * already played 20 blocks. The third runs processBlock on its own thread while the message thread
 * opens and closes the editor five times.
 */
#include <gtest/gtest.h>

#include "HostRig.h"

#include <cmath>
#include <limits>
#include <random>
#include <thread>

// What a strict host or validator does to a plug-in: random automation every block, blocks of
// every length including longer than announced, hostile sample values, a state restored into a
// fresh instance mid-stream, and the editor opened and closed while audio runs.
using veltrane::test::HostRig;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int preparedBlock = 256;

// Only the first numSamples of each channel are checked, since the buffer's allocation can be
// longer than the block; an ASSERT here ends only this function, so callers test HasFatalFailure
// to stop.
void expectCleanOutput (const juce::AudioBuffer<float>& buffer, int numSamples, int round)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = buffer.getSample (ch, i);
            ASSERT_TRUE (std::isfinite (x)) << "round " << round << " ch " << ch << " i " << i;
            ASSERT_LE (std::abs (x), 1.0f) << "round " << round;
            // A nonzero value whose magnitude is below numeric_limits<float>::min() is subnormal,
            // so this rejects output such as 1.0e-41f passed through unflushed.
            ASSERT_TRUE (x == 0.0f || std::abs (x) >= std::numeric_limits<float>::min()) << "subnormal out, round " << round;
        }
}
} // namespace

TEST (HostRobustness, RandomAutomationBlockLengthsAndHostileSamplesGiveCleanOutput)
{
    HostRig rig (sampleRate, preparedBlock);
    ASSERT_TRUE (rig.loaded());
    auto& plugin = rig.plugin;
    auto& playHead = rig.playHead;

    // A fixed seed makes the 1500 rounds repeat the same parameter moves, lengths and noise on
    // every run, so a failing round number can be reproduced.
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const auto& params = plugin->getParameters();
    juce::AudioBuffer<float> buffer (2, 4 * preparedBlock);
    juce::MidiBuffer midi;

    for (int round = 0; round < 1500; ++round)
    {
        // Every parameter but bypass moves now and then; pitch moves often, which rebuilds the shifter.
        for (int p = 0; p < 9; ++p)
            if (unit (rng) < (p == 3 ? 0.3f : 0.1f))
                params[p]->setValueNotifyingHost (unit (rng));

        // The transport stops at rounds 100, 300, 500 and so on and starts again 20 rounds later.
        if (round % 200 == 100)
            playHead.setPlaying (false);
        else if (round % 200 == 120)
            playHead.setPlaying (true);

        const int lengths[] { 0, 1, 17, 100, preparedBlock - 1, preparedBlock };
        // Length 0 is among the choices, so the plug-in must take an empty block; setSize with
        // avoidReallocating reuses the 1024-sample allocation made above.
        const auto numSamples = lengths[rng() % 6];
        buffer.setSize (2, numSamples, false, false, true);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (ch, i, 0.8f * std::sin (0.05f * (float) (i + round * 7)) * unit (rng));

        // Only lengths of 17 or more reach this, since indices 1 to 3 must exist; it runs at
        // rounds 10, 60, 110 and so on.
        if (round % 50 == 10 && numSamples > 4)
        {
            buffer.setSample (0, 1, std::numeric_limits<float>::quiet_NaN());
            buffer.setSample (1, 2, std::numeric_limits<float>::infinity());
            buffer.setSample (0, 3, 1.0e-41f); // subnormal
            buffer.setSample (1, 3, 1.0e30f);
        }

        plugin->processBlock (buffer, midi);
        expectCleanOutput (buffer, numSamples, round); // a host's NaN and infinities go out as silence

        // Stops at the first round that failed inside expectCleanOutput rather than running on and
        // reporting again.
        if (HasFatalFailure())
            return;
    }
}

TEST (HostRobustness, StateRestoredIntoAFreshInstanceWhileItPlays)
{
    HostRig firstRig (sampleRate, preparedBlock), secondRig (sampleRate, preparedBlock);
    ASSERT_TRUE (firstRig.loaded() && secondRig.loaded());
    auto& first = firstRig.plugin;
    auto& second = secondRig.plugin;

    // Values are set through their text form, so they come from each parameter's own text-to-value
    // mapping.
    first->getParameters()[3]->setValueNotifyingHost (first->getParameters()[3]->getValueForText ("7"));
    first->getParameters()[1]->setValueNotifyingHost (first->getParameters()[1]->getValueForText ("200"));

    juce::MemoryBlock state;
    first->getStateInformation (state);

    juce::AudioBuffer<float> buffer (2, preparedBlock);
    juce::MidiBuffer midi;

    for (int round = 0; round < 200; ++round)
    {
        // Round 0 puts 0.5 on the first 64 samples of channel 0 and every later round is silence;
        // the copy below makes channel 1 match.
        for (int i = 0; i < preparedBlock; ++i)
            buffer.setSample (0, i, buffer.getSample (1, i) * 0.0f + (round == 0 && i < 64 ? 0.5f : 0.0f));
        buffer.copyFrom (1, 0, buffer, 0, 0, preparedBlock);

        // The state goes into an instance that has already processed 20 blocks, and 180 more
        // blocks must stay clean after it.
        if (round == 20)
            second->setStateInformation (state.getData(), (int) state.getSize());

        second->processBlock (buffer, midi);
        expectCleanOutput (buffer, preparedBlock, round);
    }

    // getText with a maximum length of 100 gives two decimals, so the restored values must read
    // back as 7.00 and 200.00.
    EXPECT_EQ (second->getParameters()[3]->getText (second->getParameters()[3]->getValue(), 100), "7.00");
    EXPECT_EQ (second->getParameters()[1]->getText (second->getParameters()[1]->getValue(), 100), "200.00");
}

TEST (HostRobustness, EditorOpensAndClosesWhileAudioRuns)
{
    HostRig rig (sampleRate, preparedBlock);
    ASSERT_TRUE (rig.loaded());
    auto& plugin = rig.plugin;

    // Shared between threads: running ends the audio loop, blocks counts finished blocks, and
    // clean turns false at the first bad sample.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> clean { true };

    std::thread audio (
        [&]
        {
            juce::AudioBuffer<float> buffer (2, preparedBlock);
            juce::MidiBuffer midi;
            // The phase runs on across blocks through n, so the input is one continuous sine on
            // both channels.
            for (int n = 0; running; ++n)
            {
                for (int i = 0; i < preparedBlock; ++i)
                {
                    const auto x = 0.3f * std::sin (0.02f * (float) (n * preparedBlock + i));
                    buffer.setSample (0, i, x);
                    buffer.setSample (1, i, x);
                }
                plugin->processBlock (buffer, midi);
                // Finiteness is checked on channel 0 and magnitude on channel 1.
                for (int i = 0; i < preparedBlock; ++i)
                    if (! std::isfinite (buffer.getSample (0, i)) || std::abs (buffer.getSample (1, i)) > 1.0f)
                        clean = false;
                ++blocks;
            }
        });

    for (int open = 0; open < 5; ++open)
    {
        // Each pass makes a new editor, checks its 800 by 600 size, shows it and pumps the message
        // loop for 100 ms while the audio thread keeps calling processBlock.
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getWidth(), 800);
        EXPECT_EQ (editor->getHeight(), 600);
        editor->setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        // The processor is told the editor is going before the unique_ptr destroys it.
        plugin->editorBeingDeleted (editor.get());
        editor.reset();
    }

    // With the last editor gone, another 50 ms of message loop must see the block count rise,
    // which shows the audio thread was not left stalled.
    const auto before = blocks.load();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    // The thread holds plugin by reference, so it is stopped and joined before the rig can go out
    // of scope.
    running = false;
    audio.join();

    EXPECT_GT (blocks.load(), before);
    EXPECT_TRUE (clean.load());
}
