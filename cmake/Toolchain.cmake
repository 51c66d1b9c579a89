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
