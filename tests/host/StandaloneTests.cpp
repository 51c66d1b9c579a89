// The standalone application as a guitarist starts it: on a JACK server (a dummy one the test starts
// and stops), with settings from an earlier run. It shows its editor, plays what reaches its inputs
// with the echoes at the time the remembered state sets, saves its settings when its window is
// closed, and says clearly that it needs a display when there is none.

#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "EchoAnalysis.h"
#include "SavedParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <optional>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#ifndef VELTRANE_STANDALONE
#error "the test needs the path of the standalone application"
#endif

using namespace veltrane::test;
using namespace std::chrono_literals;

namespace
{
constexpr const char* appName = "Veltrane Pitched Delay";
constexpr double rate = 48000.0;

/** A JACK client of the test's own: plays a burst into the application and records what comes back. */
class Tester
{
public:
    explicit Tester (const std::string& server)
    {
        jack_status_t status {};
        client = jack_client_open ("tester", (jack_options_t) (JackNoStartServer | JackServerName), &status, server.c_str());

        if (client == nullptr)
            return;

        for (int ch = 0; ch < 2; ++ch)
        {
            outs[ch] = jack_port_register (client, ("out_" + std::to_string (ch + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0);
            ins[ch] = jack_port_register (client, ("in_" + std::to_string (ch + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsInput, 0);
        }

        burst = makeToneBurst (jack_get_sample_rate (client), 440.0, 0.06, 0.25f);
        cycle = (size_t) (cycleSeconds * jack_get_sample_rate (client));
        recorded.assign (cycle * numCycles, 0.0f);
        jack_set_process_callback (
            client, [] (jack_nframes_t n, void* self) { return static_cast<Tester*> (self)->process (n); }, this);
        jack_set_xrun_callback (
            client,
            [] (void* self)
            {
                auto* tester = static_cast<Tester*> (self);
                if (tester->armed.load())
                    ++tester->xruns;
                return 0;
            },
            this);
    }

    ~Tester()
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }

    bool start() { return client != nullptr && jack_activate (client) == 0; }

    int process (jack_nframes_t n)
    {
        auto* left = static_cast<float*> (jack_port_get_buffer (outs[0], n));
        auto* right = static_cast<float*> (jack_port_get_buffer (outs[1], n));
        const auto* back = static_cast<const float*> (jack_port_get_buffer (ins[0], n));

        // Silence until everything is connected; then the burst and the recording start together.
        if (! armed.load())
        {
            std::fill_n (left, n, 0.0f);
            std::fill_n (right, n, 0.0f);
            return 0;
        }

        const auto burstStart = (size_t) (0.2 * jack_get_sample_rate (client));

        for (jack_nframes_t i = 0; i < n; ++i, ++frame)
        {
            // A burst 0.2 s into every cycle: the application may take a while to start processing.
            const auto inCycle = frame % cycle;
            const auto fromBurst = inCycle - burstStart;
            left[i] = right[i] = (inCycle >= burstStart && fromBurst < burst.size()) ? burst[fromBurst] : 0.0f;

            if (frame < recorded.size())
                recorded[frame] = back[i];
        }

        if (frame >= recorded.size())
            done = true;

        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* outs[2] {};
    jack_port_t* ins[2] {};
    static constexpr double cycleSeconds = 3.0;
    static constexpr size_t numCycles = 6;
    std::vector<float> burst, recorded;
    size_t frame = 0, cycle = 1;
    std::atomic<bool> armed { false }, done { false };
    std::atomic<int> xruns { 0 }; // cycles the server dropped while recording; each can shift the audio by a period
};

// The plug-in's own state block, as an earlier run would have saved it.
/** A saved state with Sync on at a division (an index into the host's list), and TIME at a value
    Sync leaves unused. */
juce::String stateWithSync (int division)
{
    const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PARAMS><PARAM id=\"time\" value=\"450.0\"/>"
                      "<PARAM id=\"sync\" value=\"1.0\"/><PARAM id=\"division\" value=\""
        + juce::String (division) + ".0\"/></PARAMS>";
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const auto length = (juce::uint32) text.getNumBytesAsUTF8();
    block.append (&length, 4);
    block.append (text.toRawUTF8(), length + 1);
    return block.toBase64Encoding();
}

bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    for (auto waited = 0ms; waited < limit; waited += 100ms)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for (100ms);
    }
    return condition();
}
} // namespace

TEST (Standalone, WithoutADisplaySaysSoAndExits)
{
    const auto folder = juce::File::createTempFile ("veltrane-standalone");
    folder.createDirectory();

    for (const char* display : { "DISPLAY=", "DISPLAY=:4711" })
    {
        SCOPED_TRACE (display);
        const auto log = folder.getChildFile ("stderr.txt");
        ChildProcess app ({ VELTRANE_STANDALONE }, { display, "HOME=" + folder.getFullPathName().toStdString() }, log);
        ASSERT_GT (app.pid, 0);
        EXPECT_EQ (app.waitForExit (10s), std::optional<int> (1));
        EXPECT_TRUE (log.loadFileAsString().contains ("Veltrane Pitched Delay: cannot open the display"))
            << log.loadFileAsString();
    }

    folder.deleteRecursively();
}

TEST (Standalone, PlaysThroughJackWithItsEchoesShowsItsEditorAndKeepsItsSettings)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "needs the suite's display (scripts/with-display)";

