#pragma once

// Measurement helpers for delay tests: test signals, the arrival time and level of each echo,
// and the pitch of a tone. Plain C++ on float arrays, so any test can use them.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace veltrane::test
{
constexpr double pi = 3.14159265358979323846;

/** Two channels of audio, as plain vectors. */
struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo (int numSamples = 0)
        : left ((size_t) numSamples)
        , right ((size_t) numSamples)
    {
    }

    int size() const noexcept { return (int) left.size(); }
    std::vector<float>& operator[] (int ch) { return ch == 0 ? left : right; }
    const std::vector<float>& operator[] (int ch) const { return ch == 0 ? left : right; }

    /** Adds a signal into one channel (or both with channel < 0) from sample start on. */
    void add (const std::vector<float>& signal, int start, int channel)
    {
        for (int ch = 0; ch < 2; ++ch)
            if (channel < 0 || channel == ch)
                for (size_t i = 0; i < signal.size() && start + (int) i < size(); ++i)
                    (*this)[ch][(size_t) start + i] += signal[i];
    }
};

/** Where two stereo streams first differ, sample for sample, over [begin, end) of a against b from
    bBegin on; -1 where they are the same. The renders that must match bit for bit report this
    rather than a dump of both. */
inline long firstDifference (const Stereo& a, int begin, int end, const Stereo& b, int bBegin)
{
    for (int i = begin; i < end; ++i)
    {
        const auto j = (size_t) (bBegin + i - begin);

        if (a.left[(size_t) i] != b.left[j] || a.right[(size_t) i] != b.right[j])
            return i;
    }

    return -1;
}

/** A sine burst with raised-cosine edges. fadeSeconds < 0 gives a full Hann window, which
        keeps a short burst compact in time; a short fade leaves a long steady tone for pitch work. */
inline std::vector<float> makeToneBurst (double sampleRate, double frequencyHz, double durationSeconds, float amplitude,
                                         double fadeSeconds = -1.0)
{
    const auto length = std::max (1, (int) std::lround (durationSeconds * sampleRate));
    const auto fade = fadeSeconds < 0.0 ? length / 2 : std::min (length / 2, (int) std::lround (fadeSeconds * sampleRate));
    std::vector<float> burst ((size_t) length);

    for (int i = 0; i < length; ++i)
    {
        double envelope = 1.0;
        const auto fromEdge = std::min (i, length - 1 - i);

        if (fade > 0 && fromEdge < fade)
            envelope = 0.5 - 0.5 * std::cos (pi * (fromEdge + 0.5) / fade);

        burst[(size_t) i] = (float) (amplitude * envelope * std::sin (2.0 * pi * frequencyHz * i / sampleRate));
    }

    return burst;
}

/** A Hann-windowed burst of white noise: a short, broadband event like a click or a drum hit,
        repeatable from its seed. Its flat spectrum passes a formant-preserving shifter at full level. */
inline std::vector<float> makeNoiseBurst (double sampleRate, double durationSeconds, float amplitude, unsigned seed = 1)
{
    const auto length = std::max (1, (int) std::lround (durationSeconds * sampleRate));
    std::vector<float> burst ((size_t) length);
    auto state = seed * 2654435761u + 12345u;

    for (int i = 0; i < length; ++i)
    {
        state = state * 1664525u + 1013904223u;
        const auto white = (double) (state >> 8) / (double) (1u << 24) * 2.0 - 1.0;
        const auto envelope = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / length);
        burst[(size_t) i] = (float) (amplitude * envelope * white);
    }

    return burst;
}

/** A tone of the given fundamental with its harmonics up to maxHarmonicHz at 1/k amplitude (a
        band-limited sawtooth), with raised-cosine edges of fadeSeconds. amplitude scales the fundamental. */
inline std::vector<float> makeHarmonicBurst (double sampleRate, double fundamentalHz, double maxHarmonicHz,
                                             double durationSeconds, float amplitude, double fadeSeconds)
{
    const auto length = std::max (1, (int) std::lround (durationSeconds * sampleRate));
    const auto fade = std::min (length / 2, (int) std::lround (fadeSeconds * sampleRate));
    std::vector<float> burst ((size_t) length);

    for (int i = 0; i < length; ++i)
    {
        double sum = 0.0;
        for (int k = 1; k * fundamentalHz <= maxHarmonicHz; ++k)
            sum += std::sin (2.0 * pi * k * fundamentalHz * i / sampleRate) / k;

        const auto fromEdge = std::min (i, length - 1 - i);
        const auto envelope = fromEdge < fade ? 0.5 - 0.5 * std::cos (pi * (fromEdge + 0.5) / fade) : 1.0;
        burst[(size_t) i] = (float) (amplitude * envelope * sum);
    }

    return burst;
}

