// One synthesizer over one voice file: its saved and working settings, the stages a
// sentence goes through, and the PCM of the last sentence handed out in pieces of any
// size. The C interface (Tovask4.h) is a thin layer over it.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/CPieceStream.h"
#include "speech/unitsynth/CVoiceDatabase.h"
#include "speech/unitsynth/CWaveMake.h"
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
    static constexpr int kNoVoice = -10;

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
    /// of its first sentence that gives sound. kOk, kBadArgument (no text, a negative
    /// length, or a first sentence that cannot be analysed) or kNoMemory; on a failure
    /// nothing is pending.
    int Start(const char* text, int32_t length);
    /// Copies pending PCM into `buffer`, making the next sentence's when it runs out while
    /// generation is on. kMore when the buffer is full and the text goes on, kOk when it is
    /// finished (or stopped and nothing is pending), kBadArgument or kNoMemory for a
    /// sentence that fails (nothing of it is handed out); `copied` the bytes copied.
    int Pull(BYTE* buffer, size_t size, size_t& copied);
    /// Stops making sentences; what is pending is still handed out.
    void Stop() noexcept { m_active = false; }

private:
    VoiceSettings Saved() const;
    int NextSentence();
    bool TextLeft() const noexcept { return m_rowPosition < m_sentence.size() || m_textPosition < m_text.size(); }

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
};

}  // namespace kelm::unitsynth
