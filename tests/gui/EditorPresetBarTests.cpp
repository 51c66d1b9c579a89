// The preset bar, in-process: where it sits, previous and next by mouse and keyboard, the menu and
// each of its items, the star on a changed preset, the line saying what a load did, and Save As and
// Delete with their questions. Every test runs with its own home folder.

#include "EditorTestSupport.h"

#include "PresetTable.h"
#include "editor/EditorAlert.h"
#include "editor/PresetBar.h"
#include "editor/PresetMessageLine.h"

#include <chrono>
#include <cstdlib>

using namespace veltrane::editortest;

namespace
{
const juce::Rectangle<int> barBounds { 30, 102, 220, 28 };
const juce::Rectangle<int> messageBounds { 30, 136, 204, 46 };

const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

/** What a menu holds, in order: headings, separators and items with their actions. */
struct MenuEntry
{
    juce::String text;
    bool isHeader = false, isSeparator = false, isEnabled = true, isTicked = false;
    std::function<void()> action;
};

std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.text, item.isSectionHeader, item.isSeparator, item.isEnabled, item.isTicked, item.action });
    }

    return entries;
}

juce::StringArray textsOf (const std::vector<MenuEntry>& entries)
{
    juce::StringArray texts;
    for (const auto& e : entries)
        texts.add (e.isSeparator ? "---" : e.isHeader ? "[" + e.text + "]" : e.text);
    return texts;
}

/** An editor open on a processor whose home folder is a fresh one. */
class PresetBarTest : public ::testing::Test
{
protected:
    PresetBarTest()
    {
        ::setenv ("HOME", home.getFile().getFullPathName().toRawUTF8(), 1);
        open = std::make_unique<OpenEditor>();
    }

    ~PresetBarTest() override
    {
        open = nullptr;
        deliverPendingMessages();
        home.getFile().deleteRecursively();
    }

    PresetBar& bar() { return open->childAt<PresetBar> (barBounds); }
    PresetMessageLine& messageLine() { return open->childAt<PresetMessageLine> (messageBounds); }
    PresetSession& session() { return open->processor.presets; }

    juce::Button& barButton (const juce::String& name)
    {
        for (auto* child : bar().getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && child->getName() == name)
                return *button;

        throw std::runtime_error ("the bar has no button " + name.toStdString());
    }

    juce::File presetFile (const juce::String& name) const
    {
        return home.getFile().getChildFile (".config/Nimbrel/Veltrane Pitched Delay/Presets").getChildFile (name + ".xml");
    }

    void writePreset (const juce::String& name, const std::string& text)
    {
        const auto file = presetFile (name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
    }

    /** Runs the action of the menu item with this text, as a click on it does. */
    void choose (const juce::String& text)
    {
        for (const auto& entry : entriesOf (bar().createMenu()))
            if (entry.text == text && ! entry.isHeader && entry.isEnabled && entry.action != nullptr)
            {
                entry.action();
                deliverPendingMessages();
                return;
            }

        FAIL() << "the menu has no item " << text;
    }

    /** The question open in the editor, if there is one. */
    EditorAlert* alert()
    {
        for (auto* child : open->editor->getChildren())
            if (auto* window = dynamic_cast<EditorAlert*> (child); window != nullptr && window->isCurrentlyModal())
                return window;

        return nullptr;
    }

    static juce::String messageOf (EditorAlert& window) { return window.getMessage(); }

    static void press (EditorAlert& window, const juce::String& buttonText)
    {
        for (auto* child : window.getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == buttonText)
            {
                button->triggerClick();
                deliverPendingMessages();
                return;
            }

        FAIL() << "the alert has no button " << buttonText;
    }

    /** Save As… from the menu, this name typed, and Save pressed. */
    void saveAs (const juce::String& name)
    {
        choose ("Save As" + ellipsis);
        auto* window = alert();
        ASSERT_NE (window, nullptr) << "Save As asks for a name";
        ASSERT_NE (window->getField(), nullptr);
        window->getField()->setText (name);
        press (*window, "Save");
    }

    /** Delivers messages until the bar shows this name (its star comes from a 10 Hz poll). */
    ::testing::AssertionResult barShows (const juce::String& text)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);

