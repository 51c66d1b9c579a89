#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

/** The pitch setting's glide, in semitones: 50 ms to a new setting. It is advanced a piece at a
    time and says when the shifter should move. Every new ratio costs the stretcher's resampler a
    new filter table, so a slow glide moves the shifter in steps no finer than a sixteenth of a
    semitone, which the ear does not hear as steps; where the glide ends it lands exactly. */
class PitchGlide
{
public:
    static constexpr double glideSeconds = 0.05;
    static constexpr float finestMoveSemitones = 1.0f / 16.0f;

    void prepare (double sampleRate) noexcept { glide.reset (sampleRate, glideSeconds); }

    /** Jumps to a pitch. */
    void reset (float semitones) noexcept
    {
        glide.setCurrentAndTargetValue (semitones);
        applied = glide.getCurrentValue();
    }

    void setTarget (float semitones) noexcept { glide.setTargetValue (semitones); }

    /** Advances by numSamples; true when the shifter should move to getApplied(). */
    bool advance (int numSamples) noexcept
    {
        if (! glide.isSmoothing())
            return false;

        const auto semitones = glide.skip (numSamples);

        if (glide.isSmoothing() && std::abs (semitones - applied) < finestMoveSemitones)
            return false;

        const auto moved = semitones != applied;
        applied = semitones;
        return moved;
    }

    /** Where the shifter is sent: the glide, in steps. */
    float getApplied() const noexcept { return applied; }

    float getTarget() const noexcept { return glide.getTargetValue(); }
    bool isGliding() const noexcept { return glide.isSmoothing(); }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> glide { 0.0f };
    float applied = 0.0f;
};
