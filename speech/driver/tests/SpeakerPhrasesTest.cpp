// Speaker phrases and the mode switches through the driver's exports: which list
// VMGetSpkDataOpen loads for each set of phrase files, how a file's lines are read and cut,
// the random pick; the fast-forward speed kept and given back, and the mode words read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "speech/driver/SpeakerPhrases.h"
#include "speech/driver/tests/DriverApiFixture.h"

namespace kelm::driver::test {
namespace {

class SpeakerPhrasesTest : public DriverApiTest {
protected:
    void SetUp() override
    {
        DriverApiTest::SetUp();
        ASSERT_EQ(SetWaveDataFilePath(m_voices.Path().c_str()), 1);
    }
    void TearDown() override
    {
        VMGetSpkDataClose();
        SetSpeakerPhraseRandom(nullptr);
        SetWaveDataFilePath("");
        DriverApiTest::TearDown();
    }
    /// spdataNN.dat with `lines` phrases "NN-1", "NN-2" ...
    void WriteFile(int number, int lines)
    {
        std::string bytes;
        for (int i = 1; i <= lines; ++i) bytes += std::to_string(number) + "-" + std::to_string(i) + "\r\n";
        kelm::testing::WriteFileBytes(PhraseFilePath(m_voices.Path() + "/", number), bytes);
    }
    static std::string Phrase(int index)
    {
        std::string out(300, '\x55');
        const int length = VMGetSpkData(index, out.data());
        EXPECT_EQ(out.find('\0'), static_cast<size_t>(length));
        EXPECT_EQ(out.substr(256), std::string(44, '\x55')) << "written past 256 bytes";
        return out.substr(0, static_cast<size_t>(length));
    }

