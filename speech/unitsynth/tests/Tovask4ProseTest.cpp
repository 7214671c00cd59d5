// libtovask4.so speaking what a caller gives it, with both built voices: every mora of the
// coding table alone and after every way a mora ends, and every sentence of the project's
// two prose corpora of technical writing as the conversion reads them. The morae alone and the sentences are judged
// from outside by praat: the sounding length each recording holds and its pitch. Every spelling and every sentence of a voice goes into one WAV file with
// pauses between them, so praat runs twice a voice whatever their number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "speech/testing/SpeechJudges.h"
#include "speech/textanalysis/tools/SentenceReader.h"
#include "speech/unitsynth/MoraCoding.h"
#include "speech/unitsynth/Tovask4.h"

namespace {

struct JudgedVoice {
    const char* name;
    unsigned rate;
};
constexpr JudgedVoice kVoices[] = {{"ja-m-11k", 11025}, {"ja-f-16k", 16000}};
constexpr double kGapSeconds = 0.3;  // of silence between two recordings in a file

// What one recording of a file gave and what praat measured in it.
struct Spoken {
    std::string label;
    size_t morae = 0;
    size_t from = 0, to = 0;  // samples in the file
    int32_t answer = SYT_OK;
    double soundingSeconds = 0;
    std::vector<double> voicedHz;  // praat's F0 of the voiced frames inside it
};

// Speaks a reading string (Shift-JIS) whole, every call until the end of the text, adding
// its PCM to `pcm`; the last answer.
int32_t SpeakWhole(void* h, const std::string& sjis, std::vector<int16_t>& pcm)
{
    int32_t answer = SYT_generatePcmStart(h, sjis.c_str(), 0);
    std::vector<int16_t> buffer(8192);
    for (int32_t got = 0; answer == SYT_OK || answer == SYT_MORE;) {
        answer = SYT_generatePcm(h, buffer.data(), static_cast<int32_t>(buffer.size() * 2), &got);
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got / 2);
        if (answer == SYT_OK) break;
    }
    return answer;
}

