// Measures how far the pitch shifter's real through-delay lies from what it reports, for every
// stretcher rate (lower host rates run the stretcher at 44.1 to 88.2 kHz) and whole semitone, on tone bursts of 220 to 1760 Hz, and prints the corrected
// rows of source/dsp/pitch/ShifterBias.h. Run it after a RubberBand upgrade, paste the rows, run it again:
// the second run should print residuals of a sample or two.
//
//   build/tools/shifter-calibration/veltrane-shifter-calibration [rate ...]

#include "dsp/pitch/ShifterBias.h"
#include "VeltraneDelay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

double centroid (const std::vector<float>& x, size_t begin, size_t end)
{
    double weighted = 0.0, sum = 0.0;

    for (auto i = begin; i < std::min (end, x.size()); ++i)
    {
        const auto e = (double) x[i] * x[i];
        weighted += e * (double) i;
        sum += e;
    }

    return sum > 0.0 ? weighted / sum : -1.0;
}

/** What the shifter uses now at a stretcher rate: its own row, or the nearest one scaled to it. */
double currentRow (int rate, int semitone)
{
    const shifter_bias::Row* nearest = &shifter_bias::rows[0];

    for (const auto& row : shifter_bias::rows)
        if (std::abs (std::log ((double) row.rate / rate)) < std::abs (std::log ((double) nearest->rate / rate)))
            nearest = &row;

    return nearest->samples[semitone - shifter_bias::lowestSemitone] * (double) rate / (double) nearest->rate;
}

/** Median distance of the bursts' centroids from the reported through-delay, in samples. */
double residual (int rate, int semitone, double& spread)
{
    const auto ratio = (float) std::pow (2.0, semitone / 12.0);
    FastRubberBandPitchShifter shifter (rate, 2, ratio);
    shifter.initialize();

    if (! shifter.isReady() || shifter.getStretcherRate() != rate)
    {
        std::fprintf (stderr, "no shifter running the stretcher at %d Hz\n", rate);
        std::exit (1);
    }

    // Where a burst starts against the stretcher's hop grid moves its centroid by up to a
    // millisecond or two shifting down, so the bursts start at many offsets and the figure is
    // their mean.
    const double tones[] { 220.0, 330.0, 440.0, 660.0, 880.0, 1320.0, 1760.0 };
    constexpr size_t numBursts = 14;
    const auto spacing = (size_t) (0.4 * rate) + 97;
    const auto first = (size_t) (0.3 * rate);
    const auto length = (size_t) (0.12 * rate);
    const auto total = first + (numBursts + 1) * spacing;
    std::vector<float> input (total, 0.0f), left (total), right (total);

    for (size_t b = 0; b < numBursts; ++b)
        for (size_t i = 0; i < length; ++i)
        {
            // What the loop feeds the shifter for a -26 dBFS burst at -6 dB feedback, after
            // its snap of values below -90 dB to zero: the stretcher times a tone that rises
            // out of exact silence differently from one that rises out of a faint floor.
            const auto window = 0.5 - 0.5 * std::cos (2.0 * pi * (i + 0.5) / length);
            const auto x = (float) (0.025 * window * std::sin (2.0 * pi * tones[b % std::size (tones)] * i / rate));
            input[first + b * spacing + i] = std::abs (x) < VeltraneDelay::snapToZeroBelow ? 0.0f : x;
        }

    for (size_t offset = 0; offset < total; offset += 128)
    {
        const auto n = (int) std::min ((size_t) 128, total - offset);
        const float* in[] { input.data() + offset, input.data() + offset };
        float* out[] { left.data() + offset, right.data() + offset };
        shifter.process (in, out, n);
    }

    const auto reported = shifter.getThroughDelaySamples();
    std::vector<double> errors;

    for (size_t b = 0; b < numBursts; ++b)
    {
        const auto start = first + b * spacing;
        const auto in = centroid (input, start, start + length);
        const auto outStart = start + (size_t) reported - spacing / 4;
        const auto out = centroid (left, outStart, outStart + spacing);
        errors.push_back (out - in - reported);
    }

    if (std::getenv ("VELTRANE_VERBOSE") != nullptr)
    {
        std::fprintf (stderr, "  %d Hz %+d st:", rate, semitone);
        for (auto e : errors)
            std::fprintf (stderr, " %+.0f", e);
        std::fprintf (stderr, "\n");
    }

    // The mean without the two extremes at either end.
    std::sort (errors.begin(), errors.end());
    spread = errors.back() - errors.front();
    double sum = 0.0;
    for (size_t b = 2; b + 2 < numBursts; ++b)
        sum += errors[b];
    return sum / (double) (numBursts - 4);
}
} // namespace

int main (int argc, char** argv)
{
    std::vector<int> rates;

    for (int i = 1; i < argc; ++i)
        rates.push_back (std::atoi (argv[i]));

    if (rates.empty())
        rates = { 44100, 48000, 64000, 88200, 96000, 176400, 192000 };

    double worst = 0.0;

    for (const auto rate : rates)
    {
        std::printf ("        { %d, {", rate);

        for (int semitone = -12; semitone <= 12; ++semitone)
        {
            double spread = 0.0;
            const auto error = residual (rate, semitone, spread);
            worst = std::max (worst, std::abs (error));
            std::printf ("%s%.1ff", semitone == -12 ? " " : ", ", currentRow (rate, semitone) + error);
            std::fprintf (stderr, "%d Hz %+d st: residual %+.1f samples (%+.3f ms), spread over tones %.1f\n", rate, semitone,
                          error, 1000.0 * error / rate, spread);
        }

        std::printf (" } },\n");
        std::fflush (stdout);
    }

    std::fprintf (stderr, "largest residual %.1f samples\n", worst);
    return 0;
}
