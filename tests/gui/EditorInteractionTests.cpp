// The editor used as a person uses it: the built module's editor open in a real window (the editor
// host tool, through JUCE's VST3 hosting), driven with the X server's mouse and keyboard through
// xdotool. What the plug-in tells its host comes back on the tool's stdout; what the window shows
// is read from the screen and compared with the same editor rendered in this process.

#include "ChildProcess.h"
#include "EditorTestSupport.h"
#include "ExpectedParameters.h"
#include "SavedParameters.h"

#include "PresetTable.h"
#include "editor/PresetBar.h"
#include "editor/SyncedTimeReadout.h"

#include "Lv2Editor.h" // last: Xlib's macros

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace veltrane::editortest;
using namespace std::chrono_literals;

namespace
{
//==============================================================================
/** A fresh home folder for the whole run, set before any processor here or in the editor host
    reads it: the presets the window saves go there, never into the user's own. */
class TemporaryHome : public ::testing::Environment
{
public:
    void SetUp() override { ::setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1); }
    void TearDown() override { folder.getFile().deleteRecursively(); }

    juce::File presetFile (const juce::String& name) const
    {
        return folder.getFile().getChildFile (".config/Nimbrel/Veltrane Pitched Delay/Presets").getChildFile (name + ".xml");
    }

private:
    juce::TemporaryFile folder { "veltrane-home" };
};

auto* const temporaryHome = static_cast<TemporaryHome*> (::testing::AddGlobalTestEnvironment (new TemporaryHome));

//==============================================================================
/** The editor host tool as a child process: commands in on stdin, report lines out on stdout. */
class EditorHostProcess
{
public:
    EditorHostProcess (int x, int y)
    {
        int toChild[2], fromChild[2];
        if (pipe (toChild) != 0 || pipe (fromChild) != 0)
            throw std::runtime_error ("pipe failed");

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2 (&actions, fromChild[1], 1);
        posix_spawn_file_actions_addclose (&actions, toChild[1]);
        posix_spawn_file_actions_addclose (&actions, fromChild[0]);

        const std::string program = VELTRANE_EDITOR_HOST, xs = std::to_string (x), ys = std::to_string (y);
        const char* argv[] { program.c_str(), "--x", xs.c_str(), "--y", ys.c_str(), nullptr };

        if (posix_spawn (&pid, program.c_str(), &actions, nullptr, const_cast<char**> (argv), environ) != 0)
            throw std::runtime_error ("cannot start " + program);

        posix_spawn_file_actions_destroy (&actions);
        close (toChild[0]);
        close (fromChild[1]);
        commandPipe = toChild[1];
        reportPipe = fromChild[0];
        reader = std::thread ([this] { readReports(); });
    }

    ~EditorHostProcess()
    {
        send ("quit");
        close (commandPipe);

        for (int i = 0; i < 50 && waitpid (pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for (100ms);

        if (waitpid (pid, nullptr, WNOHANG) == 0)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }

        reader.join();
        close (reportPipe);
    }

    void send (const std::string& command)
    {
        const auto line = command + "\n";
        [[maybe_unused]] auto written = write (commandPipe, line.data(), line.size());
    }

    /** Index of the next report line; reports from here on are "since" it. */
    size_t mark()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return lines.size();
    }

    std::vector<std::string> since (size_t from)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return { lines.begin() + (std::ptrdiff_t) juce::jmin (from, lines.size()), lines.end() };
    }

    /** The first report line from `from` on that starts with the prefix, waiting for it. */
    std::optional<std::string> waitFor (const std::string& prefix, size_t from = 0, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock (mutex);
        std::optional<std::string> found;

        arrived.wait_for (lock, timeout,
                          [&]
                          {
                              for (auto i = from; i < lines.size(); ++i)
                                  if (lines[i].rfind (prefix, 0) == 0)
                                      return (found = lines[i]).has_value();

                              return finished;
                          });

        return found;
    }

    /** The host reads parameter `index`: its plain-value text as the plug-in reports it. */
    juce::String parameterText (int index)
    {
        const auto from = mark();
        send ("get " + std::to_string (index));
        const auto line = waitFor ("param " + std::to_string (index) + " ", from);
        EXPECT_TRUE (line.has_value()) << "no answer for parameter " << index;
        if (! line)
            return {};

        // "param <index> <normalised> <text>", where the text may hold spaces ("Ping-Pong L").
        auto words = juce::StringArray::fromTokens (juce::String (*line), " ", {});
        words.removeRange (0, 3);
        return words.joinIntoString (" ");
    }

private:
    void readReports()
    {
        std::string pending;
        char buffer[4096];

        for (;;)
        {
            const auto n = read (reportPipe, buffer, sizeof (buffer));
            if (n <= 0)
                break;

            pending.append (buffer, (size_t) n);

            for (auto end = pending.find ('\n'); end != std::string::npos; end = pending.find ('\n'))
            {
                const std::lock_guard<std::mutex> lock (mutex);
                lines.push_back (pending.substr (0, end));
                pending.erase (0, end + 1);
                arrived.notify_all();
            }
        }

        const std::lock_guard<std::mutex> lock (mutex);
        finished = true;
        arrived.notify_all();
    }

    pid_t pid = 0;
    int commandPipe = -1, reportPipe = -1;
    std::thread reader;
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::string> lines;
    bool finished = false;
};

int countLines (const std::vector<std::string>& lines, const std::string& exact)
{
    return (int) std::count (lines.begin(), lines.end(), exact);
}

