# Fuzzing: saved states as the host hands them over, and text typed or pasted into a value label.
# The fuzz targets exist only in a clang build configured with VELTRANE_FUZZ=ON (usually with
# VELTRANE_SANITIZE=address,undefined); scripts/fuzz runs them for a while, and the "fuzz" tests
# run each once over its seeds and the inputs that once broke it.

# Remakes the state seeds from the plug-in itself (see fuzz/README.md). Built only on request.
add_executable(veltrane_fuzz_state_seeds EXCLUDE_FROM_ALL fuzz/MakeStateSeeds.cpp)
target_link_libraries(veltrane_fuzz_state_seeds PRIVATE veltrane::plugin)

if(VELTRANE_FUZZ)
    # Any report stops the run; the tree's sanitizer suppressions (code that is not ours) still apply.
    set(ubsan_options "halt_on_error=1:print_stacktrace=1")
    set(lsan_options "print_suppressions=0")
    set(suppressions ${CMAKE_CURRENT_SOURCE_DIR}/sanitizers)
    string(APPEND ubsan_options ":suppressions=${suppressions}/ubsan.supp")
    string(APPEND lsan_options ":suppressions=${suppressions}/lsan.supp")
    set(VELTRANE_FUZZ_ENVIRONMENT
        "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1"
        "UBSAN_OPTIONS=${ubsan_options}"
        "LSAN_OPTIONS=${lsan_options}")

    function(veltrane_fuzz_target name source corpus)
        add_executable(${name} ${source})
        target_link_libraries(${name} PRIVATE veltrane::plugin)
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
        # libFuzzer's main with the sanitizer runtimes linked in statically: a fuzz target loads
        # no plug-in module, and the runtime then comes first whatever the tree's default is.
        target_link_options(${name} PRIVATE -fsanitize=fuzzer -static-libsan)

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
