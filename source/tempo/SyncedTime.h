#pragma once

#include "NoteTime.h"

#include <optional>

/** The delay time while Sync is on: the division's length at the host's tempo, folded into what the
    loop can do. A new division or a new tempo is taken at once. While the tempo ramps, the time
    moves only once it is a step away (the loop makes each move with a matched second read head,
    since a time that slides bends the pitch of every repeat); once the tempo holds, it lands on the
    exact time. */
class SyncedTime
{
public:
    static constexpr double stepShare = 0.01;     // a ramp moves the time in steps of 1 %
    static constexpr double settleSeconds = 0.05; // the tempo held this long: the exact time

    void prepare (double sampleRate) noexcept;

    /** Takes the division at the last tempo at once. */
    void reset (int division) noexcept;

    /** One block: the division, the host's tempo if it gave one (otherwise the last one it gave, or
        120 bpm), and the block's length. Returns the time to use in ms. */
    double process (int division, std::optional<double> bpm, int numSamples) noexcept;

    double getMilliseconds() const noexcept { return used; }
    double getBpm() const noexcept { return bpm; }

private:
    double target (int division) const noexcept;

    double sampleRate = 44100.0;
    double bpm = veltrane::defaultBpm;
    double used = 500.0, lastTarget = 500.0;
    int lastDivision = -1;
    double heldFor = 0.0; // samples the target has not moved
};
