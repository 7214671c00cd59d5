// libtovask4.so speaking with the voices the build makes from espeak-ng's speech, its
// output written as WAV files and judged from outside: pocketsphinx's closed-vocabulary
// judge beside its anchors, praat's F0 and sounding length, sox's RMS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "speech/testing/SpeechJudges.h"
#include "speech/unitsynth/Tovask4.h"
#include "speech/unitsynth/tools/SampleParagraph.h"

namespace {

using kelm::speechtest::ClosedVocabularyJudge;

const std::string kMale = std::string(KELM_VOICES) + "/ja-m-11k.voice";
constexpr unsigned kMaleRate = 11025;
// A sentence with voiced stretches long enough for praat.
const char* const kSentence = "アタマ’ガ／イタイノデ／ヤサイヲ／タベマシタ。";

// The voices built for the tests, with the espeak-ng voice each was made from. Since every
// pitch mark keeps one place in the cycle (tools/VoiceBuilder.cpp, design note 4), both
// are heard at least as well as the crude baseline: ja-m-11k 14/30 (reference 15, crude
// 14, reversed 3; 10 before), ja-f-16k 19/30 (reference 20, crude 11, reversed 3; 15
// before).
struct JudgedVoice {
    const char* name;
    const char* espeak;
    unsigned rate;
};
constexpr JudgedVoice kJudgedVoices[] = {{"ja-m-11k", "ja", 11025}, {"ja-f-16k", "ja+f3", 16000}};

class Tovask4VoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_h = SYT_syntheInit(kMale.c_str(), 1, 0, nullptr, 1);
        ASSERT_NE(m_h, nullptr);
    }
    void TearDown() override
    {
        if (m_h) SYT_syntheEnd(m_h);
    }

    // The PCM of a reading string (Shift-JIS); empty when a sentence fails.
    std::vector<int16_t> Speak(const std::string& text)
    {
        if (SYT_generatePcmStart(m_h, text.c_str(), 0) != SYT_OK) return {};
        std::vector<int16_t> pcm;
        std::vector<int16_t> buffer(4096);
        for (int32_t result = SYT_MORE, got = 0; result == SYT_MORE;) {
            result = SYT_generatePcm(m_h, buffer.data(), static_cast<int32_t>(buffer.size() * 2), &got);
            if (result < 0) return {};
            pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got / 2);
        }
        return pcm;
    }

    // The PCM of a reading string (UTF-8) as a WAV file; "" when a sentence fails.
    std::string SpeakToWav(const std::string& utf8, const std::string& name)
    {
        const std::vector<int16_t> pcm = Speak(kelm::platform::Utf8ToCp932(utf8));
        if (pcm.empty()) return "";
        const std::string path = m_dir.File(name);
        return kelm::speechtest::WriteWavFile(path, pcm, m_rate) ? path : "";
    }

    // Speaks with this voice from now on; false when it cannot be opened.
    bool UseVoice(const JudgedVoice& voice)
    {
        if (m_h) SYT_syntheEnd(m_h);
        m_h = SYT_syntheInit((std::string(KELM_VOICES) + "/" + voice.name + ".voice").c_str(), 1, 0, nullptr, 1);
        m_rate = voice.rate;
        return m_h != nullptr;
    }

    // Scores the recordings (one per vocabulary word), records the score beside the anchors
    // at the voice's rate and checks the bars (at least the crude baseline, clearly above
    // the reversed control); false when a judge is missing.
    static bool ScoreAndJudge(ClosedVocabularyJudge& judge, const std::vector<std::string>& recordings,
                              const JudgedVoice& voice, const std::string& what)
    {
        const auto score = judge.Score(recordings);
        const auto anchors = judge.MeasureAnchors(voice.espeak, voice.rate);
        if (!score || !anchors) return false;
        ClosedVocabularyJudge::Record(what, *score, *anchors);
        EXPECT_GE(score->correct, anchors->crude.correct);
        EXPECT_GE(score->correct, anchors->reversed.correct + 5);
        return true;
    }

    double SoundingSeconds(const std::string& wav)
    {
        const auto intervals = kelm::speechtest::PraatSilences(wav, 75, -25, 0.05, 0.03);
        double sounding = 0;
        if (intervals)
            for (const auto& i : *intervals)
                if (i.sounding) sounding += i.endSeconds - i.startSeconds;
        return sounding;
    }

    void* m_h = nullptr;
    unsigned m_rate = kMaleRate;
    kelm::testing::TempDir m_dir;
};

