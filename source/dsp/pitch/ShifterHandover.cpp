/*
 * Keeps a pitch shifter in use and a spare, and once per piece startPiece moves a handover through
 * three stages: idle, warming and crossfading. In idle nothing happens until the shifter in use
 * has been moved and the pitch has settled away from unison. Then the spare is reset at that pitch
 * and warms for its through-delay plus one piece. It is crossfaded in linearly over
 * crossfadeSeconds and swapped with the shifter in use. process always runs the shifter in use,
 * and outside idle also the spare into spareBuffer. prepare must come first, and pieces must not
 * exceed its maxPiece.
 */
#include "ShifterHandover.h"
#include "VeltraneDelay.h"

ShifterHandover::ShifterHandover() = default;
ShifterHandover::~ShifterHandover() = default;

void ShifterHandover::prepare (double sampleRate, int maxPiece)
{
    spareBuffer.setSize (2, maxPiece);
    spareShare.reset (sampleRate, crossfadeSeconds);
}

void ShifterHandover::setShifters (std::unique_ptr<FastRubberBandPitchShifter> inUse,
                                   std::unique_ptr<FastRubberBandPitchShifter> second)
{
    shifter = std::move (inUse);
    // A spare is kept only beside a shifter in use; without one the second is dropped.
    spare = shifter != nullptr ? std::move (second) : nullptr;
    stage = Stage::idle;
}

void ShifterHandover::reset (float semitones) noexcept
{
    if (shifter != nullptr)
    {
        shifter->setPitchSemitones (semitones);

        // Nobody else calls the shifter while the audio thread runs, so the lock is free; if it
        // were not, the shifter would be in use elsewhere and is left alone.
        shifter->tryReset();
    }

    stage = Stage::idle;
    // A freshly reset shifter counts as unmoved, so no handover starts until the next moveTo.
    shifterMoved = spareMoved = false;
    spareShare.setCurrentAndTargetValue (0.0f);
}

void ShifterHandover::moveTo (float semitones) noexcept
{
    shifterMoved = true;

    if (shifter != nullptr)
        shifter->setPitchSemitones (semitones);

    // A spare on its way in follows too, so the crossfade never meets two pitches.
    if (stage != Stage::idle)
    {
        spare->setPitchSemitones (semitones);
        spareMoved = true;
    }
}

void ShifterHandover::startPiece (float semitones, bool settledAwayFromUnison, int pieceLength) noexcept
{
    if (spare == nullptr || shifter == nullptr)
        return;

    switch (stage)
    {
        case Stage::idle:
            if (shifterMoved && settledAwayFromUnison)
            {
                spare->setPitchSemitones (semitones);

                // It is heard only once warm, wherever its frames fall: no need to run the lead in.
                if (spare->tryReset (false))
                {
                    stage = Stage::warming;
                    // The spare was just reset at this pitch, so it starts unmoved.
                    spareMoved = false;
                    // Its output is silence until the tap has come through it.
                    countdown = spare->getThroughDelaySamples() + (double) pieceLength;
                }
            }
            break;

        case Stage::warming:
            // With a through-delay of 700 and pieces of 512, the countdown starts at 1212 and
            // reads 700, then 188, then -324. By that third warming call the spare has processed
            // 1536 samples, so the crossfade begins on the fourth piece.
            countdown -= (double) pieceLength;

            if (countdown <= 0.0)
            {
                stage = Stage::crossfading;
                spareShare.setCurrentAndTargetValue (0.0f);
                spareShare.setTargetValue (1.0f);
            }
            break;

        case Stage::crossfading:
            if (! spareShare.isSmoothing())
            {
                // The old shifter becomes the spare for the next handover. A move made during the
                // handover carries over through spareMoved.
                std::swap (shifter, spare);
                shifterMoved = spareMoved;
                stage = Stage::idle;
                spareShare.setCurrentAndTargetValue (0.0f);
            }
            break;
    }
}

bool ShifterHandover::process (const float* tapLeft, const float* tapRight, float* shiftedLeft, float* shiftedRight,
                               int numSamples) noexcept
{
    if (shifter == nullptr || ! shifter->isReady())
        return false;

    const float* taps[] { tapLeft, tapRight };
    float* shifted[] { shiftedLeft, shiftedRight };
    // The shifter in use keeps being fed throughout, so it stays current if a handover is called
    // off by reset.
    shifter->process (taps, shifted, numSamples);

    if (stage == Stage::idle)
        return true;

    auto* spareLeft = spareBuffer.getWritePointer (0);
    auto* spareRight = spareBuffer.getWritePointer (1);
    float* spareOut[] { spareLeft, spareRight };
    // Fed the same tap while warming even though unheard. numSamples must fit spareBuffer's
    // maxPiece.
    spare->process (taps, spareOut, numSamples);

    if (stage == Stage::crossfading)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto share = spareShare.getNextValue();
            // Linear blend: share 0.25 with 1.0 in use and 0.0 from the spare gives 0.75.
            shiftedLeft[i] += share * (spareLeft[i] - shiftedLeft[i]);
            shiftedRight[i] += share * (spareRight[i] - shiftedRight[i]);
        }
    }

    return true;
}

double ShifterHandover::getThroughDelaySamples (float semitones) const noexcept
{
    return shifter != nullptr ? shifter->getThroughDelaySamplesAt (semitones) : 0.0;
}

void ShifterHandover::setInStep (bool inStep) noexcept
{
    // Both get the same mode, so a swapped-in spare behaves like the one it replaces.
    for (auto* s : { shifter.get(), spare.get() })
        if (s != nullptr)
            s->setInStep (inStep);
}

uint64_t ShifterHandover::getCatchUps() const noexcept
{
    uint64_t total = 0;

    for (auto* s : { shifter.get(), spare.get() })
        if (s != nullptr)
            total += s->getCatchUps();

    return total;
}
