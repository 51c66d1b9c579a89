/*
 * Pairs each entry of parameterTable with a parameter of a hosted plug-in, then sets, reads and
 * lists those parameters by their table ID. The constructor matches by VST3 ID, then by host name,
 * and records either the texts of a discrete parameter's steps or a numeric minimum and maximum
 * read from its display text at 0 and 1. set checks a --set assignment against that record, writes
 * it with setValueNotifyingHost and reads the text back, throwing RenderError with exitUsage for
 * bad input and exitFailed when the plug-in shows something else. Table entries with no match are
 * left out, so every lookup and listing covers matched parameters only.
 */
#include "HostedParameters.h"

#include "ParameterTable.h"

#include <cmath>

namespace veltrane::render
{
namespace
{
// A JUCE plug-in announces each parameter to a VST3 host under the hash of its string ID,
// with the top bit cleared; the hosted parameter reports that number as its ID.
juce::String vst3ParameterIDFor (const char* id)
{
    // The signed hash is cast to unsigned before masking, so the number is never negative.
    return juce::String ((juce::uint32) juce::String (id).hashCode() & 0x7fffffffu);
}

// "150.00" -> "150", "-0.50" -> "-0.5".
juce::String shortNumber (double value)
{
    auto text = juce::String (value, 2);

    // Zeros are trimmed only after a decimal point, so a whole number such as "100" keeps them.
    if (text.containsChar ('.'))
        text = text.trimCharactersAtEnd ("0").trimCharactersAtEnd (".");

    // A small negative value such as -0.001 prints as "-0.00" and trims to "-0", which is shown as
    // "0".
    return text == "-0" ? juce::String ("0") : text;
}

// Choice names compared the way a person types them in a shell: "ping-pong l", "PingPongL".
juce::String choiceKey (const juce::String& text)
{
    // Lower-cases and drops spaces, hyphens and underscores, so "Ping-Pong L" and "pingpongl"
    // compare equal.
    return text.toLowerCase().removeCharacters (" -_");
}

juce::String withUnit (const juce::String& number, const juce::String& unit)
{
    return unit.isEmpty() ? number : number + " " + unit;
}
} // namespace

HostedParameters::HostedParameters (juce::AudioPluginInstance& plugin)
{
    const auto& parameters = plugin.getParameters();

    for (const auto& known : parameterTable)
    {
        const auto vst3ID = vst3ParameterIDFor (known.id);
        juce::AudioProcessorParameter* match = nullptr;

        // The loop does not stop at a match; if several parameters share the ID, the last one is
        // taken.
        for (auto* parameter : parameters)
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
                if (hosted->getParameterID() == vst3ID)
                    match = parameter;

        // A build with legacy (index) parameter IDs still has the names.
        if (match == nullptr)
            for (auto* parameter : parameters)
                if (parameter->getName (128) == known.hostName)
                    match = parameter;

        if (match == nullptr)
            continue;

        Entry entry;
        entry.id = known.id;
        entry.unit = known.unitName;
        entry.parameter = match;

        const auto steps = match->getNumSteps();

        // A discrete parameter with 2 to 1000 steps becomes a choice list, step i being read at
        // i/(steps-1): with 3 steps, at 0, 0.5 and 1. Any other parameter is treated as numeric.
        if (match->isDiscrete() && steps >= 2 && steps <= 1000)
        {
            for (int i = 0; i < steps; ++i)
                entry.choices.add (match->getText ((float) i / (float) (steps - 1), 128));

            entry.minimum = 0.0;
            // For choices the range is in indexes, so rangeText and set work in index units.
            entry.maximum = steps - 1;
        }
        else
        {
            // The range is read from the display text at both ends; text that does not parse falls
            // back to 0 or 1.
            entry.minimum = parseNumber (match->getText (0.0f, 128)).value_or (0.0);
            entry.maximum = parseNumber (match->getText (1.0f, 128)).value_or (1.0);
        }

        entries.push_back (entry);
    }
}

const HostedParameters::Entry* HostedParameters::find (const juce::String& id) const
{
    for (const auto& entry : entries)
        if (entry.id == id)
            return &entry;

    return nullptr;
}

juce::StringArray HostedParameters::getIDs() const
{
    juce::StringArray ids;

    for (const auto& entry : entries)
        ids.add (entry.id);

    return ids;
}

juce::String HostedParameters::rangeText (const Entry& entry) const
{
    if (! entry.choices.isEmpty())
    {
        juce::StringArray numbered;

        for (int i = 0; i < entry.choices.size(); ++i)
            numbered.add (juce::String (i) + " " + entry.choices[i]);

        // With choices Off and On this gives "an index 0 to 1 (0 Off, 1 On)".
        return "an index 0 to " + juce::String (entry.choices.size() - 1) + " (" + numbered.joinIntoString (", ") + ")";
    }

    return withUnit (shortNumber (entry.minimum) + " to " + shortNumber (entry.maximum), entry.unit);
}

void HostedParameters::set (const ParameterAssignment& assignment)
{
    const auto* entry = find (assignment.id);
    const auto what = "--set " + assignment.id + "=" + assignment.value;

    if (entry == nullptr)
    {
        // No entries means no table parameter matched at all, so the message says that instead of
        // listing an empty set of IDs.
        if (entries.empty())
            throw RenderError (exitUsage, what + ": this plug-in has none of Veltrane Pitched Delay's parameters.");

        throw RenderError (exitUsage,
                           what + ": unknown parameter ID '" + assignment.id + "'. Valid IDs: " + getIDs().joinIntoString (", ")
                               + ".");
    }

    auto* parameter = entry->parameter;
    float normalised = 0.0f;

    if (! entry->choices.isEmpty())
    {
        const auto lastIndex = entry->choices.size() - 1;
        int index = -1;

        // Names are compared through choiceKey; when two choices give the same key, the later
        // index wins.
        for (int i = 0; i <= lastIndex; ++i)
            if (choiceKey (entry->choices[i]) == choiceKey (assignment.value))
                index = i;

        if (index < 0)
        {
            const auto number = parseNumber (assignment.value);

            // Only whole numbers count as an index: "2" is taken, "1.5" is rejected.
            if (! number || *number != std::floor (*number))
                throw RenderError (exitUsage,
                                   what + ": not a " + assignment.id + "; choose " + entry->choices.joinIntoString (", ")
                                       + ", or an index 0 to " + juce::String (lastIndex) + ".");

            if (*number < 0.0 || *number > lastIndex)
                throw RenderError (exitUsage, what + ": out of range; " + assignment.id + " takes " + rangeText (*entry) + ".");

            index = (int) *number;
        }

        // lastIndex is at least 1, since a choice list has two or more steps; index 2 of four
        // choices gives 2/3.
        normalised = (float) index / (float) lastIndex;
        parameter->setValueNotifyingHost (normalised);

        const auto readBack = parameter->getText (parameter->getValue(), 128);

        // Reading the text back confirms the plug-in landed on the same step and did not round to
        // a neighbour.
        if (readBack != entry->choices[index])
            throw RenderError (exitFailed,
                               what + ": the plug-in shows " + readBack + " instead of " + entry->choices[index] + ".");
        return;
    }

    const auto number = parseNumber (assignment.value);

    if (! number)
        throw RenderError (exitUsage,
                           what + ": '" + assignment.value + "' is not a number (" + assignment.id + " is " + rangeText (*entry)
                               + ").");

    // A hair of slack for values typed with more decimals than the plug-in keeps.
    const auto slack = 1.0e-9 * (entry->maximum - entry->minimum);

    // The slack grows with the range: for 0 to 1000 it lets a value fall 0.000001 outside either
    // end.
    if (*number < entry->minimum - slack || *number > entry->maximum + slack)
        throw RenderError (exitUsage, what + ": out of range; " + assignment.id + " takes " + rangeText (*entry) + ".");

    // The plug-in's own text-to-value conversion, so its range mapping is used as it is.
    normalised = parameter->getValueForText (juce::String (*number, 6));
    parameter->setValueNotifyingHost (normalised);

    const auto readBackText = parameter->getText (parameter->getValue(), 128);
    const auto readBack = parseNumber (readBackText);
    // The tolerance is half a unit of the last digit shown: "150.0" allows 0.05 (plus 1e-6), "150"
    // allows 0.5, so the plug-in's own display rounding is never taken as a failure.
    const auto decimals = readBackText.containsChar ('.') ? readBackText.fromLastOccurrenceOf (".", false, false).length() : 0;
    const auto tolerance = 0.5 * std::pow (10.0, -decimals) + 1.0e-6;

    if (! readBack || std::abs (*readBack - *number) > tolerance)
        throw RenderError (exitFailed, what + ": the plug-in took the value as " + readBackText + ".");
}

std::optional<double> HostedParameters::currentValue (const juce::String& id) const
{
    if (const auto* entry = find (id))
    {
        if (! entry->choices.isEmpty())
            return std::round (entry->parameter->getValue() * (float) (entry->choices.size() - 1));

        // Parsed from the display text, so the result is empty when that text is not a number.
        return parseNumber (entry->parameter->getText (entry->parameter->getValue(), 128));
    }

    return {};
}

juce::String HostedParameters::valueText (const Entry& entry, float normalised) const
{
    const auto text = entry.parameter->getText (normalised, 128);

    if (! entry.choices.isEmpty())
        return text;

    // Numeric text is rewritten in the shortNumber form; other text is passed through as the
    // plug-in gave it.
    if (const auto number = parseNumber (text))
        return shortNumber (*number);

    return text;
}

juce::String HostedParameters::describeSettings() const
{
    juce::StringArray parts;

    for (const auto& entry : entries)
    {
        const auto value = valueText (entry, entry.parameter->getValue());

        if (! entry.choices.isEmpty())
            parts.add (value);
        else
            parts.add (entry.id + " " + withUnit (value, entry.unit == "semitones" ? "st" : entry.unit));
    }

    return parts.joinIntoString (", ");
}

juce::String HostedParameters::listing() const
{
    juce::String text;
    // Columns are 10, 12 and 10 characters wide; paddedRight never cuts, so a longer name pushes
    // the later columns to the right.
    text << juce::String ("ID").paddedRight (' ', 10) << juce::String ("name").paddedRight (' ', 12)
         << juce::String ("default").paddedRight (' ', 10) << "range\n";

    for (const auto& entry : entries)
    {
        text << entry.id.paddedRight (' ', 10) << entry.parameter->getName (128).paddedRight (' ', 12)
             << valueText (entry, entry.parameter->getDefaultValue()).paddedRight (' ', 10);

        if (! entry.choices.isEmpty())
            text << entry.choices.joinIntoString (", ") << " (or 0 to " << (entry.choices.size() - 1) << ")\n";
        else
            text << rangeText (entry) << "\n";
    }

    return text;
}
} // namespace veltrane::render
