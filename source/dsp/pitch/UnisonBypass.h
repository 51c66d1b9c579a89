#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/** At pitch 0 the echo is the tap delayed by the shifter's through-delay at ratio 1, exactly: the
    stretcher at ratio 1 is close to that but not exact (a little gain per pass, and its timing
    after pitch moves drifts by about half a millisecond), and the loop would add it up. Settled at
    pitch 0 this plain delay fades in over the shifter's output; it fades out again as soon as the
    pitch leaves. */
class UnisonBypass
{
public:
    static constexpr double fadeSeconds = 0.02;

    /** Sizes the plain delay for a delay in samples (at least 1). Allocates. */
    void prepare (double sampleRate, int delaySamples);

    /** Empties the delay and jumps to all or nothing. */
    void reset (bool settledAtUnison) noexcept;

    /** Once per piece: whether the pitch is settled at 0. */
    void setSettled (bool settledAtUnison) noexcept { share.setTargetValue (settledAtUnison ? 1.0f : 0.0f); }

    /** Remembers the tap and mixes the plain delay into the shifter's output by its share. */
    void process (const float* tapLeft, const float* tapRight, float* shiftedLeft, float* shiftedRight,
                  int numSamples) noexcept;

    /** How much of the echo comes from the plain delay now: 1 settled at pitch 0, 0 elsewhere. */
    float getShare() const noexcept { return share.getCurrentValue(); }

private:
    std::vector<float> lines[2];
    int writeIndex = 0, delay = 1;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> share { 0.0f };
};
