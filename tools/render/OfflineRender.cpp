/*
 * Sets up a hosted plug-in for an offline render, moves its state in and out in the form a VST3
 * host stores it, and runs it over the source block by block. renderThrough attaches a fixed play
 * head for the render's duration, prepares the plug-in, and feeds each block of input, then
 * silence, through processBlock. It trims the last block either to a fixed length or to the point
 * where the tail has been quiet long enough, gathers peak and RMS figures, and hands only kept
 * samples to the caller's sink. loadStateFile passes JUCE's wrapped state straight through,
 * loadStateBlock wraps a raw block, and getPluginState unwraps one.
 */
#include "OfflineRender.h"

#include "PluginHost.h"

#include <cmath>
#include <cstdio>
#include <deque>
#include <unistd.h>

namespace veltrane::render
{
namespace
{
constexpr float quietLevel = 3.1622777e-5f; // -90 dBFS

/** A one-line bar on stderr, redrawn at most ten times a second; silent unless stderr is a terminal. */
class ProgressBar
{
public:
    // Fixed at construction: the bar is drawn only when stderr is a terminal, so a log redirected
    // to a file gets no carriage returns or escape codes.
    ProgressBar()
        : enabled (::isatty (STDERR_FILENO) != 0)
    {
    }

    // Also runs when the render leaves by an exception, so the terminal is not left on a
    // half-drawn bar.
    ~ProgressBar() { finish(); }

    void update (juce::int64 done, juce::int64 inputLength, std::optional<juce::int64> total, double sampleRate)
    {
        if (! enabled)
            return;

        const auto now = juce::Time::getMillisecondCounterHiRes();

        // Redraws closer than 100 ms apart are skipped, which caps the output at about ten lines a
        // second whatever the block size.
        if (now - lastDrawn < 100.0)
            return;

        lastDrawn = now;
        // With a fixed tail, progress is done over total. Without one, the tail's length is
        // unknown, so only the input is measured and the bar is full at its end. For example,
        // 48000 of a 96000-sample input gives 0.5, which is 15 of 30 cells and 50%.
        const auto fraction = total ? (double) done / (double) juce::jmax<juce::int64> (1, *total)
                                    : (double) juce::jmin (done, inputLength) / (double) juce::jmax<juce::int64> (1, inputLength);
        constexpr int width = 30;
        const auto filled = juce::jlimit (0, width, (int) std::round (fraction * width));

        juce::String line;
        line << "\rrendering [" << juce::String::repeatedString ("#", filled)
             << juce::String::repeatedString ("-", width - filled) << "] "
             << juce::String (juce::roundToInt (fraction * 100.0)).paddedLeft (' ', 3) << "%  "
             << juce::String ((double) done / sampleRate, 1) << " s";

        // During an automatic tail the bar stays full, so the seconds rendered past the input are
        // shown instead.
        if (! total && done > inputLength)
            line << " (tail " << juce::String ((double) (done - inputLength) / sampleRate, 1) << " s)";

        // The leading "\r" returns to the line's start and "\033[K" erases what remains, so a
        // shorter line leaves no characters from the last one.
        std::fputs ((line + "\033[K").toRawUTF8(), stderr);
        std::fflush (stderr);
        drawn = true;
    }

