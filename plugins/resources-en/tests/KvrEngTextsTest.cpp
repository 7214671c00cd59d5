// The English plug-in's texts against the tables kept beside it: every spoken text and
// message the program loads by id, byte for byte in CP932, and every string the program
// formats, whose conversions must be exactly those of its signature (a wrong one would make
// the formatter read an argument that was never passed).
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/res/Resource.h"

namespace {

std::string String(HMODULE module, UINT id)
{
    char buffer[2048];
    const int length = LoadStringA(module, id, buffer, sizeof buffer);
    return std::string(buffer, static_cast<size_t>(length > 0 ? length : 0));
}

/// Lines of a tab-separated table, "#" lines and empty ones left out.
std::vector<std::vector<std::string>> Table(const std::string& path)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        rows.push_back(fields);
    }
    return rows;
}

/// The ids header's string names and values.
std::map<std::string, UINT> StringIds()
{
    std::map<std::string, UINT> ids;
    std::ifstream header(KELM_KVR_IDS);
    const std::regex define(R"(^#define\s+(IDS_[A-Z0-9_]+)\s+(\d+)\s*$)");
    for (std::string line; std::getline(header, line);) {
        std::smatch match;
        if (std::regex_match(line, match, define)) ids[match[1]] = static_cast<UINT>(std::stoul(match[2]));
    }
    return ids;
}

/// The conversions of a format in order, "%%" left out: printf's ("%d", "%-5.2s") and the
/// message formatter's positional ones ("%1!d!"). A "%" that starts neither (a "%" at the
/// end, "%q") is kept as written, so that it never passes for plain text.
std::string Conversions(const std::string& text)
{
    static const std::regex conversion(R"(%(%|\d+![^!]*!|[-+ #0]*\d*(\.\d+)?[hlL]?[diouxXcsSfeEgGp])|%.?)");
    std::string found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), conversion); it != std::sregex_iterator(); ++it) {
        if (it->str() == "%%") continue;
        if (!found.empty()) found += ' ';
        found += it->str();
    }
    return found;
}

class KvrEngTextsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_module = LoadLibraryA(KELM_KVR_ENG); }
    static void TearDownTestSuite() { FreeLibrary(s_module); }
    void SetUp() override { ASSERT_NE(s_module, nullptr) << GetLastError(); }
    static HMODULE s_module;
};
HMODULE KvrEngTextsTest::s_module = nullptr;

TEST(FormatConversions, AreReadInOrderWithTheirFlagsAndForms)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Total %s.", "%s"},
        {" Volume %d%%.", "%d"},
        {"%d files, %d tapes, %s.", "%d %d %s"},
        {"over %1!d! minutes %2!d! seconds", "%1!d! %2!d!"},
        {"%-5.2s and %ld", "%-5.2s %ld"},
        {"100%", "%"},
        {"a %q here", "%q"},
        {"no conversion", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(Conversions(text), want) << text;
}

TEST_F(KvrEngTextsTest, EveryTextTheProgramLoadsIsItsOwnByteForByte)
{
    const auto rows = Table(std::string(KELM_SOURCE_DIR) + "/plugins/resources-en/tests/data/spoken_texts.tsv");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 2u) << row[0];
        const UINT id = static_cast<UINT>(std::stoul(row[0]));
        bool ok = false;
        const std::string want = kelm::platform::Utf8ToCp932(row[1], &ok);
        ASSERT_TRUE(ok) << id;
        EXPECT_EQ(String(s_module, id), want) << id;
    }
}

TEST_F(KvrEngTextsTest, EveryFormattedStringHasTheConversionsOfItsSignature)
{
    const auto ids = StringIds();
    std::map<UINT, std::string> signatures;
    for (const auto& row : Table(std::string(KELM_SOURCE_DIR) + "/plugins/resources-en/KvrFormats.tsv")) {
        ASSERT_EQ(row.size(), 2u) << row[0];
        const auto id = ids.find(row[0]);
        ASSERT_NE(id, ids.end()) << row[0] << " is no string id of the header";
        signatures[id->second] = row[1];
    }
    ASSERT_FALSE(signatures.empty());
    // Every string of the plug-in: one with a conversion must have a signature, and one with
    // a signature exactly its conversions.
    for (UINT id = 0; id <= 0xFFFF; ++id) {
        const std::string text = String(s_module, id);
        const std::string found = Conversions(text);
        const auto signature = signatures.find(id);
        if (signature == signatures.end())
            EXPECT_EQ(found, "") << id << " \"" << text << "\" has conversions but no signature";
        else
            EXPECT_EQ(found, signature->second) << id << " \"" << text << "\"";
    }
}

}  // namespace
