// The built VST3 processing audio as a host runs it: JUCE's VST3 hosting, a play head that reports the
// transport, parameters set through the host's normalised values. What the listener gets: echo times,
// sides and levels, the transport's effect, mono input.

#include <gtest/gtest.h>

#include "EchoAnalysis.h"
#include "PluginHost.h"

#include <cstdio>
#include <string>

using namespace veltrane::test;

namespace
{
    using Channels = std::vector<std::vector<float>>;

    class HostRig
    {
    public:
        HostRig (double rate, int blockSize, bool monoInput = false)
            : sampleRate (rate), block (blockSize)
        {
            juce::String error;
            plugin = veltrane::loadPlugin (veltrane::getBuiltBundle(), sampleRate, block, error);

            if (plugin == nullptr)
            {
                ADD_FAILURE() << error;
                return;
            }

            if (monoInput)
            {
                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (juce::AudioChannelSet::mono());
                layout.outputBuses.add (juce::AudioChannelSet::stereo());
                EXPECT_TRUE (plugin->setBusesLayout (layout));
            }

            plugin->setPlayHead (&playHead);
            plugin->prepareToPlay (sampleRate, block);
        }

        ~HostRig()
        {
            if (plugin != nullptr)
            {
                plugin->releaseResources();
                plugin->setPlayHead (nullptr);
            }
        }

        bool loaded() const { return plugin != nullptr; }

        /** Sets a parameter by its host name from the text the plug-in parses, as a host's generic editor does. */
        void set (const juce::String& name, const juce::String& text)
        {
            for (auto* parameter : plugin->getParameters())
            {
                if (parameter->getName (100) == name)
                {
                    parameter->setValueNotifyingHost (parameter->getValueForText (text));
                    return;
                }
            }

            ADD_FAILURE() << "no parameter " << name;
        }

        /** Runs two channels of input through the plug-in, block by block. */
        Channels run (const Channels& input)
        {
            const auto numSamples = (int) input[0].size();
            Channels output (2, std::vector<float> ((size_t) numSamples));
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;

            for (int start = 0; start < numSamples; start += block)
            {
                const auto n = std::min (block, numSamples - start);
                buffer.setSize (2, n, false, false, true);

                for (int ch = 0; ch < 2; ++ch)
                    std::copy_n (input[(size_t) ch].data() + start, n, buffer.getWritePointer (ch));

                plugin->processBlock (buffer, midi);
                playHead.advance (n);

                for (int ch = 0; ch < 2; ++ch)
                    std::copy_n (buffer.getReadPointer (ch), n, output[(size_t) ch].data() + start);
            }

            return output;
        }

        Channels silence (double seconds) const
        {
            return Channels (2, std::vector<float> ((size_t) samples (seconds)));
        }

        int samples (double seconds) const { return (int) std::lround (seconds * sampleRate); }

        double sampleRate;
        int block;
        veltrane::FixedPlayHead playHead { true };
        std::unique_ptr<juce::AudioPluginInstance> plugin;
    };

    void addBurst (Channels& signal, const std::vector<float>& burst, int start, int channel)
    {
        for (int ch = 0; ch < 2; ++ch)
            if (channel < 0 || ch == channel)
                for (size_t i = 0; i < burst.size(); ++i)
                    signal[(size_t) ch][(size_t) start + i] += burst[i];
    }

    double level (const std::vector<float>& x, int from, int to)
    {
        return std::sqrt (energy (x.data(), (int) x.size(), from, to));
    }

    // The framework limiter at -0.3 dB lifts quiet signals by its make-up gain of 3.75 + 0.3 dB.
    const double makeup = std::pow (10.0, (3.75 + 0.3) / 20.0);

    struct TimingCase
    {
        double sampleRate;
        const char* time;
        const char* pitch;
    };

    void PrintTo (const TimingCase& c, std::ostream* os)
    {
        *os << c.sampleRate << " Hz, " << c.time << " ms, pitch " << c.pitch;
    }

    class HostEchoTiming : public ::testing::TestWithParam<TimingCase> {};
}

// The n-th echo of a short noise burst comes n times the set time after it: 2 ms at pitch 0, n x 8 ms transposed.
TEST_P (HostEchoTiming, NthEchoArrivesAtNTimesTheSetTime)
{
    const auto c = GetParam();
    HostRig rig (c.sampleRate, 480);
    ASSERT_TRUE (rig.loaded());
    rig.set ("DelayTime", c.time);
    rig.set ("Pitch", c.pitch);
    rig.set ("Mix", "100");

    const auto period = juce::String (c.time).getDoubleValue() * 0.001 * c.sampleRate;
    auto input = rig.silence (0.05 + 4.6 * period / c.sampleRate);
    addBurst (input, makeNoiseBurst (c.sampleRate, 0.01, 0.25f), rig.samples (0.05), -1);
    const auto output = rig.run (input);

    const auto burstCentre = energyCentroid (input[0].data(), (int) input[0].size(), 0, (int) input[0].size());
    const auto burstEnergy = energy (input[0].data(), (int) input[0].size(), 0, (int) input[0].size());
    const auto pitched = juce::String (c.pitch).getFloatValue() != 0.0f;
    std::string report;

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto echoes = measureEchoes (output[(size_t) ch].data(), (int) output[(size_t) ch].size(), burstCentre, period, 4);

        for (int n = 1; n <= 4; ++n)
        {
            const auto& echo = echoes[(size_t) n - 1];
            ASSERT_GT (levelRatio (echo.energy, burstEnergy), 0.001) << "echo " << n << " missing";

            const auto errorMs = (echo.centroid - burstCentre - n * period) * 1000.0 / c.sampleRate;
            EXPECT_LE (std::abs (errorMs), pitched ? 8.0 * n : 2.0) << "echo " << n << ", channel " << ch;

            if (ch == 0)
            {
                char text[32];
                std::snprintf (text, sizeof (text), " %+.2f", errorMs);
                report += text;
            }
        }
    }

    std::printf ("[host timing] %d Hz, %s ms, pitch %s: error of echo 1..4 in ms:%s\n", (int) c.sampleRate, c.time,
                 c.pitch, report.c_str());
}

