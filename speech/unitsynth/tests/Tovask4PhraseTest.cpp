// Carrier phrases through libtovask4.so's C interface, on dictionaries written by
// tests/phrasedic.py: every answer of the HMK calls on one handle, PCM handed out in
// blocks, and a dictionary loaded while a phrase is spoken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "speech/unitsynth/Tovask4.h"

namespace {

const std::string kMale = std::string(KELM_VOICES) + "/ja-m-11k.voice";

std::string Sjis(const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); }

class Tovask4PhraseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto result = kelm::testing::RunCommand(
            "/usr/bin/python3 " + kelm::testing::ShellQuote(KELM_SOURCE_DIR "/speech/unitsynth/tests/phrasedic.py") +
            " write " + kelm::testing::ShellQuote(m_dir.Path()));
        ASSERT_EQ(result.exitCode, 0) << result.output;
        m_h = SYT_syntheInit(kMale.c_str(), 1, 0, nullptr, 1);
        ASSERT_NE(m_h, nullptr);
    }
    void TearDown() override
    {
        if (m_h) SYT_syntheEnd(m_h);
    }
    std::string File(const std::string& name) const { return m_dir.File(name); }

    // The PCM of a started phrase pulled in blocks of `block` bytes; empty on a failure.
    std::vector<char> Pull(size_t block)
    {
        std::vector<char> pcm, buffer(block);
        for (int32_t result = SYT_MORE; result == SYT_MORE;) {
            int32_t got = -1;
            result = HMK_generatePcm(m_h, buffer.data(), static_cast<int32_t>(block), &got);
            if (result < 0) {
                ADD_FAILURE() << "generation failed: " << result;
                return {};
            }
            pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got);
        }
        return pcm;
    }

    kelm::testing::TempDir m_dir;
    void* m_h = nullptr;
};

