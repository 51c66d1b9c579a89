#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** How the echoes travel: within each channel, or bouncing between them with the input entering on
    one side. The values are the mode parameter's choice indices. */
enum class EchoMode
{
    pingPongLeft = 0,
    classic = 1,
    pingPongRight = 2
};

/** The loop's routing: what goes back into each channel of the line, and a change of it without a
    click. On a new mode the echoes in the loop fade out of the output and none of them goes back
    in; the tap stays shut until what comes round was written in the new routing. */
class Routing
{
public:
    static constexpr double fadeSeconds = 0.02;

    /** What one frame sends: heard at the output, and written into the line. */
    struct Frame
    {
        float heardLeft, heardRight, intoLeft, intoRight;
    };

    void prepare (double sampleRate) noexcept { gate.reset (sampleRate, fadeSeconds); }

    /** Jumps to a mode, open. */
    void reset (EchoMode newMode) noexcept
    {
        mode = newMode;
        gate.setCurrentAndTargetValue (1.0f);
        waiting = false;
        samplesSinceChange = 0.0;
    }

    void setMode (EchoMode newMode) noexcept
    {
        if (newMode == mode)
            return;

        mode = newMode;
        gate.setTargetValue (0.0f);
        waiting = true;
        samplesSinceChange = 0.0;
    }

    /** Once per piece, with the time a sample takes round the loop: reopens the tap once the first
        sample written in the new routing comes round. */
    void startPiece (double roundTripSamples) noexcept
    {
        if (waiting && samplesSinceChange >= roundTripSamples)
        {
            gate.setTargetValue (1.0f);
            waiting = false;
        }
    }

    /** Counts a piece's samples towards the reopening; before it is worked. */
    void advance (int numSamples) noexcept
    {
        if (waiting)
            samplesSinceChange += numSamples;
    }

    /** One frame: the input, the shifted tap and the feedback gain. The cross-fed tap is counted
        once, so the loop gain of a ping-pong round trip is feedback squared and the echoes always
        die away. */
    Frame process (float inLeft, float inRight, float shiftedLeft, float shiftedRight, float feedback) noexcept
    {
        const auto open = gate.getNextValue();
        const auto heardLeft = open * shiftedLeft;
        const auto heardRight = open * shiftedRight;
        const auto recirculate = waiting ? 0.0f : 1.0f;
        const auto backLeft = recirculate * heardLeft;
        const auto backRight = recirculate * heardRight;

        switch (mode)
        {
            case EchoMode::pingPongLeft:
                return { heardLeft, heardRight, feedback * (0.5f * (inLeft + inRight) + backRight), feedback * backLeft };
            case EchoMode::pingPongRight:
                return { heardLeft, heardRight, feedback * backRight, feedback * (0.5f * (inLeft + inRight) + backLeft) };
            case EchoMode::classic:
            default:
                return { heardLeft, heardRight, feedback * (inLeft + backLeft), feedback * (inRight + backRight) };
        }
    }

private:
    EchoMode mode = EchoMode::classic;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gate { 1.0f };
    bool waiting = false;
    double samplesSinceChange = 0.0;
};
