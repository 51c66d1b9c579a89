/*
 * Reads a number typed into a value label. typedValueInRange keeps only digits, points and minus
 * signs, readLeadingNumber takes the number at the front, and jlimit clamps it. commitTypedText
 * then sets the parameter in one begin/end gesture.
 */
#include "TypedValue.h"

namespace veltrane
{
std::optional<float> readLeadingNumber (const juce::String& text)
{
    auto p = text.getCharPointer();
    juce::String number;
    bool sawDigit = false;

    // A minus is taken only as the first character; a later one ends the number.
    if (*p == '-')
        number << *p++;

    for (; p.isDigit(); ++p)
    {
        number << *p;
        sawDigit = true;
    }

    if (*p == '.')
    {
        number << *p++;

        for (; p.isDigit(); ++p)
        {
            number << *p;
            sawDigit = true;
        }
    }

    // "-", "." and "-." hold no digit and give nothing rather than 0.
    if (! sawDigit)
        return std::nullopt;

    return (float) number.getDoubleValue();
}

std::optional<float> typedValueInRange (const juce::String& typed, float lowest, float highest)
{
    // For example, "-12.5 dB" filters to "-12.5" and gives -12.5, and "1e3" filters to "13" and
    // gives 13.
    const auto number = readLeadingNumber (typed.retainCharacters ("0123456789.-"));

    if (! number.has_value())
        return std::nullopt;

    return juce::jlimit (lowest, highest, *number);
}

std::optional<float> commitTypedText (const juce::String& typed, float lowest, float highest,
                                      juce::RangedAudioParameter* parameter)
{
    const auto value = typedValueInRange (typed, lowest, highest);

    if (value.has_value() && parameter != nullptr)
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (*value));
        parameter->endChangeGesture();
    }

    return value;
}
} // namespace veltrane