/** A steady sine. */
inline std::vector<float> makeSine (int numSamples, double frequency, double sampleRate, float amplitude)
{
    std::vector<float> sine ((size_t) std::max (0, numSamples));

    for (int i = 0; i < numSamples; ++i)
        sine[(size_t) i] = amplitude * (float) std::sin (2.0 * pi * frequency * i / sampleRate);

    return sine;
}

/** The triangle a pitch sweep follows: 0 -> 1 -> -1 -> 0 as phase goes from 0 to 1. */
inline double sweepTriangle (double phase)
{
    return phase < 0.25 ? 4.0 * phase : phase < 0.75 ? 2.0 - 4.0 * phase : 4.0 * phase - 4.0;
}

/** Sum of squares over [begin, end), clipped to the signal. */
inline double energy (const float* x, int numSamples, int begin, int end)
{
    begin = std::max (0, begin);
    end = std::min (numSamples, end);
    double sum = 0.0;

    for (int i = begin; i < end; ++i)
        sum += (double) x[i] * x[i];

    return sum;
}

/** Mean square over [begin, end) in dB. */
inline double meanSquareDb (const float* x, int numSamples, int begin, int end);

/** The largest difference between neighbouring samples: what a click shows as. */
inline double largestStep (const std::vector<float>& x)
{
    double largest = 0.0;

    for (size_t i = 1; i < x.size(); ++i)
        largest = std::max (largest, (double) std::abs (x[i] - x[i - 1]));

    return largest;
}

/** The largest step a clean sine of this peak level and frequency makes. */
inline double sineStep (double peakLevel, double frequency, double sampleRate)
{
    return 2.0 * peakLevel * std::sin (pi * frequency / sampleRate);
}

/** Largest magnitude over [begin, end), clipped to the signal. */
inline float peak (const float* x, int numSamples, int begin, int end)
{
    float m = 0.0f;

    for (int i = std::max (0, begin); i < std::min (numSamples, end); ++i)
        m = std::max (m, std::abs (x[i]));

    return m;
}

inline double meanSquareDb (const float* x, int numSamples, int begin, int end)
{
    return 10.0 * std::log10 (energy (x, numSamples, begin, end) / std::max (1, end - begin) + 1.0e-30);
}

/** The energy-weighted mean position in [begin, end), in samples; a pitch shifter smears a burst
        in time, but it keeps the centre of its energy where the burst was. -1 when the window is silent. */
inline double energyCentroid (const float* x, int numSamples, int begin, int end)
{
    begin = std::max (0, begin);
    end = std::min (numSamples, end);
    double weighted = 0.0, sum = 0.0;

    for (int i = begin; i < end; ++i)
    {
        const auto e = (double) x[i] * x[i];
        weighted += e * i;
        sum += e;
    }

    return sum > 0.0 ? weighted / sum : -1.0;
}

struct Echo
{
    double centroid = -1.0; // samples from the start of the signal, -1 when silent
    double energy = 0.0;    // sum of squares in the echo's window
};

/** Measures the echoes of an event whose energy is centred at eventCentroid, assuming they come
        every spacing samples: echo n (1..count) is looked for in the window n * spacing +- spacing / 2. */
inline std::vector<Echo> measureEchoes (const float* x, int numSamples, double eventCentroid, double spacing, int count)
{
    std::vector<Echo> echoes;

    for (int n = 1; n <= count; ++n)
    {
        const auto centre = eventCentroid + n * spacing;
        const auto begin = (int) std::lround (centre - 0.5 * spacing);
        const auto end = (int) std::lround (centre + 0.5 * spacing);
        echoes.push_back ({ energyCentroid (x, numSamples, begin, end), energy (x, numSamples, begin, end) });
    }

    return echoes;
}

/** Amplitude ratio of two energies measured over windows that hold the whole events. */
inline double levelRatio (double energyOf, double energyOfReference)
{
    return energyOfReference > 0.0 ? std::sqrt (energyOf / energyOfReference) : 0.0;
}

