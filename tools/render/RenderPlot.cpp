/*
 * Draws a 1400 × 900 picture of a stereo render: a title and subtitle, one waveform lane per
 * channel, and a spectrogram of the average of both channels on a logarithmic frequency axis. Time
 * and frequency grids and a dBFS colour scale frame the panels. drawRenderPlot lays out the panels
 * from the constants below and calls drawWaveLane for each channel. computeSpectrogram returns one
 * level per pixel, which heatColour maps over a 90 dB range ending at the loudest level rounded up
 * to 10 dB. FrequencyAxis converts between rows and frequencies both for the analysis and for the
 * axis labels, so the grid lines match the analysed rows.
 */
#include "RenderPlot.h"

#include <BinaryData.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>

namespace veltrane::render
{
namespace
{
constexpr int imageWidth = 1400, imageHeight = 900;
// With these margins, plotWidth is 1400 − 84 − 100 = 1216, spectrumTop is 78 + 184 + 8 + 26 = 296,
// and spectrumHeight is 900 − 58 − 296 = 546.
constexpr int left = 84, right = 100, top = 78, bottom = 58;
constexpr int laneHeight = 92, laneGap = 8, panelGap = 26;
constexpr int plotWidth = imageWidth - left - right;
constexpr int waveTop = top;
constexpr int spectrumTop = waveTop + 2 * laneHeight + laneGap + panelGap;
constexpr int spectrumHeight = imageHeight - bottom - spectrumTop;

// The top of the axis is later capped at half the sample rate: 32 kHz material gets 16 kHz, while
// 44.1 kHz material keeps 20 kHz.
constexpr double lowestHz = 40.0, highestHz = 20000.0;
constexpr float dynamicRangeDb = 90.0f;

const juce::Colour background { 0xff14151a }, panel { 0xff0b0c0f }, grid { 0x22ffffff }, text { 0xffd9dae2 },
    dimText { 0xff8d8f9c }, leftColour { 0xff5ec8e5 }, rightColour { 0xfff0a05a };

juce::Font productFont (bool bold, float height)
{
    // Both typefaces are made from the embedded font data once and shared by every later call.
    static const auto regular = juce::Typeface::createSystemTypefaceFor (BinaryData::DMSans_400Regular_ttf,
                                                                         (size_t) BinaryData::DMSans_400Regular_ttfSize);
    static const auto heavy =
        juce::Typeface::createSystemTypefaceFor (BinaryData::DMSans_700Bold_ttf, (size_t) BinaryData::DMSans_700Bold_ttfSize);
    return juce::Font (bold ? heavy : regular).withHeight (height);
}

// Magma-like: dark for silence, through purple and red to pale yellow at the loudest.
juce::Colour heatColour (float position)
{
    // The 256 colours are computed on first use. Positions outside 0 to 1 are clamped, so levels
    // under the floor are darkest and those above the top are brightest; 0.5 gives index 127.
    static const std::vector<juce::Colour> lookup = []
    {
        juce::ColourGradient gradient (juce::Colour (0xff000004), 0.0f, 0.0f, juce::Colour (0xfffcfdbf), 1.0f, 0.0f, false);
        const std::pair<double, juce::uint32> stops[] { { 0.13, 0xff1c1044 }, { 0.25, 0xff4f127b }, { 0.38, 0xff812581 },
                                                        { 0.50, 0xffb5367a }, { 0.63, 0xffe55064 }, { 0.75, 0xfffb8761 },
                                                        { 0.88, 0xfffec287 } };

        for (const auto& [at, argb] : stops)
            gradient.addColour (at, juce::Colour (argb));

        std::vector<juce::Colour> colours (256);

        for (size_t i = 0; i < colours.size(); ++i)
            colours[i] = gradient.getColourAtPosition ((double) i / 255.0);

        return colours;
    }();

    return lookup[(size_t) juce::jlimit (0, 255, (int) (position * 255.0f))];
}

double niceTimeStep (double seconds)
{
    // Picks the smallest step giving at most 12 intervals. For 10 s, 0.5 gives 20 intervals and
    // 1.0 gives 10, so the step is 1.0. Beyond 3600 s the step is 600.
    for (const auto step : { 0.1, 0.2, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0 })
        if (seconds / step <= 12.0)
            return step;

    return 600.0;
}

juce::String timeLabel (double seconds, double step)
{
    // Uses just enough decimals for the step: 2 for 0.25, 1 for 0.1, 0.2 and 0.5.
    const auto decimals = step >= 1.0 ? 0 : (step >= 0.5 || step == 0.2 || step == 0.1 ? 1 : 2);
    return juce::String (seconds, decimals);
}

juce::String hertzLabel (double hz)
{
    // Values of 1000 Hz and above are shown in kHz with a "k" suffix, lower ones as whole hertz.
    return hz >= 1000.0 ? juce::String (hz / 1000.0, 0) + "k" : juce::String ((int) hz);
}

struct FrequencyAxis
{
    double lowest, highest;

