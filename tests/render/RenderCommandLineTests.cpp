// The renderer as a user meets it: help, the demo, state files, the dry chain, the tail, and
// every error with its message, its exit code and no file left behind. Files that exist already,
// input encodings and notices are in RenderFilesTests.cpp.

#include "RenderToolHarness.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_graphics/juce_graphics.h>

#include <csignal>

using namespace veltrane::test;
using ::testing::HasSubstr;

namespace
{
// End-to-end tests that run the render executable through the harness's render() and judge it only
// by what a user sees: the exit code, stdout and stderr, and the files left in the test folder.
// Most tests first call writeBurst to put a stereo Hann-burst input on disk, then render it with
// different options and read the results back with readAudio and peakOf. fileNames() taken before
// and after a run shows whether the tool created or left behind any file. Two tests drive the
// binary through a shell to send it Ctrl-C or give it a terminal. The threshold below is
// 10^(-90/20), the linear peak of -90 dBFS.
constexpr float minus90dBFS = 3.1622777e-5f;

// True only when both buffers have the same channel and sample counts and every float matches bit
// for bit. Because memcmp compares bytes, 0.0f and -0.0f count as different, so any change in the
// processing path shows up.
bool sameSamples (const Audio& a, const Audio& b)
{
    if (a.samples.getNumChannels() != b.samples.getNumChannels() || a.samples.getNumSamples() != b.samples.getNumSamples())
        return false;

    for (int channel = 0; channel < a.samples.getNumChannels(); ++channel)
        if (std::memcmp (a.samples.getReadPointer (channel), b.samples.getReadPointer (channel),
                         sizeof (float) * (size_t) a.samples.getNumSamples())
            != 0)
            return false;

    return true;
}

class RenderCommandLine : public RenderToolTest
{
protected:
    // Writes the test input into the test folder. The defaults give 48 kHz stereo 32-bit, and
    // callers pass other rates or bit depths to check that the output follows the input's format.
    void writeBurst (const juce::String& name, double sampleRate = 48000.0, int channels = 2, int bits = 32)
    {
        writeAudio (file (name), hannBurst (sampleRate, channels, 440.0, 0.05, 0.1, 0.4), sampleRate, bits);
    }
};

//==============================================================================
TEST_F (RenderCommandLine, HelpAndParameterListDocumentTheCommandLine)
{
    const auto help = render ({ "--help" });
    ASSERT_EQ (help.exitCode, 0) << help;
    EXPECT_TRUE (help.err.empty()) << help;

    for (const auto* option : { "INPUT", "OUTPUT", "--demo", "--overwrite", "--version", "--set ID=VALUE", "--state FILE",
                                "--save-state FILE", "--plot FILE.png", "--float", "--block N", "--tail SECONDS", "--bypass",
                                "--transport", "--module PATH", "--list-parameters", "--help", "Exit codes" })
        EXPECT_THAT (help.out, HasSubstr (option));

    // The two leading spaces and the trailing space make each ID match a row of the parameter
    // table rather than the same word inside prose. "in, out" checks that those two IDs share one
    // row.
    for (const auto* id : { "mode", "time", "pan", "pitch", "feedback", "filter", "in, out", "mix" })
        EXPECT_THAT (help.out, HasSubstr (std::string ("  ") + id + " "));

    const auto version = render ({ "--version" });
    ASSERT_EQ (version.exitCode, 0) << version;
    // The version must be the first line of stdout, with three-part version numbers for both the
    // tool and the plug-in it hosts.
    EXPECT_THAT (version.out,
                 ::testing::ContainsRegex ("^veltrane-render [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                           "Veltrane Pitched Delay [0-9]+\\.[0-9]+\\.[0-9]+ by Nimbrel \\(VST3: "))
        << version;

    const auto list = render ({ "--list-parameters" });
    ASSERT_EQ (list.exitCode, 0) << list;
    EXPECT_THAT (list.out, HasSubstr ("Ping-Pong L, Classic, Ping-Pong R"));
    EXPECT_THAT (list.out, HasSubstr ("150 to 2000 ms"));
    EXPECT_THAT (list.out, HasSubstr ("-12 to -0.5 dB"));
    EXPECT_THAT (list.out, HasSubstr ("-12 to 12 semitones"));
}

TEST_F (RenderCommandLine, DemoRendersWithoutAnInputUntilItHasDiedAwayAndDrawsItsPlot)
{
    // --plot comes before --demo here to show that option order does not matter; demo.wav is the
    // single OUTPUT, and --demo needs no INPUT.
    const auto run = render ({ "--plot", "demo.png", "--demo", "demo.wav" });
    ASSERT_EQ (run.exitCode, 0) << run;

    // No progress bar when stderr is not a terminal; one summary line at the end.
    EXPECT_TRUE (run.err.empty()) << run;
    EXPECT_THAT (run.out, HasSubstr ("plot: demo.png\n"));
    EXPECT_THAT (run.out,
                 ::testing::ContainsRegex ("demo.wav: [0-9.]+ s, 48000 Hz stereo 24-bit, peak -?[0-9.]+ dBFS, "
                                           "RMS -[0-9.]+ dBFS, rendered at [0-9.]+x real time\n$"));
    // Exactly two files, so no temporary or partial files survive a successful run.
    EXPECT_EQ (fileNames(), juce::StringArray ({ "demo.png", "demo.wav" }));

    const auto demo = readAudio (file ("demo.wav"));
    EXPECT_EQ (demo.sampleRate, 48000.0);
    EXPECT_EQ (demo.samples.getNumChannels(), 2);
    EXPECT_EQ (demo.bitsPerSample, 24u);
    EXPECT_GT (peakOf (demo.samples, 0, demo.samples.getNumSamples()), 0.1f);

    // Kept going after the phrase until a full second stayed below -90 dBFS, well short of 60 s.
    const auto second = (int) demo.sampleRate;
    EXPECT_GT (demo.seconds(), 3.0);
    EXPECT_LT (demo.seconds(), 30.0);
    // At 48 kHz, second is 48000 samples. The last 48000 samples must stay below -90 dBFS, but the
    // 64 samples just before them must not. That proves the render stopped at the first full quiet
    // second instead of padding further.
    EXPECT_LT (peakOf (demo.samples, demo.samples.getNumSamples() - second, demo.samples.getNumSamples()), minus90dBFS);
    EXPECT_GE (peakOf (demo.samples, demo.samples.getNumSamples() - second - 64, demo.samples.getNumSamples() - second),
               minus90dBFS);

    const auto plot = juce::ImageFileFormat::loadFrom (file ("demo.png"));
    ASSERT_TRUE (plot.isValid());
    EXPECT_EQ (plot.getWidth(), 1400);
    EXPECT_EQ (plot.getHeight(), 900);
}

TEST_F (RenderCommandLine, AutomaticTailWaitsThroughTheGapBeforeALongRepeat)
{
    writeBurst ("burst.wav");
    // mix=100 leaves only the wet signal, and time=1800 puts the first repeat at 1.8 s. The silent
    // gap between the end of the input and that repeat lasts more than a second, yet the automatic
    // tail must not stop inside it.
    const auto run = render ({ "--set", "time=1800", "--set", "mix=100", "burst.wav", "wet.wav" });
    ASSERT_EQ (run.exitCode, 0) << run;

    // Silent for well over a second after the input, then the repeats at 1.8 s and 3.6 s.
    const auto wet = readAudio (file ("wet.wav"));
    // Converts seconds to a sample index; at 48 kHz, at (1.8) is 86400.
    const auto at = [&] (double seconds) { return (int) (seconds * wet.sampleRate); };
    // This guards the index ranges below and proves the tail lasted past the second repeat at 3.6
    // s.
    ASSERT_GT (wet.seconds(), 3.8);
    EXPECT_LT (peakOf (wet.samples, at (0.4), at (1.8)), minus90dBFS);
    EXPECT_GT (peakOf (wet.samples, at (1.8), at (2.0)), 0.01f);
    EXPECT_GT (peakOf (wet.samples, at (3.6), at (3.8)), 0.001f);
}

TEST_F (RenderCommandLine, TransportStoppedLeavesOnlyTheDryChainAndBypassPassesTheInputThrough)
{
    writeBurst ("burst.wav");
    const auto input = readAudio (file ("burst.wav"));
    // At 48 kHz this window runs from sample 16800 to sample 24000. The playing render must show
    // echoes there, and the stopped render must be silent there.
    const auto echoFrom = (int) (0.35 * 48000), echoTo = (int) (0.5 * 48000);

    const auto playing = render ({ "--tail", "0.3", "--float", "burst.wav", "playing.wav" });
    const auto stopped = render ({ "--tail", "0.3", "--float", "--transport", "stopped", "burst.wav", "stopped.wav" });
    const auto bypassed = render ({ "--tail", "0.3", "--float", "--bypass", "burst.wav", "bypassed.wav" });

    for (const auto* run : { &playing, &stopped, &bypassed })
        ASSERT_EQ (run->exitCode, 0) << *run;

    const auto withEchoes = readAudio (file ("playing.wav"));
    const auto dry = readAudio (file ("stopped.wav"));
    EXPECT_GT (peakOf (withEchoes.samples, echoFrom, echoTo), 0.02f);
    EXPECT_LT (peakOf (dry.samples, echoFrom, echoTo), minus90dBFS);
    EXPECT_GT (peakOf (dry.samples, 0, echoFrom), 0.2f);

    const auto through = readAudio (file ("bypassed.wav"));
    EXPECT_TRUE (through.isFloat);
    // Bypass keeps the full input and then appends exactly the requested tail: 0.3 s is 14400
    // samples at 48 kHz.
    ASSERT_EQ (through.samples.getNumSamples(), input.samples.getNumSamples() + (int) (0.3 * 48000));

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.samples.getNumSamples(); ++i)
            ASSERT_EQ (through.samples.getSample (channel, i), input.samples.getSample (channel, i)) << channel << " " << i;

    // The appended tail must be exact zeros, not just quiet.
    EXPECT_EQ (peakOf (through.samples, input.samples.getNumSamples(), through.samples.getNumSamples()), 0.0f);
}

TEST_F (RenderCommandLine, ReadsWavAiffAndFlacAlikeAndWritesFloatOnRequest)
{
    // All three inputs hold the same 44.1 kHz, 24-bit burst, so decoding any of the formats must
    // give identical samples.
    for (const auto* name : { "burst.wav", "burst.aif", "burst.flac" })
        writeBurst (name, 44100.0, 2, 24);

    const auto fromWav = render ({ "--tail", "0.2", "--set", "time=200", "burst.wav", "wav.wav" });
    ASSERT_EQ (fromWav.exitCode, 0) << fromWav;
    const auto reference = readAudio (file ("wav.wav"));
    // Without --float the output keeps the input's sample rate and its 24-bit integer depth.
    EXPECT_EQ (reference.sampleRate, 44100.0);
    EXPECT_EQ (reference.bitsPerSample, 24u);
    EXPECT_FALSE (reference.isFloat);

    for (const auto* name : { "burst.aif", "burst.flac" })
    {
        // --overwrite is needed because other.wav already exists from the previous pass of this
        // loop.
        const auto run = render ({ "--overwrite", "--tail", "0.2", "--set", "time=200", name, "other.wav" });
        ASSERT_EQ (run.exitCode, 0) << run;
        EXPECT_TRUE (sameSamples (readAudio (file ("other.wav")), reference)) << name;
    }

    const auto asFloat = render ({ "--tail", "0.2", "--set", "time=200", "--float", "burst.flac", "float.wav" });
    ASSERT_EQ (asFloat.exitCode, 0) << asFloat;
    const auto floating = readAudio (file ("float.wav"));
    EXPECT_TRUE (floating.isFloat);
    EXPECT_EQ (floating.bitsPerSample, 32u);
    // --float changes only the sample format to 32-bit float; the length stays the same as the
    // 24-bit render.
    EXPECT_EQ (floating.samples.getNumSamples(), reference.samples.getNumSamples());
}

TEST_F (RenderCommandLine, SavedStateLoadsBackToTheSameSoundAndTheSameBytes)
{
    writeBurst ("burst.wav");
    const std::vector<std::string> settings { "--set", "time=450",    "--set", "pitch=-5",   "--set",  "mode=Ping-Pong R",
                                              "--set", "feedback=-3", "--set", "filter=-20", "--tail", "0.8" };

    // The state saved here records every --set in settings, and the tests below compare other
    // states against it byte for byte.
    auto args = settings;
    args.insert (args.end(), { "--save-state", "first.state", "burst.wav", "first.wav" });
    const auto first = render (args);
    ASSERT_EQ (first.exitCode, 0) << first;
    EXPECT_THAT (first.out, HasSubstr ("state: first.state\n"));

    // The second run takes its parameters only from first.state, so equal state bytes and equal
    // audio show that saving and loading lose nothing.
    const auto second =
        render ({ "--state", "first.state", "--save-state", "second.state", "--tail", "0.8", "burst.wav", "second.wav" });
    ASSERT_EQ (second.exitCode, 0) << second;

    juce::MemoryBlock firstState, secondState;
    ASSERT_TRUE (file ("first.state").loadFileAsData (firstState));
    ASSERT_TRUE (file ("second.state").loadFileAsData (secondState));
    EXPECT_EQ (firstState, secondState);
    EXPECT_TRUE (sameSamples (readAudio (file ("first.wav")), readAudio (file ("second.wav"))));

    // The file is the plug-in's own state: "VC2!", the length, the PARAMS XML.
    ASSERT_GT (firstState.getSize(), 9u);
    EXPECT_EQ (std::memcmp (firstState.getData(), "VC2!", 4), 0);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (firstState.getData(), (int) firstState.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMS");
    const auto valueOf = [&] (const char* id)
    {
        auto* param = xml->getChildByAttribute ("id", id);
        return param != nullptr ? param->getDoubleAttribute ("value") : -999.0;
    };
    EXPECT_DOUBLE_EQ (valueOf ("time"), 450.0);
    EXPECT_DOUBLE_EQ (valueOf ("pitch"), -5.0);
    // mode is stored as a choice index: Ping-Pong R is the third entry of "Ping-Pong L, Classic,
    // Ping-Pong R", so it is stored as 2.
    EXPECT_DOUBLE_EQ (valueOf ("mode"), 2.0);
    EXPECT_DOUBLE_EQ (valueOf ("filter"), -20.0);

    // The same state wrapped the way JUCE's own hosting saves a VST3 plug-in loads just as well.
    juce::XmlElement hosted ("VST3PluginState");
    hosted.createNewChildElement ("IComponent")->addTextElement (firstState.toBase64Encoding());
    juce::MemoryBlock hostedState;
    juce::AudioProcessor::copyXmlToBinary (hosted, hostedState);
    ASSERT_TRUE (file ("hosted.state").replaceWithData (hostedState.getData(), hostedState.getSize()));
    const auto fromHosted =
        render ({ "--state", "hosted.state", "--save-state", "resaved.state", "--tail", "0", "burst.wav", "hosted.wav" });
    ASSERT_EQ (fromHosted.exitCode, 0) << fromHosted;
    juce::MemoryBlock resavedState;
    ASSERT_TRUE (file ("resaved.state").loadFileAsData (resavedState));
    EXPECT_EQ (resavedState, firstState);

    // A choice by index is the same as by name; --set after --state wins over the state.
    auto byIndex = settings;
    // Element 5 of settings is "mode=Ping-Pong R". Replacing it with index 2 must produce the same
    // state bytes.
    byIndex[5] = "mode=2";
    byIndex.insert (byIndex.end(), { "--save-state", "index.state", "burst.wav", "index.wav" });
    ASSERT_EQ (render (byIndex).exitCode, 0);
    juce::MemoryBlock indexState;
    ASSERT_TRUE (file ("index.state").loadFileAsData (indexState));
    EXPECT_EQ (indexState, firstState);

    // --set is given after --state. time takes the value 300 from --set, while mode keeps the
    // value 2 loaded from the state.
    const auto overridden = render ({ "--state", "first.state", "--set", "time=300", "--save-state", "override.state", "--tail",
                                      "0", "burst.wav", "override.wav" });
    ASSERT_EQ (overridden.exitCode, 0) << overridden;
    juce::MemoryBlock overrideState;
    ASSERT_TRUE (file ("override.state").loadFileAsData (overrideState));
    const auto overrideXml = juce::AudioProcessor::getXmlFromBinary (overrideState.getData(), (int) overrideState.getSize());
    ASSERT_NE (overrideXml, nullptr);
    EXPECT_DOUBLE_EQ (overrideXml->getChildByAttribute ("id", "time")->getDoubleAttribute ("value"), 300.0);
    EXPECT_DOUBLE_EQ (overrideXml->getChildByAttribute ("id", "mode")->getDoubleAttribute ("value"), 2.0);

    // And the state matters: the defaults sound different.
    ASSERT_EQ (render ({ "--tail", "0.8", "burst.wav", "defaults.wav" }).exitCode, 0);
    EXPECT_FALSE (sameSamples (readAudio (file ("first.wav")), readAudio (file ("defaults.wav"))));
}

//==============================================================================
struct ErrorCase
{
    // Extra arguments for one failing run, the exit code it must return, and a substring its
    // stderr must contain.
    std::vector<std::string> args;
    int exitCode;
    const char* message;
};

TEST_F (RenderCommandLine, EveryErrorSaysWhatIsWrongExitsNonZeroAndLeavesNoFile)
{
    writeBurst ("burst.wav");
    // Each fixture below triggers one error: a file with a fake RIFF header, a text file, XML that
    // is not the plug-in's state, a file standing where a folder is needed, a folder standing
    // where a file is needed, and a .vst3 bundle whose library is plain text.
    file ("damaged.wav").replaceWithText ("RIFF but not really a wave file");
    file ("notes.txt").replaceWithText ("not audio at all");
    file ("bad.state").replaceWithText ("<PARAMS/>");
    file ("blocker").replaceWithText ("a file where a folder is expected");
    file ("folder").createDirectory();
    file ("taken.wav").createDirectory();
    file ("Broken.vst3/Contents/x86_64-linux").createDirectory();
    file ("Broken.vst3/Contents/x86_64-linux/Broken.so").replaceWithText ("not a shared library");

    // Taken after the fixtures are created, so only files produced by a failing run make the
    // folder differ.
    const auto before = fileNames();
    // Every case is prefixed with both extra outputs, so a plot or state file written before the
    // error would show up in the folder listing.
    const std::vector<std::string> allOutputs { "--plot", "out.png", "--save-state", "out.state" };

    // The exit codes group the failures: 2 for the command line and parameter values, 3 for
    // unreadable inputs or state files, 4 for the plug-in module, and 5 for outputs that cannot be
    // written. "a.wav b.wav c.wav" returns 2, not 3, so the number of files is checked before any
    // input is opened.
    const ErrorCase cases[] {
        // Input
        { { "missing.wav", "out.wav" }, 3, "cannot read the input" },
        { { "missing.wav", "out.wav" }, 3, "no such file" },
        { { "folder", "out.wav" }, 3, "it is a folder, not an audio file" },
        { { "damaged.wav", "out.wav" }, 3, "it is damaged or not a WAV file" },
        { { "notes.txt", "out.wav" }, 3, "unsupported input format" },
        // Parameters
        { { "--set", "tim=300", "burst.wav", "out.wav" },
          2,
          "unknown parameter ID 'tim'. Valid IDs: mode, time, pan, pitch, feedback, filter, in, out, mix, sync, division." },
        { { "--set", "time=fast", "burst.wav", "out.wav" }, 2, "'fast' is not a number" },
        { { "--set", "time=", "burst.wav", "out.wav" }, 2, "'' is not a number" },
        { { "--set", "time=5000", "burst.wav", "out.wav" }, 2, "out of range; time takes 150 to 2000 ms" },
        { { "--set", "feedback=0", "burst.wav", "out.wav" }, 2, "out of range; feedback takes -12 to -0.5 dB" },
        { { "--set", "mode=Fancy", "burst.wav", "out.wav" },
          2,
          "not a mode; choose Ping-Pong L, Classic, Ping-Pong R, or an index 0 to 2" },
        { { "--set", "mode=3", "burst.wav", "out.wav" }, 2, "out of range; mode takes an index 0 to 2" },
        { { "--set", "time", "burst.wav", "out.wav" }, 2, "write ID=VALUE" },
        // Module
        { { "--module", "nowhere.vst3", "burst.wav", "out.wav" }, 4, "cannot load the plug-in module: no VST3 module at" },
        { { "--module", "Broken.vst3", "burst.wav", "out.wav" },
          4,
          "cannot load the plug-in module: not a loadable VST3 module" },
        // Outputs
        { { "burst.wav", "blocker/out.wav" }, 5, "cannot write the output" },
        { { "burst.wav", "taken.wav" }, 5, "it is a folder" },
        { { "--plot", "blocker/out.png", "burst.wav", "out.wav" }, 5, "cannot write the plot" },
        { { "--save-state", "blocker/out.state", "burst.wav", "out.wav" }, 5, "cannot write the state file" },
        // State
        { { "--state", "missing.state", "burst.wav", "out.wav" }, 3, "cannot read the state file" },
        { { "--state", "bad.state", "burst.wav", "out.wav" }, 3, "is not a saved state of Veltrane Pitched Delay" },
        // Command line
        { { "--block", "0", "burst.wav", "out.wav" }, 2, "whole number of samples from 1 to 65536" },
        { { "--block", "12.5", "burst.wav", "out.wav" }, 2, "whole number of samples" },
        { { "--tail", "-1", "burst.wav", "out.wav" }, 2, "out of range; the tail is 0 to 600 seconds" },
        { { "--tail", "long", "burst.wav", "out.wav" }, 2, "not a number of seconds" },
        { { "--transport", "paused", "burst.wav", "out.wav" }, 2, "either playing or stopped" },
        { { "--loud", "burst.wav", "out.wav" }, 2, "unknown option --loud" },
        { { "--set" }, 2, "--set needs a value" },
        { { "burst.wav", "out.mp3" }, 2, "give a file name ending in .wav" },
        { { "--plot", "out.jpg", "burst.wav", "out.wav" }, 2, "give a file name ending in .png" },
        { {}, 2, "no INPUT and OUTPUT files given (or --demo OUTPUT for the built-in phrase)" },
        { { "a.wav", "b.wav", "c.wav" }, 2, "too many files" },
        { { "--demo" }, 2, "--demo needs the OUTPUT file" },
    };

    for (const auto& c : cases)
    {
        auto args = allOutputs;
        args.insert (args.end(), c.args.begin(), c.args.end());
        const auto run = render (args);
        // Joins the case's arguments with spaces so a failing expectation names the case it came
        // from.
        const auto shown = juce::StringArray (
                               [&]
                               {
                                   juce::StringArray a;
                                   for (auto& s : c.args)
                                       a.add (s);
                                   return a;
                               }())
                               .joinIntoString (" ")
                               .toStdString();

        EXPECT_EQ (run.exitCode, c.exitCode) << shown << "\n" << run;
        EXPECT_THAT (run.err, HasSubstr (c.message)) << shown;
        EXPECT_THAT (run.err, ::testing::StartsWith ("veltrane-render: ")) << shown;
        // A failing run prints nothing to stdout, not even a partial summary line.
        EXPECT_TRUE (run.out.empty()) << shown << "\n" << run;
        EXPECT_EQ (fileNames(), before) << shown;
    }
}

TEST_F (RenderCommandLine, InterruptedRenderLeavesNoFileBehind)
{
    writeBurst ("burst.wav");
    const auto before = fileNames();

    // A render that would run for minutes, stopped by Ctrl-C once its temporary files exist.
    const auto command = "cd " + shellQuoted (folder.getFullPathName().toStdString()) + " && ("
        + shellQuoted (VELTRANE_RENDER_EXECUTABLE)
        + " --tail 600 --plot out.png --save-state out.state burst.wav out.wav >/dev/null 2>&1 & pid=$!; "
          "for i in $(seq 1 400); do ls -A | grep -q _temp && break; sleep 0.05; done; "
          "ls -A | grep -q _temp || { kill $pid; exit 99; }; "
          "sleep 0.3; kill -INT $pid; wait $pid; exit $?)";
    const auto status = std::system (command.c_str());
    ASSERT_TRUE (WIFEXITED (status));
    // 130 is the status the shell reports for a process ended by SIGINT. The tool must also delete
    // its temporary files, leaving the folder as it was.
    EXPECT_EQ (WEXITSTATUS (status), 128 + SIGINT);
    EXPECT_EQ (fileNames(), before);
}

TEST_F (RenderCommandLine, ProgressBarOnlyOnATerminal)
{
    writeBurst ("burst.wav");

    // script(1) gives the tool a terminal; its stderr then carries the bar.
    const auto transcript = file ("transcript.txt");
    // script -qec runs the tool inside a pseudo-terminal and copies everything it prints into the
    // transcript. The tool's command is quoted once for the shell that script starts and once more
    // for the outer shell.
    const auto command = "cd " + shellQuoted (folder.getFullPathName().toStdString()) + " && script -qec "
        + shellQuoted (shellQuoted (VELTRANE_RENDER_EXECUTABLE) + " --tail 1 burst.wav out.wav") + " "
        + shellQuoted (transcript.getFullPathName().toStdString()) + " >/dev/null 2>&1 </dev/null";

    // The command is only built above, so skipping here runs nothing.
    if (std::system ("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script(1) is not installed";

    ASSERT_EQ (std::system (command.c_str()), 0);
    const auto text = transcript.loadFileAsString();
    EXPECT_TRUE (text.contains ("rendering [")) << text;
    // The summary follows the bar. With --tail 1, this length implies a 0.40 s input.
    EXPECT_TRUE (text.contains ("out.wav: 1.40 s")) << text;

    const auto piped = render ({ "--tail", "1", "burst.wav", "piped.wav" });
    ASSERT_EQ (piped.exitCode, 0) << piped;
    // The same render with a pipe for stderr must print no bar at all.
    EXPECT_TRUE (piped.err.empty()) << piped;
}
} // namespace
