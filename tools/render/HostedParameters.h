#pragma once

#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace veltrane::render
{
/** The plug-in's parameters as a host sees them, addressed by the plug-in's own IDs ("time",
    "mode", ...) and set in their own units. The IDs, host names and units come from the
    plug-in's parameter table; ranges and choice names are read from the hosted parameters
    themselves (their text at both ends of the normalised range), so the tool follows the
    module it loaded. */
class HostedParameters
{
public:
    explicit HostedParameters (juce::AudioPluginInstance& plugin);

    /** Sets one parameter and reads it back through the plug-in's own text.
        Throws RenderError: exitUsage for an unknown ID, a value that is not a number or not a
        choice, or a value out of range (the message names the range). */
    void set (const ParameterAssignment& assignment);

    /** The current value in the parameter's units, if the plug-in has that parameter. */
    std::optional<double> currentValue (const juce::String& id) const;

    /** One line of the current settings, e.g. "Classic, time 300 ms, pitch 0 st, ...". */
    juce::String describeSettings() const;

    /** A table of the IDs, host names, ranges, defaults and units, for --list-parameters. */
    juce::String listing() const;

    /** The IDs the loaded plug-in answers to, in host order. */
    juce::StringArray getIDs() const;

private:
    struct Entry
    {
        juce::String id, unit;
        juce::AudioProcessorParameter* parameter = nullptr;
        juce::StringArray choices; // empty for a continuous parameter
        double minimum = 0.0, maximum = 1.0;
    };

    const Entry* find (const juce::String& id) const;
    juce::String valueText (const Entry& entry, float normalised) const;
    juce::String rangeText (const Entry& entry) const;

    std::vector<Entry> entries;
};
} // namespace veltrane::render
