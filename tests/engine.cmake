# Pitch shifter and delay engine, on the real RubberBand stretcher.
veltrane_unit_test(veltrane_pitch_shifter_tests unit/PitchShifterTests.cpp)
veltrane_unit_test(veltrane_delay_engine_tests unit/DelayEngineTests.cpp)
