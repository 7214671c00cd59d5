// Registered in-process servers: kelm-regsvr writing and removing a registration in
// "machine.reg", CoCreateInstance through the registry (and every way an entry can be
// wrong), unloading only what answers that it can go, and the system enumerator listing
// a registered engine before the built-in providers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/Trace.h"
#include "platform/com/Com.h"
#include "platform/com/Sapi4.h"
#include "platform/com/ScriptedTts.h"
#include "platform/com/TtsProvider.h"
#include "platform/com/testing/RegSvrFolder.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::com::GuidToString;
using kelm::platform::ScopedRegistryRoot;
using kelm::platform::TraceCapture;
using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ScopedEnvironment;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

// The toy engine's class (tests/fixtures/ToyEngine.cpp) and its modes' ids.
constexpr CLSID kToyEngine = {0x5F1C2A90, 0x7D3E, 0x4B61, {0x8E, 0x20, 0x31, 0xA4, 0x6C, 0x9B, 0x07, 0xD2}};
// A class that the toy engine does not serve. Its text form is
// {11111111-2222-3333-4444-555555555555}, which the listing test at the end spells out as a
// literal.
constexpr CLSID kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// A mode id differs from the engine's class id in Data1 alone: index 0 gives 0x5F1C2A91 and index
// 1 gives 0x5F1C2A92. Index 0 is "Toy low" and index 1 is "Toy high" in the tests below.
GUID ToyMode(int index)
{
    GUID mode = kToyEngine;
    mode.Data1 += static_cast<DWORD>(index + 1);
    return mode;
}

std::string Cp932(const std::string& utf8) { return kelm::platform::Utf8ToCp932(utf8); }

// Creates the key if it is not there and stores one string in it; a null name sets the key's
// default value, which is where InprocServer32 keeps the module path. The ASSERT macros return
// from this helper alone, so a caller carries on after a failure here.
void SetText(HKEY root, const std::string& keyName, const char* name, const std::string& text)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(root, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    // The stored size takes in the terminating NUL, as REG_SZ data should: "abc" is written as 4
    // bytes.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                            static_cast<DWORD>(text.size() + 1)));
    RegCloseKey(key);
}

// Under the Engine key the value's name is a label and its data is the class id, so registering
// the same name again replaces the earlier entry.
void RegisterEngine(const char* name, const std::string& clsid)
{
    SetText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Voice\\TextToSpeech\\Engine", name, clsid);
}

class ServerTest : public kelm::testing::RegSvrFolderTest {};

// Registers the toy engine, compares the whole registry file, creates the class through it, and
// then checks that removal undoes exactly what registration did.
TEST_F(ServerTest, RegSvrWritesExactlyTheServerAndEngineKeysAndTakesThemBack)
{
    const auto registered = RegSvr(ShellQuote(KELM_TOY_ENGINE));
    ASSERT_EQ(0, registered.exitCode) << registered.output;
    const std::string clsid = GuidToString(kToyEngine);
    const std::string classes = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes";
    // The comparison covers the complete text, so an extra key, a missing parent key or another
    // order fails it. The parent keys appear as headings with no values of their own.
    EXPECT_EQ("Windows Registry Editor Version 5.00\n\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n\n" +
                  classes + "]\n\n" + classes + "\\CLSID]\n\n" + classes + "\\CLSID\\" + clsid +
                  "]\n@=\"Toy TTS Engine\"\n\n" + classes + "\\CLSID\\" + clsid + "\\InprocServer32]\n@=\"" +
                  KELM_TOY_ENGINE + "\"\n\"ThreadingModel\"=\"Apartment\"\n\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Voice]\n\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Voice\\TextToSpeech]\n\n"
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Voice\\TextToSpeech\\Engine]\n\"Toy\"=\"" +
                  clsid + "\"\n\n",
              ReadFileBytes(MachineFile()));

    // This process is the next one: it finds the server through the file.
    ITTSEnumW* engine = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(kToyEngine, nullptr, CLSCTX_ALL, IID_ITTSEnumW, reinterpret_cast<void**>(&engine)));
    engine->Release();

    // Removal leaves the file as it was before, other registrations and all.
    const auto removed = RegSvr("-u " + ShellQuote(KELM_TOY_ENGINE));
    ASSERT_EQ(0, removed.exitCode) << removed.output;
    // A second registration is put in before the snapshot, so that the toy engine shares its
    // parent keys with somebody else. Removing the toy engine must then take its own entries and
    // leave the shared keys standing.
    RegisterEngine("Other", GuidToString(kOther));
    SetText(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(kOther) + "\\InprocServer32", nullptr, "/nowhere/other.so");
    const std::string before = ReadFileBytes(MachineFile());
    ASSERT_EQ(0, RegSvr(ShellQuote(KELM_TOY_ENGINE)).exitCode);
    // Shows that the registration really changed the file; otherwise the equality after removal
    // would also hold for a tool that did nothing.
    EXPECT_NE(before, ReadFileBytes(MachineFile()));
    ASSERT_EQ(0, RegSvr("-u " + ShellQuote(KELM_TOY_ENGINE)).exitCode);
    EXPECT_EQ(before, ReadFileBytes(MachineFile()));
}

