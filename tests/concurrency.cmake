# The audio thread against the message thread (state, automation, the editor). Built with
# ThreadSanitizer in CI; it opens editor windows, so it takes the display.
veltrane_unit_test(veltrane_concurrency_tests unit/ConcurrencyTests.cpp)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
    ${CMAKE_CURRENT_BINARY_DIR}/veltrane_concurrency_display.cmake)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/veltrane_concurrency_display.cmake
    "foreach(test IN LISTS veltrane_concurrency_tests_TESTS)\n"
    "    set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK display)\n"
    "endforeach()\n")