//==============================================================================
void xdotool (const std::string& arguments)
{
    const auto command = "timeout 20 xdotool " + arguments + " >/dev/null 2>&1";
    ASSERT_EQ (std::system (command.c_str()), 0) << command;
}

void pause (std::chrono::milliseconds time = 150ms)
{
    std::this_thread::sleep_for (time);
}

/** Parameter indices in host order, and the labels' places in the editor. */
enum Index
{
    mode = 0,
    time = 1,
    pan = 2,
    pitch = 3,
    feedback = 4,
    filter = 5,
    in = 6,
    out = 7,
    mix = 8,
    sync = 9,
    division = 10
};

const juce::Rectangle<int> centreLabelBounds { 270, 383, 261, 33 };
const juce::Rectangle<int> modeKnobBounds { 300, 175, 200, 200 };
const juce::Rectangle<int> timeKnobBounds { 303, 456, 38, 38 };
const juce::Rectangle<int> timeLabelBounds { 282, 499, 80, 17 };
const juce::Rectangle<int> pitchKnobBounds { 380, 456, 38, 38 };
const juce::Rectangle<int> pitchLabelBounds { 359, 499, 80, 17 };
const juce::Rectangle<int> mixSliderBounds { 317, 536, 167, 18 };
const juce::Rectangle<int> mixLabelBounds { 364, 564, 73, 19 };
const juce::Rectangle<int> syncSwitchBounds { 263, 434, 48, 20 };
const juce::Rectangle<int> presetBarBounds { 30, 102, 220, 28 };
const juce::Rectangle<int> presetMessageBounds { 30, 136, 204, 46 };

/** A division's place in the table, from its name. */
int divisionIndex (const juce::String& name)
{
    for (int i = 0; i < (int) veltrane::numDivisions; ++i)
        if (name == veltrane::divisions[i].name)
            return i;

    return -1;
}

/** Change gestures the plug-in began, on any parameter. */
int countGestures (const std::vector<std::string>& lines)
{
    return (int) std::count_if (lines.begin(), lines.end(), [] (auto& line) { return line.rfind ("begin", 0) == 0; });
}

/** Mean per-channel difference of two images of the same size. */
double meanDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return 255.0;

    double total = 0.0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            total += std::abs ((int) p.getRed() - (int) q.getRed()) + std::abs ((int) p.getGreen() - (int) q.getGreen())
                + std::abs ((int) p.getBlue() - (int) q.getBlue());
        }

    return total / (3.0 * a.getWidth() * a.getHeight());
}

//==============================================================================
/** One editor window on screen, plus the same editor in this process to render what it should show. */
class EditorWindow : public ::testing::Test
{
protected:
    /** Opens the window once per process. Done from SetUp, not SetUpTestSuite, so that a window
        that never opens fails the test instead of having it skipped. */
    static void openWindow()
    {
        host = std::make_unique<EditorHostProcess> (60, 40);
        const auto ready = host->waitFor ("ready ", 0, 30s);

        if (! ready.has_value())
        {
            std::string said;
            for (auto& line : host->since (0))
                said += "\n  " + line;
            host = nullptr;
            FAIL() << "the editor host did not open its window; it said:" << said;
        }

        const auto words = juce::StringArray::fromTokens (juce::String (*ready), false);
        origin = { words[1].getIntValue(), words[2].getIntValue() };
        ASSERT_EQ (words[3].getIntValue(), 800);
        ASSERT_EQ (words[4].getIntValue(), 600);

        xdotool ("search --sync --limit 1 --name \"Veltrane editor host\"");
    }

    static void TearDownTestSuite() { host = nullptr; }

    void SetUp() override
    {
        if (host == nullptr)
            openWindow();

        ASSERT_NE (host, nullptr);

        // Every test starts from the defaults, the pointer off the controls and no text field open.
        xdotool ("mousemove " + at ({ 60, 160 }));
        xdotool ("click 1");
        for (int i = 0; i <= division; ++i)
            host->send ("set " + std::to_string (i) + " "
                        + std::to_string (reference.parameter (parameterID (i)).getDefaultValue()));

        for (int i = 0; i <= division; ++i)
        {
            const auto& p = reference.parameter (parameterID (i));
            ASSERT_TRUE (parameterBecomes (i, p.getText (p.getDefaultValue(), 100)));
        }
    }

    static juce::String parameterID (int index)
    {
        const char* ids[] { "mode", "time", "pan", "pitch", "feedback", "filter", "in", "out", "mix", "sync", "division" };
        return ids[index];
    }

    // Mouse and keyboard, in editor coordinates.
    static std::string at (juce::Point<int> p) { return std::to_string (origin.x + p.x) + " " + std::to_string (origin.y + p.y); }
    // No --sync: xdotool waits for a motion event that never comes when the pointer is already there.
    void moveTo (juce::Point<int> p)
    {
        xdotool ("mousemove " + at (p));
        pause (60ms);
    }
    void press()
    {
        xdotool ("mousedown 1");
        pause (100ms);
    }
    void release()
    {
        xdotool ("mouseup 1");
        pause (100ms);
    }
    void click (juce::Point<int> p)
    {
        moveTo (p);
        xdotool ("click 1");
        pause (250ms);
    }
    void doubleClick (juce::Point<int> p)
    {
        moveTo (p);
        xdotool ("click --repeat 2 --delay 60 1");
        pause (250ms);
    }

