// One synthesizer over one voice file: its saved and working settings, the stages a
// sentence goes through, and the PCM of the last sentence handed out in pieces of any
// size. The C interface (Tovask4.h) is a thin layer over it.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/CPieceStream.h"
#include "speech/unitsynth/CVoiceDatabase.h"
#include "speech/unitsynth/CWaveMake.h"
#include "speech/unitsynth/PhraseAssembly.h"
#include "speech/unitsynth/PhraseDictionary.h"
#include "speech/unitsynth/Prosody.h"
#include "speech/unitsynth/ReadingText.h"
#include "speech/unitsynth/SentenceDiagnostics.h"
#include "speech/unitsynth/UnitSearch.h"

namespace kelm::unitsynth {

class CSynthesizer {
public:
    static constexpr int kOk = 0;
    static constexpr int kMore = 1;          ///< the buffer is full and PCM is pending
    static constexpr int kBadArgument = -3;  ///< also: a sentence that cannot be analysed
    static constexpr int kNoMemory = -5;     ///< also: a sentence whose waveform cannot be made
    static constexpr int kUnspeakable = -6;  ///< a sentence the voice has no units for (traced with its mora)
    static constexpr int kNoVoice = -10;
    static constexpr int kNoPhrase = -4;         ///< phrase generation without a chosen phrase
    static constexpr int kNoDictionary = -82;
    static constexpr int kUnknownKey = -84;

    /// The settings a setter names.
    enum class Setting { VoiceType, Pitch, Speed, SpeedRate, Intonation, Volume, Tone };

    CSynthesizer() = default;
    CSynthesizer(const CSynthesizer&) = delete;
    CSynthesizer& operator=(const CSynthesizer&) = delete;
    ~CSynthesizer();

    /// Opens the voice file (a CP932 path) and makes the stages: kOk, kNoVoice (missing or
    /// not a voice file) or kNoMemory (the voice declares no usable type). The settings
    /// start at their defaults, the voice type the voice's own.
    int Init(const char* path);

    /// Stores a setting for the sentences that start from now on; kBadArgument for a value
    /// out of its range (voice type: only the voice's own, 1 or 2).
    int Set(Setting setting, int value);
    /// The stored value (voice type 1 or 2).
    int Get(Setting setting) const;

    /// Takes a copy of the text (`length` bytes, or up to its zero when 0) and makes the PCM
    /// of its first sentence that gives sound. A sentence that cannot be analysed or
    /// spoken is passed over (design note below). kOk when PCM is pending; kBadArgument
    /// (no text, a negative length), kNoMemory, or the failure of the sentences passed over
    /// when none gave sound; on a failure nothing is pending.
    int Start(const char* text, int32_t length);
    /// Copies pending PCM into `buffer`, making the next sentence's when it runs out while
    /// generation is on. kMore when the buffer is full and the text goes on; at the end of
    /// the text kOk, or the first failure of a sentence passed over (kBadArgument: it
    /// cannot be analysed; kUnspeakable: the voice has no units for it), answered once,
    /// after every sentence that could be spoken is handed out; kNoMemory at once (nothing
    /// more is made). `copied` the bytes copied.
    //
    // Design note: one sentence that fails never drops the rest of the text. Its PCM is
    // none; the sentences after it are made as usual, and the failure is answered when the
    // text ends, so a caller that reads until the end hears everything that can be spoken
    // and still learns that something could not. Running out of memory stops at once.
    int Pull(BYTE* buffer, size_t size, size_t& copied);
    /// Stops making sentences; what is pending is still handed out.
    void Stop() noexcept { m_active = false; }

    /// Loads a phrase dictionary (a CP932 path) in place of the one held: kOk, or a code of
    /// CPhraseDictionary with the old dictionary kept. A phrase being spoken ends with it.
    int SetPhraseDictionary(const char* path);
    /// Checks the slot texts (`length` bytes, or up to the zero when 0) for the phrase of
    /// this key: kOk, kBadArgument, kNoDictionary, kUnknownKey or a code of CheckPhraseText.
    int CheckPhrase(int32_t key, const char* text, int32_t length) const;
    /// Chooses the phrase of this key, assembles it with the slot texts and makes the PCM
    /// of its first row; the codes of CheckPhrase (a slot that codes to nothing is
    /// kBadArgument) or kNoMemory.
    int StartPhrase(int32_t key, const char* text, int32_t length);
    /// Pull on the chosen phrase; kNoPhrase when none is chosen.
    int PullPhrase(BYTE* buffer, size_t size, size_t& copied);
    /// Stops the phrase and forgets it.
    void StopPhrase() noexcept;

private:
    VoiceSettings Saved() const;
    int NextSentence();
    int NextPhraseRow();
    /// Times, searches and makes the PCM of one coded row at the working settings: kOk,
    /// kUnspeakable (traced, naming the mora) or kNoMemory.
    int SpeakRow(std::span<const MoraRecord> row, std::span<const AccentValues> values);
    /// Keeps the first failure of a sentence passed over.
    void PassOver(int failure) noexcept
    {
        if (m_iPassedOver == kOk) m_iPassedOver = failure;
    }
    /// The failure kept, answered once.
    int TakePassedOver() noexcept { return std::exchange(m_iPassedOver, kOk); }
    bool TextLeft() const noexcept
    {
        if (m_phraseChosen) return m_phraseRow < m_phraseRows.size();
        return m_rowPosition < m_sentence.size() || m_textPosition < m_text.size();
    }
    void ResetGeneration() noexcept;
    const PhraseEntry* FindPhrase(int32_t key, const char* text, int32_t length, std::span<const BYTE>& bytes,
                                  int& result) const;

    mutable std::mutex m_settingsLock;
    VoiceSettings m_saved;
    VoiceSettings m_working;
    CVoiceDatabase m_db;
    std::unique_ptr<CUnitSearch> m_search;
    std::unique_ptr<CWaveMake> m_maker;
    CPieceStream m_stream;
    Diagnostics m_diagnostics;

    std::string m_text;
    size_t m_textPosition = 0;
    std::vector<JisChar> m_sentence;
    size_t m_rowPosition = 0;
    bool m_active = false;
    std::vector<SHORT> m_pcm;
    size_t m_pendingFrom = 0;  ///< bytes of m_pcm already handed out
    int m_iPassedOver = kOk;   ///< the first failure of a sentence passed over, until answered

    std::unique_ptr<CPhraseDictionary> m_dictionary;
    bool m_phraseChosen = false;
    std::vector<PhraseRow> m_phraseRows;             ///< the chosen phrase assembled
    std::vector<std::vector<AccentValues>> m_phraseValues;  ///< per row and record
    size_t m_phraseRow = 0;
};

}  // namespace kelm::unitsynth
