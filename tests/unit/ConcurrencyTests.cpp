// The audio thread runs processBlock without pause while the message thread does everything a host
// and a user do at the same time: saves and loads the state, automates parameters, and opens and
// closes the editor. Built with ThreadSanitizer this is the data-race check; in every build it checks
// that the audio stays clean and that the settings end up where the last load put them.

#include "ProcessorRig.h"

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace juce
{
// JUCE's own message loop step (juce_linux_Messaging.cpp); plug-in builds leave out the modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using namespace veltrane::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

const char* const floatIds[] { "time", "pan", "pitch", "feedback", "filter", "in", "out", "mix" };

juce::MemoryBlock stateWith (std::initializer_list<std::pair<const char*, float>> values)
{
    VeltranePitchedDelayAudioProcessor source;
    for (auto& [id, value] : values)
    {
        auto* parameter = source.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

/** The host's audio thread: blocks of a quiet tone with noise, the transport stopping now and
        then, and host automation of the mix arriving with some blocks (as a VST3 host delivers it,
        on the audio thread). */
class AudioThread
{
public:
    explicit AudioThread (VeltranePitchedDelayAudioProcessor& p)
        : processor (p)
    {
        processor.setPlayHead (&playHead);
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        stop();
        processor.setPlayHead (nullptr);
    }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    long blocks() const noexcept { return blockCount.load(); }
    long badSamples() const noexcept { return badSampleCount.load(); }

private:
    void run()
    {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        std::mt19937 random (11);
        std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
        auto* mix = processor.parameters.getParameter ("mix");

        for (long n = 0; running; ++n)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto x = 0.3f * std::sin (0.03f * (float) (n * blockSize + i)) + noise (random);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, -x);
            }

            playHead.transport = (n % 200) < 180 ? Transport::playing : Transport::stopped;

            if (n % 7 == 0)
                mix->setValueNotifyingHost ((float) (n % 100) / 100.0f);

            processor.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (const auto y = buffer.getSample (ch, i); ! std::isfinite (y) || std::abs (y) > 1.0f)
                        ++badSampleCount;

            ++blockCount;
        }
    }

    VeltranePitchedDelayAudioProcessor& processor;
    FixedPlayHead playHead;
    std::atomic<bool> running { true };
    std::atomic<long> blockCount { 0 }, badSampleCount { 0 };
    std::thread thread;
};

/** Runs the message loop for a while: timers, async updates, repaints. */
void runMessageLoop (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
} // namespace

TEST (Concurrency, AudioRunsWhileTheStateParametersAndEditorChangeOnTheMessageThread)
{
    VeltranePitchedDelayAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);

    const auto stateA = stateWith ({ { "time", 420.0f }, { "pitch", 7.0f }, { "mode", 0.0f }, { "feedback", -2.0f } });
    const auto stateB = stateWith ({ { "time", 1300.0f }, { "pitch", -5.0f }, { "mode", 2.0f }, { "filter", 40.0f } });

    AudioThread audio (processor);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    int editorsOpened = 0;

    for (int round = 0; round < 240; ++round)
    {
        // The host automates from the message thread as well.
        for (int k = 0; k < 3; ++k)
            processor.parameters.getParameter (floatIds[random() % 8])->setValueNotifyingHost (unit (random));

        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        ASSERT_GT (saved.getSize(), 8u);

        if (round % 2 == 0)
        {
            const auto& state = (round / 2) % 2 == 0 ? stateA : stateB;
            processor.setStateInformation (state.getData(), (int) state.getSize());
        }

        // The editor comes and goes: opened on the desktop, its attachments and timers running,
        // then closed the way a host closes it.
        if (round % 40 == 5)
        {
            editor.reset (processor.createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            editor->addToDesktop (0);
            editor->setVisible (true);
            ++editorsOpened;
        }
        else if (round % 40 == 30 && editor != nullptr)
        {
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }

        runMessageLoop (5);
    }

    if (editor != nullptr)
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    // The last load stands, whatever the audio thread was doing meanwhile (but for the mix, which
    // the audio thread's automation keeps moving).
    processor.setStateInformation (stateB.getData(), (int) stateB.getSize());
    const auto blocksBefore = audio.blocks();
    runMessageLoop (50);
    audio.stop();

    EXPECT_EQ (editorsOpened, 6);
    EXPECT_GT (audio.blocks(), blocksBefore);
    EXPECT_EQ (audio.badSamples(), 0);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("time")->load(), 1300.0f);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("pitch")->load(), -5.0f);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("mode")->load(), 2.0f);
    EXPECT_EQ (processor.parameters.getRawParameterValue ("filter")->load(), 40.0f);
}

// Loading a state while the audio thread runs: each parameter is either old or new, never torn, and
// the audio never sees an out-of-range value.
TEST (Concurrency, StateLoadsNeverShowTheAudioThreadAnOutOfRangeValue)
{
    VeltranePitchedDelayAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    const auto low = stateWith ({ { "time", 150.0f }, { "pitch", -12.0f }, { "feedback", -12.0f }, { "in", -24.0f } });
    const auto high = stateWith ({ { "time", 2000.0f }, { "pitch", 12.0f }, { "feedback", -0.5f }, { "in", 24.0f } });

    std::atomic<bool> running { true };
    std::atomic<long> outOfRange { 0 }, reads { 0 };

    std::thread reader (
        [&]
        {
            auto* time = processor.parameters.getRawParameterValue ("time");
            auto* pitch = processor.parameters.getRawParameterValue ("pitch");
            auto* feedback = processor.parameters.getRawParameterValue ("feedback");
            auto* in = processor.parameters.getRawParameterValue ("in");
            juce::AudioBuffer<float> buffer (2, 64);
            juce::MidiBuffer midi;

            while (running)
            {
                const auto t = time->load(), p = pitch->load(), f = feedback->load(), g = in->load();
                if (t < 150.0f || t > 2000.0f || p < -12.0f || p > 12.0f || f < -12.0f || f > -0.5f || g < -24.0f || g > 24.0f)
                    ++outOfRange;
                buffer.clear();
                processor.processBlock (buffer, midi);
                ++reads;
            }
        });

    for (int i = 0; i < 400 || reads.load() < 2000; ++i)
    {
        const auto& state = i % 2 == 0 ? low : high;
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    running = false;
    reader.join();

    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (outOfRange.load(), 0);
}