    /** Moves with the button held, in small steps as a hand would. */
    void dragTo (juce::Point<int> from, juce::Point<int> to)
    {
        const int steps = juce::jmax (1, (int) from.getDistanceFrom (to) / 5);
        for (int i = 1; i <= steps; ++i)
            xdotool ("mousemove " + at (from + (to - from) * i / steps));
        pause (100ms);
    }

    /** The window's pixels in an area given in editor coordinates. */
    static juce::Image grab (juce::Rectangle<int> area) { return grabScreen (area + origin); }

    static juce::Image grabScreen (juce::Rectangle<int> area)
    {
        const auto file = juce::File::createTempFile (".png");
        const auto command = "import -window root -crop " + std::to_string (area.getWidth()) + "x"
            + std::to_string (area.getHeight()) + "+" + std::to_string (area.getX()) + "+" + std::to_string (area.getY())
            + " +repage png:" + file.getFullPathName().toStdString() + " 2>/dev/null";
        juce::Image image;
        if (std::system (command.c_str()) == 0)
            image = juce::ImageFileFormat::loadFrom (file);
        file.deleteFile();
        return image;
    }

    /** What the editor draws in an area, rendered here with these parameter values and label texts. */
    juce::Image expected (juce::Rectangle<int> area,
                          const std::vector<std::pair<juce::Rectangle<int>, juce::String>>& labelTexts = {})
    {
        std::vector<std::pair<juce::Label*, juce::String>> restore;
        for (auto& [bounds, text] : labelTexts)
        {
            auto& label = reference.childAt<juce::Label> (bounds);
            restore.emplace_back (&label, label.getText());
            label.setText (text, juce::dontSendNotification);
        }

        auto image = reference.editor->createComponentSnapshot (area, true, 1.0f).convertedToFormat (juce::Image::RGB);

        for (auto& [label, text] : restore)
            label->setText (text, juce::dontSendNotification);

        return image;
    }

    /** Waits until the host reads this text for a parameter (events reach the plug-in asynchronously). */
    static ::testing::AssertionResult parameterBecomes (int index, const juce::String& text,
                                                        std::chrono::milliseconds timeout = 3s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        juce::String current;

        while ((current = host->parameterText (index)) != text && std::chrono::steady_clock::now() < deadline)
            pause (50ms);

        if (current == text)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure()
            << "parameter " << index << " reads \"" << current.toStdString() << "\", not \"" << text.toStdString() << "\"";
    }

    /** A parameter's text once the plug-in has caught up with the mouse: two equal reads in a row. */
    static juce::String settledParameterText (int index)
    {
        auto previous = host->parameterText (index);

        for (int i = 0; i < 30; ++i)
        {
            pause (100ms);
            const auto current = host->parameterText (index);
            if (current == previous)
                break;
            previous = current;
        }

        return previous;
    }

    /** Sets the in-process editor's parameters to what the host reports for the window's plug-in. */
    void matchParameters()
    {
        for (int i = 0; i <= division; ++i)
        {
            const auto text = host->parameterText (i);
            auto& p = reference.parameter (parameterID (i));
            p.setValueNotifyingHost (p.getValueForText (text));
        }
    }

    /** Waits until the window shows what the reference rendering shows in an area. */
    ::testing::AssertionResult shows (juce::Rectangle<int> area,
                                      const std::vector<std::pair<juce::Rectangle<int>, juce::String>>& labelTexts = {},
                                      std::chrono::milliseconds timeout = 3s)
    {
        matchParameters();
        const auto want = expected (area, labelTexts);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        double difference = 255.0;

        do
        {
            difference = meanDifference (grab (area), want);
            if (difference < closeEnough)
                return ::testing::AssertionSuccess();
            pause (100ms);
        } while (std::chrono::steady_clock::now() < deadline);

        return ::testing::AssertionFailure()
            << "the window differs from the rendering by " << difference << " on average in " << area.toString().toStdString();
    }

    ::testing::AssertionResult labelShows (juce::Rectangle<int> bounds, const juce::String& text)
    {
        auto result = shows (bounds, { { bounds, text } });
        if (! result)
            result << " (expected the label to read \"" << text.toStdString() << "\")";
        return result;
    }

    static constexpr double closeEnough = 1.0;
    static inline std::unique_ptr<EditorHostProcess> host;
    static inline juce::Point<int> origin;
    OpenEditor reference;
};

//==============================================================================
TEST_F (EditorWindow, OpensShowingTheParametersAndTheNamesAtRest)
{
    EXPECT_TRUE (shows ({ 0, 0, 800, 600 }));
}

TEST_F (EditorWindow, DraggingTheTimeKnobShowsItsValueUntilRelease)
{
    const auto start = timeKnobBounds.getCentre();
    moveTo (start);
    const auto from = host->mark();
    press();
    dragTo (start, start.translated (0, -20));

    const auto value = settledParameterText (time);
    EXPECT_GT (value.getFloatValue(), 400.0f) << "dragging up by 20 pixels moves about 150 ms";
    EXPECT_TRUE (labelShows (timeLabelBounds, value + " ms"));
    EXPECT_TRUE (labelShows (pitchLabelBounds, "PITCH")) << "only the dragged control's label changes";

    release();
    EXPECT_TRUE (labelShows (timeLabelBounds, "TIME"));
    EXPECT_TRUE (shows (timeKnobBounds)) << "the knob shows the value the drag left";

    const auto reports = host->since (from);
    EXPECT_EQ (countLines (reports, "begin 1"), 1);
    EXPECT_EQ (countLines (reports, "end 1"), 1);
}

