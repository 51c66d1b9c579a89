// What a strict plug-in validator does to the built VST3, with fixed seeds so that every failure can be
// replayed: many instances created and destroyed in every stage of their life, every sample rate from 8 to
// 384 kHz with block sizes from 1 to 8192, hostile sample values, every parameter (bypass included) moved
// at random in every block, the transport toggled at random, states restored from good, random and cut-off
// blocks, and the tail listened to until it has gone. Every failure names its seed and round.

#include <gtest/gtest.h>

#include "ExpectedParameters.h"
#include "HostRig.h"
#include "ThreadCount.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using veltrane::test::countThreads;
using veltrane::test::HostRig;

namespace
{
constexpr int numPluginParameters = (int) std::size (veltrane::test::expectedParameters);
constexpr int bypassIndex = numPluginParameters; // the wrapper's "Bypass" comes after ours
constexpr int longestBlock = 8192;

//==============================================================================
bool isSubnormal (float x) noexcept
{
    return x != 0.0f && std::abs (x) < std::numeric_limits<float>::min();
}

/** Finite, within [-1, 1], no subnormals: what every output sample of a well-behaved effect is. */
::testing::AssertionResult isClean (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = buffer.getSample (ch, i);

            if (! std::isfinite (x) || std::abs (x) > 1.0f || isSubnormal (x))
                return ::testing::AssertionFailure() << "channel " << ch << " sample " << i << " is " << x;
        }

    return ::testing::AssertionSuccess();
}

/** Bit for bit the host's input; with one input channel both outputs carry it. */
::testing::AssertionResult isInputUnchanged (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input,
                                             int numSamples, bool monoInput)
{
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* in = input.getReadPointer (monoInput ? 0 : ch);
        const auto* out = output.getReadPointer (ch);

        for (int i = 0; i < numSamples; ++i)
            if (std::memcmp (in + i, out + i, sizeof (float)) != 0)
                return ::testing::AssertionFailure()
                    << "channel " << ch << " sample " << i << " is " << out[i] << " instead of " << in[i];
    }

    return ::testing::AssertionSuccess();
}

float peak (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    float m = 0.0f;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < numSamples; ++i)
            m = std::max (m, std::abs (buffer.getSample (ch, i)));

    return m;
}

//==============================================================================
enum class Signal
{
    silence,
    noise,
    square,
    denormal,
    hostile
};

const char* nameOf (Signal s)
{
    switch (s)
    {
        case Signal::silence:
            return "silence";
        case Signal::noise:
            return "noise";
        case Signal::square:
            return "square";
        case Signal::denormal:
            return "denormal";
        case Signal::hostile:
            return "hostile";
    }

    return "?";
}

/** Fills the first numSamples of both channels. Hostile blocks are noise with NaN, infinities and
        huge finite values scattered in; everything else stays within [-1, 1]. */
void fill (juce::AudioBuffer<float>& buffer, int numSamples, Signal signal, std::mt19937& rng)
{
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const auto squareHalfPeriod = 1 + (int) (rng() % 200);

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* x = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            switch (signal)
            {
                case Signal::silence:
                    x[i] = 0.0f;
                    break;
                case Signal::square:
                    x[i] = (i / squareHalfPeriod) % 2 == 0 ? 1.0f : -1.0f;
                    break;
                case Signal::denormal:
                    x[i] = i % 2 == 0 ? 1.0e-41f : -1.0e-41f;
                    break;
                case Signal::noise:
                case Signal::hostile:
                    x[i] = noise (rng);
                    break;
            }
        }

        if (signal == Signal::hostile && numSamples > 0)
        {
            const float poison[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f };

            for (const auto value : poison)
                x[rng() % (unsigned) numSamples] = value;
        }
    }
}

//==============================================================================
/** Loaded, with our parameters and the wrapper's bypass after them. */
bool loadedWithBypass (const HostRig& h)
{
    return h.plugin != nullptr && h.plugin->getParameters().size() == numPluginParameters + 1
        && h.plugin->getBypassParameter() == h.plugin->getParameters()[bypassIndex];
}