// Each bad argument has to end with exit code 1 and a message that names the reason, and none may
// leave a class key in the file.
TEST_F(ServerTest, RegSvrRefusesWhatIsNoServer)
{
    WriteFileBytes(m_dir.File("text.so"), "not a library\n");
    struct Case {
        std::string arguments;
        std::string reason;
    };
    // The foreign library appears twice because registering and removing are refused with
    // different messages.
    const Case cases[] = {
        {ShellQuote(m_dir.File("missing.so")), "no such file"},
        {ShellQuote(m_dir.File("text.so")), "not a library"},
        {ShellQuote(KELM_FOREIGN_LIBRARY), "no COM server"},
        {"-u " + ShellQuote(KELM_FOREIGN_LIBRARY), "no DllUnregisterServer"},
    };
    for (const Case& c : cases) {
        const auto result = RegSvr(c.arguments);
        EXPECT_EQ(1, result.exitCode) << c.arguments;
        // The reason is searched for as a part of the output, so the wording around it may change.
        EXPECT_NE(std::string::npos, result.output.find(c.reason)) << c.arguments << ": " << result.output;
    }
    EXPECT_FALSE(kelm::testing::ReadFileBytes(MachineFile()).find("CLSID") != std::string::npos);
}

// Goes through the ways an InprocServer32 entry can be wrong and checks the exact error of each,
// then makes two requests that a properly registered class has to refuse.
TEST_F(ServerTest, AClassEntryThatCannotServeFailsItsCreationWithATrace)
{
    WriteFileBytes(m_dir.File("text.so"), "not a library\n");
    struct Case {
        const char* what;
        std::string module;  // empty: no entry at all
        HRESULT expected;
    };
    // A row's position becomes part of its class id below. A bare file name counts as not found
    // even though a library of that name exists elsewhere, and a library that loads but is no
    // server gets a different error from one that cannot be loaded.
    const Case cases[] = {
        {"not registered", "", REGDB_E_CLASSNOTREG},
        {"a bare name, never searched for", "ToyEngine.so", CO_E_DLLNOTFOUND},
        {"a missing file", Cp932(m_dir.File("missing.so")), CO_E_DLLNOTFOUND},
        {"a text", Cp932(m_dir.File("text.so")), CO_E_DLLNOTFOUND},
        {"a library that is no server", KELM_FOREIGN_LIBRARY, CO_E_ERRORINDLL},
        {"a server of other classes", KELM_TOY_ENGINE, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const Case& c : cases) {
        CLSID clsid = kOther;
        // Row i uses kOther with Data2 set to i, so the fourth row gets {11111111-0003-3333-...}.
        // Entries written by earlier rows stay in the registry, and a shared id would let one row
        // see another's module.
        clsid.Data2 = static_cast<WORD>(&c - cases);
        if (!c.module.empty())
            SetText(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(clsid) + "\\InprocServer32", nullptr, c.module);
        TraceCapture trace;
        // Starts as a non-null junk value, so that the null check below proves the failed call
        // cleared it.
        IUnknown* object = reinterpret_cast<IUnknown*>(uintptr_t{1});
        EXPECT_EQ(c.expected, CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)))
            << c.what;
        EXPECT_EQ(nullptr, object) << c.what;
        // The trace has to name the class just for the errors about a module that is registered
        // but unusable; the other two rows leave the trace unchecked.
        if (c.expected == CO_E_DLLNOTFOUND || c.expected == CO_E_ERRORINDLL) {
            EXPECT_TRUE(trace.Contains(GuidToString(clsid))) << c.what;
        }
    }

    // With a good entry in place, creation gets as far as the server itself, and the refusals
    // below come from there instead of from the lookup.
    SetText(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(kToyEngine) + "\\InprocServer32", nullptr, KELM_TOY_ENGINE);
    IUnknown* outer = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(kToyEngine, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&outer)));
    IUnknown* aggregated = nullptr;
    // A non-null outer object asks for aggregation, which this class refuses; a live toy object
    // serves as the outer one.
    EXPECT_EQ(CLASS_E_NOAGGREGATION,
              CoCreateInstance(kToyEngine, outer, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&aggregated)));
    ITTSCentralW* wrong = nullptr;
    // The class makes an enumerator, not a central. A central comes from Select on that
    // enumerator, so asking the class for one directly fails.
    EXPECT_EQ(E_NOINTERFACE,
              CoCreateInstance(kToyEngine, nullptr, CLSCTX_ALL, IID_ITTSCentralW, reinterpret_cast<void**>(&wrong)));
    EXPECT_EQ(nullptr, wrong);
    outer->Release();
}

