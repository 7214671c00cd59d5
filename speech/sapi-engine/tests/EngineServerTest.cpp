// The built server module: kelm-regsvr writes exactly its class and engine entries into
// "machine.reg" and takes them back, and a client that finds it through the registry
// lists its eight modes and lets it go once nothing of it is held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/com/Com.h"
#include "platform/com/Sapi4.h"
#include "platform/com/TtsProvider.h"
#include "platform/com/testing/RegSvrFolder.h"
#include "platform/testing/TestSupport.h"
#include "speech/sapi-engine/ControlTags.h"

namespace {

using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

// The subclass adds nothing; it gives these tests a suite name of their own on top of the shared
// registration fixture.
class EngineServerTest : public kelm::testing::RegSvrFolderTest {};

TEST_F(EngineServerTest, RegistrationWritesTheClassAndTheEngineAndRemovalTakesThemBack)
{
    // Another engine and class are registered already: their entries stay through both.
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Voice\\TextToSpeech\\Engine", 0, nullptr,
                                             0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const std::string other = "{11111111-2222-3333-4444-555555555555}";
    // The length of a REG_SZ value counts its terminator, hence the size plus one.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "Other", 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                                            static_cast<DWORD>(other.size() + 1)));
    RegCloseKey(key);
    // This key is made under HKEY_CLASSES_ROOT but appears in the file below
    // HKEY_LOCAL_MACHINE\SOFTWARE\Classes, which is where the expected text looks for it.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CLASSES_ROOT, ("CLSID\\" + other).c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &key, nullptr));
    RegCloseKey(key);
    const std::string before = ReadFileBytes(MachineFile());
    // If the file were missing or empty here, the comparison after the removal could succeed
    // without proving anything.
    ASSERT_NE("", before);

    const auto registered = RegSvr(ShellQuote(KELM_VELSAPI));
    ASSERT_EQ(0, registered.exitCode) << registered.output;
    // This is the text form of the engine's id, with Data1 ending in 40. The class key and the
    // engine list must both name it.
    const std::string clsid = "{E6339F40-FD66-11D2-BCBF-00C0F6B05B93}";
    const std::string classes = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
    // The whole file is compared and not just the new entries, so an extra key, a lost foreign
    // entry or another order fails. The Velloran value has to stand beside Other in the same key.
    EXPECT_EQ("Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n" +
                  classes + "]\n\n" + classes + "\\CLSID]\n\n" + classes + "\\CLSID\\" + other + "]\n\n" +
                  classes + "\\CLSID\\" + clsid +
                  "]\n@=\"Velloran TTS SAPI Engine\"\n\n" + classes + "\\CLSID\\" + clsid + "\\InprocServer32]\n@=\"" +
                  KELM_VELSAPI + "\"\n\"ThreadingModel\"=\"Apartment\"\n\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Voice]\n\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Voice\\TextToSpeech]\n\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Voice\\TextToSpeech\\Engine]\n\"Other\"=\"" +
                  other + "\"\n\"Velloran\"=\"" + clsid + "\"\n\n",
              ReadFileBytes(MachineFile()));

    const auto removed = RegSvr("-u " + ShellQuote(KELM_VELSAPI));
    ASSERT_EQ(0, removed.exitCode) << removed.output;
    // Removal must leave the file byte for byte as it was, so keys that registration made go too,
    // while the shared parents holding the other engine stay.
    EXPECT_EQ(before, ReadFileBytes(MachineFile()));
}

TEST_F(EngineServerTest, AClientFindsTheModesThroughTheRegistryAndTheServerGoesWhenFree)
{
    ASSERT_EQ(0, RegSvr(ShellQuote(KELM_VELSAPI)).exitCode);
    // This process reads the registration the other one wrote.
    kelm::platform::ScopedRegistryRoot reread(kelm::platform::Utf8ToCp932(m_dir.Path() + "/kelmrec"));
    ITTSEnumW* list = nullptr;
    // The client knows only the class id. COM finds the module through the InprocServer32 entry
    // just written and loads it into this process.
    ASSERT_EQ(S_OK, CoCreateInstance(kelm::velsapi::kEngineId, nullptr, CLSCTX_ALL, IID_ITTSEnumW,
                                     reinterpret_cast<void**>(&list)));
    std::vector<std::string> names;
    // The record needs no initial value, as each successful Next fills it before the name is read.
    // The loop ends at the S_FALSE past the eighth mode.
    TTSMODEINFOW record;
    while (list->Next(1, &record, nullptr) == S_OK) names.push_back(kelm::com::Utf16ToUtf8(record.szModeName));
    EXPECT_EQ((std::vector<std::string>{"Standard male", "Standard female", "Child male", "Child female", "Robot male",
                                        "Robot female", "Telephone male", "Telephone female"}),
              names);
    // COM asks the module whether it may go, and the live enumerator makes it refuse. Were it
    // unloaded here, the Release below would call into code no longer mapped.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(kelm::com::IsServerLoaded(KELM_VELSAPI)) << "an enumerator is alive";
    list->Release();
    // Releasing the last object does not unload the module by itself; this second call does.
    // Listing opens no mode, so nothing else holds the server.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(kelm::com::IsServerLoaded(KELM_VELSAPI));
}

}  // namespace