/** Every parameter to a random value, bypass on with the given chance: a host's automation. */
bool randomiseParameters (HostRig& h, std::mt19937& rng, float bypassChance)
{
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);

    for (int i = 0; i < numPluginParameters; ++i)
        h.parameter (i).setValueNotifyingHost (unit (rng));

    const auto bypassed = unit (rng) < bypassChance;
    h.setBypass (bypassed);
    return bypassed;
}

//==============================================================================
// The host keeps the plug-in's own state block inside its XML, base64-encoded; a VST3 host hands that
// block to the component as it is. These two reach it the way the renderer's --state does.
juce::MemoryBlock componentBlockOf (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;

    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* chunk = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (chunk->getAllSubText());

    return component;
}

void giveComponentBlock (juce::AudioPluginInstance& plugin, const void* data, size_t size)
{
    juce::XmlElement hosted ("VST3PluginState");
    hosted.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (data, size).toBase64Encoding());

    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (hosted, wrapped);
    plugin.setStateInformation (wrapped.getData(), (int) wrapped.getSize());
}

std::string describe (const std::vector<float>& values)
{
    std::ostringstream s;

    for (const auto v : values)
        s << v << ' ';

    return s.str();
}
} // namespace

//==============================================================================
// Instances created and destroyed in every stage a host may leave them in, several alive at once and
// destroyed in another order than they were created. Editors are never opened here.
TEST (ValidatorLifecycle, InstancesLiveAndDieInEveryStage)
{
    enum class Stage
    {
        created,
        queried,
        prepared,
        released,
        processed,
        reprepared,
        relaidOut,
        stateBeforePrepare
    };
    const std::pair<Stage, const char*> stages[] { { Stage::created, "created" },
                                                   { Stage::queried, "queried" },
                                                   { Stage::prepared, "prepared" },
                                                   { Stage::released, "released" },
                                                   { Stage::processed, "processed" },
                                                   { Stage::reprepared, "prepared again" },
                                                   { Stage::relaidOut, "mono, then stereo" },
                                                   { Stage::stateBeforePrepare, "state before prepare" } };
    const double rates[] { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0 };
    const int blocks[] { 1, 64, 441, 512, 4096 };

    constexpr unsigned seed = 1401;
    std::mt19937 rng (seed);

    // Every prepared instance runs a worker thread for its stretcher; none may outlive it.
    {
        HostRig first (48000.0, 512); // the framework's own threads, started once
    }
    const auto threadsBefore = countThreads();

    std::deque<std::unique_ptr<HostRig>> alive;
    juce::MemoryBlock savedState;
    juce::AudioBuffer<float> buffer (2, 4096);

    const auto runSome = [&] (HostRig& h, int round)
    {
        for (int n = 0; n < 4; ++n)
        {
            buffer.setSize (2, h.block, false, false, true);
            fill (buffer, h.block, Signal::noise, rng);
            h.process (buffer);
            ASSERT_TRUE (isClean (buffer, h.block)) << "seed " << seed << ", load " << round << ", block " << n;
        }
    };

    for (int load = 0; load < 40; ++load)
    {
        const auto [stage, stageName] = stages[load % std::size (stages)];
        const auto rate = rates[rng() % std::size (rates)];
        const auto block = blocks[rng() % std::size (blocks)];
        SCOPED_TRACE ("seed " + std::to_string (seed) + ", load " + std::to_string (load) + ", " + stageName + ", "
                      + std::to_string ((int) rate) + " Hz, block " + std::to_string (block));

        const auto prepared = stage != Stage::created && stage != Stage::queried && stage != Stage::stateBeforePrepare;
        auto h = std::make_unique<HostRig> (rate, block, false, prepared);
        ASSERT_TRUE (loadedWithBypass (*h));
        auto& plugin = *h->plugin;

        switch (stage)
        {
            case Stage::created:
                break; // never prepared: the host only scanned it

            case Stage::queried:
                EXPECT_EQ (plugin.getName(), "Veltrane Pitched Delay");
                EXPECT_EQ (plugin.getTailLengthSeconds(), 60.0);
                EXPECT_EQ (plugin.getLatencySamples(), 0);
                savedState = h->state();
                EXPECT_GT (savedState.getSize(), 0u);
                break;

            case Stage::prepared:
                break; // destroyed later while still active, like most of them

            case Stage::released:
                plugin.releaseResources();
                break;

            case Stage::processed:
                runSome (*h, load);
                break;

            case Stage::reprepared:
                runSome (*h, load);
                h->reprepare (rates[rng() % std::size (rates)], blocks[rng() % std::size (blocks)]);
                runSome (*h, load);
                h->reprepare (rate, block);
                runSome (*h, load);
                break;

            case Stage::relaidOut:
                plugin.releaseResources();
                ASSERT_TRUE (veltrane::useInputLayout (plugin, true));
                plugin.prepareToPlay (rate, block);
                runSome (*h, load);
                plugin.releaseResources();
                ASSERT_TRUE (veltrane::useInputLayout (plugin, false));
                plugin.prepareToPlay (rate, block);
                runSome (*h, load);
                break;

            case Stage::stateBeforePrepare:
                plugin.setStateInformation (savedState.getData(), (int) savedState.getSize());
                plugin.prepareToPlay (rate, block);
                runSome (*h, load);
                break;
        }

        if (HasFatalFailure())
            return;

        // Up to three alive at once; the oldest or the one before the newest goes, as the seed says.
        alive.push_back (std::move (h));

        if (alive.size() > 3)
        {
            if (rng() % 2 == 0)
                alive.pop_front();
            else
                alive.erase (alive.end() - 2);
        }
    }

    alive.clear();
    EXPECT_EQ (countThreads(), threadsBefore);
}