    kelm::testing::TempDir m_voices;
};

TEST_F(SpeakerPhrasesTest, NoFilesGiveTheBuiltInList)
{
    EXPECT_EQ(VMGetSpkDataOpen(-2), 0);
    EXPECT_EQ(VMGetSpkDataOpen(-1), kBuiltInPhrases);
    EXPECT_EQ(Phrase(0), BuiltInPhrases()[0]);
    EXPECT_EQ(Phrase(21), BuiltInPhrases()[21]);
    EXPECT_EQ(Phrase(22), BuiltInPhrases()[0]) << "past the count";
    EXPECT_EQ(Phrase(-5), BuiltInPhrases()[0]);
    EXPECT_EQ(VMGetSpkDataOpen(7), kBuiltInPhrases) << "a file that is not there";
    EXPECT_EQ(VMGetSpkData(0, nullptr), 0);
}

// Every built-in phrase is a half-width katakana reading string, as iconv reads CP932 (a
// table typed in the wrong code page fails here).
TEST_F(SpeakerPhrasesTest, BuiltInPhrasesAreHalfWidthReadingStrings)
{
    ASSERT_EQ(BuiltInPhrases().size(), 22u);
    for (const char* phrase : BuiltInPhrases()) {
        bool ok = false;
        const std::string utf8 = platform::Cp932ToUtf8(phrase, &ok);
        ASSERT_TRUE(ok) << phrase;
        std::u32string wide;
        for (size_t at = 0; at < utf8.size();) {
            const auto lead = static_cast<unsigned char>(utf8[at]);
            if (lead < 0x80) {
                wide += lead;
                ++at;
            } else {
                ASSERT_EQ(lead, 0xEF) << utf8;  // U+FF61..U+FF9F are EF BD A1 .. EF BE 9F
                wide += static_cast<char32_t>(((lead & 0x0F) << 12) | ((utf8[at + 1] & 0x3F) << 6) | (utf8[at + 2] & 0x3F));
                at += 3;
            }
        }
        int kana = 0;
        for (const char32_t c : wide) {
            const bool halfWidthKana = c >= 0xFF66 && c <= 0xFF9F;
            kana += halfWidthKana;
            EXPECT_TRUE(halfWidthKana || c == U' ' || c == U'.' || c == U'?' || c == U'\'') << utf8;
        }
        EXPECT_GE(kana, 3) << utf8;
        EXPECT_TRUE(wide.back() == U'.' || wide.back() == U'?') << utf8;
    }
}

// The files present in a row from 01 decide what -2 and the random pick give.
TEST_F(SpeakerPhrasesTest, FirstMissingNumberAndTheRandomPick)
{
    WriteFile(2, 2);
    EXPECT_EQ(VMGetSpkDataOpen(-2), 0) << "spdata01.dat missing";
    int draws = 0;
    SetSpeakerPhraseRandom([&draws] {
        ++draws;
        return 1u;
    });
    EXPECT_EQ(VMGetSpkDataOpen(-1), kBuiltInPhrases);
    EXPECT_EQ(draws, 0) << "nothing to pick from";

    WriteFile(1, 1);
    WriteFile(3, 3);
    EXPECT_EQ(VMGetSpkDataOpen(-2), 4);
    // A draw d picks d mod 4: 0 is spdata00.dat, absent, so the built-in list.
    struct Pick {
        unsigned draw;
        int count;
        std::string first;
    };
    for (const Pick& pick : {Pick{0, kBuiltInPhrases, BuiltInPhrases()[0]}, Pick{1, 1, "1-1"}, Pick{2, 2, "2-1"},
                             Pick{3, 3, "3-1"}, Pick{4, kBuiltInPhrases, BuiltInPhrases()[0]}, Pick{7, 3, "3-1"},
                             Pick{4294967295u, 3, "3-1"}}) {
        SetSpeakerPhraseRandom([&pick] { return pick.draw; });
        EXPECT_EQ(VMGetSpkDataOpen(-1), pick.count) << pick.draw;
        EXPECT_EQ(Phrase(0), pick.first) << pick.draw;
    }
    WriteFile(0, 4);
    SetSpeakerPhraseRandom([] { return 8u; });
    EXPECT_EQ(VMGetSpkDataOpen(-1), 4) << "spdata00.dat when it is there";

    // The time-seeded generator stays among the files there are.
    SetSpeakerPhraseRandom(nullptr);
    for (int i = 0; i < 40; ++i) {
        const int count = VMGetSpkDataOpen(-1);
        EXPECT_TRUE(count >= 1 && count <= 4) << count;
    }

    for (int number = 4; number <= kLastPhraseFile; ++number) WriteFile(number, 1);
    EXPECT_EQ(VMGetSpkDataOpen(-2), 0) << "all 98 there";
}

TEST_F(SpeakerPhrasesTest, LinesEndAtMarksAndLongLinesAreCutAtACharacter)
{
    const std::string a = Sjis("ア");
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;  // empty: the built-in list
    };
    const std::string kLong1000(1000, 'x');
    std::string doubleByte;
    for (int i = 0; i < 500; ++i) doubleByte += a;  // 1,000 bytes
    const Case cases[] = {
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"one\r\ntwo", {"one", "two"}},
        {"one\r\n\r\nthree\r\n", {"one", "", "three"}},
        {"one\ntwo\rthree", {"one", "two", "three"}},
        {"one\r\n/e\r\ntwo\r\n", {"one"}},
        {"one\r\ntw/eo\r\n", {"one", "tw"}},
        {"one\r\ntwo\x1A" "three\r\n", {"one", "two"}},
        {"\x1A" "one\r\n", {}},
        {"", {}},
        {"/e", {}},
        {a + "\r\n", {a}},
        {kLong1000 + "\r\n", {std::string(255, 'x')}},
        {doubleByte + "\r\n", {doubleByte.substr(0, 254)}},
        {"x" + doubleByte, {"x" + doubleByte.substr(0, 254)}},
    };
    for (const Case& c : cases) {
        kelm::testing::WriteFileBytes(PhraseFilePath(m_voices.Path() + "/", 5), c.bytes);
        const int count = VMGetSpkDataOpen(5);
        if (c.lines.empty()) {
            EXPECT_EQ(count, kBuiltInPhrases) << c.bytes.substr(0, 40);
            continue;
        }
        ASSERT_EQ(count, static_cast<int>(c.lines.size())) << c.bytes.substr(0, 40);
        for (size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(Phrase(static_cast<int>(i)), c.lines[i]) << i;
    }
    VMGetSpkDataClose();
    EXPECT_EQ(Phrase(0), BuiltInPhrases()[0]) << "closed: the built-in list";
}

using ModeSwitchTest = DriverApiTest;

TEST_F(ModeSwitchTest, FastForwardKeepsTheFirstSpeedAndModeWordsReadBack)
{
    EXPECT_EQ(SetWaveDataMemMode(1), 0);
    EXPECT_EQ(GetWaveDataMemMode(), 0);

    ASSERT_EQ(VMSetFunction(0, 3, 3), 0);
    EXPECT_EQ(SetHayaokuriMode(1), 1);
    EXPECT_EQ(VMGetFunction(3), 8);
    EXPECT_EQ(SetHayaokuriMode(1), 1);
    EXPECT_EQ(VMGetFunction(3), 8);
    EXPECT_EQ(GetHayaokuriMode(), 1);
    EXPECT_EQ(SetHayaokuriMode(0), 0);
    EXPECT_EQ(VMGetFunction(3), 3) << "the speed before the first switch on";
    EXPECT_EQ(GetHayaokuriMode(), 0);
    EXPECT_EQ(SetHayaokuriMode(0), 0);
    EXPECT_EQ(VMGetFunction(3), 3);
    // The speed change waits in the prefix of the next text, as a VMSetFunction's does.
    const int port = VMOpen(nullptr, 0);
    ASSERT_NE(port, 0);
    ASSERT_EQ(SetHayaokuriMode(1), 1);
    ASSERT_EQ(VMOut(port, Sjis("ｱ").c_str()), 1);
    EXPECT_EQ(m_output.Of("speak").back().text.substr(0, 3), "S8 ");

    // Fast-forward set through the PCM generator's record kept no speed: off leaves it.
    ASSERT_EQ(SetHayaokuriMode(0), 0);
    PcmGenParams params{};
    ASSERT_EQ(VM_pcmgGetParam(reinterpret_cast<int*>(&params)), 1);
    params.fastForward = 1;
    ASSERT_EQ(VM_pcmgSetParam(reinterpret_cast<const int*>(&params)), 1);
    ASSERT_EQ(VMSetFunction(0, 3, 6), 0);
    EXPECT_EQ(SetHayaokuriMode(0), 0);
    EXPECT_EQ(VMGetFunction(3), 6);

    struct Word {
        int (*set)(int);
        int (*get)();
        int value;
        int stored;
    };
    for (const Word& word : {Word{SetWaveDataEchoMode, GetWaveDataEchoMode, 1, 1},
                             Word{SetWaveDataEchoMode, GetWaveDataEchoMode, 5, 1},
                             Word{SetWaveDataEchoMode, GetWaveDataEchoMode, 0, 0},
                             Word{SetDownSamplingMode, GetDownSamplingMode, 1, 1},
                             Word{SetDownSamplingMode, GetDownSamplingMode, 0, 0},
                             Word{SetDictInfoA, GetDictInfoA, 3, 3}, Word{SetDictInfoA, GetDictInfoA, 0, 0}}) {
        EXPECT_EQ(word.set(word.value), word.stored) << word.value;
        EXPECT_EQ(word.get(), word.stored) << word.value;
    }
    EXPECT_EQ(SetWaveDataEchoMode(1), 1);
    EXPECT_EQ(VMGetFunction(6), 1) << "the echo word is the E setting";
    ASSERT_EQ(VM_pcmgGetParam(reinterpret_cast<int*>(&params)), 1);
    EXPECT_EQ(params.echo, 1);
}

// Opening a port starts the engine afresh: tokens left waiting by earlier strings are dropped
// (a port without a voice still opens).
TEST_F(ModeSwitchTest, PortOpenResetsThePendingPrefix)
{
    ASSERT_EQ(VMOut2(0, "=S9V3="), 1);
    ASSERT_NE(Settings().Pending(), TokenPrefix());
    const int port = VMOpen(nullptr, 0);
    ASSERT_NE(port, 0);
    EXPECT_EQ(Settings().Pending(), TokenPrefix());
    EXPECT_EQ(VMGetFunction(3), 9) << "the stored setting stays";
    char buffer[64];
    int length = 7;
    EXPECT_EQ(VMGeneratePcm(Sjis("ｱ").c_str(), 0, buffer, sizeof buffer, &length, 16), -1) << "no voice: no engine";
    EXPECT_EQ(length, 0);
}

}  // namespace
}  // namespace kelm::driver::test