// Every word finds a chain in both voices; the scores are printed and recorded beside the
// anchors of the espeak-ng voice each was built from, brought to the voice's own sample rate
// (at 11,025 Hz the judge hears the reference itself only half as well as at full band).
// Both voices score at least the crude baseline and clearly above the reversed control.
TEST_F(Tovask4VoiceTest, EveryWordOfTheVocabularyIsSpokenAndHeard)
{
    ClosedVocabularyJudge judge;
    std::string error;
    ASSERT_TRUE(judge.Load(ClosedVocabularyJudge::DefaultVocabularyPath(), error)) << error;
    if (::testing::Test::IsSkipped()) return;
    for (const JudgedVoice& voice : kJudgedVoices) {
        SCOPED_TRACE(voice.name);
        ASSERT_TRUE(UseVoice(voice));
        std::vector<std::string> recordings;
        for (const auto& word : judge.Words()) {
            recordings.push_back(SpeakToWav(word.reading + "。", std::string(voice.name) + "-" + word.key + ".wav"));
            EXPECT_FALSE(recordings.back().empty()) << word.key << " finds no chain";
        }
        if (!ScoreAndJudge(judge, recordings, voice, voice.name))
            GTEST_SKIP() << "needs pocketsphinx, sox and espeak-ng";
    }
}

// The benchmark's paragraph, sentence by sentence and whole, finds a chain in both voices and
// is spoken at a length that fits its morae (at least 50 ms each at the default speed), so
// the benchmark times speech that is really made.
TEST_F(Tovask4VoiceTest, EverySentenceOfTheSampleParagraphIsSpokenWhole)
{
    using namespace kelm::unitsynth::voicebuild;
    std::vector<std::string> texts(SampleSentences().begin(), SampleSentences().end());
    texts.push_back("");
    for (const char* sentence : SampleSentences()) texts.back() += sentence;
    for (const JudgedVoice& voice : kJudgedVoices) {
        SCOPED_TRACE(voice.name);
        ASSERT_TRUE(UseVoice(voice));
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            const std::string reading = SampleReading(text);
            ASSERT_FALSE(reading.empty());
            // Three bytes a character; the marks are no morae.
            size_t morae = text.size() / 3;
            for (size_t at = 0; (at = text.find("、", at)) != std::string::npos; at += 3) --morae;
            for (size_t at = 0; (at = text.find("。", at)) != std::string::npos; at += 3) --morae;
            const std::vector<int16_t> pcm = Speak(reading);
            EXPECT_GE(pcm.size(), morae * voice.rate / 20) << "finds no chain, or speaks it cut short";
        }
    }
}

TEST_F(Tovask4VoiceTest, PitchSettingsFollowTheBasePitchesAtIntonation0)
{
    ASSERT_EQ(SYT_setIntonation(m_h, 0), SYT_OK);
    // The voice's base pitches, from its header (1/64 Hz at offset 88).
    const std::string header = kelm::testing::ReadFileBytes(kMale).substr(88, 10);
    double previous = 0;
    for (int pitch = 1; pitch <= 5; ++pitch) {
        SCOPED_TRACE(pitch);
        ASSERT_EQ(SYT_setPitch(m_h, pitch), SYT_OK);
        const std::string wav = SpeakToWav(kSentence, "pitch.wav");
        ASSERT_FALSE(wav.empty());
        const auto figures = kelm::speechtest::PraatPitch(wav, 60, 300);
        if (!figures) GTEST_SKIP() << "needs praat";
        const double base = (static_cast<unsigned char>(header[2 * (pitch - 1)]) |
                             static_cast<unsigned char>(header[2 * (pitch - 1) + 1]) << 8) / 64.0;
        std::printf("pitch %d: praat median %.1f Hz, deviation %.2f Hz; base pitch %.1f Hz\n", pitch, figures->medianHz,
                    figures->deviationHz, base);
        EXPECT_GT(figures->medianHz, previous);
        EXPECT_NEAR(figures->medianHz, base, 0.05 * base);
        previous = figures->medianHz;
    }
}

