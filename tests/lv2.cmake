# The LV2 bundle loaded through lilv as an LV2 host loads it, compared with the VST3 through
# JUCE's hosting in the same program.
veltrane_test(veltrane_lv2_tests LEVEL host SOURCES host/Lv2HostTests.cpp)
target_link_libraries(veltrane_lv2_tests PRIVATE veltrane::lilv)
target_compile_definitions(veltrane_lv2_tests PRIVATE VELTRANE_LV2_BUNDLE="${VELTRANE_LV2_BUNDLE}")
add_dependencies(veltrane_lv2_tests VeltranePitchedDelay_LV2)
