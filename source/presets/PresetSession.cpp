/*
 * Tracks which preset the parameters are on by copying every parameter's raw value into a snapshot
 * whenever a preset is loaded, saved or restored. isModified() compares against that snapshot. A
 * factory preset is applied from the table by position; a user file goes through readStateXml and
 * is then applied one PARAM child at a time. describeIn() writes the name and changed flag into a
 * state, and stateRestored() reads them back out.
 */
#include "PresetSession.h"

#include "ParameterTable.h"
#include "PresetTable.h"
#include "state/StateReader.h"

#include <cmath>

namespace
{
// Takes a value in the parameter's own units, clamps it to the range and its legal steps, then
// converts it to 0..1. For example, 5000 on a 0..2000 range is set as 2000.
void setInUnits (juce::RangedAudioParameter& parameter, float value)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (parameter.getNormalisableRange().snapToLegalValue (value)));
}

juce::String plural (int n, const char* one, const char* many)
{
    return juce::String (n) + " " + (n == 1 ? one : many);
}
} // namespace

PresetSession::PresetSession (juce::AudioProcessorValueTreeState& state, PresetLibrary presetLibrary)
    : parameters (state)
    , library (std::move (presetLibrary))
{
    // The starting values count as the preset "Default", so isModified() stays false until a
    // control moves.
    rememberCurrent ("Default");
}

namespace
{
const juce::Identifier presetProperty { "preset" }, changedProperty { "presetChanged" };
}

void PresetSession::rememberCurrent (const juce::String& name, bool changed)
{
    std::vector<float> values;

    // Values are read in table order before the lock is taken, so snapshot[i] belongs to
    // parameterTable[i], as isModified() expects.
    for (const auto& row : veltrane::parameterTable)
        values.push_back (parameters.getRawParameterValue (row.id)->load());

    const std::lock_guard<std::mutex> guard (lock);
    currentName = name;
    snapshot = std::move (values);
    changedWhenRestored = changed;
}

juce::String PresetSession::getCurrentName() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return currentName;
}

bool PresetSession::isModified() const
{
    const std::lock_guard<std::mutex> guard (lock);

    // A state restored as changed stays modified even when every value equals the snapshot,
    // because the snapshot is taken from those restored values.
    if (changedWhenRestored)
        return true;

    for (size_t i = 0; i < veltrane::numParameters; ++i)
        if (parameters.getRawParameterValue (veltrane::parameterTable[i].id)->load() != snapshot[i])
            return true;

    return false;
}

void PresetSession::describeIn (juce::ValueTree& state) const
{
    const auto name = getCurrentName();

    if (name.isEmpty())
        return;

    state.setProperty (presetProperty, name, nullptr);

    if (isModified())
        state.setProperty (changedProperty, 1, nullptr);
}

void PresetSession::stateRestored (juce::ValueTree& state)
{
    const auto name = state.getProperty (presetProperty).toString();
    const auto changed = state.hasProperty (changedProperty) && (bool) state.getProperty (changedProperty);
    state.removeProperty (presetProperty, nullptr);
    state.removeProperty (changedProperty, nullptr);

    // The name is only shown; one that no preset could have means none.
    const auto possible =
        veltrane::findFactoryPreset (name.toStdString()) != nullptr || PresetLibrary::whyNotAName (name).isEmpty();
    rememberCurrent (possible ? name : juce::String(), changed);
}

juce::String PresetSession::currentStateXml() const
{
    const auto xml = parameters.copyState().createXml();
    return xml != nullptr ? xml->toString() : juce::String();
}

juce::String PresetSession::load (const juce::String& name)
{
    const auto entry = library.find (name);

    if (! entry)
        return "No preset \"" + name + "\": nothing changed";

    if (entry->isFactory())
    {
        const auto& preset = veltrane::factoryPresets[(size_t) entry->factoryIndex];

        // preset.values[i] is applied to parameterTable[i]; an id the state does not know is
        // skipped.
        for (size_t i = 0; i < veltrane::numParameters; ++i)
            if (auto* parameter = parameters.getParameter (veltrane::parameterTable[i].id))
                setInUnits (*parameter, preset.values[i]);

        rememberCurrent (name);
        return juce::String (preset.name) + ": " + preset.description;
    }

    const auto file = library.read (name);

    if (! file.bytes)
        return "\"" + name + "\" was not loaded: " + file.problem + ". Nothing changed";

    return loadUserBytes (name, *file.bytes);
}

