// libquolib32.so as other programs see it: the exported names and nothing else, the store
// behind them, and the close its unloading makes.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "platform/Module.h"
#include "platform/WinMemory.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

// Examines a built shared library purely from outside, first through its dynamic symbol table and
// then by loading it and calling functions found by name. The symbol test compares what nm lists
// with this array. The two store tests take their dictionary folders from the fixture, open the
// store with VMDictSet and unload the library at the end. The function pointers are valid only
// between LoadLibraryA and FreeLibrary.
const char* const kExports[] = {"VMDictSet",        "VMDictClose",       "GetBasicDictPath",   "GetUserDictPath",
                                "UserDictEnable",   "UserDictDisable",   "GetUserDictEnabled", "VMUserDictEnable",
                                "VMUserDictDisable", "VMGetUserDictEnabled", "AddVmDict",          "SetAddDict",
                                "DelVmDict",        "DelVmUserDict",     "UDictGetWord",       "UDictGetList",
                                "VMIsHankaku",      "VMConvertHankaku",  "VMSetTagRegistration", "VMQUOLIBVersion",
                                "VMConvert",        "VMfConvert",        "VMtConvert",         "VMnConvert",
                                "VMConvert_N",      "VMConvert_NX",      "VMTobashiYomi",      "VMTobashiYomiEx",
                                "VMConvertFj",
                                "VMGetBouYomi",      "VMSetBouYomi",       "VMSetRomajiMode",
                                "VMSetRomajiMojisu",
                                // the front
                                "OnseiDictPath", "OnseiGetRegiInt", "OnseiSetRegiInt", "OnseiGetRegiStr",
                                "OnseiSetRegiStr", "OnseiGetRegiDictPath", "OnseiSetRegiDictPath", "OnseiOpenEx",
                                "OnseiOpen", "OnseiClose", "OnseiHenkan", "OnseiSpeak", "Speak", "OnseiDictDialog",
                                "OnseiSetteiDialog", "VMDictPath", "VMDictEditEx", "VMDictEdit",
                                // the dictionary editor's template, menu and bitmaps
                                "KvrResourceTable"};

// Both sides are compared as sets, so the order of the array does not matter, but a name missing
// from either side fails. A new export has to be added to the array as well.
TEST(Quolib32ExportTest, ExportsTheListedNamesOnly)
{
    // The -D option reads the dynamic symbols, those a loader can resolve, and --defined-only
    // drops the names the library merely imports.
    const auto nm = kelm::testing::RunCommand("nm -D --defined-only " + kelm::testing::ShellQuote(KELM_QUOLIB32));
    ASSERT_EQ(nm.exitCode, 0) << nm.output;
    std::set<std::string> defined;
    std::istringstream lines(nm.output);
    // The symbol name is the text after the last space of a line, so the address and type columns
    // before it are cut off. A line with no space is skipped.
    for (std::string line; std::getline(lines, line);) {
        const size_t last = line.rfind(' ');
        if (last != std::string::npos) defined.insert(line.substr(last + 1));
    }
    EXPECT_EQ(defined, std::set<std::string>(std::begin(kExports), std::end(kExports))) << nm.output;
}

TEST_F(DictStoreTest, LibraryOpensTheStoreAndClosesItWhenUnloaded)
{
    const HMODULE library = LoadLibraryA(KELM_QUOLIB32);
    ASSERT_NE(library, nullptr);
    // GetProcAddress returns an untyped address, so the compiler cannot check these signatures
    // against the library. They must be kept in step by hand.
    const auto set = reinterpret_cast<int (*)(const char*, const char*)>(GetProcAddress(library, "VMDictSet"));
    const auto close = reinterpret_cast<void (*)()>(GetProcAddress(library, "VMDictClose"));
    const auto basicPath = reinterpret_cast<int (*)(char*)>(GetProcAddress(library, "GetBasicDictPath"));
    const auto disable = reinterpret_cast<void (*)(int)>(GetProcAddress(library, "VMUserDictDisable"));
    const auto enabled = reinterpret_cast<int (*)(int)>(GetProcAddress(library, "GetUserDictEnabled"));
    ASSERT_TRUE(set && close && basicPath && disable && enabled);

    // The first set returns 1, and repeating it while the store is open returns 2. The single
    // close below answers only one of the two, which leaves the store open for FreeLibrary to
    // close.
    EXPECT_EQ(set(m_basic.Path().c_str(), m_user.Path().c_str()), 1);
    EXPECT_EQ(set(m_basic.Path().c_str(), m_user.Path().c_str()), 2);
    close();
    // The call is given no capacity, so the buffer must be large enough for the path beforehand.
    // The result is one more than the path's length: 20 bytes would give 21.
    char folder[260];
    EXPECT_EQ(basicPath(folder), static_cast<int>(m_basic.Path().size() + 1));
    // The value runs opposite to the function's name: 0 before the disable call and 1 after it.
    // Index 10 gives -1.
    EXPECT_EQ(enabled(0), 0);
    disable(0);
    EXPECT_EQ(enabled(0), 1);
    EXPECT_EQ(enabled(10), -1);
    EXPECT_FALSE(StoreLocksFree()) << "the library holds the store";
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_TRUE(StoreLocksFree()) << "unloading closed it";
    EXPECT_FALSE(MapsMention(m_basic.Path()));
}