// The recordings of one voice, one after the other with silence between them.
class Recording {
public:
    Recording(const JudgedVoice& voice, const kelm::testing::TempDir& dir) : m_voice(voice), m_dir(dir)
    {
        m_h = SYT_syntheInit((std::string(KELM_VOICES) + "/" + voice.name + ".voice").c_str(), 1, 0, nullptr, 1);
    }
    ~Recording()
    {
        if (m_h) SYT_syntheEnd(m_h);
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    bool Open() const { return m_h != nullptr; }

    // Speaks a reading string (Shift-JIS) whole and keeps what it gave.
    void Speak(const std::string& label, const std::string& sjis, size_t morae)
    {
        Spoken spoken;
        spoken.label = label;
        spoken.morae = morae;
        spoken.from = m_pcm.size();
        spoken.answer = SpeakWhole(m_h, sjis, m_pcm);
        spoken.to = m_pcm.size();
        m_pcm.insert(m_pcm.end(), static_cast<size_t>(kGapSeconds * m_voice.rate), 0);
        m_spoken.push_back(spoken);
    }

    // Writes the file and has praat measure every recording: sounding stretches (intensity
    // for a pitch floor of 100 Hz, -25 dB, pauses of 40 ms, sounds of 20 ms) and F0 every
    // 10 ms between 65 and 450 Hz. False when praat is missing.
    bool Measure(const std::string& name)
    {
        const std::string wav = m_dir.File(std::string(m_voice.name) + "-" + name + ".wav");
        if (!kelm::speechtest::WriteWavFile(wav, m_pcm, m_voice.rate)) return false;
        const auto intervals = kelm::speechtest::PraatSilences(wav, 100, -25, 0.04, 0.02);
        const auto pitch = kelm::speechtest::PraatPitch(wav, 65, 450);
        if (!intervals || !pitch) return false;
        for (Spoken& s : m_spoken) {
            const double from = double(s.from) / m_voice.rate, to = double(s.to) / m_voice.rate;
            for (const auto& i : *intervals)
                if (i.sounding) s.soundingSeconds += std::max(0.0, std::min(to, i.endSeconds) - std::max(from, i.startSeconds));
            for (size_t f = 0; f < pitch->contourHz.size(); ++f) {
                const double t = pitch->firstFrameSeconds + 0.01 * double(f);
                if (t >= from && t < to && pitch->contourHz[f] > 0) s.voicedHz.push_back(pitch->contourHz[f]);
            }
        }
        return true;
    }

    std::span<const Spoken> Recordings() const { return m_spoken; }

private:
    const JudgedVoice& m_voice;
    const kelm::testing::TempDir& m_dir;
    void* m_h = nullptr;
    std::vector<int16_t> m_pcm;
    std::vector<Spoken> m_spoken;
};

double Median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// The share of neighbouring voiced frames whose F0 differ by more than a fifth of an octave
// up or down (a factor of 1.15): jumps the ear hears as breaks in the melody.
double JumpShare(const std::vector<double>& hz)
{
    if (hz.size() < 2) return 0;
    size_t jumps = 0;
    for (size_t k = 1; k < hz.size(); ++k) jumps += std::abs(std::log2(hz[k] / hz[k - 1])) > 0.2;
    return double(jumps) / double(hz.size() - 1);
}

// Morae of a half-width reading string: ｱ-ﾝ, ｦ, ｰ and ｯ (small kana and marks do not count).
size_t CountMorae(std::string_view cp932)
{
    size_t morae = 0;
    for (const char c : cp932) {
        const auto b = static_cast<unsigned char>(c);
        morae += (b >= 0xB1 && b <= 0xDD) || b == 0xA6 || b == 0xB0 || b == 0xAF;
    }
    return morae;
}

// The conversion's reading string (half-width katakana, "^" after the accent's mora, "#"
// after a devoiced mora, spaces and ":" between phrases, "､" "｡") as the library's reading
// string: "’", "％", "／"; no phrase left empty.
std::string SynthesisReading(std::string_view cp932)
{
    static const std::string kAccent = kelm::platform::Utf8ToCp932("’");
    static const std::string kDevoiced = kelm::platform::Utf8ToCp932("％");
    static const std::string kPhraseEnd = kelm::platform::Utf8ToCp932("／");
    std::string out;
    bool phraseOpen = false;  // a mora since the last phrase end or sentence mark
    for (const char c : cp932) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '^') {
            out += kAccent;
        } else if (c == '#') {
            out += kDevoiced;
        } else if (c == ' ' || c == ':') {
            if (phraseOpen) out += kPhraseEnd;
            phraseOpen = false;
        } else if (b == 0xA1 || b == 0xA4) {  // ｡ ､
            if (!out.empty() && out.ends_with(kPhraseEnd)) out.resize(out.size() - kPhraseEnd.size());
            out += c;
            phraseOpen = false;
        } else if (b >= 0xA6 && b <= 0xDF) {
            out += c;
            phraseOpen = true;
        }
    }
    return out;
}

class Tovask4ProseTest : public ::testing::Test {
protected:
    kelm::testing::TempDir m_dir;
};

