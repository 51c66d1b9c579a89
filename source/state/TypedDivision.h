#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace veltrane
{
/** The division a text typed into the TIME label names while Sync is on: one of the divisions'
    names ("1/8D", "1/16t"), or a fraction of a whole note that one of them lasts ("3/16" is 1/8D,
    "1/6" is 1/4T). Case and white space do not matter. Empty for any other text. */
std::optional<int> typedDivision (const juce::String& typed);

/** Applies a typed division to the division parameter as one gesture, as the host should record
    it. A null parameter is left alone but the division is still worked out. Returns the division
    that was applied, or nothing when the text names none. */
std::optional<int> commitTypedDivision (const juce::String& typed, juce::RangedAudioParameter* division);
} // namespace veltrane
