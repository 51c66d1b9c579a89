#pragma once

// The plug-in's LV2 editor opened as an LV2 host opens it: the UI binary the bundle names, given
// the running instance (instance-access), the host's URID map and a parent window, and kept alive
// by the host calling its idle interface from its own loop.

#include "Lv2Rig.h"

#include <juce_graphics/juce_graphics.h>

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <X11/Xlib.h>
#include <dlfcn.h>

namespace veltrane::test
{
class Lv2Editor
{
public:
    /** Opens the editor of the rig's instance in a window of the host's at this place on screen,
        unmanaged, as the editor host tool's window is. */
    Lv2Editor (Lv2Rig& rig, juce::Rectangle<int> screenArea)
        : area (screenArea)
    {
        auto& lv2 = Lv2World::get();
        auto* uis = lilv_plugin_get_uis (lv2.plugin);
        const auto* ui = uis != nullptr ? lilv_uis_get (uis, lilv_uis_begin (uis)) : nullptr;

        if (ui == nullptr)
        {
            lilv_uis_free (uis);
            ADD_FAILURE() << "the plug-in names no UI";
            return;
        }

        auto* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
        auto* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
        library = dlopen (binary, RTLD_NOW | RTLD_LOCAL);
        const std::string bundlePath = bundle;
        lilv_free (binary);
        lilv_free (bundle);
        lilv_uis_free (uis);

        const auto descriptorOf = library != nullptr ? (LV2UI_DescriptorFunction) dlsym (library, "lv2ui_descriptor") : nullptr;
        descriptor = descriptorOf != nullptr ? descriptorOf (0) : nullptr;

        if (descriptor == nullptr)
        {
            ADD_FAILURE() << "no UI descriptor in the bundle's binary";
            return;
        }

        // A host survives X errors from a plug-in's windows; the test counts them instead.
        previousErrorHandler = XSetErrorHandler (countXError);

        display = XOpenDisplay (nullptr);

        if (display == nullptr)
        {
            ADD_FAILURE() << "no X display";
            return;
        }

        XSetWindowAttributes attributes {};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel (display, DefaultScreen (display));
        window = XCreateWindow (display, DefaultRootWindow (display), area.getX(), area.getY(), (unsigned) area.getWidth(),
                                (unsigned) area.getHeight(), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised (display, window);
        XSync (display, False);

        parentFeature = { LV2_UI__parent, reinterpret_cast<void*> (window) };
        instanceFeature = { LV2_INSTANCE_ACCESS_URI, rig.handle() };
        mapFeature = { LV2_URID__map, &lv2.urids.mapFeature };
        idleFeature = { LV2_UI__idleInterface, nullptr };
        const LV2_Feature* features[] { &parentFeature, &instanceFeature, &mapFeature, &idleFeature, nullptr };

        LV2UI_Widget widget = nullptr;
        handle = descriptor->instantiate (descriptor, pluginUri, bundlePath.c_str(), writeFromUi, this, &widget, features);
        idle = handle != nullptr ? static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface))
                                 : nullptr;

        if (handle == nullptr || idle == nullptr)
            ADD_FAILURE() << "the UI did not open";
    }

    ~Lv2Editor()
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);

        if (display != nullptr)
        {
            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }

        if (library != nullptr)
            dlclose (library);

        XSetErrorHandler (previousErrorHandler);
    }

    Lv2Editor (const Lv2Editor&) = delete;
    Lv2Editor& operator= (const Lv2Editor&) = delete;

    bool open() const { return handle != nullptr && idle != nullptr; }

    juce::Point<int> origin() const { return area.getPosition(); }

    /** X errors any window in this process caused while the editor was open. */
    static inline int xErrors = 0;

    /** The host's loop for a while: the UI's idle call, as often as a host's timer calls it. */
    void pumpFor (std::chrono::milliseconds time)
    {
        const auto until = std::chrono::steady_clock::now() + time;

        do
        {
            if (open())
                idle->idle (handle);

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        } while (std::chrono::steady_clock::now() < until);
    }

    /** Port writes the UI asked the host for (parameter changes go to the instance directly). */
    int writes = 0;

private:
    static void writeFromUi (LV2UI_Controller self, uint32_t, uint32_t, uint32_t, const void*)
    {
        ++static_cast<Lv2Editor*> (self)->writes;
    }

    static int countXError (Display*, XErrorEvent* error)
    {
        ++xErrors;
        std::fprintf (stderr, "X error %d, request %d.%d, resource 0x%lx\n", (int) error->error_code, (int) error->request_code,
                      (int) error->minor_code, error->resourceid);
        return 0;
    }

    juce::Rectangle<int> area;
    XErrorHandler previousErrorHandler = nullptr;
    Display* display = nullptr;
    Window window = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle handle = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    LV2_Feature parentFeature {}, instanceFeature {}, mapFeature {}, idleFeature {};
};
} // namespace veltrane::test
