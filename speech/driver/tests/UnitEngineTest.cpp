// The unit synthesis engine through its dispatch entry on the dictionaries the build makes:
// statuses, pulls of any size, ports sharing the engine, the code string and setting
// prefixes, the command stream's records, and the speech itself judged by praat and the
// closed-vocabulary recogniser.
#include "speech/driver/UnitEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "speech/driver/ChunkGenerator.h"
#include "speech/driver/MoraTiming.h"
#include "speech/driver/PitchContour.h"
#include "speech/driver/UnitCommands.h"
#include "speech/driver/UnitStream.h"
#include "speech/driver/VoiceDictionary.h"
#include "speech/driver/tests/DriverTestSupport.h"
#include "speech/textanalysis/Characters.h"
#include "speech/testing/SpeechJudges.h"

using namespace kelm::driver;
namespace status = kelm::driver::engine_status;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

namespace {

const std::string kStd11 = std::string(KELM_DRIVER_VOICES) + "/Std11.vsd";

std::string Cp932(const std::string& utf8)
{
    bool ok = false;
    std::string text = kelm::platform::Utf8ToCp932(utf8, &ok);
    EXPECT_TRUE(ok) << utf8;
    return text;
}

int Call(int port, EngineCall call, void* record = nullptr)
{
    return UnitEngineDispatch(port, static_cast<int>(call), record, 0);
}

int Open(int port, const std::string& path, int choice)
{
    EngineOpenRecord record{path.c_str(), choice, 0};
    return Call(port, EngineCall::Open, &record);
}

int Put(int port, const std::string& text)
{
    EngineTextRecord record{text.c_str()};
    return Call(port, EngineCall::PutText, &record);
}

// Everything a port's text gives, pulled `requestBytes` at a time, with each call's status.
struct Pulled {
    std::vector<short> samples;
    std::vector<int> statuses;
};
Pulled PullAll(int port, size_t requestBytes)
{
    Pulled pulled;
    std::vector<short> buffer(requestBytes / 2 + 1);
    for (int calls = 0; calls < 100000; ++calls) {
        EnginePcmRecord record{buffer.data(), static_cast<DWORD>(requestBytes), 0};
        const int result = Call(port, EngineCall::GetPcm, &record);
        pulled.statuses.push_back(result);
        pulled.samples.insert(pulled.samples.end(), buffer.begin(), buffer.begin() + record.written / 2);
        if (result != status::kMore) break;
    }
    return pulled;
}

class UnitEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kelm::testing::ReadFileBytes(kStd11).empty()) GTEST_SKIP() << kStd11 << " was not built (espeak-ng missing?)";
    }
    void TearDown() override
    {
        for (int port = 1; port <= 70; ++port) Call(port, EngineCall::Close);
    }
    /// The samples of one text on a fresh engine opened with `choice`.
    std::vector<short> Speak(const std::string& cp932, int choice = 3, const std::string& path = kStd11)
    {
        EXPECT_EQ(Open(1, path, choice), status::kOk);
        EXPECT_EQ(Put(1, cp932), status::kOk);
        Pulled pulled = PullAll(1, 1 << 20);
        EXPECT_EQ(pulled.statuses.back(), status::kOk);
        EXPECT_EQ(Call(1, EngineCall::Close), status::kOk);
        return pulled.samples;
    }

    TempDir m_dir;
};

