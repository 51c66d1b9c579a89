/*
 * Drives the preset bar. The previous and next buttons step through the session's presets; the
 * name opens a popup menu that is rebuilt from the library list each time it opens, and each item
 * carries its own action, guarded against the bar being gone. A 10 Hz timer polls the session and
 * updates the name button only when its text would change. Save As and Delete go through ask(),
 * which shows an EditorAlert over the parent and runs a follow-up only for the first button while
 * the bar still exists. The save chain runs askForName, then save, then confirmReplace and save
 * with overwrite on "exists". Each outcome goes through report(), which refreshes the name and
 * passes a line to onMessage.
 */
#include "PresetBar.h"

#include "EditorAlert.h"

#include <algorithm>
#include <tuple>

namespace
{
juce::String quoted (const juce::String& name)
{
    return "\"" + name + "\"";
}
} // namespace

PresetBar::PresetBar (PresetSession& presetSession, const juce::Font& regular, const juce::Font& bold)
    : session (presetSession)
    , lookAndFeel (regular, bold)
{
    // The tuple holds references, so the loop configures the member buttons themselves; the
    // look-and-feel reads the role property to choose how each one is drawn.
    const std::tuple<PresetBarButton&, const char*, const char*> buttons[] { { previousButton, "previous", "Previous preset" },
                                                                             { nameButton, "name", "" },
                                                                             { nextButton, "next", "Next preset" } };

    for (auto& [button, role, title] : buttons)
    {
        button.getProperties().set ("presetBarRole", role);
        button.setName (juce::String (role) + "Preset");
        button.setTitle (title);
        button.setLookAndFeel (&lookAndFeel);
        addAndMakeVisible (button);
    }

    nameButton.setDescription ("Opens the preset menu");
    previousButton.onClick = [this] { step (-1); };
    nextButton.onClick = [this] { step (+1); };
    nameButton.onClick = [this] { showMenu(); };

    showName();
    startTimerHz (10);
}

PresetBar::~PresetBar()
{
    // The timer is stopped first so that showName cannot run while the bar is being torn down.
    stopTimer();
    delete openAlert.getComponent(); // answers 0 to a callback that finds the bar gone

    // The bar's own lookAndFeel is destroyed with the bar, so no child may still point at it when
    // that happens.
    for (auto* child : getChildren())
        child->setLookAndFeel (nullptr);
}

void PresetBar::timerCallback()
{
    // Polling picks up changes made elsewhere, such as a control moving, within a tenth of a
    // second.
    showName();
}

void PresetBar::showName()
{
    const auto current = session.getCurrentName();
    const auto modified = current.isNotEmpty() && session.isModified();
    // For example, "Warm" with a moved control becomes "Warm *", and a deleted current preset
    // shows "No preset".
    const auto text = current.isEmpty() ? juce::String (noPresetName) : modified ? current + " *" : current;

    // Leaving early when nothing changed avoids resetting the text, properties and title on every
    // tick.
    if (text == nameButton.getButtonText())
        return;

    // PresetBarLookAndFeel reads these properties: noPreset dims the name and sets it in italics,
    // and modified draws the star in cyan.
    nameButton.getProperties().set ("noPreset", current.isEmpty());
    nameButton.getProperties().set ("modified", modified);
    nameButton.setButtonText (text);
    // The accessible title spells out the state that the star shows, as in "Preset: Warm,
    // changed".
    nameButton.setTitle (current.isEmpty() ? juce::String (noPresetName) : "Preset: " + current + (modified ? ", changed" : ""));
}

void PresetBar::report (const juce::String& message)
{
    showName();

    if (onMessage != nullptr)
        onMessage (message);
}

void PresetBar::load (const juce::String& name)
{
    report (session.load (name));
}

void PresetBar::step (int direction)
{
    report (session.step (direction));
}

