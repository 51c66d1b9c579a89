#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The preset bar and what it opens, in the artwork's style: chevrons and the preset's name on the
    bar (a cyan mark after a name whose preset has changed), a dark menu with cyan highlights and
    quiet section headings, and the colours and fonts of the editor's alerts, with outlined pill
    buttons and a field outlined in cyan while it is typed into. The bar's buttons say which they are by the "presetBarRole" property
    ("previous", "next" or "name"); every other button is drawn as a dialog's. */
class PresetBarLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetBarLookAndFeel (const juce::Font& regular, const juce::Font& bold);

    static constexpr juce::uint32 accent = 0xff00d1ff;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    juce::Font getPopupMenuFont() override;
    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>&, const juce::String&) override;
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight, int& idealWidth,
                                    int& idealHeight) override;
    int getPopupMenuBorderSize() override { return 5; }

    juce::Font getAlertWindowTitleFont() override;
    juce::Font getAlertWindowMessageFont() override;
    juce::Font getAlertWindowFont() override;

private:
    juce::Font regularFont, boldFont;
};
