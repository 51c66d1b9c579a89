#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "ParameterTable.h"

#include "state/StateReader.h"

#include <cmath>

namespace
{
constexpr float limiterThresholdDb = -0.3f;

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

} // namespace

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout VeltranePitchedDelayAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : veltrane::parameterTable)
    {
        const juce::ParameterID id { row.id, veltrane::parameterVersion };

        if (&row == &veltrane::spec (veltrane::Parameter::mode))
            layout.add (std::make_unique<juce::AudioParameterChoice> (
                id, row.hostName, juce::StringArray (veltrane::modeNames, (int) std::size (veltrane::modeNames)),
                (int) row.defaultValue));
        else if (&row == &veltrane::spec (veltrane::Parameter::sync))
            // A choice rather than a bool: a bool keeps an in-between value a host sends, and
            // would report it back where a state reloaded gives 0 or 1.
            layout.add (std::make_unique<juce::AudioParameterChoice> (
                id, row.hostName, juce::StringArray (veltrane::syncNames, (int) std::size (veltrane::syncNames)),
                (int) row.defaultValue));
        else if (&row == &veltrane::spec (veltrane::Parameter::division))
        {
            juce::StringArray names;

            for (const auto& division : veltrane::divisions)
                names.add (division.name);

            layout.add (std::make_unique<juce::AudioParameterChoice> (id, row.hostName, names, (int) row.defaultValue));
        }
        else
            layout.add (
                std::make_unique<juce::AudioParameterFloat> (id, row.hostName, row.minimum, row.maximum, row.defaultValue));
    }

    return layout;
}

VeltranePitchedDelayAudioProcessor::VeltranePitchedDelayAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    , parameters (*this, nullptr, juce::Identifier ("PARAMS"), createParameterLayout())
{
    const auto raw = [this] (veltrane::Parameter p) { return parameters.getRawParameterValue (veltrane::spec (p).id); };
    using P = veltrane::Parameter;

    modeValue = raw (P::mode);
    timeValue = raw (P::time);
    panValue = raw (P::pan);
    pitchValue = raw (P::pitch);
    feedbackValue = raw (P::feedback);
    filterValue = raw (P::filter);
    inValue = raw (P::in);
    outValue = raw (P::out);
    mixValue = raw (P::mix);
    syncValue = raw (P::sync);
    divisionValue = raw (P::division);

    // Values reach the audio path by polling each block; the listener is registered but does nothing.
    static const P listened[] { P::in,       P::out,    P::mode, P::time, P::pan,     P::pitch,
                                P::feedback, P::filter, P::mix,  P::sync, P::division };

    for (const auto p : listened)
        parameters.addParameterListener (veltrane::spec (p).id, this);
}

// The tree that holds the listener registrations dies with the processor, so nothing to remove.
VeltranePitchedDelayAudioProcessor::~VeltranePitchedDelayAudioProcessor() = default;

const juce::String VeltranePitchedDelayAudioProcessor::getName() const
{
    return "Veltrane Pitched Delay";
}
double VeltranePitchedDelayAudioProcessor::getTailLengthSeconds() const
{
    return 60.0;
}
bool VeltranePitchedDelayAudioProcessor::acceptsMidi() const
{
    return false;
}
bool VeltranePitchedDelayAudioProcessor::producesMidi() const
{
    return false;
}
bool VeltranePitchedDelayAudioProcessor::isMidiEffect() const
{
    return false;
}
bool VeltranePitchedDelayAudioProcessor::hasEditor() const
{
    return true;
}
int VeltranePitchedDelayAudioProcessor::getNumPrograms()
{
    return 1;
}
int VeltranePitchedDelayAudioProcessor::getCurrentProgram()
{
    return 0;
}
void VeltranePitchedDelayAudioProcessor::setCurrentProgram (int) {}
// One program, named: hosts list an unnamed one as a blank entry. Presets live in the editor.
const juce::String VeltranePitchedDelayAudioProcessor::getProgramName (int)
{
    return "Default";
}
void VeltranePitchedDelayAudioProcessor::changeProgramName (int, const juce::String&) {}
void VeltranePitchedDelayAudioProcessor::parameterChanged (const juce::String&, float) {}
void VeltranePitchedDelayAudioProcessor::releaseResources()
{
    delayEngine.release();
}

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
    const juce::dsp::ProcessSpec spec { (double) currentSampleRate, (juce::uint32) juce::jmax (1, samplesPerBlock), 2 };

    syncedTime.prepare ((double) currentSampleRate);
    syncedTime.reset ((int) divisionValue->load());
    pushGUIParamsToDelay();
    delayEngine.prepare ((double) currentSampleRate, samplesPerBlock);

    inputGain.prepare (spec);
    outputGain.prepare (spec);
    toneFilter.setPosition (filterValue->load());
    toneFilter.prepare (spec);
    limiter.prepare (spec);
    limiter.setThreshold (limiterThresholdDb);
    // The limiter's output gain would otherwise glide for a millisecond from the gain of its
    // default -10 dB threshold (about 3x louder) down to the one for -0.3 dB.
    limiter.reset();
}

