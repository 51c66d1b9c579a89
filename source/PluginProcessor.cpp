#include "PluginProcessor.h"
#include "PluginEditor.h"

#include "StateText.h"

#include <cmath>

namespace
{
    constexpr int parameterVersion = 1;
    constexpr float snapToZeroBelow = 3.1623e-5f;  // about -90 dB
    constexpr float limiterThresholdDb = -0.3f;
    constexpr int maxShifterChunk = 4096;
    constexpr float maxCutoffShareOfRate = 0.49f;

    float decibelsToGain (float dB) noexcept
    {
        return dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f;
    }

    /** Replaces every NaN and infinity with silence; true if there was any. */
    bool silenceNonFinite (juce::AudioBuffer<float>& buffer, int numSamples) noexcept
    {
        bool found = false;

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            auto* samples = buffer.getWritePointer (ch);

            for (int i = 0; i < numSamples; ++i)
            {
                if (! std::isfinite (samples[i]))
                {
                    samples[i] = 0.0f;
                    found = true;
                }
            }
        }

        return found;
    }

    bool containsNonFinite (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            const auto* samples = buffer.getReadPointer (ch);

            for (int i = 0; i < numSamples; ++i)
                if (! std::isfinite (samples[i]))
                    return true;
        }

        return false;
    }

    // What may enter the echo memory: tiny values become exact zeros so the loop dies away
    // cleanly, and a non-finite value never gets in, so one bad sample cannot poison the loop.
    float echoSample (float x) noexcept
    {
        return (std::isfinite (x) && std::abs (x) >= snapToZeroBelow) ? x : 0.0f;
    }
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout VeltranePitchedDelayAudioProcessor::createParameterLayout()
{
    using juce::ParameterID;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (ParameterID { "mode", parameterVersion }, "DelayMode",
                                                              juce::StringArray { "Ping-Pong L", "Classic", "Ping-Pong R" }, 1));

    const auto addFloat = [&layout] (const char* id, const char* name, float lowest, float highest, float defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (ParameterID { id, parameterVersion }, name,
                                                                 lowest, highest, defaultValue));
    };

    addFloat ("time",     "DelayTime",  150.0f, 2000.0f, 300.0f);
    addFloat ("pan",      "Pan",       -100.0f,  100.0f,   0.0f);
    addFloat ("pitch",    "Pitch",      -12.0f,   12.0f,   0.0f);
    addFloat ("feedback", "Feedback",   -12.0f,   -0.5f,  -6.0f);
    addFloat ("filter",   "Filter",    -100.0f,  100.0f,   0.0f);
    addFloat ("in",       "InputGain",  -24.0f,   24.0f,   0.0f);
    addFloat ("out",      "OutputGain", -24.0f,   24.0f,   0.0f);
    addFloat ("mix",      "Mix",          0.0f,  100.0f,  50.0f);

    return layout;
}

VeltranePitchedDelayAudioProcessor::VeltranePitchedDelayAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("PARAMS"), createParameterLayout())
{
    modeValue     = parameters.getRawParameterValue ("mode");
    timeValue     = parameters.getRawParameterValue ("time");
    panValue      = parameters.getRawParameterValue ("pan");
    pitchValue    = parameters.getRawParameterValue ("pitch");
    feedbackValue = parameters.getRawParameterValue ("feedback");
    filterValue   = parameters.getRawParameterValue ("filter");
    inValue       = parameters.getRawParameterValue ("in");
    outValue      = parameters.getRawParameterValue ("out");
    mixValue      = parameters.getRawParameterValue ("mix");

    static const juce::String listenedIDs[] { "in", "out", "mode", "time", "pan", "pitch", "feedback", "filter", "mix" };

    for (const auto& id : listenedIDs)
        parameters.addParameterListener (id, this);
}

// The tree that holds the listener registrations dies with the processor, so nothing to remove.
VeltranePitchedDelayAudioProcessor::~VeltranePitchedDelayAudioProcessor() = default;

const juce::String VeltranePitchedDelayAudioProcessor::getName() const  { return "Veltrane Pitched Delay"; }
double VeltranePitchedDelayAudioProcessor::getTailLengthSeconds() const { return 60.0; }
bool VeltranePitchedDelayAudioProcessor::acceptsMidi() const            { return false; }
bool VeltranePitchedDelayAudioProcessor::producesMidi() const           { return false; }
bool VeltranePitchedDelayAudioProcessor::isMidiEffect() const           { return false; }
bool VeltranePitchedDelayAudioProcessor::hasEditor() const              { return true; }
int VeltranePitchedDelayAudioProcessor::getNumPrograms()                { return 1; }
int VeltranePitchedDelayAudioProcessor::getCurrentProgram()             { return 0; }
void VeltranePitchedDelayAudioProcessor::setCurrentProgram (int)        {}
const juce::String VeltranePitchedDelayAudioProcessor::getProgramName (int) { return {}; }
void VeltranePitchedDelayAudioProcessor::changeProgramName (int, const juce::String&) {}
void VeltranePitchedDelayAudioProcessor::releaseResources()             {}
void VeltranePitchedDelayAudioProcessor::parameterChanged (const juce::String&, float) {}