TEST_F (EditorWindow, DraggingTheCentreKnobNamesEachModeThenDelay)
{
    const auto start = modeKnobBounds.getCentre();
    moveTo (start);
    press();
    EXPECT_TRUE (labelShows (centreLabelBounds, "CLASSIC")) << "a press without moving names the current mode";

    dragTo (start, start.translated (0, 150));
    EXPECT_TRUE (parameterBecomes (mode, "Ping-Pong L"));
    EXPECT_TRUE (labelShows (centreLabelBounds, "PING-PONG L"));

    dragTo (start.translated (0, 150), start);
    EXPECT_TRUE (parameterBecomes (mode, "Classic"));
    EXPECT_TRUE (labelShows (centreLabelBounds, "CLASSIC"));

    dragTo (start, start.translated (0, -150));
    EXPECT_TRUE (parameterBecomes (mode, "Ping-Pong R"));
    EXPECT_TRUE (labelShows (centreLabelBounds, "PING-PONG R"));
    EXPECT_TRUE (shows (modeKnobBounds)) << "the dot at five o'clock";

    release();
    EXPECT_TRUE (labelShows (centreLabelBounds, "DELAY"));
}

TEST_F (EditorWindow, TheMouseWheelChangesTheValueWithoutShowingIt)
{
    moveTo (pitchKnobBounds.getCentre());
    xdotool ("click 4");
    pause (300ms);

    EXPECT_GT (settledParameterText (pitch).getFloatValue(), 0.0f);
    EXPECT_TRUE (labelShows (pitchLabelBounds, "PITCH"));
    EXPECT_TRUE (shows (pitchKnobBounds));
}

TEST_F (EditorWindow, TypingIntoTheTimeLabelSetsTheTimeInOneGesture)
{
    click (timeLabelBounds.getCentre());
    const auto from = host->mark();
    xdotool ("type --delay 80 450");
    xdotool ("key Return");
    pause (300ms);

    EXPECT_TRUE (parameterBecomes (time, "450.00"));
    const auto reports = host->since (from);
    EXPECT_EQ (countLines (reports, "begin 1"), 1);
    EXPECT_EQ (countLines (reports, "end 1"), 1);
    EXPECT_EQ (countGestures (reports), 1) << "no other parameter moved";
    EXPECT_TRUE (labelShows (timeLabelBounds, "TIME"));
    EXPECT_TRUE (shows (timeKnobBounds)) << "the knob moved to 450 ms";
}

TEST_F (EditorWindow, EscapeOrClickingAwayLeavesTheValueAlone)
{
    const auto before = host->parameterText (time);
    const auto from = host->mark();

    click (timeLabelBounds.getCentre());
    xdotool ("type --delay 80 999");
    xdotool ("key Escape");
    pause (300ms);
    EXPECT_EQ (host->parameterText (time), before);
    EXPECT_TRUE (labelShows (timeLabelBounds, "TIME"));

    // Open the field and click elsewhere without typing: the name left in it is not a number.
    click (timeLabelBounds.getCentre());
    click ({ 120, 150 });
    EXPECT_EQ (host->parameterText (time), before);
    EXPECT_TRUE (labelShows (timeLabelBounds, "TIME"));

    const auto reports = host->since (from);
    EXPECT_EQ (countGestures (reports), 0);
}

TEST_F (EditorWindow, DoubleClickReturnsAControlToItsDefault)
{
    struct Case
    {
        Index index;
        const char* moved;
        juce::Point<int> where;
        const char* expectedText;
    };
    const Case cases[] {
        { mode, "0", modeKnobBounds.getCentre(), "Classic" },
        { pitch, "0.8", pitchKnobBounds.getCentre(), "0.00" },
        { time, "0.9", timeKnobBounds.getCentre(), "300.00" },
        { mix, "0.9", mixSliderBounds.getPosition().translated (40, 9), "50.00" },
    };

    for (const auto& c : cases)
    {
        host->send ("set " + std::to_string (c.index) + " " + c.moved);
        ASSERT_NE (settledParameterText (c.index), c.expectedText);

        doubleClick (c.where);
        EXPECT_TRUE (parameterBecomes (c.index, c.expectedText));
        moveTo ({ 60, 160 });
    }

    EXPECT_TRUE (shows ({ 0, 0, 800, 600 })) << "every control back at its default";
}

TEST_F (EditorWindow, AutomationMovesTheControlsAndLeavesTheLabelsAlone)
{
    host->send ("set 0 1");   // mode Ping-Pong R
    host->send ("set 1 0.7"); // time
    host->send ("set 8 0.2"); // mix
    EXPECT_TRUE (parameterBecomes (mode, "Ping-Pong R"));
    EXPECT_TRUE (shows (modeKnobBounds));
    EXPECT_TRUE (shows (timeKnobBounds));
    EXPECT_TRUE (shows (mixSliderBounds));
    EXPECT_TRUE (labelShows (centreLabelBounds, "DELAY"));
    EXPECT_TRUE (labelShows (timeLabelBounds, "TIME"));
    EXPECT_TRUE (labelShows (mixLabelBounds, "MIX"));
}

