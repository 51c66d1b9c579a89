/*
 * Displays a message label that stays fully opaque for the hold time, then fades out and hides
 * itself. The fade is driven by a 30 Hz timer that measures time from the most recent show().
 */
#include "PresetMessageLine.h"

PresetMessageLine::PresetMessageLine (const juce::Font& textFont)
{
    setFont (textFont);
    setJustificationType (juce::Justification::topLeft);
    setBorderSize ({ 0, 2, 0, 2 });
    setMinimumHorizontalScale (0.9f);
    setColour (juce::Label::textColourId, juce::Colour (0xffb8e9f7)); // the subtitle's pale cyan
    // The label only displays text, so clicks pass through it to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
    setVisible (false);
}

void PresetMessageLine::show (const juce::String& text)
{
    setText (text, juce::dontSendNotification);
    setAlpha (1.0f);
    setVisible (text.isNotEmpty());
    shownAt = juce::Time::getMillisecondCounter();
    startTimerHz (30);
}

void PresetMessageLine::timerCallback()
{
    const auto elapsed = juce::Time::getMillisecondCounter() - shownAt;

    if (elapsed < holdMilliseconds)
        return;

    // This is the fraction of the fade already done: 300 ms into it gives 300 / 600 = 0.5, so
    // alpha is 0.5.
    const auto fading = (float) (elapsed - holdMilliseconds) / (float) fadeMilliseconds;

    if (fading >= 1.0f)
    {
        stopTimer();
        setVisible (false);
        return;
    }

    setAlpha (1.0f - fading);
}
