#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "presets/PresetLibrary.h"

namespace veltrane::render
{
/** Loads a factory or user preset into the plug-in by its exact name, as its saved state: the
    renderer reads a preset file with the plug-in's own reader. Throws RenderError: an unknown name
    lists the close ones, a preset file that cannot be used says why. */
void loadPreset (juce::AudioPluginInstance& plugin, const juce::String& name, const PresetLibrary& library);

/** One line per preset, the factory ones first: its name, a tab, its description. */
juce::String presetListing (const PresetLibrary& library);
} // namespace veltrane::render
