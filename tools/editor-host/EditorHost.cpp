// veltrane_editor_host [--x X --y Y] [bundle.vst3]
//
// Loads the plug-in through JUCE's VST3 hosting, opens its editor in a window and reports on stdout,
// one line each:
//   ready <x> <y> <width> <height>       screen area of the plug-in's editor
//   begin <index> / end <index>          change gesture from the plug-in
//   value <index> <normalised> <text>    parameter value reported by the plug-in
//   param <index> <normalised> <text>    answer to "get"
//   size <width> <height>                answer to "size"
//   played <bpm>                         answer to "tempo"
//   error <message>
// Commands on stdin, one per line:
//   get <index>                 the host reads a parameter
//   set <index> <normalised>    the host automates a parameter (as a host's automation lane would)
//   size                        the editor's current size
//   tempo <bpm>                 the host plays one block of silence at this tempo (the first
//                               prepares the plug-in), so the plug-in takes the tempo up, then
//                               one with its transport stopped
//   quit

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "FixedPlayHead.h"
#include "PluginHost.h"

#include <iostream>
#include <mutex>

namespace
{
std::mutex outputLock;

void report (const juce::String& line)
{
    const std::lock_guard<std::mutex> lock (outputLock);
    std::cout << line << std::endl;
}

juce::String describe (juce::AudioProcessorParameter& parameter, float value)
{
    return juce::String (parameter.getParameterIndex()) + " " + juce::String (value, 6) + " " + parameter.getText (value, 100);
}

class ParameterReporter : public juce::AudioProcessorListener
{
public:
    void audioProcessorParameterChanged (juce::AudioProcessor* processor, int index, float value) override
    {
        if (auto* parameter = processor->getParameters()[index])
            report ("value " + describe (*parameter, value));
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        report ("begin " + juce::String (index));
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        report ("end " + juce::String (index));
    }
};

class HostWindow : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::AudioProcessorEditor* editor)
        : DocumentWindow ("Veltrane editor host", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        setContentOwned (editor, true);
        setResizable (false, false);
    }

    void closeButtonPressed() override { juce::JUCEApplicationBase::quit(); }

    // Unmanaged by the window manager: a manager's click-to-focus moves the X focus to this
    // top-level window on every click, and JUCE 7's embedded plug-in window then hands its
    // keyboard focus back to whatever had it before, away from a text field just opened.
    int getDesktopWindowStyleFlags() const override
    {
        return DocumentWindow::getDesktopWindowStyleFlags() | juce::ComponentPeer::windowIsTemporary;
    }
};

/** Reads commands from stdin on its own thread and runs them on the message thread. */
class CommandReader : public juce::Thread
{
public:
    explicit CommandReader (std::function<void (juce::StringArray)> handlerToUse)
        : Thread ("stdin commands")
        , handler (std::move (handlerToUse))
    {
    }

    void run() override
    {
        std::string line;

        while (! threadShouldExit() && std::getline (std::cin, line))
        {
            auto words = juce::StringArray::fromTokens (juce::String (line), true);
            juce::MessageManager::callAsync ([this, words] { handler (words); });
        }

        juce::MessageManager::callAsync ([] { juce::JUCEApplicationBase::quit(); });
    }

private:
    std::function<void (juce::StringArray)> handler;
};

class EditorHostApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "veltrane_editor_host"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        auto args = juce::StringArray::fromTokens (commandLine, true);
        int x = 40, y = 40;
        auto bundle = veltrane::getBuiltBundle();

        for (int i = 0; i < args.size(); ++i)
        {
            if (args[i] == "--x" && i + 1 < args.size())
                x = args[++i].getIntValue();
            else if (args[i] == "--y" && i + 1 < args.size())
                y = args[++i].getIntValue();
            else
                bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args[i].unquoted());
        }

        juce::String error;
        plugin = veltrane::loadPlugin (bundle, sampleRate, blockSize, error);

        if (plugin == nullptr)
        {
            report ("error " + error);
            setApplicationReturnValue (1);
            quit();
            return;
        }

        plugin->addListener (&reporter);

        auto* editor = plugin->createEditorIfNeeded();

        if (editor == nullptr)
        {
            report ("error the plug-in made no editor");
            setApplicationReturnValue (1);
            quit();
            return;
        }

        window = std::make_unique<HostWindow> (editor);
        window->setTopLeftPosition (x, y);
        window->setVisible (true);

        commands = std::make_unique<CommandReader> ([this] (const juce::StringArray& words) { handle (words); });
        commands->startThread();

        // Report once the window is mapped, so the position is where the X server put it.
        juce::Timer::callAfterDelay (300,
                                     [this]
                                     {
                                         if (window == nullptr)
                                             return;

                                         auto* content = window->getContentComponent();

                                         const auto area = content->getScreenBounds();
                                         report ("ready " + juce::String (area.getX()) + " " + juce::String (area.getY()) + " "
                                                 + juce::String (area.getWidth()) + " " + juce::String (area.getHeight()));
                                     });
    }

    void shutdown() override
    {
        if (commands != nullptr)
            commands->signalThreadShouldExit();

        window = nullptr;

        if (plugin != nullptr)
        {
            plugin->removeListener (&reporter);
            plugin->setPlayHead (nullptr);
        }

        plugin = nullptr;

        // The reader may sit in a blocking read of stdin; the process is ending, so let it go.
        if (commands != nullptr && ! commands->waitForThreadToExit (200))
            commands.release();
    }

    void systemRequestedQuit() override { quit(); }

private:
    void handle (const juce::StringArray& words)
    {
        if (words.isEmpty() || plugin == nullptr)
            return;

        const auto& parameters = plugin->getParameters();
        auto* parameter = parameters[words[1].getIntValue()];

        if (words[0] == "quit")
        {
            quit();
        }
        else if (words[0] == "get" && words.size() == 2 && parameter != nullptr)
        {
            report ("param " + describe (*parameter, parameter->getValue()));
        }
        else if (words[0] == "set" && words.size() == 3 && parameter != nullptr)
        {
            parameter->setValue (words[2].getFloatValue());
        }
        else if (words[0] == "tempo" && words.size() == 2)
        {
            playOneBlock (words[1].getDoubleValue());
        }
        else if (words[0] == "size" && window != nullptr)
        {
            auto* content = window->getContentComponent();
            report ("size " + juce::String (content->getWidth()) + " " + juce::String (content->getHeight()));
        }
        else
        {
            report ("error unknown command: " + words.joinIntoString (" "));
        }
    }

    void playOneBlock (double bpm)
    {
        if (! prepared)
        {
            plugin->setPlayHead (&playHead);
            plugin->prepareToPlay (sampleRate, blockSize);
            prepared = true;
        }

        playHead.setBpm (bpm);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        // Then a block with the transport stopped, as a host that stops: a VST3 that was last told
        // it plays takes parameter changes only from its audio blocks, which this host no longer sends.
        for (const auto playing : { true, false })
        {
            playHead.setPlaying (playing);
            buffer.clear();
            plugin->processBlock (buffer, midi);
            playHead.advance (blockSize);
        }

        report ("played " + juce::String (bpm));
    }

    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    ParameterReporter reporter;
    veltrane::FixedPlayHead playHead;
    bool prepared = false;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<CommandReader> commands;
};
} // namespace

START_JUCE_APPLICATION (EditorHostApplication)
