# The processor: lifecycle, the block processing chain and the echo loop it runs, in-process and
# through the built VST3.
veltrane_unit_test(veltrane_processor_tests
    unit/ProcessorTests.cpp
    unit/ProcessorEchoTests.cpp)

# Replaces the C allocator with counting versions, so it gets an executable of its own.
veltrane_unit_test(veltrane_processor_allocation_tests unit/ProcessorAllocationTests.cpp)
