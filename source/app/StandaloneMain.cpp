// The standalone application's entry point. The framework's own would start its windowing code
// without a display and crash there; this one says what is missing and exits instead.

#include <juce_core/system/juce_TargetPlatform.h>

#if JucePlugin_Build_Standalone && JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT && (JUCE_LINUX || JUCE_BSD)

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
// The framework loads Xlib at run time too; linking it here would tie the binary to it.
bool canOpenDisplay()
{
    auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);

    if (xlib == nullptr)
        return false;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    auto open = reinterpret_cast<OpenDisplay> (dlsym (xlib, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseDisplay> (dlsym (xlib, "XCloseDisplay"));
    auto* display = open != nullptr ? open (nullptr) : nullptr;

    if (display != nullptr && close != nullptr)
        close (display);

    dlclose (xlib);
    return display != nullptr;
}
} // namespace

int main (int argc, char* argv[])
{
    if (! canOpenDisplay())
    {
        const auto* name = std::getenv ("DISPLAY");
        std::fprintf (stderr,
                      "%s: cannot open the display%s%s%s. The standalone application needs a graphical "
                      "session (X11); in a DAW, use the VST3 or LV2 plug-in.\n",
                      JucePlugin_Name, name != nullptr && *name != 0 ? " \"" : " (DISPLAY is not set",
                      name != nullptr && *name != 0 ? name : "", name != nullptr && *name != 0 ? "\"" : ")");
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}

#endif
