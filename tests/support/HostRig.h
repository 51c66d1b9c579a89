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

/** The built VST3's description, scanned once per program; every instance is created from it, as
    a host does after its scan. */
inline const juce::PluginDescription* builtPluginDescription()
{
    static const auto description = []
    {
        auto d = std::make_unique<juce::PluginDescription>();
        return veltrane::describePlugin (veltrane::getBuiltBundle(), *d).wasOk() ? std::move (d) : nullptr;
    }();

    return description.get();
}

/** One instance of the built VST3 as a host holds it: its play head, its layout (stereo or mono
    in, stereo out), prepared for a rate and a block size unless told not to. It is destroyed as it
    stands, prepared or not; the play head outlives it. */
class HostRig
{
public:
    HostRig (double rate, int blockSize, bool mono = false, bool prepare = true)
        : sampleRate (rate)
        , block (blockSize)
        , monoInput (mono)
    {
        const auto* description = builtPluginDescription();

        if (description == nullptr)
        {
            ADD_FAILURE() << "the VST3 module at " << veltrane::getBuiltBundle().getFullPathName() << " cannot be scanned";
            return;
        }

        juce::String error;
        plugin = veltrane::loadPlugin (*description, sampleRate, block, error);

        if (plugin == nullptr)
        {
            ADD_FAILURE() << error;
            return;
        }

        if (monoInput)
            EXPECT_TRUE (veltrane::useInputLayout (*plugin, true));

        plugin->setPlayHead (&playHead);

        if (prepare)
            plugin->prepareToPlay (sampleRate, block);
    }

    bool loaded() const { return plugin != nullptr; }

    juce::AudioProcessorParameter& parameter (int index) const { return *plugin->getParameters()[index]; }

    /** Sets a parameter by its index from the text the plug-in parses, as a host's generic editor does. */
    void set (int index, const juce::String& text)
    {
        auto& p = parameter (index);
        p.setValueNotifyingHost (p.getValueForText (text));
    }

    /** The wrapper's bypass, on or off. */
    void setBypass (bool on)
    {
        if (auto* bypass = plugin->getBypassParameter())
            bypass->setValueNotifyingHost (on ? 1.0f : 0.0f);
    }

    /** One block, in place, with the play head moved on after it. */
    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        playHead.advance (buffer.getNumSamples());
    }

    void reprepare (double rate, int blockSize)
    {
        plugin->releaseResources();
        sampleRate = rate;
        block = blockSize;
        plugin->prepareToPlay (sampleRate, block);
    }

    std::vector<float> parameterValues() const
    {
        std::vector<float> values;

        for (auto* p : plugin->getParameters())
            values.push_back (p->getValue());

        return values;
    }

    /** What a host saves for the plug-in. */
    juce::MemoryBlock state() const
    {
        juce::MemoryBlock data;
        plugin->getStateInformation (data);
        return data;
    }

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

    Channels silence (double seconds) const { return Channels (2, std::vector<float> ((size_t) samples (seconds))); }

    int samples (double seconds) const { return (int) std::lround (seconds * sampleRate); }

    double sampleRate;
    int block;
    bool monoInput;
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
} // namespace veltrane::test
