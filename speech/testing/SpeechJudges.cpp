/*
 * Runs praat, sox, espeak-ng and pocketsphinx as shell commands and turns what they print or write
 * into figures, recordings and scores. The measuring functions share one path: check that the
 * programs exist, run a quoted command line, then pick figures out of the output by the word or
 * label that starts a line. The vocabulary judge needs Load first, since it fills the word list
 * and writes the grammar and dictionary that Recognize hands to pocketsphinx. Its recordings go to
 * one work folder under names numbered by a shared counter. An empty optional from any step is
 * passed straight up, so a failed tool is not mistaken for a wrong answer.
 */
#include "speech/testing/SpeechJudges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/ByteCodec.h"

namespace kelm::speechtest {

namespace {

using kelm::testing::CommandResult;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

constexpr const char* kModelFolder = "/usr/share/pocketsphinx/model/en-us";

// GTEST_SKIP returns from the function it stands in and so needs one that returns void; this
// wrapper lets functions with a result use it. It does not stop its caller, which still has to
// return by itself.
void SkipTest(const std::string& why) { GTEST_SKIP() << why; }

// True when every program is there; else the running test is skipped with the reason.
bool HavePrograms(std::initializer_list<const char*> programs)
{
    for (const char* program : programs) {
        if (!kelm::testing::HaveProgram(program)) {
            SkipTest(std::string("needs ") + program + " (scripts/packages.txt)");
            return false;
        }
    }
    return true;
}

// Runs a command line; its output, or nothing (with a test failure) when it fails.
std::optional<std::string> Run(const std::string& commandLine)
{
    const CommandResult result = RunCommand(commandLine);
    // The program's own output goes into the failure, as callers get nothing to report from.
    if (result.exitCode != 0) {
        ADD_FAILURE() << commandLine << " failed (" << result.exitCode << "):\n" << result.output;
        return std::nullopt;
    }
    return result.output;
}

// praat takes relative file names in a script from the script's folder, not from the test's
// working directory, so recordings are passed with full paths.
std::string Absolute(const std::string& path) { return std::filesystem::absolute(path).string(); }

// `arguments` goes into the shell line unquoted and must hold plain words; the callers here pass
// numbers made by Arguments.
std::optional<std::string> RunPraat(const char* script, const std::string& wav, const std::string& arguments)
{
    if (!HavePrograms({"praat"})) return std::nullopt;
    return Run("praat --run " + ShellQuote(std::string(KELM_SPEECH_TESTING_DIR "/praat/") + script) + " " +
               ShellQuote(Absolute(wav)) + " " + arguments);
}

// A figure as printed; praat's "--undefined--" reads as 0, sox's "-inf" as -infinity.
double Number(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod leaves `end` at the start when it finds no number, which is how "--undefined--"
    // becomes 0. A printed nan is turned into 0 as well, since comparisons with it would be false.
    // Text after the number, such as the line feed soxi prints, is ignored.
    return end == text.c_str() || std::isnan(value) ? 0 : value;
}

// The fields after `key` on each output line that starts with it.
std::vector<std::vector<std::string>> Lines(const std::string& output, const std::string& key)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string first;
        // The whole first word has to match, not a prefix: praat's pitch output has both "frame"
        // and "frames" lines, and the count must not be taken for a frame. Blank lines have no
        // first word and are passed over.
        if (!(fields >> first) || first != key) continue;
        std::vector<std::string> row;
        for (std::string field; fields >> field;) row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

// The order of the values is the order of the script's arguments: {75, 600} gives "75 600 ". The
// trailing space does no harm at the end of a command line.
std::string Arguments(std::initializer_list<double> values)
{
    std::ostringstream out;
    for (double value : values) out << value << ' ';
    return out.str();
}

// The rest of the `sox stats` line that starts with `label`: its first number.
std::optional<double> StatsValue(const std::string& output, const std::string& label)
{
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // The labels of sox stats hold spaces, as in "Pk lev dB", so Lines cannot find them; rfind
        // from position 0 tests the start of the line alone.
        if (line.rfind(label, 0) != 0) continue;
        std::istringstream rest(line.substr(label.size()));
        std::string value;
        // A label with nothing behind it does not end the search; a later line may still match.
        if (rest >> value) return Number(value);
    }
    return std::nullopt;
}

// Phones of the en-us model: every phone its own dictionary uses.
std::set<std::string> ModelPhones()
{
    // A dictionary that cannot be opened leaves the set empty, which Load takes as the sign that
    // the model is missing.
    std::set<std::string> phones;
    std::ifstream dictionary(std::string(kModelFolder) + "/cmudict-en-us.dict");
    for (std::string line; std::getline(dictionary, line);) {
        std::istringstream fields(line);
        std::string word;
        // The first field is the word itself and must stay out of the phone set.
        fields >> word;
        for (std::string phone; fields >> phone;) phones.insert(phone);
    }
    return phones;
}

std::vector<std::string> SplitFields(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator)) fields.push_back(field);
    // getline reports no field after a final separator, so the empty last one is added by hand:
    // "a,b," split at commas gives a, b and an empty field.
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

