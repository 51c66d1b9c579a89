#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

namespace veltrane
{
/** True when the text of a saved state (without its 8-byte header) is plain, well-formed XML of
    the kind the plug-in writes: valid UTF-8, an optional declaration, one closed root, elements
    with quoted attributes given once, the standard entities, comments and CDATA, nested at most
    64 deep. The framework's reader is handed nothing else. */
bool isAcceptableStateText (const char* text, size_t numBytes);

/** True for a number whose exponent has more digits than any float's: the framework's number
    reader overflows on it. */
bool hasUnreadableExponent (const juce::String& number);
} // namespace veltrane
