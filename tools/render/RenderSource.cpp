/*
 * Opens what the render feeds the plug-in: either the generated demo phrase or an audio file
 * through libsndfile. The file is checked for channels, length and sample rate, and its rate,
 * channel count, length, name and format are recorded. read then serves blocks to the render and
 * de-interleaves them into the destination. It keeps a file position so that consecutive blocks
 * need no seek. When a file runs short it records how far the audio really went (lengthFound) and
 * the frames expected (announcedLength). announcedFrames may already set that count at open time
 * from libsndfile's log.
 */
#include "RenderSource.h"

#include "DemoPhrase.h"

#include <sndfile.h>

#include <cinttypes>
#include <cstdio>

namespace veltrane::render
{
namespace
{
// Files with these names are audio: one libsndfile cannot open is damaged, not unsupported.
const char* const audioExtensions[] { ".wav", ".wave", ".bwf", ".aif", ".aiff", ".aifc", ".flac", ".ogg",
                                      ".oga", ".opus", ".mp3", ".caf", ".w64",  ".rf64", ".au",   ".snd" };

bool hasAudioExtension (const juce::File& file)
{
    for (const auto* extension : audioExtensions)
        if (file.hasFileExtension (extension))
            return true;

    return false;
}

juce::String describeFormat (SNDFILE* file, int format)
{
    // The format word holds the major type and the subtype in separate bit fields, and each is
    // looked up on its own. A half libsndfile cannot name is left out, so the text may be the
    // major name alone or empty.
    SF_FORMAT_INFO major { format & SF_FORMAT_TYPEMASK, nullptr, nullptr };
    SF_FORMAT_INFO subtype { format & SF_FORMAT_SUBMASK, nullptr, nullptr };
    juce::String text;

    if (sf_command (file, SFC_GET_FORMAT_INFO, &major, sizeof (major)) == 0 && major.name != nullptr)
        text << major.name;

    if (sf_command (file, SFC_GET_FORMAT_INFO, &subtype, sizeof (subtype)) == 0 && subtype.name != nullptr)
        text << (text.isEmpty() ? "" : ", ") << subtype.name;

    return text;
}

/** A WAV or AIFF cut short keeps its header: libsndfile reads what is there and logs the
        audio chunk's announced size against the bytes it found ("data : 192000 (should be 64001)"). */
std::optional<juce::int64> announcedFrames (SNDFILE* file, juce::int64 framesFound)
{
    // Zero-filled so the text stays terminated even if libsndfile writes no log.
    char log[4096] {};
    sf_command (file, SFC_GET_LOG_INFO, log, sizeof (log));

    for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (log)))
    {
        // Only the audio chunk's line matters: "data" in WAV, "SSND" in AIFF.
        const auto chunk = line.upToFirstOccurrenceOf (":", false, false).trim();

        if (chunk != "data" && chunk != "SSND")
            continue;

        std::uint64_t announced = 0, found = 0;

        // Both numbers must parse; a line without "(should be …)" gives fewer and is skipped.
        if (std::sscanf (line.fromFirstOccurrenceOf (":", false, false).toRawUTF8(), " %" SCNu64 " (should be %" SCNu64 ")",
                         &announced, &found)
            != 2)
            continue;

        // Streamed files announce 0 or all ones and are not cut.
        if (found == 0 || announced <= found || announced >= 0xffffffffu)
            continue;

        // The byte counts scale the frames found. With 16000 frames, 192000 announced and 64001
        // found, the result is 16000 × 192000 / 64001 ≈ 47999.
        return (juce::int64) ((double) framesFound * (double) announced / (double) found);
    }

    return {};
}
} // namespace

struct RenderSource::File
{
    // Owns the libsndfile handle and closes it on destruction, so any throw after the handle is
    // wrapped still closes the file.
    explicit File (SNDFILE* f)
        : handle (f)
    {
    }
    ~File() { sf_close (handle); }
    SNDFILE* handle;
};

RenderSource::RenderSource() = default;
RenderSource::RenderSource (RenderSource&&) noexcept = default;
RenderSource& RenderSource::operator= (RenderSource&&) noexcept = default;
RenderSource::~RenderSource() = default;

juce::String RenderSource::readableFormats()
{
    return "WAV (PCM, 32- and 64-bit float, u-law, A-law, IMA and MS ADPCM, WAVE_FORMAT_EXTENSIBLE, "
           "RF64, W64), AIFF and AIFC, FLAC, Ogg Vorbis, Opus, MP3, CAF and AU";
}

