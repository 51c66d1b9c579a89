/*
 * Turns the tool's argument list into a RenderOptions, checks every value as it is read, and
 * reports each mistake as a RenderError carrying exitUsage together with a pointer to --help.
 * parseCommandLine walks the arguments once and sorts them into options and positional files. An
 * option's value comes either from "=value" or from the next argument. After the loop it checks
 * which options go together and how many files were given. parseNumber backs the numeric options.
 * helpText builds the --help page, splicing in the readable formats, the tail limits and the built
 * bundle's path, so that the text follows the code.
 */
#include "RenderOptions.h"

#include "PluginHost.h"
#include "RenderSource.h"
#include "tempo/NoteTime.h"

#include <cmath>

namespace veltrane::render
{
namespace
{
// Every command-line failure goes through here, so each message ends with the same hint and
// carries exitUsage (2).
[[noreturn]] void usageError (const juce::String& message)
{
    throw RenderError (exitUsage, message + "\nRun veltrane-render --help for the options.");
}

// Words laid out in lines of at most `width` characters, each indented.
juce::String wrapped (const juce::String& text, int indent, int width)
{
    // Greedy filling: a word joins the current line unless indent + line + space + word would pass
    // `width`. With indent 10 and width 88, a 70-character line and an 8-character word give 10 +
    // 70 + 1 + 8 = 89, so the line is flushed first. A word longer than the width still gets a
    // line of its own, because an empty line always accepts a word.
    juce::String result, line;

    for (const auto& word : juce::StringArray::fromTokens (text, " ", ""))
    {
        if (line.isNotEmpty() && indent + line.length() + 1 + word.length() > width)
        {
            result << juce::String::repeatedString (" ", indent) << line << "\n";
            line.clear();
        }

        line << (line.isEmpty() ? "" : " ") << word;
    }

    // The last line is always emitted, so empty text still yields one indented newline.
    return result + juce::String::repeatedString (" ", indent) + line + "\n";
}

juce::File fileArgument (const juce::String& text)
{
    // A relative path resolves against the current working directory, while getChildFile returns
    // an absolute path as it is.
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}
} // namespace

// A single pass in which `i` can also be advanced inside takeValue, so an option's value is
// consumed there and never seen again as an option or a file.
RenderOptions parseCommandLine (const juce::StringArray& args)
{
    RenderOptions options;
    juce::StringArray positional;
    // After "--", every argument is a file name, even one that starts with '-'.
    bool onlyPositionalFromHere = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // A lone "-" is kept as a file name rather than an option. Any other argument starting
        // with '-' is an option, so "-5" standing alone ends as an unknown option.
        if (onlyPositionalFromHere || ! arg.startsWith ("-") || arg == "-")
        {
            positional.add (arg);
            continue;
        }

        if (arg == "--")
        {
            onlyPositionalFromHere = true;
            continue;
        }

        // Both "--option value" and "--option=value".
        auto name = arg;
        std::optional<juce::String> attached;

        // Only long options can carry "=value", and "-y=1" stays whole and is reported as unknown.
        // "--set=time=450" splits at the first '=', giving the name "--set" and the value
        // "time=450".
        if (arg.startsWith ("--") && arg.containsChar ('='))
        {
            name = arg.upToFirstOccurrenceOf ("=", false, false);
            attached = arg.fromFirstOccurrenceOf ("=", false, false);
        }

        // Without an attached value, the next argument is taken whatever it looks like, so "--set
        // pitch=-5" and "--tail -1" reach their own checks. An option at the end of the list is an
        // error.
        const auto takeValue = [&]() -> juce::String
        {
            if (attached)
                return *attached;

            if (i + 1 >= args.size())
                usageError (name + " needs a value.");

            return args[++i];
        };

        // Switches reject an attached value, so "--float=yes" fails instead of being half-read.
        const auto noValue = [&]
        {
            if (attached)
                usageError (name + " takes no value.");
        };

        // The switches: each sets one flag and takes no value.
        struct Switch
        {
            const char* name;
            const char* alias;
            bool RenderOptions::*flag;
        };

        // An alias of nullptr means the switch has only its long form. Repeating a switch just
        // sets the same flag again.
        static constexpr Switch switches[] {
            { "--help", "-h", &RenderOptions::showHelp },
            { "--version", nullptr, &RenderOptions::showVersion },
            { "--demo", nullptr, &RenderOptions::demo },
            { "--overwrite", "-y", &RenderOptions::overwrite },
            { "--list-parameters", nullptr, &RenderOptions::listParameters },
            { "--list-presets", nullptr, &RenderOptions::listPresets },
            { "--float", nullptr, &RenderOptions::floatOutput },
            { "--bypass", nullptr, &RenderOptions::bypass },
        };

        bool RenderOptions::*flag = nullptr;

        for (const auto& option : switches)
            if (name == option.name || (option.alias != nullptr && name == option.alias))
                flag = option.flag;

        if (flag != nullptr)
        {
            noValue();
            options.*flag = true;
        }
        else if (name == "--set")
        {
            // The assignment splits at its first '=', so the value may contain '='. Both sides are
            // trimmed and the value stays text. Repeated IDs are all kept in order.
            const auto assignment = takeValue();

            if (! assignment.containsChar ('='))
                usageError ("--set " + assignment + ": write ID=VALUE, for example --set time=450.");

            const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();

            if (id.isEmpty())
                usageError ("--set " + assignment + ": the parameter ID is missing before '='.");

            options.assignments.push_back ({ id, assignment.fromFirstOccurrenceOf ("=", false, false).trim() });
        }
        else if (name == "--state")
        {
            // Like --save-state, --plot and --module, a repeated --state replaces the earlier one,
            // so the last one given wins.
            options.stateToLoad = fileArgument (takeValue());
        }
        else if (name == "--preset")
        {
            const auto text = takeValue();

            // This catches "--preset=" as well as an empty quoted argument.
            if (text.isEmpty())
                usageError ("--preset: give a preset's name; --list-presets shows them.");

            options.preset = text;
        }
        else if (name == "--save-state")
        {
            options.stateToSave = fileArgument (takeValue());
        }
        else if (name == "--plot")
        {
            const auto text = takeValue();

            // Only the suffix is checked, ignoring case, so "out.PNG" passes.
            if (! text.endsWithIgnoreCase (".png"))
                usageError ("--plot " + text + ": the plot is a PNG picture; give a file name ending in .png.");

            options.plot = fileArgument (text);
        }
        else if (name == "--module")
        {
            options.module = fileArgument (takeValue());
        }
        else if (name == "--block")
        {
            const auto text = takeValue();
            const auto value = parseNumber (text);

            // Anything parseNumber accepts may be used, as long as it is a whole number from 1 to
            // maxBlockSize, so "512.0" and "1e3" give 512 and 1000.
            if (! value || *value != std::floor (*value) || *value < 1.0 || *value > (double) maxBlockSize)
                usageError ("--block " + text + ": the block size is a whole number of samples from 1 to "
                            + juce::String (maxBlockSize) + ".");

            options.blockSize = (int) *value;
        }
        else if (name == "--tail")
        {
            const auto text = takeValue();
            const auto value = parseNumber (text);

            if (! value)
                usageError ("--tail " + text + ": not a number of seconds.");

            // Zero is allowed and asks for no tail at all, unlike leaving --tail out, which keeps
            // the automatic tail.
            if (*value < 0.0 || *value > maxTailSeconds)
                usageError ("--tail " + text + ": out of range; the tail is 0 to " + juce::String ((int) maxTailSeconds)
                            + " seconds.");

            options.tailSeconds = *value;
        }
        else if (name == "--tempo")
        {
            const auto text = takeValue();
            const auto value = parseNumber (text);

            if (! value || *value < lowestBpm || *value > highestBpm)
                usageError ("--tempo " + text + ": the tempo is a number of beats per minute from " + juce::String (lowestBpm)
                            + " to " + juce::String (highestBpm) + ".");

            options.tempoBpm = *value;
        }
        else if (name == "--transport")
        {
            const auto text = takeValue();

            // The match is exact and case-sensitive, so "Playing" is rejected.
            if (text == "playing")
                options.transportPlaying = true;
            else if (text == "stopped")
                options.transportPlaying = false;
            else
                usageError ("--transport " + text + ": the transport is either playing or stopped.");
        }
        else
        {
            usageError ("unknown option " + name + ".");
        }
    }

