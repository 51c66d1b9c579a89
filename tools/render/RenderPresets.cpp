/*
 * Looks up a preset by name and loads it into a plug-in instance as a binary state block through
 * loadStateBlock. A factory preset is turned into a PARAMS tree with one PARAM child per
 * parameter. A user preset's file bytes are parsed by readStateXml, which must find a PARAMS root.
 * Problems throw RenderError: exitUsage for an unknown name, suggesting close matches, and
 * exitInput for a file that cannot be read or parsed. presetListing writes one tab-separated line
 * per entry of library.list().
 */
#include "RenderPresets.h"

#include "OfflineRender.h"
#include "PresetTable.h"
#include "RenderOptions.h"
#include "state/StateReader.h"

namespace veltrane::render
{
namespace
{
juce::MemoryBlock stateBlockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    // JUCE's copyXmlToBinary wraps the tree in the binary form its getXmlFromBinary reads back, so
    // factory and user presets reach the plug-in the same way.
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

juce::XmlElement factoryXml (const FactoryPreset& preset)
{
    juce::XmlElement xml ("PARAMS");

    // preset.values runs in step with parameterTable, so values[i] is stored under
    // parameterTable[i].id.
    for (size_t i = 0; i < numParameters; ++i)
    {
        auto* child = xml.createNewChildElement ("PARAM");
        child->setAttribute ("id", parameterTable[i].id);
        child->setAttribute ("value", (double) preset.values[i]);
    }

    return xml;
}
} // namespace

void loadPreset (juce::AudioPluginInstance& plugin, const juce::String& name, const PresetLibrary& library)
{
    const auto entry = library.find (name);

    if (! entry)
    {
        // With no close matches the message points at --list-presets instead of suggesting names.
        const auto close = library.closeMatches (name);
        throw RenderError (exitUsage, "--preset " + name + ": no preset has that name"
                                          + (close.isEmpty() ? juce::String (". --list-presets shows them all.")
                                                             : ". Did you mean " + close.joinIntoString (", ") + "?"));
    }

    if (entry->isFactory())
    {
        loadStateBlock (plugin, stateBlockOf (factoryXml (factoryPresets[(size_t) entry->factoryIndex])));
        return;
    }

    // Built before reading so that both failure messages below name the file's full path.
    const auto where = "the preset \"" + name + "\" (" + library.fileFor (name).getFullPathName() + ")";
    const auto file = library.read (name);

    if (! file.bytes)
        throw RenderError (exitInput, "cannot use " + where + ": " + file.problem + ".");

    const auto read = readStateXml (static_cast<const char*> (file.bytes->getData()), file.bytes->getSize(), "PARAMS");

    if (! read.tree.isValid())
        throw RenderError (exitInput, "cannot use " + where + ": " + read.problem + ".");

    // If createXml yields nothing, no state is loaded and no error is thrown.
    if (const auto xml = read.tree.createXml())
        loadStateBlock (plugin, stateBlockOf (*xml));
}

juce::String presetListing (const PresetLibrary& library)
{
    juce::String text;

    for (const auto& entry : library.list())
        text << entry.name << "\t" << entry.description << "\n";

    return text;
}
} // namespace veltrane::render
