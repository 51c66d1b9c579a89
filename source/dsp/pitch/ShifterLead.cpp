#include "ShifterLead.h"

#include <algorithm>
#include <thread>

namespace
{
constexpr int eventCapacity = 256;
} // namespace

ShifterLead::ShifterLead() = default;
ShifterLead::~ShifterLead() = default;

void ShifterLead::prepare (int hostRate, size_t channels, int step, int lowestStep, int highestStep, int leadSamples)
{
    release();
    shifter.prepare (hostRate, channels, step, lowestStep, highestStep);
    numChannels = channels;
    lead = juce::jmax (0, leadSamples);

    // Four of the stretcher's feed units: the most the audio thread can find itself waiting for
    // when it catches up while the worker is in the middle of one.
    const auto factors = HostRateShifter::rateFactorsFor (hostRate);
    slice = juce::jmax (8, 4 * (int) RubberBandCore::feedUnit * factors.decimation / factors.oversampling);

    const auto capacity = lead + maxSamplesPerCall + slice + 16;

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        inputs.push_back (std::make_unique<FloatFifo> (capacity));
        outputs.push_back (std::make_unique<FloatFifo> (capacity));
        sliceIn.emplace_back ((size_t) slice, 0.0f);
        sliceOut.emplace_back ((size_t) slice, 0.0f);
    }

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        sliceInPointers.push_back (sliceIn[ch].data());
        sliceOutPointers.push_back (sliceOut[ch].data());
    }

    eventFifo = std::make_unique<juce::AbstractFifo> (eventCapacity);
    events.assign ((size_t) eventCapacity, Event {});
    requestedStep = sentStep = step;
    catchUps.store (0, std::memory_order_relaxed);
    resetAll();
}

void ShifterLead::release() noexcept
{
    shifter.release();
    inputs.clear();
    outputs.clear();
    eventFifo.reset();
    events.clear();
    sliceIn.clear();
    sliceOut.clear();
    sliceInPointers.clear();
    sliceOutPointers.clear();
    numChannels = 0;
}

void ShifterLead::resetAll()
{
    if (eventFifo == nullptr)
        return;

    for (auto& fifo : inputs)
        fifo->reset();

    // The lead: what comes out while the first input is still on its way through.
    for (auto& fifo : outputs)
    {
        fifo->reset();
        fifo->writeSilence (lead);
    }

    eventFifo->reset();
    pushed = consumed = 0;
    silenceOwed = 0;
    sentStep = requestedStep;
    shifter.getCore().setPitchStep (requestedStep);
    restartShifter (true);
}

// The stretcher's output depends on where its frames fall on the signal. The tap feeds it the
// lead earlier than it would without one, so after a reset it first runs that much silence,
// whose output nobody takes: the signal then falls on its frames exactly as without a lead.
void ShifterLead::restartShifter (bool runIn) noexcept
{
    shifter.reset();

    if (! runIn)
        return;

    for (auto& in : sliceIn)
        std::fill (in.begin(), in.end(), 0.0f);

    for (int done = 0; done < lead;)
    {
        const auto n = juce::jmin (slice, lead - done);
        shifter.process (sliceInPointers.data(), sliceOutPointers.data(), (size_t) n);
        done += n;
    }
}

void ShifterLead::setPitchStep (int step) noexcept
{
    requestedStep = juce::jlimit (shifter.getCore().getLowestStep(), shifter.getCore().getHighestStep(), step);
}

void ShifterLead::pushEvent (const Event& event) noexcept
{
    // Only when nobody has worked the stream for a long time: work it up to here, which is where
    // this event falls, so the slices are cut where they would have been.
    if (eventFifo->getFreeSpace() == 0)
        workWhile ([this] { return eventFifo->getFreeSpace() == 0; }, true);

    const auto scope = eventFifo->write (1);

    if (scope.blockSize1 > 0)
        events[(size_t) scope.startIndex1] = event;
}

