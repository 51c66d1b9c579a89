# The processor: lifecycle, the block processing chain and the echo loop it runs, in-process and
# through the built VST3.
veltrane_unit_test(veltrane_processor_tests unit/ProcessorTests.cpp)

# The pitched repeats: when, how loud and at which pitch each echo comes back.
veltrane_unit_test(veltrane_echo_tests unit/ProcessorEchoTests.cpp unit/ProcessorMovesTests.cpp)

# Ten minutes of audio per mode: the slow one, kept apart so the others stay quick to run by hand, and
# labelled slow so it can be left out of a quick run (ctest -LE slow).
veltrane_unit_test(veltrane_processor_stability_tests unit/ProcessorStabilityTests.cpp)
veltrane_discovered_test_properties(veltrane_processor_stability_tests [[LABELS "unit;slow"]])

# The same musical results through the built VST3, as a host runs it.
veltrane_host_test(veltrane_host_processing_tests host/HostProcessingTests.cpp)
