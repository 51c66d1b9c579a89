// Saved states from the host, as arbitrary bytes. Each input is loaded into a processor that was
// reset to the defaults first, so the outcome depends on that input alone. Afterwards every
// parameter must hold a finite value inside its range, and what the processor then saves must
// load into a second processor and come out byte for byte the same: a state we write is a state
// we accept. The same text is then loaded as a user preset's file.

#include "FuzzSupport.h"
#include "PluginProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
struct Rig
{
    Rig()
    {
        veltrane::fuzz::initialiseJuce();
        loaded = std::make_unique<VeltranePitchedDelayAudioProcessor>();
        reloaded = std::make_unique<VeltranePitchedDelayAudioProcessor>();
        loaded->getStateInformation (defaults);
    }

    std::unique_ptr<VeltranePitchedDelayAudioProcessor> loaded, reloaded;
    juce::MemoryBlock defaults;
};

// Kept to the end of the process, like the message manager it needs.
Rig& rig()
{
    static auto* instance = new Rig();
    return *instance;
}

juce::MemoryBlock save (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

void load (juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation (block.getData(), (int) block.getSize());
}

void resetToDefaults (juce::AudioProcessor& processor, const char* which)
{
    load (processor, rig().defaults);
    VELTRANE_FUZZ_REQUIRE (save (processor) == rig().defaults, "%s processor did not return to the default state", which);
}

void requireValuesInRange (VeltranePitchedDelayAudioProcessor& processor, const char* which)
{
    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p);
        VELTRANE_FUZZ_REQUIRE (parameter != nullptr, "%s: a parameter that is not ranged", which);

        const auto id = parameter->getParameterID();
        const auto& range = parameter->getNormalisableRange();
        const auto raw = processor.parameters.getRawParameterValue (id)->load();
        const auto normalised = parameter->getValue();

        VELTRANE_FUZZ_REQUIRE (std::isfinite (raw) && raw >= range.start && raw <= range.end, "%s: \"%s\" = %g, outside %g..%g",
                               which, id.toRawUTF8(), (double) raw, (double) range.start, (double) range.end);
        VELTRANE_FUZZ_REQUIRE (std::isfinite (normalised) && normalised >= 0.0f && normalised <= 1.0f,
                               "%s: \"%s\" normalised to %g", which, id.toRawUTF8(), (double) normalised);
    }
}

void requireWellFormed (const juce::MemoryBlock& block)
{
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    VELTRANE_FUZZ_REQUIRE (block.getSize() > 9, "saved state of %d bytes", (int) block.getSize());
    VELTRANE_FUZZ_REQUIRE (juce::ByteOrder::littleEndianInt (bytes) == 0x21324356u, "saved state without the magic number");
    VELTRANE_FUZZ_REQUIRE (juce::ByteOrder::littleEndianInt (bytes + 4) == (juce::uint32) block.getSize() - 9,
                           "saved state's length field does not match its size");
    VELTRANE_FUZZ_REQUIRE (bytes[block.getSize() - 1] == 0, "saved state does not end in a zero byte");
}

void dump (const char* what, const juce::MemoryBlock& block)
{
    std::fprintf (stderr, "%s (%d bytes): ", what, (int) block.getSize());
    std::fwrite (block.getData(), 1, block.getSize(), stderr);
    std::fputs ("\n", stderr);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return -1;

    auto& r = rig();
    resetToDefaults (*r.loaded, "first");
    r.loaded->setStateInformation (data, (int) size);
    requireValuesInRange (*r.loaded, "loaded");

    const auto saved = save (*r.loaded);
    requireWellFormed (saved);

    resetToDefaults (*r.reloaded, "second");
    load (*r.reloaded, saved);
    requireValuesInRange (*r.reloaded, "reloaded");

    const auto savedAgain = save (*r.reloaded);

    if (savedAgain != saved)
    {
        dump ("saved", saved);
        dump ("saved after reloading", savedAgain);
        veltrane::fuzz::fail ("the saved state did not survive loading into a second processor");
    }

    for (auto* p : r.loaded->getParameters())
    {
        const auto index = p->getParameterIndex();
        const auto a = p->getValue();
        const auto b = r.reloaded->getParameters()[index]->getValue();
        VELTRANE_FUZZ_REQUIRE (a == b, "parameter %d is %g after loading but %g after reloading", index, (double) a, (double) b);
    }

    // The same text as a user preset's file (a preset holds the XML a state holds, after its
    // 8-byte header): read by the same reader, applied control by control.
    const auto text = size > 8 ? juce::MemoryBlock (data + 8, size - 8) : juce::MemoryBlock (data, size);
    resetToDefaults (*r.loaded, "first");
    const auto line = r.loaded->presets.loadUserBytes ("fuzz", text);
    VELTRANE_FUZZ_REQUIRE (line.isNotEmpty(), "loading a preset said nothing");
    requireValuesInRange (*r.loaded, "preset");

    return 0;
}