TEST_F(Tovask4PhraseTest, EveryAnswerOnOneHandle)
{
    const std::string word = Sjis("サク’ラ");
    char buffer[64];
    int32_t got = 0;
    // Before any dictionary.
    EXPECT_EQ(HMK_checkParam(m_h, 1, word.c_str(), 0), HMK_NO_DICTIONARY);
    EXPECT_EQ(HMK_generatePcmStart(m_h, 1, word.c_str(), 0), HMK_NO_DICTIONARY);
    EXPECT_EQ(HMK_generatePcm(m_h, buffer, sizeof buffer, &got), HMK_NO_PHRASE);
    EXPECT_EQ(HMK_setPhraseDic(m_h, File("missing.hmk").c_str()), HMK_CANNOT_OPEN);
    EXPECT_EQ(HMK_setPhraseDic(m_h, File("broken/b35-le.hmk").c_str()), HMK_MALFORMED);
    EXPECT_EQ(HMK_setPhraseDic(m_h, nullptr), SYT_BAD_ARGUMENT);
    EXPECT_EQ(HMK_setPhraseDic(nullptr, File("good-le.hmk").c_str()), SYT_BAD_ARGUMENT);
    EXPECT_EQ(HMK_checkParam(m_h, 1, word.c_str(), 0), HMK_NO_DICTIONARY);
    ASSERT_EQ(HMK_setPhraseDic(m_h, File("good-be.hmk").c_str()), SYT_OK);

    std::string a128;
    for (int k = 0; k < 128; ++k) a128 += "ア";
    const std::string a129 = a128 + "ア";
    struct Case {
        int32_t key;
        std::string text;
        int32_t expected;
    };
    std::vector<Case> cases = {
        {1, word, SYT_OK},
        {7, word, HMK_UNKNOWN_KEY},
        {1, Sjis(a128.c_str()), SYT_OK},
        {1, Sjis(a129.c_str()), HMK_SLOT_TOO_LONG},
        {2, word, HMK_TOO_FEW_SLOTS},
        {2, word + Sjis("｜ユキ｜ア’メ"), SYT_OK},  // a third slot text is left alone
        {1, Sjis("ｘ"), HMK_UNREADABLE},
        {1, "", HMK_UNREADABLE},
        {1, word + "|" + word, SYT_OK},  // the half-width bar separates too
    };
    for (const char* mark : {"、", "。", "，", "．", "・", "：", "？"})
        cases.push_back({1, Sjis("サク") + Sjis(mark) + Sjis("ラ"), HMK_SENTENCE_MARK});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " " + kelm::platform::Cp932ToUtf8(c.text));
        EXPECT_EQ(HMK_checkParam(m_h, c.key, c.text.c_str(), 0), c.expected);
        // With its length given, and the bytes after it not looked at.
        const std::string padded = c.text + Sjis("。ｘ");
        EXPECT_EQ(HMK_checkParam(m_h, c.key, padded.c_str(), static_cast<int32_t>(c.text.size())),
                  c.text.empty() ? HMK_SENTENCE_MARK : c.expected);
    }
    EXPECT_EQ(HMK_checkParam(m_h, 1, nullptr, 0), SYT_BAD_ARGUMENT);
    EXPECT_EQ(HMK_checkParam(m_h, 1, word.c_str(), -1), SYT_BAD_ARGUMENT);
    EXPECT_EQ(HMK_checkParam(nullptr, 1, word.c_str(), 0), SYT_BAD_ARGUMENT);

    // What the check refuses, the start refuses too; an empty or unreadable slot is -3 there.
    EXPECT_EQ(HMK_generatePcmStart(m_h, 7, word.c_str(), 0), HMK_UNKNOWN_KEY);
    EXPECT_EQ(HMK_generatePcmStart(m_h, 2, word.c_str(), 0), HMK_TOO_FEW_SLOTS);
    EXPECT_EQ(HMK_generatePcmStart(m_h, 1, "", 0), SYT_BAD_ARGUMENT);
    EXPECT_EQ(HMK_generatePcmStart(m_h, 1, Sjis("ｘ").c_str(), 0), SYT_BAD_ARGUMENT);
    EXPECT_EQ(HMK_generatePcmStart(m_h, 1, Sjis("サ、").c_str(), 0), HMK_SENTENCE_MARK);
    EXPECT_EQ(HMK_generatePcm(m_h, buffer, sizeof buffer, &got), HMK_NO_PHRASE);  // no start succeeded

    ASSERT_EQ(HMK_generatePcmStart(m_h, 1, word.c_str(), 0), SYT_OK);
    EXPECT_EQ(HMK_generatePcm(m_h, nullptr, sizeof buffer, &got), SYT_BAD_ARGUMENT);
    EXPECT_EQ(HMK_generatePcm(m_h, buffer, 0, &got), SYT_BAD_ARGUMENT);
    EXPECT_EQ(HMK_generatePcm(m_h, buffer, sizeof buffer, nullptr), SYT_BAD_ARGUMENT);
    EXPECT_EQ(HMK_generatePcm(nullptr, buffer, sizeof buffer, &got), SYT_BAD_ARGUMENT);
    EXPECT_EQ(HMK_generatePcm(m_h, buffer, sizeof buffer, &got), SYT_MORE);
    EXPECT_EQ(got, static_cast<int32_t>(sizeof buffer));
    EXPECT_EQ(HMK_generatePcmStop(m_h), SYT_OK);
    EXPECT_EQ(HMK_generatePcm(m_h, buffer, sizeof buffer, &got), HMK_NO_PHRASE);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(HMK_generatePcmStop(nullptr), SYT_BAD_ARGUMENT);
}