void VeltranePitchedDelayAudioProcessor::pushGUIParamsToDelay()
{
    VeltraneDelay::Parameters settings;
    settings.followsTempo = syncValue->load() >= 0.5f;
    settings.timeMs = settings.followsTempo ? (float) syncedTime.getMilliseconds() : timeValue->load();
    settings.feedbackDb = feedbackValue->load();
    settings.mode = static_cast<EchoMode> ((int) modeValue->load());
    settings.pitchSemitones = pitchValue->load();
    settings.mixPercent = mixValue->load();
    delayEngine.setParameters (settings);
}

//==============================================================================
juce::Optional<juce::AudioPlayHead::PositionInfo> VeltranePitchedDelayAudioProcessor::readPosition()
{
    // The LV2 and standalone wrappers keep a transport and a tempo for the blocks their hosts
    // leave without one.
    if (auto* hostPlayHead = getPlayHead())
        return hostPlayHead->getPosition();

    return {};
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

    // Playing only when the host says so: no play head or no position counts as stopped.
    const auto position = readPosition();
    const auto playing = position && (position->getIsPlaying() || position->getIsRecording());
    const auto bpm = position ? position->getBpm() : juce::Optional<double>();
    syncedTime.process ((int) divisionValue->load(), bpm ? std::optional<double> (*bpm) : std::nullopt, numSamples);
    syncedMilliseconds.store ((float) syncedTime.getMilliseconds(), std::memory_order_relaxed);
    syncBpm.store (syncedTime.getBpm(), std::memory_order_relaxed);

    if (! playing && wasPlaying)
        delayEngine.reset();

    wasPlaying = playing;

    pushGUIParamsToDelay();
    delayEngine.setRealtime (! isNonRealtime());

    juce::dsp::AudioBlock<float> block (buffer);
    juce::dsp::ProcessContextReplacing<float> context (block);

    inputGain.setGainLinear (juce::Decibels::decibelsToGain (inValue->load()));
    inputGain.process (context);

    if (playing)
        delayEngine.process (context);

    toneFilter.setPosition (filterValue->load());
    toneFilter.process (context);

    applyPan (context, panValue->load());

    outputGain.setGainLinear (juce::Decibels::decibelsToGain (outValue->load()));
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

void VeltranePitchedDelayAudioProcessor::applyPan (const juce::dsp::ProcessContextReplacing<float>& context, float panPercent)
{
    auto& block = context.getOutputBlock();
    const auto p = juce::jlimit (-1.0f, 1.0f, panPercent / 100.0f);

    if (std::abs (p) <= 0.001f || block.getNumChannels() < 2)
        return;

    const auto theta = std::abs (p) * juce::MathConstants<float>::halfPi;
    const auto keep = std::cos (theta);
    const auto move = std::sin (theta);

    // The far side keeps cos of itself and hands sin of itself to the near side.
    auto* far = block.getChannelPointer (p > 0.0f ? 0 : 1);
    auto* near = block.getChannelPointer (p > 0.0f ? 1 : 0);

    for (size_t i = 0; i < block.getNumSamples(); ++i)
    {
        const auto x = far[i];
        near[i] += x * move;
        far[i] = x * keep;
    }
}

//==============================================================================
void VeltranePitchedDelayAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    presets.describeIn (state);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void VeltranePitchedDelayAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // "VC2!", as copyXmlToBinary writes it.
    constexpr juce::uint32 stateMagic = 0x21324356;

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != stateMagic)
        return;

    const auto declaredLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    const auto textBytes = (size_t) juce::jmin (sizeInBytes - 8, juce::jmax (0, declaredLength));
    const auto read = veltrane::readStateXml (static_cast<const char*> (data) + 8, textBytes, parameters.state.getType());

    if (! read.tree.isValid())
        return;

    auto tree = read.tree;
    parameters.replaceState (tree);
    presets.stateRestored (tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VeltranePitchedDelayAudioProcessor();
}