TEST_F(Tovask4VoiceTest, IntonationSpeedAndVolumeAreHeard)
{
    // Intonation 0 is a monotone; 3 moves the pitch.
    ASSERT_EQ(SYT_setIntonation(m_h, 0), SYT_OK);
    const std::string flat = SpeakToWav(kSentence, "flat.wav");
    ASSERT_EQ(SYT_setIntonation(m_h, 3), SYT_OK);
    const std::string lively = SpeakToWav(kSentence, "lively.wav");
    ASSERT_FALSE(flat.empty());
    ASSERT_FALSE(lively.empty());
    const auto flatPitch = kelm::speechtest::PraatPitch(flat, 60, 300);
    const auto livelyPitch = kelm::speechtest::PraatPitch(lively, 60, 300);
    if (!flatPitch || !livelyPitch) GTEST_SKIP() << "needs praat";
    std::printf("F0 deviation: intonation 0 %.2f Hz, intonation 3 %.2f Hz\n", flatPitch->deviationHz,
                livelyPitch->deviationHz);
    EXPECT_LT(flatPitch->deviationHz, 3);
    EXPECT_GT(livelyPitch->deviationHz, 1);

    // Ｓ９ halves the sounding length of speed 5.
    ASSERT_EQ(SYT_setIntonation(m_h, 2), SYT_OK);
    const double normal = SoundingSeconds(SpeakToWav(kSentence, "speed5.wav"));
    const double fast = SoundingSeconds(SpeakToWav(std::string("Ｓ９　") + kSentence, "speed9.wav"));
    std::printf("sounding: speed 5 %.3f s, Ｓ９ %.3f s\n", normal, fast);
    ASSERT_GT(normal, 0.5);
    EXPECT_NEAR(fast, normal / 2, 0.1 * normal / 2);

    // Volume 9, 7 and 1 in falling RMS.
    double last = 1e9;
    for (const int volume : {9, 7, 1}) {
        ASSERT_EQ(SYT_setVolume(m_h, volume), SYT_OK);
        const auto stats = kelm::speechtest::SoxStats(SpeakToWav(kSentence, "volume.wav"));
        if (!stats) GTEST_SKIP() << "needs sox";
        std::printf("volume %d: RMS %.1f dB\n", volume, stats->rmsDb);
        EXPECT_LT(stats->rms, last);
        last = stats->rms;
    }
}

// Carrier phrases from a dictionary that tests/phrasedic.py writes: phrase 1 is "つぎわ",
// 500 ms, the slot, 500 ms, "です"; phrase 4 "あお" three times with 500 and 3,000 ms
// between.
class Tovask4PhraseVoiceTest : public Tovask4VoiceTest {
protected:
    void SetUp() override
    {
        Tovask4VoiceTest::SetUp();
        if (HasFatalFailure()) return;
        const auto result = kelm::testing::RunCommand(
            "/usr/bin/python3 " + kelm::testing::ShellQuote(KELM_SOURCE_DIR "/speech/unitsynth/tests/phrasedic.py") +
            " write " + kelm::testing::ShellQuote(m_dir.Path()));
        ASSERT_EQ(result.exitCode, 0) << result.output;
        ASSERT_EQ(HMK_setPhraseDic(m_h, m_dir.File("good-le.hmk").c_str()), SYT_OK);
    }

