#pragma once

// The parameter values a saved state holds, by ID and in their own units, wherever a format keeps
// the state: the plug-in's binary block, that block in base64 (an LV2 state's Turtle text, the
// standalone application's settings file), or a preset file's plain XML.

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <string>

namespace veltrane::test
{
using ParameterValues = std::map<std::string, double>;

inline ParameterValues parametersInXml (const juce::XmlElement* xml)
{
    ParameterValues values;

    if (xml != nullptr)
        for (const auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id").toStdString()] = param->getDoubleAttribute ("value");

    return values;
}

inline ParameterValues parametersInBase64Block (const juce::String& base64)
{
    juce::MemoryBlock block;
    if (! block.fromBase64Encoding (base64))
        return {};

    return parametersInXml (juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()).get());
}

/** An LV2 state as Turtle text: the plug-in's block is the base64 string after its key. */
inline ParameterValues parametersInLv2State (const std::string& stateText)
{
    const auto key = stateText.find ("StateString>");
    const auto open = stateText.find ('"', key);
    const auto close = stateText.find ('"', open + 1);

    if (key == std::string::npos || open == std::string::npos || close == std::string::npos)
        return {};

    return parametersInBase64Block (juce::String (stateText.substr (open + 1, close - open - 1)));
}

/** The standalone application's settings file: the state it saved when it was closed. */
inline std::unique_ptr<juce::XmlElement> stateInStandaloneSettings (const juce::File& settings)
{
    const auto xml = juce::parseXML (settings);
    const auto* filterState = xml != nullptr ? xml->getChildByAttribute ("name", "filterState") : nullptr;
    juce::MemoryBlock block;

    if (filterState == nullptr || ! block.fromBase64Encoding (filterState->getStringAttribute ("val")))
        return {};

    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

inline ParameterValues parametersInStandaloneSettings (const juce::File& settings)
{
    return parametersInXml (stateInStandaloneSettings (settings).get());
}

/** The preset the saved state says it was on; empty for none. */
inline juce::String presetNamedInStandaloneSettings (const juce::File& settings)
{
    const auto state = stateInStandaloneSettings (settings);
    return state != nullptr ? state->getStringAttribute ("preset") : juce::String();
}

/** A preset file, or any plain state XML. */
inline ParameterValues parametersInFile (const juce::File& file)
{
    return parametersInXml (juce::parseXML (file).get());
}
} // namespace veltrane::test
