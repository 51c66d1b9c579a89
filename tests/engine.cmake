# Pitch shifter and delay engine, on the real RubberBand stretcher.
veltrane_test(veltrane_pitch_shifter_tests LEVEL unit SOURCES unit/PitchShifterTests.cpp)
veltrane_test(veltrane_delay_engine_tests LEVEL unit SOURCES unit/DelayEngineTests.cpp)

# The processor's output for a fixed set of cases against the hashes in fixtures/: a change meant
# to leave the sound alone proves that it did (scripts/reference-renders writes them anew).
veltrane_test(veltrane_reference_render_tests LEVEL unit SOURCES unit/ReferenceRenderTests.cpp)
target_compile_definitions(veltrane_reference_render_tests PRIVATE
    VELTRANE_REFERENCE_RENDERS="${CMAKE_CURRENT_SOURCE_DIR}/fixtures/reference-renders.txt")

# The engine's small units through their own interfaces.
veltrane_test(veltrane_dsp_unit_tests LEVEL unit SOURCES unit/PitchUnitTests.cpp unit/DspUnitTests.cpp)
veltrane_test(veltrane_shifter_handover_tests LEVEL unit SOURCES unit/ShifterHandoverTests.cpp)
veltrane_test(veltrane_shifter_lead_tests LEVEL unit SOURCES unit/ShifterLeadTests.cpp)
