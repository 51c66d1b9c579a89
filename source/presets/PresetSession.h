#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PresetLibrary.h"

#include <atomic>
#include <cstdint>
#include <vector>

/** The preset an instance is on: loading one (factory values as in the table; a user file read as a
    saved state is, what can be used is used and the rest keeps its value), saving the current
    settings as one, and whether a control has moved since. Message thread. */
class PresetSession
{
public:
    PresetSession (juce::AudioProcessorValueTreeState& parameters, PresetLibrary library = PresetLibrary());

    PresetLibrary& getLibrary() noexcept { return library; }

    /** Loads a preset by its exact name. Returns the line the editor shows: what was loaded, what
        could not be used, or why nothing changed. */
    juce::String load (const juce::String& name);

    /** Loads a user preset from its file's bytes, as load() does once it has read them. */
    juce::String loadUserBytes (const juce::String& name, const juce::MemoryBlock& bytes);

    /** The preset after (or before) the current one in the list, wrapping round; loads it. */
    juce::String step (int direction);

    /** Saves the current settings as a user preset; it then is the current one. */
    PresetLibrary::SaveResult saveAs (const juce::String& name, bool overwrite);

    /** Removes a user preset; the settings stay, and no longer count as a preset's. */
    bool remove (const juce::String& name);

    const juce::String& getCurrentName() const noexcept { return currentName; }

    /** A host restored a saved state (any thread, lock-free): the settings then are no preset's. */
    void stateRestored() noexcept { restores.fetch_add (1, std::memory_order_relaxed); }

    /** Takes in a restore since the last call: no current preset, nothing changed since. Message
        thread, before showing the name. */
    void takeRestores();

    /** Whether a control has moved since the current preset was loaded or saved. */
    bool isModified() const;

    /** The XML text a saved state holds, of the current settings. */
    juce::String currentStateXml() const;

private:
    void rememberCurrent (const juce::String& name);

    juce::AudioProcessorValueTreeState& parameters;
    PresetLibrary library;
    juce::String currentName { "Default" };
    std::vector<float> snapshot;
    std::atomic<uint32_t> restores { 0 };
    uint32_t restoresSeen = 0;
};