    // Information requests skip the file and combination checks, so "--help" works without files.
    // An option that was malformed earlier in the list has already thrown.
    if (options.showHelp || options.showVersion || options.listParameters || options.listPresets)
        return options;

    // Both of these replace the whole state, so giving the two together is refused rather than
    // letting one silently win.
    if (options.preset && options.stateToLoad)
        usageError ("--preset and --state each set every parameter; give one of them.");

    // A lone file is never taken for an output: it may well be the recording the user meant
    // to put in. The demo phrase has to be asked for.
    if (options.demo)
    {
        // Checks the demo phrase case: exactly one positional, which is the output.
        if (positional.isEmpty())
            usageError ("--demo needs the OUTPUT file to write the demo phrase to.");

        if (positional.size() > 1)
            usageError ("--demo renders the built-in phrase and takes no INPUT; give only OUTPUT (got "
                        + positional.joinIntoString (" ") + ").");
    }
    else
    {
        // Counts the files for a normal render: with INPUT and OUTPUT, exactly two are accepted.
        if (positional.isEmpty())
            usageError ("no INPUT and OUTPUT files given (or --demo OUTPUT for the built-in phrase).");

        if (positional.size() == 1)
            usageError ("only one file given (" + positional[0]
                        + "); nothing was written. Give INPUT OUTPUT, "
                          "or --demo OUTPUT to render the built-in demo phrase.");

        if (positional.size() > 2)
            usageError ("too many files: " + positional.joinIntoString (" ") + " (expected INPUT OUTPUT).");

        options.input = fileArgument (positional[0]);
    }

