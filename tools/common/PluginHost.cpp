/*
 * Finds, scans and instantiates a VST3 bundle through JUCE's VST3 hosting. The bundle overload of
 * loadPlugin first scans with describePlugin, then passes the description it got to the
 * description overload, so both routes create the instance the same way. useInputLayout is then
 * called on a loaded instance to set its buses.
 */
#include "PluginHost.h"

#ifndef VELTRANE_BUILT_BUNDLE
// Gives the macro a value when the build defines none, so this file still compiles.
#define VELTRANE_BUILT_BUNDLE ""
#endif

namespace veltrane
{
juce::File getBuiltBundle()
{
    return juce::File (juce::String::fromUTF8 (VELTRANE_BUILT_BUNDLE));
}

juce::Result describePlugin (const juce::File& bundle, juce::PluginDescription& description)
{
    if (! bundle.exists())
        return juce::Result::fail ("no VST3 module at " + bundle.getFullPathName());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
        return juce::Result::fail ("not a loadable VST3 module: " + bundle.getFullPathName());

    // Only the first description is kept when the module reports more than one plug-in.
    description = *found.getFirst();
    return juce::Result::ok();
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error)
{
    juce::PluginDescription description;

    if (const auto scan = describePlugin (bundle, description); scan.failed())
    {
        error = scan.getErrorMessage();
        return {};
    }

    return loadPlugin (description, sampleRate, blockSize, error);
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::PluginDescription& description, double sampleRate,
                                                       int blockSize, juce::String& error)
{
    juce::VST3PluginFormat format;
    auto instance = format.createInstanceFromDescription (description, sampleRate, blockSize, error);

    // Creation can fail without an error text; one is filled in so a caller given nullptr always
    // has a reason to show.
    if (instance == nullptr && error.isEmpty())
        error = "the VST3 module could not be instantiated: " + description.fileOrIdentifier;

    return instance;
}

bool useInputLayout (juce::AudioPluginInstance& plugin, bool monoInput)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (monoInput ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    // The result is false when the plug-in refuses this layout, and the caller decides what to do
    // then.
    return plugin.setBusesLayout (layout);
}
} // namespace veltrane
