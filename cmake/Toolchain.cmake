# Compiler launcher, and everything a sanitizer or fuzzing build is built and run with: compile and
# link flags here, the runtimes' options written to sanitizer-environment.sh in the build tree for
# the scripts that run the programs (scripts/sanitize, scripts/fuzz) and handed to the fuzz tests.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

set(VELTRANE_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(VELTRANE_SANITIZE)
    add_compile_options(-fsanitize=${VELTRANE_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${VELTRANE_SANITIZE})

    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        # Optimised enough to keep the audio tests quick, with line tables for the reports.
        foreach(_lang C CXX)
            set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "-O1 -gline-tables-only -DNDEBUG")
        endforeach()

        # lld links the instrumented binaries in a fraction of the time the default linker takes.
        find_program(VELTRANE_LLD ld.lld)
        if(VELTRANE_LLD)
            add_link_options(-fuse-ld=lld)
        endif()
    endif()

    # clang links its AddressSanitizer runtime statically into executables only, so the VST3 module
    # (linked with --no-undefined) could not resolve it; the shared runtime serves the module, the
    # tools and the tests alike, as gcc's does by default.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND VELTRANE_SANITIZE MATCHES "address")
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
                        OUTPUT_VARIABLE VELTRANE_CLANG_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
        add_link_options(-shared-libasan -Wl,-rpath,${VELTRANE_CLANG_RUNTIME_DIR})
    endif()

    # JUCE opens libX11 itself and closes it again at shutdown, before the leak check runs, so
    # what Xlib keeps for the life of the process would show up as leaks from an unknown module.
    # Linked in, it stays mapped and its own allocations can be told apart (tests/sanitizers).
    if(VELTRANE_SANITIZE MATCHES "address")
        add_link_options(LINKER:--push-state,--no-as-needed -lX11 LINKER:--pop-state)
    endif()
endif()

# The runtimes' options. Any report stops the program; the suppressions cover code that is not
# ours (tests/sanitizers). The fuzzers' inputs are bytes, not strings, so they go without the strict
# string checks the test suite runs with.
set(_veltrane_suppressions "${PROJECT_SOURCE_DIR}/tests/sanitizers")
set(VELTRANE_FUZZ_ASAN_OPTIONS "halt_on_error=1:abort_on_error=1:detect_leaks=1")
set(VELTRANE_ASAN_OPTIONS "${VELTRANE_FUZZ_ASAN_OPTIONS}:strict_string_checks=1:detect_stack_use_after_return=1")
set(VELTRANE_UBSAN_OPTIONS "halt_on_error=1:print_stacktrace=1:suppressions=${_veltrane_suppressions}/ubsan.supp")
set(VELTRANE_LSAN_OPTIONS "suppressions=${_veltrane_suppressions}/lsan.supp:print_suppressions=0")
set(VELTRANE_TSAN_OPTIONS "halt_on_error=1:second_deadlock_stack=1:suppressions=${_veltrane_suppressions}/tsan.supp")

if(VELTRANE_SANITIZE OR VELTRANE_FUZZ)
    file(WRITE "${CMAKE_BINARY_DIR}/sanitizer-environment.sh"
        "# Written by cmake/Toolchain.cmake: the sanitizer runtimes' options for this tree.\n"
        "VELTRANE_ASAN_OPTIONS='${VELTRANE_ASAN_OPTIONS}'\n"
        "VELTRANE_FUZZ_ASAN_OPTIONS='${VELTRANE_FUZZ_ASAN_OPTIONS}'\n"
        "VELTRANE_UBSAN_OPTIONS='${VELTRANE_UBSAN_OPTIONS}'\n"
        "VELTRANE_LSAN_OPTIONS='${VELTRANE_LSAN_OPTIONS}'\n"
        "VELTRANE_TSAN_OPTIONS='${VELTRANE_TSAN_OPTIONS}'\n")
endif()

# Coverage-guided fuzzing (clang's libFuzzer): everything is instrumented for coverage, and the
# fuzz targets link the fuzzer's main. Usually combined with VELTRANE_SANITIZE=address,undefined.
option(VELTRANE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(VELTRANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VELTRANE_FUZZ needs clang (configure with CC=clang CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)

    # A fuzz target links libFuzzer's main with the sanitizer runtimes in statically: it loads no
    # plug-in module, and the runtime then comes first whatever the tree's default is.
    set(VELTRANE_FUZZER_LINK_OPTIONS -fsanitize=fuzzer -static-libsan)
endif()