inline double gainToDecibels (double gain)
{
    return gain > 0.0 ? 20.0 * std::log10 (gain) : -200.0;
}

inline double centsBetween (double frequency, double reference)
{
    return 1200.0 * std::log2 (frequency / reference);
}

namespace detail
{
inline void fft (std::vector<std::complex<double>>& a)
{
    const auto n = a.size();

    for (size_t i = 1, j = 0; i < n; ++i)
    {
        auto bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }

    for (size_t len = 2; len <= n; len <<= 1)
    {
        const auto angle = -2.0 * pi / (double) len;
        const std::complex<double> step (std::cos (angle), std::sin (angle));

        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0, 0.0);

            for (size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Magnitude of the Hann-windowed spectrum at one frequency.
inline double magnitudeAt (const std::vector<double>& windowed, double frequency, double sampleRate)
{
    const auto w = 2.0 * pi * frequency / sampleRate;
    std::complex<double> sum (0.0, 0.0);
    const std::complex<double> rotation (std::cos (-w), std::sin (-w));
    std::complex<double> phasor (1.0, 0.0);

    for (auto v : windowed)
    {
        sum += v * phasor;
        phasor *= rotation;
    }

    return std::abs (sum);
}
} // namespace detail

/** The frequency of the strongest partial between lowHz and highHz in x[0..numSamples), in Hz:
        the peak of a zero-padded, Hann-windowed spectrum, refined to a small fraction of a cent on the
        spectrum itself. Good to well under a cent for a steady tone of a few dozen cycles. 0 if silent. */
inline double estimateFrequency (const float* x, int numSamples, double sampleRate, double lowHz, double highHz)
{
    if (numSamples < 16)
        return 0.0;

    std::vector<double> windowed ((size_t) numSamples);

    for (int i = 0; i < numSamples; ++i)
        windowed[(size_t) i] = x[i] * (0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / numSamples));

    size_t size = 1;
    while (size < (size_t) numSamples * 4)
        size <<= 1;

    std::vector<std::complex<double>> spectrum (size);
    for (size_t i = 0; i < windowed.size(); ++i)
        spectrum[i] = windowed[i];

    detail::fft (spectrum);

    const auto binHz = sampleRate / (double) size;
    const auto firstBin = std::max<size_t> (1, (size_t) std::floor (lowHz / binHz));
    const auto lastBin = std::min (size / 2 - 1, (size_t) std::ceil (highHz / binHz));
    size_t best = firstBin;

    for (auto k = firstBin; k <= lastBin; ++k)
        if (std::abs (spectrum[k]) > std::abs (spectrum[best]))
            best = k;

    if (std::abs (spectrum[best]) <= 0.0)
        return 0.0;

    // Golden-section search for the true peak within one padded bin either side.
    auto a = (best - 1.0) * binHz, b = (best + 1.0) * binHz;
    const auto ratio = 0.5 * (std::sqrt (5.0) - 1.0);
    auto c = b - ratio * (b - a), d = a + ratio * (b - a);
    auto fc = detail::magnitudeAt (windowed, c, sampleRate), fd = detail::magnitudeAt (windowed, d, sampleRate);

    while (b - a > 1.0e-4 * binHz)
    {
        if (fc > fd)
        {
            b = d;
            d = c;
            fd = fc;
            c = b - ratio * (b - a);
            fc = detail::magnitudeAt (windowed, c, sampleRate);
        }
        else
        {
            a = c;
            c = d;
            fc = fd;
            d = a + ratio * (b - a);
            fd = detail::magnitudeAt (windowed, d, sampleRate);
        }
    }

    return 0.5 * (a + b);
}

/** Amplitude of a steady sine of known frequency in x[0..numSamples), by correlation. */
inline double sineAmplitude (const float* x, int numSamples, double frequency, double sampleRate)
{
    double re = 0.0, im = 0.0, weight = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto w = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / numSamples);
        const auto phase = 2.0 * pi * frequency * i / sampleRate;
        re += w * x[i] * std::cos (phase);
        im += w * x[i] * std::sin (phase);
        weight += w;
    }

    return weight > 0.0 ? 2.0 * std::sqrt (re * re + im * im) / weight : 0.0;
}
} // namespace veltrane::test
