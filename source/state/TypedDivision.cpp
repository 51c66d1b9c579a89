/*
 * Turns text typed for a synced time into a division index. White space is stripped, then the text
 * is matched against each division's name ignoring case. Failing that, it is read as a
 * whole-number fraction whose length in whole notes is compared with each division's.
 * commitTypedDivision then sets the division parameter to that index inside one begin/end gesture.
 */
#include "TypedDivision.h"

#include "ParameterTable.h"

#include <cmath>

namespace veltrane
{
namespace
{
/** Digits only, at least one. */
bool isWholeNumber (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789");
}

std::optional<int> divisionLasting (double wholeNotes)
{
    // The tolerance scales with each division's length, so a fraction such as 1/6, which no double
    // holds exactly, still matches the division it lasts.
    for (int i = 0; i < (int) numDivisions; ++i)
        if (std::abs (wholeNotes - divisions[i].wholeNotes) <= 1.0e-9 * divisions[i].wholeNotes)
            return i;

    return std::nullopt;
}
} // namespace

std::optional<int> typedDivision (const juce::String& typed)
{
    juce::String text;

    // White space is dropped anywhere, not only at the ends, so "1 / 8 D" reads as "1/8D".
    for (auto p = typed.getCharPointer(); ! p.isEmpty(); ++p)
        if (! p.isWhitespace())
            text << *p;

    for (int i = 0; i < (int) numDivisions; ++i)
        if (text.equalsIgnoreCase (divisions[i].name))
            return i;

    const auto numerator = text.upToFirstOccurrenceOf ("/", false, false);
    const auto denominator = text.fromFirstOccurrenceOf ("/", false, false);

    // "3/", "/16" and "3/16/2" are all turned away here: the part after the first slash must be
    // digits only.
    if (! text.containsChar ('/') || ! isWholeNumber (numerator) || ! isWholeNumber (denominator))
        return std::nullopt;

    // Digit strings too long for a double come out infinite, and a zero below the line too: neither
    // matches a division.
    return divisionLasting (numerator.getDoubleValue() / denominator.getDoubleValue());
}

std::optional<int> commitTypedDivision (const juce::String& typed, juce::RangedAudioParameter* division)
{
    const auto index = typedDivision (typed);

    if (index.has_value() && division != nullptr)
    {
        division->beginChangeGesture();
        // The index is in the parameter's own units, so it is mapped to 0..1 before being handed
        // to the host.
        division->setValueNotifyingHost (division->convertTo0to1 ((float) *index));
        division->endChangeGesture();
    }

    return index;
}
} // namespace veltrane
