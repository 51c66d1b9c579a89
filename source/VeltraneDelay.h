#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <vector>

#include "FloatFifo.h"
#include "HalfbandResampler.h"

namespace veltrane
{
/** A level in dB as a gain; -100 dB and below is silence. The processor's gains and the loop's
    feedback use the same conversion. */
inline float decibelsToGain (float dB) noexcept
{
    return dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f;
}
} // namespace veltrane

namespace RubberBand
{
class RubberBandStretcher;
}

/** Stereo real-time pitch shifter around RubberBand's R3 stretcher with a fixed-size process call:
    every call consumes and produces exactly numSamples per channel.

    The ratio moves on the running stretcher (setPitchScale), so a pitch move never empties it.
    The through-delay depends on the ratio: getThroughDelaySamples() gives it for the ratio in use,
    and the output queue starts with enough silence that it never runs dry at any ratio. Where the
    host rate is above what the stretcher takes, the stretcher runs at half the rate between a
    pair of halfband filters; below 44.1 kHz, at two to eight times the rate between such pairs. */
class FastRubberBandPitchShifter
{
public:
    FastRubberBandPitchShifter (int sampleRate, size_t numChannels, float pitchScale);
    ~FastRubberBandPitchShifter();

    /** Builds the stretcher and all buffers and runs the stretcher once over every ratio it may
        meet, so that moving the ratio later allocates nothing. isReady() tells
        whether it worked. Never throws. */
    void initialize();

    /** Transposes one block. Writes numSamples samples to every non-null output channel
        (nothing when output is null or numSamples < 1); silence, with the state untouched, when
        not ready, when a pointer is missing, when numSamples > maxSamplesPerCall, or when another
        thread holds the lock (it never waits for it). */
    void process (const float* const* input, float* const* output, int numSamples);

    /** Moves the ratio of the running stretcher, from the next unit it is fed on, limited to
        getLowestPitchScale()..getHighestPitchScale() and rounded to a 32nd of a semitone (about
        3 cents, below the smallest pitch step the ear tells apart): the grid of ratios the shifter
        ran the stretcher through while it was built. Real-time safe. */
    void setPitchScale (float ratio) noexcept;

    /** The ratio setPitchScale() settles on for a wanted one. */
    static float quantisePitchScale (float ratio) noexcept;

    static constexpr double ratioStepsPerSemitone = 32.0;

    /** Restarts the stretcher and empties the queues without reallocating; afterwards the
        through-delay is the same as after initialize(). */
    void reset();

    /** Like reset(), but gives up at once, returning false, if a call on another thread holds
        the lock. */
    bool tryReset();

    /** Releases the stretcher and every buffer. */
    void cleanup();

    bool isReady() const noexcept { return ready.load(); }

    /** The through-delay at the ratio in use, in host samples: input sample n comes out, transposed,
        centred on output sample n + this. Fractional; 0 when not ready. */
    double getThroughDelaySamples() const noexcept;

    /** The through-delay the shifter settles at for a ratio. */
    double getThroughDelaySamples (float ratio) const noexcept;

    /** getThroughDelaySamples(), rounded; 0 when not ready. */
    int getLatencySamples() const noexcept;

    int getSampleRate() const noexcept { return sampleRate; }
    int getStretcherRate() const noexcept { return stretcherRateFor (sampleRate); }
    float getPitchScale() const noexcept { return pitchScale; }
    float getLowestPitchScale() const noexcept { return lowestScale; }
    float getHighestPitchScale() const noexcept { return highestScale; }
    int getOptions() const noexcept { return options; }
    /** The silence the output starts with, in host samples. */
    size_t getQueuedSilence() const noexcept { return queuedSilence * (size_t) decimation / (size_t) oversampling; }

    /** Samples that had to be filled with silence because the stretcher had not delivered them
        in time, since initialize() or reset(). Stays 0 while the queue holds. */
    size_t getUnderrunSamples() const noexcept { return underrunSamples.load (std::memory_order_relaxed); }

    static constexpr int maxSamplesPerCall = 8192;
    static constexpr int minSampleRate = 8000;
    static constexpr int maxSampleRate = 384000;
    static constexpr int maxStretcherRate = 192000;

    /** Below this host rate the stretcher runs at two, four or eight times the host rate: its
        window is a fixed number of samples, so at low rates it smears and mistimes the repeats,
        and at 32 kHz its resampler still grows tables on pitch moves after the warm-up. */
    static constexpr int minStretcherRate = 44100;

    /** How far the stretcher runs off a host rate: a half above maxStretcherRate, 2, 4 or 8 times
        below minStretcherRate, one octave per pair of halfband filters. */
    struct RateFactors
    {
        int decimation = 1, oversampling = 1, oversamplingStages = 0;
    };
    static RateFactors rateFactorsFor (int hostRate) noexcept;

    /** The rate the stretcher runs at for a host rate. */
    static int stretcherRateFor (int hostRate) noexcept;

    /** The delay of the halfband pairs around the stretcher, in host samples, for a host rate. */
    static double resamplingDelaySamples (int hostRate) noexcept;

