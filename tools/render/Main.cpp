// veltrane-render: the plug-in on the command line. Loads the built VST3 module through JUCE's
// VST3 hosting, runs an audio file (or the built-in demo phrase) through it in fixed blocks with
// the transport playing, and writes the result as a WAV, optionally with a plot and a state file.

#include "DemoPhrase.h"
#include "HostedParameters.h"
#include "OfflineRender.h"
#include "OutputFiles.h"
#include "PluginHost.h"
#include "RenderOptions.h"
#include "RenderPlot.h"
#include "RenderPresets.h"
#include "tempo/NoteTime.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>

namespace veltrane::render
{
namespace
{
// Shows a path relative to the working directory when the file lies below it, so messages echo
// what a user would type; with /work as the directory, /work/out/a.wav shows as out/a.wav.
juce::String shownPath (const juce::File& file)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf (here) ? file.getRelativePathFrom (here) : file.getFullPathName();
}

// Converts a linear gain to decibels with one decimal: 0.5 gives 20·log10(0.5), which prints as
// -6.0 dBFS. Zero or negative gain, where the log is undefined, prints as -inf.
juce::String dBFS (double gain)
{
    return gain > 0.0 ? juce::String (20.0 * std::log10 (gain), 1) + " dBFS" : juce::String ("-inf dBFS");
}

// No output may be the input or another output, whatever names reach them.
void checkOutputsDiffer (const RenderOptions& options)
{
    // The audio output always takes part; the plot and the state file take part only when given.
    juce::Array<juce::File> outputs { options.output };

    for (const auto& extra : { options.plot, options.stateToSave })
        if (extra)
            outputs.add (*extra);

    // Each output is compared with the input and with every earlier output, so a clash is reported
    // at its second occurrence. Because isSameFile compares real files, two spellings of one path
    // still collide.
    for (int i = 0; i < outputs.size(); ++i)
    {
        if (options.input && isSameFile (outputs[i], *options.input))
            throw RenderError (exitUsage,
                               shownPath (outputs[i])
                                   + " is the INPUT file; nothing was written. "
                                     "Write the result to another file.");

        for (int j = 0; j < i; ++j)
            if (isSameFile (outputs[i], outputs[j]))
                throw RenderError (exitUsage, shownPath (outputs[i]) + " is given as two different outputs.");
    }
}

// Hands the pending output's stream to a stereo WAV writer at the given rate, as 32-bit float or
// 24-bit integer. The unique_ptr keeps the stream until a writer exists, so a failed writer leaves
// the stream to be deleted here.
std::unique_ptr<juce::AudioFormatWriter> createWavWriter (PendingOutput& output, double sampleRate, bool useFloat)
{
    auto stream = output.releaseStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, 2, useFloat ? 32 : 24, {}, 0));
    if (writer == nullptr)
        throw RenderError (exitOutput, "cannot write a WAV file at " + juce::String (sampleRate) + " Hz.");

    stream.release(); // now the writer's
    return writer;
}

// Loads the module at the demo rate with a 512-sample block only to read its description; a failed
// load ends with exitModule.
int showVersions (const juce::File& bundle)
{
    std::cout << "veltrane-render " << VELTRANE_VERSION << std::endl;

    juce::String error;
    auto plugin = loadPlugin (bundle, demoSampleRate, 512, error);

    if (plugin == nullptr)
        throw RenderError (exitModule, "cannot load the plug-in module: " + error);

    const auto description = plugin->getPluginDescription();
    std::cout << (description.name + " " + description.version + " by " + description.manufacturerName + " ("
                  + description.pluginFormatName + ": " + bundle.getFullPathName() + ")")
                     .toRawUTF8()
              << std::endl;
    return exitOk;
}

// Builds the table from the parameters the loaded module exposes, so the listing follows the
// module given with --module.
int listParameters (const juce::File& bundle)
{
    juce::String error;
    auto plugin = loadPlugin (bundle, demoSampleRate, 512, error);

    if (plugin == nullptr)
        throw RenderError (exitModule, "cannot load the plug-in module: " + error);

    std::cout << HostedParameters (*plugin).listing().toRawUTF8() << std::flush;
    return exitOk;
}