// Exactly one space between phones, so that two phone lists can be compared as plain strings.
std::string Join(const std::vector<std::string>& phones)
{
    std::string joined;
    for (const std::string& phone : phones) joined += (joined.empty() ? "" : " ") + phone;
    return joined;
}

std::string Trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    // Blank text has to leave here: substr would throw when given npos as its start.
    if (first == std::string::npos) return "";
    // The last kept position counts, hence the + 1: for " ka " the first is 1 and the last 2, so 2
    // characters are taken.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::optional<PitchFigures> PraatPitch(const std::string& wav, double floorHz, double ceilingHz)
{
    const std::optional<std::string> output = RunPraat("pitch.praat", wav, Arguments({floorHz, ceilingHz}));
    if (!output) return std::nullopt;
    // A key that praat did not print reads as 0, like an undefined figure.
    auto single = [&](const char* key) {
        const auto rows = Lines(*output, key);
        return rows.empty() || rows[0].empty() ? 0.0 : Number(rows[0][0]);
    };
    PitchFigures figures;
    figures.medianHz = single("median");
    figures.meanHz = single("mean");
    figures.deviationHz = single("sd");
    const double frames = single("frames");
    // Voiced over all frames, 40 of 100 giving 0.4; a recording too short for a frame gives 0
    // instead of a division by zero.
    figures.voicedFraction = frames > 0 ? single("voiced") / frames : 0;
    for (const auto& row : Lines(*output, "frame")) {
        if (row.size() < 2) continue;
        // Just the first time is kept, as the step between frames is fixed; the test for an empty
        // contour has to come before the push below.
        if (figures.contourHz.empty()) figures.firstFrameSeconds = Number(row[0]);
        figures.contourHz.push_back(Number(row[1]));
    }
    // praat prints the number of frames as well as the frames, so cut or malformed output is
    // caught here and not measured as a shorter recording.
    if (figures.contourHz.size() != static_cast<size_t>(frames)) {
        ADD_FAILURE() << "praat's pitch output is not whole:\n" << *output;
        return std::nullopt;
    }
    return figures;
}

std::optional<std::vector<double>> PraatPulses(const std::string& wav, double floorHz, double ceilingHz)
{
    const std::optional<std::string> output = RunPraat("pulses.praat", wav, Arguments({floorHz, ceilingHz}));
    if (!output) return std::nullopt;
    std::vector<double> times;
    // The times keep the order in which the script prints them.
    for (const auto& row : Lines(*output, "pulse"))
        if (!row.empty()) times.push_back(Number(row[0]));
    return times;
}

std::optional<std::vector<SoundInterval>> PraatSilences(const std::string& wav, double minimumPitchHz,
                                                        double silenceThresholdDb, double minimumSilentSeconds,
                                                        double minimumSoundingSeconds)
{
    // The script takes these four by position, so their order must stay in step with
    // silences.praat.
    const std::optional<std::string> output =
        RunPraat("silences.praat", wav,
                 Arguments({minimumPitchHz, silenceThresholdDb, minimumSilentSeconds, minimumSoundingSeconds}));
    if (!output) return std::nullopt;
    std::vector<SoundInterval> intervals;
    // Each line gives start, end and label; any label but "sounding" counts as silence.
    for (const auto& row : Lines(*output, "interval"))
        if (row.size() >= 3) intervals.push_back({Number(row[0]), Number(row[1]), row[2] == "sounding"});
    return intervals;
}