// The conversion as an outside caller loads it: the version, null arguments, a sentence.
TEST_F(DictStoreTest, LibraryConvertsASentence)
{
    const HMODULE library = LoadLibraryA(KELM_QUOLIB32);
    ASSERT_NE(library, nullptr);
    const auto version = reinterpret_cast<int (*)()>(GetProcAddress(library, "VMQUOLIBVersion"));
    const auto set = reinterpret_cast<int (*)(const char*, const char*)>(GetProcAddress(library, "VMDictSet"));
    const auto close = reinterpret_cast<void (*)()>(GetProcAddress(library, "VMDictClose"));
    const auto convert = reinterpret_cast<int (*)(const char*, char*)>(GetProcAddress(library, "VMConvert"));
    const auto bouyomi = reinterpret_cast<int (*)(int)>(GetProcAddress(library, "VMSetBouYomi"));
    const auto getBouyomi = reinterpret_cast<int (*)()>(GetProcAddress(library, "VMGetBouYomi"));
    ASSERT_TRUE(version && set && close && convert && bouyomi && getBouyomi);
    EXPECT_EQ(version(), 576);
    char out[241];
    // The fill makes a stray write visible: out[0] must still be 'x' after the call with null
    // text.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(convert(nullptr, out), 0);
    EXPECT_EQ(convert("", nullptr), 0);
    EXPECT_EQ(out[0], 'x');
    ASSERT_EQ(set(m_basic.Path().c_str(), m_user.Path().c_str()), 1);
    const std::string text = Sjis("あ。い");
    // The result counts input bytes consumed: あ and 。 take two bytes each in CP932, giving 4,
    // while the output is only three bytes long. い stays unread.
    EXPECT_EQ(convert(text.c_str(), out), 4);
    EXPECT_EQ(std::string(out), Sjis("ｱ｡ "));
    // Unlike null text, empty text does write to the buffer: the earlier reading is replaced by an
    // empty string.
    EXPECT_EQ(convert("", out), 0);
    EXPECT_EQ(std::string(out), "");
    const auto withKey = reinterpret_cast<char* (*)(const char*, const char*)>(GetProcAddress(library, "VMConvert_NX"));
    ASSERT_TRUE(withKey);
    struct Case { const char* text; const char* key; const char* result; };
    // The result is the reading, an equals sign and the key. A null key is replaced by the source
    // text, and the closing 。 leaves nothing in the reading.
    const Case cases[] = {
        {"あ。", "key", "ｱ=key"},
        {"あ。", nullptr, "ｱ=あ。"},
        {"", "", "="},
    };
    for (const Case& c : cases) {
        // The key is passed as it stands, because the null case must reach the library as null.
        // The converted text is a temporary that lives until the call returns.
        char* result = withKey(Sjis(c.text).c_str(), c.key);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(std::string(result), Sjis(c.result));
        // LocalFree returns null on success and the handle itself on failure.
        EXPECT_EQ(LocalFree(result), nullptr);  // freed by the platform's LocalFree, as a caller would
    }
    EXPECT_EQ(withKey(nullptr, "key"), nullptr);
    // The setter returns its argument unchanged, but the getter reports 1 for it, so 7 goes in and
    // 1 comes back.
    EXPECT_EQ(bouyomi(7), 7);
    EXPECT_EQ(getBouyomi(), 1);
    EXPECT_EQ(bouyomi(0), 0);
    EXPECT_EQ(getBouyomi(), 0);
    close();
    FreeLibrary(library);
}

}  // namespace
}  // namespace kelm::speech::dicttest
