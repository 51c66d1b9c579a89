// Sync: the delay time from a note value at the host's tempo. The note lengths and their folding,
// how the time follows the tempo, and what that gives on the processor's output: repeats on the
// grid, a tempo ramp followed without clicks or bent repeats, and states saved before Sync existed.

#include "EchoAnalysis.h"
#include "ProcessorRig.h"
#include "RepeatCheck.h"
#include "SyncedRepeats.h"
#include "tempo/NoteTime.h"
#include "tempo/SyncedTime.h"

#include <cstdio>
#include <optional>
#include <string>

using namespace veltrane::test;

namespace
{
int divisionIndex (const char* name)
{
    for (size_t i = 0; i < veltrane::numDivisions; ++i)
        if (std::string (veltrane::divisions[i].name) == name)
            return (int) i;

    ADD_FAILURE() << "no division " << name;
    return 0;
}

void setText (ProcessorRig& rig, const char* id, const char* text)
{
    auto* parameter = rig.processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->getValueForText (text));
}

/** A rig with Sync on at a division, the play head at a tempo, 100 % wet, -6 dB feedback. TIME is
    set far from any synced value: it must not matter. */
void syncRig (ProcessorRig& rig, const char* division, std::optional<double> bpm, float pitch)
{
    rig.playHead.setBpm (bpm);
    rig.set ("time", 1234.0f);
    rig.set ("sync", 1.0f);
    setText (rig, "division", division);
    rig.set ("pitch", pitch);
    rig.set ("feedback", -6.0f);
    rig.set ("mix", 100.0f);
    rig.processor.prepareToPlay (rig.sampleRate, rig.block);
}

std::vector<float> sumOf (const Stereo& s)
{
    std::vector<float> sum ((size_t) s.size());

    for (size_t i = 0; i < sum.size(); ++i)
        sum[i] = s.left[i] + s.right[i];

    return sum;
}

/** A click 50 ms in, through a synced rig, with room for four repeats; the sum of both sides. */
std::vector<float> clickThrough (const SyncCase& c, std::optional<double> bpm, long& clickAt)
{
    ProcessorRig rig (c.sampleRate, 256);
    syncRig (rig, c.division, bpm, 0.0f);
    clickAt = rig.samples (0.05);
    Stereo input ((int) (clickAt + 4.5 * (double) syncedPeriodSamples (c)));
    input.add ({ 0.25f }, (int) clickAt, -1);
    return sumOf (rig.run (input));
}
} // namespace

