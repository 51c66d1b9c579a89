#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/ToneFilter.h"
#include "presets/PresetSession.h"
#include "tempo/SyncedTime.h"
#include "VeltraneDelay.h"

/** The host-facing processor: parameters and saved state, preparation, host answers and the
    block processing chain around the pitched echo loop of VeltraneDelay. */
class VeltranePitchedDelayAudioProcessor
    : public juce::AudioProcessor
    , private juce::AudioProcessorValueTreeState::Listener
{
public:
    VeltranePitchedDelayAudioProcessor();
    ~VeltranePitchedDelayAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Hands time, feedback, mode, pitch and mix to the engine, which glides to them. Audio thread
        (or prepare). */
    void pushGUIParamsToDelay();

    /** The delay time Sync gives now, in ms: the division at the host's tempo, folded into range.
        Any thread. */
    float getSyncedMilliseconds() const noexcept { return syncedMilliseconds.load (std::memory_order_relaxed); }

    /** The tempo Sync follows now: the host's, the last one it gave, or 120 bpm. Any thread. */
    double getSyncBpm() const noexcept { return syncBpm.load (std::memory_order_relaxed); }

    /** Builds the parameters in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState parameters;
    VeltraneDelay delayEngine;
    PresetSession presets { parameters }; // the editor's preset bar; message thread

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;

    juce::Optional<juce::AudioPlayHead::PositionInfo> readPosition();
    static void applyPan (const juce::dsp::ProcessContextReplacing<float>& context, float panPercent);

    ToneFilter toneFilter;
    SyncedTime syncedTime;
    std::atomic<float> syncedMilliseconds { 500.0f };
    std::atomic<double> syncBpm { veltrane::defaultBpm };
    static_assert (std::atomic<double>::is_always_lock_free, "the audio thread stores the tempo without a lock");
    juce::dsp::Gain<float> inputGain;
    juce::dsp::Gain<float> outputGain;
    juce::dsp::Limiter<float> limiter;
    float currentSampleRate = 44100.0f;
    bool wasPlaying = false;

    // Atomic values of the parameters the block reads directly, looked up once.
    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* timeValue = nullptr;
    std::atomic<float>* panValue = nullptr;
    std::atomic<float>* pitchValue = nullptr;
    std::atomic<float>* feedbackValue = nullptr;
    std::atomic<float>* filterValue = nullptr;
    std::atomic<float>* inValue = nullptr;
    std::atomic<float>* outValue = nullptr;
    std::atomic<float>* mixValue = nullptr;
    std::atomic<float>* syncValue = nullptr;
    std::atomic<float>* divisionValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltranePitchedDelayAudioProcessor)
};