TEST_F(UnitEngineTest, StatusOfEachCallOnOneEngine)
{
    const std::string damaged = m_dir.File("damaged.vsd");
    std::string bytes = kelm::testing::ReadFileBytes(kStd11);
    bytes[1] = 0;  // format 0x80 without its flag
    kelm::testing::WriteFileBytes(damaged, bytes);

    // Refused opens leave no engine behind.
    EXPECT_EQ(Open(1, kStd11, 0), status::kBadChoice);
    EXPECT_EQ(Open(1, kStd11, 4), status::kBadChoice);
    EXPECT_EQ(Open(1, m_dir.File("absent.vsd"), 1), status::kDictionaryFailed);
    EXPECT_EQ(Open(1, damaged, 1), status::kDictionaryInvalid);
    EXPECT_EQ(Call(1, EngineCall::Close), status::kNotOpen);
    EXPECT_EQ(Call(1, EngineCall::Stop), status::kNotOpen);

    ASSERT_EQ(Open(1, kStd11, 3), status::kOk);
    EXPECT_EQ(Open(1, kStd11, 3), status::kAlreadyOpen);
    EXPECT_EQ(Open(2, kStd11, 1), status::kAlreadyOpen) << "another choice";
    EXPECT_EQ(Open(2, damaged, 3), status::kAlreadyOpen) << "another dictionary";
    EXPECT_EQ(Call(2, EngineCall::Close), status::kNotOpen);
    EXPECT_EQ(Call(2, EngineCall::Stop), status::kNotOpen);
    EXPECT_EQ(Put(2, "ｱ"), status::kNotOpen);

    short sample = 0;
    EnginePcmRecord pcm{&sample, sizeof sample, 0};
    EXPECT_EQ(Call(1, EngineCall::GetPcm, &pcm), status::kNothing);
    EnginePcmRecord noBuffer{nullptr, 100, 0};
    EXPECT_EQ(Call(1, EngineCall::GetPcm, &noBuffer), status::kNoInput);
    EXPECT_EQ(Put(1, ""), status::kNoInput);
    EngineTextRecord noText{nullptr};
    EXPECT_EQ(Call(1, EngineCall::PutText, &noText), status::kNoInput);
    for (int type : {2, 3, 4, 5, 7, 8, 11, 0x7FFF}) EXPECT_EQ(UnitEngineDispatch(1, type, nullptr, 0), status::kOk) << type;

    EXPECT_EQ(Put(1, Cp932("ｱﾏﾉｶﾞﾜ")), status::kOk);
    EXPECT_EQ(Put(1, Cp932("ｱﾏﾉｶﾞﾜ")), status::kBusy) << "the port's text is still being spoken";
    // Only the type's low 16 bits count: 0x10000 + 10 pulls.
    EXPECT_EQ(UnitEngineDispatch(1, 0x1000A, &pcm, 0), status::kMore);

    // Other ports queue their texts behind it, 64 in all.
    for (int port = 2; port <= 64; ++port) {
        ASSERT_EQ(Open(port, kStd11, 3), status::kOk) << port;
        ASSERT_EQ(Put(port, Cp932("ｱ")), status::kOk) << port;
    }
    ASSERT_EQ(Open(65, kStd11, 3), status::kOk);
    EXPECT_EQ(Put(65, Cp932("ｱ")), status::kQueueFull);
    EXPECT_EQ(Call(64, EngineCall::GetPcm, &pcm), status::kMore) << "its text waits its turn";
    EXPECT_EQ(pcm.written, 0u);
    EXPECT_EQ(PullAll(1, 1 << 20).statuses.back(), status::kOk);
    EXPECT_EQ(Put(65, Cp932("ｱ")), status::kOk) << "a slot was freed";
    EXPECT_EQ(Call(1, EngineCall::GetPcm, &pcm), status::kNothing) << "port 1's text is finished";
}

TEST_F(UnitEngineTest, PullsOfAnySizeGiveTheSameSamplesAndZeroOnlyAtTheLast)
{
    const std::string text = Cp932("ｱﾏﾉｶﾞﾜｶﾞ ﾐ'ｴﾙ､ｺﾝﾊﾞﾝﾜ｡");
    ASSERT_EQ(Open(1, kStd11, 3), status::kOk);
    std::vector<Pulled> pulls;
    for (size_t request : {size_t{100}, size_t{4096}, size_t{1} << 22, size_t{101}}) {
        SCOPED_TRACE(request);
        ASSERT_EQ(Put(1, text), status::kOk);
        pulls.push_back(PullAll(1, request));
        const std::vector<int>& statuses = pulls.back().statuses;
        EXPECT_EQ(statuses.back(), status::kOk);
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), status::kMore), std::ssize(statuses) - 1);
        // Only the last call may come short of its request.
        EXPECT_EQ(pulls.back().samples.size() / (request / 2), statuses.size() - 1);
    }
    EXPECT_GT(pulls[0].samples.size(), 11025u);
    for (size_t k = 1; k < pulls.size(); ++k) EXPECT_TRUE(pulls[k].samples == pulls[0].samples) << k;
}

TEST_F(UnitEngineTest, TwoPortsShareTheEngineAndStopOrCloseOnlyTheirOwnText)
{
    const std::string text = Cp932("ｱﾏﾉｶﾞﾜ");
    const std::vector<short> alone = Speak(text);

    ASSERT_EQ(Open(1, kStd11, 3), status::kOk);
    ASSERT_EQ(Open(2, kStd11, 3), status::kOk);
    ASSERT_EQ(Put(1, Cp932("ｺﾝﾆﾁﾜ")), status::kOk);
    ASSERT_EQ(Put(2, text), status::kOk);
    EXPECT_EQ(Call(1, EngineCall::Stop), status::kOk);
    short sample = 0;
    EnginePcmRecord pcm{&sample, sizeof sample, 0};
    EXPECT_EQ(Call(1, EngineCall::GetPcm, &pcm), status::kNothing);
    EXPECT_TRUE(PullAll(2, 4096).samples == alone) << "port 2's text comes whole after port 1's stop";

    ASSERT_EQ(Put(2, text), status::kOk);
    ASSERT_EQ(Put(1, Cp932("ｺﾝﾆﾁﾜ")), status::kOk);
    EXPECT_EQ(Call(1, EngineCall::Close), status::kOk);
    EXPECT_TRUE(PullAll(2, 4096).samples == alone) << "closing the first port leaves the second speaking";
    ASSERT_EQ(Put(2, text), status::kOk);
    EXPECT_TRUE(PullAll(2, 100).samples == alone);
    EXPECT_EQ(Call(2, EngineCall::Close), status::kOk);
    EXPECT_EQ(Call(2, EngineCall::Close), status::kNotOpen);
}

