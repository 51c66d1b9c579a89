# Opens the built module's shared object directly and drives it through the VST3 interface
# headers that JUCE ships, no JUCE code on the host side: its factory, and hostile states, long
# blocks and class indices handed to it as a careless host or a crafted project file would.
veltrane_test(veltrane_factory_tests LEVEL module SOURCES host/FactoryTests.cpp host/ModuleSafetyTests.cpp)
target_compile_definitions(veltrane_factory_tests PRIVATE
    VELTRANE_MODULE_BINARY="$<TARGET_FILE:VeltranePitchedDelay_VST3>")
