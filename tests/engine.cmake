# Pitch shifter and delay engine, on the real RubberBand stretcher.
veltrane_test(veltrane_pitch_shifter_tests LEVEL unit SOURCES unit/PitchShifterTests.cpp)
veltrane_test(veltrane_delay_engine_tests LEVEL unit SOURCES unit/DelayEngineTests.cpp)
