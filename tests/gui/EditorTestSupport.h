#pragma once

// In-process editor helpers: a processor with its editor open, lookup of the editor's controls by
// where they sit, snapshots, and pixel measurements on them.

#include <gtest/gtest.h>

#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>

namespace juce
{
// JUCE's own message loop step (juce_linux_Messaging.cpp). Plug-in builds leave out the modal
// dispatch loops, and a label's text field reports Return and Escape through posted messages.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace veltrane::editortest
{
/** Delivers every message already posted (text field key handling, async updates). */
inline void deliverPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

struct OpenEditor
{
    OpenEditor()
        : editor (processor.createEditor())
    {
    }
    ~OpenEditor() { editor = nullptr; }

    /** The child of type T whose bounds in the editor are exactly these. */
    template <typename T>
    T& childAt (juce::Rectangle<int> bounds)
    {
        for (auto* child : editor->getChildren())
            if (auto* typed = dynamic_cast<T*> (child); typed != nullptr && child->getBounds() == bounds)
                return *typed;

        throw std::runtime_error ("the editor has no such child at " + bounds.toString().toStdString());
    }

    juce::RangedAudioParameter& parameter (const juce::String& id)
    {
        auto* p = processor.parameters.getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    float value (const juce::String& id) { return processor.parameters.getRawParameterValue (id)->load(); }

    /** A host or automation change: not through the editor. */
    void setFromHost (const juce::String& id, float plainValue)
    {
        auto& p = parameter (id);
        p.setValueNotifyingHost (p.convertTo0to1 (plainValue));
    }

    juce::Image snapshot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }

    /** The editor's own background painting only, without any child. */
    juce::Image background()
    {
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g (image);
        editor->paint (g);
        return image;
    }

    VeltranePitchedDelayAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** What the host hears: gestures and values per parameter index. */
struct HostLog : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++values[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[index]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[index]; }

    void clear()
    {
        values.clear();
        begins.clear();
        ends.clear();
    }

    std::map<int, int> values, begins, ends;
};

/** Weighted centre of the pixels of an image, with pixel centres at +0.5. */
struct Centroid
{
    double x = 0.0, y = 0.0, weight = 0.0;
};

inline Centroid weightedCentroid (const juce::Image& image, std::function<double (int, int, juce::Colour)> weightOf)
{
    Centroid c;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto w = weightOf (x, y, image.getPixelAt (x, y)); w > 0.0)
            {
                c.x += w * (x + 0.5);
                c.y += w * (y + 0.5);
                c.weight += w;
            }

    if (c.weight > 0.0)
    {
        c.x /= c.weight;
        c.y /= c.weight;
    }

    return c;
}

inline int maxChannelDifference (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()));
}
} // namespace veltrane::editortest
