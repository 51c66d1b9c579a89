/*
 * Shows a question inside the editor as a modal child component, not as its own window. show()
 * adds the alert over the whole parent, enters modal state with a callback that reads the pressed
 * button and the field's text, then moves the keyboard focus into the field. Buttons, Return and
 * Escape all go through answer(), which ends the modal state with a number: 0 for cancel, i + 1
 * for button i. The layout is computed each time rather than stored: panelBounds() adds fixed row
 * heights to messageHeight(), and both resized() and paint() call it, so the panel and its
 * children always line up.
 */
#include "EditorAlert.h"

juce::Component::SafePointer<EditorAlert> EditorAlert::show (juce::Component& parent, juce::LookAndFeel& alertLookAndFeel,
                                                             const juce::String& title, const juce::String& message,
                                                             const juce::StringArray& buttons, std::optional<juce::String> field,
                                                             std::function<void (Answer)> onAnswer)
{
    // The parent only holds this as a child and does not own it; deletion comes from the last
    // argument to enterModalState below.
    auto* alert = new EditorAlert (alertLookAndFeel, title, message, buttons, std::move (field));
    parent.addAndMakeVisible (alert);
    // Covering the whole parent lets paint() dim all of the editor behind the panel.
    alert->setBounds (parent.getLocalBounds());

    // The alert still exists while the callback runs; the modal manager deletes it afterwards.
    juce::Component::SafePointer<EditorAlert> safe (alert);
    alert->enterModalState (true,
                            juce::ModalCallbackFunction::create (
                                [safe, onAnswer = std::move (onAnswer)] (int result)
                                {
                                    // The result is the value given to exitModalState by answer();
                                    // the text stays empty unless a field can still be read.
                                    Answer answer { result, {} };

                                    // The alert may already be gone by now, as when PresetBar's
                                    // destructor deletes it, so it is checked before the field is
                                    // read.
                                    if (safe != nullptr && safe->field != nullptr)
                                        answer.text = safe->field->getText();

                                    onAnswer (answer);
                                }),
                            true);

    // This has to come after enterModalState, which takes the focus for the alert itself; moving
    // it afterwards puts it in the field, and selectAll lets typing replace the suggested text.
    if (alert->field != nullptr)
    {
        alert->field->grabKeyboardFocus();
        alert->field->selectAll();
    }

    // The pointer turns null once the modal manager has deleted the alert, so a caller can hold it
    // and test it safely.
    return safe;
}

EditorAlert::EditorAlert (juce::LookAndFeel& alertLookAndFeel, const juce::String& title, const juce::String& text,
                          const juce::StringArray& buttonTexts, std::optional<juce::String> fieldText)
    : message (text)
{
    // Set first, so that findColour below and in paint() resolve through this look-and-feel; it
    // has to outlive the alert.
    setLookAndFeel (&alertLookAndFeel);
    setTitle (title);
    setWantsKeyboardFocus (true);

    titleLabel.setText (title, juce::dontSendNotification);
    titleLabel.setFont (alertLookAndFeel.getAlertWindowTitleFont());
    titleLabel.setJustificationType (juce::Justification::centred);
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    addAndMakeVisible (titleLabel);

    messageLabel.setText (text, juce::dontSendNotification);
    messageLabel.setFont (alertLookAndFeel.getAlertWindowMessageFont());
    messageLabel.setJustificationType (juce::Justification::centred);
    messageLabel.setMinimumHorizontalScale (1.0f); // wrapped as measured, never squeezed onto fewer lines
    messageLabel.setColour (juce::Label::textColourId, findColour (juce::AlertWindow::textColourId));
    addAndMakeVisible (messageLabel);

    if (fieldText)
    {
        field = std::make_unique<juce::TextEditor> ("name");
        field->setFont (alertLookAndFeel.getAlertWindowFont());
        field->setText (*fieldText, false);
        field->setIndents (8, 6);
        // The text editor uses Return and Escape itself, so keyPressed() never sees them while the
        // field has the focus; these map them to the first button and to cancel.
        field->onReturnKey = [this] { answer (1); };
        field->onEscapeKey = [this] { answer (0); };
        addAndMakeVisible (*field);
    }

    for (int i = 0; i < buttonTexts.size(); ++i)
    {
        auto* button = buttons.add (std::make_unique<juce::TextButton> (buttonTexts[i]));
        // PresetBarLookAndFeel reads this property and outlines the first button, the one Return
        // presses, in cyan.
        button->getProperties().set ("isDefault", i == 0);
        // Results are 1-based so that 0 stays free for cancel: with {"Save", "Cancel"}, Save gives
        // 1 and Cancel gives 2.
        button->onClick = [this, i] { answer (i + 1); };
        addAndMakeVisible (button);
    }
}

void EditorAlert::answer (int button)
{
    // Only the first answer counts; a second click or key press after the modal state has ended
    // does nothing.
    if (isCurrentlyModal (false))
        exitModalState (button);
}

bool EditorAlert::keyPressed (const juce::KeyPress& key)
{
    if (key.isKeyCode (juce::KeyPress::returnKey) && ! buttons.isEmpty())
    {
        answer (1);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        answer (0);
        return true;
    }

    return false;
}

// Lays the message out at the panel's inner width with the label's font, so the label gets as many
// lines as it needs: 380 - 2 * 22 = 336 px wide. The extra 4 px absorbs rounding.
int EditorAlert::messageHeight() const
{
    juce::AttributedString text;
    text.append (message, messageLabel.getFont());
    text.setJustification (juce::Justification::centred);
    juce::TextLayout layout;
    layout.createLayout (text, (float) (panelWidth - 2 * margin));
    return (int) std::ceil (layout.getHeight()) + 4;
}

juce::Rectangle<int> EditorAlert::panelBounds() const
{
    // Margin, title 24, gap 8, message, then optionally gap 12 and field 28, then gap 20, buttons
    // 28, margin. A 40 px message gives 22+24+8+40+20+28+22 = 164, or 204 with a field. These
    // sizes must match those taken in resized().
    const auto height =
        margin + 24 + 8 + messageHeight() + (field != nullptr ? 12 + fieldHeight : 0) + 20 + buttonHeight + margin;
    return getLocalBounds().withSizeKeepingCentre (panelWidth, height);
}

void EditorAlert::resized()
{
    auto area = panelBounds().reduced (margin);
    titleLabel.setBounds (area.removeFromTop (24));
    area.removeFromTop (8);
    messageLabel.setBounds (area.removeFromTop (messageHeight()));

    if (field != nullptr)
    {
        area.removeFromTop (12);
        field->setBounds (area.removeFromTop (fieldHeight));
    }

    area.removeFromTop (20);
    auto row = area.removeFromTop (buttonHeight);
    const auto buttonWidth = 96, gap = 12;
    // The buttons are 96 px wide with 12 px gaps, centred as a group: two buttons make a 204 px
    // row.
    row = row.withSizeKeepingCentre (buttons.size() * buttonWidth + (buttons.size() - 1) * gap, buttonHeight);

    for (auto* button : buttons)
    {
        button->setBounds (row.removeFromLeft (buttonWidth));
        row.removeFromLeft (gap);
    }
}

void EditorAlert::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha (0.45f)); // the editor dimmed behind the question

    // Shrinking by half a pixel puts the 1 px outline on pixel centres, so it draws crisply.
    const auto panel = panelBounds().toFloat().reduced (0.5f);
    g.setColour (findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (panel, 8.0f);
    g.setColour (findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (panel, 8.0f, 1.0f);
}
