#pragma once

#include "RenderOptions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>

namespace veltrane::render
{
/** What goes into the plug-in: an audio file read through libsndfile as it is rendered, or the
    built-in demo phrase. */
class RenderSource
{
public:
    /** Opens INPUT, or the demo phrase when there is none. Throws RenderError (exitInput) for a
        missing, unreadable, damaged or unsupported file, or one with more than two channels. */
    static RenderSource open (const std::optional<juce::File>& input);

    RenderSource (RenderSource&&) noexcept;
    RenderSource& operator= (RenderSource&&) noexcept;
    ~RenderSource();

    /** Copies samples [start, start + numSamples) into the first getNumChannels() channels.
        Reads are sequential; past the audio that is really there, the rest is silence. */
    void read (juce::AudioBuffer<float>& destination, juce::int64 start, int numSamples);

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    juce::int64 getLength() const noexcept { return length; }
    const juce::String& getName() const noexcept { return name; }

    /** Where the file holds less audio than its header announces: the frames announced. Known
        when the file is opened (WAV, AIFF) or once reading runs short (FLAC and others). */
    std::optional<juce::int64> getAnnouncedLength() const noexcept { return announcedLength; }

    /** The frames really read from the file: getLength() unless reading ran short. */
    juce::int64 getLengthFound() const noexcept { return lengthFound; }

    /** The file's format and encoding as libsndfile names them ("WAV (Microsoft), U-Law"). */
    const juce::String& getFormatName() const noexcept { return formatName; }

    /** What this renderer reads, for --help and messages. */
    static juce::String readableFormats();

private:
    RenderSource();

    struct File;
    std::unique_ptr<File> file;
    juce::AudioBuffer<float> demo;
    std::vector<float> interleaved;
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 length = 0, position = 0, lengthFound = 0;
    std::optional<juce::int64> announcedLength;
    juce::String name, formatName;
};
} // namespace veltrane::render