//==============================================================================
// The switch toggles Sync under the mouse, then under Return (the click gave it the keyboard focus),
// and the window shows it lit and the TIME knob at the division, then dim and the knob at the time.
TEST_F (EditorWindow, ClickingTheSyncSwitchThenPressingReturnTogglesSync)
{
    const auto from = host->mark();

    click (syncSwitchBounds.getCentre());
    EXPECT_TRUE (parameterBecomes (sync, "On"));
    moveTo ({ 60, 160 }); // no hover colour
    EXPECT_TRUE (shows (syncSwitchBounds)) << "lit";
    EXPECT_TRUE (shows (timeKnobBounds)) << "at 1/4, its pointer cyan";

    xdotool ("key Return");
    EXPECT_TRUE (parameterBecomes (sync, "Off"));
    EXPECT_TRUE (shows (syncSwitchBounds)) << "dim";
    EXPECT_TRUE (shows (timeKnobBounds)) << "back at 300 ms";

    const auto reports = host->since (from);
    EXPECT_EQ (countLines (reports, "begin 9"), 2);
    EXPECT_EQ (countLines (reports, "end 9"), 2);
    EXPECT_EQ (countGestures (reports), 2) << "no other parameter moved";
    EXPECT_EQ (host->parameterText (time), "300.00");
}

// While Sync is on, dragging the knob steps through the divisions and its label reads each one
// with the time it gives at the host's tempo, folded into range where it has to be.
TEST_F (EditorWindow, DraggingTheTimeKnobWhileSyncIsOnStepsDivisionsAndReadsTheirTimes)
{
    host->send ("set 9 1");
    ASSERT_TRUE (parameterBecomes (sync, "On"));
    const auto played = host->mark();
    host->send ("tempo 90");
    ASSERT_TRUE (host->waitFor ("played 90", played).has_value());

    const auto start = timeKnobBounds.getCentre();
    moveTo (start);
    const auto from = host->mark();
    press();
    dragTo (start, start.translated (0, -40));

    const auto longer = divisionIndex (settledParameterText (division));
    EXPECT_GT (longer, 8) << "dragging up by 40 pixels moves about two divisions up from 1/4";
    EXPECT_TRUE (labelShows (timeLabelBounds, veltrane::syncedTimeReadout (longer, 90.0)));

    dragTo (start.translated (0, -40), start.translated (0, 200));
    EXPECT_TRUE (parameterBecomes (division, "1/32"));
    EXPECT_TRUE (labelShows (timeLabelBounds, juce::String::fromUTF8 ("1/32 · 167 ms"))) << "83.3 ms, doubled";

    release();
    EXPECT_TRUE (labelShows (timeLabelBounds, "TIME"));
    EXPECT_TRUE (shows (timeKnobBounds)) << "the knob at 1/32";
    EXPECT_EQ (host->parameterText (time), "300.00") << "the time is kept";

    const auto reports = host->since (from);
    EXPECT_EQ (countLines (reports, "begin 10"), 1);
    EXPECT_EQ (countLines (reports, "end 10"), 1);
    EXPECT_EQ (countGestures (reports), 1) << "no other parameter moved";
}

TEST_F (EditorWindow, TypingIntoTheTimeLabelWhileSyncIsOnPicksADivision)
{
    host->send ("set 9 1");
    ASSERT_TRUE (parameterBecomes (sync, "On"));

    click (timeLabelBounds.getCentre());
    const auto from = host->mark();
    xdotool ("type --delay 80 3/16");
    xdotool ("key Return");
    pause (300ms);

    EXPECT_TRUE (parameterBecomes (division, "1/8D"));
    EXPECT_EQ (host->parameterText (time), "300.00");
    EXPECT_TRUE (labelShows (timeLabelBounds, "TIME"));
    EXPECT_TRUE (shows (timeKnobBounds)) << "the knob at 1/8D";

    // A note value no division has changes nothing.
    click (timeLabelBounds.getCentre());
    xdotool ("type --delay 80 1/64");
    xdotool ("key Return");
    pause (300ms);
    EXPECT_EQ (host->parameterText (division), "1/8D");
    EXPECT_TRUE (labelShows (timeLabelBounds, "TIME"));

    const auto reports = host->since (from);
    EXPECT_EQ (countLines (reports, "begin 10"), 1);
    EXPECT_EQ (countLines (reports, "end 10"), 1);
    EXPECT_EQ (countGestures (reports), 1) << "no other parameter moved";
}

// A host that turns Sync on while the knob is dragged: the drag keeps setting the time and its
// gesture ends on the time; from the next drag on, the knob picks divisions.
TEST_F (EditorWindow, SyncSwitchedByTheHostDuringADragWaitsForTheRelease)
{
    const auto start = timeKnobBounds.getCentre();
    moveTo (start);
    const auto from = host->mark();
    press();
    dragTo (start, start.translated (0, -20));
    const auto before = settledParameterText (time);
    EXPECT_NE (before, "300.00");

    host->send ("set 9 1");
    ASSERT_TRUE (parameterBecomes (sync, "On"));
    dragTo (start.translated (0, -20), start.translated (0, -40));
    const auto during = settledParameterText (time);
    EXPECT_GT (during.getFloatValue(), before.getFloatValue()) << "the drag still sets the time";
    EXPECT_TRUE (labelShows (timeLabelBounds, during + " ms"));
    EXPECT_EQ (host->parameterText (division), "1/4");

    release();
    EXPECT_TRUE (labelShows (timeLabelBounds, "TIME"));
    EXPECT_TRUE (shows (timeKnobBounds)) << "at 1/4, its pointer cyan";

    auto reports = host->since (from);
    EXPECT_EQ (countLines (reports, "begin 1"), 1);
    EXPECT_EQ (countLines (reports, "end 1"), 1);
    EXPECT_EQ (countGestures (reports), 1);

    const auto next = host->mark();
    moveTo (start);
    press();
    dragTo (start, start.translated (0, -40));
    EXPECT_NE (settledParameterText (division), "1/4");
    release();
    EXPECT_EQ (host->parameterText (time), during);

    reports = host->since (next);
    EXPECT_EQ (countLines (reports, "begin 10"), 1);
    EXPECT_EQ (countLines (reports, "end 10"), 1);
    EXPECT_EQ (countGestures (reports), 1);
}
//==============================================================================
// The preset bar, as a person uses it: its arrows under the mouse and the keyboard, its menu opened
// and chosen from with the mouse, a preset saved under a typed name and chosen again.
class PresetBarWindow : public EditorWindow
{
protected:
    PresetBar& referenceBar() { return reference.childAt<PresetBar> (presetBarBounds); }