    const auto home = juce::File::createTempFile ("veltrane-standalone");
    const auto settings = home.getChildFile (".config").getChildFile (juce::String (appName) + ".settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory());

    // An earlier run's settings: JACK, the input not muted (playing live), Sync on at 1/4D. With no
    // host the tempo is 120 bpm: 750 ms.
    ASSERT_TRUE (settings.replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
        "  <VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
        "audioInputDeviceName=\"system\" audioDeviceRate=\"48000.0\"/></VALUE>\n"
        "  <VALUE name=\"shouldMuteInput\" val=\"0\"/>\n"
        "  <VALUE name=\"filterState\" val=\""
        + stateWithSync (9) + "\"/>\n</PROPERTIES>\n"));

    // A dummy JACK server of the test's own.
    const auto server = "veltrane-test-" + std::to_string (::getpid());
    ChildProcess jackd ({ "/usr/bin/jackd", "--no-realtime", "-n", server, "-d", "dummy", "-r", "48000", "-p", "256" },
                        { "JACK_NO_AUDIO_RESERVATION=1" }, home.getChildFile ("jackd.txt"));
    ASSERT_GT (jackd.pid, 0);
    std::unique_ptr<Tester> tester;
    ASSERT_TRUE (waitFor (
        [&]
        {
            tester = std::make_unique<Tester> (server);
            return tester->client != nullptr;
        },
        10s))
        << home.getChildFile ("jackd.txt").loadFileAsString();

    const auto appLog = home.getChildFile ("app.txt");
    ChildProcess app ({ VELTRANE_STANDALONE },
                      { "HOME=" + home.getFullPathName().toStdString(), "JACK_DEFAULT_SERVER=" + server }, appLog);
    ASSERT_GT (app.pid, 0);

    // Its JACK ports appear, registered under its name.
    const auto portName = [] (const char* kind, int ch)
    { return std::string (appName) + ":" + kind + "_" + std::to_string (ch); };
    ASSERT_TRUE (waitFor ([&] { return jack_port_by_name (tester->client, portName ("out", 2).c_str()) != nullptr; }, 15s))
        << appLog.loadFileAsString();

    // Its window shows the editor.
    const auto windows = commandOutput ("xdotool search --sync --limit 1 --name '^" + std::string (appName) + "$' 2>/dev/null");
    EXPECT_FALSE (windows.empty());

    // Only the tester's signal reaches its inputs; its outputs come back to the tester.
    ASSERT_TRUE (tester->start());
    for (int ch = 1; ch <= 2; ++ch)
    {
        jack_disconnect (tester->client, ("system:capture_" + std::to_string (ch)).c_str(), portName ("in", ch).c_str());
        ASSERT_EQ (jack_connect (tester->client, jack_port_name (tester->outs[ch - 1]), portName ("in", ch).c_str()), 0);
        ASSERT_EQ (jack_connect (tester->client, portName ("out", ch).c_str(), jack_port_name (tester->ins[ch - 1])), 0);
    }

