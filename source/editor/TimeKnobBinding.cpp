#include "TimeKnobBinding.h"

#include "ParameterTable.h"

namespace
{
juce::RangedAudioParameter& syncParameter (juce::AudioProcessorValueTreeState& parameters)
{
    auto* sync = parameters.getParameter (veltrane::spec (veltrane::Parameter::sync).id);
    jassert (sync != nullptr);
    return *sync;
}
} // namespace

TimeKnobBinding::TimeKnobBinding (juce::AudioProcessorValueTreeState& state, juce::Slider& knobToBind)
    : parameters (state)
    , knob (knobToBind)
    , syncFollower (syncParameter (state), [this] (float value) { follow (value >= 0.5f); })
{
    syncOn = syncParameter (state).getValue() >= 0.5f;
    bind (syncOn);
}

void TimeKnobBinding::follow (bool nowOn)
{
    syncOn = nowOn;

    // Mid-drag the attachment holds the host's gesture open; dragEnded() binds once it is closed.
    if (syncOn != pickingDivision && knob.getThumbBeingDragged() < 0)
        bind (syncOn);
}

void TimeKnobBinding::dragEnded()
{
    if (syncOn != pickingDivision)
        bind (syncOn);
}

void TimeKnobBinding::bind (bool toDivision)
{
    using veltrane::Parameter;

    // The old attachment goes first: the new one sets the knob's range and value, which the old
    // one would pass on to its parameter.
    attachment = nullptr;
    pickingDivision = toDivision;
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        parameters, veltrane::spec (toDivision ? Parameter::division : Parameter::time).id, knob);

    if (onRebound != nullptr)
        onRebound();
}
