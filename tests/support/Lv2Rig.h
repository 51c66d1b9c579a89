/*
 * Loads the built LV2 bundle once through lilv and drives one plug-in instance the way a host
 * does. `UridMap` gives every URI a number. `Lv2World` is a process-wide singleton that holds the
 * lilv world, the found plug-in and that map. `Lv2Rig` instantiates the plug-in with options and
 * features that point into its own members, connects every port to its own buffers, and activates
 * it. Before each block it forges an input atom sequence from the queued parameter sets and the
 * transport fields. Calls to `set` and changes to the transport fields take effect only with the
 * next block `run` processes.
 */
#pragma once

// The built LV2 bundle loaded through lilv as an LV2 host loads it: URID map, options with the
// block length, parameters sent as patch:Set messages on the control port, the transport as
// time:Position objects, state through the state interface. No framework code on the host side.

#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifndef VELTRANE_LV2_BUNDLE
#error "the test needs the path of the built LV2 bundle"
#endif

namespace veltrane::test
{
// Parameter URIs are built from this by appending ":" and the parameter id, as `runBlock` does.
constexpr const char* pluginUri = "https://nimbrel.example/plugins/veltrane-pitched-delay";

/** The host's URID table: every URI gets a number, and back. */
class UridMap
{
public:
    // The first sighting of a URI appends it and takes the new list size as its id, so ids start
    // at 1 and 0 is never handed out. For example "a" gives 1, "b" gives 2, and "a" again gives 1.
    LV2_URID map (const char* uri)
    {
        const auto it = ids.find (uri);

        if (it != ids.end())
            return it->second;

        uris.emplace_back (uri);
        return ids[uri] = (LV2_URID) uris.size();
    }

    // The inverse of `map`: 0 or any id above the count yields nullptr.
    const char* unmap (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    // Both C callbacks carry `this` as their handle, so this object must stay at its address while
    // features point here; it lives inside the singleton world.
    LV2_URID_Map mapFeature { this,
                              [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
    LV2_URID_Unmap unmapFeature { this,
                                  [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*> (h)->unmap (id); } };

private:
    // URI to id; `uris` holds the same URIs in id order, at index id - 1.
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> uris;
};

/** One lilv world with the built bundle loaded, shared by every instance of a test program. */
class Lv2World
{
public:
    // Built on the first call and kept until program exit, so every rig and editor shares one
    // world and one URID table.
    static Lv2World& get()
    {
        static Lv2World world;
        return world;
    }

    // Initialised before the constructor body runs, which loads the bundle into it.
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;
    UridMap urids;

    LilvNode* uri (const char* text) { return lilv_new_uri (world, text); }

private:
    Lv2World()
    {
        auto* bundle = lilv_new_file_uri (world, nullptr, (std::string (VELTRANE_LV2_BUNDLE) + "/").c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        auto* uriNode = uri (pluginUri);
        // Stays null when the loaded bundle has no plug-in with this URI; `Lv2Rig` reports that as
        // a failure.
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);
    }

    ~Lv2World() { lilv_world_free (world); }
};

/** One instance of the plug-in, run block by block on two channels. */
class Lv2Rig
{
public:
    using Channels = std::vector<std::vector<float>>;

    // Any failure returns early with `instance` null, so `loaded()` is false and the destructor
    // does nothing.
    Lv2Rig (double rate, int maxBlock)
        : sampleRate (rate)
        , block (maxBlock)
        , lv2 (Lv2World::get())
    {
        if (lv2.plugin == nullptr)
        {
            ADD_FAILURE() << "no plug-in " << pluginUri << " in " << VELTRANE_LV2_BUNDLE;
            return;
        }

        auto& urids = lv2.urids;
        // The option values live in members because the options hold pointers to them for the
        // instance's whole life.
        maxBlockLength = block;
        sampleRateOption = (float) sampleRate;
        // The list ends with an all-zero entry, as the options feature requires.
        options = {
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                                 urids.map (LV2_ATOM__Int), &maxBlockLength },
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
                                 urids.map (LV2_ATOM__Int), &minBlockLength },
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float),
                                 urids.map (LV2_ATOM__Float), &sampleRateOption },
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };

