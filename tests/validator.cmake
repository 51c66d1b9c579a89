# A validator's battery against the built VST3 through JUCE's VST3 hosting; it opens no window.
veltrane_test(veltrane_validator_tests LEVEL host SOURCES host/ValidatorTests.cpp)