// A phrase is spoken whole in blocks of any size, and the caller's text may go at once;
// the phrase with every accent rule and the one with the long pauses are spoken too.
TEST_F(Tovask4PhraseTest, PhrasesAreSpokenWholeInBlocksOfAnySize)
{
    ASSERT_EQ(HMK_setPhraseDic(m_h, File("good-le.hmk").c_str()), SYT_OK);
    std::vector<char> whole;
    for (const size_t block : {size_t{1}, size_t{3}, size_t{4096}, size_t{1} << 22}) {
        SCOPED_TRACE(block);
        std::string text = Sjis("サク’ラ");
        ASSERT_EQ(HMK_generatePcmStart(m_h, 1, text.c_str(), 0), SYT_OK);
        text.assign(text.size(), 'x');
        const std::vector<char> pcm = Pull(block);
        if (whole.empty()) whole = pcm;
        EXPECT_EQ(pcm, whole);
        char buffer[8];
        int32_t got = -1;
        EXPECT_EQ(HMK_generatePcm(m_h, buffer, sizeof buffer, &got), SYT_OK);  // finished, the phrase still chosen
        EXPECT_EQ(got, 0);
    }
    // つぎわ, 500 ms, さくら, 500 ms, です, 400 ms: more than the pauses alone.
    EXPECT_GT(whole.size(), 2u * 11025 * 14 / 10);

    // A slot's opening command holds for its row only: Ｓ９ speaks it, pauses too, about
    // twice as fast, and the next phrase is back at the saved speed.
    const std::string fast = Sjis("Ｓ９　サク’ラ");
    ASSERT_EQ(HMK_generatePcmStart(m_h, 1, fast.c_str(), 0), SYT_OK);
    const size_t fastSize = Pull(4096).size();
    EXPECT_LT(fastSize, whole.size() * 7 / 10);
    EXPECT_GT(fastSize, whole.size() * 3 / 10);
    const std::string plain = Sjis("サク’ラ");
    ASSERT_EQ(HMK_generatePcmStart(m_h, 1, plain.c_str(), 0), SYT_OK);
    EXPECT_EQ(Pull(4096), whole);

    const std::string slots = Sjis("アメ｜ユキ｜サク’ラ｜ハ’ナ｜イエ｜ヤマ｜カ’ゼ｜ソラ");
    ASSERT_EQ(HMK_generatePcmStart(m_h, 3, slots.c_str(), 0), SYT_OK);
    EXPECT_GT(Pull(4096).size(), 2u * 11025);
    ASSERT_EQ(HMK_generatePcmStart(m_h, 4, "", 0), SYT_OK);
    EXPECT_GT(Pull(4096).size(), 2u * 11025 * 38 / 10);  // 3.8 s of pauses alone
}

// A dictionary loaded while a phrase is spoken ends that phrase; one that fails to load
// changes nothing, and the phrase goes on to its end.
TEST_F(Tovask4PhraseTest, ANewDictionaryEndsThePhraseAFailedOneDoesNot)
{
    ASSERT_EQ(HMK_setPhraseDic(m_h, File("good-le.hmk").c_str()), SYT_OK);
    const std::string word = Sjis("サク’ラ");
    char buffer[256];
    int32_t got = 0;
    ASSERT_EQ(HMK_generatePcmStart(m_h, 1, word.c_str(), 0), SYT_OK);
    ASSERT_EQ(HMK_generatePcm(m_h, buffer, sizeof buffer, &got), SYT_MORE);
    EXPECT_EQ(HMK_setPhraseDic(m_h, File("broken/kind2-be.hmk").c_str()), HMK_MALFORMED);
    EXPECT_FALSE(Pull(4096).empty());
    EXPECT_EQ(HMK_checkParam(m_h, 1, word.c_str(), 0), SYT_OK);

    ASSERT_EQ(HMK_generatePcmStart(m_h, 1, word.c_str(), 0), SYT_OK);
    ASSERT_EQ(HMK_generatePcm(m_h, buffer, sizeof buffer, &got), SYT_MORE);
    ASSERT_EQ(HMK_setPhraseDic(m_h, File("good-be.hmk").c_str()), SYT_OK);
    EXPECT_EQ(HMK_generatePcm(m_h, buffer, sizeof buffer, &got), HMK_NO_PHRASE);
    EXPECT_EQ(got, 0);
    // Free reading strings are not touched by a dictionary, nor do they choose a phrase.
    const std::string sentence = Sjis("サク’ラ。");
    ASSERT_EQ(SYT_generatePcmStart(m_h, sentence.c_str(), 0), SYT_OK);
    ASSERT_EQ(HMK_setPhraseDic(m_h, File("good-le.hmk").c_str()), SYT_OK);
    EXPECT_EQ(SYT_generatePcm(m_h, buffer, sizeof buffer, &got), SYT_MORE);
    EXPECT_EQ(HMK_generatePcm(m_h, buffer, sizeof buffer, &got), HMK_NO_PHRASE);
}

}  // namespace
