# The plug-in wrappers that ship inside the module are compiled from a copy of the framework's
# juce_audio_plugin_client in the build tree, with the patches in cmake/patches applied in order.
# The system's module sources stay untouched; only the wrapper targets read the copy, so the
# framework modules are still compiled once per build.
#
# A patch that does not apply exactly (another framework version, a changed context) stops the
# configure step: the fixes must never drop out of a build silently.

file(GLOB VELTRANE_JUCE_PATCHES CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/patches/*.patch")
list(SORT VELTRANE_JUCE_PATCHES)

set(_veltrane_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_veltrane_patched_modules "${CMAKE_BINARY_DIR}/juce-patched")
set(_veltrane_patched_client "${_veltrane_patched_modules}/juce_audio_plugin_client")

# The copy is rebuilt only when the framework or a patch changes, so reconfiguring does not
# recompile the wrappers.
set(_veltrane_patch_stamp "JUCE ${JUCE_VERSION} ${_veltrane_client_source}")
foreach(_patch IN LISTS VELTRANE_JUCE_PATCHES)
    file(SHA256 "${_patch}" _hash)
    string(APPEND _veltrane_patch_stamp "\n${_patch} ${_hash}")
endforeach()

set(_stamp_file "${_veltrane_patched_modules}/stamp")
set(_old_stamp "")
if(EXISTS "${_stamp_file}")
    file(READ "${_stamp_file}" _old_stamp)
endif()

if(NOT _old_stamp STREQUAL _veltrane_patch_stamp)
    find_program(VELTRANE_PATCH_PROGRAM patch REQUIRED)
    file(REMOVE_RECURSE "${_veltrane_patched_modules}")
    file(COPY "${_veltrane_client_source}" DESTINATION "${_veltrane_patched_modules}")

    foreach(_patch IN LISTS VELTRANE_JUCE_PATCHES)
        execute_process(
            COMMAND "${VELTRANE_PATCH_PROGRAM}" -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch
                    -d "${_veltrane_patched_modules}" -i "${_patch}"
            RESULT_VARIABLE _result
            OUTPUT_VARIABLE _output
            ERROR_VARIABLE _output)
        if(NOT _result EQUAL 0)
            file(REMOVE_RECURSE "${_veltrane_patched_modules}")
            message(FATAL_ERROR
                "Framework patch ${_patch} does not apply to ${_veltrane_client_source} "
                "(JUCE ${JUCE_VERSION}). Check whether this version still has the fault; "
                "port or drop the patch and its tests.\n${_output}")
        endif()
    endforeach()

    # The copy keeps the framework's timestamps; newer ones make the build recompile the wrappers.
    file(GLOB_RECURSE _copied "${_veltrane_patched_client}/*")
    file(TOUCH_NOCREATE ${_copied})

    file(WRITE "${_stamp_file}" "${_veltrane_patch_stamp}")
    message(STATUS "Framework plug-in wrappers patched in ${_veltrane_patched_client}")
endif()

# Every wrapper compiles its sources from the copy.
foreach(_kind IN ITEMS VST3 LV2 Standalone)
    if(TARGET juce_audio_plugin_client_${_kind})
        get_target_property(_sources juce_audio_plugin_client_${_kind} INTERFACE_SOURCES)
        list(TRANSFORM _sources REPLACE "^${_veltrane_client_source}/" "${_veltrane_patched_client}/")
        set_property(TARGET juce_audio_plugin_client_${_kind} PROPERTY INTERFACE_SOURCES ${_sources})
    endif()
endforeach()

# The wrappers include the module's own headers both by relative path and as
# <juce_audio_plugin_client/...>: both must find the copy, or a header is read twice.
function(veltrane_use_patched_wrappers plugin_target)
    foreach(_kind IN ITEMS VST3 LV2 Standalone)
        if(TARGET ${plugin_target}_${_kind})
            target_include_directories(${plugin_target}_${_kind} BEFORE PRIVATE "${_veltrane_patched_modules}")
        endif()
    endforeach()
endfunction()