juce::AudioProcessorEditor* VeltranePitchedDelayAudioProcessor::createEditor()
{
    return new VeltranePitchedDelayAudioProcessorEditor (*this, parameters);
}

bool VeltranePitchedDelayAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto input = layouts.getMainInputChannelSet();
    const auto output = layouts.getMainOutputChannelSet();

    return output == juce::AudioChannelSet::stereo()
        && (input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono());
}

//==============================================================================
void VeltranePitchedDelayAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    currentSampleRate = (float) sampleRate;
    const juce::dsp::ProcessSpec spec { (double) currentSampleRate,
                                        (juce::uint32) juce::jmax (1, samplesPerBlock), 2 };

    delayEngine.prepare (currentSampleRate, samplesPerBlock);
    delayEngine.reset();
    pushGUIParamsToDelay();

    inputGain.prepare (spec);
    outputGain.prepare (spec);
    toneFilter.prepare (spec);
    limiter.prepare (spec);
    limiter.setThreshold (limiterThresholdDb);
    // The limiter's output gain would otherwise glide for a millisecond from the gain of its
    // default -10 dB threshold (about 3x louder) down to the one for -0.3 dB.
    limiter.reset();
}

void VeltranePitchedDelayAudioProcessor::pushGUIParamsToDelay()
{
    auto& engine = delayEngine;

    const auto delaySeconds = juce::jlimit (0.15f, 4.0f, 0.001f * timeValue->load());
    const auto setSamples = (int) std::round (delaySeconds * engine.sampleRate);
    const auto latency = engine.pitchShifter != nullptr ? engine.pitchShifter->getLatencySamples() : 0;
    const auto lineDelay = (float) juce::jmax (1, setSamples - latency);

    if (lineDelay != engine.lastDelaySamples)
    {
        engine.delayLine.setDelay (lineDelay);
        engine.lastDelaySamples = lineDelay;
    }

    engine.feedbackDb.setTargetValue (feedbackValue->load());

    const auto newMode = (int) modeValue->load();

    if (newMode != engine.mode)
    {
        engine.mode = newMode;
        engine.delayLine.reset();
    }

    const auto newPitch = pitchValue->load();

    if (std::abs (newPitch - engine.pitchSemitones) > 0.01f)
    {
        engine.pitchSemitones = newPitch;
        engine.pitchChanged = true;
    }

    engine.mixPercent.setTargetValue (mixValue->load());
}

//==============================================================================
bool VeltranePitchedDelayAudioProcessor::readTransportIsPlaying()
{
    if (auto* hostPlayHead = getPlayHead())
        if (const auto position = hostPlayHead->getPosition())
            return position->getIsPlaying() || position->getIsRecording();

    return false;
}

void VeltranePitchedDelayAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();

    if (getTotalNumInputChannels() == 1 && getTotalNumOutputChannels() == 2 && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, numSamples);

    // A NaN or infinity from the host is heard as silence: passed on, it would poison every effect
    // and bus after this one.
    silenceNonFinite (buffer, numSamples);

    const auto playing = readTransportIsPlaying();

    if (! playing && wasPlaying)
        delayEngine.reset();

    wasPlaying = playing;

    pushGUIParamsToDelay();

    juce::dsp::AudioBlock<float> block (buffer);
    juce::dsp::ProcessContextReplacing<float> context (block);

    inputGain.setGainLinear (decibelsToGain (inValue->load()));
    inputGain.process (context);

    if (playing)
        runEchoLoop (buffer, numSamples);

    applyToneFilter (context);

    if (buffer.getNumChannels() >= 2)
        applyPan (buffer, numSamples, panValue->load());

    outputGain.setGainLinear (decibelsToGain (outValue->load()));
    outputGain.process (context);

    // Huge but finite input can still overflow on the way (+24 dB in and out). A non-finite value
    // must not stay behind in the filter's or the limiter's memory: either would turn all later
    // audio into NaN or a full-scale constant. Anything that reaches the limiter non-finite goes
    // out as silence and clears both after the block.
    const auto carriesNonFinite = containsNonFinite (buffer, numSamples);

    limiter.process (context);

    if (carriesNonFinite)
    {
        silenceNonFinite (buffer, numSamples);
        toneFilter.reset();
        limiter.reset();
    }
}

// Bypassed, a mono input is heard on both sides, as it is when the plug-in runs: the framework's
// default would pass the left channel and silence the right.
void VeltranePitchedDelayAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() >= 2)
        buffer.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
}