juce::PopupMenu PresetBar::createMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    const auto current = session.getCurrentName();
    const auto entries = session.getLibrary().list();
    // Item ids start at 1, because PopupMenu does not accept an item id of 0.
    int itemID = 0;
    juce::Component::SafePointer<PresetBar> bar (this);

    // Every item carries its action; it finds the bar gone if the editor closed with the menu open.
    const auto addCommand = [&] (const juce::String& text, bool isTicked, std::function<void (PresetBar&)> command)
    {
        juce::PopupMenu::Item item (text);
        item.itemID = ++itemID;
        item.isTicked = isTicked;
        // The action holds a SafePointer, and the command receives the bar as an argument, so no
        // item keeps a raw this that the editor could outlive.
        item.action = [bar, command = std::move (command)]
        {
            if (bar != nullptr)
                command (*bar);
        };
        menu.addItem (std::move (item));
    };

    const auto addPreset = [&] (const PresetLibrary::Entry& entry)
    { addCommand (entry.name, entry.name == current, [name = entry.name] (PresetBar& b) { b.load (name); }); };

    menu.addSectionHeader ("Factory");
    // Set only when the current name belongs to a user entry; Delete is offered only then, so
    // factory presets cannot be deleted here.
    bool currentIsUsers = false;

    for (const auto& entry : entries)
        if (entry.isFactory())
            addPreset (entry);

    menu.addSectionHeader ("User");

    for (const auto& entry : entries)
        if (! entry.isFactory())
        {
            addPreset (entry);
            currentIsUsers = currentIsUsers || entry.name == current;
        }

    // A disabled placeholder when no user entries exist. It still takes an id, so the ids that
    // follow stay unique.
    if (std::none_of (entries.begin(), entries.end(), [] (const auto& entry) { return ! entry.isFactory(); }))
        menu.addItem (++itemID, "None saved yet", false);

    menu.addSeparator();
    // Built with fromUTF8 so that the non-ASCII bytes are read as UTF-8 and not as one character
    // each.
    addCommand (juce::String::fromUTF8 ("Save As\xe2\x80\xa6"), false,
                [] (PresetBar& b) { b.askForName (b.suggestedName(), {}); });

    if (currentIsUsers)
        addCommand (juce::String::fromUTF8 ("Delete\xe2\x80\xa6"), false,
                    [current] (PresetBar& b) { b.confirmRemove (current); });

    addCommand ("Reveal folder", false, [] (PresetBar& b) { b.revealFolder(); });

    return menu;
}

void PresetBar::showMenu()
{
    // The menu is at least as wide as the bar under it.
    auto options = juce::PopupMenu::Options().withTargetComponent (this).withMinimumWidth (getWidth());

    // Inside the editor, as the alerts are: a host's window stays in front of its plug-in's menus.
    if (auto* parent = getParentComponent())
        options = options.withParentComponent (parent);

    // Opened on the current preset, so the keyboard's arrows start from it.
    auto menu = createMenu();

    // Only the ticked entry, the current preset, sets the initial selection; with none ticked the
    // menu opens with nothing selected.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().isTicked)
            options = options.withInitiallySelectedItem (it.getItem().itemID);

    // This returns at once; item actions run later, which is why each one checks the SafePointer.
    menu.showMenuAsync (options);
}

void PresetBar::paint (juce::Graphics& g)
{
    // A pill drawn like the artwork's STEREO badge, darkened inside so the name reads on the glow.
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    const auto corner = area.getHeight() * 0.5f;
    g.setColour (juce::Colour (0xff030a14).withAlpha (0.55f));
    g.fillRoundedRectangle (area, corner);
    g.setColour (juce::Colours::white.withAlpha (0.4f));
    g.drawRoundedRectangle (area, corner, 1.0f);

    g.setColour (juce::Colours::white.withAlpha (0.16f));
    // Thin dividers at the name button's edges, inset 7 px from the top and bottom.
    for (const auto x : { previousButton.getRight(), nextButton.getX() })
        g.fillRect (juce::Rectangle<float> ((float) x - 0.5f, 7.0f, 1.0f, (float) getHeight() - 14.0f));
}

void PresetBar::resized()
{
    auto area = getLocalBounds();
    // Each arrow button is 4 px wider than the bar is high: for a 28 px bar, 32 px each, and the
    // name takes what is left.
    previousButton.setBounds (area.removeFromLeft (getHeight() + 4));
    nextButton.setBounds (area.removeFromRight (getHeight() + 4));
    nameButton.setBounds (area);
}

bool PresetBar::keyPressed (const juce::KeyPress& key)
{
    // Reached when the focused button leaves the key (Return and Space are the buttons' own).
    if (key.isKeyCode (juce::KeyPress::leftKey) || key.isKeyCode (juce::KeyPress::rightKey))
    {
        // Left steps back and Right steps forward, wrapping or not as session.step decides.
        step (key.isKeyCode (juce::KeyPress::leftKey) ? -1 : +1);
        return true;
    }

    if (key.isKeyCode (juce::KeyPress::downKey))
    {
        showMenu();
        return true;
    }

    return false;
}

