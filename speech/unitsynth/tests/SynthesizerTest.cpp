// A synthesizer over a tiny voice: a sentence it cannot speak is passed over, the sentences
// after it are spoken, and the failure is answered once at the end of the text, with the
// mora it lacks named in the trace.
#include "speech/unitsynth/CSynthesizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "speech/unitsynth/tests/TestVoices.h"

namespace {

using kelm::unitsynth::CSynthesizer;

class SynthesizerTest : public kelm::unitsynth::testing::StringsVoiceTest {
protected:
    // A voice of カサ alone: ミ has no unit of its kind.
    bool Open()
    {
        const std::string path = m_dir.File("kasa.voice");
        return kelm::unitsynth::testing::WriteStringsVoice(m_dir, path, {"6\\7X76"}, 3) &&
               m_synth.Init(path.c_str()) == CSynthesizer::kOk;
    }

    // Everything a start and the pulls after it give, and each answer.
    struct Spoken {
        int start = 0;
        std::vector<int> answers;
        std::vector<BYTE> pcm;
    };
    Spoken Speak(const std::string& utf8)
    {
        Spoken spoken;
        const std::string text = kelm::platform::Utf8ToCp932(utf8);
        spoken.start = m_synth.Start(text.c_str(), 0);
        std::vector<BYTE> buffer(4096);
        for (int guard = 0; guard < 10000; ++guard) {
            size_t copied = 0;
            const int answer = m_synth.Pull(buffer.data(), buffer.size(), copied);
            spoken.pcm.insert(spoken.pcm.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(copied));
            spoken.answers.push_back(answer);
            if (answer != CSynthesizer::kMore) break;
        }
        return spoken;
    }

    CSynthesizer m_synth;
};

TEST_F(SynthesizerTest, ASentenceThatCannotBeSpokenIsPassedOverAndAnsweredAtTheEnd)
{
    ASSERT_TRUE(Open());
    const Spoken twice = Speak("カサ。カサ。");
    ASSERT_EQ(twice.start, CSynthesizer::kOk);
    ASSERT_EQ(twice.answers.back(), CSynthesizer::kOk);
    ASSERT_FALSE(twice.pcm.empty());

    struct Case {
        const char* text;
        int start;
        int end;               // the last answer
        bool spoken;           // both カサ come out
        const char* traced;    // "" none
    };
    const Case cases[] = {
        // The voice has no unit of ミ's kind: the sentence is passed over, the text goes on.
        {"カサ。ミ。カサ。", CSynthesizer::kOk, CSynthesizer::kUnspeakable, true, "the voice has no units for the mora MI"},
        // First in its text: the start makes the next sentence.
        {"ミ。カサ。カサ。", CSynthesizer::kOk, CSynthesizer::kUnspeakable, true, "the mora MI"},
        // A sentence that codes to nothing is passed over the same way.
        {"カサ。＃＃＃。カサ。", CSynthesizer::kOk, CSynthesizer::kBadArgument, true, ""},
        // Nothing speakable: the start answers the failure, nothing is pending.
        {"ミ。", CSynthesizer::kUnspeakable, CSynthesizer::kOk, false, "the mora MI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kelm::platform::TraceCapture trace;
        const Spoken spoken = Speak(c.text);
        EXPECT_EQ(spoken.start, c.start);
        EXPECT_EQ(spoken.answers.back(), c.end) << "answered once, at the end";
        if (c.spoken) {
            EXPECT_EQ(spoken.pcm, twice.pcm);
        } else {
            EXPECT_TRUE(spoken.pcm.empty());
        }
        if (*c.traced) {
            EXPECT_TRUE(trace.Contains(c.traced));
        }
        // The failure was answered: the next pull has nothing more to say.
        size_t copied = 1;
        BYTE byte = 0;
        EXPECT_EQ(m_synth.Pull(&byte, 1, copied), CSynthesizer::kOk);
        EXPECT_EQ(copied, 0u);
    }
}

}  // namespace