// Every spelling of the mora table (romaji and katakana, marks and all) alone as a
// sentence; a closure and a long mark after ア, since neither stands alone. Both voices
// speak each of them (a mora the voice has no unit of through the search's back-off), and
// praat hears each sound for a mora's length, voiced where its vowel is. The table is
// printed.
TEST_F(Tovask4ProseTest, EveryMoraOfTheCodingTableIsSpokenAloneByBothVoices)
{
    const std::vector<kelm::unitsynth::MoraTableEntry> table = kelm::unitsynth::MoraTableEntries();
    std::vector<std::unique_ptr<Recording>> recordings;
    for (const JudgedVoice& voice : kVoices) {
        recordings.push_back(std::make_unique<Recording>(voice, m_dir));
        Recording& r = *recordings.back();
        ASSERT_TRUE(r.Open()) << voice.name;
        for (const auto& entry : table) {
            const bool dependent = entry.record.second == kelm::unitsynth::mora::kGeminate ||
                                   entry.record.second == kelm::unitsynth::mora::kLongVowel;
            const bool romaji = entry.utf8[0] >= 'A' && entry.utf8[0] <= 'Z';
            const std::string text = (dependent ? (romaji ? "A" : "ア") : "") + entry.utf8 + "。";
            r.Speak(entry.utf8, kelm::platform::Utf8ToCp932(text), 1);
        }
        if (!r.Measure("morae")) GTEST_SKIP() << "needs praat";
    }
    std::printf("mora   ja-m-11k: ms sounding F0   ja-f-16k: ms sounding F0\n");
    for (size_t k = 0; k < table.size(); ++k) {
        SCOPED_TRACE(table[k].utf8);
        std::printf("%-6s", table[k].utf8.c_str());
        for (size_t v = 0; v < recordings.size(); ++v) {
            const Spoken& s = recordings[v]->Recordings()[k];
            const double ms = 1000.0 * double(s.to - s.from) / kVoices[v].rate;
            std::printf("   %9.0f %8.0f %5.0f", ms, 1000 * s.soundingSeconds, Median(s.voicedHz));
            EXPECT_EQ(s.answer, SYT_OK) << kVoices[v].name;
            // Sound for at least a short mora (a devoiced one: its burst and whisper), and no
            // longer than the recording.
            EXPECT_GE(s.soundingSeconds, 0.03) << kVoices[v].name;
            EXPECT_LE(s.soundingSeconds, ms / 1000 + 0.01) << kVoices[v].name;
        }
        std::printf("\n");
    }
    // Every mora with a voiced vowel (all but the devoiced ones) is heard voiced, for three
    // frames of praat's at least. (Its F0 is printed, not judged: on one short mora praat
    // often takes the octave below; the sentences below judge the melody.)
    for (size_t v = 0; v < recordings.size(); ++v) {
        std::vector<double> all;
        size_t voiced = 0;
        for (size_t k = 0; k < table.size(); ++k) {
            const Spoken& s = recordings[v]->Recordings()[k];
            all.insert(all.end(), s.voicedHz.begin(), s.voicedHz.end());
            voiced += s.voicedHz.size() >= 3;
            const BYTE vowel = table[k].record.second;
            if (vowel != kelm::unitsynth::mora::kDevoicedI && vowel != kelm::unitsynth::mora::kDevoicedU)
                EXPECT_GE(s.voicedHz.size(), 3u) << kVoices[v].name << " " << s.label;
        }
        std::printf("%s: %zu of %zu spellings voiced, median F0 %.0f Hz\n", kVoices[v].name, voiced, table.size(), Median(all));
    }
}

// Every mora after every way a mora can end (each vowel, devoiced or not, the moraic
// nasal, a closure, a long vowel), and after a sentence that opens with the moraic nasal:
// every pair of sounds two morae can meet in. Both voices speak each whole (a pair the
// voice has no unit of through the search's back-off), at least 40 ms a mora.
TEST_F(Tovask4ProseTest, EveryMoraAfterEveryEndOfAMoraIsSpokenByBothVoices)
{
    const char* const before[] = {"ア", "イ", "ウ", "エ", "オ", "キ％", "ク％", "ン", "アッ", "アー", "ンッ", "ンン"};
    std::vector<std::string> morae;
    for (const auto& entry : kelm::unitsynth::MoraTableEntries())
        if (static_cast<unsigned char>(entry.utf8[0]) >= 0x80) morae.push_back(entry.utf8);
    for (const JudgedVoice& voice : kVoices) {
        SCOPED_TRACE(voice.name);
        void* h = SYT_syntheInit((std::string(KELM_VOICES) + "/" + voice.name + ".voice").c_str(), 1, 0, nullptr, 1);
        ASSERT_NE(h, nullptr);
        size_t spoken = 0;
        for (const char* first : before) {
            for (const std::string& second : morae) {
                std::vector<int16_t> pcm;
                const int32_t answer = SpeakWhole(h, kelm::platform::Utf8ToCp932(first + second + "。"), pcm);
                const bool whole = answer == SYT_OK && pcm.size() >= 2 * voice.rate * 40 / 1000;
                EXPECT_TRUE(whole) << first << second << ": answer " << answer << ", " << pcm.size() << " samples";
                spoken += whole;
            }
        }
        SYT_syntheEnd(h);
        std::printf("%s: %zu of %zu pairs spoken\n", voice.name, spoken, std::size(before) * morae.size());
    }
}