    juce::Point<int> barButtonCentre (const juce::String& name)
    {
        for (auto* child : referenceBar().getChildren())
            if (child->getName() == name)
                return child->getBounds().getCentre() + presetBarBounds.getPosition();

        ADD_FAILURE() << "the bar has no " << name;
        return {};
    }

    /** Where the menu, opened from the bar, shows an item: the same menu opened in the editor
        rendered here, its items laid out in the menu's order. */
    std::optional<juce::Rectangle<int>> menuItemArea (const juce::String& text)
    {
        const auto menu = referenceBar().createMenu();
        int index = 0, found = -1;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++index)
            if (it.getItem().text == text)
                found = index;

        juce::Button* name = nullptr;
        for (auto* child : referenceBar().getChildren())
            if (child->getName() == "namePreset")
                name = dynamic_cast<juce::Button*> (child);

        if (name == nullptr)
            return std::nullopt;

        name->triggerClick();
        deliverPendingMessages();
        std::optional<juce::Rectangle<int>> area;

        for (auto* child : reference.editor->getChildren())
            if (child->getName() == "menu" && found >= 0 && found < child->getNumChildComponents())
            {
                auto* item = child->getChildComponent (found);
                area = reference.editor->getLocalArea (item, item->getLocalBounds());
            }

        juce::PopupMenu::dismissAllActiveMenus();
        deliverPendingMessages();
        name->setState (juce::Button::buttonNormal); // as the window's is, once its mouse has moved on
        EXPECT_TRUE (area.has_value()) << "the menu shows no " << text;
        return area;
    }

    /** Opens the window's preset menu with a click on the name and clicks the item with this text. */
    void chooseFromMenu (const juce::String& text)
    {
        const auto area = menuItemArea (text);
        ASSERT_TRUE (area.has_value());
        click (barButtonCentre ("namePreset"));
        pause (300ms);
        click (area->getCentre());
        pause (300ms);
    }

    /** The reference editor on the same preset, so its bar and line render what the window's should. */
    void referenceLoads (const juce::String& name)
    {
        const auto line = reference.processor.presets.load (name);
        ASSERT_FALSE (line.contains ("was not loaded")) << line;

        // The bar reads the session's state on its 10 Hz timer.
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        while (referenceBar().getShownName() != name && std::chrono::steady_clock::now() < deadline)
        {
            deliverPendingMessages();
            pause (20ms);
        }

        ASSERT_EQ (referenceBar().getShownName(), name);
    }
};

TEST_F (PresetBarWindow, ArrowsStepThroughThePresetsUnderTheMouseAndTheKeys)
{
    struct Case
    {
        const char* how; // "click" or an xdotool key name
        const char* preset;
    };
    const Case cases[] {
        { "click", "Fifth Ladder" }, { "Return", "Octave Cascade" }, { "space", "Falling Fourths" }, { "Left", "Octave Cascade" }
    };

    chooseFromMenu ("Default"); // from wherever an earlier test in this window left it

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preset);

        if (juce::String (c.how) == "click")
            click (barButtonCentre ("nextPreset"));
        else
            xdotool (std::string ("key ") + c.how);

        const auto* preset = veltrane::findFactoryPreset (c.preset);
        ASSERT_NE (preset, nullptr);
        const auto& pitchParameter = reference.parameter ("pitch");
        EXPECT_TRUE (parameterBecomes (pitch, pitchParameter.getText (pitchParameter.convertTo0to1 (preset->values[3]), 100)));
        EXPECT_TRUE (parameterBecomes (mode, veltrane::modeNames[(int) preset->values[0]]));
    }

    moveTo ({ 60, 160 });
    referenceLoads ("Octave Cascade");
    EXPECT_TRUE (shows (presetBarBounds)) << "the bar names Octave Cascade; the focus a click gave shows no ring";
}

// The menu by the keyboard alone, once a click has put the focus on the bar: Down opens it on the
// current preset, the arrows move on from there and Return loads the one picked.
TEST_F (PresetBarWindow, TheMenuOpensAndChoosesByTheKeyboard)
{
    chooseFromMenu ("Fifth Ladder"); // the click on the name gives the bar the focus
    EXPECT_TRUE (parameterBecomes (pitch, "7.00"));

    xdotool ("key Down");
    pause (300ms);
    xdotool ("key Down");
    xdotool ("key Down");
    xdotool ("key Return");

    EXPECT_TRUE (parameterBecomes (mode, "Ping-Pong L")) << "Falling Fourths, two below Fifth Ladder";
    EXPECT_TRUE (parameterBecomes (pitch, "-5.00"));
}

