// The built LV2 bundle as an LV2 host (Ardour, Carla, jalv) meets it through lilv: its URI, ports
// and parameters, parameters set by patch messages, echoes the same as the VST3's with the
// transport reported only on some blocks, state carried into a fresh instance, hostile state refused.

#include "EchoAnalysis.h"
#include "ExpectedParameters.h"
#include "SyncedRepeats.h"
#include "HostRig.h"
#include "Lv2Rig.h"
#include "SavedParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

using namespace veltrane::test;

namespace
{
// A missing property gives -9999 instead of a null dereference, so the float comparisons that
// follow fail with a readable value.
float floatOf (const LilvNode* node)
{
    return node != nullptr ? lilv_node_as_float (node) : -9999.0f;
}

// Replaces the quoted value after the first "StateString>" in a saved LV2 state text with the
// Base64 form of payload and keeps everything else; for example StateString> "xyz" becomes
// StateString> "<new Base64>". The text must hold that key with a quoted value after it.
std::string withStatePayload (const std::string& stateText, const juce::MemoryBlock& payload)
{
    const auto key = stateText.find ("StateString>");
    const auto open = stateText.find ('"', key);
    const auto close = stateText.find ('"', open + 1);
    return stateText.substr (0, open + 1) + payload.toBase64Encoding().toStdString() + stateText.substr (close);
}

// Silent stereo input of seconds × rate samples with one 440 Hz tone burst placed 0.05 s in, which
// is sample 2400 at 48 kHz.
Channels burstInput (double rate, double seconds)
{
    Channels input (2, std::vector<float> ((size_t) (seconds * rate)));
    addBurst (input, makeToneBurst (rate, 440.0, 0.12, 0.05f), (int) (0.05 * rate), -1);
    return input;
}

struct Repeat
{
    // Time in milliseconds, level in decibels and frequency in hertz of one repeat, the first two
    // measured against the input burst.
    double ms, db, hz;
};

// Repeats 1 to 3 of the burst: time after it, level against it, and frequency.
std::vector<Repeat> measureRepeats (const Channels& input, const Channels& output, double rate, double periodSeconds,
                                    double semitones)
{
    // The burst's centre and energy come from channel 0 of the whole input, and three echoes are
    // sought in channel 0 of the output at multiples of periodSeconds × rate samples after that
    // centre.
    const auto n = (int) input[0].size();
    const auto burstCentre = energyCentroid (input[0].data(), n, 0, n);
    const auto burstEnergy = energy (input[0].data(), n, 0, n);
    const auto echoes = measureEchoes (output[0].data(), n, burstCentre, periodSeconds * rate, 3);
    std::vector<Repeat> repeats;

    for (int i = 1; i <= 3; ++i)
    {
        const auto& echo = echoes[(size_t) i - 1];
        // Each repeat is shifted by semitones more than the one before, so with 7 semitones repeat
        // 1 is expected near 659.3 Hz, repeat 2 near 987.8 Hz and repeat 3 near 1480.0 Hz; the
        // frequency search runs from 0.8 to 1.25 times that.
        const auto expectedHz = 440.0 * std::pow (2.0, i * semitones / 12.0);
        // A 0.06 s window, 2880 samples at 48 kHz, centred on the echo's energy centroid.
        const auto length = (int) (0.06 * rate);
        const auto from = (int) std::lround (echo.centroid) - length / 2;
        // For example, an echo centroid 14400 samples after the burst centre at 48 kHz gives 300
        // ms.
        repeats.push_back ({ (echo.centroid - burstCentre) * 1000.0 / rate,
                             gainToDecibels (levelRatio (echo.energy, burstEnergy)),
                             estimateFrequency (output[0].data() + from, length, rate, expectedHz * 0.8, expectedHz * 1.25) });
    }

    return repeats;
}
} // namespace

