# Compiler launcher and optional sanitizer build.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
    set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

set(VELTRANE_SANITIZE "" CACHE STRING "Sanitizers to build with, e.g. address,undefined")
if(VELTRANE_SANITIZE)
    add_compile_options(-fsanitize=${VELTRANE_SANITIZE} -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${VELTRANE_SANITIZE})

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

# Coverage-guided fuzzing (clang's libFuzzer): everything is instrumented for coverage, and the
# fuzz targets link the fuzzer's main. Usually combined with VELTRANE_SANITIZE=address,undefined.
option(VELTRANE_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(VELTRANE_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VELTRANE_FUZZ needs clang (configure with CC=clang CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
