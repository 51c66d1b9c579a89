// Draws the editor's background artwork (1600 x 1200, twice the editor's 800 x 600) and writes it
// as an opaque PNG. Everything is laid out in editor pixels and drawn through a 2x transform, so
// the positions below read the same as the editor's layout code.
//
//   veltrane_artwork <output.png>

#include <juce_graphics/juce_graphics.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace
{
// Paints a background image at twice the editor's size and writes it to disk as a PNG. The layout
// constants are shared by every paint function, in editor pixels. drawArtwork first paints the
// background under a 2x transform. It then paints glow sources and a knob shadow onto separate
// full-size transparent layers and box-blurs them. These layers are laid over the background in a
// fixed order, with the crisp lines drawn in between and on top, and grain is added last. main
// turns any thrown error into exit code 1, and a wrong argument count into exit code 2.
constexpr int imageWidth = 1600;
constexpr int imageHeight = 1200;
// toArtwork scales every coordinate by this factor, so 800 x 600 editor pixels fill the 1600 x
// 1200 image; changing it alone would crop the drawing or leave part of the image empty.
constexpr float pixelScale = 2.0f;

// The editor's layout, in editor pixels.
const juce::Point<float> ringCentre { 400.0f, 275.0f }; // centre of the mode knob (300, 175, 200, 200)
constexpr float knobRadius = 100.0f;
// With the centre at (400, 275), the ring spans x 222 to 578 and reaches up to y 97; the dot grid,
// waves, axis and interior light all start from this radius.
constexpr float ringRadius = 178.0f; // clears the centre label's text, ends just above the knob row
// Only the width check in drawArtwork reads this area, through its centre y of 399.5.
const juce::Rectangle<float> centreLabelArea { 270.0f, 383.0f, 261.0f, 33.0f };
const float smallKnobCentresX[] { 246.0f, 322.0f, 399.0f, 476.0f, 553.0f };
constexpr float smallKnobCentreY = 475.0f;
constexpr float smallKnobRadius = 19.0f;
// Each rail is 137 px long and pairs by index with the end labels in sliderEnds.
const juce::Range<float> sliderRails[] { { 45.0f, 182.0f }, { 332.0f, 469.0f }, { 618.0f, 755.0f } };
constexpr float sliderRailY = 545.0f;
const char* sliderEnds[][2] { { "-24", "+24" }, { "0", "100" }, { "-24", "+24" } };

const juce::Colour cyan (0xff00d1ff);
const juce::Colour paleCyan (0xffa8f0ff);
const juce::Colour ink (0xffdce6ee);

// Rotary sweep of the editor's knobs, clockwise from twelve o'clock.
constexpr float sweepStart = 1.2f * juce::MathConstants<float>::pi;
// The sweep covers 1.6 pi; its middle, 2 pi, is twelve o'clock, so the sweep runs from lower left
// through the top to lower right.
constexpr float sweepEnd = 2.8f * juce::MathConstants<float>::pi;

juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angleFromTwelve)
{
    // Angles go clockwise from twelve o'clock with y growing downwards, as getPointOnCircumference
    // measures them.
    return centre.getPointOnCircumference (radius, angleFromTwelve);
}

juce::Typeface::Ptr loadTypeface (const juce::File& file)
{
    juce::MemoryBlock data;

    // An unreadable or empty file throws; main catches it, so no image is written.
    if (! file.loadFileAsData (data) || data.isEmpty())
        throw std::runtime_error ("cannot read font file " + file.getFullPathName().toStdString());

    auto typeface = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());

    if (typeface == nullptr)
        throw std::runtime_error ("not a usable TrueType font: " + file.getFullPathName().toStdString());

    return typeface;
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, float height, float kerning)
{
    auto font = juce::Font (typeface).withHeight (height);
    // The extra kerning is a proportion of the font height, so the same factor spreads larger text
    // further.
    font.setExtraKerningFactor (kerning);
    return font;
}

juce::Image makeLayer()
{
    // The layer is cleared to transparent, so only what is painted on it shows when it is
    // composited.
    return juce::Image (juce::Image::ARGB, imageWidth, imageHeight, true);
}