// The URI and name must be exactly those shown, and port symbols are compared in index order, so a
// reordered port fails too.
TEST (Lv2Plugin, UriNamePortsAndParametersAreTheVst3s)
{
    auto& lv2 = Lv2World::get();
    ASSERT_NE (lv2.plugin, nullptr);
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_get_uri (lv2.plugin)), pluginUri);

    auto* name = lilv_plugin_get_name (lv2.plugin);
    EXPECT_STREQ (lilv_node_as_string (name), "Veltrane Pitched Delay");
    lilv_node_free (name);

    // Stereo in and out, the control ports parameters travel on, latency, free-wheeling, enabled.
    std::vector<std::string> symbols;
    for (uint32_t i = 0; i < lilv_plugin_get_num_ports (lv2.plugin); ++i)
        symbols.push_back (
            lilv_node_as_string (lilv_port_get_symbol (lv2.plugin, lilv_plugin_get_port_by_index (lv2.plugin, i))));
    EXPECT_EQ (symbols,
               (std::vector<std::string> { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "in", "out", "latency",
                                           "freeWheeling", "enabled" }));

    auto* writable = lv2.uri (LV2_PATCH__writable);
    auto* label = lv2.uri ("http://www.w3.org/2000/01/rdf-schema#label");
    auto* minimum = lv2.uri (LV2_CORE__minimum);
    auto* maximum = lv2.uri (LV2_CORE__maximum);
    auto* defaultValue = lv2.uri (LV2_CORE__default);
    auto* scalePoint = lv2.uri (LV2_CORE__scalePoint);
    auto* rdfValue = lv2.uri ("http://www.w3.org/1999/02/22-rdf-syntax-ns#value");

    // Parameters are the properties the plug-in declares patch:writable, and their count must
    // equal the expected list's length.
    auto* parameters = lilv_world_find_nodes (lv2.world, lilv_plugin_get_uri (lv2.plugin), writable, nullptr);
    EXPECT_EQ (lilv_nodes_size (parameters), std::size (expectedParameters));

    for (const auto& expected : expectedParameters)
    {
        SCOPED_TRACE (expected.id);
        // Each parameter's URI is the plug-in URI, a colon and the parameter id.
        auto* parameter = lv2.uri ((std::string (pluginUri) + ":" + expected.id).c_str());
        EXPECT_TRUE (lilv_nodes_contains (parameters, parameter));

        auto* text = lilv_world_get (lv2.world, parameter, label, nullptr);
        EXPECT_STREQ (text != nullptr ? lilv_node_as_string (text) : "", expected.name);
        auto* low = lilv_world_get (lv2.world, parameter, minimum, nullptr);
        auto* high = lilv_world_get (lv2.world, parameter, maximum, nullptr);
        auto* initial = lilv_world_get (lv2.world, parameter, defaultValue, nullptr);
        EXPECT_FLOAT_EQ (floatOf (low), expected.lowest);
        EXPECT_FLOAT_EQ (floatOf (high), expected.highest);
        EXPECT_FLOAT_EQ (floatOf (initial), expected.defaultValue);

        // Nodes from lilv_world_get and lv2.uri are freed after each parameter so the loop does
        // not accumulate them.
        for (auto* node : { text, low, high, initial })
            lilv_node_free (node);
        lilv_node_free (parameter);
    }

    // The mode's list in the parameter's own units, as hosts send them back.
    auto* mode = lv2.uri ((std::string (pluginUri) + ":mode").c_str());
    // Each scale point of the mode parameter maps its label to its rdf:value; the three choices
    // must carry the values 0, 1 and 2 that hosts send back.
    auto* points = lilv_world_find_nodes (lv2.world, mode, scalePoint, nullptr);
    std::map<std::string, float> choices;
    LILV_FOREACH (nodes, i, points)
    {
        const auto* point = lilv_nodes_get (points, i);
        auto* pointLabel = lilv_world_get (lv2.world, point, label, nullptr);
        auto* pointValue = lilv_world_get (lv2.world, point, rdfValue, nullptr);
        choices[lilv_node_as_string (pointLabel)] = floatOf (pointValue);
        lilv_node_free (pointLabel);
        lilv_node_free (pointValue);
    }
    EXPECT_EQ (choices, (std::map<std::string, float> { { "Ping-Pong L", 0.0f }, { "Classic", 1.0f }, { "Ping-Pong R", 2.0f } }));

    // The one program is no choice, so no preset lists it.
    auto* presetClass = lv2.uri ("http://lv2plug.in/ns/ext/presets#Preset");
    // No resource of the preset class may be related to the plug-in.
    auto* presets = lilv_plugin_get_related (lv2.plugin, presetClass);
    EXPECT_EQ (lilv_nodes_size (presets), 0u);
    lilv_nodes_free (presets);
    lilv_node_free (presetClass);

    lilv_nodes_free (points);
    lilv_nodes_free (parameters);
    for (auto* node : { mode, writable, label, minimum, maximum, defaultValue, scalePoint, rdfValue })
        lilv_node_free (node);
}

