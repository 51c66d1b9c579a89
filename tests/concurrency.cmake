# The audio thread against the message thread (state, automation, the editor). Built with
# ThreadSanitizer in CI; it opens editor windows, so it takes the display.
veltrane_test(veltrane_concurrency_tests LEVEL unit SOURCES unit/ConcurrencyTests.cpp LOCK display)