    /** The stretcher takes its input in units of this many samples counted from the start. */
    static constexpr size_t feedUnit = 64;

private:
    void resetLocked();
    void alignStart();
    void applyPendingPitchScale();
    void processAtStretcherRate (const float* const* input, float* const* output, size_t numSamples);
    void queueFromStretcher();
    void warmUp();
    double stretcherThroughDelay (float ratio) const noexcept;

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    std::unique_ptr<std::unique_ptr<FloatFifo>[]> outputFifos;
    std::unique_ptr<std::unique_ptr<float[]>[]> retrieveBuffers;
    std::unique_ptr<float*[]> retrievePointers; // the same buffers, as the stretcher takes them
    std::unique_ptr<const float*[]> inputPointers;
    std::vector<std::vector<float>> scaledInputs; // the unit being gathered, at the stretcher's working level
    size_t staged = 0;                            // samples of it gathered so far

    // Half-rate running (host rates above maxStretcherRate).
    int decimation = 1;
    std::vector<HalfbandFilter> decimators, interpolators;
    std::vector<std::vector<float>> lowRateIn, lowRateOut;
    std::vector<const float*> lowRateInPointers;
    std::vector<float*> lowRateOutPointers;
    std::unique_ptr<std::unique_ptr<FloatFifo>[]> hostRateFifos;
    std::vector<float> pendingInput; // a lone host sample per channel waiting for its pair
    bool inputPending = false;

    // Running at two to eight times the host rate (host rates below minStretcherRate): per channel,
    // one interpolator and one decimator per octave, the host-rate octave first.
    void processOversampled (const float* const* input, float* const* output, size_t numSamples);
    int oversampling = 1;
    int oversamplingStages = 0;
    std::vector<HalfbandFilter> upsamplers, downsamplers; // [channel * oversamplingStages + stage]
    std::vector<std::vector<float>> highRateIn, highRateOut;
    std::vector<const float*> highRateInPointers;
    std::vector<float*> highRateOutPointers;
    static constexpr size_t maxOversampledChunk = 512; // host samples per pass through the stretcher

    int sampleRate;
    size_t numChannels;
    float pitchScale;     // in use
    float requestedScale; // asked for by setPitchScale, applied at the next unit
    float lowestScale = 0.5f, highestScale = 2.0f;
    size_t fifoCapacity = 0;
    int options = 0;
    std::atomic<bool> ready { false };
    std::mutex mutex;

    size_t queuedSilence = 0;    // leading silence of the output queue, at the stretcher rate
    size_t samplesToSilence = 0; // what is left of the start delay

    // Through-delay at the stretcher's rate, on a grid of semitones from the lowest ratio up.
    std::vector<double> throughDelayTable;
    static constexpr double tableStepSemitones = 0.25;

    std::atomic<size_t> underrunSamples { 0 };

    JUCE_DECLARE_NON_COPYABLE (FastRubberBandPitchShifter)
};

//==============================================================================
/** The pitched echo loop: a stereo delay line whose tap goes through the pitch shifter and back
    in, in one of three routings, mixed with the input.

    Every setting moves without a step in the audio. A new delay time fades in from a second read
    head, so the echoes keep their pitch (a tape-like glide would bend every repeat again on each
    pass); the pitch glides on the running shifter; the delay line is shortened by the
    shifter's through-delay at the ratio in use, so every echo lands on the set time at every
    pitch; a new routing fades the old echoes out instead of cutting them; feedback and mix ramp.
    A host block of any length is worked in pieces no longer than the delay, so its echoes are the
    same as with short blocks. Settled at pitch 0, the echoes fade over to a plain delay of the
    shifter's through-delay, so they come back exact, sample for sample, however long they
    recirculate; the shifter keeps running beside it for the next move. Settled at any other
    pitch after a move, a second, freshly reset shifter takes over (the stretcher's timing drifts
    with the moves it has been through, and the loop cannot see it). */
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
        int mode = 1; // 0 "Ping-Pong L", 1 "Classic", 2 "Ping-Pong R"
    };

    VeltraneDelay();
    ~VeltraneDelay();

    /** Sizes the echo memory (4.5 s) and builds the shifter for the rate. Allocates; not on the
        audio thread. Jumps to the settings last given, with the loop empty. */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Empties the loop: echoes, the shifter's queues, every glide and fade; the settings stay and
        are reached at once. Real-time safe. */
    void reset() noexcept;

    /** New settings, once per block; the loop glides to them. Real-time safe. */
    void setParameters (const Parameters& newParameters) noexcept;

    /** Runs the loop over one block in place: left and right come in as the input and leave as
        the dry/wet mix. Any length. Real-time safe. */
    void process (float* left, float* right, int numSamples) noexcept;

    //==============================================================================
    /** Replaces the shifter by one for the current rate and pitch. Allocates: preparation only. */
    void rebuildPitchShifter();

    const Parameters& getParameters() const noexcept { return parameters; }
    double getSampleRate() const noexcept { return sampleRate; }
    const FastRubberBandPitchShifter* getPitchShifter() const noexcept { return pitchShifter.get(); }

    /** The second shifter, built with the first, that takes over after a pitch move. */
    const FastRubberBandPitchShifter* getSpareShifter() const noexcept { return spareShifter.get(); }
    int getMaximumDelaySamples() const noexcept { return delayLine.getMaximumDelayInSamples(); }

    /** The delay line's current delay and the one it glides to, in samples. */
    double getLineDelaySamples() const noexcept { return lineDelay; }
    double getTargetLineDelaySamples() const noexcept;

    /** The pitch the shifter is at now, in semitones (it glides to the set one). */
    float getCurrentPitchSemitones() const noexcept { return pitchGlide.getCurrentValue(); }

    /** The longest piece a block is worked in: never longer than the shortest delay. */
    int getMaximumPieceLength() const noexcept { return maxPiece; }

    /** How much of the echo comes from the plain delay instead of the shifter: 1 when settled at
        pitch 0, 0 elsewhere, fading between them. */
    float getUnisonShare() const noexcept { return unisonShare.getCurrentValue(); }

    /** Whether a fresh shifter is being brought in to take over from the one in use. */
    bool isRefreshingShifter() const noexcept { return refresh != Refresh::idle; }

    static constexpr float maxDelaySeconds = 4.5f;
    static constexpr float minTimeSeconds = 0.15f;
    static constexpr float maxTimeSeconds = 4.0f;
    static constexpr double pitchGlideSeconds = 0.05;
    static constexpr float glideStepSemitones = 1.0f / 16.0f; // the finest step a glide moves the stretcher by
    static constexpr double timeCrossfadeSeconds = 0.05; // a new time fades in over the old one
    static constexpr double glideLimitSeconds = 0.005;   // moves up to this glide instead
    static constexpr double delayGlideSeconds = 0.08;    // time constant of a glide
    static constexpr double maxDelaySlew = 0.1;          // a glide's read head at 0.9x to 1.1x speed at most
    static constexpr double rampSeconds = 0.02;          // feedback, mix, the routing fade and pitch 0's fade
    static constexpr float snapToZeroBelow = 3.1623e-5f; // about -90 dB

