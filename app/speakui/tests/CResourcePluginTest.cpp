// The resource plug-in binder over real plug-ins copied beside the program: which one a
// language finds, with its fallbacks and in name order; the optional entries; strings of
// any length; and the forms that take a binding that may be null.
#include "app/speakui/CResourcePlugin.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/speakui/tests/data/fixture_ids.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Trace.h"
#include "platform/res/Menu.h"
#include "platform/testing/TestSupport.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::testing::TempDir;

namespace {

const std::string kFixtures = KELM_KVR_FIXTURES;

// A new value needs its case in Source; without one it would get the empty pair, with neither a
// file to copy nor a name to give it.
enum class Kvr { English, Japanese, NoLanguage, Voxentry, Garbage };

/// The file each plug-in is copied from, and the name it gets beside the program; the
/// names sort Broken, Jpn, KvrEng, NoLang, Vox.
std::pair<std::string, std::string> Source(Kvr kvr)
{
    switch (kvr) {
    case Kvr::English: return {KELM_KVR_ENG, "KvrEng.kvr"};
    case Kvr::Japanese: return {kFixtures + "/KvrJapanese.kvr", "Jpn.kvr"};
    case Kvr::NoLanguage: return {kFixtures + "/KvrNoLanguage.kvr", "NoLang.kvr"};
    case Kvr::Voxentry: return {kFixtures + "/KvrVoxentry.kvr", "Vox.kvr"};
    // The empty source makes ProgramFolder write a short text under this name instead of copying a
    // plug-in.
    case Kvr::Garbage: return {"", "Broken.kvr"};
    }
    return {};
}

/// A program folder holding the given plug-ins, made the program's for its lifetime.
class ProgramFolder {
public:
    // Puts the files in place first and makes the folder the program's last, so a search beside
    // the program never meets a half-filled folder.
    explicit ProgramFolder(const std::vector<Kvr>& plugins)
    {
        for (Kvr kvr : plugins) {
            const auto [from, name] = Source(kvr);
            if (from.empty())
                kelm::testing::WriteFileBytes(Path(name), "this is no library\n");
            else
                std::filesystem::copy_file(from, Path(name));
        }
        m_program.emplace(kelm::platform::Utf8ToCp932(m_folder.Path()));
    }
    std::string Path(const std::string& name) const { return m_folder.Path() + "/" + name; }

private:
    // Declared before m_program and so destroyed after it: the folder goes only once it has
    // stopped being the program's.
    TempDir m_folder;
    std::optional<kelm::platform::ScopedProgramPath> m_program;
};

// English is copied first here, yet Jpn.kvr sorts ahead of KvrEng.kvr: a search for any language
// that finds Japanese shows that names decide, not the order of copying.
const std::vector<Kvr> kAll = {Kvr::English, Kvr::Japanese, Kvr::NoLanguage, Kvr::Voxentry, Kvr::Garbage};

TEST(CResourcePluginTest, FindPluginChoosesByLanguageWithItsFallbacksInNameOrder)
{
    struct Case {
        const char* what;
        std::vector<Kvr> present;
        // 0 asks for any language. Otherwise the low ten bits are the primary language and the
        // rest the variant: 0x0809 and 0x0409 share 0x09.
        LANGID wanted;
        std::optional<LANGID> found;  // none: null
        const char* buttonText;       // IDS_BUTTON of the one found (CP932)
    };
    // 0x0809 is in no plug-in, so the search settles for 0x0409, of the same primary language
    // 0x09. 0x0C04 has primary language 0x04, which no plug-in here has, so nothing is found, not
    // even the one without a language. The Japanese text is split before B because a hex escape
    // takes in as many hex digits as follow, and \x81B would be one number.
    const Case cases[] = {
        {"British English falls back to English", kAll, 0x0809, 0x0409, "%s button."},
        {"English with only Japanese present", {Kvr::Japanese}, 0x0409, std::nullopt, nullptr},
        {"any language: the first that loads", kAll, 0, 0x0411, "%s\x83{\x83^\x83\x93\x81" "B"},
        {"Japanese, its CP932 text byte for byte", kAll, 0x0411, 0x0411, "%s\x83{\x83^\x83\x93\x81" "B"},
        {"Chinese (Hong Kong): no fallback fits", kAll, 0x0C04, std::nullopt, nullptr},
        {"German, exactly", kAll, 0x0407, 0x0407, "%s Knopf."},
        {"no language: found for any", {Kvr::NoLanguage, Kvr::Garbage}, 0, 0, "%s, button without a language."},
        {"no language: not for English", {Kvr::NoLanguage}, 0x0409, std::nullopt, nullptr},
        {"no plug-in at all", {}, 0, std::nullopt, nullptr},
        {"only a file that does not load", {Kvr::Garbage}, 0, std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolder folder(c.present);
        const std::unique_ptr<CResourcePlugin> found = CResourcePlugin::FindPlugin(c.wanted);
        ASSERT_EQ(found != nullptr, c.found.has_value());
        if (!found) continue;
        EXPECT_EQ(found->GetLangID(), *c.found);
        EXPECT_EQ(std::string(CResourcePlugin::LoadString(found.get(), IDS_BUTTON)), c.buttonText);
    }
}

TEST(CResourcePluginTest, FindPluginSkipsAFileThatDoesNotLoadWithATraceAndReadsTheProgramsOwnExtension)
{
    // Broken.kvr sorts ahead of KvrEng.kvr, so the search for any language has to get past the
    // failed load to reach English.
    ProgramFolder folder({Kvr::Garbage, Kvr::English});
    kelm::platform::TraceCapture trace;
    // While a dialog runs, the plug-in is the resource module; the extension still comes
    // from the program's own table.
    const HMODULE english = LoadLibraryA(folder.Path("KvrEng.kvr").c_str());
    ASSERT_NE(english, nullptr);
    AfxSetResourceHandle(english);
    const std::unique_ptr<CResourcePlugin> found = CResourcePlugin::FindPlugin(0);
    // Put back before the assertions, since a failing ASSERT returns from the test and would leave
    // the English plug-in as the resource module for later tests.
    AfxSetResourceHandle(nullptr);
    FreeLibrary(english);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->GetLangID(), 1033);
    EXPECT_TRUE(trace.Contains("Broken.kvr")) << ::testing::PrintToString(trace.Lines());
}

TEST(CResourcePluginTest, OptionalEntriesAreForwardedAndUnloadClosesTheVoiceEntry)
{
    ProgramFolder folder({Kvr::Voxentry});
    const std::string path = folder.Path("Vox.kvr");
    // Held by the test too, so its record outlives the binding's unload.
    const HMODULE held = LoadLibraryA(path.c_str());
    ASSERT_NE(held, nullptr);
    // The fixture notes its calls as lines of text and hands them out here. The cast has to match
    // the entry's real signature, as GetProcAddress gives an untyped pointer.
    const auto calls = reinterpret_cast<const char* (*)()>(GetProcAddress(held, "FixtureCalls"));
    ASSERT_NE(calls, nullptr);

    // Handles above 4 GiB: a 32-bit argument would cut them.
    const HWND window = reinterpret_cast<HWND>(uintptr_t{0x7F0012345678});
    const HWND edit = reinterpret_cast<HWND>(uintptr_t{0x7F00ABCDEF01});
    {
        // The inner block ends the binding's life: its destructor unloads the plug-in and so adds
        // the close line, which no call here asks for by name.
        CResourcePlugin binding;
        ASSERT_TRUE(binding.Load(path.c_str()));
        EXPECT_EQ(binding.GetLangID(), 0x0407);
        // 0x400 + 4101 is 1024 + 4101 = 5125, the number the record below shows.
        EXPECT_EQ(binding.VoxentryOpen(window, 2000, 0x400 + 4101), 1);
        EXPECT_EQ(binding.VoxentrySet(edit), 1);
        EXPECT_EQ(std::string(binding.GetReplaceText("Hello")), "Good day");
        EXPECT_EQ(std::string(binding.GetReplaceText("Other")), "Other");
    }
    char expected[256];
    // One comparison of the full record checks the order and the arguments together: a call left
    // out, made twice or given a cut handle changes the text.
    std::snprintf(expected, sizeof expected, "open %p 2000 5125\nset %p\nreplace Hello\nreplace Other\nclose\n",
                  static_cast<void*>(window), static_cast<void*>(edit));
    EXPECT_EQ(std::string(calls()), expected);
    // Freed after the last use of calls, which points into this module.
    FreeLibrary(held);

    // Without the entries: defaults, and the text spoken unchanged.
    ProgramFolder english({Kvr::English});
    CResourcePlugin binding;
    ASSERT_TRUE(binding.Load(english.Path("KvrEng.kvr").c_str()));
    EXPECT_EQ(binding.VoxentryOpen(window, 2000, 0x400 + 4101), 0);
    EXPECT_EQ(binding.VoxentrySet(edit), 0);
    EXPECT_EQ(binding.VoxentryClose(), 0);
    EXPECT_EQ(std::string(binding.GetReplaceText("Hello")), "Hello");
}

TEST(CResourcePluginTest, StringsLoadWholeAtAnyLengthAndAbsentOnesEmpty)
{
    ProgramFolder folder({Kvr::Voxentry, Kvr::English});
    CResourcePlugin vox;
    ASSERT_TRUE(vox.Load(folder.Path("Vox.kvr").c_str()));
    // The lengths leave out the closing null: 127 characters just fill a 128-byte buffer with it,
    // 128 no longer fit, and 1000 are far beyond.
    const std::pair<UINT, size_t> lengths[] = {{IDS_FIXTURE_127, 127}, {IDS_FIXTURE_128, 128}, {IDS_FIXTURE_1000, 1000}};
    for (const auto& [id, length] : lengths) {
        const std::string text(CResourcePlugin::LoadString(&vox, id));
        EXPECT_EQ(text.size(), length) << id;
        EXPECT_EQ(text.back(), length == 1000 ? '9' : length == 128 ? 'X' : 'w') << id;
    }
    CResourcePlugin english;
    ASSERT_TRUE(english.Load(folder.Path("KvrEng.kvr").c_str()));
    EXPECT_EQ(std::string(CResourcePlugin::LoadString(&english, IDS_ARROW_UP)), "");
    EXPECT_EQ(std::string(CResourcePlugin::LoadString(&english, IDS_OK)), "O.K.");
}

TEST(CResourcePluginTest, NullOrEmptyBindingGivesNullAndEmptyAndTheLoadedOneItsResources)
{
    ProgramFolder folder({Kvr::English, Kvr::Garbage});
    CResourcePlugin empty;
    CResourcePlugin broken;
    EXPECT_FALSE(broken.Load(folder.Path("Broken.kvr").c_str()));
    // Three ways of having no module: no binding at all, one never loaded and one whose load
    // failed. They have to behave alike in each static form below.
    const CResourcePlugin* const bindings[] = {nullptr, &empty, &broken};
    for (const CResourcePlugin* binding : bindings) {
        EXPECT_EQ(CResourcePlugin::GetSafeHandle(binding), nullptr);
        EXPECT_TRUE(CResourcePlugin::LoadString(binding, IDS_OK).IsEmpty());
        EXPECT_EQ(CResourcePlugin::LoadMenu(binding, IDM_MAIN), nullptr);
        EXPECT_EQ(CResourcePlugin::LoadBitmap(binding, IDB_PLAY), nullptr);
        EXPECT_EQ(CResourcePlugin::LoadDialogTemplate(binding, IDD_TTS_ENGINE), nullptr);
    }
    EXPECT_EQ(empty.GetLangID(), 0);
    EXPECT_EQ(std::string(empty.GetReplaceText("Hello")), "Hello");

    CResourcePlugin english;
    ASSERT_TRUE(english.Load(folder.Path("KvrEng.kvr").c_str()));
    EXPECT_NE(CResourcePlugin::GetSafeHandle(&english), nullptr);
    // The menu and the bitmap are the caller's to destroy; the dialog template is just looked up
    // and not released.
    const HMENU menu = CResourcePlugin::LoadMenu(&english, IDM_SECTION);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuItemCount(menu), 1);
    DestroyMenu(menu);
    const HBITMAP glyph = CResourcePlugin::LoadBitmap(&english, IDB_PLAY);
    EXPECT_NE(glyph, nullptr);
    DeleteObject(glyph);
    EXPECT_NE(CResourcePlugin::LoadDialogTemplate(&english, IDD_TTS_ENGINE), nullptr);
    constexpr UINT kAbsent = 125;
    EXPECT_EQ(CResourcePlugin::LoadDialogTemplate(&english, kAbsent), nullptr);
    EXPECT_EQ(CResourcePlugin::LoadMenu(&english, kAbsent), nullptr);
    EXPECT_EQ(CResourcePlugin::LoadBitmap(&english, kAbsent), nullptr);

    // Loading again replaces what was bound.
    ASSERT_FALSE(english.Load(folder.Path("Broken.kvr").c_str()));
    // A failed load drops the earlier binding too, so the handle is null afterwards and not still
    // the English one.
    EXPECT_EQ(CResourcePlugin::GetSafeHandle(&english), nullptr);
}

}  // namespace
