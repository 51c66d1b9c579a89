#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

class FastRubberBandPitchShifter;

/** The shifter in use, and a second one that takes over from it once a pitch move has settled: a
    stretcher that has been through moves runs late by a fraction of a millisecond per pass, which
    the loop cannot see. The spare is reset at the new pitch, fed the same tap until its output has
    caught up (its through-delay), crossfaded in over 20 ms, and swapped in. Without a spare the
    loop still works; its timing after moves just drifts a little. */
class ShifterHandover
{
public:
    static constexpr double crossfadeSeconds = 0.02;

    ShifterHandover();
    ~ShifterHandover();

    /** Sizes the spare's buffer for pieces of up to maxPiece. Allocates. */
    void prepare (double sampleRate, int maxPiece);

    /** Takes the shifters to use (either may be null). */
    void setShifters (std::unique_ptr<FastRubberBandPitchShifter> inUse, std::unique_ptr<FastRubberBandPitchShifter> spare);

    /** Resets the shifter in use at a pitch in place and calls off any handover. */
    void reset (float semitones) noexcept;

    /** Moves the shifter in use, and a spare on its way in, to a pitch. */
    void moveTo (float semitones) noexcept;

    /** Once per piece, with the pitch in use and whether it has settled away from 0: starts a
        handover, lets the spare catch up, crossfades, and swaps. */
    void startPiece (float semitones, bool settledAwayFromUnison, int pieceLength) noexcept;

    /** Runs the tap through the shifter in use (and a spare on its way in); false, with nothing
        written, when there is no shifter ready. */
    bool process (const float* tapLeft, const float* tapRight, float* shiftedLeft, float* shiftedRight,
                  int numSamples) noexcept;

    /** The through-delay of the shifter in use at a pitch, in samples; 0 without one. */
    double getThroughDelaySamples (float semitones) const noexcept;

    /** Both shifters work in step, or leave their work to a worker. */
    void setInStep (bool inStep) noexcept;

    /** Both shifters' catch-ups. */
    uint64_t getCatchUps() const noexcept;

    bool hasShifter() const noexcept { return shifter != nullptr; }
    const FastRubberBandPitchShifter* getShifter() const noexcept { return shifter.get(); }
    bool isHandingOver() const noexcept { return stage != Stage::idle; }

private:
    enum class Stage
    {
        idle,
        warming,
        crossfading
    };

    std::unique_ptr<FastRubberBandPitchShifter> shifter, spare;
    juce::AudioBuffer<float> spareBuffer;
    Stage stage = Stage::idle;
    double countdown = 0.0;
    bool shifterMoved = false, spareMoved = false; // moved since its last reset
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> spareShare { 0.0f };
};