    // Row 0 is the top edge (highest frequency); rows grow downwards.
    double frequencyAt (double row) const { return highest * std::pow (lowest / highest, row / spectrumHeight); }

    // This is the inverse of frequencyAt, used to place the labelled grid lines.
    float rowOf (double hz) const { return (float) (spectrumHeight * std::log (highest / hz) / std::log (highest / lowest)); }
};

/** One column of magnitudes (dBFS for a full-scale sine) per pixel column and row. */
std::vector<float> computeSpectrogram (const PlotData& data, const FrequencyAxis& axis, float& loudest)
{
    const auto numSamples = (juce::int64) data.left.size();
    // The FFT is about 85 ms long, rounded to a power of two: at 48 kHz, 4080 samples round to
    // order 12, or 4096 points. The order is clamped to 10–15 (1024 to 32768 points).
    const auto order = juce::jlimit (10, 15, (int) std::round (std::log2 (data.sampleRate * 0.085)));
    juce::dsp::FFT fft (order);
    const auto size = fft.getSize();

    std::vector<float> window ((size_t) size);
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) size,
                                                              juce::dsp::WindowingFunction<float>::hann, false);

    // A full-scale sine through a Hann window peaks at size / 4.
    const auto reference = (float) size / 4.0f;
    // The reference holds because a Hann window sums to size / 2, and a sine's bin carries half of
    // that.
    const auto binHz = data.sampleRate / size;

    struct RowBins
    {
        double lowBin, highBin;
    };
    std::vector<RowBins> rows ((size_t) spectrumHeight);

    for (int row = 0; row < spectrumHeight; ++row)
        rows[(size_t) row] = { axis.frequencyAt (row + 1.0) / binHz, axis.frequencyAt ((double) row) / binHz };

    // The frame is twice the FFT size, as JUCE's in-place real transform needs.
    std::vector<float> frame ((size_t) size * 2);
    std::vector<float> pixels ((size_t) plotWidth * spectrumHeight);
    loudest = -200.0f;

    for (int column = 0; column < plotWidth; ++column)
    {
        // There is one frame per pixel column, centred on that column's moment. Samples before the
        // start or after the end are zero.
        const auto centre = (juce::int64) ((column + 0.5) * (double) numSamples / plotWidth);
        const auto start = centre - size / 2;

        std::fill (frame.begin(), frame.end(), 0.0f);

        for (int i = 0; i < size; ++i)
        {
            const auto position = start + i;

            if (position >= 0 && position < numSamples)
                frame[(size_t) i] = window[(size_t) i] * 0.5f * (data.left[(size_t) position] + data.right[(size_t) position]);
        }

        // Only bins 0 to size / 2 hold magnitudes afterwards, which bounds both branches below.
        fft.performFrequencyOnlyForwardTransform (frame.data(), true);

        for (int row = 0; row < spectrumHeight; ++row)
        {
            const auto [lowBin, highBin] = rows[(size_t) row];
            float magnitude;

            // Low rows span less than a bin and are interpolated at their centre, clamped so that
            // below + 1 stays within size / 2. Wider rows take the largest bin inside them, so
            // narrow peaks are kept.
            if (highBin - lowBin < 1.0)
            {
                // Finer than the bins here: interpolate between the two nearest.
                const auto at = juce::jlimit (0.0, (double) size / 2 - 1.001, 0.5 * (lowBin + highBin));
                const auto below = (int) at;
                const auto weight = (float) (at - below);
                magnitude = frame[(size_t) below] * (1.0f - weight) + frame[(size_t) below + 1] * weight;
            }
            else
            {
                magnitude = 0.0f;

                for (auto bin = (int) std::ceil (lowBin); bin <= juce::jmin ((int) highBin, size / 2); ++bin)
                    magnitude = juce::jmax (magnitude, frame[(size_t) bin]);
            }

            // Silence gives -200 dB rather than minus infinity.
            const auto level = juce::Decibels::gainToDecibels (magnitude / reference, -200.0f);
            pixels[(size_t) row * plotWidth + (size_t) column] = level;
            loudest = juce::jmax (loudest, level);
        }
    }

