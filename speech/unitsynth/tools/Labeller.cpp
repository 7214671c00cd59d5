/*
 * Turns a hiragana word into speech samples and time labels for them, with espeak-ng as the
 * speaker. EspeakSpeaker must be started before it speaks; a synthesis callback then gathers
 * samples and phoneme events into the caller's vectors. Separately, the word is converted to
 * katakana and run through the mora coder, which gives the expected symbols. LabelEvents walks
 * both sequences together, takes times from the events and symbols from the coder, and refuses a
 * word where they disagree. The last two functions write the samples as a WAV file and the labels
 * as text in seconds.
 */
#include "speech/unitsynth/tools/Labeller.h"

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "speech/unitsynth/MoraCoding.h"
#include "speech/unitsynth/PhonemeSequence.h"
#include "speech/unitsynth/ReadingText.h"

namespace kelm::unitsynth::voicebuild {

namespace {

// The speaker's phoneme names and our symbols: the plain form, and the palatal class a
// following "_j" makes of it (0: none).
struct NameSymbol {
    const char* name;
    BYTE plain;
    BYTE palatal;
};
// "C" and "p\\" start as 'W' like "h"; LabelEvents changes them once the following vowel is known.
constexpr NameSymbol kNames[] = {
    {"a", '7', 0},   {"i", '8', 0},   {"u", '9', 0},    {"e", ':', 0},      {"o", ';', 0},
    {"N\\", '>', 0}, {"N", '>', 0},   {"k", '\\', 'T'}, {"g", 'P', 'Q'},    {"s", 'X', 0},
    {"s\\", 'Y', 0}, {"z", 'J', 0},   {"d_z", 'J', 0},  {"d_z\\", 'K', 0},  {"t", 'U', 0},
    {"d", 'N', 'O'}, {"t_s", '[', 0}, {"t_s\\", 'Z', 0}, {"n", 'D', 'E'},   {"h", 'W', 0},
    {"C", 'W', 0},   {"p\\", 'W', 0}, {"b", 'L', 'M'},  {"v", 'L', 0},      {"p", ']', 'V'},
    {"m", 'F', 'G'}, {"j", 'C', 0},   {"r`", '@', 'A'}, {"w", 'B', 0},
};

// Exact match only. The result points into the static table, or is null for an unknown name.
const NameSymbol* FindName(const std::string& name)
{
    for (const NameSymbol& entry : kNames)
        if (name == entry.name) return &entry;
    return nullptr;
}

// "_j" also begins with an underscore but marks a palatal consonant, so it must not end the word.
bool IsPause(const std::string& name) { return !name.empty() && name[0] == '_' && name != "_j"; }

// Voiceless consonants a high vowel loses its voice between: F, HY, KY, T, PY, H, S, SH,
// CH, TS, K, P.
bool IsVoiceless(BYTE s) { return s >= 'R' && s <= ']'; }

// A sound before alignment: start is counted in espeak-ng's samples, without the lead, and symbol
// may still be replaced by a palatal or allophone form.
struct Item {
    std::string name;
    DWORD start = 0;
    BYTE symbol = 0;
};

std::string Names(const std::vector<PhonemeEvent>& events)
{
    std::string out;
    for (const PhonemeEvent& e : events) out += (out.empty() ? "" : " ") + e.name;
    return out;
}

}  // namespace

// Stops at the first character outside U+3041 to U+3094. On failure katakana holds what was
// converted up to there; empty input succeeds with an empty result.
bool HiraganaToKatakana(std::string_view utf8, std::string& katakana, std::string& error)
{
    katakana.clear();
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length. A stray continuation byte counts as 2 and a cut-off
        // sequence yields a short substr, so in both cases code stays 0 and is refused below.
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        const std::string_view one = utf8.substr(i, length);
        unsigned code = 0;
        if (length == 3 && one.size() == 3)
            code = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(one[1]) & 0x3Fu) << 6 | (static_cast<unsigned char>(one[2]) & 0x3Fu);
        if (code < 0x3041 || code > 0x3094) {
            error = "\"" + std::string(one) + "\" is not hiragana" +
                    (code == 0x30FC ? " (write long vowels doubled)" : "");
            return false;
        }
        // For example か, U+304B, becomes カ, U+30AB, written as the bytes E3 82 AB.
        code += 0x60;  // the katakana of the same sound
        katakana += static_cast<char>(0xE0 | code >> 12);
        katakana += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        katakana += static_cast<char>(0x80 | (code & 0x3F));
        i += length;
    }
    return true;
}


