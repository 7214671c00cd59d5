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

// Blanks and kana that match nothing give no speech; marks alone give their pauses.
TEST_F(UnitEngineTest, TextsWithoutSpeechAndMarksAlone)
{
    ASSERT_EQ(Open(1, kStd11, 3), status::kOk);
    short sample = 0;
    EnginePcmRecord pcm{&sample, sizeof sample, 0};
    for (const char* text : {" ", "  \x01", "\x8A\xBF\x8E\x9A"}) {  // "漢字" starts no syllable
        SCOPED_TRACE(text);
        EXPECT_EQ(Put(1, text), status::kOk);
        EXPECT_EQ(Call(1, EngineCall::GetPcm, &pcm), status::kNothing);
    }
    ASSERT_EQ(Put(1, Cp932("ｱ｡")), status::kOk);
    const std::vector<short> word = PullAll(1, 4096).samples;
    ASSERT_EQ(Put(1, Cp932("ｱ｡  ")), status::kOk);
    EXPECT_TRUE(PullAll(1, 4096).samples == word) << "trailing blanks add nothing";

    ASSERT_EQ(Put(1, Cp932("､｡")), status::kOk);
    const std::vector<short> marks = PullAll(1, 4096).samples;
    EXPECT_NEAR(static_cast<double>(marks.size()), (150 + 400) * 11, 2 * 247);
    EXPECT_LT(*std::max_element(marks.begin(), marks.end()), 2000) << "quiet";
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

namespace {

using kelm::speechtest::PraatPitch;
using kelm::speechtest::PraatSilences;
using kelm::speechtest::WriteWavFile;

// Speech written as WAV files for the judges.
class SpokenTest : public UnitEngineTest {
protected:
    std::string Wav(const std::string& name, const std::string& utf8)
    {
        const std::vector<short> samples = Speak(Cp932(utf8));
        const std::string path = m_dir.File(name + ".wav");
        EXPECT_TRUE(WriteWavFile(path, samples, 11025));
        return path;
    }
};

TEST_F(SpokenTest, PitchRisesWithTheVoiceNumberAndTheFemaleVoiceLiesAbove)
{
    const std::string words = " ｱﾏﾉｶﾞﾜｶﾞ ﾐｴﾙ､ﾖﾙﾉ ﾏﾁﾆ ﾅﾐﾀﾞｶﾞ ﾅｶﾞﾚﾙ｡";
    double male[6] = {};
    for (const char sex : {'M', 'F'}) {
        for (int voice = 1; voice <= 5; ++voice) {
            const std::string name = std::string(1, sex) + std::to_string(voice);
            const auto pitch = PraatPitch(Wav(name, name + words), 50, 600);
            if (!pitch) return;
            std::printf("%s: median F0 %.1f Hz\n", name.c_str(), pitch->medianHz);
            if (sex == 'M') {
                male[voice] = pitch->medianHz;
                if (voice > 1) {
                    EXPECT_GT(pitch->medianHz, male[voice - 1]) << name;
                }
            } else {
                EXPECT_GT(pitch->medianHz, male[voice]) << name;
            }
        }
    }
}

// The sounding length at speed 9 against speed 5, and the pauses of "、" (150 ms at S5) and
// "。" (400 ms) between words without voiceless sounds, as praat finds them.
TEST_F(SpokenTest, FasterSpeechAndPauseLengths)
{
    const std::string words = "ｱﾏﾉｶﾞﾜｶﾞ ﾐｴﾙ､ﾖﾙﾉ ﾏﾁﾆ ﾅﾐﾀﾞｶﾞ ﾅｶﾞﾚﾙ｡ﾏﾏﾆ ｱｲﾏｼﾀ｡";
    double sounding[2] = {};
    for (int k = 0; k < 2; ++k) {
        const std::string speed = k == 0 ? "S5 " : "S9 ";
        const auto intervals = PraatSilences(Wav("speed" + std::to_string(k), speed + words), 100, -25, 0.03, 0.03);
        if (!intervals) return;
        for (const auto& i : *intervals)
            if (i.sounding) sounding[k] += i.endSeconds - i.startSeconds;
    }
    std::printf("sounding length: S5 %.3f s, S9 %.3f s\n", sounding[0], sounding[1]);
    EXPECT_LT(sounding[1], 0.6 * sounding[0]);

    const auto intervals = PraatSilences(Wav("pauses", "ﾅﾐﾀﾞｶﾞ ﾅｶﾞﾚﾙ､ﾖﾙﾉ ﾏﾆ｡ｱﾏﾉｶﾞﾜ｡"), 100, -25, 0.03, 0.03);
    if (!intervals) return;
    std::vector<double> inner;  // silences with sound on both sides
    for (size_t k = 1; k + 1 < intervals->size(); ++k)
        if (!(*intervals)[k].sounding) inner.push_back(1000 * ((*intervals)[k].endSeconds - (*intervals)[k].startSeconds));
    ASSERT_EQ(inner.size(), 2u);
    std::printf("pauses: %.0f ms, %.0f ms\n", inner[0], inner[1]);
    EXPECT_NEAR(inner[0], 150, 20);
    EXPECT_NEAR(inner[1], 400, 20);
}

// Every word of the closed vocabulary, given as its half-width reading with its accent mark,
// is heard by the recogniser at least as often as the crude join of espeak-ng's morae and
// clearly more often than the reversed control, in the male and the female voice.
TEST_F(SpokenTest, TheVocabularyIsHeardInBothVoices)
{
    kelm::speechtest::ClosedVocabularyJudge judge;
    std::string error;
    ASSERT_TRUE(judge.Load(kelm::speechtest::ClosedVocabularyJudge::DefaultVocabularyPath(), error)) << error;
    if (IsSkipped()) return;
    struct Voice {
        const char* prefix;
        const char* espeak;
        const char* dictionary;
        unsigned rate;
        const char* what;
    };
    // The linear 16 kHz dictionary: at 11,025 Hz the recogniser hears espeak-ng's own
    // female reference only 10 times in 30, too few to tell the voice from the control.
    for (const Voice& voice : {Voice{"M3 ", "ja", "High16.vsd", 16000, "driver male High16"},
                               Voice{"F3 ", "ja+f3", "High16.vsd", 16000, "driver female High16"}}) {
        const std::string path = std::string(KELM_DRIVER_VOICES) + "/" + voice.dictionary;
        std::vector<std::string> recordings;
        for (const auto& word : judge.Words()) {
            // The accent mark as the front step writes it, the kana half-width.
            std::string marked = word.reading;
            for (size_t at; (at = marked.find("’")) != std::string::npos;) marked.replace(at, std::string("’").size(), "'");
            std::string reading;
            ASSERT_EQ(kelm::speech::ToHalfWidthText(Cp932(marked), reading), 0) << word.reading;
            const std::vector<short> samples = Speak(voice.prefix + reading, 3, path);
            recordings.push_back(m_dir.File(std::string(voice.espeak) + voice.dictionary + "-" + word.key + ".wav"));
            ASSERT_TRUE(WriteWavFile(recordings.back(), samples, voice.rate));
        }
        const auto score = judge.Score(recordings);
        const auto anchors = judge.MeasureAnchors(voice.espeak, voice.rate);
        if (!score || !anchors) return;
        kelm::speechtest::ClosedVocabularyJudge::Record(voice.what, *score, *anchors);
        EXPECT_GE(score->correct, anchors->crude.correct) << voice.what;
        EXPECT_GE(score->correct, anchors->reversed.correct + 5) << voice.what;
    }
}

}  // namespace

namespace {

using kelm::platform::LoadLe16;

// One record of a stream as the tests read it: type, value, the part's position and what it
// lays in samples (periods for 132 and 136).
struct Record {
    int type = 0;
    int value = 0;
    DWORD position = 0;
    int64_t samples = 0;
};

std::vector<Record> Records(std::span<const BYTE> stream)
{
    std::vector<Record> records;
    for (size_t at = 0; at + 4 <= stream.size();) {
        Record r;
        r.type = LoadLe16(&stream[at]);
        r.value = LoadLe16(&stream[at + 2]);
        size_t bytes = 4;
        if (r.type >= 129 && r.type <= 136) {
            r.position = static_cast<DWORD>(kelm::platform::LoadLe(&stream[at + 4], 3));
            bytes = 12;
            r.samples = r.value;
            if (r.type == 136) {
                const size_t count = stream[at + 12];
                bytes = PeriodsRecordBytes(count);
                int period = r.value;
                for (size_t k = 1; k <= count; ++k) r.samples += period += static_cast<int8_t>(stream[at + 12 + k]);
            }
        } else if (r.type == 128 || r.type == 224) {
            r.samples = r.value;
        }
        EXPECT_LE(at + bytes, stream.size()) << "a record cut short";
        records.push_back(r);
        at += bytes;
    }
    return records;
}

int CountOf(const std::vector<Record>& records, int type)
{
    return static_cast<int>(std::count_if(records.begin(), records.end(), [&](const Record& r) { return r.type == type; }));
}

class UnitStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (kelm::testing::ReadFileBytes(kStd11).empty()) GTEST_SKIP() << kStd11 << " was not built (espeak-ng missing?)";
        int loaded = -1;
        m_pDictionary = LoadVoiceDictionary(kStd11.c_str(), 3, &loaded);
        ASSERT_EQ(loaded, kDictOk);
    }
    void TearDown() override { UnloadVoiceDictionary(m_pDictionary); }

    /// The clause of a reading string timed, and its stream from the male section.
    std::vector<Record> Stream(const std::string& utf8, TimedClause* timed = nullptr)
    {
        ClauseSettings settings = ClauseSettings::AtOpen(1);
        const std::vector<ClauseChar> codes = FullWidthCodes(Cp932(utf8));
        const size_t prefix = ReadSettingPrefix(codes, 1, settings);
        std::vector<ProsodyItem> items = KanaToItems(std::span(codes).subspan(prefix)).items;
        ReduceDoubleGeminates(items);
        const TimedClause clause = TimeClause(items, settings);
        if (timed) *timed = clause;
        return Records(BuildUnitStream(clause, ClauseContour(clause, settings), settings, *m_pDictionary, 1));
    }

    const VoiceDictionary* m_pDictionary = nullptr;
};