TEST_F (PresetBarWindow, ChoosingSavingAndChoosingAgainFromTheMenu)
{
    chooseFromMenu ("Dotted Eighth");
    EXPECT_TRUE (parameterBecomes (sync, "On"));
    EXPECT_TRUE (parameterBecomes (division, "1/8D"));
    EXPECT_TRUE (parameterBecomes (mix, "35.00"));
    EXPECT_TRUE (parameterBecomes (filter, "-10.00"));
    referenceLoads ("Dotted Eighth");
    auto& line = reference.childAt<juce::Label> (presetMessageBounds);
    line.setVisible (true); // as the window's, shown by the load
    line.setText (juce::String ("Dotted Eighth: ") + veltrane::findFactoryPreset ("Dotted Eighth")->description,
                  juce::dontSendNotification);
    EXPECT_TRUE (shows (presetBarBounds.getUnion (presetMessageBounds))) << "the name, and the line saying what loaded";

    // Save the settings with a control moved, under a typed name.
    host->send ("set 8 0.8");
    EXPECT_TRUE (parameterBecomes (mix, "80.00"));
    chooseFromMenu (juce::String::fromUTF8 ("Save As\xe2\x80\xa6"));
    xdotool ("type --delay 60 'Window Test'");
    xdotool ("key Return");
    pause (300ms);
    EXPECT_TRUE (temporaryHome->presetFile ("Window Test").existsAsFile());

    // Move away, then choose it again: its values come back.
    host->send ("set 8 0.1");
    host->send ("set 9 0");
    EXPECT_TRUE (parameterBecomes (sync, "Off"));
    chooseFromMenu ("Window Test");
    EXPECT_TRUE (parameterBecomes (mix, "80.00"));
    EXPECT_TRUE (parameterBecomes (sync, "On"));
    EXPECT_TRUE (parameterBecomes (division, "1/8D"));

    moveTo ({ 60, 160 });
    referenceLoads ("Window Test");
    EXPECT_TRUE (shows (presetBarBounds)) << "the bar names the saved preset";
}
//==============================================================================
// One preset folder for every format. A preset saved in this window (the VST3) is chosen from the
// menu of the LV2's editor, opened in an LV2 host's window in this process, and from the menu of the
// standalone application started afterwards: both end on exactly the values the file holds.
class PresetAcrossFormats : public PresetBarWindow
{
protected:
    static void clickScreen (juce::Point<int> p)
    {
        xdotool ("mousemove " + std::to_string (p.x) + " " + std::to_string (p.y));
        pause (60ms);
        xdotool ("click 1");
    }

    /** Starts the standalone application, finds its editor on screen, runs `whileOpen` with the
        editor's place, then closes its window, which saves its settings. */
    void runStandalone (const juce::File& settings, const std::function<void (juce::Point<int>)>& whileOpen)
    {
        const auto log = settings.getSiblingFile ("standalone.txt");
        veltrane::test::ChildProcess app ({ VELTRANE_STANDALONE }, {}, log);
        ASSERT_GT (app.pid, 0);

        const auto window = juce::String (veltrane::test::commandOutput ("timeout 20 xdotool search --sync --limit 1 --name "
                                                                         "'^Veltrane Pitched Delay$' 2>/dev/null"))
                                .trim();
        ASSERT_TRUE (window.isNotEmpty()) << log.loadFileAsString();

        // This test's own editor window, unmanaged, would stay above the application's.
        const struct HostWindowAside
        {
            HostWindowAside() { xdotool ("search --name 'Veltrane editor host' windowmove 1400 40"); }
            ~HostWindowAside() { xdotool ("search --name 'Veltrane editor host' windowmove " + at ({})); }
        } aside;
        xdotool ("windowactivate --sync " + window.toStdString());
        xdotool ("mousemove 5 5");
        pause (500ms);

        // The editor fills the window's foot, below the application's title bar.
        const auto geometry =
            juce::StringArray::fromLines (veltrane::test::commandOutput ("xwininfo -id " + window.toStdString()));
        const auto field = [&] (const char* label)
        {
            for (const auto& line : geometry)
                if (line.trim().startsWith (label))
                    return line.fromFirstOccurrenceOf (":", false, false).trim().getIntValue();
            ADD_FAILURE() << "xwininfo gave no " << label;
            return 0;
        };
        whileOpen ({ field ("Absolute upper-left X") + (field ("Width") - 800) / 2,
                     field ("Absolute upper-left Y") + field ("Height") - 1 - 600 });

        // On a loaded machine the window manager can miss the first key while it activates the window.
        std::optional<int> exitCode;
        for (int attempt = 0; attempt < 3 && ! exitCode; ++attempt)
        {
            xdotool ("windowactivate --sync " + window.toStdString() + " key --clearmodifiers alt+F4");
            exitCode = app.waitForExit (10s);
        }
        ASSERT_EQ (exitCode, std::optional<int> (0)) << log.loadFileAsString();
    }

    /** Saves the window's settings, every parameter away from its default, as a user preset. */
    veltrane::test::ParameterValues saveFromTheWindow (const juce::String& name)
    {
        const std::pair<Index, const char*> moves[] { { mode, "1" },     { time, "0.3" },     { pan, "0.7" },
                                                      { pitch, "0.75" }, { feedback, "0.6" }, { filter, "0.35" },
                                                      { in, "0.55" },    { out, "0.45" },     { mix, "0.65" },
                                                      { sync, "1" },     { division, "0.3" } };
        for (const auto& [index, value] : moves)
            host->send ("set " + std::to_string (index) + " " + value);

        EXPECT_TRUE (parameterBecomes (division, "1/8T"));
        chooseFromMenu (juce::String::fromUTF8 ("Save As\xe2\x80\xa6"));
        xdotool ("type --delay 60 '" + name.toStdString() + "'");
        xdotool ("key Return");

        const auto file = temporaryHome->presetFile (name);
        for (int i = 0; i < 50 && ! file.existsAsFile(); ++i)
            pause (100ms);

        const auto saved = veltrane::test::parametersInFile (file);
        EXPECT_EQ (saved.size(), std::size (veltrane::test::expectedParameters)) << file.loadFileAsString();
        for (const auto& p : veltrane::test::expectedParameters)
            EXPECT_NE (saved.count (p.id) != 0 ? saved.at (p.id) : (double) p.defaultValue, (double) p.defaultValue) << p.id;

        return saved;
    }
};

