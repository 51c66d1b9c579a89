/*
 * Loads the built VST3 module as a host would and checks what its factory reports: exported
 * symbols, vendor info, both classes in their three info forms, and the component and controller
 * it creates. classId builds the expected 16-byte class ids, and toArray turns a returned TUID
 * into the same array type so the two compare with ==. The ExpectedClass table is indexed the same
 * way as getClassInfo, so entry 0 is the audio component and entry 1 the controller. Each test
 * that creates an instance initializes it, then calls terminate before release.
 */
#include "Vst3Module.h"

#include <pluginterfaces/vst/ivstunits.h>

using namespace Steinberg;

namespace
{
// The module loaded as a host loads it; released at the end.
class ModuleFactory : public veltrane::test::Vst3Module
{
protected:
    // Packs four 32-bit words into 16 bytes, most significant byte first within each word; for
    // example, word1 0xABCDEF01 becomes bytes AB CD EF 01. Only word2 varies between the two
    // classes, and the last two words are fixed.
    static std::array<uint8, 16> classId (uint32 word1, uint32 word2)
    {
        std::array<uint8, 16> id {};
        const uint32 words[] { word1, word2, 0x4e696d62 /* Nimb */, 0x5674726e /* Vtrn */ };
        for (int w = 0; w < 4; ++w)
            for (int b = 0; b < 4; ++b)
                id[(size_t) (w * 4 + b)] = (uint8) (words[w] >> (24 - 8 * b));
        return id;
    }

    // Copies the 16 bytes so a returned class id can be compared against classId's result with ==.
    static std::array<uint8, 16> toArray (const TUID cid)
    {
        std::array<uint8, 16> id {};
        std::memcpy (id.data(), cid, 16);
        return id;
    }

    // Narrows each UTF-16 unit to a char by cast and stops at the first zero unit.
    static std::string fromUtf16 (const char16* text)
    {
        std::string result;
        for (; *text != 0; ++text)
            result += (char) *text; // ASCII names only
        return result;
    }
};

struct ExpectedClass
{
    const char* category;
    uint32 word2;
};

// The order matters: entry i is compared with getClassInfo (i), and the component is expected at
// index 0.
const ExpectedClass expectedClasses[] {
    { "Audio Module Class", 0x9182FAEB },
    { "Component Controller Class", 0x1234ABCD },
};
} // namespace

TEST_F (ModuleFactory, ExportsOnlyTheEntryPoints)
{
    // A host finds the module through these symbols, so each must resolve in the loaded module.
    for (const char* name : { "GetPluginFactory", "ModuleEntry", "ModuleExit" })
        EXPECT_NE (dlsym (handle, name), nullptr) << name;

    // Nothing of the plug-in's own or of the framework leaks out as a callable symbol.
    for (const char* name : { "createPluginFilter", "bundleEntry", "InitDll" })
        EXPECT_EQ (dlsym (handle, name), nullptr) << name;
}

TEST_F (ModuleFactory, FactoryInfoNamesTheVendorWithUnicodeFlagOnly)
{
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Nimbrel");
    EXPECT_GT (std::strlen (info.url), 0u);
    EXPECT_GT (std::strlen (info.email), 0u);
    // Checked both against the SDK's named constant and as a raw number, which also pins the
    // numeric value; the name says no other flag is set.
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
    EXPECT_EQ (info.flags, 16);
}

TEST_F (ModuleFactory, ClassesWithCategoriesCardinalityAndIdentifiers)
{
    ASSERT_EQ (factory->countClasses(), 2); // the framework version in use registers no compatibility class

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        PClassInfo info {};
        ASSERT_EQ (factory->getClassInfo (i, &info), kResultOk);
        EXPECT_STREQ (info.category, expectedClasses[i].category);
        EXPECT_STREQ (info.name, "Veltrane Pitched Delay");
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        // Both classes share the first word and differ only in the second.
        EXPECT_EQ (toArray (info.cid), classId (0xABCDEF01, expectedClasses[i].word2));
    }

    // Compares the component's id byte by byte against a literal, without going through classId,
    // so a mistake in classId's byte order cannot hide here.
    PClassInfo component {};
    factory->getClassInfo (0, &component);
    const uint8 leading[] { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 'N', 'i', 'm', 'b', 'V', 't', 'r', 'n' };
    EXPECT_EQ (std::memcmp (component.cid, leading, 16), 0);
}

