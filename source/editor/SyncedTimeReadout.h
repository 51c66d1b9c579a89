#pragma once

#include <juce_core/juce_core.h>

namespace veltrane
{
/** What the TIME label reads while the knob picks a division: the division's name and the time it
    gives at the tempo, folded into range as the delay folds it, in whole milliseconds
    ("1/8D · 375 ms"). */
juce::String syncedTimeReadout (int division, double bpm);
} // namespace veltrane
