#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

/** A question asked inside the editor, not in a window of its own (a plug-in cannot count on its
    host to keep a second top-level window in front, and JUCE's AlertWindow makes one): it dims the
    editor and shows a panel with a title, the question, an optional text field and buttons. It is
    modal without a modal loop; Return presses the first button, Escape cancels. */
class EditorAlert : public juce::Component
{
public:
    /** What a person answered: the button (1 for the first, 2 for the second; 0 for Escape, or
        an alert deleted unanswered) and the text in the field, if there was one. */
    struct Answer
    {
        int button = 0;
        juce::String text;
    };

    /** Shows an alert over the whole of `parent`. With `field`, it holds a text field with that
        text, selected and with the keyboard focus. `onAnswer` is called once, on the message
        thread, after which the alert deletes itself. */
    static juce::Component::SafePointer<EditorAlert> show (juce::Component& parent, juce::LookAndFeel&, const juce::String& title,
                                                           const juce::String& message, const juce::StringArray& buttons,
                                                           std::optional<juce::String> field,
                                                           std::function<void (Answer)> onAnswer);

    const juce::String& getMessage() const noexcept { return message; }
    juce::TextEditor* getField() noexcept { return field.get(); }

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

private:
    EditorAlert (juce::LookAndFeel&, const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                 std::optional<juce::String> field);

    void answer (int button);
    juce::Rectangle<int> panelBounds() const;
    int messageHeight() const;

    juce::String message;
    juce::Label titleLabel, messageLabel;
    std::unique_ptr<juce::TextEditor> field;
    juce::OwnedArray<juce::TextButton> buttons;

    static constexpr int panelWidth = 380, margin = 22, buttonHeight = 28, fieldHeight = 28;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditorAlert)
};