    void finish()
    {
        if (drawn)
        {
            // Erases the bar so the summary that follows starts on a clean line.
            std::fputs ("\r\033[K", stderr);
            std::fflush (stderr);
            drawn = false;
        }
    }

private:
    const bool enabled;
    bool drawn = false;
    double lastDrawn = 0.0;
};
} // namespace

//==============================================================================
std::unique_ptr<juce::AudioPluginInstance> loadForRender (const juce::File& bundle, const RenderSource& source, int blockSize)
{
    juce::String error;
    // The plug-in runs at the source's own sample rate, so no resampling happens anywhere in the
    // render.
    auto plugin = loadPlugin (bundle, source.getSampleRate(), blockSize, error);

    if (plugin == nullptr)
        throw RenderError (exitModule, "cannot load the plug-in module: " + error);

    // As a host does for a mono track: mono into the plug-in, stereo out of it.
    if (! useInputLayout (*plugin, source.getNumChannels() == 1))
        throw RenderError (exitModule,
                           "the plug-in " + plugin->getName() + " does not take a "
                               + (source.getNumChannels() == 1 ? "mono" : "stereo") + " input with a stereo output.");

    // Tells the plug-in that it is not running against a real-time deadline.
    plugin->setNonRealtime (true);
    return plugin;
}

//==============================================================================
void loadStateFile (juce::AudioPluginInstance& plugin, const juce::File& file)
{
    const auto path = file.getFullPathName();

    // A folder and a missing path get their own messages, because loadFileAsData alone would only
    // report failure.
    if (file.isDirectory())
        throw RenderError (exitInput, "cannot read the state file " + path + ": it is a folder.");

    if (! file.existsAsFile())
        throw RenderError (exitInput, "cannot read the state file " + path + ": no such file.");

    juce::MemoryBlock data;

    if (! file.loadFileAsData (data))
        throw RenderError (exitInput, "cannot read the state file " + path + ".");

    // Both accepted forms are JUCE binary XML, so anything that does not parse as that is rejected
    // before the plug-in sees it.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data.getData(), (int) data.getSize());
    const auto notAState = "the state file " + path + " is not a saved state of " + plugin.getName() + ".";

    if (xml == nullptr)
        throw RenderError (exitInput, notAState);

    // JUCE's own hosted wrapper is already what setStateInformation expects and is passed on
    // unchanged.
    if (xml->hasTagName ("VST3PluginState"))
    {
        plugin.setStateInformation (data.getData(), (int) data.getSize());
        return;
    }

    // The tag is compared without regard to case. The whole file, including anything after the
    // XML, goes to loadStateBlock.
    if (! xml->getTagName().equalsIgnoreCase ("PARAMS"))
        throw RenderError (exitInput, notAState);

    loadStateBlock (plugin, data);
}

void loadStateBlock (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& data)
{
    // The plug-in's own block is what a VST3 host hands its component; JUCE's hosting takes
    // it wrapped the way its own getStateInformation writes it.
    juce::XmlElement hosted ("VST3PluginState");
    // The raw block travels base64-encoded as the text of an IComponent child, which is the
    // element getPluginState reads back.
    hosted.createNewChildElement ("IComponent")->addTextElement (data.toBase64Encoding());

    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (hosted, wrapped);
    plugin.setStateInformation (wrapped.getData(), (int) wrapped.getSize());
}

juce::MemoryBlock getPluginState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hosted;
    plugin.getStateInformation (hosted);

    juce::MemoryBlock component;

    // Each step of the unwrapping must succeed and yield a non-empty block; otherwise this throws,
    // so an empty state file is never written.
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize()))
        if (auto* chunk = xml->getChildByName ("IComponent"))
            if (component.fromBase64Encoding (chunk->getAllSubText()) && component.getSize() > 0)
                return component;

    throw RenderError (exitFailed, "the plug-in gave no state to save.");
}

