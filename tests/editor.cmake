# The editor: rendered in-process, hosted through the built VST3, and driven with a real mouse and
# keyboard in a window under the display (scripts/with-display provides one when there is none).

# In-process: painting, artwork, labels and text entry.
veltrane_unit_test(veltrane_editor_tests
    gui/EditorRenderingTests.cpp
    gui/EditorTextEntryTests.cpp)
target_compile_definitions(veltrane_editor_tests PRIVATE
    VELTRANE_ARTWORK_PNG="${CMAKE_SOURCE_DIR}/resources/background.png")