    tester->armed = true;
    ASSERT_TRUE (waitFor ([&] { return tester->done.load(); }, 40s));

    // The first cycle whose dry burst came through whole (as loud as the next one's): from then on
    // the application was running. In it, the dry burst, then its echoes 750 ms apart: the
    // remembered state is in use, and the echo loop runs without any host transport.
    const auto cycleLength = (int) tester->cycle;
    const auto dryWindow = (int) (0.4 * rate);
    const auto dryEnergyOf = [&] (size_t k)
    { return energy (tester->recorded.data() + k * tester->cycle, cycleLength, 0, dryWindow); };
    size_t first = 0;
    while (first + 1 < Tester::numCycles && ! (dryEnergyOf (first) > 1.0 && dryEnergyOf (first) >= 0.9 * dryEnergyOf (first + 1)))
        ++first;
    ASSERT_LT (first + 1, Tester::numCycles) << "the application never played the bursts through";

    const auto* out = tester->recorded.data() + first * tester->cycle;
    const auto n = cycleLength;
    const auto dryCentre = energyCentroid (out, n, 0, dryWindow);
    const auto dryEnergy = energy (out, n, 0, dryWindow);
    const auto echoes = measureEchoes (out, n, dryCentre, 0.75 * rate, 2);
    std::printf ("[standalone] playing through from cycle %zu (%.0f s after the tester started)\n", first,
                 first * Tester::cycleSeconds);

    for (int i = 0; i < 2; ++i)
    {
        const auto ms = (echoes[(size_t) i].centroid - dryCentre) / rate * 1000.0;
        const auto db = 10.0 * std::log10 (echoes[(size_t) i].energy / dryEnergy);
        // The dummy server drops a cycle now and then on a loaded machine, which moves what the
        // application plays after it by one period; the burst and its echoes must still be 750 ms apart.
        const auto allowance = 2.0 + tester->xruns.load() * 256.0 / rate * 1000.0;
        EXPECT_NEAR (ms, 750.0 * (i + 1), allowance) << "repeat " << i + 1 << ", " << tester->xruns.load() << " xruns";
        EXPECT_GT (db, -30.0) << "repeat " << i + 1;
        std::printf ("[standalone] repeat %d: %.2f ms after the dry burst, %.1f dB below it (%d xruns)\n", i + 1, ms, -db,
                     tester->xruns.load());
    }

    // Closing its window saves the settings and ends it cleanly. On a loaded machine the window
    // manager can miss the first key press while it activates the window, so it is pressed again.
    std::optional<int> exitCode;
    for (int attempt = 0; attempt < 3 && ! exitCode; ++attempt)
    {
        commandOutput ("xdotool search --limit 1 --name '^" + std::string (appName)
                       + "$' windowactivate --sync key --clearmodifiers alt+F4 2>/dev/null");
        exitCode = app.waitForExit (10s);
    }
    EXPECT_EQ (exitCode, std::optional<int> (0)) << appLog.loadFileAsString();

    const auto saved = juce::parseXML (settings);
    ASSERT_NE (saved, nullptr);
    auto* audio = saved->getChildByAttribute ("name", "audioSetup");
    ASSERT_NE (audio, nullptr);
    ASSERT_NE (audio->getFirstChildElement(), nullptr);
    EXPECT_EQ (audio->getFirstChildElement()->getStringAttribute ("deviceType"), "JACK");

    const auto params = parametersInStandaloneSettings (settings);
    ASSERT_EQ (params.count ("time"), 1u) << "the settings hold no state with the parameters";
    EXPECT_DOUBLE_EQ (params.at ("time"), 450.0);
    EXPECT_DOUBLE_EQ (params.at ("sync"), 1.0);
    EXPECT_DOUBLE_EQ (params.at ("division"), 9.0);

    tester.reset();
    ::kill (jackd.pid, SIGTERM);
    jackd.waitForExit (10s);
    home.deleteRecursively();
}
