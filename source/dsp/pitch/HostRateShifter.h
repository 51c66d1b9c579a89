#pragma once

#include "RubberBandCore.h"
#include "../HalfbandFilter.h"
#include "../FloatFifo.h"

#include <memory>
#include <vector>

/** Runs the RubberBandCore off the host rate where the stretcher should not run at the host's own:
    at half the rate above maxStretcherRate, at two, four or eight times it below minStretcherRate,
    one octave per pair of halfband filters. Every call still takes and gives exactly numSamples
    per channel at the host rate, and the through-delay it reports includes the filters'. */
class HostRateShifter
{
public:
    /** Builds the core and the filters for a host rate. Allocates; throws what the allocations throw. */
    void prepare (int hostRate, size_t numChannels, int step, int lowestStep, int highestStep);

    /** Empties the filters and queues and restarts the core. */
    void reset();

    void release() noexcept;

    /** Transposes numSamples (1 to maxSamplesPerCall) per channel. Real-time safe. */
    void process (const float* const* input, float* const* output, size_t numSamples) noexcept;

    /** The through-delay at a pitch, in host samples, filters included. */
    double getThroughDelaySamples (double semitones) const noexcept;

    RubberBandCore& getCore() noexcept { return core; }
    const RubberBandCore& getCore() const noexcept { return core; }

    static constexpr int maxSamplesPerCall = 8192;
    static constexpr int maxStretcherRate = 192000;

    /** Below this host rate the stretcher runs at two, four or eight times the host rate: its
        window is a fixed number of samples, so at low rates it smears and mistimes the repeats,
        and at 32 kHz its resampler still grows tables on pitch moves after the warm-up. */
    static constexpr int minStretcherRate = 44100;

    struct RateFactors
    {
        int decimation = 1, oversampling = 1, oversamplingStages = 0;
    };
    static RateFactors rateFactorsFor (int hostRate) noexcept;

    /** The rate the stretcher runs at for a host rate. */
    static int stretcherRateFor (int hostRate) noexcept;

    /** The delay of the halfband pairs around the stretcher, in host samples, for a host rate. */
    static double resamplingDelaySamples (int hostRate) noexcept;

private:
    void processHalfRate (const float* const* input, float* const* output, size_t numSamples) noexcept;
    void processOversampled (const float* const* input, float* const* output, size_t numSamples) noexcept;

    RubberBandCore core;
    int hostRate = 0;
    size_t numChannels = 0;
    RateFactors factors;

    // Half rate: one decimator and one interpolator per channel.
    std::vector<HalfbandFilter> decimators, interpolators;
    std::vector<std::vector<float>> lowRateIn, lowRateOut;
    std::vector<const float*> lowRateInPointers;
    std::vector<float*> lowRateOutPointers;
    std::vector<std::unique_ptr<FloatFifo>> hostRateFifos;
    std::vector<float> pendingInput; // a lone host sample per channel waiting for its pair
    bool inputPending = false;

    // Two to eight times: per channel, one interpolator and one decimator per octave, the host-rate
    // octave first.
    std::vector<HalfbandFilter> upsamplers, downsamplers; // [channel * oversamplingStages + stage]
    std::vector<std::vector<float>> highRateIn, highRateOut;
    std::vector<const float*> highRateInPointers;
    std::vector<float*> highRateOutPointers;
    static constexpr size_t maxOversampledChunk = 512; // host samples per pass through the stretcher
};
