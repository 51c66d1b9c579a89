# Fuzzing: saved states as the host hands them over, and text typed or pasted into a value label.
# The fuzz targets exist only in a clang build configured with VELTRANE_FUZZ=ON (usually with
# VELTRANE_SANITIZE=address,undefined); scripts/fuzz runs them for a while, and the "fuzz" tests
# run each once over its seeds and the inputs that once broke it.

# Remakes the state seeds from the plug-in itself (see fuzz/README.md). Built only on request.
add_executable(veltrane_fuzz_state_seeds EXCLUDE_FROM_ALL fuzz/MakeStateSeeds.cpp)
target_link_libraries(veltrane_fuzz_state_seeds PRIVATE veltrane::plugin)

if(VELTRANE_FUZZ)
    # The runtimes' options of cmake/Toolchain.cmake.
    set(VELTRANE_FUZZ_ENVIRONMENT
        "ASAN_OPTIONS=${VELTRANE_FUZZ_ASAN_OPTIONS}"
        "UBSAN_OPTIONS=${VELTRANE_UBSAN_OPTIONS}"
        "LSAN_OPTIONS=${VELTRANE_LSAN_OPTIONS}")

    function(veltrane_fuzz_target name source corpus)
        add_executable(${name} ${source})
        target_link_libraries(${name} PRIVATE veltrane::plugin)
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
        target_link_options(${name} PRIVATE ${VELTRANE_FUZZER_LINK_OPTIONS})

        set(dirs "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${corpus}"
                 "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions/${name}")
        add_test(NAME ${name}_inputs
                 COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> "-DDIRS=${dirs}"
                         -P ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/RunInputs.cmake
                 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${name}_inputs PROPERTIES LABELS fuzz TIMEOUT 300
                             ENVIRONMENT "${VELTRANE_FUZZ_ENVIRONMENT}")
    endfunction()

    veltrane_fuzz_target(veltrane_fuzz_state fuzz/StateFuzzer.cpp state)
    veltrane_fuzz_target(veltrane_fuzz_typed_value fuzz/TypedValueFuzzer.cpp typed_value)
endif()