        while (bar().getShownName() != text && std::chrono::steady_clock::now() < deadline)
        {
            deliverPendingMessages();
            juce::Thread::sleep (10);
        }

        if (bar().getShownName() == text)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "the bar shows \"" << bar().getShownName() << "\", not \"" << text << "\"";
    }

    void expectFactoryValues (const juce::String& name)
    {
        const auto* preset = veltrane::findFactoryPreset (name.toStdString());
        ASSERT_NE (preset, nullptr) << name;

        for (size_t i = 0; i < veltrane::numParameters; ++i)
            EXPECT_NEAR (open->value (veltrane::parameterTable[i].id), preset->values[i], 1.0e-4f)
                << name << ": " << veltrane::parameterTable[i].id;
    }

    juce::TemporaryFile home { "veltrane-home" };
    std::unique_ptr<OpenEditor> open;
};

// Artwork the bar and its line leave clear, in editor coordinates.
const std::pair<const char*, juce::Rectangle<int>> artworkMarks[] {
    { "the Nimbrel logo", { 24, 18, 110, 38 } },
    { "the title and subtitle", { 268, 16, 264, 60 } },
    { "the STEREO badge", { 690, 24, 92, 28 } },
};
} // namespace

//==============================================================================
TEST_F (PresetBarTest, SitsUnderTheHeaderClearOfEveryControlAndTheArtworksMarks)
{
    auto& presetBar = bar();
    auto& line = messageLine();
    EXPECT_TRUE (presetBar.isVisible());

    for (auto* area : { static_cast<juce::Component*> (&presetBar), static_cast<juce::Component*> (&line) })
    {
        EXPECT_TRUE (open->editor->getLocalBounds().contains (area->getBounds()));

        for (auto* child : open->editor->getChildren())
            if (child != &presetBar && child != &line)
                EXPECT_FALSE (child->getBounds().intersects (area->getBounds()))
                    << child->getName() << " at " << child->getBounds().toString() << " lies under "
                    << area->getBounds().toString();

        for (const auto& [what, bounds] : artworkMarks)
            EXPECT_FALSE (bounds.intersects (area->getBounds())) << area->getBounds().toString() << " covers " << what;
    }

    // Below the header's line (y 88) and outside the ring round the mode knob: its glow is bright to
    // about 181 pixels from the knob's centre.
    EXPECT_GT (presetBar.getY(), 88);
    const juce::Point<float> ringCentre (400.0f, 273.0f);
    for (auto area : { presetBar.getBounds(), line.getBounds() })
        for (auto corner : { area.getTopRight(), area.getBottomRight() })
            EXPECT_GT (corner.toFloat().getDistanceFrom (ringCentre), 186.0f) << corner.toString();

    for (const auto* name : { "previousPreset", "namePreset", "nextPreset" })
        EXPECT_TRUE (barButton (name).getWantsKeyboardFocus()) << name;

    EXPECT_EQ (presetBar.getShownName(), "Default");
    EXPECT_FALSE (line.isVisible()) << "nothing loaded yet";
}

