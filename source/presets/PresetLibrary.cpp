/*
 * Lists the factory presets and then the user's files, checks candidate names, and reads, writes
 * and deletes preset files in one folder. find() and closeMatches() both search list(), so a file
 * whose name fails whyNotAName() is never offered. Because factory entries come first, find()
 * returns the factory entry for a factory name.
 */
#include "PresetLibrary.h"

#include "PresetTable.h"

#include <algorithm>

namespace
{
// Computes Levenshtein distance using a single row: row[j] holds the cost of turning a's first i
// characters into b's first j, and diagonal keeps the previous row's row[j-1] before it is
// overwritten. "delay" against "dealy" gives 2.
int editDistance (const juce::String& a, const juce::String& b)
{
    std::vector<int> row ((size_t) b.length() + 1);

    for (size_t j = 0; j < row.size(); ++j)
        row[j] = (int) j;

    for (int i = 1; i <= a.length(); ++i)
    {
        auto diagonal = row[0];
        row[0] = i;

        for (int j = 1; j <= b.length(); ++j)
        {
            const auto above = row[(size_t) j];
            row[(size_t) j] = std::min ({ above + 1, row[(size_t) j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }

    return row.back();
}
} // namespace

PresetLibrary::PresetLibrary (juce::File userFolder)
    : folder (std::move (userFolder))
{
}

juce::File PresetLibrary::defaultFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Nimbrel")
        .getChildFile ("Veltrane Pitched Delay")
        .getChildFile ("Presets");
}

std::vector<PresetLibrary::Entry> PresetLibrary::list() const
{
    std::vector<Entry> entries;

    for (size_t i = 0; i < veltrane::numFactoryPresets; ++i)
        entries.push_back ({ veltrane::factoryPresets[i].name, veltrane::factoryPresets[i].description, (int) i });

    std::vector<Entry> own;

    // Files with names whyNotAName refuses are left out, including one named like a factory
    // preset, so no name is listed twice.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + extension))
        if (whyNotAName (file.getFileNameWithoutExtension()).isEmpty())
            own.push_back ({ file.getFileNameWithoutExtension(), "user preset", -1 });

    // Natural comparison orders digits by value, so "Echo 2" comes before "Echo 10".
    std::sort (own.begin(), own.end(), [] (const Entry& a, const Entry& b) { return a.name.compareNatural (b.name) < 0; });
    entries.insert (entries.end(), own.begin(), own.end());
    return entries;
}

std::optional<PresetLibrary::Entry> PresetLibrary::find (const juce::String& name) const
{
    for (const auto& entry : list())
        if (entry.name == name)
            return entry;

    return std::nullopt;
}

juce::StringArray PresetLibrary::closeMatches (const juce::String& name) const
{
    juce::StringArray matches;
    const auto wanted = name.toLowerCase();

    for (const auto& entry : list())
    {
        const auto candidate = entry.name.toLowerCase();

        // The comparison is done in lower case, but the entry's own spelling is returned. The edit
        // tolerance is max(2, length / 4): 2 for an 8-letter name, 3 for a 12-letter one.
        if (candidate == wanted || candidate.contains (wanted) || wanted.contains (candidate)
            || editDistance (candidate, wanted) <= std::max (2, wanted.length() / 4))
            matches.addIfNotAlreadyThere (entry.name);
    }

    return matches;
}

juce::String PresetLibrary::whyNotAName (const juce::String& name)
{
    // Checks run in order and the first failure is reported, so an all-space name gets this
    // message rather than the one about spaces.
    if (name.trim().isEmpty())
        return "a preset needs a name";

    if (name != name.trim())
        return "a name cannot begin or end with a space";

    if (name.length() > 64)
        return "a name has at most 64 characters";

    if (name.startsWithChar ('.'))
        return "a name cannot begin with a dot";

    if (name.endsWithChar ('*'))
        return "a name cannot end with *, which marks a changed preset";

    for (auto c : name)
        if (c < 32 || c == 127 || c == '/' || c == '\\')
            return "a name cannot hold a slash, a backslash or a control character";

    if (veltrane::findFactoryPreset (name.toStdString()) != nullptr)
        return "\"" + name + "\" is a factory preset's name";

    return {};
}

juce::File PresetLibrary::fileFor (const juce::String& name) const
{
    return folder.getChildFile (name + extension);
}

PresetLibrary::SaveResult PresetLibrary::save (const juce::String& name, const juce::String& stateXml, bool overwrite) const
{
    if (whyNotAName (name).isNotEmpty())
        return SaveResult::badName;

    const auto file = fileFor (name);

    if (file.exists() && ! overwrite)
        return SaveResult::exists;

    // Succeeds when the folder already exists, so saving fails here only if the folder cannot be
    // made.
    if (! folder.createDirectory())
        return SaveResult::failed;

    juce::TemporaryFile temporary (file);

    if (! temporary.getFile().replaceWithText (stateXml, false, false, "\n") || ! temporary.overwriteTargetFileWithTemporary())
        return SaveResult::failed;

    return SaveResult::saved;
}

bool PresetLibrary::remove (const juce::String& name) const
{
    const auto file = fileFor (name);
    // The name is checked before anything is deleted, so a name containing a slash never reaches
    // deleteFile, and neither does a factory preset's name.
    return whyNotAName (name).isEmpty() && file.existsAsFile() && file.deleteFile();
}

PresetLibrary::FileText PresetLibrary::read (const juce::String& name) const
{
    FileText result;
    const auto file = fileFor (name);

    if (! file.existsAsFile())
        result.problem = "the file is gone";
    else if (file.getSize() > largestFile)
        result.problem = "it is larger than " + juce::String (largestFile / 1024) + " kB, too large for a preset";
    else if (juce::MemoryBlock bytes; file.loadFileAsData (bytes))
        result.bytes = std::move (bytes);
    else
        result.problem = "it cannot be read";

    return result;
}
