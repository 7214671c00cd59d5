// A long seeded run of adds and deletes of the generated dictionary's headwords against a
// model the test keeps, judged by the image check and by quodict, then growth up to the
// index's 240 blocks.
#include "speech/textanalysis/UserDict.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

using Model = std::map<std::string, std::string>;  // CP932 headword -> entry

// quodict's dump of a file, and the same text made from the model.
std::string QuodictDump(const std::string& path)
{
    return RunCommand(std::string(KELM_QUODICT) + " dump --user " + ShellQuote(path)).output;
}

std::string ModelDump(const Model& model)
{
    std::string text;
    for (const auto& [headword, entry] : model) text += platform::Cp932ToUtf8(headword) + "\t" + platform::Cp932ToUtf8(entry) + "\n";
    return text;
}

Words MappedLines()
{
    Words lines;
    DictStore::Instance().Read(kMainUserDict, [&](DictImage& image) {
        lines = AllLines(image);
        return 0;
    });
    return lines;
}

std::vector<std::string> MappedFaults()
{
    std::vector<std::string> faults{"not mapped"};
    DictStore::Instance().Read(kMainUserDict, [&](DictImage& image) {
        faults = image.Check();
        return 0;
    });
    return faults;
}

TEST_F(DictStoreTest, SeededAddsAndDeletesKeepTheDictionarySoundUpToAFullIndex)
{
    if (std::string(KELM_BASIC_DICT_MISSING).size() != 0) GTEST_SKIP() << KELM_BASIC_DICT_MISSING;
    const Words words = GeneratedWords();
    ASSERT_GT(words.size(), 20'000u);
    ASSERT_EQ(Open(), kDictOpened);
    const std::string path = m_user.File("VC2.DIC");
    std::mt19937 random(105);
    // Longer entries than the source's make splits frequent: a second reading of 20-200 bytes.
    const auto entryOf = [&](const std::string& entry) {
        return entry + "|`0" + std::string(std::uniform_int_distribution<size_t>(20, 200)(random), '\xB1');
    };
    Model model;
    std::vector<std::string> present;
    for (int step = 0; step < 5000; ++step) {
        SCOPED_TRACE(step);
        if (present.empty() || std::uniform_int_distribution<int>(0, 9)(random) < 7) {
            const auto& [headword, entry] = words[std::uniform_int_distribution<size_t>(0, words.size() - 1)(random)];
            const std::string longer = entryOf(entry);
            ASSERT_EQ(AddWord(headword, longer), 1);
            if (!model.count(headword)) present.push_back(headword);
            model[headword] = longer;
            ASSERT_EQ(DictStore::Instance().Lookup(kMainUserDict, headword)->entry, longer);
        } else {
            const size_t at = std::uniform_int_distribution<size_t>(0, present.size() - 1)(random);
            ASSERT_EQ(DeleteWord(present[at], "", 0, 0, 1), 1);
            ASSERT_FALSE(DictStore::Instance().Lookup(kMainUserDict, present[at]));
            model.erase(present[at]);
            present[at] = present.back();
            present.pop_back();
        }
        // The whole mapped dictionary is judged after every step by the image check quodict
        // runs, and by quodict itself on the file every 500 steps (a process each time).
        {
            ASSERT_EQ(MappedFaults(), std::vector<std::string>{});
            ASSERT_EQ(MappedLines(), Words(model.begin(), model.end()));
        }
        if (step % 500 == 499) {
            const auto check = RunCommand(std::string(KELM_QUODICT) + " check --user " + ShellQuote(path));
            ASSERT_EQ(check.exitCode, 0) << check.output;
            ASSERT_EQ(QuodictDump(path), ModelDump(model));
        }
    }

    // Growth: new words until the index is full; the refused add leaves the file as it was.
    const size_t fullBytes = kUserHeaderBytes + kUserIndexKeysMax * kDictBlockBytes;
    int result = 1;
    std::string before;
    for (size_t i = 0; i < words.size() && result == 1; ++i) {
        if (model.count(words[i].first)) continue;
        if (std::filesystem::file_size(path) == fullBytes) before = ReadFileBytes(path);  // only then can a split be refused
        const std::string longer = entryOf(words[i].second);
        result = AddWord(words[i].first, longer);
        if (result == 1) model[words[i].first] = longer;
    }
    ASSERT_EQ(result, 0) << "the index filled up";
    const std::string after = ReadFileBytes(path);
    EXPECT_EQ(after, before) << "the refused add left the file untouched";
    EXPECT_EQ(after.size(), fullBytes);
    const auto check = RunCommand(std::string(KELM_QUODICT) + " check --user " + ShellQuote(path));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_EQ(QuodictDump(path), ModelDump(model));
}

}  // namespace
}  // namespace kelm::speech::dicttest