TEST (Lv2Plugin, PatchMessagesSetParametersInTheirOwnUnits)
{
    Lv2Rig rig (48000.0, 512);
    ASSERT_TRUE (rig.loaded());

    // Before any change, the saved state must hold every expected parameter at its default.
    const auto defaults = parametersInLv2State (rig.saveState());
    ASSERT_EQ (defaults.size(), std::size (expectedParameters));
    for (const auto& expected : expectedParameters)
        EXPECT_FLOAT_EQ ((float) defaults.at (expected.id), expected.defaultValue) << expected.id;

    // Values go in as the parameters' own units rather than 0-to-1 values, and must come back
    // unchanged in the saved state.
    rig.set ("time", 450.0f);
    rig.set ("pitch", -5.0f);
    rig.set ("mode", 2.0f); // "Ping-Pong R" from the host's list
    rig.set ("feedback", -3.0f);
    rig.set ("mix", 80.0f);
    // One silent 512-sample block runs so the plug-in processes the settings before the state is
    // read.
    rig.run (Channels (2, std::vector<float> (512)));

    const auto values = parametersInLv2State (rig.saveState());
    EXPECT_DOUBLE_EQ (values.at ("time"), 450.0);
    EXPECT_DOUBLE_EQ (values.at ("pitch"), -5.0);
    EXPECT_DOUBLE_EQ (values.at ("mode"), 2.0);
    EXPECT_DOUBLE_EQ (values.at ("feedback"), -3.0);
    EXPECT_DOUBLE_EQ (values.at ("mix"), 80.0);
}

TEST (Lv2Plugin, ReportsTheVst3sLatency)
{
    // At each of three rates, the LV2 latency output port, read after one run, must equal the
    // VST3's latency in samples.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        Lv2Rig lv2 (rate, 512);
        HostRig vst3 (rate, 512);
        ASSERT_TRUE (lv2.loaded() && vst3.loaded());
        lv2.run (Channels (2, std::vector<float> (512)));
        EXPECT_EQ ((int) lv2.latency, vst3.plugin->getLatencySamples());
    }
}

// The same burst through both formats with the same settings: the repeats land at the same times,
// levels and pitches. The LV2 host sends the transport's position only on some blocks, as Ardour
// does at short periods; between those the transport goes on as last reported.
class Lv2Echoes : public ::testing::TestWithParam<int>
{
};

