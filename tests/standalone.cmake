# The standalone application started as a user starts it, on a dummy JACK server the test runs, in
# the suite's virtual display; and without a display.
veltrane_host_test(veltrane_standalone_tests host/StandaloneTests.cpp)
target_link_libraries(veltrane_standalone_tests PRIVATE veltrane::jack)
target_compile_definitions(veltrane_standalone_tests PRIVATE VELTRANE_STANDALONE="${VELTRANE_STANDALONE}")
add_dependencies(veltrane_standalone_tests VeltranePitchedDelay_Standalone)
veltrane_discovered_test_properties(veltrane_standalone_tests [[RESOURCE_LOCK display LABELS "host;gui"]])
