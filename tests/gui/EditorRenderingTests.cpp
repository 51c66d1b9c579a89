// The editor rendered in-process into images: the artwork, the knobs and sliders as painted at
// given parameter values, and the labels at rest.

#include "EditorTestSupport.h"

using namespace veltrane::editortest;

namespace
{
// The path comes from the build; both artwork tests load the same file, and the first checks its
// raw bytes before any decoding.
const juce::File artworkFile { VELTRANE_ARTWORK_PNG };

// Editor coordinates. In the knob's own 200 x 200 snapshot the centre is (100, 100), which the dot
// and ring checks below use.
const juce::Rectangle<int> modeKnobBounds { 300, 175, 200, 200 };

// Any id other than the four named ones falls through to x = 534, which is where "filter" is
// found. For example, "time" gives { 303, 456, 38, 38 }, so its local centre is (19, 19).
juce::Rectangle<int> smallKnobBounds (const juce::String& id)
{
    const int x = id == "pan" ? 227 : id == "time" ? 303 : id == "pitch" ? 380 : id == "feedback" ? 457 : 534;
    return { x, 456, 38, 38 };
}

// All three sliders share one row at y = 536 and a 167 x 18 size. "in" sits at x = 30, "mix" at
// 317, and any other id, such as "out", at 603.
juce::Rectangle<int> sliderBounds (const juce::String& id)
{
    return { id == "in" ? 30 : id == "mix" ? 317 : 603, 536, 167, 18 };
}

juce::Image snapshotOf (juce::Component& c)
{
    // Scale 1.0 with children included, so snapshot pixels line up one to one with the component's
    // local coordinates.
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

// Straight alpha from the snapshot's premultiplied pixels.
double coverage (juce::Colour c)
{
    return c.getFloatAlpha();
}
} // namespace

//==============================================================================
TEST (EditorArtwork, IsAnOpaque1600By1200RgbaPng)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (artworkFile.loadFileAsData (data)) << artworkFile.getFullPathName();
    // The file must exceed the 8-byte signature plus the whole 25-byte IHDR chunk (length, type,
    // 13 data bytes, CRC), because the header reads below go up to offset 25.
    ASSERT_GT (data.getSize(), 33u);

    const auto* bytes = static_cast<const juce::uint8*> (data.getData());
    const juce::uint8 signature[] { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    ASSERT_EQ (std::memcmp (bytes, signature, 8), 0);
    ASSERT_EQ (std::memcmp (bytes + 12, "IHDR", 4), 0);
    // PNG stores the IHDR width and height as big-endian 32-bit values at offsets 16 and 20.
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (bytes + 16), 1600u);
    EXPECT_EQ (juce::ByteOrder::bigEndianInt (bytes + 20), 1200u);
    EXPECT_EQ (bytes[24], 8) << "bit depth";
    EXPECT_EQ (bytes[25], 6) << "colour type RGBA";

    const auto image = juce::ImageFileFormat::loadFrom (artworkFile);
    ASSERT_TRUE (image.isValid());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // Counts every pixel whose alpha is below 255; a single one fails the opacity check.
    int translucent = 0;

    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            translucent += pixels.getPixelColour (x, y).getAlpha() != 255 ? 1 : 0;

    EXPECT_EQ (translucent, 0);
}

TEST (EditorArtwork, FillsTheWindowAtHalfScale)
{
    const auto artwork = juce::ImageFileFormat::loadFrom (artworkFile);
    ASSERT_EQ (artwork.getWidth(), 1600);

    OpenEditor open;
    // 800 x 600 is exactly half of 1600 x 1200, so each window pixel covers a 2 x 2 artwork block.
    ASSERT_EQ (open.editor->getBounds(), juce::Rectangle<int> (0, 0, 800, 600));
    const auto background = open.background();

    // Each window pixel is the mean of the 2 x 2 artwork pixels it covers.
    double totalError = 0.0;
    int worst = 0, opaque = 0;

    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
        {
            int sum[3] {};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                {
                    const auto c = artwork.getPixelAt (2 * x + dx, 2 * y + dy);
                    sum[0] += c.getRed();
                    sum[1] += c.getGreen();
                    sum[2] += c.getBlue();
                }

            // Adding 2 before dividing by 4 rounds the mean to the nearest value. For example, a
            // sum of 10 gives 3 (2.5 rounds up) and a sum of 9 gives 2 (2.25 rounds down).
            const auto expected = juce::Colour ((juce::uint8) ((sum[0] + 2) / 4), (juce::uint8) ((sum[1] + 2) / 4),
                                                (juce::uint8) ((sum[2] + 2) / 4));
            const auto actual = background.getPixelAt (x, y);
            opaque += actual.getAlpha() == 255 ? 1 : 0;
            const auto error = maxChannelDifference (expected, actual);
            totalError += error;
            worst = juce::jmax (worst, error);
        }

    // The drawn background must have no transparency anywhere. The error limits let a few pixels
    // drift by up to 2 while the mean stays under 0.05.
    EXPECT_EQ (opaque, 800 * 600);
    EXPECT_LT (totalError / (800.0 * 600.0), 0.05);
    EXPECT_LE (worst, 2);

    // Outside the controls and labels, the open editor shows exactly that background.
    const auto shown = open.snapshot();
    // Every child's bounds are excluded, visible or not; only pixels outside all of them must
    // match the painted background exactly.
    juce::RectangleList<int> covered;
    for (auto* child : open.editor->getChildren())
        covered.add (child->getBounds());

    int differing = 0;
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            if (! covered.containsPoint ({ x, y }) && shown.getPixelAt (x, y) != background.getPixelAt (x, y))
                ++differing;

    EXPECT_EQ (differing, 0);
}