/** Three box-blur passes each way approximate a Gaussian; cheap enough for full-size bloom layers. */
void blur (juce::Image& image, int radius)
{
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
    // The buffer holds an unblurred copy of the current row or column, because results are written
    // in place while the sliding sum still needs the old values; it is sized to the longer side so
    // rows and columns can share it.
    std::vector<int> line ((size_t) juce::jmax (pixels.width, pixels.height));
    const int window = 2 * radius + 1;

    // Blurs one row or column of one channel in place; samples outside the image count as zero.
    auto blurLine = [&] (int count, int channel, auto pixelAt)
    {
        for (int i = 0; i < count; ++i)
            line[(size_t) i] = pixelAt (i)[channel];

        // The starting sum is the window centred on pixel 0, whose left half lies outside; with
        // radius 26 that is 27 samples, later divided by 53.
        int sum = 0;
        for (int i = 0; i <= radius && i < count; ++i)
            sum += line[(size_t) i];

        for (int i = 0; i < count; ++i)
        {
            // Dividing by the full window even near the edges pulls edge pixels towards zero; the
            // integer division truncates.
            pixelAt (i)[channel] = (juce::uint8) (sum / window);

            // Once pixel i is written, the sample at i - radius leaves the window and the one at i
            // + radius + 1 enters, which keeps the cost per pixel constant whatever the radius.
            if (const int leaving = i - radius; leaving >= 0)
                sum -= line[(size_t) leaving];
            if (const int entering = i + radius + 1; entering < count)
                sum += line[(size_t) entering];
        }
    };

    // Alpha is blurred with the same weights as the colour bytes; JUCE ARGB images are
    // premultiplied, so each colour byte stays no larger than its alpha after every pass.
    for (int iteration = 0; iteration < 3; ++iteration)
        for (int channel = 0; channel < 4; ++channel)
        {
            for (int y = 0; y < pixels.height; ++y)
                blurLine (pixels.width, channel, [&] (int x) { return pixels.getPixelPointer (x, y); });

            for (int x = 0; x < pixels.width; ++x)
                blurLine (pixels.height, channel, [&] (int y) { return pixels.getPixelPointer (x, y); });
        }
}

/** A line that fades in and out along its length. */
void drawFadingLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to, juce::Colour colour, float thickness)
{
    // The line is transparent at both ends and at full colour at its midpoint.
    juce::ColourGradient fade (colour.withAlpha (0.0f), from, colour.withAlpha (0.0f), to, false);
    fade.addColour (0.5, colour);
    g.setGradientFill (fade);
    g.drawLine ({ from, to }, thickness);
}

