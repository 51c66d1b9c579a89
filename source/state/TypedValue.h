#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace veltrane
{
/** Reads "-12.5" style numbers from the start of already-filtered text: an optional minus,
    digits, an optional point and more digits. Stops at the first character that does not
    continue the number ("1.2.3" gives 1.2, "12-4" gives 12). Empty when no digit was read. */
std::optional<float> readLeadingNumber (const juce::String& text);

/** What a value label makes of the text typed into it: everything but "0123456789.-" dropped,
    the leading number read and limited to lowest..highest. Empty when the text holds no number. */
std::optional<float> typedValueInRange (const juce::String& typed, float lowest, float highest);

/** Applies text typed into a value label to its parameter as one gesture, as the host should
    record it. A null parameter is left alone but the value is still worked out. Returns the
    limited value that was applied, or nothing when the text holds no number. */
std::optional<float> commitTypedText (const juce::String& typed, float lowest, float highest,
                                      juce::RangedAudioParameter* parameter);
} // namespace veltrane
