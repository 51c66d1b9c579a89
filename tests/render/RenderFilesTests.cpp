// The renderer and the files a user already has: it never destroys one, reads the encodings
// musicians have, renders a cut file as far as it goes, and says when it stopped a tail early or
// the plug-in was bypassed. Also what its output stage does to levels, as the README states it.

#include "RenderToolHarness.h"

#include <map>
#include <sys/stat.h>

using namespace veltrane::test;
using ::testing::HasSubstr;

namespace
{
// Every file under a folder, with its bytes and permission bits, to see what a run touched.
std::map<std::string, std::string> snapshot (const juce::File& folder)
{
    // Records each file and folder under the folder, recursively, as its permission and type bits
    // from lstat, then, for plain files only, their contents followed by their byte count, so a
    // rewrite, a chmod, a new file or a replaced link all change the entry.
    std::map<std::string, std::string> files;

    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, true))
    {
        // Zero-initialised, so if lstat fails the entry records a mode of 0 rather than stale
        // bytes.
        struct stat status
        {
        };
        ::lstat (f.getFullPathName().toRawUTF8(), &status);
        // Keyed by the path relative to the folder, so a nested file shows as out/demo.wav and two
        // snapshots of the same folder line up key for key.
        auto& entry = files[f.getRelativePathFrom (folder).toStdString()];
        entry = std::to_string (status.st_mode) + ":";

        // A symbolic link records only its own lstat bits, so a write through link.wav shows on
        // take.wav's entry. A hard link is a plain file, so hard.wav and take.wav each carry the
        // same bytes.
        if (f.existsAsFile() && ! f.isSymbolicLink())
        {
            juce::MemoryBlock bytes;
            f.loadFileAsData (bytes);
            // The byte count is appended so a change of length still shows even if the text forms
            // of old and new contents happened to match.
            entry += bytes.toString().toStdString() + std::to_string (bytes.getSize());
        }
    }

    return files;
}

// Lists new or altered names in the map's sorted order, then removed names with a suffix. A case's
// expected list must follow that order, which is why out comes before out/demo.wav. A folder made
// and removed again in one run leaves no entry.
std::vector<std::string> changedBetween (const std::map<std::string, std::string>& before,
                                         const std::map<std::string, std::string>& after)
{
    std::vector<std::string> changed;

    for (const auto& [name, entry] : after)
        if (auto it = before.find (name); it == before.end() || it->second != entry)
            changed.push_back (name);

    for (const auto& [name, entry] : before)
        if (after.count (name) == 0)
            changed.push_back (name + " (removed)");

    return changed;
}

// Stereo and different in each channel, so a swapped or dropped channel shows.
juce::AudioBuffer<float> twoTones (double sampleRate, double seconds)
{
    // Length truncates to whole samples: 0.3 s at 48 kHz gives 14400 samples.
    juce::AudioBuffer<float> buffer (2, (int) (seconds * sampleRate));

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto t = i / sampleRate;
        // A linear 50 ms fade at both ends, so the file starts and ends in silence. At t = 0.025
        // the gain is 0.5, and 20 ms before the end it is 0.4.
        const auto fade = (float) juce::jmin (1.0, t / 0.05, (seconds - t) / 0.05);
        // Left is 440 Hz at 0.4, right is 660 Hz at 0.3 with a one-radian phase offset, so the
        // channels differ in pitch, level and phase.
        buffer.setSample (0, i, fade * 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * t));
        buffer.setSample (1, i, fade * 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 660.0 * t + 1.0));
    }

    return buffer;
}

