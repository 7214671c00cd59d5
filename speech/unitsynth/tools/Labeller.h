// Labelling synthesized speech: a hiragana word spoken by espeak-ng, its phoneme events
// turned into labels of the voice's phoneme symbols and checked against the symbols our
// own mora coder reads from the same word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/tools/VoiceBuilder.h"

namespace kelm::unitsynth::voicebuild {

/// One phoneme event of the speaker: its name and the sample it starts at.
struct PhonemeEvent {
    std::string name;
    DWORD sample = 0;
};

/// The katakana of a hiragana text (UTF-8). False, with the reason, at the first character
/// that is not hiragana.
bool HiraganaToKatakana(std::string_view hiragana, std::string& katakana, std::string& error);

/// The phoneme symbols (no silences) the mora coder gives for a hiragana word (UTF-8),
/// read as katakana; a long-vowel mark repeats the vowel before it. False, with the
/// reason, for a word that holds anything but hiragana (a kanji, "ー": long vowels are
/// written doubled) or that the coder cannot read.
bool ExpectedSymbols(std::string_view hiragana, std::string& symbols, std::string& error);

/// The labels of one word from the speaker's events (in samples of its sound, `total`
/// samples long; the events end with the pauses "_:" and "_"): one table maps the names
/// to symbols (a consonant with "_j" is its palatal class, "N\" and nasal vowels such as
/// "u~" the moraic nasal), a consonant event doubled by the next is the closure "?" or
/// the moraic nasal where the coder has one, and one long vowel event where the coder has
/// two equal vowels is split in the middle. The result must equal `expected`, else false
/// with both sequences in `error`. Silences "6" of `lead` samples before the first event
/// and from the closing pause to the end frame the word; high vowels between voiceless
/// consonants, and after "s" or "sh" at the end, become devoiced ("<", "=").
bool LabelEvents(const std::vector<PhonemeEvent>& events, DWORD total, DWORD lead, const std::string& expected,
                 std::vector<Label>& labels, std::string& error);

/// Speaks a word through libespeak-ng (synchronous, with phoneme events) in a voice
/// ("ja", "ja+f3"). One per process: the library keeps its state globally.
class EspeakSpeaker {
public:
    EspeakSpeaker() = default;
    EspeakSpeaker(const EspeakSpeaker&) = delete;
    EspeakSpeaker& operator=(const EspeakSpeaker&) = delete;
    ~EspeakSpeaker();
    /// False (with the reason) when the library or the voice does not start.
    bool Start(const std::string& voice, std::string& error);
    DWORD Rate() const { return m_rate; }
    /// The word's samples and its phoneme events, spoken as SpokenForm gives it.
    bool Speak(std::string_view utf8, std::vector<SHORT>& samples, std::vector<PhonemeEvent>& events, std::string& error);
    /// What the speaker is given for a hiragana word: the word itself, except where it
    /// holds り before a small ゃ ゅ ょ, which espeak-ng reads with an "a" too many (りゃく as
    /// r` _j a a k u, りゅう as r` _j a u u): then its own phonemes for the word without that
    /// "a", as phoneme input "[[r`_j'aku]]". Needs a started speaker.
    static std::string SpokenForm(std::string_view utf8);

private:
    DWORD m_rate = 0;
};

/// Writes 16-bit mono PCM as a WAV file.
bool WriteWav(const std::string& path, const std::vector<SHORT>& samples, DWORD rate, std::string& error);

/// Writes labels in seconds ("start end symbol" lines).
bool WriteLabels(const std::string& path, const std::vector<Label>& labels, DWORD rate, std::string& error);

}  // namespace kelm::unitsynth::voicebuild
