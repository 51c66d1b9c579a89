#include "StateReader.h"

#include "StateText.h"

#include <cmath>

namespace veltrane
{
namespace
{
bool looksLikeANumber (const juce::String& text)
{
    return text.isNotEmpty() && text.containsOnly ("0123456789+-.eE") && text.containsAnyOf ("0123456789");
}
} // namespace

StateRead readStateXml (const char* text, size_t numBytes, const juce::Identifier& rootType)
{
    StateRead read;

    // The framework's XML reader is lenient, and hostile text can hang it, overflow its stack or
    // lead it past the end of its copy; a state we wrote always passes this check.
    if (text == nullptr || ! isAcceptableStateText (text, numBytes))
    {
        read.problem = "it is not well-formed XML";
        return read;
    }

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) numBytes));

    if (xml == nullptr)
    {
        read.problem = "it is not well-formed XML";
        return read;
    }

    if (! xml->getTagName().equalsIgnoreCase (rootType.toString()))
    {
        read.problem = "it holds <" + xml->getTagName() + "> settings, not this plug-in's";
        return read;
    }

    read.tree = juce::ValueTree::fromXml (*xml);

    // A value that is not a finite number is treated like a missing one; so is text that is no
    // number at all, which the framework would read as 0.
    for (auto child : read.tree)
    {
        const auto value = child.getProperty ("value").toString().trim();

        if (child.hasProperty ("value")
            && (! looksLikeANumber (value) || hasUnreadableExponent (value) || ! std::isfinite (value.getDoubleValue())))
        {
            child.removeProperty ("value", nullptr);
            ++read.unusableValues;
        }
    }

    return read;
}
} // namespace veltrane
