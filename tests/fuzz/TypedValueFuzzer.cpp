// Text typed (or pasted) into a value label, as arbitrary bytes, committed to each of the nine
// parameters through the editor's own commit routine. Either the text holds no number and the
// parameter keeps its value, or the parameter ends up finite, inside its range, and at the
// number a plain reading of the text gives, limited and snapped to the parameter's step.

#include "FuzzSupport.h"
#include "PluginProcessor.h"
#include "state/TypedValue.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
struct Rig
{
    Rig()
    {
        veltrane::fuzz::initialiseJuce();
        processor = std::make_unique<VeltranePitchedDelayAudioProcessor>();

        for (auto* p : processor->getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                parameters.push_back (ranged);
    }

    std::unique_ptr<VeltranePitchedDelayAudioProcessor> processor;
    std::vector<juce::RangedAudioParameter*> parameters;
};

// Kept to the end of the process, like the message manager it needs.
Rig& rig()
{
    static auto* instance = new Rig();
    return *instance;
}

/** Pasted text reaches a label as the clipboard's bytes taken as UTF-8, unchecked and with a
    terminating zero after them; typed text is always valid. Either way the label holds this. */
juce::String labelTextFrom (const std::uint8_t* data, std::size_t size)
{
    std::vector<char> bytes (data, data + size);
    bytes.push_back (0);
    return juce::String::fromUTF8 (bytes.data(), (int) size);
}

/** Well-formed UTF-8 in the strict sense (no overlong forms, surrogates or values past U+10FFFF):
    only then does every byte below 0x80 stand for itself, so a byte-wise reading must agree. */
bool isStrictUtf8 (const std::uint8_t* data, std::size_t size)
{
    for (std::size_t i = 0; i < size;)
    {
        const auto lead = data[i];
        std::size_t extra = 0;
        std::uint32_t code = 0, lowest = 0;

        if (lead < 0x80)
        {
            i += 1;
            continue;
        }
        else if ((lead & 0xe0) == 0xc0)
        {
            extra = 1;
            code = lead & 0x1fu;
            lowest = 0x80;
        }
        else if ((lead & 0xf0) == 0xe0)
        {
            extra = 2;
            code = lead & 0x0fu;
            lowest = 0x800;
        }
        else if ((lead & 0xf8) == 0xf0)
        {
            extra = 3;
            code = lead & 0x07u;
            lowest = 0x10000;
        }
        else
            return false;

        if (i + extra >= size)
            return false;

        for (std::size_t k = 1; k <= extra; ++k)
        {
            if ((data[i + k] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (data[i + k] & 0x3fu);
        }

        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;

        i += extra + 1;
    }

    return true;
}

/** The same reading done independently: the kept characters, then the longest leading
    "-digits.digits" with at least one digit, read by the C library. */
std::optional<double> referenceReading (const std::uint8_t* data, std::size_t size)
{
    std::string kept;

    for (std::size_t i = 0; i < size && data[i] != 0; ++i)
        if ((data[i] >= '0' && data[i] <= '9') || data[i] == '.' || data[i] == '-')
            kept += (char) data[i];

    std::size_t end = 0, digits = 0;
    if (end < kept.size() && kept[end] == '-')
        ++end;
    while (end < kept.size() && std::isdigit ((unsigned char) kept[end]))
    {
        ++end;
        ++digits;
    }
    if (end < kept.size() && kept[end] == '.')
    {
        ++end;
        while (end < kept.size() && std::isdigit ((unsigned char) kept[end]))
        {
            ++end;
            ++digits;
        }
    }

    if (digits == 0)
        return std::nullopt;

    return std::strtod (kept.substr (0, end).c_str(), nullptr);
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    std::setlocale (LC_NUMERIC, "C");
    rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > 4096)
        return -1;

    auto& r = rig();
    const auto text = labelTextFrom (data, size);

    const auto comparable = isStrictUtf8 (data, size);
    const auto expected = referenceReading (data, size);

    for (auto* parameter : r.parameters)
    {
        const auto id = parameter->getParameterID();
        const auto& range = parameter->getNormalisableRange();
        auto* raw = r.processor->parameters.getRawParameterValue (id);

        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        const auto before = raw->load();

        const auto committed = veltrane::commitTypedText (text, range.start, range.end, parameter);
        const auto after = raw->load();

        if (! committed.has_value())
        {
            VELTRANE_FUZZ_REQUIRE (after == before, "\"%s\": nothing was committed but the value moved from %g to %g",
                                   id.toRawUTF8(), (double) before, (double) after);
            VELTRANE_FUZZ_REQUIRE (! comparable || ! expected.has_value(),
                                   "\"%s\": the text holds the number %g but nothing was committed", id.toRawUTF8(), *expected);
            continue;
        }

        VELTRANE_FUZZ_REQUIRE (std::isfinite (*committed) && *committed >= range.start && *committed <= range.end,
                               "\"%s\": committed %g, outside %g..%g", id.toRawUTF8(), (double) *committed, (double) range.start,
                               (double) range.end);
        VELTRANE_FUZZ_REQUIRE (std::isfinite (after) && after >= range.start && after <= range.end,
                               "\"%s\": the parameter holds %g, outside %g..%g", id.toRawUTF8(), (double) after,
                               (double) range.start, (double) range.end);

        if (comparable)
        {
            VELTRANE_FUZZ_REQUIRE (expected.has_value(), "\"%s\": %g committed from text that holds no number", id.toRawUTF8(),
                                   (double) *committed);

            // Limited first, then snapped: the parameter may land up to one step (or rounding) away.
            const auto limited = juce::jlimit ((double) range.start, (double) range.end, *expected);
            const auto tolerance = (double) range.interval * 0.5 + 1.0e-3;
            VELTRANE_FUZZ_REQUIRE (std::abs ((double) after - limited) <= tolerance,
                                   "\"%s\": the text reads as %.17g (limited %g) but the parameter holds %g", id.toRawUTF8(),
                                   *expected, limited, (double) after);
        }
    }

    return 0;
}
