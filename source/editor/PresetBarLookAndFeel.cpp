/*
 * Draws the preset bar's buttons, its popup menu, and the EditorAlert dialogs and their buttons,
 * all from the two fonts given at construction. Buttons are told apart by the "presetBarRole"
 * property that PresetBar sets. A button with a role gets the bar style: no face, a wash under the
 * mouse, and a cyan ring with keyboard focus. A button without one gets the dialog pill.
 * drawButtonText uses the same role to choose between chevrons, a plain label, and the name layout
 * with its star and menu caret. The constructor sets the colour ids that JUCE's popup menu, alert,
 * text editor, caret and text buttons read.
 */
#include "PresetBarLookAndFeel.h"

namespace
{
const juce::Colour cyan (PresetBarLookAndFeel::accent);
const juce::Colour panel (0xf20a1626); // the artwork's night blue, nearly opaque

// Components without the property give an empty string, which marks them as dialog buttons.
juce::String roleOf (const juce::Component& c)
{
    return c.getProperties()["presetBarRole"].toString();
}

void drawChevron (juce::Graphics& g, juce::Rectangle<float> area, bool pointsRight, juce::Colour colour)
{
    const auto centre = area.getCentre();
    // Each arm is 16 % of the smaller side tall and the tip is offset by 60 % of that: a 32 by 28
    // button gives 4.48 px and 2.69 px.
    const auto half = juce::jmin (area.getWidth(), area.getHeight()) * 0.16f;
    // The sign of the offset chooses the direction: the middle point sits on the right for a
    // chevron that points right.
    const auto tip = pointsRight ? half * 0.6f : -half * 0.6f;

    juce::Path chevron;
    chevron.startNewSubPath (centre.x - tip, centre.y - half);
    chevron.lineTo (centre.x + tip, centre.y);
    chevron.lineTo (centre.x - tip, centre.y + half);

    g.setColour (colour);
    g.strokePath (chevron, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

// Starts from V4's midnight scheme, so every colour id not set below keeps that scheme's value.
PresetBarLookAndFeel::PresetBarLookAndFeel (const juce::Font& regular, const juce::Font& bold)
    : LookAndFeel_V4 (getMidnightColourScheme())
    , regularFont (regular)
    , boldFont (bold)
{
    // withAlpha(1.0f) makes the nearly opaque panel colour fully opaque for the menu and alert
    // backgrounds.
    setColour (juce::PopupMenu::backgroundColourId, panel.withAlpha (1.0f));
    setColour (juce::PopupMenu::textColourId, juce::Colours::white.withAlpha (0.9f));
    setColour (juce::PopupMenu::headerTextColourId, cyan.withAlpha (0.85f));
    setColour (juce::PopupMenu::highlightedBackgroundColourId, cyan.withAlpha (0.18f));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);

    setColour (juce::AlertWindow::backgroundColourId, panel.withAlpha (1.0f));
    setColour (juce::AlertWindow::textColourId, juce::Colours::white.withAlpha (0.85f));
    setColour (juce::AlertWindow::outlineColourId, juce::Colours::white.withAlpha (0.35f));

    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff061019));
    setColour (juce::TextEditor::textColourId, juce::Colours::white);
    setColour (juce::TextEditor::outlineColourId, juce::Colours::white.withAlpha (0.3f));
    setColour (juce::TextEditor::focusedOutlineColourId, cyan);
    setColour (juce::TextEditor::highlightColourId, cyan.withAlpha (0.35f));
    setColour (juce::CaretComponent::caretColourId, cyan);

    setColour (juce::TextButton::textColourOffId, juce::Colours::white.withAlpha (0.9f));
    setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

void PresetBarLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                 bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto role = roleOf (button);
    // The 1.5 px inset keeps the 1.2 px focus ring and the outlines inside the button.
    auto area = button.getLocalBounds().toFloat().reduced (1.5f);

    if (role.isNotEmpty())
    {
        // On the bar: no face of their own, a faint wash under the mouse, a cyan ring with the focus.
        const auto corner = area.getHeight() * 0.5f;

        if (shouldDrawButtonAsDown || shouldDrawButtonAsHighlighted)
        {
            g.setColour (juce::Colours::white.withAlpha (shouldDrawButtonAsDown ? 0.14f : 0.07f));
            g.fillRoundedRectangle (area, corner);
        }

        // The ring needs both the focus and the property PresetBarButton sets when the focus did
        // not come from a mouse click, so a click alone draws no ring.
        if (button.hasKeyboardFocus (false) && (bool) button.getProperties()["focusVisible"])
        {
            g.setColour (cyan.withAlpha (0.8f));
            g.drawRoundedRectangle (area, corner, 1.2f);
        }

        return;
    }

    // A dialog's button: a pill outlined like the STEREO badge; the one Return presses in cyan.
    const auto isDefault = button.getProperties()["isDefault"];
    const auto corner = area.getHeight() * 0.5f;
    // Alpha 0 when idle leaves the pill's face transparent.
    g.setColour (juce::Colours::white.withAlpha (shouldDrawButtonAsDown ? 0.16f : shouldDrawButtonAsHighlighted ? 0.08f : 0.0f));
    g.fillRoundedRectangle (area, corner);
    // The default button, and any button holding the keyboard focus, is outlined in cyan.
    g.setColour ((bool) isDefault || button.hasKeyboardFocus (false) ? cyan : juce::Colours::white.withAlpha (0.45f));
    g.drawRoundedRectangle (area, corner, 1.0f);
}

