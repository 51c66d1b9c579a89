#include "VeltraneDelay.h"
#include "dsp/pitch/PitchGrid.h"

#include <cmath>
#include <new>

namespace
{
// What may enter the echo memory: tiny values become exact zeros so the loop dies away
// cleanly, and a non-finite value never gets in, so one bad sample cannot poison the loop.
float echoSample (float x) noexcept
{
    return (std::isfinite (x) && std::abs (x) >= VeltraneDelay::snapToZeroBelow) ? x : 0.0f;
}
} // namespace

VeltraneDelay::VeltraneDelay() = default;
VeltraneDelay::~VeltraneDelay()
{
    worker.stop();
}

void VeltraneDelay::prepare (double newSampleRate, int maximumBlockSize)
{
    juce::ignoreUnused (maximumBlockSize);
    sampleRate = newSampleRate;

    rebuildPitchShifter();

    // Pieces a whole number of the stretcher's feed units, so they fall on the same samples as
    // its units, and no longer than the shortest line: the shortest time less the longest
    // through-delay.
    auto longestThrough = 0.0;

    for (auto semitones : { -12.0f, 0.0f, 12.0f })
        longestThrough = juce::jmax (longestThrough, shifters.getThroughDelaySamples (semitones));

    const auto maxPiece = PieceClock::pieceLengthFor (sampleRate, std::round (minTimeSeconds * sampleRate) - longestThrough,
                                                      (int) RubberBandCore::feedUnit);
    pieces.prepare (maxPiece);
    line.prepare (sampleRate, maxPiece, (int) (maxDelaySeconds * (float) sampleRate));
    echoTap.setSize (2, maxPiece);
    shiftedTap.setSize (2, maxPiece);
    shifters.prepare (sampleRate, maxPiece);

    // The through-delay at ratio 1 is a whole number of samples where the stretcher runs at the
    // host rate or half of it; elsewhere the nearest one is within half a sample.
    unison.prepare (sampleRate, shifters.hasShifter() ? (int) std::lround (shifters.getThroughDelaySamples (0.0f)) : 1);
    pitchGlide.prepare (sampleRate);
    routing.prepare (sampleRate);
    feedbackGain.reset (sampleRate, rampSeconds);
    wetShare.reset (sampleRate, rampSeconds);

    reset();
}

void VeltraneDelay::release()
{
    worker.stop();
}

void VeltraneDelay::setRealtime (bool isRealtime) noexcept
{
    realtime = isRealtime;
    shifters.setInStep (! realtime);
}

void VeltraneDelay::rebuildPitchShifter()
{
    worker.stop();
    shifters.setShifters (nullptr, nullptr);

    if (! (sampleRate >= (double) FastRubberBandPitchShifter::minSampleRate
           && sampleRate <= (double) FastRubberBandPitchShifter::maxSampleRate))
        return;

    auto ratio = PitchGrid::ratioOf (juce::jlimit (-12.0f, 12.0f, parameters.pitchSemitones));

    if (! std::isfinite (ratio) || ratio <= 0.1f)
        ratio = 1.0f;

    try
    {
        std::unique_ptr<FastRubberBandPitchShifter> built[2];
        const auto lead = (int) std::lround (leadSeconds * sampleRate);

        for (auto& shifter : built)
        {
            shifter = std::make_unique<FastRubberBandPitchShifter> ((int) sampleRate, 2, ratio, lead);
            shifter->initialize();

            if (! shifter->isReady())
                shifter.reset();
        }

        std::vector<FastRubberBandPitchShifter*> toWork { built[0].get(), built[1].get() };
        shifters.setShifters (std::move (built[0]), std::move (built[1]));
        shifters.setInStep (! realtime);
        worker.start (toWork);
    }
    catch (const std::bad_alloc&)
    {
        shifters.setShifters (nullptr, nullptr);
    }
}

void VeltraneDelay::reset() noexcept
{
    pitchGlide.reset (juce::jlimit (-12.0f, 12.0f, parameters.pitchSemitones));
    shifters.reset (pitchGlide.getApplied());
    routing.reset (parameters.mode);
    feedbackGain.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (parameters.feedbackDb));
    wetShare.setCurrentAndTargetValue (parameters.mixPercent / 100.0f);
    unison.reset (settledAtUnison());
    shifterAsleep = false;
    holdUnison = false;
    warmingFor = 0;
    quietFor = 0;

    echoTap.clear();
    shiftedTap.clear();
    throughDelay = shifters.getThroughDelaySamples (pitchGlide.getApplied());
    pieceTarget = lineDelayFor (throughDelay);
    line.reset (pieceTarget);
    pieces.reset();
}

void VeltraneDelay::setParameters (const Parameters& p) noexcept
{
    const auto finiteOr = [] (float value, float fallback) { return std::isfinite (value) ? value : fallback; };

    const auto timeMs = finiteOr (p.timeMs, parameters.timeMs);

    if (p.followsTempo && timeMs != parameters.timeMs)
        line.requestMatchedMove();

    parameters.timeMs = timeMs;
    parameters.followsTempo = p.followsTempo;
    parameters.feedbackDb = finiteOr (p.feedbackDb, parameters.feedbackDb);
    parameters.mixPercent = juce::jlimit (0.0f, 100.0f, finiteOr (p.mixPercent, parameters.mixPercent));
    parameters.pitchSemitones = juce::jlimit (-12.0f, 12.0f, finiteOr (p.pitchSemitones, parameters.pitchSemitones));
    parameters.mode = static_cast<EchoMode> (juce::jlimit (0, 2, (int) p.mode));

    routing.setMode (parameters.mode);
    pitchGlide.setTarget (parameters.pitchSemitones);
    feedbackGain.setTargetValue (juce::Decibels::decibelsToGain (parameters.feedbackDb));
    wetShare.setTargetValue (parameters.mixPercent / 100.0f);
}