bool ExpectedSymbols(std::string_view hiragana, std::string& symbols, std::string& error)
{
    symbols.clear();
    std::string katakana;
    if (hiragana.empty()) {
        error = "no word";
        return false;
    }
    if (!HiraganaToKatakana(hiragana, katakana, error)) return false;
    bool converted = false;
    // The full stop closes the word as a sentence. The cut must then use up the whole text, so a
    // word that is only partly consumed is refused.
    const std::string text = kelm::platform::Utf8ToCp932(katakana + "。", &converted);
    std::vector<JisChar> sentence;
    const size_t used = CutSentence({reinterpret_cast<const BYTE*>(text.data()), text.size()}, sentence);
    size_t position = 0;
    std::vector<MoraRecord> row;
    if (!converted || used != text.size() || CodeSentenceRow(sentence, position, row) != RowCoding::Coded) {
        error = "the mora coder cannot read it";
        return false;
    }
    // The last vowel or moraic nasal written, which a long-vowel code repeats; 0 until there is
    // one.
    BYTE vowel = 0;
    for (const MoraRecord& record : row) {
        // Records from kAccentCloser up add no symbol, but kNoConsonant is let through because its
        // second half still holds a sound.
        if (record.first >= mora::kAccentCloser && record.first != mora::kNoConsonant) continue;
        if (record.first != mora::kNoConsonant) symbols += static_cast<char>(PhonemeSymbol(record.first));
        if (record.second == mora::kLongVowel) {
            if (vowel == 0) {
                error = "a long vowel follows no vowel";
                return false;
            }
            // Length is written by doubling: k and a followed by a long-vowel code give '\\', '7',
            // '7'.
            symbols += static_cast<char>(vowel);
            continue;
        }
        const BYTE s = PhonemeSymbol(record.second);
        if (s == 255) {
            error = "the mora coder gives a code without a symbol";
            return false;
        }
        symbols += static_cast<char>(s);
        if (symbol::IsVowel(s) || s == symbol::kMoraicNasal) vowel = s;
    }
    return true;
}

