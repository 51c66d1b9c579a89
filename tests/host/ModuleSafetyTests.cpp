// What a project file or a careless host can hand the built module: a component state whose
// framework section lies about its size, blocks longer than announced, class indices outside the
// factory's list. Each must be answered safely; under AddressSanitizer any stray read or write
// fails the run.

#include "Vst3Module.h"

#include <cmath>
#include <cstdint>

using namespace Steinberg;
using veltrane::test::Vst3Component;

namespace
{
constexpr char privateMarker[] = "JUCEPrivateData";
constexpr size_t markerSize = sizeof (privateMarker) - 1;
constexpr size_t trailerSize = markerSize + sizeof (uint64_t); // the size field and the marker

class ModuleSafety : public veltrane::test::Vst3Module
{
protected:
    static void setSizeField (std::vector<uint8>& state, uint64_t size)
    {
        std::memcpy (state.data() + state.size() - trailerSize, &size, sizeof size); // little-endian, as written
    }

    static uint64_t sizeField (const std::vector<uint8>& state)
    {
        uint64_t size = 0;
        std::memcpy (&size, state.data() + state.size() - trailerSize, sizeof size);
        return size;
    }

    // The plug-in's own saved state with the delay time changed, so that a load is visible.
    static std::vector<uint8> stateWithTime (const std::vector<uint8>& saved, const std::string& time)
    {
        // The plug-in's part: a 4-byte tag, a 4-byte text length, the text and its terminator.
        uint32_t textLength = 0;
        std::memcpy (&textLength, saved.data() + 4, 4);
        std::string text (saved.begin() + 8, saved.begin() + 8 + textLength);

        const auto param = text.find ("id=\"time\"");
        const auto value = text.find ("value=\"", param) + 7;
        EXPECT_NE (param, std::string::npos);
        text.replace (value, text.find ('"', value) - value, time);

        // Sized up front and filled in place: GCC 12 misreads growing inserts here (-Wstringop-overread).
        const auto rest = saved.begin() + 8 + textLength; // terminator and framework section
        std::vector<uint8> state (8 + text.size() + (size_t) (saved.end() - rest));
        std::copy_n (saved.begin(), 8, state.begin());
        const auto newLength = (uint32_t) text.size();
        std::memcpy (state.data() + 4, &newLength, 4);
        std::copy (text.begin(), text.end(), state.begin() + 8);
        std::copy (rest, saved.end(), state.begin() + 8 + (std::ptrdiff_t) text.size());
        return state;
    }
};

struct SizeCase
{
    const char* name;
    // The stored size for a state of `length` bytes.
    uint64_t (*size) (uint64_t length);
};

// What the unpatched wrapper computed as the plug-in's length was length - trailer - size,
// wrapping around: the last three make it 4 KB, 1 MB and 2 GB past a state of a few hundred bytes.
const SizeCase sizeCases[] {
    { "zero", [] (uint64_t) -> uint64_t { return 0; } },
    { "one past the end", [] (uint64_t length) { return length - trailerSize - sizeof (uint64_t) + 1; } },
    { "2^63", [] (uint64_t) { return uint64_t (1) << 63; } },
    { "2^64-1", [] (uint64_t) { return ~uint64_t (0); } },
    { "remaining 4 KB", [] (uint64_t length) { return length - trailerSize - (uint64_t (4) << 10); } },
    { "remaining 1 MB", [] (uint64_t length) { return length - trailerSize - (uint64_t (1) << 20); } },
    { "remaining 2 GB", [] (uint64_t length) { return length - trailerSize - (uint64_t (2) << 30); } },
};
} // namespace

TEST_F (ModuleSafety, ClassIndicesOutsideTheListAreAnError)
{
    auto* factory2 = query<IPluginFactory2> (IPluginFactory2_iid);
    auto* factory3 = query<IPluginFactory3> (IPluginFactory3_iid);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    for (const int32 index : { -1, 2, 1000 })
    {
        SCOPED_TRACE (index);
        PClassInfo info {};
        PClassInfo2 info2 {};
        PClassInfoW infoW {};
        EXPECT_EQ (factory->getClassInfo (index, &info), kInvalidArgument);
        EXPECT_EQ (factory2->getClassInfo2 (index, &info2), kInvalidArgument);
        EXPECT_EQ (factory3->getClassInfoUnicode (index, &infoW), kInvalidArgument);
    }

    // The valid ones still answer.
    PClassInfo info {};
    EXPECT_EQ (factory->getClassInfo (1, &info), kResultOk);

    factory2->release();
    factory3->release();
}

