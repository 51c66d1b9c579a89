# The audio thread against the message thread (state, automation, the editor). Built with
# ThreadSanitizer in CI; it opens editor windows, so it takes the display.
veltrane_unit_test(veltrane_concurrency_tests unit/ConcurrencyTests.cpp)
veltrane_discovered_test_properties(veltrane_concurrency_tests "RESOURCE_LOCK display")
