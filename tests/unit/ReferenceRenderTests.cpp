// The processor's output, sample for sample, for a fixed set of cases: every mode, pitches from -12
// to +12, a pitch sweep, time, filter and mode moves, rates from 8 to 384 kHz, short and long
// blocks. Each render is held to a hash of its samples in tests/fixtures/reference-renders.txt, so
// a change meant to leave the sound alone can prove that it did. scripts/reference-renders writes
// the file anew; a change that means to alter the sound does so and says why.

#include <gtest/gtest.h>

#include "ProcessorRig.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

using namespace veltrane::test;

namespace
{
struct Settings
{
    int mode = 1;
    float pitch = 0.0f, timeMs = 300.0f, feedbackDb = -3.0f, mixPercent = 60.0f, filterPercent = 0.0f;
};

/** Parameter moves made before a block, given the block's first sample and the rig. */
using Moves = std::function<void (ProcessorRig&, int start)>;

struct Case
{
    const char* name;
    double rate;
    int block;
    Settings settings;
    Moves moves = nullptr;
};

/** A plucked note, a noise hit and a higher note, on different sides: 1.6 s with the echoes. */
Stereo phrase (double rate)
{
    const auto at = [rate] (double seconds) { return (int) std::lround (seconds * rate); };
    Stereo input (at (1.6));
    input.add (makeHarmonicBurst (rate, 220.0, 3000.0, 0.4, 0.3f, 0.005), at (0.01), 0);
    input.add (makeNoiseBurst (rate, 0.03, 0.4f, 7), at (0.2), -1);
    input.add (makeToneBurst (rate, 660.0, 0.1, 0.3f, 0.005), at (0.35), 1);
    return input;
}

void apply (ProcessorRig& rig, const Settings& s)
{
    rig.set ("mode", (float) s.mode);
    rig.set ("pitch", s.pitch);
    rig.set ("time", s.timeMs);
    rig.set ("feedback", s.feedbackDb);
    rig.set ("mix", s.mixPercent);
    rig.set ("filter", s.filterPercent);
}

/** 64-bit FNV-1a over the bit patterns of both channels. */
std::string hashOf (const Stereo& audio)
{
    std::uint64_t hash = 14695981039346656037ull;

    for (int ch = 0; ch < 2; ++ch)
    {
        for (const auto sample : audio[ch])
        {
            std::uint32_t bits;
            std::memcpy (&bits, &sample, sizeof bits);

            for (int byte = 0; byte < 4; ++byte)
            {
                hash ^= (bits >> (8 * byte)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    }

    std::ostringstream text;
    text << std::hex << hash;
    return text.str();
}

Stereo render (const Case& c)
{
    ProcessorRig rig (c.rate, c.block);
    apply (rig, c.settings);
    rig.processor.prepareToPlay (c.rate, c.block); // starts at the settings, not gliding to them

    return rig.run (phrase (c.rate), c.block, [&] (int start) {
        if (c.moves != nullptr)
            c.moves (rig, start);
    });
}

// The pitch every block along a triangle from 0 up to +12, down to -12 and back within a second.
void sweepPitch (ProcessorRig& rig, int start)
{
    rig.set ("pitch", (float) (12.0 * sweepTriangle (std::fmod (start / rig.sampleRate, 1.0))));
}

// The pitch stepped while the phrase runs: each step glides, settles, and a fresh shifter takes over.
void stepPitch (ProcessorRig& rig, int start)
{
    const auto t = start / rig.sampleRate;
    rig.set ("pitch", t < 0.3 ? 0.0f : t < 0.8 ? 7.0f : -4.5f);
}

// A new time, a filter move and a new mode, each while the echoes of the phrase run.
void moveTimeFilterAndMode (ProcessorRig& rig, int start)
{
    const auto t = start / rig.sampleRate;
    rig.set ("time", t < 0.5 ? 300.0f : t < 0.9 ? 420.0f : 180.0f);
    rig.set ("filter", (float) juce::jlimit (-100.0, 100.0, 200.0 * (t - 0.6)));
    rig.set ("mode", t < 1.1 ? 1.0f : 0.0f);
}

const Case cases[] {
    { "classic-0-48k-64", 48000.0, 64, { 1, 0.0f } },
    { "classic-+7-48k-64", 48000.0, 64, { 1, 7.0f } },
    { "classic--12-48k-64", 48000.0, 64, { 1, -12.0f } },
    { "classic-+12-48k-8192", 48000.0, 8192, { 1, 12.0f } },
    { "pingL--5-48k-64", 48000.0, 64, { 0, -5.0f } },
    { "pingR-+7-48k-8192", 48000.0, 8192, { 2, 7.0f, 150.0f, -1.0f, 100.0f, -40.0f } },
    { "pingR-0-48k-64", 48000.0, 64, { 2, 0.0f, 450.0f } },
    { "sweep-48k-64", 48000.0, 64, { 1, 0.0f, 200.0f }, sweepPitch },
    { "steps-48k-64", 48000.0, 64, { 1, 0.0f }, stepPitch },
    { "steps-22k-8192", 22050.0, 8192, { 2, 0.0f, 250.0f }, stepPitch },
    { "moves-48k-64", 48000.0, 64, { 1, 7.0f }, moveTimeFilterAndMode },
    { "moves-48k-8192", 48000.0, 8192, { 1, -5.0f }, moveTimeFilterAndMode },
    { "classic-+7-8k-64", 8000.0, 64, { 1, 7.0f } },
    { "pingL-0-8k-8192", 8000.0, 8192, { 0, 0.0f, 150.0f } },
    { "classic--5-22k-64", 22050.0, 64, { 1, -5.0f } },
    { "sweep-22k-64", 22050.0, 64, { 1, 0.0f, 200.0f }, sweepPitch },
    { "classic-+12-384k-64", 384000.0, 64, { 1, 12.0f } },
    { "pingR--12-384k-8192", 384000.0, 8192, { 2, -12.0f } },
    { "moves-384k-64", 384000.0, 64, { 1, 0.0f }, moveTimeFilterAndMode },
};

const char* const referenceFile = VELTRANE_REFERENCE_RENDERS;

std::map<std::string, std::string> readReference()
{
    std::map<std::string, std::string> hashes;
    std::ifstream file (referenceFile);
    std::string name, hash;

    while (file >> name >> hash)
        hashes[name] = hash;

    return hashes;
}
} // namespace

// With VELTRANE_WRITE_REFERENCE set, writes the hashes instead of checking them; with
// VELTRANE_REFERENCE_DUMP=DIR, also writes each render there as raw 32-bit floats (left, then
// right), so two builds can be compared sample by sample.
TEST (ReferenceRenders, OutputIsSampleForSampleTheReference)
{
    const auto writing = std::getenv ("VELTRANE_WRITE_REFERENCE") != nullptr;
    const auto* dumpFolder = std::getenv ("VELTRANE_REFERENCE_DUMP");
    const auto reference = readReference();
    std::ostringstream written;

    if (! writing)
        ASSERT_EQ (reference.size(), std::size (cases)) << "no or an incomplete " << referenceFile;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto output = render (c);
        ASSERT_GT (peak (output.left.data(), output.size(), output.size() / 2, output.size()), 1.0e-3f)
            << "the echoes are heard in the second half";
        const auto hash = hashOf (output);
        written << c.name << ' ' << hash << '\n';

        if (dumpFolder != nullptr)
        {
            std::ofstream dump (std::string (dumpFolder) + "/" + c.name + ".f32", std::ios::binary);
            for (int ch = 0; ch < 2; ++ch)
                dump.write (reinterpret_cast<const char*> (output[ch].data()), (std::streamsize) (output[ch].size() * sizeof (float)));
        }

        if (! writing)
        {
            const auto found = reference.find (c.name);
            ASSERT_NE (found, reference.end());
            EXPECT_EQ (hash, found->second);
        }
    }

    if (writing)
    {
        std::ofstream (referenceFile) << written.str();
        std::cout << "wrote " << referenceFile << '\n';
    }
}