    return pixels;
}

// Draws a min/max envelope per pixel column. Because lowest and highest start at 0, each stroke
// reaches the centre line. Peaks beyond ±1 are clamped, and 2 px stay free at the edges.
void drawWaveLane (juce::Graphics& g, const std::vector<float>& samples, juce::Rectangle<int> area, juce::Colour colour,
                   const juce::String& name)
{
    g.setColour (panel);
    g.fillRect (area);
    g.setColour (grid);
    g.drawHorizontalLine (area.getCentreY(), (float) area.getX(), (float) area.getRight());

    const auto numSamples = (double) samples.size();
    const auto halfHeight = area.getHeight() * 0.5f - 2.0f;
    const auto centre = (float) area.getCentreY();
    g.setColour (colour);

    for (int column = 0; column < area.getWidth(); ++column)
    {
        const auto from = (size_t) (column * numSamples / area.getWidth());
        // Each column reads at least one sample, so material shorter than the lane still shows. An
        // empty vector leaves every stroke at the centre.
        const auto to = juce::jmax (from + 1, (size_t) ((column + 1) * numSamples / area.getWidth()));
        float lowest = 0.0f, highest = 0.0f;

        for (auto i = from; i < to && i < samples.size(); ++i)
        {
            lowest = juce::jmin (lowest, samples[i]);
            highest = juce::jmax (highest, samples[i]);
        }

        const auto x = (float) (area.getX() + column) + 0.5f;
        const auto y1 = centre - juce::jlimit (-1.0f, 1.0f, highest) * halfHeight;
        const auto y2 = centre - juce::jlimit (-1.0f, 1.0f, lowest) * halfHeight;
        g.drawLine (x, y1 - 0.5f, x, y2 + 0.5f, 1.0f);
    }

    g.setColour (dimText);
    g.setFont (productFont (true, 15.0f));
    // The channel name sits in a 30 px box ending 10 px left of the lane.
    g.drawText (name, area.withX (area.getX() - 40).withWidth (30), juce::Justification::centredRight);
}
} // namespace

