# The standalone application started as a user starts it, on a dummy JACK server the test runs, in
# the suite's virtual display; and without a display.
veltrane_test(veltrane_standalone_tests LEVEL host SOURCES host/StandaloneTests.cpp LABELS host gui LOCK display)
target_link_libraries(veltrane_standalone_tests PRIVATE veltrane::jack)
target_compile_definitions(veltrane_standalone_tests PRIVATE VELTRANE_STANDALONE="${VELTRANE_STANDALONE}")
add_dependencies(veltrane_standalone_tests VeltranePitchedDelay_Standalone)
