#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The line under the preset bar saying what the last load, save or removal did: shown at once,
    held long enough to read, then faded out. Message thread. */
class PresetMessageLine
    : public juce::Label
    , private juce::Timer
{
public:
    explicit PresetMessageLine (const juce::Font&);

    /** Shows this text from now, in place of any earlier one. */
    void show (const juce::String& text);

    static constexpr juce::uint32 holdMilliseconds = 5000, fadeMilliseconds = 600;

private:
    void timerCallback() override;

    juce::uint32 shownAt = 0;
};