//==============================================================================
// A division's length at a tempo, doubled or halved by the fewest powers of two into 150 ms to 4 s.
TEST (NoteTime, DivisionsFoldIntoTheLoopsRangeByPowersOfTwo)
{
    struct Case
    {
        const char* division;
        double bpm, expectedMs;
    };

    const Case cases[] {
        { "1/4", 120.0, 500.0 },          { "1/8D", 120.0, 375.0 },        { "1/4T", 90.0, 4000.0 / 9.0 },
        { "1/16D", 90.0, 250.0 },         { "1/2D", 173.0, 180000.0 / 173.0 }, { "1/1", 60.0, 4000.0 },
        { "1/1", 40.0, 3000.0 },          { "1/1", 10.0, 3000.0 },         { "1/32", 120.0, 250.0 },
        { "1/16T", 173.0, 40000.0 / 173.0 }, { "1/32", 1000.0, 240.0 },    { "1/16", 400.0, 150.0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (veltrane::syncedMilliseconds (divisionIndex (c.division), c.bpm), c.expectedMs, 1.0e-9)
            << c.division << " at " << c.bpm << " bpm";

    for (const auto bad : { 0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
        EXPECT_EQ (veltrane::foldIntoRange (bad, 150.0, 4000.0), 150.0) << bad;
}

// The tempo the time follows: the host's when it gives a usable one, else the last it gave, else 120.
TEST (SyncedTime, TakesTheHostsTempoKeepsTheLastAndStartsAt120)
{
    const auto quarter = divisionIndex ("1/4");
    const auto nan = std::numeric_limits<double>::quiet_NaN();

    struct Step
    {
        std::optional<double> bpm;
        double expectedMs;
        const char* what;
    };

    const Step steps[] {
        { std::nullopt, 500.0, "no tempo yet: 120 bpm" },   { 90.0, 2000.0 / 3.0, "a new tempo, at once" },
        { std::nullopt, 2000.0 / 3.0, "none: the last one" }, { nan, 2000.0 / 3.0, "NaN ignored" },
        { 0.0, 2000.0 / 3.0, "0 ignored" },                   { 5000.0, 2000.0 / 3.0, "5000 ignored" },
        { 150.0, 400.0, "another, at once" },
    };

    SyncedTime time;
    time.prepare (48000.0);
    time.reset (quarter);

    for (const auto& step : steps)
        EXPECT_DOUBLE_EQ (time.process (quarter, step.bpm, 128), step.expectedMs) << step.what;

    EXPECT_DOUBLE_EQ (time.process (divisionIndex ("1/8"), 150.0, 128), 200.0) << "a new division, at once";
}

// While the tempo ramps, the time moves in steps of at least 1 % and stays within 1 % of the exact
// time; 50 ms after the tempo holds, it is exact.
TEST (SyncedTime, ARampMovesInStepsAndLandsExactlyOnceTheTempoHolds)
{
    constexpr double rate = 48000.0;
    constexpr int block = 128;
    const auto quarter = divisionIndex ("1/4");
    SyncedTime time;
    time.prepare (rate);
    time.reset (quarter);

    auto last = time.process (quarter, 120.0, block);
    int moves = 0;
    const auto rampBlocks = (int) (9.0 * rate / block);

    for (int b = 0; b <= rampBlocks; ++b)
    {
        const auto bpm = 120.0 - 29.5 * b / rampBlocks; // to 90.5: the last step leaves a remainder
        const auto now = time.process (quarter, bpm, block);
        const auto exact = 60000.0 / bpm;

        EXPECT_LT (std::abs (now - exact), 0.01 * now) << "block " << b;

        if (now != last)
        {
            EXPECT_GE (std::abs (now - last), 0.01 * last * 0.999) << "block " << b;
            EXPECT_DOUBLE_EQ (now, exact) << "a move goes to the exact time of its block";
            ++moves;
        }

        last = now;
    }

    // 500 to 663 ms in steps of 1 %: about 28 moves.
    EXPECT_GE (moves, 25);
    EXPECT_LE (moves, 30);

    // Then 90 bpm, under 1 % away: taken once it has held for 50 ms.
    const auto settleBlocks = (int) std::ceil (SyncedTime::settleSeconds * rate / block);

    for (int b = 0; b < settleBlocks; ++b)
        EXPECT_NE (time.process (quarter, 90.0, block), 2000.0 / 3.0) << "still settling, block " << b;

    EXPECT_DOUBLE_EQ (time.process (quarter, 90.0, block), 2000.0 / 3.0);
}

//==============================================================================
namespace
{
class SyncedRepeats : public ::testing::TestWithParam<SyncCase>
{
};
} // namespace

// Sync on: repeat n of a click at pitch 0 lands exactly n periods after it (the division at the
// play head's tempo, folded into range, to the nearest sample); at +7 a 440 Hz note's repeats land
// within the repeat tests' figures (1 ms; 0.5 dB against the same repeat at pitch 0; 6 cents).
TEST_P (SyncedRepeats, LandOnTheDivisionAtTheHostTempo)
{
    const auto c = GetParam();
    long clickAt = 0;
    const auto clicks = clickThrough (c, c.bpm, clickAt);
    const auto clickReport = expectClickRepeatsOnTheGrid (clicks, clickAt, c);

    const auto period = (double) syncedPeriodSamples (c);
    const auto burst = makeToneBurst (c.sampleRate, 440.0, syncedNoteSeconds (c), 0.05f);

    const auto repeatsAt = [&] (float pitch)
    {
        ProcessorRig rig (c.sampleRate, 256);
        syncRig (rig, c.division, c.bpm, pitch);
        const auto start = rig.samples (0.05);
        Stereo input (start + (int) (4.5 * period) + (int) burst.size());
        input.add (burst, start, -1);
        const auto sum = sumOf (rig.run (input));
        const BurstPlayed played { energyCentroid (input.left.data(), input.size(), 0, input.size()),
                                   4.0 * energy (input.left.data(), input.size(), 0, input.size()), (int) burst.size(), 440.0 };
        return measureRepeats (sum, c.sampleRate, played, period, 4, pitch);
    };

    // Each repeat's level against the same note's repeat at pitch 0: what the shifter takes.
    const auto reference = repeatsAt (0.0f);
    const auto pitched = repeatsAt (7.0f);
    std::string report;

    for (int n = 1; n <= 4; ++n)
        report += expectRepeat (pitched[(size_t) n - 1], n, reference[(size_t) n - 1].levelDb,
                                440.0 * std::pow (2.0, n * 7.0 / 12.0), { 1.0, 0.5, 6.0 }, syncCaseName (c));

    std::printf ("[synced] %s, period %ld: click offsets%s; +7%s\n", syncCaseName (c).c_str(), (long) period, clickReport.c_str(),
                 report.c_str());
}

INSTANTIATE_TEST_SUITE_P (TempiRatesDivisions, SyncedRepeats, ::testing::ValuesIn (syncCases()),
                          [] (const auto& info) { return syncCaseName (info.param); });

// A play head that reports no tempo: 120 bpm.
TEST (SyncedTempo, APlayHeadWithoutATempoGives120Bpm)
{
    const SyncCase c { 48000.0, 120.0, "1/8", 0.5 };
    long clickAt = 0;
    const auto clicks = clickThrough (c, std::nullopt, clickAt);
    std::printf ("[synced] no tempo, 1/8: click offsets%s\n", expectClickRepeatsOnTheGrid (clicks, clickAt, c).c_str());
}

// A ramp from 120 to 90 bpm over four bars in blocks of 128, a 440 Hz tone playing through a 1/4
// echo: no sample step larger than a clean tone twice as high would make, the tone's repeats within
// 5 cents of it in every 50 ms, and afterwards the repeats on the 90 bpm grid.
TEST (SyncedRamp, FollowsATempoRampWithoutClicksOrBendAndLandsOnTheNewGrid)
{
    constexpr double rate = 48000.0, frequency = 440.0;
    constexpr int block = 128;
    ProcessorRig rig (rate, block);
    syncRig (rig, "1/4", 120.0, 0.0f);

    const auto rampStart = rig.samples (2.0);
    const auto rampLength = rig.samples (16.0 * 60.0 / 105.0); // 16 beats at the mean tempo
    const auto toneEnd = rampStart + rampLength;
    const auto clickAt = toneEnd + rig.samples (4.0);
    const SyncCase after { rate, 90.0, "1/4", 1.0 };

    Stereo input ((int) (clickAt + 4.5 * (double) syncedPeriodSamples (after)));
    const auto fade = rig.samples (0.01);
    auto tone = makeSine (toneEnd, frequency, rate, 0.1f);

    for (int i = 0; i < fade; ++i)
    {
        tone[(size_t) i] *= (float) i / (float) fade;
        tone[tone.size() - 1 - (size_t) i] *= (float) i / (float) fade;
    }

    input.add (tone, 0, -1);
    input.add ({ 0.25f }, clickAt, -1);

    const auto output = rig.run (input, block,
                                 [&] (int start)
                                 {
                                     const auto into = juce::jlimit (0.0, 1.0, (double) (start - rampStart) / rampLength);
                                     rig.playHead.setBpm (120.0 - 30.0 * into);
                                 });

    for (int ch = 0; ch < 2; ++ch)
    {
        const std::vector<float> beforeClick (output[ch].begin(), output[ch].begin() + clickAt);
        const auto allowed = sineStep (peak (beforeClick.data(), clickAt, 0, clickAt), 2.0 * frequency, rate);
        const auto largest = largestStep (beforeClick);
        std::printf ("[synced ramp] channel %d: largest step %.5f, a tone twice as high %.5f\n", ch, largest, allowed);
        EXPECT_LE (largest, allowed) << "channel " << ch;
    }

    const auto window = rig.samples (0.05);
    const auto fifth = std::pow (2.0, 7.0 / 12.0);
    auto worstCents = 0.0;

    // From once the first repeat has come in until the last repeat of the tone.
    for (auto from = rig.samples (0.6); from + window <= toneEnd; from += window)
    {
        const auto hz = estimateFrequency (output.left.data() + from, window, rate, frequency / fifth, frequency * fifth);
        const auto cents = centsBetween (hz, frequency);
        worstCents = std::max (worstCents, std::abs (cents));
        EXPECT_LE (std::abs (cents), 5.0) << "window at " << (double) from / rate << " s: " << hz << " Hz";
    }

    std::printf ("[synced ramp] the tone's repeats in 50 ms windows through the ramp: at most %.2f cents off\n", worstCents);
    std::printf ("[synced ramp] after it, 1/4 at 90 bpm: click offsets%s\n",
                 expectClickRepeatsOnTheGrid (sumOf (output), clickAt, after).c_str());
}

//==============================================================================
// A state written before Sync existed (nine parameters) loads with Sync off and the division at its
// default, the nine as saved, and sounds exactly as a fresh instance given those nine.
TEST (SyncedState, AStateSavedBeforeSyncLoadsWithSyncOffAndTheSameSound)
{
    juce::MemoryBlock saved;
    ASSERT_TRUE (juce::File (VELTRANE_STATE_BEFORE_SYNC).loadFileAsData (saved));

    ProcessorRig loaded (48000.0, 256);
    loaded.set ("sync", 1.0f);
    setText (loaded, "division", "1/16");
    loaded.processor.setStateInformation (saved.getData(), (int) saved.getSize());

    EXPECT_EQ (loaded.raw ("sync"), 0.0f);
    EXPECT_EQ (loaded.raw ("division"), 8.0f) << "1/4";

    const std::pair<const char*, float> nine[] { { "feedback", -0.5f }, { "filter", 62.0f },   { "in", -24.0f },
                                                 { "mix", 100.0f },     { "mode", 2.0f },      { "out", 11.11f },
                                                 { "pan", -37.5f },     { "pitch", 7.25f },    { "time", 1234.56f } };
    ProcessorRig fresh (48000.0, 256);

    for (const auto& [id, value] : nine)
    {
        EXPECT_NEAR (loaded.raw (id), value, 0.006f) << id;
        fresh.setRaw (id, loaded.raw (id));
    }

    loaded.processor.prepareToPlay (48000.0, 256);
    fresh.processor.prepareToPlay (48000.0, 256);

    Stereo input (fresh.samples (3.0));
    input.add (makeToneBurst (48000.0, 440.0, 0.2, 0.2f), fresh.samples (0.05), -1);
    const auto a = loaded.run (input);
    const auto b = fresh.run (input);
    EXPECT_EQ (firstDifference (a, 0, a.size(), b, 0), -1);
}
