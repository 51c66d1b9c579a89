#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

namespace veltrane
{
/** A saved state's XML text, read the one way a project state and a preset file are read. */
struct StateRead
{
    juce::ValueTree tree;  // the root and its PARAM children; invalid when nothing can be used
    juce::String problem;  // why nothing can be used, for a person: "it is not well-formed XML"
    int unusableValues = 0; // values that were no usable number, dropped: their parameters count as missing
};

/** Reads the XML text of a state (without the binary header). Text the framework's reader must not
    see, text that is no XML and a root other than rootType give nothing; a value that is not a
    finite number is dropped. */
StateRead readStateXml (const char* text, size_t numBytes, const juce::Identifier& rootType);
} // namespace veltrane
