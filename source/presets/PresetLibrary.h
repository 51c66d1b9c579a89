#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

/** The presets a user can choose from: the factory ones, then the user's own, which are files in
    a folder of the user's application data named for the vendor and the plug-in
    (~/.config/Nimbrel/Veltrane Pitched Delay/Presets on Linux), one per preset, NAME.xml, each
    holding the XML a saved state holds. Message thread or a tool; never the audio thread. */
class PresetLibrary
{
public:
    static constexpr const char* extension = ".xml";
    static constexpr juce::int64 largestFile = 64 * 1024; // a preset is well under 1 kB

    /** The user's folder, or another one (tests). */
    explicit PresetLibrary (juce::File userFolder = defaultFolder());

    static juce::File defaultFolder();
    const juce::File& getFolder() const noexcept { return folder; }

    struct Entry
    {
        juce::String name, description;
        int factoryIndex = -1; // into veltrane::factoryPresets; -1 for the user's
        bool isFactory() const noexcept { return factoryIndex >= 0; }
    };

    /** The factory presets in table order, then the user's by name. */
    std::vector<Entry> list() const;

    /** The preset with exactly this name: a factory one first. */
    std::optional<Entry> find (const juce::String& name) const;

    /** Names close to one that was not found, for a message: the same letters in another case,
        or containing it, or a few edits away. */
    juce::StringArray closeMatches (const juce::String& name) const;

    /** Why a name cannot be a user preset's, for a person; empty when it can. */
    static juce::String whyNotAName (const juce::String& name);

    juce::File fileFor (const juce::String& name) const;

    enum class SaveResult
    {
        saved,
        exists,  // and overwrite was not given: ask first
        badName, // see whyNotAName
        failed   // the folder or the file could not be written
    };

    /** Writes a user preset's file (through a temporary file, so a failed write leaves the old one). */
    SaveResult save (const juce::String& name, const juce::String& stateXml, bool overwrite) const;

    /** Removes a user preset's file; false if there was none or it could not be removed. */
    bool remove (const juce::String& name) const;

    struct FileText
    {
        std::optional<juce::MemoryBlock> bytes;
        juce::String problem; // why not: "it is larger than 64 kB", "it cannot be read"
    };

    /** A user preset file's bytes, refused when too large to be one. */
    FileText read (const juce::String& name) const;

private:
    juce::File folder;
};
