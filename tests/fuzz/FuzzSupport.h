#pragma once

// Shared by the libFuzzer targets: JUCE set up once for the whole run, and a check that stops
// the fuzzer with a message, so a broken invariant counts as a crash and leaves a reproducer.

#include <juce_events/juce_events.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace veltrane::fuzz
{
/** The message manager lives as long as the fuzzer, as it does in a host. It is never shut
    down: libFuzzer ends the process with exit(), and JUCE's own statics would already be gone
    by the time a static initialiser's destructor ran. */
inline void initialiseJuce()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}

[[noreturn]] inline void fail (const char* format, ...)
{
    std::va_list args;
    va_start (args, format);
    std::fputs ("\n*** invariant broken: ", stderr);
    std::vfprintf (stderr, format, args);
    std::fputs ("\n", stderr);
    va_end (args);
    std::abort();
}
} // namespace veltrane::fuzz

#define VELTRANE_FUZZ_REQUIRE(condition, ...)                                                                                    \
    do                                                                                                                           \
    {                                                                                                                            \
        if (! (condition))                                                                                                       \
            ::veltrane::fuzz::fail (__VA_ARGS__);                                                                                \
    } while (false)
