/*
 * Loads the built plug-in binary into the test process and drives it through the raw VST3
 * interfaces. The fixture opens the library once per suite, runs its entry point and keeps the
 * factory in static fields that every test in the suite shares. Vst3Component takes that factory,
 * creates and initialises its first class, and finds the audio-processor side; start has to
 * succeed before process is called. MemoryStream plays the host's byte stream for getState and
 * setState: it grows on write and reads from a position that seek moves.
 */
#pragma once

// The built module driven through the bare VST3 interfaces, as a host drives it: dlopen,
// ModuleEntry, GetPluginFactory, then components created from the factory. No framework code on
// the host side, so every byte and every call reaches the module exactly as written here.

#include <gtest/gtest.h>

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace veltrane::test
{
using namespace Steinberg;

// The module loaded once per test suite and released at its end.
class Vst3Module : public ::testing::Test
{
protected:
    using GetFactoryProc = IPluginFactory*(PLUGIN_API*) ();
    using ModuleEntryProc = bool (PLUGIN_API*) (void*);
    using ModuleExitProc = bool (PLUGIN_API*)();

    static void SetUpTestSuite()
    {
        // RTLD_NOW resolves every symbol at load time, so a module with an unresolved symbol fails
        // here with dlerror's message rather than later in the middle of a test.
        handle = dlopen (VELTRANE_MODULE_BINARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << dlerror();

        auto entry = reinterpret_cast<ModuleEntryProc> (dlsym (handle, "ModuleEntry"));
        ASSERT_NE (entry, nullptr);
        // A failed ASSERT in a void function returns only from SetUpTestSuite, so factory stays
        // null when any step up to here fails.
        ASSERT_TRUE (entry (handle));

        auto getFactory = reinterpret_cast<GetFactoryProc> (dlsym (handle, "GetPluginFactory"));
        ASSERT_NE (getFactory, nullptr);
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    static void TearDownTestSuite()
    {
        // The factory is released before ModuleExit and dlclose because its code lives in the
        // library; once the library is unmapped, a release call would jump into nothing.
        if (factory != nullptr)
            factory->release();
        factory = nullptr;

        if (handle != nullptr)
        {
            if (auto exit = reinterpret_cast<ModuleExitProc> (dlsym (handle, "ModuleExit")))
                exit();
            dlclose (handle);
        }
        handle = nullptr;
    }

    template <typename Interface>
    static Interface* query (const TUID iid)
    {
        void* result = nullptr;
        if (factory->queryInterface (iid, &result) != kResultOk)
            return nullptr;
        return static_cast<Interface*> (result);
    }

    static inline void* handle = nullptr;
    static inline IPluginFactory* factory = nullptr;
};

// A host's memory stream: what a project file hands to setState, and what getState writes into.
class MemoryStream : public IBStream
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<uint8> bytes)
        : data (std::move (bytes))
    {
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // Only IBStream and FUnknown are answered, and each success adds a reference, as
        // FUnknown's rules require.
        if (std::memcmp (iid, IBStream_iid, sizeof (TUID)) == 0 || std::memcmp (iid, FUnknown_iid, sizeof (TUID)) == 0)
        {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }

    // Lives on the test's stack; the counts only have to balance.
    uint32 PLUGIN_API addRef() override { return (uint32) ++refCount; }
    uint32 PLUGIN_API release() override { return (uint32) --refCount; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        // A short or past-the-end read is not an error: with 10 bytes held, position 8 and 4
        // asked, available is 2 and n is 2; from position 12, available is -2 and n is 0, so the
        // caller learns of the end only through numBytesRead.
        const auto available = (int64) data.size() - position;
        const auto n = (int32) std::max<int64> (0, std::min<int64> (numBytes, available));
        if (n > 0)
            std::memcpy (buffer, data.data() + position, (size_t) n);
        position += n;
        if (numBytesRead != nullptr)
            *numBytesRead = n;
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;
        // Writing at or past the end grows the vector; a gap left by an earlier seek past the end
        // is filled with zero bytes by resize.
        if ((size_t) position + (size_t) numBytes > data.size())
            data.resize ((size_t) position + (size_t) numBytes);
        std::memcpy (data.data() + position, buffer, (size_t) numBytes);
        position += numBytes;
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        // kIBSeekSet counts from 0, kIBSeekCur from the position, and any other mode from the end;
        // only a negative target is refused, so seeking past the end is allowed.
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? position : (int64) data.size();
        if (base + pos < 0)
            return kResultFalse;
        position = base + pos;
        if (result != nullptr)
            *result = position;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos != nullptr)
            *pos = position;
        return kResultOk;
    }

    // Public so that getState can return exactly the bytes the component wrote.
    std::vector<uint8> data;

private:
    int64 position = 0;
    std::atomic<int> refCount { 1 };
};

// One audio component, created, initialised and released as a host does.
class Vst3Component
{
public:
    explicit Vst3Component (IPluginFactory& factory)
    {
        PClassInfo info {};
        // Only class 0 is created. If any step fails the object stays partly built and isValid is
        // false, but the destructor still tears down whatever was set.
        factory.getClassInfo (0, &info);
        void* object = nullptr;
        if (factory.createInstance (info.cid, Vst::IComponent_iid, &object) != kResultOk || object == nullptr)
            return;

        component = static_cast<Vst::IComponent*> (object);
        if (component->initialize (nullptr) != kResultOk)
            return;

        void* asProcessor = nullptr;
        if (component->queryInterface (Vst::IAudioProcessor_iid, &asProcessor) == kResultOk)
            processor = static_cast<Vst::IAudioProcessor*> (asProcessor);
    }

    ~Vst3Component()
    {
        if (processor != nullptr)
            processor->release();
        if (component != nullptr)
        {
            component->setActive (false);
            component->terminate();
            component->release();
        }
    }

    Vst3Component (const Vst3Component&) = delete;
    Vst3Component& operator= (const Vst3Component&) = delete;

    bool isValid() const { return component != nullptr && processor != nullptr; }

    std::vector<uint8> getState()
    {
        MemoryStream stream;
        // The bytes are returned even when getState fails; the EXPECT only records the failure.
        EXPECT_EQ (component->getState (&stream), kResultOk);
        return stream.data;
    }

    tresult setState (std::vector<uint8> bytes)
    {
        // The stream starts at position 0 with the given bytes, as a project file would hand them
        // over.
        MemoryStream stream (std::move (bytes));
        return component->setState (&stream);
    }

    // Stereo in and out, 32-bit, realtime, with the buses switched on and processing started.
    bool start (double sampleRate, int maxBlock)
    {
        // The fields are in ProcessSetup's order: process mode, sample size, largest block, then
        // sample rate.
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate };
        context.sampleRate = sampleRate;
        Vst::SpeakerArrangement stereo = Vst::SpeakerArr::kStereo;
        // The steps run in the order a host uses: bus layout, processing setup, bus activation,
        // setActive, then setProcessing. The && chain stops at the first step that fails.
        return processor->setBusArrangements (&stereo, 1, &stereo, 1) == kResultTrue
            && processor->setupProcessing (setup) == kResultOk
            && component->activateBus (Vst::kAudio, Vst::kInput, 0, true) == kResultOk
            && component->activateBus (Vst::kAudio, Vst::kOutput, 0, true) == kResultOk
            && component->setActive (true) == kResultOk && processor->setProcessing (true) == kResultOk;
    }

    // One host block: the given stereo input, written to the output channels (which may be the
    // input channels themselves, as hosts that process in place pass them).
    tresult process (float* const* in, float* const* out, int numSamples)
    {
        Vst::AudioBusBuffers inputBus, outputBus;
        inputBus.numChannels = outputBus.numChannels = 2;
        inputBus.channelBuffers32 = const_cast<float**> (in);
        outputBus.channelBuffers32 = const_cast<float**> (out);

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numInputs = data.numOutputs = 1;
        data.inputs = &inputBus;
        data.outputs = &outputBus;
        data.processContext = &context;
        const auto result = processor->process (data);
        // The timeline advances after each block, so the next block's context carries on from
        // here: two blocks of 512 samples report positions 0 and then 512.
        context.projectTimeSamples += numSamples;
        return result;
    }

    // The transport plays from zero, so the echo path runs.
    Vst::ProcessContext context { Vst::ProcessContext::kPlaying };

    // Each pointer holds one reference, which the destructor gives back.
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
};
} // namespace veltrane::test