        mapFeature = { LV2_URID__map, &urids.mapFeature };
        unmapFeature = { LV2_URID__unmap, &urids.unmapFeature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        // Null-terminated; the same array is passed again when saving and restoring state.
        features = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, nullptr };

        // Returns null on failure, which is checked below.
        instance = lilv_plugin_instantiate (lv2.plugin, sampleRate, features.data());

        if (instance == nullptr)
        {
            ADD_FAILURE() << "the plug-in did not instantiate";
            return;
        }

        lv2_atom_forge_init (&forge, &urids.mapFeature);
        // Sized to the maximum block, so a block passed to `runBlock` must not exceed `block`
        // samples.
        audioIn.assign (2, std::vector<float> ((size_t) block));
        audioOut.assign (2, std::vector<float> ((size_t) block));
        // 16384 eight-byte words, 131072 bytes, for each atom port.
        controlIn.resize (16384);
        controlOut.resize (16384);

        connect ("audio_in_1", audioIn[0].data());
        connect ("audio_in_2", audioIn[1].data());
        connect ("audio_out_1", audioOut[0].data());
        connect ("audio_out_2", audioOut[1].data());
        connect ("in", controlIn.data());
        connect ("out", controlOut.data());
        connect ("latency", &latency);
        connect ("freeWheeling", &freeWheeling);
        connect ("enabled", &enabled);

        // Activated only after every port is connected.
        lilv_instance_activate (instance);
    }