juce::Image drawRenderPlot (const PlotData& data)
{
    juce::Image image (juce::Image::RGB, imageWidth, imageHeight, true);
    juce::Graphics g (image);
    g.fillAll (background);

    // A zero or negative sample rate gives a length of 0 instead of a division by zero.
    const auto seconds = data.sampleRate > 0.0 ? (double) data.left.size() / data.sampleRate : 0.0;
    const FrequencyAxis axis { lowestHz, juce::jmin (highestHz, data.sampleRate * 0.5) };

    // Title and settings.
    g.setColour (text);
    g.setFont (productFont (true, 24.0f));
    g.drawText (data.title, left, 14, plotWidth, 30, juce::Justification::centredLeft);
    g.setColour (dimText);
    g.setFont (productFont (false, 15.0f));
    g.drawText (data.subtitle, left, 44, plotWidth + right - 10, 20, juce::Justification::centredLeft);

    // Waveforms.
    const juce::Rectangle<int> leftLane (left, waveTop, plotWidth, laneHeight);
    const auto rightLane = leftLane.translated (0, laneHeight + laneGap);
    drawWaveLane (g, data.left, leftLane, leftColour, "L");
    drawWaveLane (g, data.right, rightLane, rightColour, "R");

    // Spectrogram.
    float loudest = -200.0f;
    const auto levels = computeSpectrogram (data, axis, loudest);
    // The top of the scale is the loudest level rounded up to 10 dB, but no lower than -100. A
    // loudest level of -3.2 gives a range of 0 to -90, and silence gives -100 to -190.
    const auto topDb = std::ceil (juce::jmax (loudest, -100.0f) / 10.0f) * 10.0f;
    const auto floorDb = topDb - dynamicRangeDb;

    juce::Image spectrum (juce::Image::RGB, plotWidth, spectrumHeight, false);
    {
        // The pixel data is written inside its own scope, so it is released before drawImageAt
        // reads the image.
        juce::Image::BitmapData pixels (spectrum, juce::Image::BitmapData::writeOnly);

        for (int row = 0; row < spectrumHeight; ++row)
            for (int column = 0; column < plotWidth; ++column)
                pixels.setPixelColour (
                    column, row, heatColour ((levels[(size_t) row * plotWidth + (size_t) column] - floorDb) / dynamicRangeDb));
    }
    g.drawImageAt (spectrum, left, spectrumTop);

    // Frequency axis.
    g.setFont (productFont (false, 14.0f));

    // Only labels inside the current axis are drawn, at the same logarithmic rows that
    // computeSpectrogram analysed.
    for (const auto hz : { 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        if (hz < axis.lowest || hz > axis.highest)
            continue;

        const auto y = (float) spectrumTop + axis.rowOf (hz);
        g.setColour (grid);
        g.drawHorizontalLine ((int) y, (float) left, (float) (left + plotWidth));
        g.setColour (dimText);
        g.drawText (hertzLabel (hz), left - 50, (int) y - 8, 42, 16, juce::Justification::centredRight);
    }

    {
        // The saved state keeps the rotation to this label only. Turning -90° about (20, centreY)
        // makes the text read upwards along the left edge.
        juce::Graphics::ScopedSaveState saved (g);
        const auto centreY = (float) (spectrumTop + spectrumHeight / 2);
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 20.0f, centreY));
        g.setColour (text);
        g.drawText ("frequency (Hz)", juce::Rectangle<float> (20.0f - 100.0f, centreY - 10.0f, 200.0f, 20.0f),
                    juce::Justification::centred);
    }

    // Time axis, with its grid through both panels.
    const auto step = niceTimeStep (seconds);

    // The small tolerance gives a tick at the very end when the length is a multiple of the step.
    // The jmax below avoids dividing by zero, so a length of 0 draws only the tick at 0.
    for (int tick = 0; tick * step <= seconds + 1.0e-9; ++tick)
    {
        const auto t = tick * step;
        const auto x = left + (int) std::round (t / juce::jmax (seconds, 1.0e-9) * plotWidth);
        g.setColour (grid);
        g.drawVerticalLine (x, (float) waveTop, (float) (rightLane.getBottom()));
        g.drawVerticalLine (x, (float) spectrumTop, (float) (spectrumTop + spectrumHeight));
        g.setColour (dimText);
        g.drawText (timeLabel (t, step), x - 30, spectrumTop + spectrumHeight + 6, 60, 16, juce::Justification::centred);
    }

    g.setColour (text);
    g.drawText ("time (s)", left, imageHeight - 28, plotWidth, 20, juce::Justification::centred);

    // Level scale of the spectrogram.
    const juce::Rectangle<int> scale (left + plotWidth + 18, spectrumTop, 14, spectrumHeight);

    // The top row shows the loudest colour (1.0) and the bottom row the floor (0.0).
    for (int row = 0; row < scale.getHeight(); ++row)
    {
        g.setColour (heatColour (1.0f - (float) row / (float) (scale.getHeight() - 1)));
        g.fillRect (scale.getX(), scale.getY() + row, scale.getWidth(), 1);
    }

    g.setColour (dimText);

    // The scale is labelled every 15 dB down from topDb, seven labels in all.
    for (int step10 = 0; step10 <= (int) dynamicRangeDb; step10 += 15)
    {
        const auto y = scale.getY() + (int) std::round (step10 / dynamicRangeDb * (scale.getHeight() - 1));
        g.drawText (juce::String ((int) (topDb - step10)), scale.getRight() + 4, y - 8, 40, 16, juce::Justification::centredLeft);
    }

    g.drawText ("dBFS", scale.getX() - 6, scale.getY() - 22, 50, 16, juce::Justification::centredLeft);
    return image;
}
} // namespace veltrane::render
