# The processor: lifecycle, the block processing chain and the echo loop it runs, in-process and
# through the built VST3.
veltrane_unit_test(veltrane_processor_tests
    unit/ProcessorTests.cpp
    unit/ProcessorEchoTests.cpp)

# Ten minutes of audio per mode: the slow one, kept apart so the others stay quick to run by hand, and
# labelled slow so the sanitizer run leaves it out.
veltrane_unit_test(veltrane_processor_stability_tests unit/ProcessorStabilityTests.cpp)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_CURRENT_BINARY_DIR}/veltrane_processor_stability_labels.cmake)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/veltrane_processor_stability_labels.cmake
    "foreach(test IN LISTS veltrane_processor_stability_tests_TESTS)\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES LABELS \"unit;slow\")\n"
    "endforeach()\n")

# The same musical results through the built VST3, as a host runs it.
veltrane_host_test(veltrane_host_processing_tests host/HostProcessingTests.cpp)