void ShifterLead::restart (bool runIn) noexcept
{
    if (eventFifo == nullptr)
        return;

    pushEvent ({ pushed, requestedStep, true, runIn });
    sentStep = requestedStep;
    silenceOwed = lead;
}

void ShifterLead::process (const float* const* input, float* const* output, int numSamples) noexcept
{
    if (eventFifo == nullptr || numSamples < 1 || numSamples > maxSamplesPerCall)
        return;

    if (requestedStep != sentStep)
    {
        pushEvent ({ pushed, requestedStep, false });
        sentStep = requestedStep;
    }

    if (inputs.back()->getFreeSpace() < numSamples)
        workWhile ([&] { return inputs.back()->getFreeSpace() < numSamples; }, true);

    // Every channel is written before the last one says the input is there.
    for (size_t ch = 0; ch < numChannels; ++ch)
        inputs[ch]->write (input[ch], numSamples);

    pushed += (uint64_t) numSamples;
    workUntilReady (numSamples);

    for (size_t ch = 0; ch < numChannels; ++ch)
    {
        const auto n = outputs[ch]->read (output[ch], numSamples);

        if (n < numSamples)
            std::fill_n (output[ch] + n, numSamples - n, 0.0f);

        if (silenceOwed > 0)
            std::fill_n (output[ch], juce::jmin (silenceOwed, numSamples), 0.0f);
    }

    silenceOwed = juce::jmax (0, silenceOwed - numSamples);
}

void ShifterLead::workUntilReady (int numSamples) noexcept
{
    if (outputs.back()->getNumReady() >= numSamples)
        return;

    // A lead shorter than a slice (none at all, say) cannot wait for whole slices.
    const auto worked = workWhile ([&] { return outputs.back()->getNumReady() < numSamples; }, lead < slice);

    if (worked && ! inStep.load (std::memory_order_relaxed))
        catchUps.fetch_add (1, std::memory_order_relaxed);
}

bool ShifterLead::workAhead() noexcept
{
    if (inStep.load (std::memory_order_relaxed) || busy.test_and_set (std::memory_order_acquire))
        return false;

    const auto worked = eventFifo != nullptr && workSlice (false);
    releaseWork();
    return worked;
}

void ShifterLead::takeWork() noexcept
{
    // A slice is a few feed units of the stretcher: spin a little, then give the core away.
    for (int spins = 0; busy.test_and_set (std::memory_order_acquire); ++spins)
        if (spins >= 64)
            std::this_thread::yield();
}

// One slice: from where the stream has been worked to the next point of the grid or the next
// event, whichever comes first. Pitch moves and restarts take effect where they were asked for.
bool ShifterLead::workSlice (bool mayCutShort) noexcept
{
    // The input first: an event is always queued before the input that follows it.
    const auto available = (uint64_t) inputs.back()->getNumReady();
    const auto start = consumed;
    auto end = (start / (uint64_t) slice + 1) * (uint64_t) slice;

    while (eventFifo->getNumReady() > 0)
    {
        int index = 0, size1 = 0, index2 = 0, size2 = 0;
        eventFifo->prepareToRead (1, index, size1, index2, size2);
        const auto& event = events[(size_t) index];

        if (event.position > start)
        {
            end = std::min (end, event.position);
            break;
        }

        shifter.getCore().setPitchStep (event.step);

        if (event.restart)
            restartShifter (event.runIn);

        eventFifo->finishedRead (1);
    }

    if (start + available < end)
    {
        if (! mayCutShort || available == 0)
            return false;

        end = start + available;
    }

    const auto n = (int) (end - start);

    for (size_t ch = 0; ch < numChannels; ++ch)
        inputs[ch]->read (sliceIn[ch].data(), n);

    // Even input whose output a later restart silences goes through: the stretcher does not
    // forget everything on a reset, so skipping it would change what comes after.
    shifter.process (sliceInPointers.data(), sliceOutPointers.data(), (size_t) n);

    for (size_t ch = 0; ch < numChannels; ++ch)
        outputs[ch]->write (sliceOut[ch].data(), n);

    consumed = end;
    return true;
}
