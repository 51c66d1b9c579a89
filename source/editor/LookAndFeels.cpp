// How the editor's knobs and sliders are drawn over the background artwork.

#include "PluginEditor.h"

#include <cmath>

// A bar-style slider is a filled rectangle. Any other style is drawn as a 2 px rail along the
// centre line, the value part of it stroked in the track colour, then a round thumb at the value
// unless the slider has two values.
void HorizontalSliderLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                                    float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                                    juce::Slider& slider)
{
    if (slider.isBar())
    {
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        // A horizontal bar fills from the left edge to sliderPos; a vertical one fills from
        // sliderPos down to the bottom.
        g.fillRect (slider.isHorizontal()
                        ? juce::Rectangle<float> ((float) x, (float) y + 0.5f, sliderPos - (float) x, (float) height - 1.0f)
                        : juce::Rectangle<float> ((float) x + 0.5f, sliderPos, (float) width - 1.0f,
                                                  (float) y + ((float) height - sliderPos)));
        return;
    }

    const auto isTwoValue = style == juce::Slider::TwoValueVertical || style == juce::Slider::TwoValueHorizontal;
    const auto isThreeValue = style == juce::Slider::ThreeValueVertical || style == juce::Slider::ThreeValueHorizontal;
    const auto horizontal = slider.isHorizontal();
    const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    // A vertical slider's rail runs from bottom to top: with x 0, width 30, y 0 and height 200,
    // start is (15, 200) and end is (15, 0).
    const juce::Point<float> start (horizontal ? (float) x : (float) x + (float) width * 0.5f,
                                    horizontal ? (float) y + (float) height * 0.5f : (float) (y + height));
    const juce::Point<float> end (horizontal ? (float) (x + width) : start.x, horizontal ? start.y : (float) y);

    // Maps a pixel position along the slider's axis to the matching point on the rail.
    auto along = [&] (float position)
    { return horizontal ? juce::Point<float> (position, start.y) : juce::Point<float> (start.x, position); };

    juce::Path rail;
    rail.startNewSubPath (start);
    rail.lineTo (end);
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.strokePath (rail, stroke);

    // With two values the track runs between the min and max thumbs; with three, from the min
    // thumb to the middle value; with one, from the rail's start to the value.
    const auto trackFrom = (isTwoValue || isThreeValue) ? along (minSliderPos) : start;
    const auto trackTo = isTwoValue ? along (maxSliderPos) : along (sliderPos);

    juce::Path valueTrack;
    valueTrack.startNewSubPath (trackFrom);
    valueTrack.lineTo (trackTo);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.strokePath (valueTrack, stroke);

    if (! isTwoValue)
    {
        // The value from getSliderThumbRadius is used here as the diameter, so the thumb is a 15
        // px circle.
        const auto diameter = (float) getSliderThumbRadius (slider);
        g.setColour (slider.findColour (juce::Slider::thumbColourId));
        g.fillEllipse (juce::Rectangle<float> (diameter, diameter).withCentre (along (sliderPos)));
    }
}

// JUCE's slider layout also reads this to inset the track, which keeps the thumb from being
// clipped at either end.
int HorizontalSliderLookAndFeel::getSliderThumbRadius (juce::Slider&)
{
    return 15;
}

