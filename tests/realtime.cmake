# Real-time safety of the audio thread: replaces the C allocator and the pthread lock calls with
# counting versions, so it gets an executable of its own.
veltrane_test(veltrane_realtime_safety_tests LEVEL unit SOURCES unit/RealtimeSafetyTests.cpp)
target_link_libraries(veltrane_realtime_safety_tests PRIVATE ${CMAKE_DL_LIBS})
