#include "HalfbandFilter.h"

#include <cmath>

namespace
{
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;

    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }

    return sum;
}
} // namespace

HalfbandFilter::HalfbandFilter()
    : history (2 * (size_t) numTaps, 0.0f)
{
    constexpr double beta = 9.0;
    const auto window = [] (int n)
    {
        const auto r = (double) (n - centre) / (double) centre;
        return besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
    };

    // Sinc at a quarter of the higher rate: the even offsets from the centre are zero.
    for (int n = 0; n < numTaps; ++n)
    {
        const auto offset = n - centre;

        if (offset % 2 != 0)
        {
            const auto x = juce::MathConstants<double>::pi * 0.5 * offset;
            sideTaps.push_back ((float) (0.5 * std::sin (x) / x * window (n)));
        }
    }
}

void HalfbandFilter::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0f);
    writeIndex = 0;
}

void HalfbandFilter::push (float x) noexcept
{
    history[(size_t) writeIndex] = x;
    history[(size_t) (writeIndex + numTaps)] = x;
    writeIndex = (writeIndex + 1) % numTaps;
}

float HalfbandFilter::decimate (float first, float second) noexcept
{
    push (first);
    push (second);

    // history[writeIndex .. writeIndex + numTaps) holds the inputs, oldest first.
    const auto* window = history.data() + writeIndex;
    auto sum = 0.5f * window[centre];

    for (size_t k = 0; k < sideTaps.size(); ++k)
        sum += sideTaps[k] * window[2 * k];

    return sum;
}

void HalfbandFilter::interpolate (float x, float& first, float& second) noexcept
{
    // Zero-stuffed input filtered at twice the gain: one phase is the side taps over the low-rate
    // history, the other only the centre tap, a plain delay.
    push (x);
    const auto* window = history.data() + writeIndex; // the last numTaps low-rate inputs, oldest first
    const auto newest = numTaps - 1;

    auto sum = 0.0f;
    for (size_t k = 0; k < sideTaps.size(); ++k)
        sum += sideTaps[k] * window[newest - (int) k];

    first = 2.0f * sum;
    second = window[newest - centre / 2];
}