std::optional<SoxFigures> SoxStats(const std::string& wav)
{
    if (!HavePrograms({"sox", "soxi"})) return std::nullopt;
    // sox writes its statistics to the error stream, hence 2>&1; -n stands for no output file.
    const std::optional<std::string> stats = Run("sox " + ShellQuote(wav) + " -n stats 2>&1");
    const std::optional<std::string> frames = Run("soxi -s " + ShellQuote(wav));
    const std::optional<std::string> rate = Run("soxi -r " + ShellQuote(wav));
    const std::optional<std::string> length = Run("soxi -D " + ShellQuote(wav));
    if (!stats || !frames || !rate || !length) return std::nullopt;
    const auto dc = StatsValue(*stats, "DC offset");
    const auto minimum = StatsValue(*stats, "Min level");
    const auto maximum = StatsValue(*stats, "Max level");
    const auto peakDb = StatsValue(*stats, "Pk lev dB");
    const auto rmsDb = StatsValue(*stats, "RMS lev dB");
    // Format changes in the sox report end here with the whole text shown, instead of passing as
    // zeros.
    if (!dc || !minimum || !maximum || !peakDb || !rmsDb) {
        ADD_FAILURE() << "sox stats gave no figures:\n" << *stats;
        return std::nullopt;
    }
    SoxFigures figures;
    figures.dcOffset = *dc;
    // The lowest level is usually negative, so magnitudes are compared: -0.5 and 0.3 give a peak
    // of 0.5.
    figures.peak = std::max(std::fabs(*minimum), std::fabs(*maximum));
    figures.peakDb = *peakDb;
    figures.rmsDb = *rmsDb;
    // -20 dB gives 0.1. Digital silence arrives as -infinity, and the power is then exactly 0.
    figures.rms = std::pow(10.0, *rmsDb / 20);
    figures.frames = std::strtoull(frames->c_str(), nullptr, 10);
    figures.sampleRate = static_cast<unsigned>(std::strtoul(rate->c_str(), nullptr, 10));
    figures.lengthSeconds = Number(*length);
    return figures;
}