juce::String PresetSession::loadUserBytes (const juce::String& name, const juce::MemoryBlock& bytes)
{
    const auto read = veltrane::readStateXml (static_cast<const char*> (bytes.getData()), bytes.getSize(), parameters.state.getType());

    if (! read.tree.isValid())
        return "\"" + name + "\" was not loaded: " + read.problem + ". Nothing changed";

    // What can be used is used; a parameter the file leaves out or gets wrong keeps its value.
    int used = 0, unknown = 0, limited = 0;
    juce::StringArray seen;

    for (const auto& child : read.tree)
    {
        const auto id = child.getProperty ("id").toString();
        auto* parameter = parameters.getParameter (id);

        if (parameter == nullptr || ! child.hasType ("PARAM"))
        {
            ++unknown;
            continue;
        }

        // Only the first PARAM for an id is used. A later duplicate, or one without a value, is
        // skipped without being counted.
        if (! child.hasProperty ("value") || seen.contains (id))
            continue;

        const auto value = (float) (double) child.getProperty ("value");
        const auto& range = parameter->getNormalisableRange();
        // Counted before setInUnits clamps it: 1.5 on a 0..1 range adds one to limited and is set
        // to 1.
        limited += (value < range.start || value > range.end) ? 1 : 0;
        setInUnits (*parameter, value);
        seen.add (id);
        ++used;
    }

    // Nothing was set, and rememberCurrent is not called, so the name and snapshot stay as they
    // were.
    if (used == 0)
        return "\"" + name + "\" was not loaded: nothing in it could be used. Nothing changed";

    rememberCurrent (name);
    // With 12 parameters and 9 used, 3 controls keep their values.
    const auto kept = (int) veltrane::numParameters - used;
    juce::StringArray notes;

    if (read.unusableValues > 0)
        notes.add (plural (read.unusableValues, "value that was no number was", "values that were no number were") + " ignored");
    if (unknown > 0)
        notes.add (plural (unknown, "setting this version does not know was", "settings this version does not know were") + " ignored");
    if (limited > 0)
        notes.add (plural (limited, "value out of range was", "values out of range were") + " brought into range");
    if (kept > 0)
        notes.add (plural (kept, "control", "controls") + " not in the file kept " + (kept == 1 ? "its value" : "their values"));

    return notes.isEmpty() ? "\"" + name + "\" loaded" : "\"" + name + "\" loaded; " + notes.joinIntoString ("; ");
}

juce::String PresetSession::step (int direction)
{
    const auto entries = library.list();

    if (entries.empty())
        return {};

    const auto current = getCurrentName();
    int index = -1;

    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == current)
            index = (int) i;

    const auto count = (int) entries.size();
    // With no current entry, stepping forward starts at the first entry and stepping back at the
    // last. The double modulo wraps negative indices: index 0, direction -1, count 5 gives (-1 % 5
    // + 5) % 5 = 4.
    const auto next = index < 0 ? (direction > 0 ? 0 : count - 1) : ((index + direction) % count + count) % count;
    return load (entries[(size_t) next].name);
}

PresetLibrary::SaveResult PresetSession::saveAs (const juce::String& name, bool overwrite)
{
    const auto result = library.save (name, currentStateXml(), overwrite);

    // Only a successful save makes this the current preset; retaking the snapshot turns
    // isModified() false.
    if (result == PresetLibrary::SaveResult::saved)
        rememberCurrent (name);

    return result;
}

bool PresetSession::remove (const juce::String& name)
{
    if (! library.remove (name))
        return false;

    const std::lock_guard<std::mutex> guard (lock);

    // Removing the current preset clears only its name; the snapshot stays, and the settings count
    // as no preset's.
    if (name == currentName)
        currentName = {};

    return true;
}