TEST_F (PresetAcrossFormats, APresetSavedInTheVst3LoadsTheSameInTheLv2AndTheStandalone)
{
    const juce::String name ("Across Formats");
    const auto saved = saveFromTheWindow (name);
    ASSERT_FALSE (saved.empty());

    // Where the bar's name and the preset's item are, in any window showing this editor.
    const auto nameCentre = barButtonCentre ("namePreset");
    const auto nextCentre = barButtonCentre ("nextPreset");
    const auto item = menuItemArea (name), defaultItem = menuItemArea ("Default");
    ASSERT_TRUE (item.has_value() && defaultItem.has_value());

    {
        SCOPED_TRACE ("LV2");
        veltrane::test::Lv2Rig rig (48000.0, 512);
        ASSERT_TRUE (rig.loaded());
        veltrane::test::Lv2Editor lv2Editor (rig, { 420, 380, 800, 600 });
        ASSERT_TRUE (lv2Editor.open());
        lv2Editor.pumpFor (800ms);

        clickScreen (lv2Editor.origin() + nameCentre);
        lv2Editor.pumpFor (400ms);
        clickScreen (lv2Editor.origin() + item->getCentre());

        // The instance's own state, once it holds what is wanted or three seconds have passed.
        const veltrane::test::Lv2Rig::Channels silence (2, std::vector<float> (512));
        // Parameters hold floats; the state's text may carry more digits than a float has.
        const auto lv2ValuesOnceThey = [&] (const veltrane::test::ParameterValues& wanted)
        {
            veltrane::test::ParameterValues loaded;
            for (int i = 0; i < 30 && loaded != wanted; ++i)
            {
                lv2Editor.pumpFor (100ms);
                rig.run (silence);
                loaded = veltrane::test::parametersInLv2State (rig.saveState());
                for (auto& [id, value] : loaded)
                    value = (double) (float) value;
            }
            return loaded;
        };

        auto savedAsFloats = saved;
        for (auto& [id, value] : savedAsFloats)
            value = (double) (float) value;
        EXPECT_EQ (lv2ValuesOnceThey (savedAsFloats), savedAsFloats);

        // Every factory preset, from the first on with the bar's next arrow, to exactly the values
        // the same preset loads to in this process (its table values on each parameter's grid).
        clickScreen (lv2Editor.origin() + nameCentre);
        lv2Editor.pumpFor (400ms);
        clickScreen (lv2Editor.origin() + defaultItem->getCentre());

        for (size_t k = 0; k < veltrane::numFactoryPresets; ++k)
        {
            const auto& preset = veltrane::factoryPresets[k];
            SCOPED_TRACE (preset.name);
            reference.processor.presets.load (preset.name);
            veltrane::test::ParameterValues inProcess;
            for (const auto& p : veltrane::test::expectedParameters)
                inProcess[p.id] = (double) reference.value (p.id);

            if (k > 0)
                clickScreen (lv2Editor.origin() + nextCentre);

            EXPECT_EQ (lv2ValuesOnceThey (inProcess), inProcess);
        }

        EXPECT_EQ (lv2Editor.xErrors, 0);
    }

    // The standalone application, started afresh: the preset chosen from its menu, then closed. The
    // settings it saves hold the preset's values and name it; started again, it shows the name.
    const auto settings =
        juce::File (juce::String (std::getenv ("HOME"))).getChildFile (".config/Veltrane Pitched Delay.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());
    // Playing live: no notice above the editor that the input is muted.
    ASSERT_TRUE (settings.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                           "  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n</PROPERTIES>\n"));
    {
        SCOPED_TRACE ("standalone");
        runStandalone (settings,
                       [&] (juce::Point<int> editorOrigin)
                       {
                           clickScreen (editorOrigin + nameCentre);
                           pause (400ms);
                           clickScreen (editorOrigin + item->getCentre());
                           pause (400ms);
                       });
        EXPECT_EQ (veltrane::test::parametersInStandaloneSettings (settings), saved);
        EXPECT_EQ (veltrane::test::presetNamedInStandaloneSettings (settings), name);
    }
    {
        SCOPED_TRACE ("standalone restarted");
        referenceLoads (name);
        const auto bar = expected (presetBarBounds);
        runStandalone (
            settings,
            [&] (juce::Point<int> editorOrigin)
            {
                auto difference = 255.0;
                for (int i = 0;
                     i < 30 && (difference = meanDifference (grabScreen (presetBarBounds + editorOrigin), bar)) >= closeEnough;
                     ++i)
                    pause (100ms);
                EXPECT_LT (difference, closeEnough) << "the bar names the preset";
            });
        EXPECT_EQ (veltrane::test::parametersInStandaloneSettings (settings), saved);
        EXPECT_EQ (veltrane::test::presetNamedInStandaloneSettings (settings), name);
    }
}
} // namespace