RenderSource RenderSource::open (const std::optional<juce::File>& input)
{
    RenderSource source;

    // No file: read copies straight from the demo buffer, so length and lengthFound are the same.
    if (! input)
    {
        source.demo = makeDemoPhrase();
        source.sampleRate = demoSampleRate;
        source.numChannels = source.demo.getNumChannels();
        source.length = source.lengthFound = source.demo.getNumSamples();
        source.name = "demo phrase";
        return source;
    }

    const auto& path = input->getFullPathName();

    if (input->isDirectory())
        throw RenderError (exitInput, "cannot read the input " + path + ": it is a folder, not an audio file.");

    if (! input->existsAsFile())
        throw RenderError (exitInput, "cannot read the input " + path + ": no such file.");

    // The system's own reason (permission denied) before libsndfile's guess at the format.
    if (juce::FileInputStream probe (*input); ! probe.openedOk())
        throw RenderError (exitInput, "cannot read the input " + path + ": " + probe.getStatus().getErrorMessage() + ".");

    SF_INFO info {};
    auto* handle = sf_open (path.toRawUTF8(), SFM_READ, &info);

    if (handle == nullptr)
    {
        // The extension picks the message: a known audio extension means the file is damaged, and
        // any other means an unsupported format.
        if (hasAudioExtension (*input))
            throw RenderError (exitInput,
                               "cannot read the input " + path + ": it is damaged or not a "
                                   + input->getFileExtension().substring (1).toUpperCase() + " file.");

        throw RenderError (exitInput,
                           "unsupported input format: " + path
                               + " is not a file of a format "
                                 "veltrane-render reads ("
                               + readableFormats() + ").");
    }

    // Wrapped before the checks below so that each of their throws closes the handle.
    source.file = std::make_unique<File> (handle);

    if (info.channels < 1 || info.channels > 2)
        throw RenderError (exitInput,
                           "unsupported input: " + path + " has " + juce::String (info.channels)
                               + " channels; the plug-in takes mono or stereo.");

    if (info.frames <= 0)
        throw RenderError (exitInput, "cannot render the input " + path + ": it holds no audio.");

    if (info.samplerate < 8000 || info.samplerate > 384000)
        throw RenderError (exitInput,
                           "unsupported input: " + path + " has a sample rate of " + juce::String (info.samplerate)
                               + " Hz (8000 to 384000 Hz work).");

    // Integer encodings scaled to +-1, as hosts read them; float files as they are.
    sf_command (handle, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);

    source.sampleRate = info.samplerate;
    source.numChannels = info.channels;
    source.length = source.lengthFound = info.frames;
    // Read once here for formats whose header keeps its size; others learn the shortfall in read.
    source.announcedLength = announcedFrames (handle, info.frames);
    source.name = input->getFileName();
    source.formatName = describeFormat (handle, info.format);
    return source;
}

void RenderSource::read (juce::AudioBuffer<float>& destination, juce::int64 start, int numSamples)
{
    // Copies from the in-memory phrase with no clamping, so start + numSamples must stay within
    // the demo's length.
    if (file == nullptr)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            destination.copyFrom (channel, 0, demo, channel, (int) start, numSamples);
        return;
    }

    // Past where a cut file ran out: silence, without asking the file again.
    if (start >= lengthFound)
    {
        // Clears every destination channel, including any beyond the source's channel count.
        destination.clear (0, numSamples);
        return;
    }

    // position tracks libsndfile's read point. read (0, 512) followed by read (512, 512) finds
    // position 512 and skips the seek.
    if (start != position)
    {
        if (sf_seek (file->handle, start, SEEK_SET) < 0)
            throw RenderError (exitInput, "reading the input failed at sample " + juce::String (start) + ".");
        position = start;
    }

    // Holds numSamples × numChannels floats, e.g. 1024 for a 512-frame stereo block.
    interleaved.resize ((size_t) numSamples * (size_t) numChannels);
    // A negative count from libsndfile is treated as nothing read.
    const auto got = (int) juce::jmax<sf_count_t> (0, sf_readf_float (file->handle, interleaved.data(), numSamples));
    position += got;

    // Less than the header promised: a file cut short or damaged further in. The rest is silence.
    if (got < numSamples && start + got < length && lengthFound == length)
    {
        // Only the first short read is recorded, because lengthFound no longer equals length
        // afterwards. Later reads from there return silence at the start >= lengthFound check.
        lengthFound = start + got;

        // Without a count from the header log, the header's frame count stands as the announced
        // length.
        if (! announcedLength)
            announcedLength = length;
    }

    // Loops over the destination's channels, which can outnumber the source's. A mono file into a
    // stereo buffer fills channel 0 and clears channel 1.
    for (int channel = 0; channel < destination.getNumChannels(); ++channel)
    {
        auto* samples = destination.getWritePointer (channel);

        // A host feeds a mono bus from one channel.
        if (channel >= numChannels)
        {
            juce::FloatVectorOperations::clear (samples, numSamples);
            continue;
        }

        // Frame i of channel c sits at i × numChannels + c; in stereo, frame 3 of channel 1 is
        // index 7.
        for (int i = 0; i < got; ++i)
            samples[i] = interleaved[(size_t) (i * numChannels + channel)];

        // Zeroes the tail after a short read so the block holds silence rather than stale samples.
        juce::FloatVectorOperations::clear (samples + got, numSamples - got);
    }
}
} // namespace veltrane::render
