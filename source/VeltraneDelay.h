#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "dsp/CrossfadeDelayLine.h"
#include "dsp/PieceClock.h"
#include "dsp/Routing.h"
#include "dsp/pitch/HostRateShifter.h"
#include "dsp/pitch/PitchGlide.h"
#include "dsp/pitch/ShifterHandover.h"
#include "dsp/pitch/ShifterLead.h"
#include "dsp/pitch/ShifterWorker.h"
#include "dsp/pitch/UnisonBypass.h"

/** Stereo real-time pitch shifter around RubberBand's R3 stretcher with a fixed-size process call:
    every call consumes and produces exactly numSamples per channel.

    The pitch moves on the running stretcher, so a move never empties it, on a grid of a 32nd of a
    semitone (PitchGrid). The through-delay depends on the pitch: getThroughDelaySamples() gives it
    for the one in use, and the output queue starts with enough silence that it never runs dry at
    any pitch. Where the host rate is far from what the stretcher takes, it runs at half or at two
    to eight times the rate (HostRateShifter).

    Its output may run a fixed lead behind its input (ShifterLead), and the through-delay includes
    it: then a ShifterWorker can do the stretcher's work ahead of the audio thread, which only
    hands samples over, and does the work itself in step or where the worker is late, with the
    same output bit for bit. Safe to reset or clean up from another thread: the audio thread never
    waits for it and gets silence meanwhile. */
class FastRubberBandPitchShifter
{
public:
    FastRubberBandPitchShifter (int sampleRate, size_t numChannels, float pitchScale, int leadSamples = 0);
    ~FastRubberBandPitchShifter();

    /** Builds the stretcher and all buffers and runs the stretcher once over every pitch it may
        meet, so that moving the pitch later allocates nothing. isReady() tells whether it worked.
        Never throws. */
    void initialize();

    /** Transposes one block. Writes numSamples samples to every non-null output channel
        (nothing when output is null or numSamples < 1); silence, with the state untouched, when
        not ready, when a pointer is missing, when numSamples > maxSamplesPerCall, or when another
        thread holds the lock (it never waits for it). */
    void process (const float* const* input, float* const* output, int numSamples) noexcept;

    /** Moves the pitch of the running stretcher, from the next unit it is fed on, held to its
        range and rounded to the grid. Real-time safe. */
    void setPitchSemitones (float semitones) noexcept;

    /** The same, for a frequency ratio. */
    void setPitchScale (float ratio) noexcept;

    /** The ratio setPitchScale() settles on for a wanted one. */
    static float quantisePitchScale (float ratio) noexcept;

    /** Restarts the stretcher and empties the queues without reallocating; afterwards the
        through-delay is the same as after initialize(). Waits for a slice the worker is in. */
    void reset();

    /** Restarts it in the stream, from the audio thread: what was still owed for earlier input
        comes out as silence, then the output is that of a fresh shifter, as after reset(). Gives
        up at once, returning false, if a call on another thread holds the lock. Real-time safe.
        A spare that is only warmed before it is heard may skip running the lead in (ShifterLead). */
    bool tryReset (bool asFresh = true) noexcept;

    /** Whether the caller works the stretcher itself in every call (the default), or leaves it to
        a worker and works only what the worker has not done in time. */
    void setInStep (bool shouldWorkInStep) noexcept { lead.setInStep (shouldWorkInStep); }

    /** For the worker: works one slice of the stream if one is due; true if it did. */
    bool workAhead() noexcept;

    /** Calls in which the caller had to do work the worker had not done in time. */
    uint64_t getCatchUps() const noexcept { return lead.getCatchUps(); }

    void takeWorkForTesting() noexcept { lead.takeWork(); }
    void releaseWorkForTesting() noexcept { lead.releaseWork(); }

    /** Releases the stretcher and every buffer. */
    void cleanup();

    bool isReady() const noexcept { return ready.load(); }

    /** The through-delay at the pitch asked for last, in host samples: input sample n comes out,
        transposed, centred on output sample n + this. Fractional; 0 when not ready. */
    double getThroughDelaySamples() const noexcept;

    /** The through-delay the shifter settles at for a ratio, and for a pitch in semitones. */
    double getThroughDelaySamples (float ratio) const noexcept;
    double getThroughDelaySamplesAt (float semitones) const noexcept;

    /** getThroughDelaySamples(), rounded; 0 when not ready. */
    int getLatencySamples() const noexcept;

    int getSampleRate() const noexcept { return sampleRate; }
    int getStretcherRate() const noexcept { return HostRateShifter::stretcherRateFor (sampleRate); }
    float getPitchScale() const noexcept;
    float getLowestPitchScale() const noexcept;
    float getHighestPitchScale() const noexcept;

    /** The silence the output starts with after initialize() or reset(), in host samples. */
    size_t getQueuedSilence() const noexcept;

    /** Samples that had to be filled with silence because the stretcher had not delivered them
        in time, since initialize() or reset(). Stays 0 while the queue holds. */
    size_t getUnderrunSamples() const noexcept { return lead.getShifter().getCore().getUnderrunSamples(); }

    static constexpr int maxSamplesPerCall = HostRateShifter::maxSamplesPerCall;
    static constexpr int minSampleRate = 8000;
    static constexpr int maxSampleRate = 384000;

private:
    ShifterLead lead;
    int sampleRate;
    int leadSamples;
    size_t numChannels;
    float initialScale;
    std::atomic<bool> ready { false };
    std::mutex mutex;