// On success the labels run without gaps from sample 0 to total, with silence first and last. lead
// is the number of samples put before espeak-ng's output, and total counts them too. The labels
// are meaningful only when this returns true.
bool LabelEvents(const std::vector<PhonemeEvent>& events, DWORD total, DWORD lead, const std::string& expected,
                 std::vector<Label>& labels, std::string& error)
{
    labels.clear();
    // Returns false itself, so a check can report both sequences and leave in one statement.
    const auto mismatch = [&](const std::string& why) {
        error = why + " (espeak-ng: " + Names(events) + "; coder: " + expected + ")";
        return false;
    };
    // The events up to the closing pause, "_j" folded into its consonant.
    std::vector<Item> items;
    size_t k = 0;
    for (; k < events.size() && !IsPause(events[k].name); ++k) {
        const PhonemeEvent& e = events[k];
        if (e.name == "_j") {
            const NameSymbol* before = items.empty() ? nullptr : FindName(items.back().name);
            if (!before || !before->palatal) return mismatch("\"_j\" follows no consonant with a palatal form");
            // The consonant keeps its own start, so its span takes in the glide: "k" then "_j" is
            // one item that turns from '\\' into 'T'.
            items.back().symbol = before->palatal;
            continue;
        }
        const NameSymbol* entry = FindName(e.name);
        // A two-character name ending in '~', such as "o~", stands for the moraic nasal and needs
        // no table entry.
        const bool nasalVowel = e.name.size() == 2 && e.name[1] == '~';
        if (!entry && !nasalVowel) return mismatch("\"" + e.name + "\" has no symbol");
        // Equal times pass here; they are caught below as an event without length.
        if (!items.empty() && e.sample < items.back().start) return mismatch("the events go back in time");
        items.push_back({e.name, e.sample, nasalVowel ? symbol::kMoraicNasal : entry->plain});
    }
    // A pause as the very first event ends the loop with no items, so that is refused here as
    // well.
    if (k == events.size() || items.empty()) return mismatch("no closing pause");
    // Sounds have no end time of their own: each lasts until the next begins, and the last until
    // this pause.
    const DWORD end = events[k].sample;
    for (size_t j = k + 1; j < events.size(); ++j)
        if (!IsPause(events[j].name)) return mismatch("a pause inside the word");
    // ç and ɸ before a vowel other than i (u): the palatal H and the F class.
    for (size_t j = 0; j + 1 < items.size(); ++j) {
        const std::string& next = items[j + 1].name;
        if (items[j].name == "C" && next != "i") items[j].symbol = 'S';
        if (items[j].name == "p\\" && next != "u") items[j].symbol = 'R';
    }

    // Align with the coder's symbols.
    struct Span {
        DWORD from, to;
        BYTE symbol;
    };
    std::vector<Span> spans;
    size_t at = 0;
    for (size_t j = 0; j < items.size(); ++j) {
        const DWORD from = lead + items[j].start, to = lead + (j + 1 < items.size() ? items[j + 1].start : end);
        if (to <= from) return mismatch("an event without length");
        if (at >= expected.size()) return mismatch("more phonemes than the coder gives");
        const BYTE want = static_cast<BYTE>(expected[at]);
        const BYTE got = items[j].symbol;
        const bool consonant = symbol::IsConsonant(got);
        const bool nextConsonant = j + 1 < items.size() && symbol::IsConsonant(items[j + 1].symbol);
        // Besides equal symbols, two differences are accepted: a consonant before another
        // consonant where the coder has a geminate, and n or m before a consonant where it has the
        // moraic nasal. The span takes the coder's symbol, so "k", "k", "a" can become geminate,
        // k, a.
        if (got == want || (want == symbol::kGeminate && consonant && nextConsonant) ||
            (want == symbol::kMoraicNasal && (got == 'D' || got == 'F') && nextConsonant)) {
            spans.push_back({from, to, want});
            ++at;
        } else {
            return mismatch("the sequences differ");
        }
        // One long vowel for two equal vowels: the coder has one more.
        if (got == want && symbol::IsVowel(got) && at < expected.size() && static_cast<BYTE>(expected[at]) == got &&
            (j + 1 == items.size() || items[j + 1].symbol != got)) {
            // Both halves use the same midpoint, so no sample is lost: 1000 to 1401 becomes 1000
            // to 1200 and 1200 to 1401. If espeak-ng gives two events for the vowel, they match
            // one by one instead.
            spans.back().to = from + (to - from) / 2;
            spans.push_back({from + (to - from) / 2, to, got});
            ++at;
        }
    }
    // Symbols left over mean that espeak-ng dropped a sound the coder expects.
    if (at != expected.size()) return mismatch("fewer phonemes than the coder gives");
    if (lead + end >= total) return mismatch("no silence after the word");

    labels.push_back({0, spans.front().from, symbol::kSilence});
    if (labels.front().end == 0) return mismatch("no silence before the word");
    for (const Span& s : spans) labels.push_back({s.from, s.to, s.symbol});
    labels.push_back({lead + end, total, symbol::kSilence});
    // Devoicing: i and u between voiceless consonants, or after s and sh at the end; not
    // two in a row.
    for (size_t j = 1; j + 1 < labels.size(); ++j) {
        BYTE& s = labels[j].symbol;
        const BYTE before = labels[j - 1].symbol, after = labels[j + 1].symbol;
        if ((s != '8' && s != '9') || !IsVoiceless(before)) continue;
        if (j >= 2 && (labels[j - 2].symbol == symbol::kDevoicedI || labels[j - 2].symbol == symbol::kDevoicedU)) continue;
        if (IsVoiceless(after) || (symbol::IsSilence(after) && (before == 'X' || before == 'Y')))
            s = s == '8' ? symbol::kDevoicedI : symbol::kDevoicedU;
    }
    return true;
}