//==============================================================================
void paintBackground (juce::Graphics& g)
{
    // The base colour covers the whole image; the gradients below only fill the editor area, which
    // the 2x transform stretches to the full image.
    g.fillAll (juce::Colour (0xff03070e));

    // Deep navy lit from the ring, falling to near black at the edges.
    juce::ColourGradient field (juce::Colour (0xff0e2036), ringCentre, juce::Colour (0xff03070e),
                                { ringCentre.x + 560.0f, ringCentre.y }, true);
    // The radial gradient reaches the dark edge colour 560 px from the ring centre, with
    // intermediate stops at 196 and 392 px.
    field.addColour (0.35, juce::Colour (0xff0a182a));
    field.addColour (0.7, juce::Colour (0xff050c18));
    g.setGradientFill (field);
    g.fillRect (0.0f, 0.0f, 800.0f, 600.0f);

    // A cooler band behind the title.
    juce::ColourGradient header (juce::Colour (0x2a1b3550), 400.0f, 0.0f, juce::Colour (0x001b3550), 400.0f, 96.0f, false);
    g.setGradientFill (header);
    g.fillRect (0.0f, 0.0f, 800.0f, 96.0f);

    // Fine dot grid, fading out towards the corners and kept clear of the ring's inside.
    for (float y = 12.0f; y < 600.0f; y += 14.0f)
        for (float x = 12.0f; x < 800.0f; x += 14.0f)
        {
            const auto distance = juce::Point<float> (x, y).getDistanceFrom (ringCentre);

            // Dots are skipped within 192 px of the ring centre, in the header band and below y
            // 440, which leaves only the middle band on either side of the ring.
            if (distance < ringRadius + 14.0f || y < 96.0f || y > 440.0f)
                continue;

            // Worked: a dot 192 px from the centre gets fade 1 - 14/420, about 0.97; at 598 px or
            // more it gets 0 and is invisible.
            const auto fade = juce::jlimit (0.0f, 1.0f, 1.0f - (distance - ringRadius) / 420.0f);
            g.setColour (juce::Colour (0xff6f9cc0).withAlpha (0.11f * fade));
            g.fillEllipse (x - 0.6f, y - 0.6f, 1.2f, 1.2f);
        }

    // The lower panel: slightly lifted, with a hairline between the knob row and the sliders.
    juce::ColourGradient panel (juce::Colour (0x00101e30), 400.0f, 440.0f, juce::Colour (0x40101e30), 400.0f, 600.0f, false);
    g.setGradientFill (panel);
    g.fillRect (0.0f, 440.0f, 800.0f, 160.0f);
    // The hairline falls between the lowest knob well, which ends near y 498, and the slider
    // grooves from y 538.5.
    drawFadingLine (g, { 24.0f, 525.5f }, { 776.0f, 525.5f }, juce::Colour (0xff24405c), 0.6f);

    // Vignette.
    juce::ColourGradient vignette (juce::Colour (0x00000000), { 400.0f, 300.0f }, juce::Colour (0x8c000000), { 0.0f, 0.0f },
                                   true);
    // The vignette stays fully transparent out to 55 % of the 500 px radius, then darkens towards
    // the corners.
    vignette.addColour (0.55, juce::Colour (0x00000000));
    g.setGradientFill (vignette);
    g.fillRect (0.0f, 0.0f, 800.0f, 600.0f);
}

/** Echo-like traces either side of the ring: the repeats get quieter and higher as they travel out. */
juce::Path makeWave (bool leftSide, int index)
{
    // The traces start 6 px outside the ring: x 216 on the left and 584 on the right.
    const float inner = leftSide ? ringCentre.x - ringRadius - 6.0f : ringCentre.x + ringRadius + 6.0f;
    const float outer = leftSide ? 26.0f : 774.0f;
    // Each successive trace is 0.78 times as tall: 34 px for index 0 and about 9.8 px for index 5.
    const float amplitude = 34.0f * std::pow (0.78f, (float) index);
    // A different phase per index keeps the six traces from lying on top of one another.
    const float phase = 0.9f * (float) index;

    juce::Path wave;

    for (int step = 0; step <= 400; ++step)
    {
        const auto t = (float) step / 400.0f; // 0 at the ring, 1 at the edge
        const auto x = inner + (outer - inner) * t;
        const auto travelled = std::abs (x - inner);
        // The quadratic term raises the frequency with distance; at the left edge, 190 px out,
        // this gives about 4.1 + 2.6 = 6.7 cycles.
        const auto cycles = travelled / 46.0f + 0.18f * travelled * travelled / 2500.0f; // rising pitch
        // The envelope is about 0.88 at the ring and about 0.06 at the edge, so each trace dies
        // away without reaching zero.
        const auto envelope =
            std::exp (-2.1f * t) * std::sin (juce::MathConstants<float>::pi * std::pow (1.0f - t, 0.6f) * 0.5f + 0.5f);
        const auto y = ringCentre.y + amplitude * envelope * std::sin (juce::MathConstants<float>::twoPi * cycles + phase);

        // The 401 points are joined by straight segments into one open path.
        if (step == 0)
            wave.startNewSubPath (x, y);
        else
            wave.lineTo (x, y);
    }

    return wave;
}