TEST_P (Lv2Echoes, MatchTheVst3sWithThePositionOnlyOnSomeBlocks)
{
    const auto blockSize = GetParam();
    constexpr double rate = 48000.0, semitones = 7.0;
    // A 0.05 s lead-in, 3.5 periods of 0.3 s and 0.12 s more give 1.22 s, 58560 samples at 48 kHz,
    // long enough for three repeats.
    const auto input = burstInput (rate, 0.05 + 3.5 * 0.3 + 0.12);

    HostRig vst3 (rate, blockSize);
    ASSERT_TRUE (vst3.loaded());
    // Both formats get the same settings, the VST3 as text and the LV2 as numbers in each
    // parameter's units.
    vst3.set ("DelayTime", "300");
    vst3.set ("Pitch", "7");
    vst3.set ("Mix", "100");
    const auto throughVst3 = vst3.run (input);

    Lv2Rig lv2 (rate, blockSize);
    ASSERT_TRUE (lv2.loaded());
    lv2.set ("time", 300.0f);
    lv2.set ("pitch", 7.0f);
    lv2.set ("mix", 100.0f);
    int blockIndex = 0;
    // The callback turns the position on for blocks 0, 5, 10 and so on, so four blocks in five
    // carry none.
    const auto throughLv2 = lv2.run (input, blockSize, [&] (int) { lv2.sendPosition = (blockIndex++ % 5) == 0; });

    const auto expected = measureRepeats (input, throughVst3, rate, 0.3, semitones);
    // The same measurement runs on both outputs, so the comparison rests on identical method.
    const auto actual = measureRepeats (input, throughLv2, rate, 0.3, semitones);
    std::string report;

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE ("repeat " + std::to_string (i + 1));
        // Each repeat must match the VST3's within 0.05 ms, 0.05 dB and 0.5 cents, and land within
        // 1 ms of 300, 600 or 900 ms.
        EXPECT_NEAR (actual[i].ms, expected[i].ms, 0.05);
        EXPECT_NEAR (actual[i].db, expected[i].db, 0.05);
        EXPECT_NEAR (centsBetween (actual[i].hz, expected[i].hz), 0.0, 0.5);
        EXPECT_NEAR (actual[i].ms, 300.0 * (double) (i + 1), 1.0);

        // snprintf cuts a line longer than 119 characters instead of writing past the buffer.
        char text[120];
        std::snprintf (text, sizeof (text), "  #%zu LV2 %.2f ms %.2f dB %.1f Hz (VST3 %.2f ms %.2f dB %.1f Hz)", i + 1,
                       actual[i].ms, actual[i].db, actual[i].hz, expected[i].ms, expected[i].db, expected[i].hz);
        report += text;
    }

    // Largest absolute sample difference over both channels of the two outputs.
    float largest = 0.0f;
    for (size_t ch = 0; ch < 2; ++ch)
        for (size_t i = 0; i < throughVst3[ch].size(); ++i)
            largest = std::max (largest, std::abs (throughVst3[ch][i] - throughLv2[ch][i]));

    // Both formats wrap the same processor, and both hosts here deliver the parameters with the first
    // block: the audio is the same sample for sample.
    EXPECT_EQ (largest, 0.0f);
    std::printf ("[lv2 echoes] blocks of %d:%s; largest sample difference %g\n", blockSize, report.c_str(), largest);
}

// Runs the test at 64 and 1024 samples per block, named Block64 and Block1024.
INSTANTIATE_TEST_SUITE_P (Periods, Lv2Echoes, ::testing::Values (64, 1024),
                          [] (const auto& info) { return "Block" + std::to_string (info.param); });

// Sync on through patch messages, the tempo only in the first block's position: the repeats of a
// click land on the division at that tempo, exactly, through all the blocks that carry no position.
TEST (Lv2Sync, TheTempoInThePositionSetsTheSpacingAndHolds)
{
    for (const auto blockSize : { 64, 1024 })
    {
        SCOPED_TRACE (blockSize);
        const SyncCase c { 48000.0, 90.0, "1/8", 0.5 };
        Lv2Rig lv2 (c.sampleRate, blockSize);
        ASSERT_TRUE (lv2.loaded());
        // The tempo goes into the host's position, and only block 0 carries it, so every later
        // block must keep the spacing from that one report.
        lv2.bpm = 90.0f;
        lv2.set ("sync", 1.0f);
        lv2.set ("division", 5.0f); // "1/8" in the host's list
        lv2.set ("mix", 100.0f);

        // The click sits at sample 2400, 0.05 s at 48 kHz, and the input runs 4.5 synced periods
        // past it.
        const long clickAt = 2400;
        Channels input (2, std::vector<float> ((size_t) (clickAt + 4.5 * (double) syncedPeriodSamples (c))));
        input[0][(size_t) clickAt] = input[1][(size_t) clickAt] = 0.25f;

        int blockIndex = 0;
        const auto output = lv2.run (input, blockSize, [&] (int) { lv2.sendPosition = blockIndex++ == 0; });
        std::printf ("[lv2 sync] 1/8 at 90 bpm, blocks of %d: click offsets%s\n", blockSize,
                     expectClickRepeatsOnTheGrid (output[0], clickAt, c).c_str());
    }
}