TEST_F(UnitStreamTest, OpeningLayingAndEndOfAClause)
{
    TimedClause clause;
    const std::vector<Record> records = Stream("ｱﾏﾉｶﾞﾜｶﾞ ﾐｴﾙ", &clause);
    ASSERT_GE(records.size(), 6u);
    EXPECT_EQ(records[0].type, 192);
    EXPECT_EQ(records[0].value, 128 << 8) << "volume 7";
    EXPECT_EQ(records[1].type, 194);
    EXPECT_EQ(records[1].value, 0);
    EXPECT_EQ(records[2].type, 132) << "the opening period";
    // Unpunctuated: closed by the 150 ms pause, its quiet period and then the end.
    ASSERT_EQ(clause.back().code, item::kCommaEnd);
    EXPECT_EQ(clause.back().vowelMs, 150);
    const Record& end = records.back();
    const Record& quiet = records[records.size() - 2];
    EXPECT_EQ(end.type, 224);
    EXPECT_EQ(quiet.type, 132);
    EXPECT_NEAR(quiet.samples + end.samples, 150 * 11, 247);
    // The clause is laid for its length, within a period.
    int64_t laid = 0;
    for (size_t k = 3; k < records.size(); ++k) laid += records[k].samples;
    const int totalMs = clause.back().startMs + clause.back().DurationMs();
    EXPECT_NEAR(laid, totalMs * 11, 247);
    EXPECT_EQ(CountOf(records, 193), 0);
    // A voiceless consonant after silence starts with silence, not a voiced period.
    const std::vector<Record> voiceless = Stream("ｻｸﾗ");
    const auto frication = std::find_if(voiceless.begin() + 3, voiceless.end(), [](const Record& r) { return r.type != 128; });
    ASSERT_NE(frication, voiceless.end());
    EXPECT_EQ(frication->type, 130);
    EXPECT_GT(frication - voiceless.begin(), 3);
}

