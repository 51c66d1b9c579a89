// Writes the state fuzzer's seed inputs into the directory given on the command line: real
// states saved by the plug-in, and a few that the loader must turn away.
//   veltrane_fuzz_state_seeds tests/fuzz/corpus/state

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
juce::MemoryBlock save (VeltranePitchedDelayAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The value is in the parameter's own units; convertTo0to1 maps it to the normalised value that
// setValueNotifyingHost takes.
void set (VeltranePitchedDelayAudioProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Overwrites bytes 4 to 7, the length field after the 4-byte magic, little-endian on any machine.
// The block is taken by value, so the caller's copy keeps its true length.
juce::MemoryBlock withLength (juce::MemoryBlock block, juce::uint32 length)
{
    const auto bytes = juce::ByteOrder::swapIfBigEndian (length);
    block.copyFrom (&bytes, 4, 4);
    return block;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <output directory>\n";
        return 2;
    }

    // Must exist before any processor is made, and lasts until main returns.
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File dir = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    if (! dir.createDirectory())
    {
        std::cerr << "cannot create " << dir.getFullPathName() << "\n";
        return 1;
    }

    bool ok = true;
    auto write = [&] (const char* name, const juce::MemoryBlock& block)
    {
        // An empty block still needs its (empty) file: replaceWithData would delete it.
        const auto file = dir.getChildFile (name);
        const auto written = block.isEmpty() ? (file.deleteFile() && file.create().wasOk())
                                             : file.replaceWithData (block.getData(), block.getSize());
        if (! written)
        {
            std::cerr << "cannot write " << name << "\n";
            ok = false;
        }
    };

    VeltranePitchedDelayAudioProcessor processor;
    // Saved before any parameter moves, so the near-miss seeds below all start from the default
    // state.
    const auto defaults = save (processor);
    write ("default.state", defaults);

    for (int mode = 0; mode < 3; ++mode)
    {
        // A fresh processor for each mode, so each seed differs from the defaults in mode alone.
        VeltranePitchedDelayAudioProcessor p;
        set (p, "mode", (float) mode);
        write (juce::String ("mode-" + juce::String (mode) + ".state").toRawUTF8(), save (p));
    }

    const std::pair<const char*, float> moved[] { { "mode", 2.0f },   { "time", 1234.56f },  { "pan", -37.5f },
                                                  { "pitch", 7.25f }, { "feedback", -0.5f }, { "filter", 62.0f },
                                                  { "in", -24.0f },   { "out", 11.11f },     { "mix", 100.0f } };
    // These move the first processor, whose defaults were already saved above.
    for (const auto& [id, value] : moved)
        set (processor, id, value);
    const auto everyMoved = save (processor);
    write ("every-parameter-moved.state", everyMoved);

    {
        // A later version's extra entries: kept and written again, otherwise ignored.
        auto xml = juce::AudioProcessor::getXmlFromBinary (everyMoved.getData(), (int) everyMoved.getSize());
        auto* future = xml->createNewChildElement ("PARAM");
        future->setAttribute ("id", "future");
        future->setAttribute ("value", 3.0);
        xml->createNewChildElement ("NOTE")->setAttribute ("text", "a \"quoted\" <note> & more");
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
        write ("unknown-child.state", block);
    }

    // Near misses.
    {
        auto block = defaults;
        // Changes the magic's first byte.
        static_cast<char*> (block.getData())[0] = 'W';
        write ("wrong-magic.state", block);
    }
    write ("empty.state", {});
    // Magic and length field, with no text after them.
    write ("header-only.state", juce::MemoryBlock (defaults.getData(), 8));
    // Cut in the middle of the XML, while the length field still gives the full size.
    write ("cut-short.state", juce::MemoryBlock (defaults.getData(), defaults.getSize() / 2));
    write ("length-zero.state", withLength (defaults, 0));
    // As a signed 32-bit number this is -16.
    write ("length-negative.state", withLength (defaults, 0xfffffff0u));
    // Longer than the text that follows it.
    write ("length-too-long.state", withLength (defaults, 100000));

    // Any seed that could not be written makes the run fail.
    return ok ? 0 : 1;
}
