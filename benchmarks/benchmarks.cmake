# The processor's cost against the bare RubberBand stretcher. Built with the tests, run by hand (not by ctest):
#   build/benchmarks/veltrane_benchmarks
find_package(benchmark REQUIRED)

add_executable(veltrane_benchmarks ${CMAKE_CURRENT_SOURCE_DIR}/ProcessorBenchmarks.cpp)
target_link_libraries(veltrane_benchmarks PRIVATE veltrane::plugin veltrane::rubberband benchmark::benchmark)
target_include_directories(veltrane_benchmarks PRIVATE
    ${PROJECT_SOURCE_DIR}/tools/common     # the play head
    ${PROJECT_SOURCE_DIR}/tests/support)   # the noise blocks