private:
    void startPiece() noexcept;
    void processPiece (float* left, float* right, int numSamples) noexcept;
    void advancePitch (int numSamples) noexcept;
    void mixInUnison (const float* tapLeft, const float* tapRight, float* shiftedLeft, float* shiftedRight,
                      int numSamples) noexcept;
    void advanceRefresh() noexcept;
    void mixInRefresh (const float* tapLeft, const float* tapRight, float* shiftedLeft, float* shiftedRight,
                       int numSamples) noexcept;
    bool settledAtUnison() const noexcept;
    double echoDelaySamples() const noexcept;

    Parameters parameters;
    double sampleRate = 44100.0;

    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delayLine { 48000 };
    std::unique_ptr<FastRubberBandPitchShifter> pitchShifter;
    juce::AudioBuffer<float> tapBuffer;     // the delay line's output: the shifter's input
    juce::AudioBuffer<float> shiftedBuffer; // the shifter's output
    int maxPiece = 128;
    int pieceOffset = 0;      // where the current piece stands
    double pieceTarget = 1.0; // the line delay the current piece glides to

    // The delay line's delay follows the set time less the shifter's through-delay: small moves
    // glide, a new time is crossfaded from a second read head.
    double lineDelay = 1.0;
    double nextLineDelay = 1.0;
    double glideCoefficient = 0.0, glideLimit = 0.0;
    double crossfade = 0.0, crossfadeStep = 0.0;
    bool crossfading = false;

    // Pitch glide, in semitones; the shifter is moved at most once per piece, by at least
    // glideStepSemitones until the glide ends. The ratio in use is kept beside its semitones so the
    // through-delay lookup each piece needs no pow().
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> pitchGlide { 0.0f };
    float appliedSemitones = 0.0f, appliedRatio = 1.0f;

    // At pitch 0 the echo is the tap delayed by the shifter's through-delay at ratio 1, exactly:
    // the stretcher at ratio 1 is close to that but not exact (a little gain per pass, and its
    // timing after pitch moves drifts by about half a millisecond), and the loop would add it up.
    std::vector<float> unisonLines[2];
    int unisonWrite = 0, unisonDelay = 0;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> unisonShare { 0.0f };

    // After the pitch has moved and settled, a spare shifter is reset at the new ratio, fed the
    // same tap until its output has caught up (its through-delay), crossfaded in, and swapped in.
    enum class Refresh
    {
        idle,
        warming,
        crossfading
    };
    std::unique_ptr<FastRubberBandPitchShifter> spareShifter;
    juce::AudioBuffer<float> spareBuffer;
    Refresh refresh = Refresh::idle;
    double refreshCountdown = 0.0;
    bool shifterMoved = false, spareMoved = false; // moved since the last reset
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> refreshShare { 0.0f };

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> feedbackGain { 0.5f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> wetShare { 1.0f };

    // A new routing: the echoes in the loop fade out, and the tap stays shut until what comes
    // round was written in the new routing.
    int mode = 1;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> echoGate { 1.0f };
    double samplesSinceRouting = 0.0;
    bool gateWaiting = false;

    JUCE_DECLARE_NON_COPYABLE (VeltraneDelay)
};
