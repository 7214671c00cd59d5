// Test voices of speech/unitsynth written by tests/unitvoices.py (Python, apart from the
// C++ code), and phoneme sequences made by hand. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "speech/unitsynth/CVoiceDatabase.h"
#include "speech/unitsynth/CWaveMake.h"
#include "speech/unitsynth/MoraCoding.h"
#include "speech/unitsynth/PhonemeSequence.h"
#include "speech/unitsynth/Placement.h"
#include "speech/unitsynth/Prosody.h"
#include "speech/unitsynth/ReadingText.h"
#include "speech/unitsynth/SentenceDiagnostics.h"
#include "speech/unitsynth/UnitSearch.h"

namespace kelm::unitsynth::testing {

constexpr const char* kPython = "/usr/bin/python3";

/// Runs tests/unitvoices.py with these arguments; false (with a test failure) when it fails.
inline bool RunUnitVoices(const std::string& arguments)
{
    const kelm::testing::CommandResult result = kelm::testing::RunCommand(
        std::string(kPython) + " " + kelm::testing::ShellQuote(KELM_SOURCE_DIR "/speech/unitsynth/tests/unitvoices.py") +
        " " + arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.exitCode == 0;
}

/// A JSON string of phoneme symbols ("\" is a symbol).
inline std::string JsonString(const std::string& symbols)
{
    std::string out = "\"";
    for (const char c : symbols) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

/// Writes a voice whose units have these phoneme strings, indexed as a trie of contexts up
/// to `depth` phonemes; `extra` adds JSON members to the voice description (an "index" given outright).
inline bool WriteStringsVoice(const kelm::testing::TempDir& dir, const std::string& path,
                              const std::vector<std::string>& units, int depth, const std::string& extra = "")
{
    std::string spec = "{\"depth\": " + std::to_string(depth) + ", \"units\": [";
    for (size_t i = 0; i < units.size(); ++i) spec += (i ? ", " : "") + JsonString(units[i]);
    spec += "]" + (extra.empty() ? "" : ", " + extra) + "}";
    const std::string specPath = dir.File("spec.json");
    kelm::testing::WriteFileBytes(specPath, spec);
    return RunUnitVoices("strings " + kelm::testing::ShellQuote(specPath) + " " + kelm::testing::ShellQuote(path));
}

/// Phonemes of these symbols, each `samples` long.
inline std::vector<Phoneme> PhonemesOf(const std::string& symbols, DWORD samples = 1600)
{
    std::vector<Phoneme> phonemes;
    for (const char c : symbols) {
        Phoneme p;
        p.symbol = static_cast<BYTE>(c);
        p.samples = samples;
        phonemes.push_back(p);
    }
    return phonemes;
}

/// A period row of one period (in samples, fractions kept) over `frames` frames.
inline PeriodRow FlatPeriods(DWORD rate, double period, size_t frames = 4000)
{
    PeriodRow row;
    row.sampleRate = rate;
    row.periodsQ8.assign(frames, static_cast<DWORD>(period * 256 + 0.5));
    return row;
}

/// The first sentence of a reading string (UTF-8) through every stage, in the order a
/// synthesizer calls them: its commands on a copy of `settings`, the mora row, timing,
/// pitch and periods, phonemes, unit search, placement into `stream` and the waveform.
/// `phonemes` receives the sentence's phonemes. Empty (with a test failure) where a
/// stage fails.
inline std::vector<SHORT> SpeakSentence(CVoiceDatabase& db, const std::string& utf8, VoiceSettings settings,
                                        const Diagnostics& diagnostics, CPieceStream& stream,
                                        std::vector<Phoneme>& phonemes)
{
    const std::string sjis = kelm::platform::Utf8ToCp932(utf8);
    std::vector<JisChar> sentence;
    CutSentence({reinterpret_cast<const BYTE*>(sjis.data()), sjis.size()}, sentence);
    size_t position = ApplyInlineCommands(sentence, db.GetVoiceTypeCode(), settings);
    std::vector<MoraRecord> row;
    if (CodeSentenceRow(sentence, position, row) != RowCoding::Coded) {
        ADD_FAILURE() << "the row does not code";
        return {};
    }
    const TimedRow timed = TimeSentence(row, settings);
    const PeriodRow periods =
        MakePeriodRow(PitchContour(timed, settings, db.GetBasePitchHz(settings.pitch)), db.GetSampleRate());
    BuildPhonemeSequence(timed, db.GetSampleRate(), phonemes, diagnostics);
    CUnitSearch search(db);
    CWaveMake maker(db);
    if (search.Search(phonemes, diagnostics) != SentenceResult::Ok ||
        PlaceSentence(db, phonemes, search.GetUnitSequence(), periods, settings.volume, stream, diagnostics) !=
            SentenceResult::Ok ||
        maker.MakeWave(stream.Bytes(), settings.tone, diagnostics) != SentenceResult::Ok) {
        ADD_FAILURE() << "a stage failed";
        return {};
    }
    return {maker.GetPcm().begin(), maker.GetPcm().end()};
}

/// Tests over voices of unit strings, each written to a temporary folder and opened.
class StringsVoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kelm::testing::HaveProgram(kPython)) GTEST_SKIP() << "needs Debian's python3";
    }

    /// Writes and opens a voice of these unit strings (`extra`: more members of the voice description).
    bool OpenVoice(const std::vector<std::string>& units, int depth = 3, const std::string& extra = "")
    {
        m_db.Close();
        const std::string path = m_dir.File("voice.bin");
        if (!WriteStringsVoice(m_dir, path, units, depth, extra)) return false;
        const int opened = m_db.Open(path.c_str());
        EXPECT_EQ(opened, CVoiceDatabase::kOk);
        return opened == CVoiceDatabase::kOk;
    }

    kelm::testing::TempDir m_dir;
    CVoiceDatabase m_db;
};

/// Collects every text a stage reports.
struct HeardTexts {
    std::vector<std::string> texts;
    Diagnostics diagnostics;
    HeardTexts()
    {
        diagnostics.SetHook([this](std::string_view text) { texts.emplace_back(text); });
    }
    bool Heard(const std::string& start) const
    {
        for (const std::string& text : texts)
            if (text.rfind(start, 0) == 0) return true;
        return false;
    }
};

}  // namespace kelm::unitsynth::testing
