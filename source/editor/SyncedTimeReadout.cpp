#include "SyncedTimeReadout.h"

#include "tempo/NoteTime.h"

#include <cmath>

namespace veltrane
{
juce::String syncedTimeReadout (int division, double bpm)
{
    const auto index = juce::jlimit (0, (int) numDivisions - 1, division);
    const auto middleDot = juce::String::charToString ((juce::juce_wchar) 0x00b7);

    // Halves round up, as people round them (juce::roundToInt would round them to even).
    const auto milliseconds = (juce::int64) std::lround (syncedMilliseconds (index, bpm));

    return juce::String (divisions[(size_t) index].name) + " " + middleDot + " " + juce::String (milliseconds) + " ms";
}
} // namespace veltrane
