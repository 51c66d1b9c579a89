# JUCE's hosting side (VST3 scanning and loading, audio file formats, GUI) compiled once into a
# static library; every tool and host-level test links veltrane::host instead of the modules.
set(VELTRANE_HOST_DEFINITIONS
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_AU=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1)

add_library(veltrane_host_modules STATIC tools/common/PluginHost.cpp)
target_compile_definitions(veltrane_host_modules PUBLIC ${VELTRANE_HOST_DEFINITIONS})
target_link_libraries(veltrane_host_modules
    PRIVATE
        juce::juce_audio_utils
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_extra
        juce::juce_dsp
        juce::juce_recommended_config_flags
    PUBLIC
        veltrane::system_codecs)

add_library(veltrane_host INTERFACE)
add_library(veltrane::host ALIAS veltrane_host)
set_source_files_properties(${CMAKE_SOURCE_DIR}/tools/common/PluginHost.cpp PROPERTIES
    COMPILE_DEFINITIONS "VELTRANE_BUILT_BUNDLE=\"${VELTRANE_VST3_BUNDLE}\"")
add_dependencies(veltrane_host_modules VeltranePitchedDelay_VST3)

target_include_directories(veltrane_host INTERFACE
    $<TARGET_PROPERTY:veltrane_host_modules,INCLUDE_DIRECTORIES>
    ${CMAKE_SOURCE_DIR}/tools/common)
target_compile_definitions(veltrane_host INTERFACE
    $<TARGET_PROPERTY:veltrane_host_modules,COMPILE_DEFINITIONS>)
target_link_libraries(veltrane_host INTERFACE veltrane_host_modules)