    JUCE_DECLARE_NON_COPYABLE (FastRubberBandPitchShifter)
};

//==============================================================================
/** The pitched echo loop: a stereo delay line whose tap goes through the pitch shifter and back
    in, in one of three routings, mixed with the input.

    Each piece of a block: the tap is read from the line (CrossfadeDelayLine), goes through the
    pitch stage (PitchGlide, ShifterHandover, UnisonBypass), is routed back into the line with the
    input (Routing), and is mixed with the input. The line is shortened by the shifter's
    through-delay at the pitch in use, so every echo lands on the set time at every pitch. Every
    setting moves without a step in the audio, and a host block of any length is worked in the same
    pieces (PieceClock), so its echoes are the same as with short blocks. */
class VeltraneDelay
{
public:
    /** Everything the loop is set by, in the parameters' own units. */
    struct Parameters
    {
        float timeMs = 300.0f;
        float feedbackDb = -6.0f;
        float mixPercent = 100.0f;
        float pitchSemitones = 0.0f;
        EchoMode mode = EchoMode::classic;
        // The time follows the tempo: each new time is reached by a matched second read head
        // (CrossfadeDelayLine::requestMatchedMove), never by a glide that would bend the repeats.
        bool followsTempo = false;
    };

    VeltraneDelay();
    ~VeltraneDelay();

    /** Sizes the echo memory (4.5 s) and builds the shifters for the rate. Allocates; not on the
        audio thread. Jumps to the settings last given, with the loop empty. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Empties the loop: echoes, the shifter's queues, every glide and fade; the settings stay and
        are reached at once. Real-time safe. */
    void reset() noexcept;

    /** New settings, once per block; the loop glides to them. Real-time safe. */
    void setParameters (const Parameters& newParameters) noexcept;

    /** Runs the loop over one block in place: its first two channels come in as the input and leave
        as the dry/wet mix (a block of fewer channels is left alone). Any length. Real-time safe. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** Replaces the shifters by ones for the current rate and pitch, and starts their worker.
        Allocates: preparation only. */
    void rebuildPitchShifter();

    /** Stops the worker; the loop still runs, doing the stretcher's work itself. */
    void release();

    /** In real time the worker does the stretcher's work ahead (the default); offline the audio
        thread does it in step. The sound is the same either way. Real-time safe. */
    void setRealtime (bool isRealtime) noexcept;

    /** Blocks in which the audio thread had to do work the worker had not done in time. */
    uint64_t getCatchUps() const noexcept { return shifters.getCatchUps(); }

    ShifterWorker& getWorker() noexcept { return worker; }

    /** Whether the stretcher is left unfed: settled at pitch 0, where the plain delay is heard
        instead, or with the loop silent. */
    bool isShifterAsleep() const noexcept { return shifterAsleep; }

    const Parameters& getParameters() const noexcept { return parameters; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** The longest piece a block is worked in: never longer than the shortest delay. */
    int getMaximumPieceLength() const noexcept { return pieces.getMaximumPieceLength(); }

    static constexpr float maxDelaySeconds = 4.5f;
    static constexpr float minTimeSeconds = 0.15f;
    static constexpr float maxTimeSeconds = 4.0f;
    static constexpr double rampSeconds = 0.02;          // feedback and mix
    static constexpr float snapToZeroBelow = 3.1623e-5f; // about -90 dB

    /** How far ahead of where it is heard the stretcher's work may be done: the worker's slack.
        The line is shortened by it, so it must leave a piece of the shortest delay over at the
        longest through-delay at every rate (it leaves at least 14 ms). */
    static constexpr double leadSeconds = 0.04;

    /** How long the stretcher still sounds after its input has gone silent, at the most. */
    static constexpr double shifterRingSeconds = 0.1;

private:
    void startPiece() noexcept;
    void processPiece (float* left, float* right, int numSamples) noexcept;
    bool settledAtUnison() const noexcept;
    void sleepOrWakeShifter (bool atUnison) noexcept;
    double lineDelayFor (double throughDelay) const noexcept;

    Parameters parameters;
    double sampleRate = 44100.0;

    PieceClock pieces;
    CrossfadeDelayLine line;
    PitchGlide pitchGlide;
    ShifterHandover shifters;
    UnisonBypass unison;
    Routing routing;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> feedbackGain { 0.5f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> wetShare { 1.0f };

    juce::AudioBuffer<float> echoTap;    // the line's output: the shifter's input
    juce::AudioBuffer<float> shiftedTap; // the pitch stage's output
    double pieceTarget = 1.0;            // the line delay the current piece moves to
    double throughDelay = 0.0;           // the pitch stage's, at the pitch in use
    bool realtime = true;

    // The stretcher sleeps while nobody would hear it, and wakes restarted.
    bool shifterAsleep = false;
    bool holdUnison = false;   // woken at pitch 0: the plain delay stays until the shifter is heard
    int64_t warmingFor = 0;    // samples until a woken shifter's output is its tap's
    int64_t quietFor = 0;      // samples since anything but silence went into the line

    ShifterWorker worker; // after the shifters: it stops before they go

    JUCE_DECLARE_NON_COPYABLE (VeltraneDelay)
};