juce::ColourGradient waveFill (bool leftSide, float alpha)
{
    // The gradient runs horizontally from the ring towards the edge, so on the left side it runs
    // right to left.
    const float inner = leftSide ? ringCentre.x - ringRadius : ringCentre.x + ringRadius;
    const float outer = leftSide ? 20.0f : 780.0f;
    juce::ColourGradient fill (paleCyan.withAlpha (alpha), inner, 0.0f, cyan.withAlpha (0.0f), outer, 0.0f, false);
    // The trace holds full alpha for the first 6 %, drops to 45 % of it by the middle, and is
    // transparent at the edge.
    fill.addColour (0.06, paleCyan.withAlpha (alpha));
    fill.addColour (0.55, cyan.withAlpha (alpha * 0.45f));
    return fill;
}

void paintGlowSources (juce::Graphics& g)
{
    // These strokes are thicker than their crisp counterparts (7 against 2.6 for the ring, 3
    // against 1.3 or 0.8 for the waves), so the blurred copies spread light beyond the lines drawn
    // later.
    g.setColour (cyan);
    g.drawEllipse (juce::Rectangle<float> (2.0f * ringRadius, 2.0f * ringRadius).withCentre (ringCentre), 7.0f);

    g.setColour (cyan.withAlpha (0.45f));
    g.drawEllipse (juce::Rectangle<float> (2.0f * knobRadius + 8.0f, 2.0f * knobRadius + 8.0f).withCentre (ringCentre), 4.0f);

    for (auto side : { true, false })
        for (int i = 0; i < 6; ++i)
        {
            // The alpha falls from 0.9 for the first trace to 0.3 for the sixth.
            g.setGradientFill (waveFill (side, 0.9f - 0.12f * (float) i));
            g.strokePath (makeWave (side, i), juce::PathStrokeType (3.0f));
        }
}

void paintRingInterior (juce::Graphics& g)
{
    // A faint inner light that rises towards the ring.
    juce::ColourGradient inner (juce::Colour (0x00062a40), ringCentre, juce::Colour (0x38108cb4),
                                { ringCentre.x + ringRadius, ringCentre.y }, true);
    // The light stays transparent out to 62 % of the radius and rises from there to the ring.
    inner.addColour (0.62, juce::Colour (0x00062a40));
    g.setGradientFill (inner);
    g.fillEllipse (juce::Rectangle<float> (2.0f * ringRadius, 2.0f * ringRadius).withCentre (ringCentre));

    // Fine dial scale around the knob: 49 ticks over the knob's sweep, the three mode positions marked.
    for (int i = 0; i <= 48; ++i)
    {
        const auto angle = sweepStart + (sweepEnd - sweepStart) * (float) i / 48.0f;
        // Ticks 0, 24 and 48 fall at the start, middle and end of the sweep; every fourth tick is
        // longer and brighter than the rest.
        const bool major = i % 24 == 0;
        const auto from = onCircle (ringCentre, knobRadius + 7.0f, angle);
        const auto to = onCircle (ringCentre, knobRadius + (major ? 16.0f : (i % 4 == 0 ? 12.0f : 10.0f)), angle);
        g.setColour (major ? paleCyan : juce::Colour (0xff7c9ab4).withAlpha (i % 4 == 0 ? 0.55f : 0.3f));
        g.drawLine ({ from, to }, major ? 1.6f : 0.7f);
    }

    // Dashed guide just outside the ring.
    juce::Path guide;
    // The guide circle has radius 191, 13 px outside the ring.
    guide.addEllipse (juce::Rectangle<float> (2.0f * ringRadius + 26.0f, 2.0f * ringRadius + 26.0f).withCentre (ringCentre));
    juce::Path dashed;
    const float dashes[] { 1.2f, 5.0f };
    // Dashes of 1.2 on and 5 off are turned into an outline path, which is then filled.
    juce::PathStrokeType (0.7f).createDashedStroke (dashed, guide, dashes, 2);
    g.setColour (juce::Colour (0xff5f89ad).withAlpha (0.35f));
    g.fillPath (dashed);
}

