#pragma once

// Runs the processor in-process as a host would: a play head the test sets, parameters set
// through their host-facing values, audio fed block by block.

#include <gtest/gtest.h>

#include "EchoAnalysis.h"
#include "FixedPlayHead.h"
#include "PluginProcessor.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace veltrane::test
{
using veltrane::FixedPlayHead;
using veltrane::toString;
using veltrane::Transport;

class ProcessorRig
{
public:
    ProcessorRig (double rate, int blockSize, bool withPlayHead = true)
        : sampleRate (rate)
        , block (blockSize)
    {
        if (withPlayHead)
            processor.setPlayHead (&playHead);

        processor.prepareToPlay (sampleRate, block);
    }

    ~ProcessorRig() { processor.setPlayHead (nullptr); }

    /** Sets a parameter the way a host or the editor does, in the parameter's own units. */
    void set (const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    /** The value the block reads for a parameter. */
    float raw (const char* id) const { return processor.parameters.getRawParameterValue (id)->load(); }

    /** Writes the value the block reads directly, for laws tested at exact boundary values. */
    void setRaw (const char* id, float value) { processor.parameters.getRawParameterValue (id)->store (value); }

    /** Processes one block in place (2 channels). */
    void processBlock (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    /** Runs a stereo signal through the processor in blocks of the prepared size (or blockSize). */
    Stereo run (const Stereo& input, int blockSize = 0)
    {
        return run (input, blockSize, [] (int) {});
    }

    /** The same, calling beforeBlock (first sample of the block) before each block, where a test
            moves parameters as a host's automation does. */
    template <typename BeforeBlock>
    Stereo run (const Stereo& input, int blockSize, BeforeBlock&& beforeBlock)
    {
        const auto size = blockSize > 0 ? blockSize : block;
        Stereo output (input.size());
        juce::AudioBuffer<float> buffer (2, size);

        for (int start = 0; start < input.size(); start += size)
        {
            const auto n = std::min (size, input.size() - start);
            buffer.setSize (2, n, false, false, true);

            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (input[ch].data() + start, n, buffer.getWritePointer (ch));

            beforeBlock (start);
            processBlock (buffer);

            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (buffer.getReadPointer (ch), n, output[ch].data() + start);
        }

        return output;
    }

    /** Runs silence for a number of samples and returns it processed. */
    Stereo runSilence (int numSamples) { return run (Stereo (numSamples)); }

    int samples (double seconds) const { return (int) std::lround (seconds * sampleRate); }

    /** Switches to one input channel with stereo output, as a host does for a mono track, and
            prepares again. Returns whether the layout was taken. */
    bool useMonoInput()
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());

        if (! processor.setBusesLayout (layout))
            return false;

        processor.prepareToPlay (sampleRate, block);
        return processor.getTotalNumInputChannels() == 1;
    }

    double sampleRate;
    int block;
    FixedPlayHead playHead;
    VeltranePitchedDelayAudioProcessor processor;
};

/** The block run through a fresh processor with the transport stopped (the dry chain alone)
        and one parameter set to a raw value. */
inline Stereo runDryChain (const Stereo& input, const char* parameterID, float value, double rate = 48000.0)
{
    ProcessorRig rig (rate, 512);
    rig.playHead.transport = Transport::stopped;
    rig.setRaw (parameterID, value);
    return rig.run (input);
}

/** The output gain of the framework limiter at the plug-in's threshold for a signal well below it:
        the limiter's make-up gain. Measured on the real limiter so the tests follow the framework. */
inline float limiterGainForQuietSignals (double sampleRate)
{
    juce::dsp::Limiter<float> limiter;
    limiter.prepare ({ sampleRate, 1024, 1 });
    limiter.setThreshold (-0.3f);
    juce::AudioBuffer<float> buffer (1, 1024); // past the make-up gain's 1 ms glide to its new value
    buffer.clear();
    buffer.setSample (0, 1000, 0.01f);
    juce::dsp::AudioBlock<float> block (buffer);
    limiter.process (juce::dsp::ProcessContextReplacing<float> (block));
    return buffer.getSample (0, 1000) / 0.01f;
}
} // namespace veltrane::test
