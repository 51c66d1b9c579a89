#pragma once

// The built VST3 loaded through JUCE's VST3 hosting as a DAW loads it, with a play head that
// reports the transport, run block by block on two channels of plain vectors.

#include <gtest/gtest.h>

#include "PluginHost.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace veltrane::test
{
using Channels = std::vector<std::vector<float>>;

class HostRig
{
public:
    HostRig (double rate, int blockSize, bool monoInput = false)
        : sampleRate (rate), block (blockSize)
    {
        juce::String error;
        plugin = veltrane::loadPlugin (veltrane::getBuiltBundle(), sampleRate, block, error);

        if (plugin == nullptr)
        {
            ADD_FAILURE() << error;
            return;
        }

        if (monoInput)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            EXPECT_TRUE (plugin->setBusesLayout (layout));
        }

        plugin->setPlayHead (&playHead);
        plugin->prepareToPlay (sampleRate, block);
    }

    ~HostRig()
    {
        if (plugin != nullptr)
        {
            plugin->releaseResources();
            plugin->setPlayHead (nullptr);
        }
    }

    bool loaded() const { return plugin != nullptr; }

    /** Sets a parameter by its host name from the text the plug-in parses, as a host's generic editor does. */
    void set (const juce::String& name, const juce::String& text)
    {
        for (auto* parameter : plugin->getParameters())
        {
            if (parameter->getName (100) == name)
            {
                parameter->setValueNotifyingHost (parameter->getValueForText (text));
                return;
            }
        }

        ADD_FAILURE() << "no parameter " << name;
    }

    /** Runs two channels of input through the plug-in, block by block. */
    Channels run (const Channels& input)
    {
        return run (input, [] (int) {});
    }

    /** The same, calling beforeBlock (first sample of the block) before each block, where a test
        moves parameters as a host's automation does. */
    template <typename BeforeBlock>
    Channels run (const Channels& input, BeforeBlock&& beforeBlock)
    {
        const auto numSamples = (int) input[0].size();
        Channels output (2, std::vector<float> ((size_t) numSamples));
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;

        for (int start = 0; start < numSamples; start += block)
        {
            const auto n = std::min (block, numSamples - start);
            buffer.setSize (2, n, false, false, true);

            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (input[(size_t) ch].data() + start, n, buffer.getWritePointer (ch));

            beforeBlock (start);
            plugin->processBlock (buffer, midi);
            playHead.advance (n);

            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (buffer.getReadPointer (ch), n, output[(size_t) ch].data() + start);
        }

        return output;
    }

    Channels silence (double seconds) const
    {
        return Channels (2, std::vector<float> ((size_t) samples (seconds)));
    }

    int samples (double seconds) const { return (int) std::lround (seconds * sampleRate); }

    double sampleRate;
    int block;
    veltrane::FixedPlayHead playHead { true };
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

inline void addBurst (Channels& signal, const std::vector<float>& burst, int start, int channel)
{
    for (int ch = 0; ch < 2; ++ch)
        if (channel < 0 || ch == channel)
            for (size_t i = 0; i < burst.size(); ++i)
                signal[(size_t) ch][(size_t) start + i] += burst[i];
}
}