// Previous and next, by the mouse, Return, Space and the arrow keys, through the factory presets
// and the user's after them, wrapping both ways. The line says what loaded.
TEST_F (PresetBarTest, PreviousAndNextStepThroughThePresetsAndWrap)
{
    ASSERT_EQ (session().saveAs ("Zed Lead", false), PresetLibrary::SaveResult::saved);
    session().load ("Default");

    enum class How
    {
        click,
        returnKey,
        spaceKey,
        arrowKey
    };
    struct Case
    {
        const char* button;
        How how;
        const char* expected;
    };
    const Case cases[] {
        { "nextPreset", How::click, "Fifth Ladder" },        { "nextPreset", How::returnKey, "Octave Cascade" },
        { "previousPreset", How::spaceKey, "Fifth Ladder" }, { "previousPreset", How::click, "Default" },
        { "previousPreset", How::click, "Zed Lead" },        { "previousPreset", How::returnKey, "Wide Doubler" },
        { "nextPreset", How::spaceKey, "Zed Lead" },         { "nextPreset", How::click, "Default" },
        { "previousPreset", How::arrowKey, "Zed Lead" },     { "nextPreset", How::arrowKey, "Default" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.button) + " to " + c.expected);
        auto& button = barButton (c.button);

        if (c.how == How::click)
        {
            button.triggerClick();
        }
        else if (c.how == How::arrowKey)
        {
            // As the window does: a key the focused button leaves goes to its parent.
            const juce::KeyPress key (juce::String (c.button) == "nextPreset" ? juce::KeyPress::rightKey
                                                                              : juce::KeyPress::leftKey);
            auto& focused = barButton ("namePreset");
            if (! static_cast<juce::Component&> (focused).keyPressed (key))
                EXPECT_TRUE (bar().keyPressed (key));
        }
        else
        {
            const juce::KeyPress key (c.how == How::returnKey ? juce::KeyPress::returnKey : juce::KeyPress::spaceKey);
            EXPECT_TRUE (static_cast<juce::Component&> (button).keyPressed (key));
        }

        deliverPendingMessages();
        EXPECT_EQ (session().getCurrentName(), c.expected);
        EXPECT_EQ (bar().getShownName(), c.expected);
        EXPECT_TRUE (messageLine().isVisible());

        if (const auto* preset = veltrane::findFactoryPreset (c.expected))
        {
            expectFactoryValues (c.expected);
            EXPECT_EQ (messageLine().getText(), juce::String (preset->name) + ": " + preset->description);
        }
        else
        {
            EXPECT_EQ (messageLine().getText(), "\"Zed Lead\" loaded");
        }
    }
}

