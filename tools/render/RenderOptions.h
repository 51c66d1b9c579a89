#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <stdexcept>
#include <vector>

namespace veltrane::render
{
/** Exit codes, documented in --help. */
enum ExitCode
{
    exitOk = 0,
    exitFailed = 1, // the render itself went wrong
    exitUsage = 2,  // bad command line, unknown parameter, bad value
    exitInput = 3,  // input or state file missing, unreadable or not supported
    exitModule = 4, // the VST3 module could not be loaded or set up
    exitOutput = 5  // an output file could not be written
};

/** A failure the tool reports to the user: one message, one exit code. */
struct RenderError : std::runtime_error
{
    RenderError (ExitCode codeToUse, const juce::String& message)
        : std::runtime_error (message.toStdString())
        , code (codeToUse)
    {
    }

    ExitCode code;
};

/** One --set id=value, kept as typed until the plug-in is loaded and can judge it. */
struct ParameterAssignment
{
    juce::String id, value;
};

struct RenderOptions
{
    std::optional<juce::File> input; // none: render the demo phrase (--demo)
    juce::File output;
    std::optional<juce::File> plot, stateToLoad, stateToSave, module;
    std::vector<ParameterAssignment> assignments;
    int blockSize = 512;
    std::optional<double> tailSeconds; // none: until the output has died away
    bool floatOutput = false;
    bool bypass = false;
    bool transportPlaying = true;
    double tempoBpm = 120.0; // what the play head reports; the time Sync gives follows it
    bool demo = false;
    bool overwrite = false; // replace existing output files
    bool showHelp = false;
    bool showVersion = false;
    bool listParameters = false;
    bool listPresets = false;
    std::optional<juce::String> preset; // loaded before any --set
};

/** Reads the command line (without the program name). Throws RenderError with exitUsage. */
RenderOptions parseCommandLine (const juce::StringArray& args);

/** A whole string read as a finite number ("450", "-5.5", "1e2"); nothing else trailing. */
std::optional<double> parseNumber (const juce::String& text);

/** The --help text. */
juce::String helpText();

constexpr double maxAutomaticTailSeconds = 60.0;
constexpr double maxTailSeconds = 600.0;
constexpr int maxBlockSize = 65536;
} // namespace veltrane::render
