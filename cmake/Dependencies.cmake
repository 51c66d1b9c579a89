find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(RUBBERBAND REQUIRED IMPORTED_TARGET rubberband>=3.1)
add_library(veltrane::rubberband ALIAS PkgConfig::RUBBERBAND)

# Debian's JUCE takes these codecs from the system instead of bundling them.
pkg_check_modules(SYSTEM_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib)
add_library(veltrane::system_codecs ALIAS PkgConfig::SYSTEM_CODECS)

# The framework's plug-in wrappers, built from a patched copy.
include(${CMAKE_CURRENT_LIST_DIR}/JucePatches.cmake)

# The framework's own sources compile without warnings: they are the framework's, not ours, and
# would bury ours (GCC 12 alone flags its listener lists with -Wdangling-pointer dozens of times;
# clang flags its JACK and ALSA shims). Our sources keep every warning, the framework's headers
# included.
file(GLOB _veltrane_framework_sources "${JUCE_MODULES_DIR}/*/juce_*.cpp" "${_veltrane_patched_client}/*.cpp")
set_source_files_properties(${_veltrane_framework_sources} PROPERTIES COMPILE_OPTIONS -w)

# The renderer reads its input through libsndfile: the WAV encodings, AIFF/AIFC, FLAC, Ogg
# Vorbis, Opus and MP3 that musicians have.
if(VELTRANE_TESTS)
    pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile>=1.1)
    add_library(veltrane::sndfile ALIAS PkgConfig::SNDFILE)
endif()

# Host-side libraries for the LV2 and standalone tests: lilv loads the bundle as LV2 hosts do,
# JACK carries audio to and from the standalone application.
if(VELTRANE_TESTS)
    pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0 lv2)
    add_library(veltrane::lilv ALIAS PkgConfig::LILV)
    pkg_check_modules(JACK REQUIRED IMPORTED_TARGET jack)
    add_library(veltrane::jack ALIAS PkgConfig::JACK)
endif()