// The tone filter over the whole speech in one pass equals the engine's chunk by chunk: at
// volume 9 plain and high tone have one gain, so high tone is plain speech filtered.
TEST_F(UnitEngineTest, HighToneIsThePlainSpeechFilteredInOnePass)
{
    const std::string words = "ｱﾏﾉｶﾞﾜｶﾞ ﾐ'ｴﾙ､ｺﾝﾊﾞﾝﾜ｡ｻｸﾗｶﾞ ｻ'ｲﾀ｡";
    const std::vector<short> plain = Speak(Cp932("V9T0 " + words));
    const std::vector<short> high = Speak(Cp932("V9T1 " + words));
    ASSERT_GT(plain.size(), size_t{CChunkGenerator::kMaxChunkSamples} * 2) << "several chunks";
    ASSERT_EQ(high.size(), plain.size());
    std::vector<short> filtered(plain.size());
    int previous = 0;
    for (size_t n = 0; n < plain.size(); ++n) {
        filtered[n] = static_cast<short>(std::clamp(plain[n] + ((-102 * previous) >> 7), -32768, 32767));
        previous = plain[n];
    }
    EXPECT_TRUE(filtered == high);
}

}  // namespace

namespace {

TEST(CodeStringTest, BytesToFullWidthCodes)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<ClauseChar> codes;
    };
    const Case cases[] = {
        {"kana", "\xB1", {0x8341}},
        {"voiced and semi-voiced marks join", "\xB6\xDE\xCA\xDF", {0x834B, 0x8370}},
        {"a mark with no voiced form is dropped", "\xB1\xDE", {0x8341}},
        {"ASCII", " !'*/<@A0", {0x8140, 0x8149, 0x8166, 0x8196, 0x815E, 0x8183, 0x8197, 0x8260, 0x824F}},
        {"double-byte kept", "\x82\xA0\x83\x41", {0x82A0, 0x8341}},
        {"0x7F leads no pair", "\x7F" "A", {0x8260}},
        {"a lead byte before the NUL", "\xB1\x81", {0x8341}},
        {"a lone 0xFF before the NUL", "\xFF", {}},
        {"controls and 0xA0", "\x01\x0A\xA0\xDE", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied to the heap with nothing after the NUL, so AddressSanitizer sees a read past it.
        std::vector<char> text(c.bytes.begin(), c.bytes.end());
        text.push_back('\0');
        EXPECT_EQ(CodeString(text.data()), c.codes);
    }
    std::vector<char> run(7, '\xFF');
    run.push_back('\0');
    EXPECT_EQ(CodeString(run.data()).size(), 3u) << "three pairs and a lone lead byte";
    const std::string longText(40000, 'A');
    EXPECT_EQ(CodeString(longText.c_str()).size(), kMaxCodeStringChars);
    EXPECT_TRUE(CodeString(nullptr).empty());
}

TEST(SettingPrefixTest, LettersAndDigitsAtTheClauseStart)
{
    struct Case {
        const char* text;
        int choice;
        size_t used;
        ClauseSettings settings;  // from AtOpen(1): male, voice 3, S5, I2, V7, T0
    };
    const Case cases[] = {
        {"F2 ｱ", 3, 3, {1, 2, 5, 2, 7, 0}},
        {"F2 ｱ", 1, 3, {0, 2, 5, 2, 7, 0}},
        {"M4ｱ", 2, 2, {1, 4, 5, 2, 7, 0}},
        {"M4ｱ", 3, 2, {0, 4, 5, 2, 7, 0}},
        {"S9 V0T1 I0 ｱ", 3, 11, {0, 3, 9, 0, 0, 1}},
        {"F6ｱ", 3, 0, {}},
        {"T2", 3, 0, {}},
        {"  ｱ", 3, 0, {}},
        {"SA", 3, 0, {}},
        {"S", 3, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " choice " + std::to_string(c.choice));
        const std::vector<ClauseChar> codes = FullWidthCodes(Cp932(c.text));
        ClauseSettings settings = ClauseSettings::AtOpen(1);
        EXPECT_EQ(ReadSettingPrefix(codes, c.choice, settings), c.used);
        EXPECT_EQ(settings, c.settings);
    }
}

}  // namespace