    ~Lv2Rig()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
    }

    bool loaded() const { return instance != nullptr; }

    /** The instance as the plug-in's own UI reaches it (instance-access). */
    LV2_Handle handle() const { return lilv_instance_get_handle (instance); }

    /** Sends a parameter's value, in its own units, as a patch:Set message with the next block. */
    void set (const std::string& id, float value) { pendingSets.push_back ({ id, value }); }

    /** Whether the next block carries a time:Position, and what it says. */
    bool sendPosition = true;
    // Sent as time:speed 1 or 0 and decides whether `frame` advances.
    bool playing = true;
    float bpm = 120.0f;

    // Splits the input into blocks, the last one shorter. For example, 1000 samples in blocks of
    // 256 run as 256, 256, 256 and 232. `beforeBlock` runs before the block's input is copied, so
    // a `set` made there travels with that same block. The input must have two channels of equal
    // length.
    template <typename BeforeBlock>
    Channels run (const Channels& input, int blockSize, BeforeBlock&& beforeBlock)
    {
        const auto numSamples = (int) input[0].size();
        Channels output (2, std::vector<float> ((size_t) numSamples));

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto n = std::min (blockSize, numSamples - start);
            beforeBlock (start);

            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (input[(size_t) ch].data() + start, n, audioIn[(size_t) ch].data());

            runBlock (n);

            for (int ch = 0; ch < 2; ++ch)
                std::copy_n (audioOut[(size_t) ch].data(), n, output[(size_t) ch].data() + start);
        }

        return output;
    }

    // Uses the maximum block size and does nothing between blocks.
    Channels run (const Channels& input)
    {
        return run (input, block, [] (int) {});
    }

    /** The plug-in's state as a host stores it in a session, as Turtle text. */
    std::string saveState()
    {
        // Control port values come from `portValue`; only plain portable values are asked for.
        auto* state =
            lilv_state_new_from_instance (lv2.plugin, instance, &lv2.urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                          portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
        // The state gets a fixed subject URI; a null text becomes an empty string.
        auto* text = lilv_state_to_string (lv2.world, &lv2.urids.mapFeature, &lv2.urids.unmapFeature, state,
                                           "urn:veltrane:test-state", nullptr);
        std::string result = text != nullptr ? text : "";
        lilv_free (text);
        lilv_state_free (state);
        return result;
    }

    /** Restores a state saved as Turtle text, as a host does when it opens a session. */
    bool restoreState (const std::string& text)
    {
        // Returns false when the text does not parse; port values go back through `setPortValue`.
        auto* state = lilv_state_new_from_string (lv2.world, &lv2.urids.mapFeature, text.c_str());

        if (state == nullptr)
            return false;

        lilv_state_restore (state, instance, setPortValue, this, 0, features.data());
        lilv_state_free (state);
        return true;
    }

    double sampleRate;
    int block;
    // Stays at -1 until the plug-in writes its latency port during a run.
    float latency = -1.0f;
    // The transport position sent with each block.
    int64_t frame = 0;

private:
    // A missing port records a test failure and stays unconnected.
    void connect (const char* symbol, void* data)
    {
        auto* node = lilv_new_string (lv2.world, symbol);
        const auto* port = lilv_plugin_get_port_by_symbol (lv2.plugin, node);
        lilv_node_free (node);

        if (port == nullptr)
        {
            ADD_FAILURE() << "no port " << symbol;
            return;
        }

        lilv_instance_connect_port (instance, lilv_port_get_index (lv2.plugin, port), data);
    }

    void runBlock (int n)
    {
        auto& urids = lv2.urids;
        // The forge's capacity is given in bytes, the word count times 8.
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (controlIn.data()), controlIn.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        // A sequence with frame timestamps; every event below sits at frame 0 of the block.
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);

        for (const auto& [id, value] : pendingSets)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            // The property URID names the plug-in parameter, for example id "foo" becomes the
            // plug-in URI followed by ":foo".
            lv2_atom_forge_urid (&forge, urids.map ((std::string (pluginUri) + ":" + id).c_str()));
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, value);
            lv2_atom_forge_pop (&forge, &object);
        }

        // Each queued value is sent once, in one block only.
        pendingSets.clear();

        // When off, the block carries parameter sets only, with no transport information.
        if (sendPosition)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_TIME__Position));
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__frame));
            lv2_atom_forge_long (&forge, frame);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__speed));
            lv2_atom_forge_float (&forge, playing ? 1.0f : 0.0f);
            lv2_atom_forge_key (&forge, urids.map (LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float (&forge, bpm);
            lv2_atom_forge_pop (&forge, &object);
        }

        lv2_atom_forge_pop (&forge, &sequence);

        // The output port takes a chunk of its capacity, which the plug-in fills with a sequence.
        auto* out = reinterpret_cast<LV2_Atom*> (controlOut.data());
        // The header announces the buffer's capacity less the header itself, 131072 - 8 = 131064
        // bytes, as an empty chunk for the plug-in to fill.
        out->size = (uint32_t) (controlOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
        out->type = urids.map (LV2_ATOM__Chunk);

        lilv_instance_run (instance, (uint32_t) n);

        // While stopped, every block reports the same frame.
        if (playing)
            frame += n;
    }

    // Only the freeWheeling and enabled ports are saved as floats; any other symbol is reported
    // with no value, size 0 and type 0.
    static const void* portValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto* rig = static_cast<Lv2Rig*> (self);
        *size = sizeof (float);
        *type = rig->lv2.urids.map (LV2_ATOM__Float);

        if (std::string (symbol) == "freeWheeling")
            return &rig->freeWheeling;

        if (std::string (symbol) == "enabled")
            return &rig->enabled;

        *size = 0;
        *type = 0;
        return nullptr;
    }

    // Values that are not float-sized, and symbols other than these two ports, are ignored.
    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t)
    {
        auto* rig = static_cast<Lv2Rig*> (self);

        if (size != sizeof (float))
            return;

        if (std::string (symbol) == "freeWheeling")
            rig->freeWheeling = *static_cast<const float*> (value);
        else if (std::string (symbol) == "enabled")
            rig->enabled = *static_cast<const float*> (value);
    }

    Lv2World& lv2;
    LilvInstance* instance = nullptr;
    LV2_Atom_Forge forge {};
    // The block-length bounds sent as options: at least 1 and at most the maximum block.
    int32_t maxBlockLength = 0, minBlockLength = 1;
    float sampleRateOption = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;
    Channels audioIn, audioOut;
    std::vector<uint64_t> controlIn, controlOut; // 8-byte aligned, as atoms need
    // Parameter sets waiting for the next block, in the order they were queued.
    std::vector<std::pair<std::string, float>> pendingSets;
};
} // namespace veltrane::test
