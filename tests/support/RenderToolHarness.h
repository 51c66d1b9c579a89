#pragma once

// Runs veltrane-render as a user does (a process, files in a folder) and reads what it wrote.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "EchoAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef VELTRANE_RENDER_EXECUTABLE
#error "the test needs the path of veltrane-render"
#endif

namespace veltrane::test
{

struct ToolRun
{
    int exitCode = -1;
    std::string out, err;
};

inline std::string shellQuoted (const std::string& text)
{
    std::string quoted = "'";

    for (auto c : text)
        quoted += (c == '\'') ? std::string ("'\\''") : std::string (1, c);

    return quoted + "'";
}

/** A new folder under the temp directory that no other test process can be handed, even when ctest runs
    several at once (picking a free name and then creating it is a race between processes). */
inline juce::File makeUniqueTempFolder (const std::string& prefix)
{
    const auto base = juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto pattern = base.getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) == nullptr)
        return {};

    return juce::File (pattern);
}

/** Runs the tool in `folder` with the given arguments; stdout and stderr are kept apart. */
inline ToolRun runRenderer (const juce::File& folder, const std::vector<std::string>& args)
{
    const auto logs = makeUniqueTempFolder ("veltrane-render-logs");

    if (logs == juce::File())
        return { -1, {}, "the test could not make a folder for the tool's output" };
    const auto outFile = logs.getChildFile ("out"), errFile = logs.getChildFile ("err");

    std::string command =
        "cd " + shellQuoted (folder.getFullPathName().toStdString()) + " && " + shellQuoted (VELTRANE_RENDER_EXECUTABLE);

    for (const auto& arg : args)
        command += " " + shellQuoted (arg);

    command += " >" + shellQuoted (outFile.getFullPathName().toStdString()) + " 2>"
        + shellQuoted (errFile.getFullPathName().toStdString()) + " </dev/null";

    const auto status = std::system (command.c_str());

    ToolRun run;
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.out = outFile.loadFileAsString().toStdString();
    run.err = errFile.loadFileAsString().toStdString();
    logs.deleteRecursively();
    return run;
}

inline std::ostream& operator<< (std::ostream& os, const ToolRun& run)
{
    return os << "exit " << run.exitCode << "\n--- stdout\n" << run.out << "--- stderr\n" << run.err;
}

/** A fresh folder per test, removed afterwards. */
class RenderToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makeUniqueTempFolder ("veltrane-render-test");
        ASSERT_TRUE (folder.isDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    ToolRun render (const std::vector<std::string>& args) const { return runRenderer (folder, args); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    juce::StringArray fileNames() const
    {
        juce::StringArray names;

        // Hidden files too: a temporary file left behind is a fault.
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());

        names.sort (false);
        return names;
    }

    juce::File folder;
};

//==============================================================================
/** A Hann-windowed sine burst, the same in every channel, in a buffer of totalSeconds. */
inline juce::AudioBuffer<float> hannBurst (double sampleRate, int numChannels, double frequency, double startSeconds,
                                           double lengthSeconds, double totalSeconds, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer (numChannels, (int) std::round (totalSeconds * sampleRate));
    buffer.clear();
    const auto start = (int) std::round (startSeconds * sampleRate);
    const auto length = (int) std::round (lengthSeconds * sampleRate);

    for (int i = 0; i < length; ++i)
    {
        const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (length - 1));
        const auto value =
            (float) (amplitude * window * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate));

        for (int channel = 0; channel < numChannels; ++channel)
            buffer.setSample (channel, start + i, value);
    }

    return buffer;
}

/** Writes a buffer with the format that the file's extension names (.wav, .aif, .flac). */
inline void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits = 32)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr) << file.getFullPathName();

    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr) << file.getFullPathName();
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

/** Writes a buffer through libsndfile in the given major format and encoding (SF_FORMAT_...). */
inline void writeEncoded (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int format)
{
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = buffer.getNumChannels();
    info.format = format;
    ASSERT_TRUE (sf_format_check (&info)) << file.getFullPathName() << " format " << std::hex << format;

    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (handle, nullptr) << sf_strerror (nullptr);

    // Compressed encodings take their best quality; lossless ones ignore it.
    double quality = 1.0;
    sf_command (handle, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof (quality));

    std::vector<float> interleaved ((size_t) buffer.getNumSamples() * (size_t) info.channels);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int channel = 0; channel < info.channels; ++channel)
            interleaved[(size_t) (i * info.channels + channel)] = buffer.getSample (channel, i);

    EXPECT_EQ (sf_writef_float (handle, interleaved.data(), buffer.getNumSamples()), buffer.getNumSamples());
    sf_close (handle);
}

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    unsigned int bitsPerSample = 0;
    bool isFloat = false;

    double seconds() const { return samples.getNumSamples() / sampleRate; }
};

inline Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;

    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << file.getFullPathName();
        return audio;
    }

    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    audio.sampleRate = reader->sampleRate;
    audio.bitsPerSample = reader->bitsPerSample;
    audio.isFloat = reader->usesFloatingPointData;
    return audio;
}

/** The largest absolute sample in [from, to) over every channel. */
inline float peakOf (const juce::AudioBuffer<float>& buffer, int from, int to)
{
    float peak = 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = from; i < to; ++i)
            peak = juce::jmax (peak, std::abs (buffer.getSample (channel, i)));

    return peak;
}

} // namespace veltrane::test
