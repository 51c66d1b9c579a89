// The editor as a VST3 host sees it: the built module loaded through JUCE's VST3 hosting, its view
// opened in a window on the display, and the host trying to resize it.

#include <gtest/gtest.h>

#include "PluginHost.h"

namespace
{
void letTheWindowSettle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
}
} // namespace

TEST (HostedEditor, Is800By600AndTheHostCannotResizeIt)
{
    juce::String error;
    auto plugin = veltrane::loadPlugin (veltrane::getBuiltBundle(), 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->hasEditor());

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 800);
    EXPECT_EQ (editor->getHeight(), 600);
    EXPECT_FALSE (editor->isResizable());

    {
        juce::DocumentWindow window ("host", juce::Colours::black, 0, true);
        window.setUsingNativeTitleBar (false);
        window.setTitleBarHeight (0);
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (20, 20);
        window.setVisible (true);
        letTheWindowSettle();

        // The plug-in's own window sits inside the host's view at the size the plug-in asked for.
        ASSERT_EQ (editor->getNumChildComponents(), 1);
        auto* pluginView = editor->getChildComponent (0);
        EXPECT_EQ (pluginView->getBounds().toString(), "0 0 800 600");

        // A host that tries another size gets the plug-in's fixed size back.
        editor->setSize (1000, 700);
        letTheWindowSettle();
        EXPECT_EQ (pluginView->getBounds().toString(), "0 0 800 600");

        editor->setSize (640, 480);
        letTheWindowSettle();
        EXPECT_EQ (pluginView->getBounds().toString(), "0 0 800 600");

        window.clearContentComponent();
    }

    editor = nullptr;
}
