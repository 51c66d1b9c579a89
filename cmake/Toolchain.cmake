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
