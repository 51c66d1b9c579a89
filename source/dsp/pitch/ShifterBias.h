#pragma once

// What the stretcher's through-delay adds to its start delay, by ratio, measured through
// FastRubberBandPitchShifter itself with RubberBand 3.1.2 by tools/shifter-calibration: the mean
// over tone bursts of 220 to 1760 Hz starting at many offsets against the stretcher's hops, at the
// level of a first repeat and rising out of exact silence, as the loop feeds them. In
// samples at the stretcher's rate, at -12 to +12 semitones in steps of one. A rate between two
// rows takes the nearer row, scaled to its own rate. The stretcher never runs below 44.1 kHz.

// Generated rows (tools/shifter-calibration prints them in this layout).
// clang-format off
namespace shifter_bias
{
    constexpr int lowestSemitone = -12;
    constexpr int numSemitones = 25;

    struct Row
    {
        int rate;
        float samples[numSemitones];
    };

    inline constexpr Row rows[] {
        { 44100, { -101.7f, -61.6f, -24.2f, -41.5f, -19.6f, -17.1f, 4.9f, 6.7f, 24.9f, 35.1f, 37.2f, 64.8f, 63.0f, 72.1f, 88.4f, 93.5f, 112.0f, 111.5f, 117.7f, 125.5f, 134.3f, 139.7f, 146.7f, 153.1f, 159.2f } },
        { 48000, { -104.3f, -79.1f, -44.4f, -52.1f, -34.8f, -23.0f, -9.7f, 4.1f, 20.2f, 29.3f, 39.0f, 63.2f, 63.0f, 72.4f, 88.4f, 94.4f, 112.9f, 111.6f, 118.0f, 125.8f, 134.2f, 138.9f, 146.1f, 155.2f, 159.1f } },
        { 64000, { -112.1f, -89.1f, -51.9f, -64.0f, -39.4f, -28.3f, -12.6f, -0.1f, 16.0f, 24.7f, 31.6f, 60.7f, 63.0f, 71.8f, 89.3f, 93.9f, 112.1f, 111.5f, 117.5f, 125.4f, 134.3f, 139.6f, 145.2f, 153.9f, 159.6f } },
        { 88200, { -339.7f, -322.9f, -278.7f, -235.3f, -199.4f, -159.3f, -122.5f, -82.5f, -55.4f, -21.1f, 6.8f, 37.1f, 63.0f, 87.9f, 110.5f, 134.3f, 165.7f, 175.6f, 194.7f, 211.7f, 229.7f, 243.6f, 260.0f, 274.1f, 288.1f } },
        { 96000, { -364.0f, -326.0f, -279.9f, -239.4f, -202.6f, -160.6f, -125.0f, -82.1f, -56.5f, -20.9f, 6.3f, 36.3f, 63.0f, 87.3f, 109.6f, 133.6f, 166.6f, 174.7f, 195.2f, 211.8f, 228.9f, 244.0f, 259.6f, 274.7f, 289.3f } },
        { 176400, { -838.6f, -762.9f, -670.0f, -581.1f, -492.3f, -407.3f, -337.2f, -234.3f, -185.7f, -117.3f, -55.4f, 5.5f, 63.0f, 114.8f, 163.6f, 214.4f, 258.9f, 303.8f, 340.3f, 387.2f, 421.3f, 451.8f, 484.2f, 509.3f, 543.4f } },
        { 192000, { -854.1f, -768.8f, -676.1f, -584.7f, -492.5f, -406.7f, -336.9f, -232.5f, -185.5f, -117.4f, -55.0f, 5.5f, 63.0f, 114.4f, 163.5f, 215.5f, 258.9f, 303.8f, 340.5f, 386.2f, 421.3f, 450.7f, 484.4f, 509.5f, 542.6f } },
    };
}
// clang-format on