//==============================================================================
// Every block: random values for all ten parameters (bypass on now and then), a random signal, a random
// length (the announced one, shorter, or none) and now and then the transport toggled. Output is checked
// sample by sample: clean when processed (a hostile block too: its NaN and infinities go out as silence,
// and neither the echo memory nor the filter nor the limiter may keep the poison), the input bit for bit
// when bypassed.
namespace
{
struct RateCase
{
    double sampleRate;
    int block;
    bool monoInput;
    unsigned seed;
};

void PrintTo (const RateCase& c, std::ostream* os)
{
    *os << c.sampleRate << " Hz, block " << c.block << (c.monoInput ? ", mono in" : ", stereo in") << ", seed " << c.seed;
}

// The four corners, every rate once with the block sizes dealt out so that each size comes up,
// then a seeded choice among the remaining pairs; about a quarter of them with a mono input.
std::vector<RateCase> rateCases()
{
    const double rates[] { 8000, 11025, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000 };
    int blocks[] { 1, 2, 7, 64, 441, 512, 1024, 4096, 8192 };

    std::vector<RateCase> cases {
        { 8000, 1, false, 1 }, { 8000, 8192, true, 2 }, { 384000, 1, true, 3 }, { 384000, 8192, false, 4 }
    };
    std::mt19937 rng (20240613);

    const auto add = [&cases, &rng] (double rate, int block)
    {
        if (std::none_of (cases.begin(), cases.end(),
                          [&] (const RateCase& o) { return o.sampleRate == rate && o.block == block; }))
            cases.push_back ({ rate, block, rng() % 4 == 0, (unsigned) cases.size() + 1 });
    };

    for (auto i = std::size (blocks) - 1; i > 0; --i)
        std::swap (blocks[i], blocks[rng() % (i + 1)]);

    for (size_t i = 0; i < std::size (rates); ++i)
        add (rates[i], blocks[i % std::size (blocks)]);

    while (cases.size() < 30)
        add (rates[rng() % std::size (rates)], blocks[rng() % std::size (blocks)]);

    return cases;
}

class ValidatorRates : public ::testing::TestWithParam<RateCase>
{
};
} // namespace