bool WriteWavFile(const std::string& path, std::span<const int16_t> samples, unsigned sampleRate)
{
    // Two bytes a sample; 16000 samples make 32000 data bytes.
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    // 44 is the size of the header written below: 12 bytes of RIFF, 24 of format and 8 of data
    // heading. The writer fills this buffer from front to back, so the calls must keep the order
    // of the fields.
    std::string bytes(44 + size_t{dataBytes}, '\0');
    kelm::platform::ByteWriter out({reinterpret_cast<BYTE*>(bytes.data()), bytes.size()});
    out.Bytes("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes of name and length: 44 - 8 = 36, so 32000 data
    // bytes give 32036.
    out.Le32(36 + dataBytes);
    out.Bytes("WAVEfmt ", 8);
    // Length of the format block that follows, up to and including the bits per sample.
    out.Le32(16);
    out.Le16(1);  // PCM
    out.Le16(1);  // mono
    out.Le32(sampleRate);
    // Bytes per second, then bytes per frame and bits per sample; all three follow from 16-bit
    // mono and must change together if the format does.
    out.Le32(sampleRate * 2);
    out.Le16(2);
    out.Le16(16);
    out.Bytes("data", 4);
    out.Le32(dataBytes);
    // The cast keeps the bits of negative samples: -1 is written as FF FF.
    for (const int16_t sample : samples) out.Le16(static_cast<WORD>(sample));
    std::ofstream file(path, std::ios::binary);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that could not be opened is caught here as well, since writing to it leaves the
    // stream in a failed state.
    if (!out.Ok() || !file.good()) {
        ADD_FAILURE() << "cannot write " << path;
        return false;
    }
    return true;
}

std::vector<std::string> SplitMorae(const std::string& hiragana)
{
    // Small っ and ッ are missing on purpose of the counting: they are morae of their own, so がっこう
    // splits into four, while きょう gives きょ and う.
    static const std::set<std::string> kSmall = {"ぁ", "ぃ", "ぅ", "ぇ", "ぉ", "ゃ", "ゅ", "ょ", "ゎ",
                                                 "ァ", "ィ", "ゥ", "ェ", "ォ", "ャ", "ュ", "ョ", "ヮ"};
    std::vector<std::string> morae;
    for (size_t at = 0; at < hiragana.size();) {
        const unsigned char lead = static_cast<unsigned char>(hiragana[at]);
        // The first byte of a UTF-8 character tells its length; kana start at E3 and take three
        // bytes. Advancing by whole characters keeps each comparison with the set on a character
        // boundary.
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const std::string character = hiragana.substr(at, length);
        // A small kana at the very start has nothing to join and becomes a mora itself.
        if (kSmall.count(character) && !morae.empty())
            morae.back() += character;
        else
            morae.push_back(character);
        at += length;
    }
    return morae;
}

std::string ClosedVocabularyJudge::DefaultVocabularyPath() { return KELM_SPEECH_TESTING_DIR "/vocabulary-ja.tsv"; }

bool ClosedVocabularyJudge::Load(const std::string& vocabularyPath, std::string& error)
{
    // Emptied first, so that a load that fails leaves no words of an earlier vocabulary behind.
    m_words.clear();
    // Read before the vocabulary, as its phones are checked against this set. When the model is
    // missing the test is skipped and `error` is left untouched.
    const std::set<std::string> modelPhones = ModelPhones();
    if (modelPhones.empty()) {
        SkipTest(std::string("needs pocketsphinx-en-us (") + kModelFolder + ")");
        return false;
    }
    std::ifstream file(vocabularyPath);
    if (!file) {
        error = vocabularyPath + ": cannot be read";
        return false;
    }
    // Refusing one line refuses the whole vocabulary; returning false lets each check below end
    // Load in one statement.
    auto refuse = [&](int line, const std::string& text, const std::string& why) {
        error = vocabularyPath + ":" + std::to_string(line) + ": " + why + ": " + text;
        m_words.clear();
        return false;
    };
    int lineNumber = 0;
    for (std::string line; std::getline(file, line);) {
        ++lineNumber;
        // A # cuts the line wherever it stands. Trimming takes tabs too, so a line whose last
        // field is empty loses its final tab and is refused for its number of fields.
        const std::string text = Trim(line.substr(0, line.find('#')));
        if (text.empty()) continue;
        const std::vector<std::string> fields = SplitFields(text, '\t');
        if (fields.size() != 4) return refuse(lineNumber, line, "not four tab-separated fields");
        Word word{Trim(fields[0]), Trim(fields[1]), Trim(fields[2]), Trim(fields[3]), lineNumber};
        // Keys are written unescaped into both the grammar and the dictionary, where other
        // characters could be read as syntax or as a word break.
        if (word.key.empty() || !std::all_of(word.key.begin(), word.key.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            return refuse(lineNumber, line, "the key is not lower-case letters");
        if (word.hiragana.empty() || word.reading.empty()) return refuse(lineNumber, line, "an empty field");
        std::istringstream phoneStream(word.phones);
        std::vector<std::string> phones;
        for (std::string phone; phoneStream >> phone;) {
            if (!modelPhones.count(phone)) return refuse(lineNumber, line, "phone " + phone + " is not in the en-us phone set");
            phones.push_back(phone);
        }
        if (phones.empty()) return refuse(lineNumber, line, "no phones");
        // Joined again from the parsed phones, so that extra spaces in the file cannot hide a
        // match in the comparisons below.
        word.phones = Join(phones);
        // A word that reads backwards as itself or as another one would score on the
        // reversed control and make it no control.
        std::reverse(phones.begin(), phones.end());
        // For example "AA K" reads backwards as "K AA", while "AA K AA" gives itself and is
        // refused.
        const std::string backwards = Join(phones);
        if (backwards == word.phones) return refuse(lineNumber, line, "its phones backwards are those of " + word.key);
        // Comparing with the earlier words is enough: if one word is another backwards, the
        // reverse holds too, so the later of the two finds the match.
        for (const Word& other : m_words) {
            if (other.key == word.key) return refuse(lineNumber, line, "the key is given twice");
            if (other.phones == backwards) return refuse(lineNumber, line, "its phones backwards are those of " + other.key);
        }
        m_words.push_back(word);
    }
    if (m_words.empty()) {
        error = vocabularyPath + ": no words";
        return false;
    }

    // For the keys aka and ao the rule reads "public <word> = aka | ao;". Each word in the grammar
    // needs its entry in the dictionary, so both files are written from the same list.
    std::ofstream grammar(WorkFile("words.jsgf"));
    grammar << "#JSGF V1.0;\ngrammar words;\npublic <word> = ";
    for (size_t i = 0; i < m_words.size(); ++i) grammar << (i ? " | " : "") << m_words[i].key;
    grammar << ";\n";
    std::ofstream dictionary(WorkFile("words.dict"));
    for (const Word& word : m_words) dictionary << word.key << ' ' << word.phones << '\n';
    return grammar.good() && dictionary.good();
}

std::optional<std::string> ClosedVocabularyJudge::Recognize(const std::string& wav)
{
    if (!HavePrograms({"sox", "pocketsphinx_continuous"})) return std::nullopt;
    // A new number for each call keeps the converted copy apart from other recordings in the
    // folder.
    const std::string input = WorkFile("heard-" + std::to_string(m_nextFile++) + ".wav");
    if (!Run("sox -D " + ShellQuote(wav) + " -r 16000 -c 1 -b 16 " + ShellQuote(input) + " pad 0.3 0.3")) return std::nullopt;
    const std::optional<std::string> output =
        Run("pocketsphinx_continuous -infile " + ShellQuote(input) + " -jsgf " + ShellQuote(WorkFile("words.jsgf")) +
            " -dict " + ShellQuote(WorkFile("words.dict")) + " -hmm " + ShellQuote(std::string(kModelFolder) + "/en-us") +
            " -remove_noise no -logfn /dev/null");
    // Removed before the result is looked at, so that a failed recognition leaves no copy either.
    std::filesystem::remove(input);
    if (!output) return std::nullopt;
    // One line per utterance; a recording heard as several is no single word.
    std::istringstream words(*output);
    std::string heard;
    // Two utterances become "aka ao", which equals no key because keys hold letters alone; silence
    // leaves the text empty and matches none either.
    for (std::string word; words >> word;) heard += (heard.empty() ? "" : " ") + word;
    return heard;
}

std::optional<JudgeScore> ClosedVocabularyJudge::Score(const std::vector<std::string>& recordings)
{
    // The total is the size of the vocabulary, not the number of recordings, so a short list
    // cannot raise the score.
    JudgeScore score{0, static_cast<int>(m_words.size())};
    for (size_t i = 0; i < m_words.size(); ++i) {
        if (i >= recordings.size() || recordings[i].empty()) continue;
        const std::optional<std::string> heard = Recognize(recordings[i]);
        // A judge that could not run gives no score at all, rather than a wrong answer for this
        // word.
        if (!heard) return std::nullopt;
        score.correct += *heard == m_words[i].key;
    }
    return score;
}

std::optional<std::string> ClosedVocabularyJudge::SpeakReference(const Word& word, const std::string& voice)
{
    if (!HavePrograms({"espeak-ng"})) return std::nullopt;
    const std::string path = WorkFile("reference-" + std::to_string(m_nextFile++) + ".wav");
    // -w writes the speech to the file instead of playing it. The recording stays in the work
    // folder, since its path is the result.
    if (!Run("espeak-ng -v " + ShellQuote(voice) + " -w " + ShellQuote(path) + " " + ShellQuote(word.hiragana)))
        return std::nullopt;
    return path;
}

std::optional<std::string> ClosedVocabularyJudge::SpeakCrude(const Word& word, const std::string& voice)
{
    if (!HavePrograms({"espeak-ng", "sox"})) return std::nullopt;
    std::string parts;
    // Kept because the counter moves on with each mora: starting at 5, three morae use 5 to 7, the
    // joined file is crude-5 and the next recording gets 8.
    const int first = m_nextFile;
    for (const std::string& mora : SplitMorae(word.hiragana)) {
        const std::string spoken = WorkFile("mora-" + std::to_string(m_nextFile) + ".wav");
        // The counter is raised here, on its second use, so that a mora and its trimmed copy share
        // a number.
        const std::string trimmed = WorkFile("trimmed-" + std::to_string(m_nextFile++) + ".wav");
        // The silence effect as used here trims the start alone, so the sound is reversed to trim
        // its end and then turned back.
        if (!Run("espeak-ng -v " + ShellQuote(voice) + " -w " + ShellQuote(spoken) + " " + ShellQuote(mora)) ||
            !Run("sox " + ShellQuote(spoken) + " " + ShellQuote(trimmed) +
                 " silence 1 0.01 1% reverse silence 1 0.01 1% reverse"))
            return std::nullopt;
        parts += ShellQuote(trimmed) + " ";
    }
    const std::string path = WorkFile("crude-" + std::to_string(first) + ".wav");
    // Given several inputs, sox joins them one after the other, in the order of the morae.
    if (!Run("sox " + parts + ShellQuote(path))) return std::nullopt;
    return path;
}

std::optional<std::string> ClosedVocabularyJudge::Reversed(const std::string& wav)
{
    if (!HavePrograms({"sox"})) return std::nullopt;
    const std::string path = WorkFile("reversed-" + std::to_string(m_nextFile++) + ".wav");
    if (!Run("sox " + ShellQuote(wav) + " " + ShellQuote(path) + " reverse")) return std::nullopt;
    return path;
}

std::optional<std::string> ClosedVocabularyJudge::Resampled(const std::string& wav, unsigned sampleRate)
{
    if (!HavePrograms({"sox"})) return std::nullopt;
    const std::string path = WorkFile("resampled-" + std::to_string(m_nextFile++) + ".wav");
    if (!Run("sox -D " + ShellQuote(wav) + " " + ShellQuote(path) + " rate " + std::to_string(sampleRate)))
        return std::nullopt;
    return path;
}

std::optional<JudgeAnchors> ClosedVocabularyJudge::MeasureAnchors(const std::string& voice, unsigned sampleRate)
{
    // The anchors are espeak-ng, sox and pocketsphinx over the vocabulary alone, never the
    // code under test, and are the bulk of a judged test's time: one measure per voice, rate
    // and vocabulary serves every test of the program.
    static std::mutex measuredLock;
    static std::map<std::string, JudgeAnchors> measured;
    // The zero characters keep neighbouring parts of the key apart, so that different splits of
    // the same letters do not meet in one entry.
    std::string key = voice + '\0' + std::to_string(sampleRate);
    for (const Word& word : m_words) key += '\0' + word.key + '\t' + word.hiragana;
    {
        // Held for the lookup alone, not for the slow measuring below. Two threads that both miss
        // may therefore measure the same anchors twice.
        std::lock_guard<std::mutex> lock(measuredLock);
        if (const auto found = measured.find(key); found != measured.end()) return found->second;
    }
    const auto atRate = [&](std::optional<std::string> wav) {
        // Rate 0 leaves the recording as it was made, and a missing recording passes through as
        // nothing.
        return wav && sampleRate ? Resampled(*wav, sampleRate) : wav;
    };
    std::vector<std::string> references, crude, reversed;
    for (const Word& word : m_words) {
        const auto reference = atRate(SpeakReference(word, voice));
        const auto joined = atRate(SpeakCrude(word, voice));
        // Made from the reference already at the wanted rate, so the control has the same band as
        // the recording it mirrors.
        const auto backwards = reference ? Reversed(*reference) : std::nullopt;
        if (!reference || !joined || !backwards) return std::nullopt;
        // One path per word in vocabulary order, because Score compares recording i with word i.
        references.push_back(*reference);
        crude.push_back(*joined);
        reversed.push_back(*backwards);
    }
    const auto referenceScore = Score(references);
    const auto crudeScore = Score(crude);
    const auto reversedScore = Score(reversed);
    // A failed measurement returns before anything is stored, so the next call tries again.
    if (!referenceScore || !crudeScore || !reversedScore) return std::nullopt;
    const JudgeAnchors anchors{*referenceScore, *crudeScore, *reversedScore};
    std::lock_guard<std::mutex> lock(measuredLock);
    // emplace keeps an entry that another thread has stored in the meantime.
    measured.emplace(key, anchors);
    return anchors;
}

std::string ClosedVocabularyJudge::Report(const std::string& what, const JudgeScore& score, const JudgeAnchors& anchors)
{
    auto fraction = [](const JudgeScore& s) { return std::to_string(s.correct) + "/" + std::to_string(s.total); };
    return "judge " + what + ": " + fraction(score) + " (reference " + fraction(anchors.reference) + ", crude " +
           fraction(anchors.crude) + ", reversed " + fraction(anchors.reversed) + ")";
}

void ClosedVocabularyJudge::Record(const std::string& what, const JudgeScore& score, const JudgeAnchors& anchors)
{
    const std::string report = Report(what, score, anchors);
    // endl flushes, so the line is out even if a later step ends the program.
    std::cout << report << std::endl;
    ::testing::Test::RecordProperty("judge " + what, report);
}

}  // namespace kelm::speechtest