INSTANTIATE_TEST_SUITE_P (Settings, HostEchoTiming, ::testing::Values (
    TimingCase { 44100.0, "300", "0" }, TimingCase { 48000.0, "300", "0" }, TimingCase { 48000.0, "150", "0" },
    TimingCase { 48000.0, "1000", "0" }, TimingCase { 44100.0, "300", "7" }, TimingCase { 48000.0, "300", "-12" }),
    [] (const auto& info)
    {
        const auto& c = info.param;
        const juce::String pitch (c.pitch);
        return (juce::String ((int) c.sampleRate) + "Hz_" + c.time + "ms_pitch"
                + (pitch.startsWith ("-") ? "Minus" + pitch.substring (1) : "Plus" + pitch)).toStdString();
    });

// "Ping-Pong L" with a left-only burst: left, right, left... starting at fbGain x 0.5 x wet, each echo
// fbGain lower, and the other side silent meanwhile. "Ping-Pong R" starts on the right.
TEST (HostEchoRouting, PingPongAlternatesSidesFromTheNamedOne)
{
    struct Case { const char* mode; int firstSide; };

    for (const auto c : { Case { "Ping-Pong L", 0 }, Case { "Ping-Pong R", 1 }, Case { "Classic", 0 } })
    {
        constexpr double rate = 48000.0;
        HostRig rig (rate, 512);
        ASSERT_TRUE (rig.loaded());
        rig.set ("DelayMode", c.mode);

        const auto period = rig.samples (0.3);
        const auto start = rig.samples (0.05);
        auto input = rig.silence (0.05 + 4.5 * 0.3);
        addBurst (input, makeToneBurst (rate, 1000.0, 0.02, 0.2f), start, 0);
        const auto output = rig.run (input);

        const auto burst = level (input[0], 0, (int) input[0].size());
        const auto fbGain = std::pow (10.0, -6.0 / 20.0);
        const auto classic = juce::String (c.mode) == "Classic";

        for (int n = 1; n <= 4; ++n)
        {
            const auto side = classic ? 0 : (c.firstSide + n - 1) % 2;
            const auto from = start + n * period - period / 2, to = from + period;
            const auto expected = std::pow (fbGain, n) * (classic ? 1.0 : 0.5) * 0.5 * makeup;

            EXPECT_NEAR (gainToDecibels (level (output[(size_t) side], from, to) / burst), gainToDecibels (expected), 1.0)
                << c.mode << ", echo " << n;
            EXPECT_LT (level (output[(size_t) (1 - side)], from, to) / burst, 1.0e-6) << c.mode << ", echo " << n;
        }
    }
}

// Stopped: the dry chain at full level and nothing stored. Playing again after a stop: no old echo.
TEST (HostTransport, StoppedIsDryAndStoppingDropsTheEchoes)
{
    constexpr double rate = 48000.0;
    HostRig rig (rate, 256);
    ASSERT_TRUE (rig.loaded());

    auto input = rig.silence (0.5);
    addBurst (input, makeToneBurst (rate, 1000.0, 0.02, 0.1f), rig.samples (0.05), -1);

    rig.playHead.setPlaying (false);
    const auto stopped = rig.run (input);

    for (size_t i = 0; i < input[0].size(); ++i)
        ASSERT_NEAR (stopped[0][i], input[0][i] * makeup, 1.0e-5) << i;

    rig.playHead.setPlaying (true);
    const auto nothingStored = rig.run (rig.silence (0.5));
    EXPECT_LT (level (nothingStored[0], 0, rig.samples (0.5)), 1.0e-6);

    // Recording counts as running.
    rig.playHead.setPlaying (false);
    rig.playHead.setRecording (true);
    const auto recorded = rig.run (input);
    EXPECT_GT (level (recorded[0], rig.samples (0.3), rig.samples (0.5)), 0.01);

    rig.playHead.setRecording (false);
    rig.run (rig.silence (0.01));
    rig.playHead.setPlaying (true);
    const auto afterStop = rig.run (rig.silence (1.0));
    EXPECT_LT (level (afterStop[0], 0, rig.samples (1.0)), 1.0e-6);
    EXPECT_LT (level (afterStop[1], 0, rig.samples (1.0)), 1.0e-6);
}

// Mono in, stereo out: the plug-in takes the one input channel to both sides of the loop.
TEST (HostLayouts, MonoInputEchoesOnBothSides)
{
    constexpr double rate = 44100.0;
    HostRig rig (rate, 512, true);
    ASSERT_TRUE (rig.loaded());
    ASSERT_EQ (rig.plugin->getTotalNumInputChannels(), 1);
    rig.set ("Mix", "100");

    auto input = rig.silence (0.45);
    addBurst (input, makeToneBurst (rate, 1000.0, 0.02, 0.2f), rig.samples (0.05), 0);
    const auto output = rig.run (input);

    const auto left = level (output[0], rig.samples (0.2), (int) output[0].size());
    const auto right = level (output[1], rig.samples (0.2), (int) output[1].size());
    EXPECT_GT (left, 0.01);
    EXPECT_NEAR (right / left, 1.0, 1.0e-4);
}
