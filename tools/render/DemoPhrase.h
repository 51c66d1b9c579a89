#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace veltrane::render
{
constexpr double demoSampleRate = 48000.0;

/** The built-in input for a render without a file: a short stereo phrase of plucked notes and
    a percussive hit, synthesised here (the same every time), at demoSampleRate. */
juce::AudioBuffer<float> makeDemoPhrase();
} // namespace veltrane::render
