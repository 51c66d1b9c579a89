#pragma once

// The plug-in's parameters, once: ID, host name, range, default, unit, the editor's label and how
// many decimals it shows. The processor builds its layout from this table, the editor its
// controls, the renderer its lookups; header-only and free of framework types, so a tool can
// read it without linking plug-in code. Saved states and automation refer to the IDs and the
// host order: neither may change.

#include <cstddef>
#include <string_view>

namespace veltrane
{
struct ParameterSpec
{
    const char* id;
    const char* hostName; // what a host lists
    float minimum, maximum, defaultValue;
    const char* unit;     // after a value in the editor: "ms", "dB", "%", "st"; empty for the mode
    const char* unitName; // the same for a listing people read: "semitones" for "st"
    const char* label;    // under the control in the editor
    int decimals;         // a value shown while its control is dragged
};

enum class Parameter
{
    mode,
    time,
    pan,
    pitch,
    feedback,
    filter,
    in,
    out,
    mix,
    sync,
    division
};

/** In host order, which is also the order of Parameter. */
// clang-format off
inline constexpr ParameterSpec parameterTable[] {
    { "mode",     "DelayMode",     0.0f,    2.0f,   1.0f, "",   "",          "DELAY",  0 },
    { "time",     "DelayTime",   150.0f, 2000.0f, 300.0f, "ms", "ms",        "TIME",   2 },
    { "pan",      "Pan",        -100.0f,  100.0f,   0.0f, "%",  "%",         "PAN",    2 },
    { "pitch",    "Pitch",       -12.0f,   12.0f,   0.0f, "st", "semitones", "PITCH",  2 },
    { "feedback", "Feedback",    -12.0f,   -0.5f,  -6.0f, "dB", "dB",        "FEED",   2 },
    { "filter",   "Filter",     -100.0f,  100.0f,   0.0f, "%",  "%",         "FILTER", 2 },
    { "in",       "InputGain",   -24.0f,   24.0f,   0.0f, "dB", "dB",        "IN",     2 },
    { "out",      "OutputGain",  -24.0f,   24.0f,   0.0f, "dB", "dB",        "OUT",    2 },
    { "mix",      "Mix",           0.0f,  100.0f,  50.0f, "%",  "%",         "MIX",    2 },
    { "sync",     "Sync",          0.0f,    1.0f,   0.0f, "",   "",          "SYNC",   0 },
    { "division", "Division",      0.0f,   13.0f,   8.0f, "",   "",          "TIME",   0 },
};
// clang-format on

inline constexpr std::size_t numParameters = std::size (parameterTable);

/** The mode's choices, by index. */
inline constexpr const char* modeNames[] { "Ping-Pong L", "Classic", "Ping-Pong R" };

/** The sync switch's two values, as hosts show them. */
inline constexpr const char* syncNames[] { "Off", "On" };

/** A note value the delay time follows while Sync is on: its name and its length in whole notes
    (four beats). "T" is a triplet (2/3 of the note), "D" dotted (3/2). */
struct Division
{
    const char* name;
    double wholeNotes;
};

/** The division's choices, by index, shortest first. */
// clang-format off
inline constexpr Division divisions[] {
    { "1/32",  1.0 / 32.0 }, { "1/16T", 1.0 / 24.0 }, { "1/16", 1.0 / 16.0 }, { "1/16D", 3.0 / 32.0 },
    { "1/8T",  1.0 / 12.0 }, { "1/8",   1.0 / 8.0 },  { "1/8D", 3.0 / 16.0 }, { "1/4T",  1.0 / 6.0 },
    { "1/4",   1.0 / 4.0 },  { "1/4D",  3.0 / 8.0 },  { "1/2T", 1.0 / 3.0 },  { "1/2",   1.0 / 2.0 },
    { "1/2D",  3.0 / 4.0 },  { "1/1",   1.0 },
};
// clang-format on

inline constexpr std::size_t numDivisions = std::size (divisions);

/** The version every parameter ID carries for hosts (JUCE's ParameterID). */
inline constexpr int parameterVersion = 1;

constexpr const ParameterSpec& spec (Parameter p) noexcept
{
    return parameterTable[(std::size_t) p];
}

/** The row for an ID, or nullptr. */
constexpr const ParameterSpec* findParameter (std::string_view id) noexcept
{
    for (const auto& row : parameterTable)
        if (id == row.id)
            return &row;

    return nullptr;
}
} // namespace veltrane
