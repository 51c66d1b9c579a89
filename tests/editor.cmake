# The editor: rendered in-process, hosted through the built VST3, and driven with a real mouse and
# keyboard in a window under the display (scripts/with-display provides one when there is none).

# In-process: painting, artwork, labels and text entry.
veltrane_test(veltrane_editor_tests LEVEL unit SOURCES
    gui/EditorPresetBarTests.cpp
    gui/EditorRenderingTests.cpp
    gui/EditorSyncTests.cpp
    gui/EditorTextEntryTests.cpp)
target_compile_definitions(veltrane_editor_tests PRIVATE
    VELTRANE_ARTWORK_PNG="${CMAKE_SOURCE_DIR}/resources/background.png")

# Host level: the built module's view opened and resized through JUCE's VST3 hosting. It puts a
# window on the display, so it never runs beside the tests that drive the mouse.
veltrane_test(veltrane_editor_host_tests LEVEL host SOURCES gui/EditorHostTests.cpp LOCK display TIMEOUT 120)

# As a person uses it: the editor host tool opens the built module's editor in a window, xdotool
# moves the X server's mouse and types on its keyboard, and the window's pixels (read with
# ImageMagick's import) are compared with the same editor rendered in-process. One window and one
# mouse, so these never run beside another test that uses the display.
veltrane_test(veltrane_editor_gui_tests LEVEL unit SOURCES gui/EditorInteractionTests.cpp
              LABELS gui LOCK display TIMEOUT 180)
add_dependencies(veltrane_editor_gui_tests veltrane_editor_host VeltranePitchedDelay_VST3
                 VeltranePitchedDelay_LV2 VeltranePitchedDelay_Standalone)
find_package(X11 REQUIRED)
target_link_libraries(veltrane_editor_gui_tests PRIVATE veltrane::lilv X11::X11 ${CMAKE_DL_LIBS})
target_compile_definitions(veltrane_editor_gui_tests PRIVATE
    VELTRANE_EDITOR_HOST="$<TARGET_FILE:veltrane_editor_host>"
    VELTRANE_LV2_BUNDLE="${VELTRANE_LV2_BUNDLE}"
    VELTRANE_STANDALONE="${VELTRANE_STANDALONE}")