TEST_P (ValidatorRates, RandomAutomationSignalsAndBlockLengthsGiveCleanOutput)
{
    const auto c = GetParam();
    HostRig h (c.sampleRate, c.block, c.monoInput);
    ASSERT_TRUE (loadedWithBypass (h));

    std::mt19937 rng (c.seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    const Signal signals[] { Signal::silence, Signal::noise, Signal::noise, Signal::square, Signal::denormal, Signal::hostile };

    // About a quarter of a second of audio, but never fewer than 24 blocks nor more than 200.
    const auto rounds = juce::jlimit (24, 200, (int) (0.25 * c.sampleRate) / c.block);
    juce::AudioBuffer<float> input (2, c.block), buffer (2, c.block);
    bool automating = false, bypassed = false;
    int stretch = 0;

    for (int round = 0; round < rounds; ++round)
    {
        // Stretches of automation, every parameter moving in every block, alternate with stretches where
        // nothing moves, so that echoes (and whatever the host put in) also go round a settled loop.
        if (--stretch < 0)
        {
            automating = ! automating;
            stretch = 4 + (int) (rng() % 24);
        }

        if (automating)
            bypassed = randomiseParameters (h, rng, 0.2f);

        if (unit (rng) < 0.1f)
            h.playHead.setPlaying (unit (rng) < 0.6f);

        const auto shape = unit (rng);
        const auto numSamples = shape < 0.65f ? c.block : shape < 0.9f ? (int) (rng() % (unsigned) c.block) : 0;
        const auto signal = signals[rng() % std::size (signals)];

        input.setSize (2, numSamples, false, false, true);
        fill (input, numSamples, signal, rng);
        buffer.makeCopyOf (input, true);
        h.process (buffer);

        const auto where = "seed " + std::to_string (c.seed) + ", round " + std::to_string (round) + ", " + nameOf (signal) + ", "
            + std::to_string (numSamples) + " samples" + (bypassed ? ", bypassed" : "");

        if (bypassed)
            ASSERT_TRUE (isInputUnchanged (buffer, input, numSamples, c.monoInput)) << where;
        else
            ASSERT_TRUE (isClean (buffer, numSamples)) << where;
    }

    // Blocks longer than announced, which VST3 forbids and some hosts send anyway; then as a careful
    // host does it, announcing them first. (ModuleSafety compares the audio of such blocks.)
    const auto longer = std::min (2 * c.block + 37, 3 * longestBlock);
    h.setBypass (false);
    h.playHead.setPlaying (true);

    for (const auto [size, announce] : { std::pair { longer, false }, std::pair { longer, true }, std::pair { c.block, true } })
    {
        if (announce)
            h.reprepare (c.sampleRate, size);

        for (int n = 0; n < 3; ++n)
        {
            buffer.setSize (2, size, false, false, true);
            fill (buffer, size, n == 1 ? Signal::square : Signal::noise, rng);
            h.process (buffer);
            ASSERT_TRUE (isClean (buffer, size)) << "seed " << c.seed << ", announced block " << size << ", block " << n;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Pairs, ValidatorRates, ::testing::ValuesIn (rateCases()),
                          [] (const auto& info)
                          {
                              const auto& c = info.param;
                              return std::to_string ((int) c.sampleRate) + "Hz_block" + std::to_string (c.block)
                                  + (c.monoInput ? "_mono" : "_stereo");
                          });

//==============================================================================
// Bypassed, the host gets its input back bit for bit, whatever the settings and however long the plug-in
// has been running, with echoes in the loop, and whether the transport plays or not.
TEST (ValidatorBypass, PassesTheInputUnchanged)
{
    struct Case
    {
        const char* label;
        const char* settings[numPluginParameters];
        bool monoInput;
    };

    // mode, time, pan, pitch, feedback, filter, in, out, mix
    const Case cases[] {
        { "defaults", { "Classic", "300", "0", "0", "-6", "0", "0", "0", "50" }, false },
        { "loud ping-pong up", { "Ping-Pong L", "150", "100", "12", "-0.5", "-100", "24", "24", "100" }, false },
        { "ping-pong R down", { "Ping-Pong R", "2000", "-100", "-12", "-0.5", "100", "-24", "24", "0" }, false },
        { "mono in, filtered", { "Classic", "777", "-35", "7", "-3", "60", "12", "-6", "70" }, true },
        { "mono in, ping-pong L", { "Ping-Pong L", "150", "50", "-5", "-1", "-60", "24", "0", "100" }, true },
    };

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    std::mt19937 rng (77);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        HostRig h (rate, block, c.monoInput);
        ASSERT_TRUE (loadedWithBypass (h));

        for (int i = 0; i < numPluginParameters; ++i)
            h.set (i, c.settings[i]);

        juce::AudioBuffer<float> input (2, block), buffer (2, block);

        const auto run = [&] (int blocks, bool bypassed, Signal signal)
        {
            h.setBypass (bypassed);

            for (int n = 0; n < blocks; ++n)
            {
                fill (input, block, n % 7 == 3 ? Signal::square : signal, rng);
                buffer.makeCopyOf (input, true);
                h.process (buffer);

                if (bypassed)
                    ASSERT_TRUE (isInputUnchanged (buffer, input, block, c.monoInput)) << "bypassed block " << n;
                else
                    ASSERT_TRUE (isClean (buffer, block)) << "block " << n;
            }
        };

        run (60, false, Signal::noise); // the loop fills
        run (20, true, Signal::noise);
        run (10, false, Signal::silence); // echoes still come back after the bypass
        run (5, true, Signal::denormal);
        h.playHead.setPlaying (false);
        run (5, true, Signal::noise);
        h.playHead.setPlaying (true);
        run (5, true, Signal::hostile);
        run (10, false, Signal::noise);

        if (HasFatalFailure())
            return;
    }
}

//==============================================================================
// A state saved by one instance, restored into a fresh one and saved again gives the same bytes, and the
// parameters read back the same through the host, bypass included.
TEST (ValidatorState, RoundTripsExactlyThroughAFreshInstance)
{
    for (unsigned seed = 1; seed <= 8; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        std::mt19937 rng (seed);

        HostRig first (44100.0, 512);
        ASSERT_TRUE (loadedWithBypass (first));
        randomiseParameters (first, rng, 0.5f);
        const auto saved = first.state();

        HostRig second (48000.0, 256);
        ASSERT_TRUE (loadedWithBypass (second));
        randomiseParameters (second, rng, 0.5f);
        second.plugin->setStateInformation (saved.getData(), (int) saved.getSize());
        const auto resaved = second.state();

        EXPECT_EQ (resaved, saved);

        // The first host still holds the unsnapped values it sent, the plug-in keeps them snapped to its
        // steps of 0.01 (of 1 for the mode): what the host shows is the same.
        for (int i = 0; i <= bypassIndex; ++i)
        {
            auto& a = first.parameter (i);
            auto& b = second.parameter (i);
            EXPECT_EQ (b.getText (b.getValue(), 100), a.getText (a.getValue(), 100)) << a.getName (100);
        }

        HostRig third (96000.0, 64);
        ASSERT_TRUE (loadedWithBypass (third));
        third.plugin->setStateInformation (resaved.getData(), (int) resaved.getSize());
        EXPECT_EQ (third.parameterValues(), second.parameterValues());
    }
}

// Random blocks and every cut-off prefix of a good one, handed to the host and, unwrapped, to the
// plug-in's component: nothing crashes, and a block that is not a whole state changes no parameter.
TEST (ValidatorState, RandomAndTruncatedBlocksLeaveTheParametersAsTheyWere)
{
    std::mt19937 rng (4242);
    HostRig source (48000.0, 512), target (48000.0, 512);
    ASSERT_TRUE (loadedWithBypass (source));
    ASSERT_TRUE (loadedWithBypass (target));

    randomiseParameters (source, rng, 0.0f);
    const auto good = source.state();
    randomiseParameters (target, rng, 0.0f);
    const auto before = target.state();

    // Read both sets as the host sees them after a load, snapped to the plug-in's steps.
    target.plugin->setStateInformation (good.getData(), (int) good.getSize());
    const auto goodValues = target.parameterValues();
    target.plugin->setStateInformation (before.getData(), (int) before.getSize());
    const auto beforeValues = target.parameterValues();
    ASSERT_NE (goodValues, beforeValues);

    const auto component = componentBlockOf (good);
    ASSERT_GT (component.getSize(), 9u);
    // The plug-in's block: magic, length n, n bytes of XML, a zero; the wrapper's own data after it.
    const auto wholeXml = 8 + (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (component.getData(), 4));
    ASSERT_LT (wholeXml, component.getSize());

    const auto firstNine = [] (std::vector<float> v)
    {
        v.resize (numPluginParameters);
        return v;
    };

    // Every cut-off component block: until the XML is whole nothing changes; from there on the
    // parameters are all there (the wrapper's bypass comes later in the block). The wrapper takes a
    // block that ends in the name of its marker, "JUCEPrivateData", for one that carries its own data
    // and hands the plug-in only what comes before that: the cut that ends inside the wrapper's data,
    // just after the same name, leaves the plug-in a cut-off block.
    const juce::String marker ("JUCEPrivateData");

    for (size_t size = 0; size <= component.getSize(); ++size)
    {
        const auto* end = static_cast<const char*> (component.getData()) + size;
        const auto endsInMarker = size >= (size_t) marker.length()
            && std::memcmp (end - marker.length(), marker.toRawUTF8(), (size_t) marker.length()) == 0;
        const auto whole = size >= wholeXml && (size == component.getSize() || ! endsInMarker);

        giveComponentBlock (*target.plugin, component.getData(), size);
        ASSERT_EQ (firstNine (target.parameterValues()), firstNine (whole ? goodValues : beforeValues))
            << "component prefix of " << size << " of " << component.getSize() << " bytes";

        target.plugin->setStateInformation (before.getData(), (int) before.getSize());
    }

    // Cut-off host blocks: nothing changes before the component's chunk is whole, and after that all or
    // nothing (the host's XML reader takes a text cut off inside a closing tag, from "</" on, as closing
    // every element still open).
    const auto hostText = std::string (static_cast<const char*> (good.getData()), good.getSize());
    const auto chunkEnd = hostText.find ("</IComponent");
    ASSERT_NE (chunkEnd, std::string::npos);

    for (size_t size = 0; size < good.getSize(); ++size)
    {
        target.plugin->setStateInformation (good.getData(), (int) size);
        const auto now = target.parameterValues();

        if (size < chunkEnd + 2)
            ASSERT_EQ (now, beforeValues) << "host prefix of " << size << " bytes";
        else
            ASSERT_TRUE (now == beforeValues || now == goodValues) << "host prefix of " << size << " bytes: " << describe (now);

        target.plugin->setStateInformation (before.getData(), (int) before.getSize());
    }

    // Random blocks, some with the plug-in's magic number and a plausible length in front.

    for (int round = 0; round < 200; ++round)
    {
        juce::MemoryBlock junk (rng() % 1200);

        for (size_t i = 0; i < junk.getSize(); ++i)
            junk[i] = (char) (rng() & 0xff);

        if (round % 2 == 1 && junk.getSize() >= 8)
        {
            const juce::uint32 header[] { juce::ByteOrder::swapIfBigEndian ((juce::uint32) 0x21324356),
                                          juce::ByteOrder::swapIfBigEndian ((juce::uint32) (rng() % 1400)) };
            std::memcpy (junk.getData(), header, sizeof (header));
        }

        if (round % 3 == 0)
            target.plugin->setStateInformation (junk.getData(), (int) junk.getSize());
        else
            giveComponentBlock (*target.plugin, junk.getData(), junk.getSize());

        ASSERT_EQ (target.parameterValues(), beforeValues)
            << "random block, seed 4242, round " << round << ": " << describe (target.parameterValues());
    }

    // And a good state still loads afterwards.
    target.plugin->setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_EQ (target.parameterValues(), goodValues);
}

//==============================================================================
// The transport toggled at random while signal plays: once it stops the echo memory is gone, so silence in
// is silence out from the second stopped block on, and after it starts again no old echo returns.
TEST (ValidatorTransport, StoppingDiscardsTheEchoes)
{
    constexpr unsigned seed = 99;
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    constexpr double rate = 48000.0;
    constexpr int block = 1024;
    HostRig h (rate, block);
    ASSERT_TRUE (loadedWithBypass (h));

    juce::AudioBuffer<float> buffer (2, block);
    bool playing = true, silent = false;
    int silentRun = 0;       // silent blocks since the transport last stopped
    int quietAfterStart = 0; // silent blocks still to come after it started again
    int checkedStopped = 0, checkedRestarted = 0;

    for (int round = 0; round < 400; ++round)
    {
        // A new random setting every block, the feedback at its longest so that echoes are pending.
        randomiseParameters (h, rng, 0.0f);
        h.set (4, "-0.5");

        if (unit (rng) < 0.15f)
        {
            playing = ! playing;
            h.playHead.setPlaying (playing);

            if (! playing && ! silent)
                silent = true, silentRun = 0;
            else if (playing)
                quietAfterStart = 1 + (int) (rng() % 3);
        }

        if (playing && silent && quietAfterStart-- <= 0)
            silent = false;

        silentRun = silent ? silentRun + 1 : 0;

        fill (buffer, block, silent ? Signal::silence : Signal::noise, rng);
        h.process (buffer);

        ASSERT_TRUE (isClean (buffer, block)) << "seed " << seed << ", round " << round;

        if (silentRun >= 2)
        {
            ASSERT_LT (peak (buffer, block), 1.0e-6f) << "seed " << seed << ", round " << round << ", silent block " << silentRun
                                                      << (playing ? " after the restart" : " since the stop");
            ++(playing ? checkedRestarted : checkedStopped);
        }
    }

    EXPECT_GT (checkedStopped, 20);
    EXPECT_GT (checkedRestarted, 5);
}

//==============================================================================
// Silence after signal, with the transport playing, dies away within the 60 s tail the plug-in reports:
// below -100 dBFS and without subnormals. The tail is fixed at 60 s by design; the loop loses |feedback| dB
// per repeat, so settings with time x 120 / |feedback| <= 60 s have decayed by 120 dB by then. Near -0.5 dB
// with long times the echoes outlive the reported tail (2 s repeats at -0.5 dB need 8 minutes for 120 dB);
// a host that cuts the plug-in off after 60 s loses that end, by design.
TEST (ValidatorTail, SilenceAfterTheTailHasPassed)
{
    constexpr double rate = 48000.0;
    constexpr int block = longestBlock;

    // One setting drawn from the whole range that fits, one on its edge: 500 ms repeats at -1 dB take
    // exactly 60 s to fall by 120 dB. The other parameters are random in both.
    struct Run
    {
        unsigned seed;
        bool onTheEdge;
    };

    for (const auto run : { Run { 5, false }, Run { 6, true } })
    {
        const auto seed = run.seed;
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        HostRig h (rate, block);
        ASSERT_TRUE (loadedWithBypass (h));
        EXPECT_EQ (h.plugin->getTailLengthSeconds(), 60.0);

        randomiseParameters (h, rng, 0.0f);
        const auto feedbackDb = run.onTheEdge ? -1.0f : -0.5f - 11.5f * unit (rng);
        const auto longestMs = std::min (2000.0f, 1000.0f * -feedbackDb / 2.0f);
        const auto timeMs = run.onTheEdge ? longestMs : 150.0f + unit (rng) * (longestMs - 150.0f);
        h.set (4, juce::String (feedbackDb, 2));
        h.set (1, juce::String (timeMs, 2));
        h.set (8, juce::String (50.0f + 50.0f * unit (rng), 2)); // enough wet to hear the tail

        juce::String settings;
        for (int i = 0; i < numPluginParameters; ++i)
            settings << h.parameter (i).getName (20) << " " << h.parameter (i).getCurrentValueAsText() << ", ";
        SCOPED_TRACE ("seed " + std::to_string (seed) + ": " + settings.toStdString());

        juce::AudioBuffer<float> buffer (2, block);
        const auto signalBlocks = (int) std::ceil (0.5 * rate / block);
        const auto tailBlocks = (int) std::ceil (h.plugin->getTailLengthSeconds() * rate / block);
        float lastSecondPeak = 0.0f, loudestTail = 0.0f;

        for (int n = 0; n < signalBlocks + tailBlocks; ++n)
        {
            fill (buffer, block, n < signalBlocks ? Signal::noise : Signal::silence, rng);
            h.process (buffer);
            ASSERT_TRUE (isClean (buffer, block)) << "block " << n;

            if (n >= signalBlocks)
                loudestTail = std::max (loudestTail, peak (buffer, block));

            if ((n + 1) * block > (signalBlocks + tailBlocks) * block - (int) rate)
                lastSecondPeak = std::max (lastSecondPeak, peak (buffer, block));
        }

        EXPECT_GT (loudestTail, 1.0e-3f) << "no echo was heard at all";
        EXPECT_LT (lastSecondPeak, 1.0e-5f);
        std::printf ("[validator tail] seed %u: feedback %.2f dB, time %.0f ms: loudest tail %.3g, last second %.3g\n", seed,
                     feedbackDb, timeMs, loudestTail, lastSecondPeak);
    }
}