TEST_F (ModuleSafety, PrivateDataSizeThatDoesNotFitIsIgnored)
{
    Vst3Component probe (*factory);
    ASSERT_TRUE (probe.isValid());
    const auto defaults = probe.getState();
    ASSERT_GT (defaults.size(), trailerSize + 16);
    ASSERT_EQ (std::memcmp (defaults.data() + defaults.size() - markerSize, privateMarker, markerSize), 0);

    // A state the plug-in wrote itself, at a time other than the default.
    const auto valid = [&]
    {
        Vst3Component writer (*factory);
        EXPECT_EQ (writer.setState (stateWithTime (defaults, "1234.0")), kResultOk);
        return writer.getState();
    }();
    ASSERT_NE (valid, defaults);

    // The same framework section after bytes that are no state at all.
    std::vector<uint8> garbage (64 + trailerSize, 'A');
    std::copy (defaults.end() - (std::ptrdiff_t) trailerSize, defaults.end(), garbage.begin() + 64);

    struct Front
    {
        const char* name;
        const std::vector<uint8>& bytes;
        const std::vector<uint8>& expected; // what the instance holds afterwards
    };

    for (const Front& front :
         { Front { "valid state in front", valid, valid }, Front { "no state in front", garbage, defaults } })
    {
        for (const auto& sizeCase : sizeCases)
        {
            SCOPED_TRACE (std::string (front.name) + ", size " + sizeCase.name);
            auto crafted = front.bytes;
            setSizeField (crafted, sizeCase.size (crafted.size()));

            Vst3Component instance (*factory);
            ASSERT_TRUE (instance.isValid());
            instance.setState (crafted);
            EXPECT_EQ (instance.getState(), front.expected);

            // And it still plays.
            ASSERT_TRUE (instance.start (48000.0, 128));
            std::vector<float> left (128, 0.25f), right (128, -0.25f);
            float* channels[] { left.data(), right.data() };
            EXPECT_EQ (instance.process (channels, channels, 128), kResultOk);
            EXPECT_TRUE (std::isfinite (left[127]) && std::isfinite (right[127]));
        }
    }

    // A genuine state round-trips its size field untouched.
    EXPECT_EQ (sizeField (valid), sizeField (defaults));
}

TEST_F (ModuleSafety, BlocksLongerThanAnnouncedGiveTheSameAudio)
{
    constexpr int announced = 256;
    constexpr double rate = 48000.0;
    constexpr int length = announced * 16 * 12;

    // Tone bursts with gaps, so echoes of each burst fall into the following blocks.
    std::vector<float> input (length);
    for (int i = 0; i < length; ++i)
        input[(size_t) i] = (i % 24000) < 2400 ? 0.3f * (float) std::sin (2.0 * 3.14159265358979 * 440.0 * i / rate) : 0.0f;

    const auto render = [&] (int blockSize, bool inPlace)
    {
        Vst3Component instance (*factory);
        EXPECT_TRUE (instance.isValid());
        EXPECT_TRUE (instance.start (rate, announced));

        std::vector<float> outLeft (length), outRight (length);
        std::vector<float> inLeft (input), inRight (input);

        for (int start = 0; start < length; start += blockSize)
        {
            const auto n = std::min (blockSize, length - start);
            float* in[] { inLeft.data() + start, inRight.data() + start };
            float* out[] { outLeft.data() + start, outRight.data() + start };
            EXPECT_EQ (instance.process (in, inPlace ? in : out, n), kResultOk);
        }

        return inPlace ? std::make_pair (inLeft, inRight) : std::make_pair (outLeft, outRight);
    };

    const auto reference = render (announced, false);

    // The reference carries echoes in the gaps between bursts, or the comparison proves little.
    double gapEnergy = 0.0;
    for (int i = 4800; i < 24000; ++i)
        gapEnergy += reference.first[(size_t) i] * reference.first[(size_t) i];
    ASSERT_GT (gapEnergy, 1.0e-3);

    for (const int factor : { 2, 16 })
    {
        for (const bool inPlace : { false, true })
        {
            SCOPED_TRACE (std::to_string (factor) + "x the announced block" + (inPlace ? ", in place" : ""));
            const auto result = render (announced * factor, inPlace);
            float largest = 0.0f;
            for (int i = 0; i < length; ++i)
                largest = std::max ({ largest, std::abs (result.first[(size_t) i] - reference.first[(size_t) i]),
                                      std::abs (result.second[(size_t) i] - reference.second[(size_t) i]) });
            EXPECT_LE (largest, 1.0e-6f);
        }
    }
}