// The error of `actual` against `reference`, in dB below the reference's energy.
double errorDb (const juce::AudioBuffer<float>& reference, const juce::AudioBuffer<float>& actual)
{
    // Sums over both channels and over the reference's length only. Samples missing from `actual`
    // count as 0, and any extra samples it has are ignored. If error is a thousandth of energy,
    // the result is -30 dB.
    double error = 0.0, energy = 0.0;

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < reference.getNumSamples(); ++i)
        {
            const auto a = i < actual.getNumSamples() ? actual.getSample (channel, i) : 0.0f;
            const auto r = reference.getSample (channel, i);
            error += (double) (a - r) * (a - r);
            energy += (double) r * r;
        }
    }

    // The floor of 1e-30 keeps log10 finite when the two buffers match sample for sample.
    return 10.0 * std::log10 (juce::jmax (1.0e-30, error) / energy);
}

// Adds nothing to the fixture; it exists so these tests are grouped under their own name.
class RenderFiles : public RenderToolTest
{
};
} // namespace

//==============================================================================
struct ProtectionCase
{
    // Shown by SCOPED_TRACE, so a failing case can be told apart in the loop.
    const char* what;
    std::vector<std::string> args;
    // The cases use 2 when the arguments clash, 5 when a file would be replaced, 4 for the missing
    // module, and 0 for a written render.
    int exitCode;
    // Matched as a substring of stderr, not as the whole text.
    const char* message;              // in stderr; empty for none
    // Compared for exact equality with changedBetween's result, so a listed file that stays
    // unchanged fails the case too.
    std::vector<std::string> changed; // files that may change or appear, nothing else
};

