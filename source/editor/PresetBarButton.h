#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A button on the preset bar: it takes the keyboard focus, and Space presses it as Return does
    (JUCE's buttons answer Return only). Its "focusVisible" property is set while it has the focus
    from the keyboard, for the look-and-feel to ring it: a ring after every click would be noise. */
class PresetBarButton : public juce::TextButton
{
public:
    PresetBarButton() { setWantsKeyboardFocus (true); }

    bool keyPressed (const juce::KeyPress& key) override
    {
        if (isEnabled() && key.isKeyCode (juce::KeyPress::spaceKey))
        {
            triggerClick();
            return true;
        }

        return TextButton::keyPressed (key);
    }

    void focusGained (FocusChangeType cause) override
    {
        getProperties().set ("focusVisible", cause != focusChangedByMouseClick);
        TextButton::focusGained (cause);
    }

    void focusLost (FocusChangeType cause) override
    {
        getProperties().set ("focusVisible", false);
        TextButton::focusLost (cause);
    }
};
