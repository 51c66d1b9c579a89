#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PresetLibrary.h"

#include <mutex>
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

    /** The current preset's name; empty when the settings are no preset's. */
    juce::String getCurrentName() const;

    /** Whether a control has moved since the current preset was loaded or saved. */
    bool isModified() const;

    /** Records the current preset in a state about to be saved, as properties of its root: its
        name, and whether a control had moved. Any thread but the audio thread. */
    void describeIn (juce::ValueTree& state) const;

    /** A host restored a saved state (any thread but the audio thread), its parameters already
        set: the settings are on the preset the state names, changed if they were when it was
        saved. A state that names none, or no usable name, is no preset's. describeIn()'s
        properties are taken out of the state. */
    void stateRestored (juce::ValueTree& state);

    /** The XML text a saved state holds, of the current settings. */
    juce::String currentStateXml() const;

private:
    void rememberCurrent (const juce::String& name, bool changed = false);

    juce::AudioProcessorValueTreeState& parameters;
    PresetLibrary library;

    // A host saves and restores state off the message thread; the editor reads on it.
    mutable std::mutex lock;
    juce::String currentName;
    std::vector<float> snapshot;
    bool changedWhenRestored = false;
};