namespace {

// Borrowed pointers to the vectors given to Speak, handed through espeak-ng as user data.
struct Collected {
    std::vector<SHORT>* samples;
    std::vector<PhonemeEvent>* events;
};

// Runs for each chunk of output and appends to what is already there. Returning 0 tells espeak-ng
// to go on.
int Collect(short* wav, int count, espeak_EVENT* event)
{
    if (!event) return 0;
    auto* into = static_cast<Collected*>(event->user_data);
    if (!into) return 0;
    if (wav && count > 0) into->samples->insert(into->samples->end(), wav, wav + count);
    for (; event->type != espeakEVENT_LIST_TERMINATED; ++event) {
        if (event->type != espeakEVENT_PHONEME) continue;
        // The name may fill its field without a terminating zero, so the copy is one byte longer
        // and zeroed.
        char name[sizeof event->id.string + 1] = {};
        std::memcpy(name, event->id.string, sizeof event->id.string);
        into->events->push_back({name, static_cast<DWORD>(event->sample)});
    }
    return 0;
}

}  // namespace

EspeakSpeaker::~EspeakSpeaker()
{
    // Start sets m_rate before it chooses the voice, so espeak-ng is also shut down when only the
    // voice was not found.
    if (m_rate) espeak_Terminate();
}

bool EspeakSpeaker::Start(const std::string& voice, std::string& error)
{
    // Synchronous output sends the samples to the callback, the phoneme flag makes espeak-ng
    // report the events Collect needs, and the last flag makes a failed start return instead of
    // ending the process.
    const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr,
                                       espeakINITIALIZE_PHONEME_EVENTS | espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0) {
        error = "espeak-ng does not start";
        return false;
    }
    m_rate = static_cast<DWORD>(rate);
    espeak_SetSynthCallback(Collect);
    if (espeak_SetVoiceByName(voice.c_str()) != EE_OK) {
        error = "espeak-ng has no voice \"" + voice + "\"";
        return false;
    }
    return true;
}

// Returns the text unchanged unless り is followed by a small ya, yu or yo. Then espeak-ng's own
// phonemes are fetched, the surplus "a" is removed, and they are returned as phoneme input in
// double brackets. Needs a started espeak-ng with its voice set.
std::string EspeakSpeaker::SpokenForm(std::string_view utf8)
{
    static constexpr std::string_view kSmallY[] = {"ゃ", "ゅ", "ょ"};
    bool misread = false;
    // A hiragana character takes three bytes in UTF-8, hence the steps of 3.
    for (size_t at = 0; (at = utf8.find("り", at)) != std::string_view::npos; at += 3)
        misread = misread || std::any_of(std::begin(kSmallY), std::end(kSmallY), [&](std::string_view y) {
                      return utf8.substr(at + 3).starts_with(y);
                  });
    if (!misread) return std::string(utf8);
    const std::string text(utf8);
    const void* from = text.c_str();
    std::string phonemes;
    while (from) {
        // One call handles one clause and moves from onward, to null at the end. The result is
        // appended at once because the next call may overwrite it.
        const char* part = espeak_TextToPhonemes(&from, espeakCHARS_UTF8, 0);
        if (part) phonemes += part;
    }
    // "r`_j", a stress mark, the "a" too many, a stress mark, the vowel: the "a" goes.
    std::string fixed;
    constexpr std::string_view kPalatalR = "r`_j";
    for (size_t i = 0; i < phonemes.size();) {
        if (std::string_view(phonemes).substr(i).starts_with(kPalatalR)) {
            fixed += kPalatalR;
            i += kPalatalR.size();
            size_t j = i;
            const auto stress = [&](size_t k) { return k < phonemes.size() && (phonemes[k] == '\'' || phonemes[k] == ','); };
            const size_t firstStress = stress(j) ? j++ : std::string::npos;
            if (j < phonemes.size() && phonemes[j] == 'a') {
                const size_t afterA = j + 1;
                const size_t secondStress = stress(afterA) ? afterA : std::string::npos;
                const size_t vowelAt = afterA + (secondStress != std::string::npos ? 1 : 0);
                if (vowelAt < phonemes.size() && std::string_view("aiueo").find(phonemes[vowelAt]) != std::string_view::npos) {
                    if (firstStress != std::string::npos) fixed += phonemes[firstStress];
                    if (secondStress != std::string::npos) fixed += phonemes[secondStress];
                    // Skips the "a" only when a vowel follows: "r`_jau" becomes "r`_ju", while
                    // "r`_ja" before a consonant or the end is copied whole. Stress marks around
                    // the dropped "a" are kept.
                    i = vowelAt;
                }
            }
            continue;
        }
        fixed += phonemes[i++];
    }
    return "[[" + fixed + "]]";
}