// The system enumerator over the toy engine and a scripted provider.
class EngineListTest : public ServerTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, RegSvr(ShellQuote(KELM_TOY_ENGINE)).exitCode);
        // The provider list is shared by the whole process, which is why TearDown empties it again
        // for the tests that follow.
        kelm::com::SetTtsProviders({std::make_shared<kelm::com::ScriptedTtsProvider>()});
    }
    void TearDown() override { kelm::com::SetTtsProviders({}); }

    // The caller owns the returned reference and must release it. A failure is noted with EXPECT,
    // since ASSERT cannot be used in a function that returns a value, and null comes back.
    static ITTSEnumW* SystemEnumerator()
    {
        ITTSEnumW* list = nullptr;
        EXPECT_EQ(S_OK,
                  CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSEnumW, reinterpret_cast<void**>(&list)));
        return list;
    }

    // Reads from the enumerator's current position until Next gives anything but S_OK. An error
    // ends the loop just like the end of the list, so the names read before it are kept.
    static std::vector<std::string> ModeNames(ITTSEnumW* list)
    {
        std::vector<std::string> names;
        TTSMODEINFOW record;
        while (list->Next(1, &record, nullptr) == S_OK) names.push_back(kelm::com::Utf16ToUtf8(record.szModeName));
        return names;
    }

    static std::vector<std::string> ScriptedNames()
    {
        std::vector<std::string> names;
        for (const kelm::com::ScriptedMode& mode : kelm::com::ScriptedTtsProvider::FixtureModes())
            names.push_back(kelm::com::Utf16ToUtf8(mode.name));
        return names;
    }
};

// Follows a registered engine from the list through Select to a speaking central, then checks how
// long its server stays loaded.
TEST_F(EngineListTest, RegisteredEnginesComeFirstAndSelectGivesTheEnginesOwnCentral)
{
    ITTSEnumW* list = SystemEnumerator();
    ASSERT_NE(nullptr, list);
    // The toy engine's two modes stand ahead of the scripted provider's, each group in its own
    // order.
    std::vector<std::string> expected{"Toy low", "Toy high"};
    for (const std::string& name : ScriptedNames()) expected.push_back(name);
    EXPECT_EQ(expected, ModeNames(list));

    IUnknown* file = nullptr;
    // Select needs an audio destination; the test gives up its own reference to it right after the
    // call.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AudioDestFile, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&file)));
    ITTSCentralW* central = nullptr;
    ASSERT_EQ(S_OK, list->Select(ToyMode(1), &central, file));
    file->Release();
    TTSMODEINFOW mode{};
    ASSERT_EQ(S_OK, central->ModeGet(&mode));
    // The engine id is the toy engine's class, so the central was not made by the scripted
    // provider.
    EXPECT_TRUE(IsEqualGUID(kToyEngine, mode.gEngineID));

    // Its transcript lines are the layer's own.
    const std::string log = m_dir.File("speech.log");
    {
        ScopedEnvironment logTo("KELM_SPEECH_LOG", log.c_str());
        const char16_t text[] = u"abc";
        // sizeof text is 8: three characters and the NUL, two bytes each. The notify sink is null,
        // yet the interface id is still passed.
        EXPECT_EQ(S_OK, central->TextData(CHARSET_TEXT, 0, SDATA{const_cast<char16_t*>(text), sizeof text}, nullptr,
                                          IID_ITTSBufNotifySinkW));
        EXPECT_EQ(S_OK, central->AudioReset());
    }
    const std::string id = GuidToString(ToyMode(1));
    // One line per call: the call's name, the mode id and, for a text, the words, with tabs
    // between them.
    EXPECT_EQ("TextData\t" + id + "\tabc\nAudioReset\t" + id + "\n", ReadFileBytes(log));

    // The server stays while the enumerator or the central lives, and goes after both.
    list->Release();
    CoFreeUnusedLibraries();
    // The enumerator is gone, but the central made from it still keeps the server in use.
    EXPECT_TRUE(kelm::com::IsServerLoaded(KELM_TOY_ENGINE));
    central->Release();
    // The last Release by itself unloads nothing; the server goes at the next
    // CoFreeUnusedLibraries.
    EXPECT_TRUE(kelm::com::IsServerLoaded(KELM_TOY_ENGINE));
    CoFreeUnusedLibraries();
    EXPECT_FALSE(kelm::com::IsServerLoaded(KELM_TOY_ENGINE));

    // And it comes back for the next enumerator.
    list = SystemEnumerator();
    // The toy modes can be listed again only if the server was loaded afresh, since it had just
    // been unloaded.
    EXPECT_EQ(expected, ModeNames(list));
    list->Release();
}