// Every sentence of a prose corpus (at least `least` of them) converted by the conversion
// (VMConvert's work) and spoken whole by both voices: no sentence fails or is cut, each
// sounds for a length that fits its morae (praat's sounding time between 60 and 250 ms a
// mora), voiced over most of it, at the voice's pitch and without breaks in its melody (few
// jumps of more than a fifth of an octave between frames).
void SpeakEverySentenceWhole(const kelm::testing::TempDir& dir, const char* corpusPath, size_t least)
{
    const std::string missing = KELM_BASIC_DICT_MISSING;
    if (!missing.empty()) GTEST_SKIP() << missing;
    // The reader's dictionary store with a runtime folder of its own.
    kelm::testing::ScopedEnvironment runtime("XDG_RUNTIME_DIR", dir.Path().c_str());
    std::string error;
    const std::unique_ptr<kelm::speech::SentenceReader> reader =
        kelm::speech::MakeSentenceReader("convert", KELM_BASIC_DICT_DIR, error);
    ASSERT_NE(reader, nullptr) << error;
    std::vector<std::pair<std::string, std::string>> sentences;  // UTF-8, reading string
    std::ifstream corpus(corpusPath);
    for (std::string line; std::getline(corpus, line);) {
        if (line.empty() || line[0] == '#') continue;
        sentences.emplace_back(line, SynthesisReading(reader->Read(kelm::platform::Utf8ToCp932(line))));
    }
    ASSERT_GE(sentences.size(), least);

    for (const JudgedVoice& voice : kVoices) {
        SCOPED_TRACE(voice.name);
        Recording r(voice, dir);
        ASSERT_TRUE(r.Open());
        for (const auto& [text, reading] : sentences) r.Speak(text, reading, CountMorae(reading));
        if (!r.Measure("prose")) GTEST_SKIP() << "needs praat";
        std::vector<double> msPerMora, voicedShare, jumps, medians;
        for (const Spoken& s : r.Recordings()) {
            SCOPED_TRACE(s.label);
            EXPECT_EQ(s.answer, SYT_OK) << "a sentence failed";
            ASSERT_GT(s.morae, 0u);
            const double perMora = 1000 * s.soundingSeconds / double(s.morae);
            const double voiced = 0.01 * double(s.voicedHz.size()) / std::max(s.soundingSeconds, 0.01);
            msPerMora.push_back(perMora);
            voicedShare.push_back(voiced);
            jumps.push_back(JumpShare(s.voicedHz));
            medians.push_back(Median(s.voicedHz));
            EXPECT_GE(perMora, 60);
            EXPECT_LE(perMora, 250);
            EXPECT_GT(voiced, 0.4);
            EXPECT_LT(jumps.back(), 0.1);
        }
        const double voiceHz = Median(medians);
        for (size_t k = 0; k < medians.size(); ++k)
            EXPECT_LT(std::abs(std::log2(medians[k] / voiceHz)), 0.5) << r.Recordings()[k].label;
        std::sort(msPerMora.begin(), msPerMora.end());
        std::sort(voicedShare.begin(), voicedShare.end());
        std::sort(jumps.begin(), jumps.end());
        std::printf("%s: %zu sentences; sounding ms a mora %.0f / %.0f / %.0f (least / median / most), voiced %.2f / "
                    "%.2f, F0 %.0f Hz, jumps %.3f / %.3f (median / most)\n",
                    voice.name, msPerMora.size(), msPerMora.front(), Median(msPerMora), msPerMora.back(),
                    voicedShare.front(), Median(voicedShare), voiceHz, Median(jumps), jumps.back());
    }
}

TEST_F(Tovask4ProseTest, EverySentenceOfTheProseCorpusIsSpokenWholeByBothVoices)
{
    SpeakEverySentenceWhole(m_dir, KELM_PROSE_CORPUS, 200);
}

// The same for the second body of technical prose (manuals, release notes, IT news), kept
// apart from the first.
TEST_F(Tovask4ProseTest, EverySentenceOfTheTechnicalCorpusIsSpokenWholeByBothVoices)
{
    SpeakEverySentenceWhole(m_dir, KELM_TECH_CORPUS, 140);
}

// And for the fourth, of operating instructions, error messages, settings screens, news and
// quantities, written apart from the other three.
TEST_F(Tovask4ProseTest, EverySentenceOfTheGuideCorpusIsSpokenWholeByBothVoices)
{
    SpeakEverySentenceWhole(m_dir, KELM_GUIDE_CORPUS, 150);
}

}  // namespace
