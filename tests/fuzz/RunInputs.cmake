# Runs a fuzz target once over every file in the given directories, as a regression check.
#   cmake -DFUZZER=<target file> "-DDIRS=<dir>;<dir>" -P RunInputs.cmake
# Files are named one by one, so libFuzzer runs each once and never writes into the directories.
set(inputs "")
foreach(dir IN LISTS DIRS)
    if(EXISTS "${dir}")
        file(GLOB found LIST_DIRECTORIES false "${dir}/*")
        list(FILTER found EXCLUDE REGEX "/README[^/]*$")
        list(APPEND inputs ${found})
    endif()
endforeach()

list(LENGTH inputs count)
if(count EQUAL 0)
    message(FATAL_ERROR "no inputs found in ${DIRS}")
endif()
list(SORT inputs)

message(STATUS "running ${FUZZER} over ${count} inputs")
execute_process(COMMAND "${FUZZER}" ${inputs} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${FUZZER} failed on one of its inputs (exit ${result})")
endif()