//==============================================================================
RenderStatistics renderThrough (juce::AudioPluginInstance& plugin, RenderSource& source, const RenderSettings& settings,
                                const OutputSink& sink)
{
    const auto sampleRate = source.getSampleRate();
    const auto blockSize = settings.blockSize;
    const auto inputLength = source.getLength();

    std::optional<juce::int64> total;

    // A fixed tail sets the exact length: for example, a 48000-sample input with a 2 s tail at 48
    // kHz gives a total of 144000 samples.
    if (settings.tailSeconds)
        total = inputLength + (juce::int64) std::llround (*settings.tailSeconds * sampleRate);

    // Caps the automatic tail at maxAutomaticTailSeconds past the input's end, even if the output
    // never goes quiet.
    const auto longest = inputLength + (juce::int64) std::llround (maxAutomaticTailSeconds * sampleRate);
    // Consecutive quiet samples the automatic tail needs before it stops; for example, 1.0 s at
    // 44100 Hz needs 44100.
    const auto quietNeeded = (juce::int64) std::llround (settings.quietSeconds * sampleRate);

    FixedPlayHead playHead (settings.transportPlaying);
    playHead.setBpm (settings.tempoBpm);

    // The plug-in keeps the play head only for this render, also when a sink throws.
    struct PlayHeadScope
    {
        PlayHeadScope (juce::AudioPluginInstance& p, juce::AudioPlayHead& head)
            : plugin (p)
        {
            plugin.setPlayHead (&head);
        }
        ~PlayHeadScope() { plugin.setPlayHead (nullptr); }
        juce::AudioPluginInstance& plugin;
    } playHeadScope (plugin, playHead);

    // Prepared again for every render and released at the end, so the plug-in's buffers match this
    // rate and block size.
    plugin.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    RenderStatistics stats;
    stats.sampleRate = sampleRate;

    ProgressBar progress;
    juce::int64 done = 0, quietRun = 0;
    std::deque<std::pair<int, float>> recentPeaks; // length and peak of the blocks of the last second
    juce::int64 recentLength = 0;
    bool finished = false;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    while (! finished)
    {
        // Clearing first means the samples past the input's end are silence, and no output from
        // the previous block reaches the plug-in as input.
        buffer.clear();
        // Samples still to come from the input, clamped to one block. With 1000 samples and a
        // 512-sample block, done 0 reads 512, done 512 reads 488 and leaves 24 silent, and done
        // 1024 reads none.
        const auto fromInput = (int) juce::jlimit<juce::int64> (0, blockSize, inputLength - done);

        if (fromInput > 0)
            source.read (buffer, done, fromInput);

        midi.clear();
        plugin.processBlock (buffer, midi);
        // Always moves on by a whole block, even when fewer samples are kept, because the plug-in
        // processed the whole block.
        playHead.advance (blockSize);

        auto keep = blockSize;

        if (total)
        {
            // For example, with a total of 1000 and done at 512, keep is 488 and the loop ends
            // after this block.
            keep = (int) juce::jmin<juce::int64> (blockSize, *total - done);
            finished = done + keep >= *total;
        }
        else
        {
            const auto* left = buffer.getReadPointer (0);
            const auto* right = buffer.getReadPointer (1);

            // Only samples past the input count. quietRun persists across blocks and resets on any
            // sample at or above quietLevel in either channel. The render stops on the first
            // sample where the run is long enough or the cap is reached, and it keeps that sample,
            // so the result ends with the quiet stretch itself. tailLimitReached is set only when
            // the cap, not quiet, ended the render.
            for (int i = 0; i < blockSize; ++i)
            {
                const auto position = done + i;

                if (position >= inputLength)
                {
                    const auto loud = std::abs (left[i]) >= quietLevel || std::abs (right[i]) >= quietLevel;
                    quietRun = loud ? 0 : quietRun + 1;

                    if (quietRun >= quietNeeded || position + 1 >= longest)
                    {
                        keep = i + 1;
                        finished = true;
                        stats.tailLimitReached = quietRun < quietNeeded;
                        break;
                    }
                }
            }
        }

        // Peak and sum of squares cover only kept samples, so the trimmed part of the last block
        // does not count.
        float blockPeak = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* samples = buffer.getReadPointer (channel);

            for (int i = 0; i < keep; ++i)
            {
                blockPeak = juce::jmax (blockPeak, std::abs (samples[i]));
                stats.sumOfSquares += (double) samples[i] * samples[i];
            }
        }

        stats.peak = juce::jmax (stats.peak, blockPeak);
        recentPeaks.push_back ({ keep, blockPeak });
        recentLength += keep;

        // The oldest blocks are dropped while the rest still cover a second, so the window spans
        // just over one second. At 48 kHz with 512-sample blocks, it holds 94 blocks (48128
        // samples). The newest block is never dropped, because subtracting it from itself leaves
        // zero.
        while (recentLength - recentPeaks.front().first >= (juce::int64) sampleRate)
        {
            recentLength -= recentPeaks.front().first;
            recentPeaks.pop_front();
        }

        // The sink sees only the kept samples of each block. A sink that throws leaves the loop at
        // once, and PlayHeadScope still detaches the play head.
        if (keep > 0)
            sink (buffer, keep);

        done += keep;
        progress.update (done, inputLength, total, sampleRate);
    }

    // Wall-clock time for the whole loop, including reading the input and the sink's writing,
    // which Main divides into the rendered length.
    stats.processingSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    stats.numSamples = done;

    for (const auto& block : recentPeaks)
        stats.lastSecondPeak = juce::jmax (stats.lastSecondPeak, block.second);
    progress.finish();

    plugin.releaseResources();
    return stats;
}
} // namespace veltrane::render
