#pragma once

// What the stretcher's through-delay adds to its start delay, by ratio, measured through
// FastRubberBandPitchShifter itself with RubberBand 3.1.2 by tools/shifter-calibration: the mean
// over tone bursts of 220 to 1760 Hz starting at many offsets against the stretcher's hops. In
// samples at the stretcher's rate, at -12 to +12 semitones in steps of one. A rate between two
// rows takes the nearer row, scaled to its own rate.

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
        { 8000, { 135.6f, 117.3f, 112.3f, 93.2f, 55.6f, 89.4f, 82.0f, 74.2f, 74.3f, 74.5f, 62.0f, 64.6f, 63.0f, 59.0f, 62.2f, 56.7f, 55.6f, 55.6f, 53.1f, 49.1f, 49.6f, 48.3f, 47.4f, 46.0f, 47.4f } },
        { 11025, { 203.0f, 198.5f, 176.7f, 169.7f, 130.8f, 115.5f, 97.9f, 87.1f, 78.8f, 77.9f, 66.2f, 63.9f, 63.0f, 62.6f, 63.2f, 63.8f, 113.4f, 63.1f, 61.9f, 65.0f, 62.4f, 60.9f, 62.2f, 63.4f, 63.5f } },
        { 16000, { 166.2f, 136.3f, 132.4f, 110.3f, 97.7f, 80.9f, 74.6f, 70.9f, 70.5f, 73.2f, 64.8f, 62.1f, 63.0f, 63.1f, 63.7f, 64.6f, 136.4f, 63.6f, 62.1f, 64.9f, 62.5f, 60.1f, 62.2f, 62.9f, 63.9f } },
        { 22050, { 46.3f, 53.3f, 54.7f, 63.6f, 71.3f, 77.9f, 84.3f, 76.6f, 75.4f, 73.3f, 68.5f, 62.6f, 63.0f, 65.8f, 63.6f, 68.2f, 76.2f, 78.5f, 82.0f, 81.2f, 84.0f, 89.9f, 89.6f, 91.1f, 95.3f } },
        { 32000, { 52.4f, 57.4f, 85.4f, 78.9f, 80.1f, 83.5f, 71.0f, 70.2f, 55.7f, 65.5f, 64.4f, 60.2f, 63.0f, 67.4f, 64.9f, 72.3f, 77.5f, 78.5f, 80.6f, 82.0f, 85.0f, 91.3f, 91.4f, 90.6f, 95.2f } },
        { 44100, { -4.1f, 20.5f, 5.6f, 6.8f, 30.3f, 34.0f, 20.8f, 27.6f, 32.9f, 42.1f, 46.5f, 55.8f, 63.0f, 75.0f, 83.9f, 91.2f, 102.7f, 110.4f, 117.1f, 126.7f, 135.0f, 139.5f, 146.1f, 150.2f, 159.2f } },
        { 48000, { -1.5f, 14.2f, -2.2f, 15.2f, 7.2f, 19.6f, 5.8f, 31.4f, 28.9f, 41.1f, 43.0f, 55.2f, 63.0f, 76.0f, 84.3f, 91.4f, 104.0f, 111.6f, 118.3f, 127.6f, 135.3f, 139.0f, 145.4f, 152.4f, 161.6f } },
        { 88200, { -285.5f, -300.6f, -276.9f, -231.9f, -193.3f, -135.1f, -121.5f, -80.7f, -52.4f, -22.5f, 10.7f, 35.4f, 63.0f, 91.3f, 111.0f, 132.7f, 155.3f, 176.9f, 193.9f, 211.3f, 232.5f, 245.2f, 258.1f, 274.5f, 288.5f } },
        { 96000, { -291.2f, -285.8f, -271.9f, -238.3f, -196.7f, -161.2f, -125.9f, -88.0f, -52.6f, -23.5f, 8.8f, 35.4f, 63.0f, 88.3f, 110.8f, 131.1f, 155.8f, 176.0f, 194.6f, 211.2f, 232.3f, 245.2f, 257.0f, 274.3f, 289.5f } },
        { 176400, { -702.9f, -748.5f, -668.7f, -570.2f, -495.7f, -372.5f, -324.5f, -251.0f, -181.6f, -118.1f, -51.4f, 9.9f, 63.0f, 174.3f, 165.4f, 215.3f, 263.5f, 309.8f, 340.8f, 382.3f, 418.1f, 453.4f, 485.1f, 514.5f, 543.5f } },
        { 192000, { -710.3f, -711.8f, -668.4f, -564.0f, -494.3f, -414.5f, -328.2f, -251.0f, -179.7f, -116.9f, -49.5f, 12.2f, 63.0f, 159.0f, 164.9f, 214.2f, 263.8f, 312.6f, 341.0f, 379.9f, 421.7f, 454.8f, 488.7f, 514.4f, 542.7f } },
    };
}