TEST_F (RenderFiles, ExistingFilesAreNeverDestroyed)
{
    // The demo case with a missing folder expects the folder and the file to appear. The case with
    // the missing module expects nothing changed, so any folder the run created must be gone after
    // its error.
    const ProtectionCase cases[] {
        { "a lone file is not an output", { "take.wav" }, 2, "only one file given (take.wav); nothing was written", {} },
        { "output is the input", { "take.wav", "take.wav" }, 2, "take.wav is the INPUT file; nothing was written", {} },
        { "output is the input, even with --overwrite", { "-y", "take.wav", "take.wav" }, 2, "is the INPUT file", {} },
        { "output is the input through a symbolic link",
          { "--overwrite", "take.wav", "link.wav" },
          2,
          "link.wav is the INPUT file",
          {} },
        { "output is the input through a hard link",
          { "--overwrite", "take.wav", "hard.wav" },
          2,
          "hard.wav is the INPUT file",
          {} },
        { "input reached through a link", { "--overwrite", "link.wav", "take.wav" }, 2, "take.wav is the INPUT file", {} },
        { "state file is the input",
          { "--overwrite", "--save-state", "take.wav", "take.wav", "new.wav" },
          2,
          "is the INPUT file",
          {} },
        { "existing output", { "take.wav", "old.wav" }, 5, "the output ", {} },
        { "existing output, message",
          { "take.wav", "old.wav" },
          5,
          "old.wav exists; nothing was written. Add --overwrite (or -y) to replace it.",
          {} },
        { "existing output replaced on request", { "--overwrite", "--tail", "0", "take.wav", "old.wav" }, 0, "", { "old.wav" } },
        { "existing output replaced on request, short flag",
          { "-y", "--tail", "0", "take.wav", "old.wav" },
          0,
          "",
          { "old.wav" } },
        { "existing plot", { "--plot", "old.png", "--tail", "0", "take.wav", "new.wav" }, 5, "the plot ", {} },
        { "existing state file",
          { "--save-state", "old.state", "--tail", "0", "take.wav", "new.wav" },
          5,
          "the state file ",
          {} },
        { "read-only output", { "take.wav", "readonly.wav" }, 5, "exists; nothing was written", {} },
        { "read-only output with --overwrite",
          { "--overwrite", "take.wav", "readonly.wav" },
          5,
          "readonly.wav is read-only; it was not replaced.",
          {} },
        { "the demo into an existing file", { "--demo", "take.wav" }, 5, "take.wav exists", {} },
        { "the demo takes no input",
          { "--demo", "take.wav", "new.wav" },
          2,
          "--demo renders the built-in phrase and takes no INPUT",
          {} },
        { "the demo into a missing folder", { "--demo", "--tail", "0", "out/demo.wav" }, 0, "", { "out", "out/demo.wav" } },
        { "a missing folder is removed again after an error",
          { "--module", "nowhere.vst3", "take.wav", "out/new.wav" },
          4,
          "no VST3 module",
          {} },
        { "a new output", { "--tail", "0", "take.wav", "new.wav" }, 0, "", { "new.wav" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // A fresh folder per case: a take, older results, links to the take, a read-only file.
        TearDown();
        // TearDown then SetUp, so each case starts without the files, links and permissions the
        // previous case left.
        SetUp();
        // A real 24-bit take, so hard.wav and link.wav lead to audio the renderer can read.
        writeAudio (file ("take.wav"), twoTones (48000.0, 0.3), 48000.0, 24);
        file ("old.wav").replaceWithText ("an earlier render");
        file ("old.png").replaceWithText ("an earlier plot");
        file ("old.state").replaceWithText ("an earlier state");
        file ("readonly.wav").replaceWithText ("keep me");
        // Read-only for everyone; the case with --overwrite must leave it unchanged and say why.
        ASSERT_EQ (::chmod (file ("readonly.wav").getFullPathName().toRawUTF8(), 0444), 0);
        // link.wav points at take.wav. The false means an existing link.wav is not replaced, but
        // the fresh folder has none.
        ASSERT_TRUE (file ("take.wav").createSymbolicLink (file ("link.wav"), false));
        // hard.wav shares take.wav's data, so the renderer can only tell that they are the same
        // file by comparing identity, not by comparing names.
        ASSERT_EQ (::link (file ("take.wav").getFullPathName().toRawUTF8(), file ("hard.wav").getFullPathName().toRawUTF8()), 0);

        // Taken after the setup, so only what the render itself touched shows up.
        const auto before = snapshot (folder);
        const auto run = render (c.args);
        const auto changed = changedBetween (before, snapshot (folder));

        EXPECT_EQ (run.exitCode, c.exitCode) << run;

        // An empty message means stderr must be empty; otherwise it must contain the message.
        if (*c.message != 0)
            EXPECT_THAT (run.err, HasSubstr (c.message)) << run;
        else
            EXPECT_TRUE (run.err.empty()) << run;

        EXPECT_EQ (changed, c.changed) << run;
    }
}

//==============================================================================
struct EncodingCase
{
    const char* name;
    const char* fileName;
    int format;
    double sampleRate;
    double maxErrorDb; // error energy against the 24-bit PCM render, dB below the signal
};

TEST_F (RenderFiles, ReadsTheEncodingsMusiciansHaveAsTheSameAudio)
{
    // A bound for lossless formats: anything above -120 dB would mean the decoder changed the
    // audio.
    constexpr double exact = -120.0;

    // Lossless formats are held to the exact bound. Companding, ADPCM and lossy codecs get looser
    // bounds, and the 16-bit FLAC gets -80 dB for its quantisation. Two rates are used, so two
    // references are built.
    const EncodingCase cases[] {
        { "WAV 64-bit float", "double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 48000.0, exact },
        { "WAV u-law", "ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 48000.0, -30.0 },
        { "WAV A-law", "alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, 48000.0, -30.0 },
        { "WAV IMA-ADPCM", "ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 48000.0, -35.0 },
        { "WAV MS-ADPCM", "msadpcm.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 48000.0, -35.0 },
        { "WAVE_FORMAT_EXTENSIBLE 24-bit", "wavex24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000.0, exact },
        { "WAVE_FORMAT_EXTENSIBLE float", "wavexfloat.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 48000.0, exact },
        { "RF64 24-bit", "rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 48000.0, exact },
        { "W64 float", "w64.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 48000.0, exact },
        { "AIFF 24-bit", "pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000.0, exact },
        { "AIFC float", "float.aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 48000.0, exact },
        { "AIFC u-law", "ulaw.aifc", SF_FORMAT_AIFF | SF_FORMAT_ULAW, 48000.0, -30.0 },
        { "CAF 24-bit", "pcm24.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 48000.0, exact },
        { "FLAC 24-bit", "pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000.0, exact },
        { "FLAC 16-bit at 44.1 kHz", "pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100.0, -80.0 },
        { "Ogg Vorbis", "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000.0, -30.0 },
        { "Opus", "opus.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000.0, -35.0 },
        { "MP3", "layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100.0, -45.0 },
    };

    // One reference per sample rate, built the first time a rate appears: 48000 first, then 44100
    // for the 16-bit FLAC.
    std::map<double, juce::AudioBuffer<float>> references;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Regenerated for each case at that case's rate: 24000 samples at 48 kHz, 22050 at 44.1
        // kHz.
        const auto source = twoTones (c.sampleRate, 0.5);

        // The same audio as 24-bit PCM WAV, through the same bypassed render: the reference.
        if (references.count (c.sampleRate) == 0)
        {
            writeEncoded (file ("reference.wav"), source, c.sampleRate, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
            // Bypassed, float output and no tail, so the output is the decoded input written
            // without any change in level or length.
            const auto run = render ({ "--bypass", "--float", "--tail", "0", "reference.wav", "reference-out.wav" });
            ASSERT_EQ (run.exitCode, 0) << run;
            references[c.sampleRate] = readAudio (file ("reference-out.wav")).samples;
            // Deleted because a later render into an existing file without --overwrite would stop
            // with exit code 5.
            file ("reference-out.wav").deleteFile();
        }

        writeEncoded (file (c.fileName), source, c.sampleRate, c.format);
        const auto run = render ({ "--bypass", "--float", "--tail", "0", c.fileName, "out.wav" });
        ASSERT_EQ (run.exitCode, 0) << run;
        // A file that decodes cleanly must not raise any note.
        EXPECT_TRUE (run.err.empty()) << run;

        const auto decoded = readAudio (file ("out.wav"));
        // Removed for the same reason as reference-out.wav: the next case renders into this name
        // again.
        file ("out.wav").deleteFile();
        EXPECT_EQ (decoded.sampleRate, c.sampleRate);
        ASSERT_EQ (decoded.samples.getNumChannels(), 2);

        // Codecs that work in frames may round the length up to a whole frame.
        const auto& reference = references[c.sampleRate];
        // Allows 2400 samples at 48 kHz for frame padding, which errorDb then ignores past the
        // reference's end.
        EXPECT_NEAR (decoded.samples.getNumSamples(), reference.getNumSamples(), 0.05 * c.sampleRate);

        // Lossy codecs too, sample for sample in time: none of them shifts the audio.
        const auto error = errorDb (reference, decoded.samples);
        // Because errorDb compares sample for sample, a codec delay of even a few samples would
        // turn into a large error.
        EXPECT_LE (error, c.maxErrorDb);
        std::cout << "[encodings] " << c.name << ": error " << juce::String (error, 1) << " dB, "
                  << decoded.samples.getNumSamples() << " samples\n";
    }
}

TEST_F (RenderFiles, ACutFileRendersWhatIsThereAndSaysSo)
{
    // One second, 48000 frames, so the header of each full file announces 1.00 s.
    const auto source = twoTones (48000.0, 1.0);
    writeEncoded (file ("whole.wav"), source, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    writeEncoded (file ("whole.flac"), source, 48000.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);

    for (const auto* name : { "whole.wav", "whole.flac" })
    {
        SCOPED_TRACE (name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file (name).loadFileAsData (bytes));
        // getFileExtension keeps the dot, and substring (1) drops it: whole.flac gives cut.flac.
        const auto cutName = juce::String ("cut.") + file (name).getFileExtension().substring (1);
        // Keeps the first 40 % of the bytes but the original header. For the WAV that is about 115
        // kB, about 19200 frames of 6 bytes, so about 0.40 s; the regex accepts 0.20 to 0.49 s to
        // cover the FLAC.
        ASSERT_TRUE (file (cutName).replaceWithData (bytes.getData(), bytes.getSize() * 4 / 10));

        const auto run = render ({ "--bypass", "--float", "--tail", "0", cutName.toStdString(), "out.wav" });
        ASSERT_EQ (run.exitCode, 0) << run;
        EXPECT_THAT (run.err,
                     ::testing::ContainsRegex ("note: the input " + cutName.toStdString()
                                               + " is cut short: its header announces 1.00 s, the file holds 0.[2-4][0-9] s. "
                                                 "Rendered what is there."))
            << run;

        // What is there comes out as it was; no noise where the file ends.
        const auto out = readAudio (file ("out.wav")).samples;
        file ("out.wav").deleteFile();
        int firstSilent = out.getNumSamples();
        // Walks back from the end while both channels are exactly zero. firstSilent ends at the
        // start of the trailing silence, or at the length if the last sample is not zero.
        for (int i = out.getNumSamples(); --i >= 0 && out.getSample (0, i) == 0.0f && out.getSample (1, i) == 0.0f;)
            firstSilent = i;

        // The audio must run past 9600 samples (0.2 s) and stop before 21600 (0.45 s).
        EXPECT_GT (firstSilent, (int) (0.2 * 48000)) << run;
        EXPECT_LT (firstSilent, (int) (0.45 * 48000)) << run;
        // Everything before the silence must match the source within 1e-6, so no noise was
        // rendered where the file ends.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < firstSilent; ++i)
                ASSERT_NEAR (out.getSample (channel, i), source.getSample (channel, i), 1.0e-6f) << channel << " " << i;
    }
}

TEST_F (RenderFiles, NoticesSayWhenTheTailWasCutAndWhenThePluginWasBypassed)
{
    // A 0.4 s file holding a 0.1 s burst from 0.05 s.
    writeAudio (file ("burst.wav"), hannBurst (48000.0, 2, 440.0, 0.05, 0.1, 0.4), 48000.0, 24);

    // Echoes at 2 s intervals losing 0.5 dB each are still loud when the 60 s limit comes.
    const auto longTail =
        render ({ "--set", "feedback=-0.5", "--set", "time=2000", "--set", "mix=100", "burst.wav", "long.wav" });
    ASSERT_EQ (longTail.exitCode, 0) << longTail;
    EXPECT_THAT (longTail.err,
                 ::testing::ContainsRegex ("note: the tail stopped at its 60 s limit while the echoes were "
                                           "still at -[0-9]+\\.[0-9] dBFS; add --tail SECONDS \\(up to 600\\) "
                                           "to render more\\."))
        << longTail;
    // The 0.4 s input plus the 60 s tail limit.
    EXPECT_NEAR (readAudio (file ("long.wav")).seconds(), 60.4, 0.01);

    // A tail that dies away says nothing.
    const auto shortTail = render ({ "burst.wav", "short.wav" });
    ASSERT_EQ (shortTail.exitCode, 0) << shortTail;
    EXPECT_TRUE (shortTail.err.empty()) << shortTail;
    // Without --bypass, the summary must not claim that the plug-in was bypassed.
    EXPECT_THAT (shortTail.out, ::testing::Not (HasSubstr ("bypassed")));

    // A state saved while bypassed loads bypassed, and the summary says it.
    const auto save = render ({ "--bypass", "--tail", "0", "--save-state", "bypassed.state", "burst.wav", "a.wav" });
    ASSERT_EQ (save.exitCode, 0) << save;
    // The summary line of the bypassed render ends in ", bypassed".
    EXPECT_THAT (save.out, HasSubstr (", bypassed\n"));

    // No --bypass here: the bypass must come from the loaded state alone.
    const auto load = render ({ "--float", "--tail", "0.2", "--state", "bypassed.state", "burst.wav", "b.wav" });
    ASSERT_EQ (load.exitCode, 0) << load;
    // The summary line for b.wav must end with real time and then bypassed, as the last output.
    EXPECT_THAT (load.out, ::testing::ContainsRegex ("b.wav: .* real time, bypassed\n$")) << load;

    const auto input = readAudio (file ("burst.wav")).samples;
    const auto through = readAudio (file ("b.wav")).samples;
    // errorDb covers only the input's 0.4 s, so the 0.2 s tail of b.wav is not compared.
    EXPECT_LT (errorDb (input, through), -100.0);
}

TEST_F (RenderFiles, OutputStageLiftsQuietMaterialAndClipsAtFullScale)
{
    // A quiet tone through the dry chain (transport stopped, default settings) comes out louder
    // by the limiter's make-up gain.
    writeAudio (file ("quiet.wav"), hannBurst (48000.0, 2, 440.0, 0.0, 1.0, 1.0, 0.03f), 48000.0, 24);
    // A one-second, 0.03 peak tone with the transport stopped and default settings, rendered as
    // float so the level is not rounded.
    const auto quiet = render ({ "--float", "--tail", "0", "--transport", "stopped", "quiet.wav", "quiet-out.wav" });
    ASSERT_EQ (quiet.exitCode, 0) << quiet;
    const auto in = readAudio (file ("quiet.wav")).samples;
    const auto out = readAudio (file ("quiet-out.wav")).samples;
    // The ratio of peaks: 0.03 in and about 0.0478 out gives about 4.05 dB.
    const auto gainDb = 20.0 * std::log10 (peakOf (out, 0, out.getNumSamples()) / peakOf (in, 0, in.getNumSamples()));
    std::cout << "[limiter] quiet tone comes out " << juce::String (gainDb, 2) << " dB louder\n";
    // Expected near 4.05 dB of make-up gain, within 0.3 dB.
    EXPECT_NEAR (gainDb, 4.05, 0.3);

    // A full-scale hit with +12 dB out: the output sits at exactly full scale, never beyond.
    juce::AudioBuffer<float> hits (2, 48000);
    hits.clear();
    // Two hits, at 0.1 s and 0.5 s, each 2400 samples long, starting at full scale. They decay
    // with a time constant of 300 samples and flip sign every 20 samples.
    for (int start : { 4800, 24000 })
        for (int i = 0; i < 2400; ++i)
            for (int channel = 0; channel < 2; ++channel)
                hits.setSample (channel, start + i, (float) std::exp (-i / 300.0) * ((i / 20) % 2 == 0 ? 1.0f : -1.0f));
    // Written as 24-bit, so the hits' first samples sit at full scale in the file.
    writeAudio (file ("hits.wav"), hits, 48000.0, 24);

    // Pushes the already full-scale hits 12 dB further, so the output stage must clip.
    const auto loud = render ({ "--float", "--tail", "0", "--set", "out=12", "hits.wav", "hits-out.wav" });
    ASSERT_EQ (loud.exitCode, 0) << loud;
    const auto clipped = readAudio (file ("hits-out.wav")).samples;
    // Counts samples at exactly ±1.0 across both channels; a soft limit that never reaches full
    // scale would count none.
    int atFullScale = 0;
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < clipped.getNumSamples(); ++i)
            atFullScale += std::abs (clipped.getSample (channel, i)) == 1.0f ? 1 : 0;

    std::cout << "[limiter] " << atFullScale << " samples at exactly full scale\n";
    // The peak must be exactly 1.0: neither above full scale nor held below it.
    EXPECT_EQ (peakOf (clipped, 0, clipped.getNumSamples()), 1.0f);
    EXPECT_GT (atFullScale, 10);
}