void VeltranePitchedDelayAudioProcessor::runEchoLoop (juce::AudioBuffer<float>& buffer, int numSamples)
{
    auto& engine = delayEngine;

    if (engine.pitchChanged.exchange (false))
        engine.rebuildPitchShifter();

    if (buffer.getNumChannels() < 2)
        return;

    if (engine.delayedBuffer.getNumSamples() < numSamples)
    {
        engine.delayedBuffer.setSize (2, numSamples, false, true, true);
        engine.shiftedBuffer.setSize (2, numSamples, false, true, true);
    }

    const auto wet = engine.mixPercent.getNextValue() / 100.0f;
    const auto dry = 1.0f - wet;
    const auto feedbackGain = decibelsToGain (engine.feedbackDb.getTargetValue());

    auto* tapLeft = engine.delayedBuffer.getWritePointer (0);
    auto* tapRight = engine.delayedBuffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        tapLeft[i] = engine.delayLine.popSample (0);
        tapRight[i] = engine.delayLine.popSample (1);
    }

    auto* shifter = engine.pitchShifter.get();

    if (shifter != nullptr && shifter->isReady())
    {
        for (int offset = 0; offset < numSamples; offset += maxShifterChunk)
        {
            const auto chunk = juce::jmin (maxShifterChunk, numSamples - offset);
            const float* inputs[] { tapLeft + offset, tapRight + offset };
            float* outputs[] { engine.shiftedBuffer.getWritePointer (0, offset),
                               engine.shiftedBuffer.getWritePointer (1, offset) };
            shifter->process (inputs, outputs, chunk);
        }
    }
    else
    {
        engine.shiftedBuffer.clear (0, numSamples);
    }

    const auto* shiftedLeft = engine.shiftedBuffer.getReadPointer (0);
    const auto* shiftedRight = engine.shiftedBuffer.getReadPointer (1);
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto in0 = left[i];
        const auto in1 = right[i];
        const auto s0 = shiftedLeft[i];
        const auto s1 = shiftedRight[i];
        const auto mono = 0.5f * (in0 + in1);

        float intoLeft, intoRight;

        switch (engine.mode)
        {
            case 0:  intoLeft = feedbackGain * (mono + s1); intoRight = feedbackGain * s0; break;
            case 2:  intoLeft = feedbackGain * s1; intoRight = feedbackGain * (mono + s0); break;
            default: intoLeft = feedbackGain * (in0 + s0); intoRight = feedbackGain * (in1 + s1); break;
        }

        engine.delayLine.pushSample (0, echoSample (intoLeft));
        engine.delayLine.pushSample (1, echoSample (intoRight));

        left[i] = dry * in0 + wet * s0;
        right[i] = dry * in1 + wet * s1;
    }
}

void VeltranePitchedDelayAudioProcessor::applyToneFilter (juce::dsp::ProcessContextReplacing<float>& context)
{
    const auto f = filterValue->load();

    if (std::abs (f) <= 0.5f)
        return;

    const auto lowpass = f < 0.0f;
    const auto t = lowpass ? 100.0f + f : f;

    // 200 Hz at t = 0 to 18 kHz at t = 100, kept below Nyquist: at rates under about 36 kHz the
    // top of that range would make the filter blow up.
    const auto cutoff = juce::jmin (std::pow (10.0f, 2.30103f + 1.9542425f * t / 100.0f),
                                    maxCutoffShareOfRate * currentSampleRate);

    toneFilter.setType (lowpass ? juce::dsp::StateVariableTPTFilterType::lowpass
                                : juce::dsp::StateVariableTPTFilterType::highpass);
    toneFilter.setCutoffFrequency (cutoff);
    toneFilter.process (context);
}

void VeltranePitchedDelayAudioProcessor::applyPan (juce::AudioBuffer<float>& buffer, int numSamples, float panPercent)
{
    const auto p = juce::jlimit (-1.0f, 1.0f, panPercent / 100.0f);

    if (std::abs (p) <= 0.001f)
        return;

    const auto theta = std::abs (p) * juce::MathConstants<float>::halfPi;
    const auto keep = std::cos (theta);
    const auto move = std::sin (theta);

    // The far side keeps cos of itself and hands sin of itself to the near side.
    auto* far = buffer.getWritePointer (p > 0.0f ? 0 : 1);
    auto* near = buffer.getWritePointer (p > 0.0f ? 1 : 0);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto x = far[i];
        near[i] += x * move;
        far[i] = x * keep;
    }
}

//==============================================================================
void VeltranePitchedDelayAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (const auto xml = parameters.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void VeltranePitchedDelayAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return;

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto textBytes = (size_t) juce::jmin (sizeInBytes - 8, juce::jmax (0, declaredLength));

    // The framework's XML reader is lenient, and hostile text can hang it, overflow its stack or
    // lead it past the end of its copy; a state we wrote always passes this check.
    if (! veltrane::isAcceptableStateText (static_cast<const char*> (data) + 8, textBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto state = juce::ValueTree::fromXml (*xml);

    // A value that is not a finite number is treated like a missing one: the parameter takes its default.
    for (auto child : state)
        if (child.hasProperty ("value")
            && (veltrane::hasUnreadableExponent (child.getProperty ("value").toString())
                || ! std::isfinite ((double) child.getProperty ("value"))))
            child.removeProperty ("value", nullptr);

    parameters.replaceState (state);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VeltranePitchedDelayAudioProcessor();
}
