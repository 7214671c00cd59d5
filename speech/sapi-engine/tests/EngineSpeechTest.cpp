// The engine speaking through the worker into the file destination, judged from outside:
// soxi reads every WAV, and the recogniser hears the vocabulary's words given as reading
// strings (character set 2) and as kana text converted by quolib32 (character set 0) at
// least as often as the crude join of espeak-ng's morae and clearly more often than the
// reversed control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModeObjectTestSupport.h"
#include "platform/CodePage.h"
#include "platform/com/TtsProvider.h"
#include "speech/driver/quodrv32.h"
#include "speech/testing/SpeechJudges.h"
#include "speech/textanalysis/Characters.h"

namespace {

using kelm::speechtest::ClosedVocabularyJudge;
using kelm::velsapitest::LoggingSink;
using kelm::velsapitest::ModeTest;
using kelm::velsapitest::PumpUntil;
using kelm::velsapitest::WideData;

// The vocabulary's reading with the accent mark as the driver reads it, half-width.
std::u16string HalfWidthReading(const ClosedVocabularyJudge::Word& word)
{
    std::string marked = word.reading;
    for (size_t at; (at = marked.find("’")) != std::string::npos;) marked.replace(at, std::string("’").size(), "'");
    std::string reading;
    EXPECT_EQ(0, kelm::speech::ToHalfWidthText(kelm::platform::Utf8ToCp932(marked), reading)) << word.reading;
    return kelm::com::Utf8ToUtf16(kelm::platform::Cp932ToUtf8(reading));
}

TEST_F(ModeTest, TheVocabularyIsHeardAsReadingsAndAsText)
{
    if (!HaveData()) GTEST_SKIP() << "the build made no dictionaries for the engine";
    ClosedVocabularyJudge judge;
    std::string error;
    ASSERT_TRUE(judge.Load(ClosedVocabularyJudge::DefaultVocabularyPath(), error)) << error;
    if (IsSkipped()) return;
    SetDictInfoA(4);  // High16.vsd: the recogniser hears the 16 kHz voice (as the driver's tests found)
    IAudioFile* file = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AudioDestFile, nullptr, CLSCTX_ALL, IID_IAudioFile,
                                     reinterpret_cast<void**>(&file)));
    ASSERT_EQ(S_OK, file->Set(kelm::com::Utf8ToUtf16(m_dir.File("first.wav")).c_str(), 0));
    ASSERT_EQ(S_OK, Open(0, file));

    struct Road {
        const char* what;
        VOICECHARSET charset;
    };
    for (const Road road : {Road{"engine readings", CHARSET_ENGINEPHONETIC}, Road{"engine kana text", CHARSET_TEXT}}) {
        SCOPED_TRACE(road.what);
        std::vector<std::string> recordings;
        LoggingSink sink;
        for (const auto& word : judge.Words()) {
            recordings.push_back(m_dir.File(std::string(road.what) + "-" + word.key + ".wav"));
            ASSERT_EQ(S_OK, file->Set(kelm::com::Utf8ToUtf16(recordings.back()).c_str(), 0));
            const std::u16string text =
                road.charset == CHARSET_TEXT ? kelm::com::Utf8ToUtf16(word.hiragana) : HalfWidthReading(word);
            const size_t before = sink.Lines("TextDataDone").size();
            ASSERT_EQ(S_OK, m_central->TextData(road.charset, 0, WideData(text), sink.Buffer(), IID_ITTSBufNotifySinkW));
            ASSERT_TRUE(PumpUntil([&] { return sink.Lines("TextDataDone").size() > before; })) << word.key;
        }
        ASSERT_EQ(S_OK, file->Flush());
        for (const std::string& wav : recordings) {
            const auto stats = kelm::speechtest::SoxStats(wav);
            if (!stats) return;
            EXPECT_EQ(16000u, stats->sampleRate) << wav;
            EXPECT_GT(stats->lengthSeconds, 0.2) << wav;
        }
        const auto score = judge.Score(recordings);
        const auto anchors = judge.MeasureAnchors("ja", 16000);
        if (!score || !anchors) return;
        ClosedVocabularyJudge::Record(road.what, *score, *anchors);
        EXPECT_GE(score->correct, anchors->crude.correct);
        EXPECT_GE(score->correct, anchors->reversed.correct + 5);
    }
    Close();
    file->Release();
}

}  // namespace