// Find tries the id first, then the start of the name, and at last falls back to the first mode in
// the list, so it returns S_OK even when nothing fits.
TEST_F(EngineListTest, FindGivesTheModeByIdElseByTheBeginningOfItsNameElseTheFirst)
{
    ITTSFindW* find = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSFindW, reinterpret_cast<void**>(&find)));
    const std::string scripted = ScriptedNames().front();
    struct Case {
        const char* what;
        GUID id;
        std::u16string name;
        std::string found;
    };
    // The first row pairs the id of "Toy high" with the other mode's name to show that the id
    // wins. In the second row both toy names begin with "Toy ", and the "h" decides.
    const Case cases[] = {
        {"the id, whatever the name", ToyMode(1), u"Toy low", "Toy high"},
        {"the beginning of a name", GUID_NULL, u"Toy h", "Toy high"},
        {"a provider's mode by name", GUID_NULL, kelm::com::Utf8ToUtf16(scripted), scripted},
        {"nothing fits: the first", kOther, u"Nobody", "Toy low"},
        {"no name: the first", GUID_NULL, u"", "Toy low"},
    };
    for (const Case& c : cases) {
        TTSMODEINFOW wanted{};
        wanted.gModeID = c.id;
        kelm::com::CopyName(wanted.szModeName, TTSI_NAMELEN, c.name);
        TTSMODEINFOW found{};
        EXPECT_EQ(S_OK, find->Find(&wanted, nullptr, &found)) << c.what;
        EXPECT_EQ(c.found, kelm::com::Utf16ToUtf8(found.szModeName)) << c.what;
    }
    TTSMODEINFOW record{};
    // A null request and a null result record are each refused; the null second argument is
    // accepted, as the calls above show.
    EXPECT_EQ(E_INVALIDARG, find->Find(nullptr, nullptr, &record));
    EXPECT_EQ(E_INVALIDARG, find->Find(&record, nullptr, nullptr));
    find->Release();
}

// A faulty engine loses the modes it cannot deliver and leaves a trace, while the rest of the list
// still comes out whole and in order.
TEST_F(EngineListTest, AnEngineThatCannotBeListedIsLeftOutWithATrace)
{
    struct Case {
        const char* what;
        const char* fault;  // KELM_TOY_ENGINE
        const char* otherValue;  // a second engine entry, or null
        std::vector<std::string> toyModes;
        const char* traced;
    };
    // A failing Next costs the toy engine both modes, whereas an unterminated name costs it just
    // the second one. In the last two rows the fault lies in a second registry entry, so the toy
    // engine is listed in full.
    const Case cases[] = {
        {"Next fails", "next-fails", nullptr, {}, "fails to list its modes"},
        {"an unterminated mode name", "unterminated", nullptr, {"Toy low"}, "unterminated"},
        {"a value that is no CLSID", "", "{not a guid}", {"Toy low", "Toy high"}, "names no CLSID"},
        {"a class with no server", "", "{11111111-2222-3333-4444-555555555555}", {"Toy low", "Toy high"},
         "cannot be made"},
    };
    for (const Case& c : cases) {
        ScopedEnvironment fault("KELM_TOY_ENGINE", c.fault);
        if (c.otherValue) RegisterEngine("Broken", c.otherValue);
        // Starts before the enumerator is made and is read after the listing, so a trace written
        // at either stage is caught.
        TraceCapture trace;
        ITTSEnumW* list = SystemEnumerator();
        ASSERT_NE(nullptr, list) << c.what;
        std::vector<std::string> expected = c.toyModes;
        for (const std::string& name : ScriptedNames()) expected.push_back(name);
        EXPECT_EQ(expected, ModeNames(list)) << c.what;
        EXPECT_TRUE(trace.Contains(c.traced)) << c.what;
        list->Release();
        HKEY engines = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Voice\\TextToSpeech\\Engine", 0,
                                               KEY_ALL_ACCESS, &engines));
        // Takes the extra entry out again so that it cannot reach the next row. The result is not
        // checked, because rows without a second entry have nothing to delete.
        RegDeleteValueA(engines, "Broken");
        RegCloseKey(engines);
    }
}

}  // namespace
