#pragma once

// The factory presets, beside the parameter table: each a name, a line saying what it does, and a
// value for every parameter in the parameter's own units, in host order. Header-only and free of
// framework types, like the parameter table, so the renderer can list and load them.

#include "ParameterTable.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace veltrane
{
struct FactoryPreset
{
    const char* name;
    const char* description;
    // mode, time, pan, pitch, feedback, filter, in, out, mix, sync, division (see parameterTable)
    std::array<float, numParameters> values;
};

// Modes: 0 "Ping-Pong L", 1 "Classic", 2 "Ping-Pong R". Divisions by index: 5 "1/8", 6 "1/8D",
// 4 "1/8T", 8 "1/4", 9 "1/4D" (see divisions).
// clang-format off
inline constexpr FactoryPreset factoryPresets[] {
    //  name                 description
    //  mode  time    pan    pitch  feed   filter  in    out   mix   sync division
    { "Default", "Every control at its default: a plain 300 ms echo to start from",
      { 1,    300,    0,     0,     -6,    0,      0,    0,    50,   0,   8 } },
    { "Fifth Ladder", "Each repeat a fifth above the last, climbing out of sight",
      { 1,    420,    0,     7,     -4,    -15,    0,    0,    40,   0,   8 } },
    { "Octave Cascade", "An octave up on every pass: a bright shimmer that thins as it rises",
      { 1,    350,    0,     12,    -5,    0,      0,    -1,   35,   0,   8 } },
    { "Falling Fourths", "Ping-pong repeats that step down a fourth on every bounce",
      { 0,    380,    0,     -5,    -3,    0,      0,    0,    40,   0,   8 } },
    { "Detuned Slap", "One short slapback a few cents sharp, to thicken a voice",
      { 1,    150,    0,     0.12f, -12,   0,      0,    0,    30,   0,   8 } },
    { "Dark Tape", "Warm, darkened repeats that sag a little flatter on every pass, like worn tape",
      { 1,    330,    0,     -0.08f, -2.5f, -40,   0,    0,    35,   0,   8 } },
    { "Ambient Wash", "Long, slow fourths rising in ping-pong far behind the dry sound",
      { 2,    1450,   0,     5,     -1.5f, -25,    0,    0,    22,   0,   8 } },
    { "Subterranean", "Every repeat an octave lower, sinking into a dark rumble",
      { 1,    600,    0,     -12,   -5,    -30,    0,    0,    35,   0,   8 } },
    { "Minor Spiral", "Ping-pong repeats falling in minor thirds, softened by the filter",
      { 2,    450,    0,     -3,    -3,    -20,    0,    0,    40,   0,   8 } },
    { "Dotted Eighth", "Unpitched dotted-eighth echoes on the beat, for rhythmic guitar lines",
      { 1,    300,    0,     0,     -6,    -10,    0,    0,    35,   1,   6 } },
    { "Quarter Steps", "Quarter-note echoes on the beat, each a whole tone higher, bouncing left and right",
      { 0,    300,    0,     2,     -4,    0,      0,    0,    35,   1,   8 } },
    { "Triplet Stairs", "Eighth-note triplets on the beat climbing in fourths",
      { 2,    300,    0,     5,     -5,    -10,    0,    0,    30,   1,   4 } },
    { "Wide Doubler", "One quick repeat just under pitch on the right, beside the dry in the middle",
      { 2,    170,    0,   -0.15f, -12,  0,      0,    0,    45,   0,   8 } },
};
// clang-format on

inline constexpr std::size_t numFactoryPresets = std::size (factoryPresets);

/** The factory preset with exactly this name, or nullptr. */
constexpr const FactoryPreset* findFactoryPreset (std::string_view name) noexcept
{
    for (const auto& preset : factoryPresets)
        if (name == preset.name)
            return &preset;

    return nullptr;
}
} // namespace veltrane