void paintRing (juce::Graphics& g)
{
    const auto ring = juce::Rectangle<float> (2.0f * ringRadius, 2.0f * ringRadius).withCentre (ringCentre);

    // A wide cyan stroke is drawn first and a thin near-white core on top of it, both centred on
    // the same circle.
    g.setColour (cyan.withAlpha (0.85f));
    g.drawEllipse (ring, 2.6f);
    g.setColour (juce::Colour (0xffe6fbff));
    g.drawEllipse (ring, 0.9f);

    // Thin companion rings give the glow an edge.
    g.setColour (cyan.withAlpha (0.22f));
    g.drawEllipse (ring.expanded (6.0f), 0.6f);
    g.setColour (cyan.withAlpha (0.16f));
    g.drawEllipse (ring.reduced (7.0f), 0.6f);

    // Halo close around the knob.
    g.setColour (cyan.withAlpha (0.35f));
    g.drawEllipse (juce::Rectangle<float> (2.0f * knobRadius + 6.0f, 2.0f * knobRadius + 6.0f).withCentre (ringCentre), 0.8f);
}

void paintWaves (juce::Graphics& g)
{
    for (auto side : { true, false })
        for (int i = 5; i >= 0; --i)
        {
            g.setGradientFill (waveFill (side, 0.95f - 0.13f * (float) i));
            g.strokePath (
                makeWave (side, i),
                juce::PathStrokeType (i == 0 ? 1.3f : 0.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }

    // The axis the echoes travel along.
    for (auto side : { true, false })
    {
        // The axis starts 14 px outside the ring, clear of the waves' first 8 px.
        const float inner = side ? ringCentre.x - ringRadius - 14.0f : ringCentre.x + ringRadius + 14.0f;
        const float outer = side ? 30.0f : 770.0f;
        juce::ColourGradient axis (cyan.withAlpha (0.35f), inner, 0.0f, cyan.withAlpha (0.0f), outer, 0.0f, false);
        g.setGradientFill (axis);
        // The rectangle is normalised with jmin and abs because on the left side the outer end
        // lies to the left of the inner one.
        g.fillRect (juce::Rectangle<float> (juce::jmin (inner, outer), ringCentre.y - 0.3f, std::abs (outer - inner), 0.6f));

        // Repeat markers: each echo a step further out and dimmer.
        for (int n = 1; n <= 4; ++n)
        {
            // Markers sit at 20, 40, 60 and 80 % of the axis, with alphas of about 0.55, 0.34,
            // 0.21 and 0.13.
            const auto x = inner + (outer - inner) * (0.2f * (float) n);
            g.setColour (paleCyan.withAlpha (0.55f * std::pow (0.62f, (float) n - 1.0f)));
            g.fillEllipse (juce::Rectangle<float> (2.6f, 2.6f).withCentre ({ x, ringCentre.y }));
        }
    }
}

void paintKnobWells (juce::Graphics& g)
{
    for (auto x : smallKnobCentresX)
    {
        const juce::Point<float> centre (x, smallKnobCentreY);
        // A well is 46 px across: the knob's 38 px plus 4 px on each side.
        const auto well =
            juce::Rectangle<float> (2.0f * smallKnobRadius + 8.0f, 2.0f * smallKnobRadius + 8.0f).withCentre (centre);

        // The radial shade runs from the centre to the well's corner, so it is darkest in the
        // middle.
        juce::ColourGradient shade (juce::Colour (0xf0020509), centre, juce::Colour (0xd00b1726), well.getTopRight(), true);
        g.setGradientFill (shade);
        g.fillEllipse (well);

        juce::ColourGradient rim (juce::Colour (0xff2c4a66), well.getX(), well.getY(), juce::Colour (0xff0c1826), well.getX(),
                                  well.getBottom(), false);
        g.setGradientFill (rim);
        g.drawEllipse (well, 0.9f);

        // End stops of the knob's sweep.
        for (auto angle : { sweepStart, sweepEnd })
        {
            g.setColour (paleCyan.withAlpha (0.7f));
            // End stops sit 26.5 px from the knob centre, just outside the well's 23 px radius.
            g.fillEllipse (juce::Rectangle<float> (2.2f, 2.2f).withCentre (onCircle (centre, smallKnobRadius + 7.5f, angle)));
        }
    }
}

void paintSliderGrooves (juce::Graphics& g, const juce::Font& scaleFont)
{
    for (int i = 0; i < 3; ++i)
    {
        const auto rail = sliderRails[i];
        // Each groove extends 10 px past both ends of its rail; its corner radius is half of its
        // 13 px height, so the ends are fully round.
        const auto groove = juce::Rectangle<float> (rail.getStart() - 10.0f, sliderRailY - 6.5f, rail.getLength() + 20.0f, 13.0f);

        juce::ColourGradient inside (juce::Colour (0xff02050a), 0.0f, groove.getY(), juce::Colour (0xff0a1422), 0.0f,
                                     groove.getBottom(), false);
        g.setGradientFill (inside);
        g.fillRoundedRectangle (groove, 6.5f);

        juce::ColourGradient edge (juce::Colour (0xff060c14), 0.0f, groove.getY(), juce::Colour (0xff2a4660), 0.0f,
                                   groove.getBottom(), false);
        g.setGradientFill (edge);
        g.drawRoundedRectangle (groove, 6.5f, 0.8f);

        for (int t = 0; t <= 4; ++t)
        {
            // Five ticks mark quarters of the rail; the end ticks are brighter and the middle one
            // is 1 px longer.
            const auto x = rail.getStart() + rail.getLength() * (float) t / 4.0f;
            g.setColour (juce::Colour (0xff7c9ab4).withAlpha (t == 0 || t == 4 ? 0.6f : 0.35f));
            g.drawLine (x, sliderRailY + 9.0f, x, sliderRailY + (t == 2 ? 13.0f : 12.0f), 0.7f);
        }

        g.setFont (scaleFont);
        g.setColour (juce::Colour (0xff8aa4ba).withAlpha (0.75f));
        // The end labels are centred in 40 x 10 boxes on the rail ends, 19.5 px below the rail.
        g.drawText (sliderEnds[i][0], juce::Rectangle<float> (40.0f, 10.0f).withCentre ({ rail.getStart(), sliderRailY + 19.5f }),
                    juce::Justification::centred);
        g.drawText (sliderEnds[i][1], juce::Rectangle<float> (40.0f, 10.0f).withCentre ({ rail.getEnd(), sliderRailY + 19.5f }),
                    juce::Justification::centred);
    }
}

/** The maker's mark: a ring broken by an echo arc, with an N drawn in one stroke. */
void paintLogo (juce::Graphics& g, const juce::Font& wordFont)
{
    const juce::Point<float> centre (42.0f, 38.0f);
    constexpr float r = 12.0f;

    juce::Path ring;
    // The ring leaves a 0.7 rad gap around twelve o'clock, since the arc angles run clockwise from
    // the top.
    ring.addCentredArc (centre.x, centre.y, r, r, 0.0f, 0.35f, juce::MathConstants<float>::twoPi - 0.35f, true);
    g.setColour (ink);
    g.strokePath (ring, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    juce::Path echo;
    // The echo arc, 4 px further out, covers 0.55 to 2.2 rad, on the right-hand side.
    echo.addCentredArc (centre.x, centre.y, r + 4.0f, r + 4.0f, 0.0f, 0.55f, 2.2f, true);
    g.setColour (cyan);
    g.strokePath (echo, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    juce::Path letter;
    letter.startNewSubPath (centre.x - 4.5f, centre.y + 5.5f);
    letter.lineTo (centre.x - 4.5f, centre.y - 5.5f);
    letter.lineTo (centre.x + 4.5f, centre.y + 5.5f);
    letter.lineTo (centre.x + 4.5f, centre.y - 5.5f);
    g.setColour (ink);
    g.strokePath (letter, juce::PathStrokeType (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));

    g.setFont (wordFont);
    g.setColour (ink);
    g.drawText ("Nimbrel", juce::Rectangle<float> (64.0f, 28.0f, 120.0f, 20.0f), juce::Justification::centredLeft);
}

void paintTitle (juce::Graphics& g, const juce::Font& titleFont, const juce::Font& subtitleFont, const juce::Font& tagFont)
{
    const juce::Rectangle<float> titleArea (0.0f, 16.0f, 800.0f, 40.0f);
    juce::ColourGradient titleFill (juce::Colours::white, 0.0f, titleArea.getY() + 8.0f, juce::Colour (0xff9db7cc), 0.0f,
                                    titleArea.getBottom() - 6.0f, false);
    g.setGradientFill (titleFill);
    g.setFont (titleFont);
    g.drawText ("VELTRANE", titleArea, juce::Justification::centred);

    const juce::Rectangle<float> subtitleArea (0.0f, 56.0f, 800.0f, 18.0f);
    g.setFont (subtitleFont);
    g.setColour (paleCyan.withAlpha (0.9f));
    g.drawText ("Pitched Delay", subtitleArea, juce::Justification::centred);

    // The flanking lines sit 10 to 70 px beyond each end of the subtitle text, measured with the
    // subtitle font itself.
    const auto halfWidth = subtitleFont.getStringWidthFloat ("Pitched Delay") * 0.5f;
    const auto y = subtitleArea.getCentreY() + 0.5f;
    drawFadingLine (g, { 400.0f - halfWidth - 70.0f, y }, { 400.0f - halfWidth - 10.0f, y }, cyan, 0.7f);
    drawFadingLine (g, { 400.0f + halfWidth + 10.0f, y }, { 400.0f + halfWidth + 70.0f, y }, cyan, 0.7f);

    // A small tag on the right balances the maker's mark on the left.
    const juce::Rectangle<float> tag (696.0f, 29.0f, 78.0f, 18.0f);
    g.setColour (juce::Colour (0xff6f90ab).withAlpha (0.7f));
    g.drawRoundedRectangle (tag, 9.0f, 0.8f);
    g.setFont (tagFont);
    g.setColour (juce::Colour (0xffaac0d2));
    g.drawText ("STEREO", tag.translated (0.8f, 0.0f), juce::Justification::centred);

    // Header rule, kept clear of the ring.
    drawFadingLine (g, { 20.0f, 88.5f }, { 330.0f, 88.5f }, juce::Colour (0xff2c4a66), 0.6f);
    // The dashed guide, at radius 191, crosses y 88.5 between about x 359 and 441, so the gap from
    // 330 to 470 keeps the rule clear of it.
    drawFadingLine (g, { 470.0f, 88.5f }, { 780.0f, 88.5f }, juce::Colour (0xff2c4a66), 0.6f);
}

void addGrain (juce::Image& image)
{
    // A fixed seed gives the same grain on every run, so regenerating the file reproduces the same
    // image.
    juce::Random random (0x5eed);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
        {
            // nextInt (5) returns 0 to 4, so the noise is -2 to +2 levels.
            const auto noise = random.nextInt (5) - 2; // +-2 levels: breaks up banding in the dark gradients
            auto* p = pixels.getPixelPointer (x, y);

            // All three colour bytes get the same offset, so the grain adds no tint; the sum is
            // clamped to 0..255.
            for (int c = 0; c < 3; ++c)
                p[c] = (juce::uint8) juce::jlimit (0, 255, (int) p[c] + noise);

            // The fourth byte of each pixel is set to 255, which makes the written PNG opaque
            // whatever the layers left behind.
            p[3] = 255;
        }
}

juce::Image drawArtwork (const juce::File& resources)
{
    // The fonts are loaded before any drawing, so a missing font fails before any work is done.
    const auto bold = loadTypeface (resources.getChildFile ("DMSans_700Bold.ttf"));
    const auto regular = loadTypeface (resources.getChildFile ("DMSans_400Regular.ttf"));
    const auto toArtwork = juce::AffineTransform::scale (pixelScale);

    // The widest mode name in the centre label must stay inside the ring.
    const auto centreFont = makeFont (bold, 30.0f, 0.1f);
    const auto widest = centreFont.getStringWidthFloat ("PING-PONG R");
    // Worked: the corner's y offset is 399.5 + 0.35 x 30 - 275 = 135, so it stays inside the 178
    // px ring only while half the text width is under about 116 px; this is only printed, not
    // enforced.
    const auto corner =
        juce::Point<float> (widest * 0.5f, centreLabelArea.getCentreY() + centreFont.getHeight() * 0.35f - ringCentre.y);
    std::cout << "widest centre label text: " << widest << " px, its corner " << corner.getDistanceFromOrigin()
              << " px from the ring centre (ring radius " << ringRadius << ")\n";

    auto image = juce::Image (juce::Image::ARGB, imageWidth, imageHeight, true);

    {
        // Each Graphics object lives in its own block, so its drawing is finished before the image
        // is read, copied or blurred.
        juce::Graphics g (image);
        g.addTransform (toArtwork);
        paintBackground (g);
    }

    // Bloom: the bright parts drawn thick on their own layer, blurred wide and narrow, laid under the crisp lines.
    auto glowSources = makeLayer();
    {
        juce::Graphics g (glowSources);
        g.addTransform (toArtwork);
        paintGlowSources (g);
    }

    // The blur radii are in image pixels: 26 and 6 correspond to 13 and 3 editor pixels.
    auto wideGlow = glowSources.createCopy();
    blur (wideGlow, 26);
    auto narrowGlow = glowSources.createCopy();
    blur (narrowGlow, 6);

    // Shadow under the knob so it sits in the artwork rather than on it.
    auto shadow = makeLayer();
    {
        juce::Graphics g (shadow);
        g.addTransform (toArtwork);
        g.setColour (juce::Colours::black);
        // The shadow is 5 px wider than the knob on every side and offset 6 px downward.
        g.fillEllipse (juce::Rectangle<float> (2.0f * knobRadius + 10.0f, 2.0f * knobRadius + 10.0f)
                           .withCentre (ringCentre.translated (0.0f, 6.0f)));
    }
    blur (shadow, 14);

    {
        juce::Graphics g (image);
        // The layers are already at image size and drawn at (0, 0), so no transform may be active
        // while they are drawn.
        g.setOpacity (0.55f);
        g.drawImageAt (wideGlow, 0, 0);
        g.setOpacity (1.0f);

        g.addTransform (toArtwork);
        paintRingInterior (g);
        // Adding the inverse cancels the scale, so the shadow and narrow glow below are drawn
        // unscaled; the order puts the wide glow under the interior, and the shadow and narrow
        // glow over it but under the crisp lines.
        g.addTransform (toArtwork.inverted());

        g.setOpacity (0.85f);
        g.drawImageAt (shadow, 0, 0);
        g.setOpacity (0.7f);
        g.drawImageAt (narrowGlow, 0, 0);
        g.setOpacity (1.0f);

        g.addTransform (toArtwork);
        paintWaves (g);
        paintRing (g);
        paintKnobWells (g);
        paintSliderGrooves (g, makeFont (regular, 8.5f, 0.08f));
        paintLogo (g, makeFont (bold, 15.0f, 0.12f));
        paintTitle (g, makeFont (bold, 34.0f, 0.34f), makeFont (regular, 14.0f, 0.28f), makeFont (regular, 9.0f, 0.28f));
    }

    // Grain is added after all compositing, so it also breaks up banding in the blurred glows.
    addGrain (image);
    return image;
}
} // namespace

int main (int argc, char** argv)
{
    // A wrong argument count exits with code 2, which keeps it distinct from the code 1 used for
    // failures.
    if (argc != 2)
    {
        std::cerr << "usage: veltrane_artwork <output.png>\n";
        return 2;
    }

    try
    {
        // A relative output path is resolved against the working directory.
        const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
        const auto image = drawArtwork (juce::File (VELTRANE_RESOURCES_DIR));

        juce::MemoryOutputStream png;
        // The PNG is encoded in memory first, so a failed encode never touches the output file.
        if (! juce::PNGImageFormat().writeImageToStream (image, png))
            throw std::runtime_error ("PNG encoding failed");

        if (! output.replaceWithData (png.getData(), png.getDataSize()))
            throw std::runtime_error ("cannot write " + output.getFullPathName().toStdString());

        std::cout << "wrote " << output.getFullPathName() << " (" << png.getDataSize() << " bytes, " << image.getWidth() << " x "
                  << image.getHeight() << ")\n";
        return 0;
    }
    catch (const std::exception& e)
    {
        std::cerr << "veltrane_artwork: " << e.what() << "\n";
        return 1;
    }
}
