#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "EditorAlert.h"
#include "PresetBarButton.h"
#include "PresetBarLookAndFeel.h"
#include "presets/PresetSession.h"

#include <functional>

/** The preset bar in the editor's header: the current preset's name between previous and next
    buttons, marked with a star while a control has moved since it was loaded or saved. A click on
    the name (or Return on it) opens the preset menu; Left and Right step through the presets from
    any of the bar's buttons. Save As, Delete and their questions are asked in alerts inside the
    bar's parent. Message thread only. */
class PresetBar
    : public juce::Component
    , private juce::Timer
{
public:
    PresetBar (PresetSession&, const juce::Font& regular, const juce::Font& bold);
    ~PresetBar() override;

    /** Receives the line to show after every load, save and removal (for the load, what
        PresetSession::load said). */
    std::function<void (const juce::String&)> onMessage;

    /** The name as the bar shows it: the preset's, " *" after it while it has changed, or
        "No preset" once the current one was deleted. */
    juce::String getShownName() const { return nameButton.getButtonText(); }

    /** The menu the name opens: the factory presets, the user's, then Save As…, Delete… (while a
        user preset is the current one) and Reveal folder. Every item carries its action. */
    juce::PopupMenu createMenu();

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    static constexpr const char* noPresetName = "No preset";

private:
    void timerCallback() override;
    void showName();
    void report (const juce::String& message);

    void load (const juce::String& name);
    void step (int direction);
    void showMenu();

    /** Save As: asks for a name (again, with the reason, for one that cannot be used), then asks
        before replacing an existing preset. */
    void askForName (const juce::String& suggestion, const juce::String& problem);
    void save (const juce::String& name, bool overwrite);
    void confirmReplace (const juce::String& name);
    void confirmRemove (const juce::String& name);
    void revealFolder();

    juce::String suggestedName();

    /** Asks inside the editor; `onFirstButton` runs only if the bar still exists when it is pressed. */
    void ask (const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
              std::optional<juce::String> field, std::function<void (PresetBar&, const juce::String& text)> onFirstButton);

    PresetSession& session;
    PresetBarLookAndFeel lookAndFeel; // before the buttons and alerts that use it
    PresetBarButton previousButton, nameButton, nextButton;
    juce::Component::SafePointer<EditorAlert> openAlert;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBar)
};