void VeltranePitchedDelayAudioProcessorEditor::CenterKnobLAF::drawRotarySlider (juce::Graphics& g, int x, int y, int width,
                                                                                int height, float sliderPos,
                                                                                float rotaryStartAngle, float rotaryEndAngle,
                                                                                juce::Slider&)
{
    // A 2 px inset keeps the 2 px outline inside the component.
    const juce::Rectangle<float> area ((float) x + 2.0f, (float) y + 2.0f, (float) width - 4.0f, (float) height - 4.0f);

    g.setColour (juce::Colour (0xff021625));
    g.fillEllipse (area);
    g.setColour (juce::Colours::white);
    g.drawEllipse (area, 2.0f);

    // Rotary angles count clockwise from twelve o'clock while cos and sin count from three
    // o'clock, so a quarter turn is taken off: angle 0 becomes -pi/2, which puts the dot straight
    // above the centre.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle) - juce::MathConstants<float>::halfPi;
    const auto radius = 0.5f * juce::jmin (area.getWidth(), area.getHeight());
    const auto distance = 0.7f * radius;
    // The dot's size follows the knob's width, at 12 % of it.
    const auto dotDiameter = 0.12f * area.getWidth();

    // The dot sits at 70 % of the radius, measured from the area's centre.
    const juce::Point<float> dotCentre (area.getX() + radius + distance * std::cos (angle),
                                        area.getY() + radius + distance * std::sin (angle));

    g.fillEllipse (juce::Rectangle<float> (dotDiameter, dotDiameter).withCentre (dotCentre));
}

void VeltranePitchedDelayAudioProcessorEditor::SmallRotarySliderLookAndFeel::drawRotarySlider (
    juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
    juce::Slider& slider)
{
    g.setColour (juce::Colours::white);
    g.drawEllipse ((float) x + 0.5f, (float) y + 0.5f, (float) width - 1.0f, (float) height - 1.0f, 1.0f);

    // The pointer's length is based on 85 % of half the smaller side.
    const auto r = 0.85f * juce::jmin ((float) width * 0.5f, (float) height * 0.5f);

    juce::Path pointer;
    // The pointer is built upright around the origin: 10 % of r wide, running from -r - 2.8 to
    // -0.05 r - 2.8, so its outer end reaches 2.8 px past r. It is then rotated and moved to the
    // centre.
    pointer.addRoundedRectangle (-0.05f * r, -r - 2.8f, 0.1f * r, 0.95f * r, 0.2f, 0.2f);

    // There is no quarter-turn offset here, because the pointer already points up at angle 0.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    pointer.applyTransform (
        juce::AffineTransform::rotation (angle).translated ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f));
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillPath (pointer);
}

void SyncSwitchLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                                              bool shouldDrawButtonAsDown)
{
    const juce::Colour cyan (0xff00d1ff);
    const auto on = button.getToggleState();
    // The bounds leave room around the pill for the glow.
    const auto pill = button.getLocalBounds().toFloat().reduced (2.5f);
    const auto radius = pill.getHeight() * 0.5f;

    if (on)
    {
        // Two halo rings, at 2 px and 1 px out, with alpha 0.12 and 0.24, so the glow fades
        // outward.
        for (const auto spread : { 2.0f, 1.0f })
        {
            g.setColour (cyan.withAlpha (0.24f / spread));
            g.drawRoundedRectangle (pill.expanded (spread), radius + spread, 1.0f);
        }

        // Pressing a lit switch deepens its fill from 0.2 to 0.34.
        g.setColour (cyan.withAlpha (shouldDrawButtonAsDown ? 0.34f : 0.2f));
        g.fillRoundedRectangle (pill, radius);
        g.setColour (cyan);
        g.drawRoundedRectangle (pill, radius, 1.2f);
    }
    else
    {
        // An unlit switch gets a faint wash only while pressed.
        if (shouldDrawButtonAsDown)
        {
            g.setColour (cyan.withAlpha (0.12f));
            g.fillRoundedRectangle (pill, radius);
        }

        g.setColour (juce::Colour (shouldDrawButtonAsHighlighted ? 0xff7891a8 : 0xff4d6378));
        g.drawRoundedRectangle (pill, radius, 1.0f);
    }

    g.setColour (on ? juce::Colours::white : juce::Colour (shouldDrawButtonAsHighlighted ? 0xffd0dbe5 : 0xff9babbb));
    g.setFont (font);
    // The kerning follows every letter, the last too: half of it shifted back centres the ink.
    g.drawText (button.getButtonText(), pill.translated (-0.5f * font.getExtraKerningFactor() * font.getHeight(), 0.0f),
                juce::Justification::centred, false);
}