TEST (Lv2State, RestoresIntoAFreshInstanceByteForByte)
{
    Lv2Rig first (48000.0, 256);
    ASSERT_TRUE (first.loaded());
    // Many parameters move off their defaults, sync and division among them, so a restore that
    // dropped any would show in the byte comparison.
    first.set ("time", 733.0f);
    first.set ("pitch", 12.0f);
    first.set ("mode", 0.0f);
    first.set ("filter", -35.0f);
    first.set ("pan", 20.0f);
    first.set ("out", -4.5f);
    first.set ("sync", 1.0f);
    first.set ("division", 6.0f); // "1/8D"
    first.run (Channels (2, std::vector<float> (256)));
    const auto saved = first.saveState();
    // An empty state would let the later comparisons pass without testing anything.
    ASSERT_FALSE (saved.empty());

    Lv2Rig second (48000.0, 256);
    ASSERT_TRUE (second.loaded());
    // The fresh instance's state must differ first, or equality after the restore would prove
    // nothing.
    ASSERT_NE (second.saveState(), saved);
    ASSERT_TRUE (second.restoreState (saved));
    EXPECT_EQ (second.saveState(), saved);

    const auto values = parametersInLv2State (second.saveState());
    EXPECT_DOUBLE_EQ (values.at ("time"), 733.0);
    EXPECT_DOUBLE_EQ (values.at ("mode"), 0.0);
    EXPECT_DOUBLE_EQ (values.at ("sync"), 1.0);
    EXPECT_DOUBLE_EQ (values.at ("division"), 6.0);
}

TEST (Lv2State, HostileStateIsRefusedAndTheSettingsStay)
{
    Lv2Rig rig (48000.0, 256);
    ASSERT_TRUE (rig.loaded());
    rig.set ("time", 450.0f);
    rig.run (Channels (2, std::vector<float> (256)));
    const auto before = rig.saveState();

    // Builds a payload: a four-byte tag, the text's length as a 32-bit integer in native byte
    // order, the text, and one terminating zero byte.
    const auto block = [] (const std::string& text)
    {
        juce::MemoryBlock data;
        data.append ("VC2!", 4);
        const auto length = (uint32_t) text.size();
        data.append (&length, 4);
        data.append (text.data(), text.size());
        data.append ("", 1);
        return data;
    };

    // The text stops mid-value, and bytes 4 to 7 are then overwritten so the length field claims
    // 0x7fffffff bytes.
    juce::MemoryBlock lyingLength = block ("<PARAMS><PARAM id=\"time\" value=\"9");
    const uint32_t huge = 0x7fffffff;
    lyingLength.copyFrom (&huge, 4, 4);

    // Each payload tests one step of loading: a block with no header, a length past the end, XML
    // entities where b expands to 70 characters, 20000 unclosed brackets, and well-formed XML
    // under another root tag.
    const std::pair<const char*, juce::MemoryBlock> hostile[] {
        { "not a state", juce::MemoryBlock ("garbage that is no state at all", 31) },
        { "a length beyond the block", lyingLength },
        { "entity expansion",
          block ("<!DOCTYPE PARAMS [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;\">]>"
                 "<PARAMS><PARAM id=\"time\" value=\"&b;\"/></PARAMS>") },
        { "deep nesting", block (std::string (20000, '<')) },
        { "another plug-in's state", block ("<OTHER><PARAM id=\"time\" value=\"900\"/></OTHER>") },
    };

    for (const auto& [name, payload] : hostile)
    {
        SCOPED_TRACE (name);
        // Each payload is spliced into the state saved above; the host-side restore must succeed,
        // and the state saved afterwards must equal it byte for byte, so a payload that changed
        // any setting fails at once.
        ASSERT_TRUE (rig.restoreState (withStatePayload (before, payload)));
        EXPECT_EQ (rig.saveState(), before);
    }
}