    std::vector<int16_t> SpeakPhrase(int32_t key, const std::string& utf8)
    {
        const std::string text = kelm::platform::Utf8ToCp932(utf8);
        if (HMK_generatePcmStart(m_h, key, text.c_str(), 0) != SYT_OK) return {};
        std::vector<int16_t> pcm, buffer(4096);
        for (int32_t result = SYT_MORE, got = 0; result == SYT_MORE;) {
            result = HMK_generatePcm(m_h, buffer.data(), static_cast<int32_t>(buffer.size() * 2), &got);
            if (result < 0) return {};
            pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got / 2);
        }
        return pcm;
    }

    // The silences of at least `minimumSeconds` between sounding stretches, as praat finds them.
    std::optional<std::vector<kelm::speechtest::SoundInterval>> InnerSilences(const std::vector<int16_t>& pcm,
                                                                             double minimumSeconds,
                                                                             double minimumPitchHz = 75)
    {
        const std::string wav = m_dir.File("phrase.wav");
        if (!kelm::speechtest::WriteWavFile(wav, pcm, m_rate)) return std::nullopt;
        const auto intervals = kelm::speechtest::PraatSilences(wav, minimumPitchHz, -25, minimumSeconds, 0.05);
        if (!intervals) return std::nullopt;
        std::vector<kelm::speechtest::SoundInterval> inner;
        for (size_t k = 1; k + 1 < intervals->size(); ++k)
            if (!(*intervals)[k].sounding) inner.push_back((*intervals)[k]);
        return inner;
    }
};

// Each word of the vocabulary in the slot of phrase 1; the judge hears the stretch between
// the two pauses around it, cut where praat finds them. Scored beside the anchors at each
// voice's rate, with the bars the free reading strings meet.
TEST_F(Tovask4PhraseVoiceTest, WordsInTheSlotOfACarrierPhraseAreHeard)
{
    ClosedVocabularyJudge judge;
    std::string error;
    ASSERT_TRUE(judge.Load(ClosedVocabularyJudge::DefaultVocabularyPath(), error)) << error;
    if (::testing::Test::IsSkipped()) return;
    for (const JudgedVoice& voice : kJudgedVoices) {
        SCOPED_TRACE(voice.name);
        ASSERT_TRUE(UseVoice(voice));
        ASSERT_EQ(HMK_setPhraseDic(m_h, m_dir.File("good-le.hmk").c_str()), SYT_OK);
        std::vector<std::string> recordings;
        for (const auto& word : judge.Words()) {
            SCOPED_TRACE(word.key);
            recordings.emplace_back();
            const std::vector<int16_t> pcm = SpeakPhrase(1, word.reading);
            ASSERT_FALSE(pcm.empty()) << "finds no chain";
            const auto silences = InnerSilences(pcm, 0.3);
            if (!silences) GTEST_SKIP() << "needs praat";
            ASSERT_EQ(silences->size(), 2u) << "the two pauses around the slot";
            const double margin = 0.05;
            const size_t from = static_cast<size_t>(((*silences)[0].endSeconds - margin) * m_rate);
            const size_t to = std::min(pcm.size(), static_cast<size_t>(((*silences)[1].startSeconds + margin) * m_rate));
            ASSERT_LT(from, to);
            const std::string path = m_dir.File(std::string(voice.name) + "-slot-" + word.key + ".wav");
            ASSERT_TRUE(
                kelm::speechtest::WriteWavFile(path, std::span<const int16_t>(pcm.data() + from, to - from), m_rate));
            recordings.back() = path;
        }
        if (!ScoreAndJudge(judge, recordings, voice, std::string(voice.name) + " in a carrier phrase"))
            GTEST_SKIP() << "needs pocketsphinx, sox and espeak-ng";
    }
}

// The pauses after an item last what the file says, also past what one record can hold.
// Praat's intensity window is 3.2 periods of its minimum pitch: at 200 Hz (16 ms) it blurs
// a pause's edges by a few milliseconds; at 75 Hz (43 ms) each edge moved by up to 20 ms
// with how sharply the speech beside it starts and stops.
TEST_F(Tovask4PhraseVoiceTest, PausesAfterItemsMeasureWhatTheFileSays)
{
    const std::vector<int16_t> pcm = SpeakPhrase(4, "");
    ASSERT_FALSE(pcm.empty());
    const auto silences = InnerSilences(pcm, 0.2, 200);
    if (!silences) GTEST_SKIP() << "needs praat";
    ASSERT_EQ(silences->size(), 2u);
    const double first = (*silences)[0].endSeconds - (*silences)[0].startSeconds;
    const double second = (*silences)[1].endSeconds - (*silences)[1].startSeconds;
    std::printf("pauses: %.3f s and %.3f s\n", first, second);
    EXPECT_NEAR(first, 0.5, 0.03);
    EXPECT_NEAR(second, 3.0, 0.03);
}

}  // namespace