// Help, version and the two listings each return before any file is opened. A render then checks
// the outputs, opens the input, creates the outputs, loads the plug-in, applies settings, renders,
// and writes, commits and reports, in that order.
int run (const juce::StringArray& args)
{
    const auto options = parseCommandLine (args);

    if (options.showHelp)
    {
        std::cout << helpText().toRawUTF8() << std::flush;
        return exitOk;
    }

    const auto bundle = options.module.value_or (getBuiltBundle());

    if (options.showVersion)
        return showVersions (bundle);

    if (options.listParameters)
        return listParameters (bundle);

    if (options.listPresets)
    {
        std::cout << presetListing (PresetLibrary()).toRawUTF8() << std::flush;
        return exitOk;
    }

    // Checked before any output is opened, so a clash leaves nothing on disk, not even a temporary
    // file.
    checkOutputsDiffer (options);
    auto source = RenderSource::open (options.input);

    // Every output is opened (as a temporary file beside it) before the work starts, so an
    // unwritable path is reported at once; each is moved into place only at the very end.
    PendingOutput audioOutput (options.output, "output", options.overwrite);
    std::unique_ptr<PendingOutput> plotOutput, stateOutput;

    if (options.plot)
        plotOutput = std::make_unique<PendingOutput> (*options.plot, "plot", options.overwrite);

    if (options.stateToSave)
        stateOutput = std::make_unique<PendingOutput> (*options.stateToSave, "state file", options.overwrite);

    // The plug-in is prepared at the source's sample rate and the chosen block size, and
    // HostedParameters reads its ranges from this instance.
    auto plugin = loadForRender (bundle, source, options.blockSize);
    HostedParameters parameters (*plugin);

    // The state file is applied first, then the preset, then each assignment, so an assignment
    // overrides both and a preset overrides the state file.
    if (options.stateToLoad)
        loadStateFile (*plugin, *options.stateToLoad);

    if (options.preset)
        loadPreset (*plugin, *options.preset, PresetLibrary());

    for (const auto& assignment : options.assignments)
        parameters.set (assignment);

    if (options.bypass)
    {
        auto* bypass = plugin->getBypassParameter();

        if (bypass == nullptr)
            throw RenderError (exitModule, "the plug-in " + plugin->getName() + " has no bypass.");

        // The value is normalised, and 1.0 is the top of the range.
        bypass->setValueNotifyingHost (1.0f);
    }

    // A state saved while bypassed loads bypassed; the summary says so either way.
    const auto* bypassParameter = plugin->getBypassParameter();
    // Read back after every step above, so bypass switched on by a state file or preset counts
    // too; 0.5 splits the normalised range into off and on.
    const auto bypassed = bypassParameter != nullptr && bypassParameter->getValue() >= 0.5f;

    RenderSettings settings;
    settings.blockSize = options.blockSize;
    settings.transportPlaying = options.transportPlaying;
    settings.tempoBpm = options.tempoBpm;
    settings.tailSeconds = options.tailSeconds;

    // Between two repeats of a short sound the output is silent for up to one delay time;
    // the tail must not end in such a gap.
    if (options.transportPlaying && ! bypassed)
    {
        // With sync on and a division present, the synced time at the given tempo replaces the
        // "time" value. A 300 ms delay gives 0.3 + 0.5 s, raised to the 1 s floor, and a 2000 ms
        // delay needs 2.5 s of quiet. A plug-in without these parameters keeps the default
        // quietSeconds.
        auto delayMs = parameters.currentValue ("time");
        const auto sync = parameters.currentValue ("sync");
        const auto division = parameters.currentValue ("division");

        if (sync && *sync >= 0.5 && division)
            delayMs = syncedMilliseconds ((int) std::lround (*division), options.tempoBpm);

        if (delayMs)
            settings.quietSeconds = juce::jmax (1.0, *delayMs / 1000.0 + 0.5);
    }

    // Created only after the plug-in and its settings loaded, but still before any audio is
    // rendered.
    auto writer = createWavWriter (audioOutput, source.getSampleRate(), options.floatOutput);
    // Filled only when a plot is asked for, and then they hold the whole rendered output in memory
    // for the drawing.
    std::vector<float> plotLeft, plotRight;

    const auto stats = renderThrough (
        *plugin, source, settings,
        [&] (const juce::AudioBuffer<float>& block, int numSamples)
        {
            // Throwing here unwinds out of renderThrough, and the PendingOutput destructors then
            // delete every temporary file.
            if (! writer->writeFromAudioSampleBuffer (block, 0, numSamples))
                throw RenderError (exitOutput, "cannot write the output " + shownPath (options.output) + " (is the disk full?).");

            if (plotOutput != nullptr)
            {
                plotLeft.insert (plotLeft.end(), block.getReadPointer (0), block.getReadPointer (0) + numSamples);
                plotRight.insert (plotRight.end(), block.getReadPointer (1), block.getReadPointer (1) + numSamples);
            }
        });

    // Must come before audioOutput.commit(). The stream was released to the writer, so commit()
    // finds no stream and only moves the file.
    writer.reset(); // completes the WAV header and closes the temporary file

    if (plotOutput != nullptr)
    {
        juce::String subtitle = parameters.describeSettings();

        // A bypassed render replaces the settings text entirely; a stopped transport only appends
        // a note.
        if (bypassed)
            subtitle = "bypassed";
        else if (! options.transportPlaying)
            subtitle << " (transport stopped: no echoes)";

        const PlotData data { plotLeft, plotRight, source.getSampleRate(),
                              plugin->getName() + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) + source.getName(),
                              subtitle };

        if (! juce::PNGImageFormat().writeImageToStream (drawRenderPlot (data), plotOutput->stream()))
            throw RenderError (exitOutput, "cannot write the plot " + shownPath (*options.plot) + ".");
    }

    if (stateOutput != nullptr)
    {
        // Read after rendering, so the saved state reflects the state file, preset and assignments
        // as the plug-in holds them.
        const auto state = getPluginState (*plugin);

        if (! stateOutput->stream().write (state.getData(), state.getSize()))
            throw RenderError (exitOutput, "cannot write the state file " + shownPath (*options.stateToSave) + ".");
    }

    // Nothing is moved into place until all outputs are fully written, and then the audio goes
    // first.
    audioOutput.commit();

    if (plotOutput != nullptr)
    {
        plotOutput->commit();
        std::cout << "plot: " << shownPath (*options.plot).toRawUTF8() << "\n";
    }

    if (stateOutput != nullptr)
    {
        stateOutput->commit();
        std::cout << "state: " << shownPath (*options.stateToSave).toRawUTF8() << "\n";
    }

    // RMS over both channels divides by twice the sample count, and the floor of one avoids
    // dividing by zero on an empty render; a full-scale ±1 square wave gives 1, which is 0.0 dBFS.
    const auto rms = std::sqrt (stats.sumOfSquares / (2.0 * (double) juce::jmax<juce::int64> (1, stats.numSamples)));
    // Rendered seconds over wall-clock seconds; 10 s rendered in 0.5 s prints 20.0x. The
    // microsecond floor avoids dividing by zero.
    const auto speed = stats.getSeconds() / juce::jmax (1.0e-6, stats.processingSeconds);

    juce::String summary;
    summary << shownPath (options.output) << ": " << juce::String (stats.getSeconds(), 2) << " s, "
            << juce::String (source.getSampleRate(), 0) << " Hz stereo " << (options.floatOutput ? "32-bit float" : "24-bit")
            << ", peak " << dBFS (stats.peak) << ", RMS " << dBFS (rms) << ", rendered at " << juce::String (speed, 1)
            << "x real time";
    if (bypassed)
        summary << ", bypassed";

    std::cout << summary.toRawUTF8() << std::endl;

    // Present only when the input's header announces more frames than the file holds; both lengths
    // are converted to seconds for the note.
    if (const auto announced = source.getAnnouncedLength())
        std::cerr << ("veltrane-render: note: the input " + source.getName() + " is cut short: its header announces "
                      + juce::String ((double) *announced / source.getSampleRate(), 2) + " s, the file holds "
                      + juce::String ((double) source.getLengthFound() / source.getSampleRate(), 2)
                      + " s. Rendered what is there.")
                         .toRawUTF8()
                  << std::endl;

    // The automatic tail hit its cap while still not quiet, so the peak of the last second shows
    // how loud it still was.
    if (stats.tailLimitReached)
        std::cerr << ("veltrane-render: note: the tail stopped at its " + juce::String ((int) maxAutomaticTailSeconds)
                      + " s limit while the echoes were still at " + dBFS (stats.lastSecondPeak) + "; add --tail SECONDS (up to "
                      + juce::String ((int) maxTailSeconds) + ") to render more.")
                         .toRawUTF8()
                  << std::endl;

    return exitOk;
}
} // namespace
} // namespace veltrane::render

int main (int argc, char* argv[])
{
    // VST3 hosting needs JUCE's message manager; this thread is its message thread.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    // Installed before any output can be pending, so an interrupt at any later point removes the
    // temporary files.
    veltrane::render::removePendingOutputsOnInterrupt();

    juce::StringArray args;

    // Skips argv[0] and decodes each argument as UTF-8.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        return veltrane::render::run (args);
    }
    catch (const veltrane::render::RenderError& error)
    {
        std::cerr << "veltrane-render: " << error.what() << std::endl;
        // A RenderError carries its own exit code; any other exception ends with exitFailed.
        return error.code;
    }
    catch (const std::exception& error)
    {
        std::cerr << "veltrane-render: " << error.what() << std::endl;
        return veltrane::render::exitFailed;
    }
}
