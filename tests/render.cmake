# The renderer end to end: veltrane-render run as a process on files it reads and writes.
veltrane_test(veltrane_render_tests LEVEL host SOURCES
    render/RenderEchoTests.cpp
    render/RenderCommandLineTests.cpp
    render/RenderFilesTests.cpp
    render/RenderPresetTests.cpp)
target_compile_definitions(veltrane_render_tests PRIVATE
    VELTRANE_RENDER_EXECUTABLE="$<TARGET_FILE:veltrane-render>")
target_link_libraries(veltrane_render_tests PRIVATE veltrane::sndfile)   # writes the input encodings
add_dependencies(veltrane_render_tests veltrane-render)
# The factory presets' table is header-only: the preset tests read it as the renderer does.
target_include_directories(veltrane_render_tests PRIVATE ${PROJECT_SOURCE_DIR}/source)