juce::Font PresetBarLookAndFeel::getTextButtonFont (juce::TextButton& button, int)
{
    // The name is set in the regular font at 14; the arrows and dialog buttons use the bold font
    // at 12.5.
    return roleOf (button) == "name" ? regularFont.withHeight (14.0f) : boldFont.withHeight (12.5f);
}

void PresetBarLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool)
{
    const auto role = roleOf (button);
    // The ink brightens under the mouse, or with a focus that came from the keyboard.
    const auto bright =
        shouldDrawButtonAsHighlighted || (button.hasKeyboardFocus (false) && (bool) button.getProperties()["focusVisible"]);
    // A disabled button drops to alpha 0.35 whatever its state.
    const auto ink = juce::Colours::white.withAlpha (button.isEnabled() ? (bright ? 1.0f : 0.85f) : 0.35f);

    if (role == "previous" || role == "next")
    {
        drawChevron (g, button.getLocalBounds().toFloat(), role == "next", ink);
        return;
    }

    // Reached only by buttons without a role, which are the dialog buttons.
    if (role != "name")
    {
        g.setFont (getTextButtonFont (button, button.getHeight()));
        g.setColour (ink);
        g.drawFittedText (button.getButtonText(), button.getLocalBounds().reduced (10, 2), juce::Justification::centred, 1);
        return;
    }

    // The name, then (for a changed preset) a cyan star, then the small chevron that says a menu opens.
    auto area = button.getLocalBounds().reduced (10, 0);
    // The right 10 px of the area hold the caret, and 4 px are taken after it as a gap before the
    // name.
    auto menuMark = area.removeFromRight (10).toFloat();
    juce::Path caret;
    const auto c = menuMark.getCentre();
    caret.startNewSubPath (c.x - 3.5f, c.y - 1.5f);
    caret.lineTo (c.x, c.y + 2.0f);
    caret.lineTo (c.x + 3.5f, c.y - 1.5f);
    g.setColour (cyan.withAlpha (bright ? 1.0f : 0.75f));
    g.strokePath (caret, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    area.removeFromRight (4);

    auto text = button.getButtonText();
    // The star is split off only when the property is set and the text ends with it: "Warm *" is
    // drawn as "Warm" plus a cyan star.
    const auto modified = (bool) button.getProperties()["modified"] && text.endsWith (" *");
    const auto font = getTextButtonFont (button, button.getHeight());
    const auto starWidth = modified ? juce::roundToInt (font.getStringWidthFloat (" *")) + 1 : 0;

    if (modified)
        text = text.dropLastCharacters (2);

    const auto isNoPreset = button.getProperties()["noPreset"];
    // The name gets its measured width, 1 px added for rounding, but never more than what remains
    // after the star; drawFittedText may squeeze it to 80 % before cutting it short.
    const auto nameWidth = juce::jmin (juce::roundToInt (font.getStringWidthFloat (text)) + 1, area.getWidth() - starWidth);
    // The name and star are centred together as one group.
    auto line = area.withSizeKeepingCentre (nameWidth + starWidth, area.getHeight());

    g.setFont ((bool) isNoPreset ? font.italicised() : font);
    g.setColour ((bool) isNoPreset ? ink.withMultipliedAlpha (0.6f) : ink);
    g.drawFittedText (text, line.removeFromLeft (nameWidth), juce::Justification::centred, 1, 0.8f);

    if (modified)
    {
        g.setColour (cyan);
        g.setFont (font.withHeight (font.getHeight() * 1.3f));
        // The star is 1.3 times the text height; the extra 4 px of width keep the larger glyph
        // from being clipped.
        g.drawText (" *", line.withWidth (line.getWidth() + 4), juce::Justification::centredLeft, false);
    }
}

juce::Font PresetBarLookAndFeel::getPopupMenuFont()
{
    return regularFont.withHeight (14.0f);
}

void PresetBarLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (findColour (juce::PopupMenu::backgroundColourId));
    g.setColour (juce::Colours::white.withAlpha (0.25f));
    g.drawRect (0, 0, width, height, 1);
}

void PresetBarLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                       const juce::String& sectionName)
{
    auto font = boldFont.withHeight (10.5f);
    // The small uppercase headers are spread out with extra spacing between letters.
    font.setExtraKerningFactor (0.2f);
    g.setFont (font);
    g.setColour (findColour (juce::PopupMenu::headerTextColourId));
    g.drawFittedText (sectionName.toUpperCase(), area.withTrimmedLeft (12).withTrimmedTop (4), juce::Justification::centredLeft,
                      1);
}

void PresetBarLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                      int& idealWidth, int& idealHeight)
{
    LookAndFeel_V4::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);

    // Separators keep the default height; every other item is 21 px.
    if (! isSeparator)
        idealHeight = 21; // the factory presets and a few of the user's fit under the bar
}

juce::Font PresetBarLookAndFeel::getAlertWindowTitleFont()
{
    return boldFont.withHeight (17.0f);
}

juce::Font PresetBarLookAndFeel::getAlertWindowMessageFont()
{
    return regularFont.withHeight (14.0f);
}

juce::Font PresetBarLookAndFeel::getAlertWindowFont()
{
    return regularFont.withHeight (14.0f);
}