    // Both branches guarantee at least one positional, and the output is always the last of them.
    const auto& outputText = positional[positional.size() - 1];

    // The suffix check ignores case, so "MIX.WAV" is accepted.
    if (! outputText.endsWithIgnoreCase (".wav"))
        usageError (outputText + ": the output is written as WAV; give a file name ending in .wav.");

    options.output = fileArgument (outputText);
    return options;
}

std::optional<double> parseNumber (const juce::String& text)
{
    // Leading and trailing whitespace is removed before parsing.
    const auto utf8 = text.trim().toStdString();

    if (utf8.empty())
        return {};

    char* end = nullptr;
    // strtod must consume the whole string, so "450ms" is rejected. "inf", "nan" and an
    // overflowing "1e400" parse but fail the finiteness test.
    const auto value = std::strtod (utf8.c_str(), &end);

    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return {};

    return value;
}

// Built with << so that the format list, the tail limits and the bundle path come from the code.
// The wrap at indent 10 lines up with the INPUT description column.
juce::String helpText()
{
    juce::String text;
    text << "Usage: veltrane-render [options] INPUT OUTPUT\n"
            "       veltrane-render [options] --demo OUTPUT\n"
            "\n"
            "Runs the Veltrane Pitched Delay VST3 plug-in over INPUT the way a host's offline bounce\n"
            "does, and writes the result to OUTPUT as a stereo WAV file at the input's sample rate.\n"
            "\n"
            "  INPUT   an audio file, mono or stereo, at 8000 to 384000 Hz, read with libsndfile:\n"
         << wrapped (RenderSource::readableFormats() + ".", 10, 88)
         << "          Mono input goes through the plug-in's mono-in/stereo-out layout. A file cut\n"
            "          short is rendered as far as it goes, with a note saying so.\n"
            "  OUTPUT  the .wav file to write (24-bit unless --float). It appears only once the\n"
            "          render has succeeded. An existing file is never replaced without\n"
            "          --overwrite, a read-only one not at all, and OUTPUT can never be INPUT\n"
            "          (also through a link). Missing folders on the way are created.\n"
            "\n"
            "Options:\n"
            "  --demo              render the built-in demo phrase instead of INPUT: a few plucked\n"
            "                      notes and a percussive hit, 48 kHz stereo\n"
            "  -y, --overwrite     replace OUTPUT (and the --plot and --save-state files) if they\n"
            "                      exist\n"
            "  --set ID=VALUE      set a parameter in its own units; repeat for more. A choice takes\n"
            "                      its name or its index. Applied after --state. The IDs:\n"
            "                        mode      Ping-Pong L, Classic or Ping-Pong R (or 0, 1, 2)\n"
            "                        time      delay time in ms\n"
            "                        pitch     transposition of each repeat in semitones\n"
            "                        feedback  feedback gain in dB\n"
            "                        mix       wet share in %\n"
            "                        filter    tone in %: below 0 low-pass, above 0 high-pass\n"
            "                        pan       pan in %, negative to the left\n"
            "                        in, out   input and output gain in dB\n"
            "                      --list-parameters shows each range and default.\n"
            "  --state FILE        load a state written by --save-state before any --set; the\n"
            "                      file holds what a VST3 host stores for the plug-in, including\n"
            "                      its bypass\n"
            "  --preset NAME       load a factory preset or one of yours by its exact name before\n"
            "                      any --set (yours are in ~/.config/Nimbrel/Veltrane Pitched\n"
            "                      Delay/Presets)\n"
            "  --save-state FILE   write the plug-in's state (after --state and --set) to FILE\n"
            "  --plot FILE.png     also draw the result: waveform on top, spectrogram below\n"
            "  --float             write 32-bit float samples instead of 24-bit integers\n"
            "  --block N           process in blocks of N samples (default 512); the last\n"
            "                      block is padded with silence\n"
            "  --tail SECONDS      render exactly this long after the input ends (0 to "
         << (int) maxTailSeconds
         << ").\n"
            "                      Default: until the output has stayed below -90 dBFS for a\n"
            "                      second (or the delay time plus half a second, if longer,\n"
            "                      so a gap between repeats does not end it), at most "
         << (int) maxAutomaticTailSeconds
         << " s;\n"
            "                      a note says so when the echoes were still audible there\n"
            "  --bypass            engage the plug-in's bypass\n"
            "  --transport MODE    playing (default) or stopped; with a stopped transport the\n"
            "                      echoes are off and only the dry chain is heard\n"
            "  --tempo BPM         the host's tempo, 10 to 1000 (default 120); with --set sync=On\n"
            "                      the delay time is the division at this tempo\n"
            "  --module PATH       the .vst3 bundle to load; default: the one this build made,\n"
            "                      "
         << getBuiltBundle().getFullPathName()
         << "\n"
            "  --list-parameters   print the plug-in's parameters with ranges and defaults, exit\n"
            "  --list-presets      print the presets, factory then your own: a name, a tab and\n"
            "                      a description on each line, exit\n"
            "  --version           print the renderer's and the plug-in's versions, exit\n"
            "  -h, --help          print this help and exit\n"
            "\n"
            "Options that take a value also accept --option=value. A progress bar is drawn on\n"
            "stderr when it is a terminal; at the end one line gives the duration, the peak and\n"
            "RMS level of the output in dBFS and how many times faster than real time it ran,\n"
            "and says \"bypassed\" when the plug-in was. Notes go to stderr.\n"
            "\n"
            "Level: the plug-in ends in JUCE's limiter, which is not a brick wall at its -0.3 dBFS\n"
            "threshold: two compressors (4:1 above -10 dBFS, then 1000:1 above -0.3 dBFS, neither\n"
            "looking ahead) and a fixed make-up gain of +4 dB, then a hard clip at 0 dBFS. Quiet\n"
            "material comes out about 4 dB louder; loud transients can reach 0 dBFS and be\n"
            "clipped there, even in --float output.\n"
            "\n"
            "Exit codes: 0 done; 1 the render failed; 2 bad command line or parameter value;\n"
            "3 input or state file missing, unreadable or unsupported; 4 the plug-in module could\n"
            "not be loaded; 5 an output file could not be written or already exists. After an\n"
            "error no output file (WAV, plot or state) is left behind or changed.\n"
            "\n"
            "Examples:\n"
            "  veltrane-render --demo out/demo.wav\n"
            "  veltrane-render --set time=450 --set pitch=7 --set mode=Classic guitar.wav wet.wav\n"
            "  veltrane-render --set \"mode=Ping-Pong L\" --set pitch=-5 --plot vox.png vox.flac wet.wav\n"
            "  veltrane-render --state dark.state --tail 4 --float --overwrite drums.aif wet.wav\n"
            "  veltrane-render --set sync=On --set division=1/8D --tempo 96 loop.wav wet.wav\n"
            "  veltrane-render --preset \"Fifth Ladder\" --set mix=30 vox.wav wet.wav\n";
    return text;
}
} // namespace veltrane::render
