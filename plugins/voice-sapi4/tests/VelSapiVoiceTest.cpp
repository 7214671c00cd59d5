// The voice modes of the system's own Japanese engine (build/bin/vellora/VelSapi.so)
// registered by kelm-regsvr: listed before espeak-ng's with their names, language,
// genders and ages, and one opened on a WAV file as the text-to-audio road opens it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/LockFile.h"
#include "platform/com/TtsProvider.h"
#include "plugins/voice-sapi4/CTTSMode.h"
#include "VoiceTestSupport.h"

namespace {

using kelm::testing::ScopedEnvironment;
using kelm::voicetest::TestRegistry;

// The engine's mode ids differ in the low part of the first field only: 0x42 gives 0xE6339F42.
// `last` is added, not masked, so it should stay below 0x100.
GUID VelloranMode(DWORD last)
{
    return {0xE6339F00u + last, 0xFD66, 0x11D2, {0xBC, 0xBF, 0x00, 0xC0, 0xF6, 0xB0, 0x5B, 0x93}};
}

class VelSapiVoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so the folder outlasts both tests of the process, as the engine module may too.
        static const kelm::testing::TempDir runtime;  // the dictionary store apart from other programs'
        kelm::platform::SetRuntimeFolder(runtime.Path());
        // The helper registers whichever module it is given, here the Japanese engine. An empty
        // text means success.
        ASSERT_EQ("", kelm::voicetest::RegisterToyEngine(m_registry, KELM_REGSVR, KELM_VELSAPI));
    }
    void TearDown() override
    {
        // Puts back the provider choice that the listing test changed, then lets COM drop servers
        // no longer in use.
        kelm::com::ChooseTtsProvidersFromEnvironment();
        CoFreeUnusedLibraries();
    }

    TestRegistry m_registry;
};

TEST_F(VelSapiVoiceTest, TheEightModesComeFirstAsTheEngineNamesThem)
{
    ScopedEnvironment espeak("KELM_TTS", "espeak");
    kelm::com::ChooseTtsProvidersFromEnvironment();
    std::vector<TTSMODEINFO> records;
    // Fatal when fewer come back, since the loop below reads records[0] to records[7] unchecked.
    ASSERT_GE(CTTSMode::EnumModes(&records), 8);
    struct Row {
        const char* name;
        WORD gender;
        WORD age;
    };
    // The rows stand in the order in which the engine lists its modes, so the test pins the order
    // as well as the values.
    const Row rows[] = {{"Standard male", GENDER_MALE, 30},   {"Standard female", GENDER_FEMALE, 30},
                        {"Child male", GENDER_MALE, 14},      {"Child female", GENDER_FEMALE, 14},
                        {"Robot male", GENDER_MALE, 30},      {"Robot female", GENDER_FEMALE, 30},
                        {"Telephone male", GENDER_MALE, 30},  {"Telephone female", GENDER_FEMALE, 30}};
    for (size_t i = 0; i < 8; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].name, kelm::com::Utf16ToUtf8(records[i].szModeName));
        // 0x11 is the primary language id of Japanese alone; the full id with its sublanguage
        // would be 0x0411.
        EXPECT_EQ(0x11, records[i].language.LanguageID);
        EXPECT_EQ("標準", kelm::com::Utf16ToUtf8(records[i].language.szDialect));
        EXPECT_EQ(rows[i].gender, records[i].wGender);
        EXPECT_EQ(rows[i].age, records[i].wAge);
    }
    // The engine's own modes end at index 7; a later record with its engine id would mean that it
    // was listed twice or mixed with others.
    for (size_t i = 8; i < records.size(); ++i)
        EXPECT_FALSE(IsEqualGUID(records[0].gEngineID, records[i].gEngineID)) << "espeak-ng's come after";
}

TEST_F(VelSapiVoiceTest, ModesOpenOnAWavFileAgainAndAgain)
{
    const std::string module = KELM_VELSAPI;
    // Only this test skips: opening a mode needs the dictionaries, while the listing test runs
    // without them.
    if (!std::filesystem::exists(module.substr(0, module.rfind('/')) + "/VC1.DIC"))
        GTEST_SKIP() << "the build put no dictionaries beside the engine";
    // Twice: the module stays once a mode has opened its driver, whose window and class
    // must not outlive the module's code.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Both rounds use the same path, so the second opens a file name that the first has
        // already used and released.
        const std::string wav = m_registry.Dir().File("velloran.wav");
        IAudioFile* file = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AudioDestFile, nullptr, CLSCTX_ALL, IID_IAudioFile,
                                         reinterpret_cast<void**>(&file)));
        ASSERT_EQ(S_OK, file->Set(kelm::com::Utf8ToUtf16(wav).c_str(), 0));
        std::unique_ptr<CTTSMode> mode = CTTSMode::CreateMode(VelloranMode(0x42), file);
        ASSERT_TRUE(mode) << "Standard female";
        // Opened while the first mode still holds the same file object, so two modes have to be
        // able to share one destination.
        std::unique_ptr<CTTSMode> telephone = CTTSMode::CreateMode(VelloranMode(0x4C), file);
        EXPECT_TRUE(telephone) << "Telephone female";
        // Both modes go before the file object they were opened on, and all are gone before COM is
        // asked to unload.
        telephone.reset();
        mode.reset();
        file->Release();
        CoFreeUnusedLibraries();
        // No mode is left here, so an engine willing to unload would be gone after
        // CoFreeUnusedLibraries. The second round then opens its modes on the module still loaded.
        EXPECT_TRUE(kelm::com::IsServerLoaded(KELM_VELSAPI));
    }
}

}  // namespace
