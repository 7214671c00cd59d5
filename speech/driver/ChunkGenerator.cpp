/*
 * Turns a stream of unit commands into chunks of 16-bit PCM, with the sound taken from a voice
 * dictionary. After Reset, the caller repeats GenerateChunk: it parses a record, applies it if it
 * is a gain or tone setting, or else decodes its samples into m_unit, from which pieces are cut,
 * joined and copied out. The record in progress, the join tail and the last tone input are
 * members, so sound carries on across calls without a break. A record that cannot be read or
 * played ends the stream until the next Reset.
 */
#include "speech/driver/ChunkGenerator.h"

#include <algorithm>

#include "platform/ByteCodec.h"
#include "platform/Trace.h"
#include "speech/driver/SampleDecode.h"
#include "speech/driver/UnitCommands.h"

using kelm::platform::LoadLe16;

namespace kelm::driver {

namespace {

constexpr kelm::platform::TraceTag kTrace("Unit joining");

// 512 x (1 + cos(pi i / 16)), rounded.
constexpr std::array<int, kJoinSamples> kFadeOut = {1024, 1014, 985, 938, 874, 796, 708, 612,
                                                    512,  412,  316, 228, 150, 86,  39,  10};
// Long silences are made in blocks to keep m_piece small: 10000 samples come as 4096, 4096 and
// 1808.
constexpr DWORD kSilencePiece = 4096;

SHORT Saturate(int64_t value) noexcept { return static_cast<SHORT>(std::clamp<int64_t>(value, -32768, 32767)); }

}  // namespace

const std::array<int, kJoinSamples>& CChunkGenerator::FadeOut() noexcept { return kFadeOut; }

// The unit buffer gets its full size once; Activate checks each part against that size before
// decoding into it.
CChunkGenerator::CChunkGenerator() : m_unit(kUnitBufferSamples) {}

// Without a dictionary the stream counts as ended at once. m_tail keeps its old samples, which do
// no harm while m_bTailValid is false.
void CChunkGenerator::Reset(const VoiceDictionary* dictionary, int section, std::span<const BYTE> stream)
{
    m_pDictionary = dictionary;
    m_iSection = section;
    m_stream = stream;
    m_nStreamAt = 0;
    m_bEnded = dictionary == nullptr;
    m_iGainOne = m_iGainTwo = 128;
    m_iTone = 0;
    m_toneLastInput = 0;
    m_active = Active{};
    m_piece.clear();
    m_nPieceAt = 0;
    m_bTailValid = m_bTailVoiced = false;
}

// Parses the record at m_nStreamAt without moving past it; TakeRecord does that once the record is
// accepted, so one that has to wait is parsed again for the next chunk.
bool CChunkGenerator::ReadRecord(Record& record)
{
    // The min keeps subspan within its bounds. Fewer than two bytes left is the plain end of the
    // stream and is not traced.
    const std::span<const BYTE> rest = m_stream.subspan(std::min(m_nStreamAt, m_stream.size()));
    if (rest.size() < 2) return false;
    record = Record{};
    record.type = LoadLe16(rest.data());
    auto cut = [&](size_t need) {
        if (rest.size() >= need) return false;
        kTrace("command %u at byte %zu is cut short", record.type, m_nStreamAt);
        return true;
    };
    switch (static_cast<UnitCommand>(record.type)) {
    case UnitCommand::Pause:
    case UnitCommand::GainOne:
    case UnitCommand::GainTwo:
    case UnitCommand::Tone:
    case UnitCommand::End:
    case UnitCommand::EndOther:
        if (cut(4)) return false;
        record.value = LoadLe16(rest.data() + 2);
        record.bytes = 4;
        // A control record's value is a setting, not a length, so it lays no samples. The test
        // needs the gain and tone commands to have neighbouring numbers, with the pause and end
        // commands outside them.
        record.total = record.type >= static_cast<WORD>(UnitCommand::GainOne) &&
                               record.type <= static_cast<WORD>(UnitCommand::Tone)
                           ? 0
                           : record.value;
        return true;
    case UnitCommand::VoicedSteady:
    case UnitCommand::Unvoiced:
    case UnitCommand::OnePeriod:
    case UnitCommand::Periods: {
        if (cut(12)) return false;
        record.value = LoadLe16(rest.data() + 2);
        record.position = static_cast<DWORD>(kelm::platform::LoadLe(rest.data() + 4, 3));
        record.a = LoadLe16(rest.data() + 8);
        record.b = LoadLe16(rest.data() + 10);
        record.bytes = 12;
        record.total = record.value;
        if (record.type == static_cast<WORD>(UnitCommand::OnePeriod)) {
            // A zero length leaves the list empty and the total 0, so MakePiece is never reached
            // with no periods to divide by.
            if (record.value > 0) record.periods.push_back(record.value);
        } else if (record.type == static_cast<WORD>(UnitCommand::Periods)) {
            // The count byte must be there before the full size of the record can be worked out
            // from it.
            if (cut(13)) return false;
            const BYTE count = rest[12];
            record.bytes = PeriodsRecordBytes(count);
            if (cut(record.bytes)) return false;
            int64_t period = record.value;
            record.total = 0;
            // Each signed byte changes the period before it, so a count of 2 gives three periods:
            // a first period of 100 with changes +3 and -5 gives 100, 103 and 98, 301 samples in
            // all.
            for (size_t i = 0; i <= count; ++i) {
                if (i > 0) period += static_cast<int8_t>(rest[12 + i]);
                if (period < 1) {
                    kTrace("command 136 at byte %zu: period %zu is %lld samples", m_nStreamAt, i,
                           static_cast<long long>(period));
                    return false;
                }
                record.periods.push_back(static_cast<DWORD>(period));
                record.total += static_cast<DWORD>(period);
            }
        }
        return true;
    }
    }
    // The size of an unknown command is not known either, so the start of the next record cannot
    // be found.
    kTrace("unknown command %u at byte %zu ends the stream", record.type, m_nStreamAt);
    return false;
}

// Readies a sounding record for MakePiece. On false m_active may be half filled; TakeRecord clears
// it.
bool CChunkGenerator::Activate(const Record& record)
{
    m_active = Active{};
    m_active.total = record.total;
    m_piece.clear();
    m_nPieceAt = 0;
    switch (static_cast<UnitCommand>(record.type)) {
    case UnitCommand::Pause:
    case UnitCommand::End:
    case UnitCommand::EndOther:
        // Silence, however short, leaves nothing to join to.
        m_active.kind = PieceKind::Silence;
        m_active.end = record.type != static_cast<WORD>(UnitCommand::Pause);
        m_bTailValid = false;
        return true;
    default: break;
    }
    const bool periods = record.type == static_cast<WORD>(UnitCommand::OnePeriod) ||
                         record.type == static_cast<WORD>(UnitCommand::Periods);
    DWORD span = record.a;
    if (periods) {
        if (!m_pDictionary->Periods(m_iSection, record.a, record.b, m_active.sourcePeriods)) {
            kTrace("command %u: mark list %u does not exist", record.type, record.b);
            return false;
        }
        // Running sums place each source period within the part: periods 80, 90 and 85 start at 0,
        // 80 and 170, and the span is 255.
        span = 0;
        for (DWORD period : m_active.sourcePeriods) {
            m_active.sourceOffsets.push_back(span);
            span += period;
        }
        m_active.outPeriods = record.periods;
        m_active.kind = PieceKind::Periods;
    } else {
        m_active.kind = record.type == static_cast<WORD>(UnitCommand::VoicedSteady) ? PieceKind::Steady
                                                                                     : PieceKind::Unvoiced;
        m_active.a = record.a;
    }
    // The stored samples: 16 before the position, the span, 16 after (design note 1).
    const uint64_t stored = uint64_t{span} + 2 * kJoinSamples;
    // The order matters: a position below 16 would wrap in the subtraction, and the size must fit
    // before the span over m_unit is formed. A span of 0 is refused because its pieces would be
    // empty and Drain would never finish. The gains are applied here, so a gain record affects
    // only the records after it.
    if (record.total > 0 &&
        (span == 0 || record.position < kJoinSamples || stored > kUnitBufferSamples ||
         !m_pDictionary->DecodeSamples(record.position - kJoinSamples,
                                       std::span<SHORT>(m_unit.data(), static_cast<size_t>(stored)),
                                       m_iGainOne * m_iGainTwo))) {
        kTrace("command %u: part at %u (%u, %u) lies outside the sample pool or the unit buffer", record.type,
               record.position, record.a, record.b);
        return false;
    }
    return true;
}

// At k = 8 both weights are 512: tail 1000 and head 200 give 500 + 100 = 600. Both halves round
// up, so two samples of 32767 give 16384 + 16384 = 32768, which is why the sum is saturated. A
// piece shorter than 16 samples gets only the start of the fade.
void CChunkGenerator::JoinHead(bool join)
{
    if (!join) return;
    const size_t count = std::min<size_t>(kJoinSamples, m_piece.size());
    for (size_t k = 0; k < count; ++k) {
        const int out = (m_tail[k] * kFadeOut[k] + 512) >> 10;
        const int in = (m_piece[k] * (1024 - kFadeOut[k]) + 512) >> 10;
        m_piece[k] = Saturate(out + in);
    }
}

void CChunkGenerator::KeepTail(std::span<const SHORT> source, size_t from, bool voiced)
{
    for (size_t k = 0; k < kJoinSamples; ++k) m_tail[k] = from + k < source.size() ? source[from + k] : 0;
    m_bTailValid = true;
    m_bTailVoiced = voiced;
}

// Makes the next single piece. Drain calls it only while samples are still owed, so `left` is at
// least 1.
void CChunkGenerator::MakePiece()
{
    Active& active = m_active;
    const DWORD left = active.total - active.pieced;
    m_nPieceAt = 0;
    switch (active.kind) {
    case PieceKind::None: m_piece.clear(); return;
    case PieceKind::Silence:
        m_piece.assign(std::min(left, kSilencePiece), 0);
        m_bTailValid = false;
        break;
    case PieceKind::Steady:
    case PieceKind::Unvoiced: {
        // One pass over the stored samples; a longer part repeats them (design note 2).
        const bool voiced = active.kind == PieceKind::Steady;
        // A part of 300 stored samples asked for 700 is laid as 300, 300 and 100.
        const DWORD length = std::min<DWORD>(active.a, left);
        const std::span<const SHORT> source(m_unit.data(), active.a + 2 * kJoinSamples);
        m_piece.assign(source.begin(), source.begin() + length);
        // A voiced part joins any voiced tail, even one from an earlier record; an unvoiced part
        // joins only its own previous pass. JoinHead must come before KeepTail, which overwrites
        // the tail it reads.
        JoinHead(m_bTailValid && (voiced ? m_bTailVoiced : active.nextPiece > 0));
        KeepTail(source, length, voiced);
        break;
    }
    case PieceKind::Periods: {
        const size_t i = active.nextPiece;
        const size_t n = active.outPeriods.size();
        // Spreads the source periods evenly over those to lay: 3 sources over 5 periods are used
        // as 0, 0, 1, 1, 2. As i is below n, j stays below the number of sources.
        const size_t j = i * active.sourcePeriods.size() / n;
        const DWORD period = active.outPeriods[i];
        const DWORD sourcePeriod = active.sourcePeriods[j];
        const DWORD offset = active.sourceOffsets[j];
        // The grain: 16 samples before the mark, the source period, then zeros.
        m_piece.assign(period + kJoinSamples, 0);
        // Laying 100 from a source period of 80 copies 96 samples and leaves the last 20 of the
        // 116 at zero; laying 70 copies 86, the last 16 being the tail.
        const DWORD taken = std::min<DWORD>(period + kJoinSamples, sourcePeriod + kJoinSamples);
        std::copy_n(m_unit.begin() + offset, taken, m_piece.begin());
        // The copy keeps the 16 samples past the period, which the resize cuts off and KeepTail
        // still needs.
        const std::vector<SHORT> grain = m_piece;
        m_piece.resize(period);
        JoinHead(m_bTailValid && m_bTailVoiced);
        KeepTail(grain, period, true);
        break;
    }
    }
    active.pieced += static_cast<DWORD>(m_piece.size());
    ++active.nextPiece;
}

// Returns less than `room` only when the record has no samples left, so a full buffer leaves the
// rest of the piece for the next call.
int CChunkGenerator::Drain(SHORT* out, int room)
{
    int written = 0;
    while (written < room) {
        if (m_nPieceAt >= m_piece.size()) {
            if (m_active.pieced >= m_active.total) break;
            MakePiece();
            continue;
        }
        const size_t count = std::min<size_t>(m_piece.size() - m_nPieceAt, static_cast<size_t>(room - written));
        std::copy_n(m_piece.begin() + static_cast<std::ptrdiff_t>(m_nPieceAt), count, out + written);
        m_nPieceAt += count;
        written += static_cast<int>(count);
    }
    return written;
}

void CChunkGenerator::ApplyTone(SHORT* samples, int count) noexcept
{
    if (count <= 0) return;
    SHORT previous = m_toneLastInput;
    // Saved before the filter overwrites the buffer, and also when the tone is off, so a tone set
    // later starts from the true previous sample.
    m_toneLastInput = samples[count - 1];
    if (m_iTone == 0) return;
    for (int n = 0; n < count; ++n) {
        const SHORT input = samples[n];
        // With tone 64, previous input 1000 and input 200 the result is 200 + (64000 >> 7) = 700.
        // `previous` holds the unfiltered input, so the filter does not feed on its own output.
        samples[n] = Saturate(int64_t{input} + ((m_iTone * previous) >> 7));
        previous = input;
    }
}

bool CChunkGenerator::TakeRecord(const Record& record, int made, int maxSamples)
{
    switch (static_cast<UnitCommand>(record.type)) {
    // Only the high byte counts: 0x8000 gives 128, the value Reset starts with. For the tone that
    // byte is signed, so 0xC000 gives -64.
    case UnitCommand::GainOne: m_iGainOne = record.value >> 8; break;
    case UnitCommand::GainTwo: m_iGainTwo = record.value >> 8; break;
    case UnitCommand::Tone: m_iTone = static_cast<int8_t>(record.value >> 8); break;
    default:
        // A record that would pass the maximum waits for the next chunk (design note 4).
        if (made > 0 && static_cast<uint64_t>(made) + record.total > static_cast<uint64_t>(maxSamples)) return false;
        // Clearing m_active along with setting m_bEnded is what lets Ended report true.
        if (!Activate(record)) {
            m_active = Active{};
            m_bEnded = true;
            return false;
        }
        break;
    }
    m_nStreamAt += record.bytes;
    return true;
}

int CChunkGenerator::GenerateChunk(int minSamples, int maxSamples, SHORT* buffer)
{
    if (!buffer || maxSamples < 1 || !m_pDictionary) return 0;
    // The minimum is a goal, not a promise: with 5000 samples made and a maximum of 8572, a record
    // of 4000 waits, and the chunk goes out below a minimum of 5500.
    minSamples = std::clamp(minSamples, 0, maxSamples);
    int made = 0;
    for (;;) {
        // A record left over from the last chunk is finished before another is read. One with no
        // samples passes straight through here.
        if (m_active.kind != PieceKind::None) {
            made += Drain(buffer + made, maxSamples - made);
            const bool done = m_active.pieced >= m_active.total && m_nPieceAt >= m_piece.size();
            if (!done) break;  // the chunk is full; the record goes on in the next one
            // Read before m_active is cleared. After an end record the remaining bytes of the
            // stream are not looked at.
            const bool end = m_active.end;
            m_active = Active{};
            m_piece.clear();
            m_nPieceAt = 0;
            if (end) {
                m_bEnded = true;
                m_bTailValid = false;
                break;
            }
            continue;
        }
        // The minimum is tested only between records, so a record that has begun runs on until it
        // is done or the buffer is full.
        if (m_bEnded || made >= minSamples) break;
        Record record;
        if (!ReadRecord(record)) {
            m_bEnded = true;
            break;
        }
        if (!TakeRecord(record, made, maxSamples)) break;
    }
    ApplyTone(buffer, made);
    return made * 2;
}

}  // namespace kelm::driver
