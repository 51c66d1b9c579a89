#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace veltrane::render
{
struct PlotData
{
    const std::vector<float>& left;
    const std::vector<float>& right;
    double sampleRate;
    juce::String title, subtitle;
};

/** A picture of a rendered result: both channels' waveforms on top and a spectrogram of their
    sum below, on a shared time axis in seconds, with a logarithmic frequency axis in Hz so that
    each repeat's step up or down in pitch shows as a step in the picture. */
juce::Image drawRenderPlot (const PlotData& data);
} // namespace veltrane::render