//==============================================================================
// The centre knob's white dot, found as the centre of its white pixels inside the ring.
TEST (EditorPainting, CentreKnobDotSitsAtEachModePosition)
{
    struct Case
    {
        int mode;
        double x, y;
    };
    // Dot centres in knob-local pixels. Each lies 68.6 px from (100, 100). Modes 0 and 2 are
    // mirrored 40.32 px either side, 55.5 px below the centre, which is 216 and 144 degrees
    // clockwise from twelve; mode 1 is straight up.
    const Case cases[] { { 0, 59.68, 155.5 }, { 1, 100.0, 31.4 }, { 2, 140.32, 155.5 } };

    OpenEditor open;
    auto& knob = open.childAt<juce::Slider> (modeKnobBounds);

    for (const auto& c : cases)
    {
        open.setFromHost ("mode", (float) c.mode);
        ASSERT_EQ ((int) knob.getValue(), c.mode);
        const auto image = snapshotOf (knob);

        const auto dot =
            weightedCentroid (image,
                              [] (int x, int y, juce::Colour colour)
                              {
                                  // Measures from the pixel's centre, hence the + 0.5.
                                  const auto fromCentre = std::hypot (x + 0.5 - 100.0, y + 0.5 - 100.0);
                                  // Weight runs from 0 at red 0x02 (the body's red) to 1 at 0xff.
                                  // The radius-90 cut keeps the white ring at 97 to 99 out of the
                                  // centroid.
                                  return fromCentre < 90.0 ? juce::jlimit (0.0, 1.0, (colour.getRed() - 0x02) / 253.0) : 0.0;
                              });

        EXPECT_NEAR (dot.x, c.x, 0.25) << "mode " << c.mode;
        EXPECT_NEAR (dot.y, c.y, 0.25) << "mode " << c.mode;
        // The total weight must equal the area of a disc of radius 11.76 px, about 434.5 px²,
        // within 10.
        EXPECT_NEAR (dot.weight, juce::MathConstants<double>::pi * 11.76 * 11.76, 10.0) << "dot area, mode " << c.mode;

        // Opaque dark blue body, a 2-pixel white ring at radius 97 to 99, nothing outside it.
        EXPECT_EQ (image.getPixelAt (100, 100), juce::Colour (0xff021625));
        EXPECT_EQ (image.getPixelAt (100, 120), juce::Colour (0xff021625));
        EXPECT_GE (image.getPixelAt (100, 2).getRed(), 230);
        EXPECT_GE (image.getPixelAt (197, 100).getRed(), 230);
        // (100, 0) lies about 99.5 px from the centre, just past the ring, so it must be fully
        // transparent.
        EXPECT_EQ (image.getPixelAt (100, 0).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
    }
}

// A small knob's pointer: the direction of its pixels from the knob's centre, clockwise from twelve.
TEST (EditorPainting, SmallKnobPointerFollowsTheValue)
{
    struct Case
    {
        const char* id;
        float value;
        double degrees;
    };
    // Each minimum lands at 216 degrees and each maximum at 144, so the pointer sweeps 288 degrees
    // through twelve o'clock. Pan 0 and pitch 0 sit at twelve, and feedback -0.5 shares the
    // maxima's position.
    const Case cases[] {
        { "pan", -100.0f, 216.0 },  { "pan", 0.0f, 0.0 },   { "pan", 100.0f, 144.0 },     { "time", 150.0f, 216.0 },
        { "time", 2000.0f, 144.0 }, { "pitch", 0.0f, 0.0 }, { "feedback", -0.5f, 144.0 }, { "filter", -100.0f, 216.0 },
    };

    OpenEditor open;

    for (const auto& c : cases)
    {
        open.setFromHost (c.id, c.value);
        // The knob is looked up per case, since each case names its own control.
        auto& knob = open.childAt<juce::Slider> (smallKnobBounds (c.id));
        ASSERT_FLOAT_EQ ((float) knob.getValue(), c.value);
        const auto image = snapshotOf (knob);

        // Inside radius 16 only the pointer is drawn; the outline circle lies at 18 to 19.
        const auto pointer =
            weightedCentroid (image,
                              [] (int x, int y, juce::Colour colour)
                              { return std::hypot (x + 0.5 - 19.0, y + 0.5 - 19.0) < 16.0 ? coverage (colour) : 0.0; });

        // Requires some pointer ink inside radius 16; otherwise the angle computed from the
        // centroid would be meaningless.
        ASSERT_GT (pointer.weight, 10.0) << c.id << " " << c.value;
        // Screen y grows downward, so atan2 (dx, -dy) reads clockwise from twelve. For example, a
        // pointer due right gives 90 degrees.
        auto degrees = juce::radiansToDegrees (std::atan2 (pointer.x - 19.0, 19.0 - pointer.y));
        // atan2 returns angles in (-180, 180]. Values below -1 are shifted so that 216 is not read
        // as -144, while a near-zero pointer a little left of twelve stays near 0.
        if (degrees < -1.0)
            degrees += 360.0;

        EXPECT_NEAR (degrees, c.degrees, 1.0) << c.id << " " << c.value;
        // The pointer's ink centroid must sit about 9.8 px from the centre, wherever it points.
        EXPECT_NEAR (std::hypot (pointer.x - 19.0, pointer.y - 19.0), 9.8, 1.0) << c.id << " " << c.value;

        // The outline: white on the circle of radius 18.5, at the left and right.
        EXPECT_GT (image.getPixelAt (0, 19).getAlpha(), 100);
        EXPECT_GT (image.getPixelAt (37, 19).getAlpha(), 100);
    }
}

// A horizontal slider: grey rail and cyan value track from x = 15 to 152 at y = 9, white thumb.
TEST (EditorPainting, SliderThumbAndTrackAtTheEndsOfTheRange)
{
    struct Case
    {
        const char* id;
        float value;
        double thumbX;
    };
    // Every slider's thumb travels the same 137 px, from x = 15 at its lowest value to 152 at its
    // highest.
    const Case cases[] { { "in", -24.0f, 15.0 },   { "in", 24.0f, 152.0 },  { "mix", 0.0f, 15.0 },
                         { "mix", 100.0f, 152.0 }, { "out", -24.0f, 15.0 }, { "out", 24.0f, 152.0 } };

    // Exact rail and track colours; the samples below compare pixels for equality.
    const juce::Colour rail (0xff8a8a8a), track (0xff00d1ff);
    OpenEditor open;

    for (const auto& c : cases)
    {
        open.setFromHost (c.id, c.value);
        auto& slider = open.childAt<juce::Slider> (sliderBounds (c.id));
        const auto image = snapshotOf (slider);

        // Only near-white pixels count toward the thumb. The grey rail (0x8a per channel) and the
        // cyan track (red 0) both fall below 200.
        const auto thumb = weightedCentroid (
            image,
            [] (int, int, juce::Colour colour)
            { return juce::jmin (colour.getRed(), colour.getGreen(), colour.getBlue()) > 200 ? coverage (colour) : 0.0; });

        EXPECT_NEAR (thumb.x, c.thumbX, 0.3) << c.id << " " << c.value;
        EXPECT_NEAR (thumb.y, 9.0, 0.3) << c.id << " " << c.value;

        // Along the middle of the rail, away from the thumb: all grey at the lowest value, all cyan at the highest.
        const auto expected = c.thumbX < 50.0 ? rail : track;
        // Samples x = 25 to 142 in 13 px steps, ten columns in all, staying at least 10 px from
        // either thumb position.
        for (int x = 25; x <= 142; x += 13)
            for (int y : { 8, 9 })
                EXPECT_EQ (image.getPixelAt (x, y), expected) << c.id << " " << c.value << " at " << x << "," << y;

        // The rail ends where the thumb's travel ends (round caps add a pixel).
        EXPECT_EQ (image.getPixelAt (156, 8).getAlpha(), c.thumbX < 50.0 ? 0 : 255);
        // x = 10 is opaque only while the thumb sits at 15, just as x = 156 is opaque only with
        // the thumb at 152.
        EXPECT_EQ (image.getPixelAt (10, 8).getAlpha(), c.thumbX < 50.0 ? 255 : 0);
    }
}

//==============================================================================
// Whatever the parameters are when the editor opens, the labels show their names, centred, in
// DM Sans at their sizes, over the artwork.
TEST (EditorLabels, ShowTheirNamesAtRest)
{
    struct Case
    {
        juce::Rectangle<int> bounds;
        const char* text;
        float height;
        bool bold;
    };
    const Case cases[] {
        { { 270, 383, 261, 33 }, "DELAY", 30.0f, true }, { { 206, 499, 80, 17 }, "PAN", 15.0f, false },
        { { 282, 499, 80, 17 }, "TIME", 15.0f, false },  { { 359, 499, 80, 17 }, "PITCH", 15.0f, false },
        { { 436, 499, 80, 17 }, "FEED", 15.0f, false },  { { 513, 499, 80, 17 }, "FILTER", 15.0f, false },
        { { 77, 564, 73, 19 }, "IN", 18.0f, false },     { { 364, 564, 73, 19 }, "MIX", 18.0f, false },
        { { 650, 564, 73, 19 }, "OUT", 18.0f, false },
    };

    // A bare processor is used so its parameters can be moved before any editor exists; the labels
    // must not reflect those values when the editor is built.
    VeltranePitchedDelayAudioProcessor processor;
    const std::pair<const char*, float> moved[] { { "mode", 2.0f },  { "time", 1234.0f },   { "pan", -40.0f },
                                                  { "pitch", 7.0f }, { "feedback", -2.0f }, { "filter", 55.0f },
                                                  { "in", -9.0f },   { "out", 3.0f },       { "mix", 80.0f } };
    for (auto [id, value] : moved)
    {
        auto* p = processor.parameters.getParameter (id);
        // setValueNotifyingHost takes a normalised value, hence the conversion from each plain
        // value.
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    const auto shown = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    // Calling paint into a cleared image draws only the editor itself, without children. This
    // gives the artwork that lies under each label.
    juce::Image background (juce::Image::ARGB, 800, 600, true);
    {
        juce::Graphics g (background);
        editor->paint (g);
    }

    for (const auto& c : cases)
    {
        juce::Label* label = nullptr;
        // The last label whose bounds match exactly wins; none leaves nullptr, which stops this
        // case.
        for (auto* child : editor->getChildren())
            if (auto* l = dynamic_cast<juce::Label*> (child); l != nullptr && l->getBounds() == c.bounds)
                label = l;

        ASSERT_NE (label, nullptr) << c.text;
        EXPECT_EQ (label->getText(), c.text);

        const auto font = label->getFont();
        EXPECT_EQ (font.getTypefaceName(), "DM Sans") << c.text;
        EXPECT_FLOAT_EQ (font.getHeight(), c.height) << c.text;
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.1f) << c.text;
        EXPECT_EQ (font.isBold(), c.bold) << c.text;

        // The drawn text: where the snapshot differs from the artwork inside the label.
        int left = 10000, right = -1, top = 10000, bottom = -1;
        for (int y = c.bounds.getY(); y < c.bounds.getBottom(); ++y)
            for (int x = c.bounds.getX(); x < c.bounds.getRight(); ++x)
                if (maxChannelDifference (shown.getPixelAt (x, y), background.getPixelAt (x, y)) > 40)
                {
                    left = juce::jmin (left, x);
                    right = juce::jmax (right, x);
                    top = juce::jmin (top, y);
                    bottom = juce::jmax (bottom, y);
                }

        ASSERT_GE (right, left) << c.text << ": no text drawn";
        // right and bottom are inclusive, so the ink's centre needs the + 1. For example, ink in
        // columns 100 to 119 has its centre at 110.
        EXPECT_NEAR ((left + right + 1) * 0.5, c.bounds.toFloat().getCentreX(), 1.5) << c.text;
        EXPECT_NEAR ((top + bottom + 1) * 0.5, c.bounds.toFloat().getCentreY(), 2.0) << c.text;
        // Ink is narrower than the advance by the side bearings and the kerning after the last letter.
        const auto advance = font.getStringWidthFloat (c.text);
        EXPECT_LE (right + 1 - left, advance + 0.5f) << c.text;
        // The allowance is the kerning after the last letter (0.1 of the height, as with the 0.1
        // kerning factor above) plus 2.5 px for side bearings. At height 15, ink may be up to 4 px
        // narrower than the advance.
        EXPECT_GE (right + 1 - left, advance - 0.1f * c.height - 2.5f) << c.text;
        // The labels are all capitals, so their ink height is the cap height, about 0.55 of the
        // font height: 16.5 px at 30, 9.9 at 18 and 8.25 at 15.
        EXPECT_NEAR (bottom + 1 - top, 0.55 * c.height, 1.5) << c.text << ": cap height of DM Sans";
    }
}