TEST_F(UnitStreamTest, RecordsByTheClauseAndItsSettings)
{
    struct Case {
        const char* text;
        int gainRecords;     // 193 before the last vowel of a falling end
        bool sounding;       // any 129, 130 or 136
        int firstGain;       // 192's factor
        int tone;            // 194's coefficient
    };
    const Case cases[] = {
        {"ﾐｴﾙ｡", 1, true, 128, 0},
        {"ﾐ'ｴﾙ､", 0, true, 128, 0},
        {"ﾐｴﾙ?", 0, true, 128, 0},
        {"､｡", 0, false, 128, 0},
        {"V9T0 ﾐｴﾙ", 0, true, 255, 0},
        {"V9T1 ﾐｴﾙ", 0, true, 255, -102},
        {"V7T1 ﾐｴﾙ", 0, true, 161, -102},
        {"V0 ﾐｴﾙ", 0, true, 11, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<Record> records = Stream(c.text);
        ASSERT_GE(records.size(), 3u);
        EXPECT_EQ(records[0].value >> 8, c.firstGain);
        EXPECT_EQ(static_cast<int8_t>(records[1].value >> 8), c.tone);
        EXPECT_EQ(CountOf(records, 193), c.gainRecords);
        for (const Record& r : records) {
            if (r.type == 193) {
                EXPECT_EQ(r.value, kFallingEndGain << 8);
            }
        }
        EXPECT_EQ(CountOf(records, 129) + CountOf(records, 130) + CountOf(records, 136) > 0, c.sounding);
        EXPECT_EQ(records.back().type, 224);
    }
}

// A geminate is a silence of its own before most consonants; before s and sH its length
// goes to the consonant's unit instead.
TEST_F(UnitStreamTest, GeminateAsSilenceOrLengtheningTheNextUnit)
{
    auto pauses = [&](const char* text) { return CountOf(Stream(text), 128); };
    auto length = [&](const char* text) {
        int64_t laid = 0;
        for (const Record& r : Stream(text)) laid += r.samples;
        return laid;
    };
    EXPECT_EQ(pauses("ｱｯｶ"), pauses("ｱｶ") + 1);
    EXPECT_EQ(pauses("ｱｯﾀ"), pauses("ｱﾀ") + 1);
    EXPECT_EQ(pauses("ｱｯｻ"), pauses("ｱｻ"));
    EXPECT_EQ(pauses("ｱｯｼ"), pauses("ｱｼ"));
    EXPECT_GT(length("ｱｯｻ"), length("ｱｻ") + 40 * 11);
}

// Contexts the dictionary lacks back off to the neighbours' classes, then to silence on
// both sides; only a pause takes the silence unit, any other phoneme without a unit is laid
// as silence of its length.
TEST(UnitBackOffTest, ContextsBackOffToClassesThenSilence)
{
    if (!kelm::testing::HaveProgram(kelm::drivertest::kPython)) GTEST_SKIP() << "needs Debian's python3";
    TempDir dir;
    const std::string path = dir.File("sample.vsd");
    kelm::drivertest::Vsd("sample " + ShellQuote(path));
    int loaded = -1;
    const VoiceDictionary* d = LoadVoiceDictionary(path.c_str(), 1, &loaded);
    ASSERT_EQ(loaded, kDictOk);
    // The sample holds (0,0,0) entry 1, (0,32,0) and (25,33,0) entry 0, (32,25,33) entry 2.
    struct Case {
        int previous, current, next;
        int entry;  // -1: none
    };
    const Case cases[] = {
        {32, 25, 33, 2},  // as stored
        {0, 32, 25, 0},   // the next consonant to silence
        {37, 33, 48, 0},  // devoiced i to i, then (0, 33, 0)
        {25, 33, 0, 0},
        {5, 0, 7, 1},     // a pause between consonants: the silence unit
        {32, 25, 32, -1}, // no s but before i
        {0, 36, 0, -1},   // no o at all: never the silence unit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.previous) + "," + std::to_string(c.current) + "," + std::to_string(c.next));
        UnitEntry found, expected;
        const bool has = FindContextUnit(*d, 1, c.previous, c.current, c.next, found);
        ASSERT_EQ(has, c.entry >= 0);
        if (!has) continue;
        ASSERT_TRUE(d->Entry(1, static_cast<DWORD>(c.entry), expected));
        EXPECT_EQ(found.parts, expected.parts);
    }
    // "ｵ" has no unit: its length is silence, and no unit record but the opening one.
    ClauseSettings settings;
    const TimedClause clause = TimeClause(KanaToItems(FullWidthCodes(Cp932("ｵ"))).items, settings);
    const std::vector<Record> records = Records(BuildUnitStream(clause, ClauseContour(clause, settings), settings, *d, 1));
    EXPECT_EQ(CountOf(records, 132) + CountOf(records, 129) + CountOf(records, 136) + CountOf(records, 130), 2)
        << "the opening period and the closing pause's";
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(records[3].type, 128);
    EXPECT_EQ(records[3].value, clause[0].vowelMs * 11);
    UnloadVoiceDictionary(d);
}

}  // namespace
