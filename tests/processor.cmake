# The processor: lifecycle, the block processing chain and the echo loop it runs, in-process and
# through the built VST3.
veltrane_test(veltrane_processor_tests LEVEL unit SOURCES unit/ProcessorTests.cpp)

# The pitched repeats: when, how loud and at which pitch each echo comes back.
veltrane_test(veltrane_echo_tests LEVEL unit SOURCES unit/ProcessorEchoTests.cpp unit/ProcessorMovesTests.cpp unit/ShifterSleepTests.cpp)

# Ten minutes of audio per mode: the slow one, kept apart so the others stay quick to run by hand, and
# labelled slow so it can be left out of a quick run (ctest -LE slow).
veltrane_test(veltrane_processor_stability_tests LEVEL unit SOURCES unit/ProcessorStabilityTests.cpp LABELS unit slow)

# The same musical results through the built VST3, as a host runs it.
veltrane_test(veltrane_host_processing_tests LEVEL host SOURCES host/HostProcessingTests.cpp)

# The stretcher's worker: real time against offline, a stalled worker, and the thread's lifetime.
veltrane_test(veltrane_realtime_worker_tests LEVEL unit SOURCES unit/RealtimeWorkerTests.cpp)

# Sync: note lengths at the host's tempo, the repeats on the grid, a tempo ramp, older states.
veltrane_test(veltrane_tempo_sync_tests LEVEL unit SOURCES unit/TempoSyncTests.cpp)
target_compile_definitions(veltrane_tempo_sync_tests PRIVATE
    VELTRANE_STATE_BEFORE_SYNC="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/state-before-sync.state")

# Presets: the factory table, the user's preset files, bad files.
veltrane_test(veltrane_preset_tests LEVEL unit SOURCES unit/PresetTests.cpp)
