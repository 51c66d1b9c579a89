# Opens the built module's shared object directly and drives it through the VST3 interface
# headers that JUCE ships, no JUCE code on the host side: its factory, and hostile states, long
# blocks and class indices handed to it as a careless host or a crafted project file would.
set(VELTRANE_VST3_SDK "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")

add_executable(veltrane_factory_tests host/FactoryTests.cpp host/ModuleSafetyTests.cpp)
target_include_directories(veltrane_factory_tests SYSTEM PRIVATE ${VELTRANE_VST3_SDK})
target_include_directories(veltrane_factory_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
target_compile_definitions(veltrane_factory_tests PRIVATE
    VELTRANE_MODULE_BINARY="$<TARGET_FILE:VeltranePitchedDelay_VST3>")
target_link_libraries(veltrane_factory_tests PRIVATE GTest::gtest_main ${CMAKE_DL_LIBS})
add_dependencies(veltrane_factory_tests VeltranePitchedDelay_VST3)
gtest_discover_tests(veltrane_factory_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS host)
