#include "StateText.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

namespace veltrane
{
namespace
{
constexpr int maxStateNesting = 64;

// A saved state must be plain, well-formed XML of the kind we write: an optional declaration,
// one root, elements with quoted attributes, text, character references, comments and CDATA,
// nested at most maxStateNesting deep. The framework's reader is lenient about anything else,
// and that is where it fails on hostile text: it recurses once per nesting level (deep enough,
// the stack overflows), loops for ever on a processing instruction inside an element, lets a
// DOCTYPE declare entities, and on a malformed tag or reference reads on in ways no quick
// count can follow. Checking the whole grammar makes the depth counted here the depth it meets.
class StateTextCheck
{
public:
    StateTextCheck (const char* text, size_t numBytes)
    {
        if (const auto* nul = static_cast<const char*> (std::memchr (text, 0, numBytes)))
            numBytes = (size_t) (nul - text); // the reader stops there too

        xml = std::string_view (text, numBytes);
    }

    bool isAcceptable()
    {
        skipWhitespace();

        if (startsWith ("<?xml") && ! skipPast ("?>"))
            return false;

        if (! skipCommentsAndWhitespace() || ! element (1) || ! skipCommentsAndWhitespace())
            return false;

        return pos == xml.size();
    }

private:
    bool element (int depth)
    {
        if (depth > maxStateNesting || ! consume ("<"))
            return false;

        const auto tagName = name();

        if (tagName.empty())
            return false;

        // An attribute given twice: the tree would hand the first to its parameter but write the last.
        std::vector<std::string_view> attributeNames;

        for (;;)
        {
            const auto spaced = skipWhitespace();

            if (consume ("/>"))
                return true;

            if (consume (">"))
                break;

            const auto attributeName = spaced ? name() : std::string_view();

            if (attributeName.empty()
                || std::find (attributeNames.begin(), attributeNames.end(), attributeName) != attributeNames.end())
                return false;

            attributeNames.push_back (attributeName);

            skipWhitespace();

            if (! consume ("="))
                return false;

            skipWhitespace();

            if (! quotedValue())
                return false;
        }

        while (pos < xml.size())
        {
            if (consume ("</"))
            {
                if (name() != tagName)
                    return false;

                skipWhitespace();
                return consume (">");
            }

            if (startsWith ("<!--"))
            {
                if (! skipPast ("-->"))
                    return false;
            }
            else if (consume ("<![CDATA["))
            {
                if (! skipPast ("]]>"))
                    return false;
            }
            else if (xml[pos] == '<')
            {
                if (! element (depth + 1))
                    return false;
            }
            else if (xml[pos] == '&')
            {
                if (! reference())
                    return false;
            }
            else
                ++pos;
        }

        return false;
    }

    bool quotedValue()
    {
        if (pos >= xml.size() || (xml[pos] != '"' && xml[pos] != '\''))
            return false;

        const auto quote = xml[pos++];

        while (pos < xml.size())
        {
            const auto c = xml[pos];

            if (c == quote)
            {
                ++pos;
                return true;
            }
            if (c == '<')
                return false;
            if (c == '&')
            {
                if (! reference())
                    return false;
            }
            else
                ++pos;
        }

        return false;
    }

    // &amp; &lt; &gt; &quot; &apos;, or a decimal or hex reference to a character that exists.
    bool reference()
    {
        ++pos;

        if (consume ("#"))
        {
            const auto hex = consume ("x") || consume ("X");
            uint32_t code = 0;
            int digits = 0;

            for (; pos < xml.size() && xml[pos] != ';'; ++pos, ++digits)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) xml[pos]);

                if (digit < 0 || (! hex && digit > 9) || digits >= 7)
                    return false;

                code = code * (hex ? 16u : 10u) + (uint32_t) digit;
            }

            return digits > 0 && code > 0 && code <= 0x10ffff && consume (";");
        }

        for (auto named : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (consume (named))
                return true;

        return false;
    }

    std::string_view name()
    {
        const auto start = pos;

        while (pos < xml.size()
               && (juce::CharacterFunctions::isLetterOrDigit (xml[pos]) || xml[pos] == '_' || xml[pos] == '-' || xml[pos] == ':'
                   || xml[pos] == '.'))
            ++pos;

        return xml.substr (start, pos - start);
    }

    bool skipWhitespace()
    {
        const auto start = pos;

        while (pos < xml.size() && (xml[pos] == ' ' || xml[pos] == '\t' || xml[pos] == '\r' || xml[pos] == '\n'))
            ++pos;

        return pos > start;
    }

    bool skipCommentsAndWhitespace()
    {
        for (;;)
        {
            skipWhitespace();

            if (! startsWith ("<!--"))
                return true;

            if (! skipPast ("-->"))
                return false;
        }
    }

    bool skipPast (std::string_view terminator)
    {
        const auto end = xml.find (terminator, pos);

        if (end == std::string_view::npos)
            return false;

        pos = end + terminator.size();
        return true;
    }

    bool startsWith (std::string_view what) const { return xml.compare (pos, what.size(), what) == 0; }

    bool consume (std::string_view what)
    {
        if (! startsWith (what))
            return false;

        pos += what.size();
        return true;
    }

    std::string_view xml;
    size_t pos = 0;
};

// The framework reads overlong UTF-8 (a character spelt in more bytes than it needs) but counts
// such a character at its proper size when writing, so the state written back would lose bytes.
bool hasOverlongUtf8 (const char* text, size_t numBytes) noexcept
{
    for (size_t i = 0; i + 1 < numBytes; ++i)
    {
        const auto lead = (unsigned char) text[i];
        const auto next = (unsigned char) text[i + 1];

        if (lead == 0xc0 || lead == 0xc1 || (lead == 0xe0 && next < 0xa0) || (lead == 0xf0 && next < 0x90))
            return true;
    }

    return false;
}
} // namespace

bool isAcceptableStateText (const char* text, size_t numBytes)
{
    // The framework's reader trusts its text to be valid UTF-8: a broken multi-byte sequence makes
    // it read past the end of its copy.
    return text != nullptr
        && juce::CharPointer_UTF8::isValidString (text, (int) juce::jmin (numBytes, (size_t) std::numeric_limits<int>::max()))
        && ! hasOverlongUtf8 (text, numBytes) && StateTextCheck (text, numBytes).isAcceptable();
}

// The framework's number reader overflows an int on an exponent of ten or more digits; no
// double has an exponent past four, so such a value is no number we can use.
bool hasUnreadableExponent (const juce::String& number)
{
    const auto exponent = number.fromFirstOccurrenceOf ("e", false, true).trimStart();
    const auto digits = exponent.trimCharactersAtStart ("+-").trimCharactersAtStart ("0");
    return number.containsIgnoreCase ("e") && digits.initialSectionContainingOnly ("0123456789").length() > 4;
}
} // namespace veltrane