// Replaces the contents of both vectors. After a failure they may hold part of the output.
bool EspeakSpeaker::Speak(std::string_view utf8, std::vector<SHORT>& samples, std::vector<PhonemeEvent>& events,
                          std::string& error)
{
    samples.clear();
    events.clear();
    Collected into{&samples, &events};
    const std::string text = SpokenForm(utf8);
    // Without this flag espeak-ng would not take the double brackets as phoneme input.
    const unsigned flags = espeakCHARS_UTF8 | (text.starts_with("[[") ? espeakPHONEMES : 0);
    // The size includes the terminating zero. Waiting for synthesis to finish keeps into, a local,
    // alive for the callbacks.
    if (espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, flags, nullptr, &into) != EE_OK ||
        espeak_Synchronize() != EE_OK) {
        error = "espeak-ng could not speak it";
        return false;
    }
    return true;
}

// Writes 16-bit mono PCM behind a 44-byte header, built in memory first.
bool WriteWav(const std::string& path, const std::vector<SHORT>& samples, DWORD rate, std::string& error)
{
    std::vector<BYTE> bytes(44 + 2 * samples.size());
    kelm::platform::ByteWriter w(bytes);
    const DWORD data = static_cast<DWORD>(2 * samples.size());
    w.Bytes("RIFF", 4);
    // The RIFF size leaves out its first 8 bytes: 100 samples give 200 data bytes and 236 here.
    w.Le32(36 + data);
    w.Bytes("WAVEfmt ", 8);
    w.Le32(16);
    w.Le16(1);
    w.Le16(1);
    w.Le32(rate);
    w.Le32(rate * 2);
    w.Le16(2);
    w.Le16(16);
    w.Bytes("data", 4);
    w.Le32(data);
    for (const SHORT s : samples) w.Le16(static_cast<WORD>(s));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream in error, so testing the flush covers them all.
    if (!w.Ok() || !out.flush()) {
        error = path + ": cannot be written";
        return false;
    }
    return true;
}

// Writes one line per label: start and end in seconds, then the symbol. At 22050 Hz, sample 2205
// is written as 0.100000.
bool WriteLabels(const std::string& path, const std::vector<Label>& labels, DWORD rate, std::string& error)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(6);
    for (const Label& l : labels)
        text << static_cast<double>(l.start) / rate << ' ' << static_cast<double>(l.end) / rate << ' ' << l.symbol << '\n';
    std::ofstream out(path, std::ios::trunc);
    out << text.str();
    if (!out.flush()) {
        error = path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace kelm::unitsynth::voicebuild
