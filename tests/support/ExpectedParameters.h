#pragma once

// What hosts and saved states must find, written out by the tests on their own: the parameters'
// IDs, host names, ranges and defaults in host order. Tests check the plug-in against this, never
// against the plug-in's own table.

namespace veltrane::test
{
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float lowest, highest, defaultValue;
};

// clang-format off
inline constexpr ExpectedParameter expectedParameters[] {
    { "mode",     "DelayMode",     0.0f,    2.0f,   1.0f },
    { "time",     "DelayTime",   150.0f, 2000.0f, 300.0f },
    { "pan",      "Pan",        -100.0f,  100.0f,   0.0f },
    { "pitch",    "Pitch",       -12.0f,   12.0f,   0.0f },
    { "feedback", "Feedback",    -12.0f,   -0.5f,  -6.0f },
    { "filter",   "Filter",     -100.0f,  100.0f,   0.0f },
    { "in",       "InputGain",   -24.0f,   24.0f,   0.0f },
    { "out",      "OutputGain",  -24.0f,   24.0f,   0.0f },
    { "mix",      "Mix",           0.0f,  100.0f,  50.0f },
    { "sync",     "Sync",          0.0f,    1.0f,   0.0f },
    { "division", "Division",      0.0f,   13.0f,   8.0f },
};
// clang-format on

/** The nine the product started with: states saved before Sync hold exactly these. */
inline constexpr int originalParameterCount = 9;

/** The division's choices, in host order. */
inline constexpr const char* expectedDivisions[] { "1/32", "1/16T", "1/16", "1/16D", "1/8T", "1/8", "1/8D",
                                                   "1/4T", "1/4",   "1/4D",  "1/2T", "1/2",  "1/2D", "1/1" };
} // namespace veltrane::test