// The set time less the pitch stage's through-delay, in whole samples: a fractional delay would
// read every pass through linear interpolation, a gentle lowpass that adds up over the repeats.
double VeltraneDelay::lineDelayFor (double through) const noexcept
{
    const auto seconds = juce::jlimit (minTimeSeconds, maxTimeSeconds, 0.001f * parameters.timeMs);
    const auto echo = std::round ((double) seconds * sampleRate);
    return juce::jlimit ((double) pieces.getMaximumPieceLength(), (double) line.getMaximumDelaySamples(),
                         std::round (echo - through));
}

// Pitch 0 reached and staying: the shifter sits at ratio 1 exactly, the ratio the plain delay
// stands in for.
bool VeltraneDelay::settledAtUnison() const noexcept
{
    return shifters.hasShifter() && ! pitchGlide.isGliding()
        && std::abs (pitchGlide.getTarget()) < 0.5f / (float) PitchGrid::stepsPerSemitone;
}

void VeltraneDelay::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();

    if (block.getNumChannels() < 2)
        return;

    auto* left = block.getChannelPointer (0);
    auto* right = block.getChannelPointer (1);
    pieces.process (
        (int) block.getNumSamples(), [this] { startPiece(); },
        [&] (int start, int count) { processPiece (left + start, right + start, count); });
}

// What moves once per piece: the pitch, the line's target with it, the pitch stage's fades and the
// routing's reopening.
void VeltraneDelay::startPiece() noexcept
{
    const auto piece = pieces.getMaximumPieceLength();

    if (pitchGlide.advance (piece))
        shifters.moveTo (pitchGlide.getApplied());

    throughDelay = shifters.getThroughDelaySamples (pitchGlide.getApplied());
    pieceTarget = lineDelayFor (throughDelay);

    const auto atUnison = settledAtUnison();
    sleepOrWakeShifter (atUnison);
    unison.setSettled (atUnison || holdUnison);

    if (! shifterAsleep)
        shifters.startPiece (pitchGlide.getApplied(), ! pitchGlide.isGliding() && ! atUnison, piece);

    routing.startPiece (line.getDelaySamples() + throughDelay);
}

// The stretcher costs as much fed silence as fed music, and at pitch 0 the plain delay is heard in
// its place, so it is fed only while it may be heard. It sleeps once the plain delay has taken over
// at pitch 0, or once nothing but silence has gone into the line for longer than anything in it
// takes to come out through the stretcher. It wakes restarted at the pitch in use: its output is
// silence for its through-delay, which is what it would have given, and then its tap's. Waking at
// pitch 0, the plain delay stays until then; waking to sound, the sound is at least a line delay
// away, which is time enough.
void VeltraneDelay::sleepOrWakeShifter (bool atUnison) noexcept
{
    const auto piece = pieces.getMaximumPieceLength();
    const auto lineDelay = juce::jmax (line.getDelaySamples(), pieceTarget);
    const auto silent = (double) quietFor > lineDelay + throughDelay + shifterRingSeconds * sampleRate;
    const auto unheard = atUnison && unison.getShare() >= 1.0f && ! holdUnison;
    const auto sleep = shifters.hasShifter() && (silent || unheard);

    if (shifterAsleep && ! sleep)
    {
        shifters.reset (pitchGlide.getApplied());
        warmingFor = (int64_t) std::ceil (throughDelay) + piece;
        holdUnison = unison.getShare() >= 1.0f;
    }

    shifterAsleep = sleep;
    warmingFor = juce::jmax ((int64_t) 0, warmingFor - piece);

    if (warmingFor == 0)
        holdUnison = false;
}

void VeltraneDelay::processPiece (float* left, float* right, int numSamples) noexcept
{
    routing.advance (numSamples);

    auto* tapLeft = echoTap.getWritePointer (0);
    auto* tapRight = echoTap.getWritePointer (1);
    auto* shiftedLeft = shiftedTap.getWritePointer (0);
    auto* shiftedRight = shiftedTap.getWritePointer (1);

    line.read (tapLeft, tapRight, numSamples, pieceTarget);

    if (shifterAsleep)
        shiftedTap.clear (0, numSamples);

    if (shifterAsleep || shifters.process (tapLeft, tapRight, shiftedLeft, shiftedRight, numSamples))
        unison.process (tapLeft, tapRight, shiftedLeft, shiftedRight, numSamples);
    else
        shiftedTap.clear (0, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto inLeft = left[i];
        const auto inRight = right[i];
        const auto frame = routing.process (inLeft, inRight, shiftedLeft[i], shiftedRight[i], feedbackGain.getNextValue());
        const auto intoLeft = echoSample (frame.intoLeft), intoRight = echoSample (frame.intoRight);
        line.write (intoLeft, intoRight);
        quietFor = (intoLeft != 0.0f || intoRight != 0.0f) ? 0 : quietFor + 1;

        const auto wet = wetShare.getNextValue();
        left[i] = (1.0f - wet) * inLeft + wet * frame.heardLeft;
        right[i] = (1.0f - wet) * inRight + wet * frame.heardRight;
    }
}