// The menu: the factory presets in the table's order under one heading, the user's under another,
// the current one ticked, then Save As, Delete (for the user's current preset only) and Reveal.
TEST_F (PresetBarTest, TheMenuListsThePresetsAndEachItemLoadsItsOwn)
{
    juce::StringArray factory;
    for (const auto& preset : veltrane::factoryPresets)
        factory.add (preset.name);

    auto texts = textsOf (entriesOf (bar().createMenu()));
    juce::StringArray expected { "[Factory]" };
    expected.addArray (factory);
    expected.addArray (juce::StringArray { "[User]", "None saved yet", "---", "Save As" + ellipsis, "Reveal folder" });
    EXPECT_EQ (texts, expected);

    writePreset ("Bright Room", "<PARAMS><PARAM id=\"pitch\" value=\"4.0\"/><PARAM id=\"time\" value=\"510\"/></PARAMS>");
    ASSERT_EQ (session().saveAs ("Anchor", false), PresetLibrary::SaveResult::saved);

    struct Case
    {
        const char* name;
        float pitch, time;
    };
    const Case cases[] { { "Dotted Eighth", 0.0f, 300.0f },
                         { "Bright Room", 4.0f, 510.0f },
                         { "Ambient Wash", 5.0f, 1450.0f },
                         { "Anchor", 0.0f, 300.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        choose (c.name);
        EXPECT_EQ (bar().getShownName(), c.name);
        EXPECT_EQ (open->value ("pitch"), c.pitch);
        EXPECT_EQ (open->value ("time"), c.time);
        EXPECT_TRUE (messageLine().isVisible());

        const auto entries = entriesOf (bar().createMenu());
        juce::StringArray ticked;
        for (const auto& e : entries)
            if (e.isTicked)
                ticked.add (e.text);
        EXPECT_EQ (ticked, juce::StringArray (c.name));

        const auto isUsers = veltrane::findFactoryPreset (c.name) == nullptr;
        expected = juce::StringArray { "[Factory]" };
        expected.addArray (factory);
        expected.addArray (juce::StringArray { "[User]", "Anchor", "Bright Room", "---", "Save As" + ellipsis });
        if (isUsers)
            expected.add ("Delete" + ellipsis);
        expected.add ("Reveal folder");
        EXPECT_EQ (textsOf (entries), expected);
    }
}

// A star follows the name from the moment a control moves (the host's automation or the editor's
// own knob) until the preset is reloaded, or the control is put back.
TEST_F (PresetBarTest, AStarMarksAMovedControlUntilThePresetReloads)
{
    choose ("Fifth Ladder");
    ASSERT_TRUE (barShows ("Fifth Ladder"));

    struct Case
    {
        const char* what;
        std::function<void()> act;
        const char* shows;
    };
    const Case cases[] {
        { "pitch moved by the host", [this] { open->setFromHost ("pitch", 3.0f); }, "Fifth Ladder *" },
        { "pitch put back", [this] { open->setFromHost ("pitch", 7.0f); }, "Fifth Ladder" },
        { "the mix slider dragged",
          [this] {
              open->childAt<juce::Slider> ({ 317, 536, 167, 18 }).setValue (80.0);
          },
          "Fifth Ladder *" },
        { "the preset chosen again", [this] { choose ("Fifth Ladder"); }, "Fifth Ladder" },
        { "the next preset moved",
          [this]
          {
              barButton ("nextPreset").triggerClick();
              deliverPendingMessages();
              open->setFromHost ("feedback", -9.0f);
          },
          "Octave Cascade *" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.act();
        EXPECT_TRUE (barShows (c.shows));
    }

    EXPECT_EQ (open->value ("feedback"), -9.0f);
}

// A damaged or partial preset file: the line under the bar says what the load did, and the bar keeps
// the last preset's name when nothing could be used.
TEST_F (PresetBarTest, TheLineSaysWhatLoadingADamagedFileDid)
{
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    struct Case
    {
        const char* name;
        std::string text;
        const char* line;
        const char* shows;
    };
    const Case cases[] {
        { "Cut Short", head + "<PARAMS><PARAM id=\"pitch\" value=\"5.0\"/><PARAM id=\"ti",
          "\"Cut Short\" was not loaded: ", "Fifth Ladder" },
        { "Too Big", head + "<PARAMS>" + std::string (70 * 1024, ' ') + "</PARAMS>",
          "\"Too Big\" was not loaded: it is larger than 64 kB, too large for a preset. Nothing changed", "Fifth Ladder" },
        { "Pitch Only", head + "<PARAMS><PARAM id=\"pitch\" value=\"5.0\"/><PARAM id=\"shimmer\" value=\"1\"/></PARAMS>",
          "\"Pitch Only\" loaded; 1 setting this version does not know was ignored; 10 controls not in the file kept their "
          "values",
          "Pitch Only" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writePreset (c.name, c.text);
        choose ("Fifth Ladder");
        choose (c.name);

        EXPECT_TRUE (messageLine().isVisible());
        EXPECT_TRUE (messageLine().getText().startsWith (c.line)) << messageLine().getText();
        EXPECT_TRUE (messageLine().getText().endsWith (juce::String (c.line).contains ("loaded;") ? "values" : "Nothing changed"))
            << messageLine().getText();
        EXPECT_EQ (bar().getShownName(), c.shows);
    }

    EXPECT_EQ (open->value ("pitch"), 5.0f);
}

// Save As writes the current settings to the user's folder under the name typed; a name that cannot
// be one is refused with the reason; an existing preset is replaced only after Replace.
TEST_F (PresetBarTest, SaveAsWritesTheFileAndAsksBeforeReplacing)
{
    const auto savedTime = [this]
    {
        const auto xml = juce::parseXML (presetFile ("My Lead"));
        if (xml == nullptr)
            return -1.0f;
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "time")
                return (float) param->getDoubleAttribute ("value");
        return -1.0f;
    };

    open->setFromHost ("time", 640.0f);
    saveAs ("  My Lead ");
    EXPECT_EQ (alert(), nullptr);
    EXPECT_EQ (savedTime(), 640.0f) << "the spaces round a typed name are no part of it";
    EXPECT_EQ (bar().getShownName(), "My Lead");
    EXPECT_EQ (messageLine().getText(), "\"My Lead\" saved");

    for (const auto* bad : { "a/b", ".hidden", "Default", "" })
    {
        SCOPED_TRACE (bad);
        saveAs (bad);
        auto* window = alert();
        ASSERT_NE (window, nullptr) << "asked again";
        EXPECT_EQ (messageOf (*window), "That name cannot be used: " + PresetLibrary::whyNotAName (bad) + ".");
        EXPECT_EQ (window->getField()->getText(), bad) << "the name stays to be corrected";
        press (*window, "Cancel");
        EXPECT_EQ (alert(), nullptr);
        EXPECT_FALSE (presetFile (juce::String (bad).isEmpty() ? "x" : bad).existsAsFile());
    }

    EXPECT_EQ (presetFile ("My Lead").getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1);

    struct Case
    {
        float time;
        const char* answer;
        float expectedInFile;
    };
    const Case cases[] { { 700.0f, "Cancel", 640.0f }, { 720.0f, "Replace", 720.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.answer);
        open->setFromHost ("time", c.time);
        saveAs ("My Lead");
        auto* window = alert();
        ASSERT_NE (window, nullptr) << "asks before replacing";
        EXPECT_TRUE (messageOf (*window).contains ("\"My Lead\" already exists")) << messageOf (*window);
        EXPECT_EQ (savedTime(), 640.0f) << "nothing written before the answer";
        press (*window, c.answer);
        EXPECT_EQ (alert(), nullptr);
        EXPECT_EQ (savedTime(), c.expectedInFile);
    }

    EXPECT_TRUE (barShows ("My Lead"));
}

// Delete is offered for the user's preset that is current, asks first, and leaves the settings.
TEST_F (PresetBarTest, DeleteAsksThenRemovesTheCurrentUserPreset)
{
    open->setFromHost ("pitch", -4.0f);
    ASSERT_EQ (session().saveAs ("Old Idea", false), PresetLibrary::SaveResult::saved);
    choose ("Old Idea");

    for (const auto* answer : { "Cancel", "Delete" })
    {
        SCOPED_TRACE (answer);
        choose ("Delete" + ellipsis);
        auto* window = alert();
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (messageOf (*window).contains ("\"Old Idea\"")) << messageOf (*window);
        press (*window, answer);
        EXPECT_EQ (presetFile ("Old Idea").existsAsFile(), juce::String (answer) == "Cancel");
    }

    EXPECT_EQ (bar().getShownName(), PresetBar::noPresetName);
    EXPECT_EQ (messageLine().getText(), "\"Old Idea\" deleted");
    EXPECT_EQ (open->value ("pitch"), -4.0f);

    const auto texts = textsOf (entriesOf (bar().createMenu()));
    EXPECT_FALSE (texts.contains ("Old Idea"));
    EXPECT_FALSE (texts.contains ("Delete" + ellipsis));
}

// Closing the editor while a question or the menu is open closes it too: nothing stays modal to
// block the host's other windows, and nothing is saved.
TEST_F (PresetBarTest, ClosingTheEditorClosesAnOpenQuestionOrMenu)
{
    const std::pair<const char*, std::function<void()>> openings[] {
        { "Save As", [this] { choose ("Save As" + ellipsis); } },
        { "the menu",
          [this]
          {
              barButton ("namePreset").triggerClick();
              deliverPendingMessages();
          } },
    };
    auto& modal = *juce::ModalComponentManager::getInstance();

    for (const auto& [what, openIt] : openings)
    {
        SCOPED_TRACE (what);
        open = std::make_unique<OpenEditor>();
        openIt();
        ASSERT_EQ (modal.getNumModalComponents(), 1);

        open->editor = nullptr;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        while (modal.getNumModalComponents() > 0 && std::chrono::steady_clock::now() < deadline)
        {
            deliverPendingMessages();
            juce::Thread::sleep (10);
        }

        EXPECT_EQ (modal.getNumModalComponents(), 0);
    }

    EXPECT_FALSE (presetFile ("").getParentDirectory().exists()) << "nothing saved";
}
