#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/** Binds the TIME knob to the delay time while Sync is off and to the division while it is on,
    following the sync parameter however it moves: the switch, the host, a loaded state. A switch
    that comes while the knob is being dragged waits for the drag to end, so the gesture the host
    saw begin on one parameter also ends on it. Message thread. */
class TimeKnobBinding
{
public:
    /** Binds the knob as Sync stands now. */
    TimeKnobBinding (juce::AudioProcessorValueTreeState&, juce::Slider& knob);

    /** True while the knob sets the division. */
    bool picksDivision() const noexcept { return pickingDivision; }

    /** Tells the binding a drag of the knob has ended; call it after the slider's listeners have
        heard of it (from Slider::onDragEnd), once the drag's gesture is closed. */
    void dragEnded();

    /** Called after the knob has changed the parameter it sets. */
    std::function<void()> onRebound;

private:
    void follow (bool syncOn);
    void bind (bool toDivision);

    juce::AudioProcessorValueTreeState& parameters;
    juce::Slider& knob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    bool pickingDivision = false, syncOn = false;

    // Last, so it goes first: no report arrives while the attachment is torn down.
    juce::ParameterAttachment syncFollower;

    JUCE_DECLARE_NON_COPYABLE (TimeKnobBinding)
};