juce::String PresetBar::suggestedName()
{
    // A factory preset's name is refused for a user's, so it is no suggestion.
    const auto entry = session.getLibrary().find (session.getCurrentName());
    // For a current user preset "Mine" the field starts with "Mine"; for a factory preset or none
    // it starts empty.
    return entry && ! entry->isFactory() ? entry->name : juce::String();
}

void PresetBar::ask (const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                     std::optional<juce::String> field, std::function<void (PresetBar&, const juce::String&)> onFirstButton)
{
    // The alert can outlive the bar, so its callback reaches the bar only through this pointer; a
    // cancelled or deleted alert gives 0 and never calls onFirstButton.
    juce::Component::SafePointer<PresetBar> bar (this);
    auto* parent = getParentComponent();

    // Only the latest alert is kept; the next question in a chain is opened from inside the
    // previous alert's callback.
    openAlert = EditorAlert::show (parent != nullptr ? *parent : *this, lookAndFeel, title, message, buttons, std::move (field),
                                   [bar, onFirstButton = std::move (onFirstButton)] (EditorAlert::Answer answer)
                                   {
                                       if (bar != nullptr && answer.button == 1)
                                           onFirstButton (*bar, answer.text);
                                   });
}

void PresetBar::askForName (const juce::String& suggestion, const juce::String& problem)
{
    // An empty problem gives the plain prompt; otherwise the reason is shown, with the refused
    // name left in the field.
    const auto message =
        problem.isEmpty() ? juce::String ("A name for the current settings:") : "That name cannot be used: " + problem + ".";

    ask ("Save Preset", message, { "Save", "Cancel" }, suggestion,
         [] (PresetBar& bar, const juce::String& text)
         {
             // Spaces typed around a name are no part of it.
             const auto name = text.trim();

             // A name that cannot be used brings the question back with the typed name and the
             // reason; a valid one is saved without overwrite, so an existing name leads to
             // confirmReplace.
             if (const auto why = PresetLibrary::whyNotAName (name); why.isNotEmpty())
                 bar.askForName (name, why);
             else
                 bar.save (name, false);
         });
}

void PresetBar::save (const juce::String& name, bool overwrite)
{
    switch (session.saveAs (name, overwrite))
    {
        case PresetLibrary::SaveResult::saved:
            report (quoted (name) + " saved");
            break;
        case PresetLibrary::SaveResult::exists:
            confirmReplace (name);
            break;
        case PresetLibrary::SaveResult::badName:
            // A name that saveAs refuses sends the person back to the name prompt with the name
            // they typed.
            askForName (name, PresetLibrary::whyNotAName (name));
            break;
        case PresetLibrary::SaveResult::failed:
            // The message gives the folder's full path so the person can see where writing failed.
            report (quoted (name) + " was not saved: " + session.getLibrary().getFolder().getFullPathName()
                    + " cannot be written");
            break;
    }
}

void PresetBar::confirmReplace (const juce::String& name)
{
    // No text field; pressing "Replace", button 1, saves again with overwrite set.
    ask ("Replace Preset?", "A preset named " + quoted (name) + " already exists. Replace it with the current settings?",
         { "Replace", "Cancel" }, std::nullopt, [name] (PresetBar& bar, const juce::String&) { bar.save (name, true); });
}

void PresetBar::confirmRemove (const juce::String& name)
{
    // Only the file is removed; the report says whether remove succeeded.
    ask ("Delete Preset?", "Delete " + quoted (name) + " from your presets folder? The controls keep their settings.",
         { "Delete", "Cancel" }, std::nullopt,
         [name] (PresetBar& bar, const juce::String&)
         { bar.report (bar.session.remove (name) ? quoted (name) + " deleted" : quoted (name) + " could not be deleted"); });
}

void PresetBar::revealFolder()
{
    const auto folder = session.getLibrary().getFolder();

    // createDirectory also succeeds when the folder already exists, so this branch is taken only
    // when it cannot be made.
    if (! folder.createDirectory())
    {
        report ("The presets folder " + folder.getFullPathName() + " cannot be made");
        return;
    }

    folder.revealToUser();
}