TEST_F (ModuleFactory, ClassInfo2CarriesSubCategoryVendorVersionAndSdk)
{
    auto* factory2 = query<IPluginFactory2> (IPluginFactory2_iid);
    ASSERT_NE (factory2, nullptr);

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        PClassInfo2 info {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), kResultOk);
        EXPECT_STREQ (info.category, expectedClasses[i].category);
        EXPECT_STREQ (info.name, "Veltrane Pitched Delay");
        EXPECT_STREQ (info.subCategories, "Fx");
        EXPECT_STREQ (info.vendor, "Nimbrel");
        EXPECT_STREQ (info.version, "1.4.5");
        EXPECT_STREQ (info.sdkVersion, "VST 3.7.2"); // the SDK that the framework carries
        EXPECT_EQ (info.classFlags, 0u);
        EXPECT_EQ (info.cardinality, PClassInfo::kManyInstances);
        EXPECT_EQ (toArray (info.cid), classId (0xABCDEF01, expectedClasses[i].word2));
    }

    factory2->release();
}

TEST_F (ModuleFactory, UnicodeClassInfoMatches)
{
    auto* factory3 = query<IPluginFactory3> (IPluginFactory3_iid);
    ASSERT_NE (factory3, nullptr);

    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        PClassInfoW info {};
        // The strings are UTF-16 here, except subCategories, which stays 8-bit and is compared
        // with STREQ.
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &info), kResultOk);
        EXPECT_EQ (fromUtf16 (info.name), "Veltrane Pitched Delay");
        EXPECT_EQ (fromUtf16 (info.vendor), "Nimbrel");
        EXPECT_EQ (fromUtf16 (info.version), "1.4.5");
        EXPECT_EQ (fromUtf16 (info.sdkVersion), "VST 3.7.2");
        EXPECT_STREQ (info.subCategories, "Fx");
        EXPECT_EQ (info.classFlags, 0u);
    }

    factory3->release();
}

TEST_F (ModuleFactory, CreatesTheComponentAndTheController)
{
    PClassInfo componentInfo {}, controllerInfo {};
    factory->getClassInfo (0, &componentInfo);
    factory->getClassInfo (1, &controllerInfo);

    void* component = nullptr;
    ASSERT_EQ (factory->createInstance (componentInfo.cid, Vst::IComponent_iid, &component), kResultOk);
    ASSERT_NE (component, nullptr);

    auto* asComponent = static_cast<Vst::IComponent*> (component);
    // Passing nullptr gives initialize no host context. The bus counts expected afterwards are one
    // audio input, one audio output and no event input.
    EXPECT_EQ (asComponent->initialize (nullptr), kResultOk);
    EXPECT_EQ (asComponent->getBusCount (Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ (asComponent->getBusCount (Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ (asComponent->getBusCount (Vst::kEvent, Vst::kInput), 0);
    // terminate undoes initialize, and it comes before release drops the instance.
    asComponent->terminate();
    asComponent->release();

    void* controller = nullptr;
    ASSERT_EQ (factory->createInstance (controllerInfo.cid, Vst::IEditController_iid, &controller), kResultOk);
    auto* asController = static_cast<Vst::IEditController*> (controller);
    EXPECT_EQ (asController->initialize (nullptr), kResultOk);
    asController->terminate();
    asController->release();
}

// The one program the plug-in lists has a name: an unnamed one is a blank entry in a host's
// program menu, and the SDK's validator fails it.
TEST_F (ModuleFactory, TheOneProgramIsNamedDefault)
{
    PClassInfo componentInfo {};
    factory->getClassInfo (0, &componentInfo);

    void* component = nullptr;
    ASSERT_EQ (factory->createInstance (componentInfo.cid, Vst::IComponent_iid, &component), kResultOk);
    auto* asComponent = static_cast<Vst::IComponent*> (component);
    ASSERT_EQ (asComponent->initialize (nullptr), kResultOk);

    Vst::IUnitInfo* units = nullptr;
    // The program list is reached through IUnitInfo, queried on the initialized component.
    ASSERT_EQ (asComponent->queryInterface (Vst::IUnitInfo_iid, reinterpret_cast<void**> (&units)), kResultOk);
    ASSERT_EQ (units->getProgramListCount(), 1);

    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (list.programCount, 1);

    Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), kResultOk);
    std::u16string text;
    // Copies at most the array's length and stops at the first zero, so a name that fills the
    // whole String128 stays within bounds.
    for (size_t i = 0; i < std::size (name) && name[i] != 0; ++i)
        text += (char16_t) name[i];
    EXPECT_EQ (text, u"Default");

    // The unit interface is released before the component is terminated and released.
    units->release();
    asComponent->terminate();
    asComponent->release();
}
