// The chunk generator: plays a unit command stream (UnitCommands.h) over a voice dictionary
// into chunks of 16-bit PCM, joining voiced pieces with a 16-sample crossfade.
//
// Design notes:
// (1) Every part is read from 16 samples before its position (the dictionary stores them),
//     so a pitch mark lands 16 samples into its period and the crossfade falls in the quiet
//     stretch before a pulse, never on it.
// (2) A piece lays exactly its length. After a voiced piece (129, or one period of 132 or
//     136) the 16 source samples that follow it are kept as its tail; the next voiced piece's
//     first 16 samples become (tail x fade-out + 512) >> 10 + (head x fade-in + 512) >> 10.
//     A pause, an end or an unvoiced piece drops the tail, so the next piece starts clean;
//     the repeats of one 129 or 130 part longer than its stored samples join the same way.
// (3) Periods of a 136 record are laid one by one: period i of n takes source period
//     j = i x m / n of the part's m (its mark list, or its one period); a source period
//     shorter than the period laid is followed by zeros.
// (4) A chunk takes whole records until it holds at least the minimum; a record that would
//     pass the maximum waits for the next chunk, unless the chunk is empty: then it is cut
//     at the maximum and the next chunk goes on with it, so pauses, end silences and units
//     longer than a chunk come out whole over several, sample for sample.
// (5) The tone filter y[n] = x[n] + (k x x[n-1]) >> 7 (saturated) runs over each finished
//     chunk with the coefficient then in force, x[n-1] carried from the chunk before.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/driver/VoiceDictionary.h"

namespace kelm::driver {

/// One generator context: the stream, its position, the gains and tone, the join state and
/// the record being laid. Borrows the dictionary and the stream, which must outlive the
/// stream's use. One thread at a time.
class CChunkGenerator {
public:
    static constexpr int kMinChunkSamples = 5500;
    static constexpr int kMaxChunkSamples = 8572;

    /// The fade-out window in Q10 (1024 ... 10); the fade-in is 1024 minus it.
    static const std::array<int, kJoinSamples>& FadeOut() noexcept;

    CChunkGenerator();

    /// Starts a stream over the given section (1 male, 2 female) with unity gains, no tone
    /// and a clean join.
    void Reset(const VoiceDictionary* dictionary, int section, std::span<const BYTE> stream);
    /// Makes the next chunk into `buffer` (room for maxSamples): returns its bytes, 0 once the
    /// stream has ended (an end record laid, the stream used up, or a record that cannot be
    /// played: an unknown type, a record cut short, a unit outside the pool; traced).
    [[nodiscard]] int GenerateChunk(int minSamples, int maxSamples, SHORT* buffer);
    /// True once the stream has ended.
    bool Ended() const noexcept { return m_bEnded && m_active.kind == PieceKind::None; }

private:
    enum class PieceKind { None, Silence, Steady, Unvoiced, Periods };
    struct Record {
        WORD type = 0;
        WORD value = 0;  // length, first period or control value
        DWORD position = 0;
        WORD a = 0, b = 0;
        std::vector<DWORD> periods;  // 132 and 136: the periods to lay
        DWORD total = 0;             // samples the record lays
        size_t bytes = 0;
    };
    struct Active {
        PieceKind kind = PieceKind::None;
        bool end = false;
        DWORD total = 0;
        DWORD pieced = 0;  // samples put into pieces so far
        WORD a = 0;
        std::vector<DWORD> outPeriods;
        std::vector<DWORD> sourcePeriods;
        std::vector<DWORD> sourceOffsets;
        size_t nextPiece = 0;
    };

    bool ReadRecord(Record& record);
    bool Activate(const Record& record);
    /// Applies a control record or starts laying a sounding one; false when the chunk
    /// stops here (the record waits, or the stream ended on it).
    bool TakeRecord(const Record& record, int made, int maxSamples);
    int Drain(SHORT* out, int room);
    void MakePiece();
    void JoinHead(bool join);
    void KeepTail(std::span<const SHORT> source, size_t from, bool voiced);
    void ApplyTone(SHORT* samples, int count) noexcept;

    const VoiceDictionary* m_pDictionary = nullptr;
    int m_iSection = 1;
    std::span<const BYTE> m_stream;
    size_t m_nStreamAt = 0;
    bool m_bEnded = true;
    int m_iGainOne = 128;
    int m_iGainTwo = 128;
    int m_iTone = 0;
    SHORT m_toneLastInput = 0;
    Active m_active;
    std::vector<SHORT> m_unit;   // the decoded part of the record being laid
    std::vector<SHORT> m_piece;  // the piece being handed out
    size_t m_nPieceAt = 0;
    std::array<SHORT, kJoinSamples> m_tail{};
    bool m_bTailValid = false;
    bool m_bTailVoiced = false;
};

}  // namespace kelm::driver
