#pragma once

#include <juce_dsp/juce_dsp.h>

/** The tone control after the echo loop: a lowpass left of centre, a highpass right of it, nothing
    at the centre. Engaging, disengaging and swapping the type crossfade against the unfiltered
    signal, and the cutoff glides, so a move of the control never makes a step in the audio. */
class ToneFilter
{
public:
    /** Takes the host rate and channel count; allocates. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Jumps to the last setting given, with the filter's memory cleared. */
    void reset() noexcept;

    /** The control's position, -100 (200 Hz lowpass) to 100 (18 kHz highpass); within half a
        percent of 0 the filter is out. Read once per block. */
    void setPosition (float percent) noexcept;

    /** Filters the first two channels of the block in place. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** The cutoff law for a position: 200 Hz x 90^(t/100), kept below Nyquist. */
    static float cutoffFor (float percent, double sampleRate) noexcept;

    static constexpr float neutralZone = 0.5f;

private:
    using Type = juce::dsp::StateVariableTPTFilterType;

    juce::dsp::StateVariableTPTFilter<float> filter;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> cutoff { 1000.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> engagement { 0.0f };
    double sampleRate = 44100.0;
    bool wanted = false;
    Type wantedType = Type::lowpass;
    float wantedCutoff = 1000.0f;
};
