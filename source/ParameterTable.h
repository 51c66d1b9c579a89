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
    mix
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
};
// clang-format on

inline constexpr std::size_t numParameters = std::size (parameterTable);

/** The mode's choices, by index. */
inline constexpr const char* modeNames[] { "Ping-Pong L", "Classic", "Ping-Pong R" };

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
