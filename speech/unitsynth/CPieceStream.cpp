/*
 * Writes the records of one sentence into a single growing memory block and reads them back in
 * order. All writes go through Append, which makes room and hands out zeroed bytes; the write
 * methods then fill the fields at fixed offsets. A held record is the exception: it is opened at
 * full size and its periods are added later. PieceStreamReader::Next reads the same layout, so a
 * change to a record's fields has to be made on both sides.
 */
#include "speech/unitsynth/CPieceStream.h"

#include <cstring>

#include "platform/ByteCodec.h"
#include "platform/WinMemory.h"

using kelm::platform::ByteReader;
using kelm::platform::StoreLe16;
using kelm::platform::StoreLe32;

namespace kelm::unitsynth {

CPieceStream::~CPieceStream()
{
    if (m_pBlock) VirtualFree(m_pBlock, 0, MEM_RELEASE);
}

void CPieceStream::Reset() noexcept
{
    m_nUsed = 0;
    m_dwRecords = 0;
    // Without this a held record left open would let AddHeldPeriod write into the next sentence's
    // bytes.
    m_heldAt = kNone;
}

bool CPieceStream::Reserve(size_t bytes)
{
    if (m_nCapacity - m_nUsed >= bytes) return true;
    // Grows in whole steps until the record fits: with 65,530 of 65,536 bytes used, a 16-byte
    // record finds only 6 free and the capacity becomes 131,072.
    size_t capacity = m_nCapacity;
    while (capacity - m_nUsed < bytes) capacity += kGrowthBytes;
    auto* block = static_cast<BYTE*>(VirtualAlloc(nullptr, capacity, MEM_COMMIT, PAGE_READWRITE));
    // Nothing has been changed yet, so the old block and its records remain valid after a failure.
    if (!block) return false;
    if (m_pBlock) {
        std::memcpy(block, m_pBlock, m_nUsed);
        VirtualFree(m_pBlock, 0, MEM_RELEASE);
    }
    m_pBlock = block;
    m_nCapacity = capacity;
    return true;
}

// The pointer returned is good only until the next Append, which may move the block.
BYTE* CPieceStream::Append(size_t bytes)
{
    if (!Reserve(bytes)) return nullptr;
    BYTE* at = m_pBlock + m_nUsed;
    // The block is reused after Reset and still holds old records. Clearing the space also gives a
    // new held record its period count of 0.
    std::memset(at, 0, bytes);
    m_nUsed += bytes;
    ++m_dwRecords;
    return at;
}

bool CPieceStream::WriteSilence(WORD samples) { return WriteValue(piece::kSilence, samples); }

bool CPieceStream::WriteValue(WORD code, WORD value)
{
    BYTE* at = Append(piece::kSmallBytes);
    if (!at) return false;
    StoreLe16(at, code);
    StoreLe16(at + 2, value);
    return true;
}

bool CPieceStream::WritePiece(WORD code, WORD gain, DWORD byteOffset, WORD left, WORD right, DWORD spacing)
{
    BYTE* at = Append(piece::kPieceBytes);
    if (!at) return false;
    StoreLe16(at, code);
    StoreLe16(at + 2, gain);
    StoreLe32(at + 4, byteOffset);
    StoreLe16(at + 8, left);
    StoreLe16(at + 10, right);
    StoreLe32(at + 12, spacing);
    return true;
}

bool CPieceStream::OpenHeld(WORD gain, DWORD byteOffset, WORD left, WORD right)
{
    BYTE* at = Append(piece::kHeldBytes);
    if (!at) return false;
    StoreLe16(at, piece::kHeldUnit);
    StoreLe16(at + 2, gain);
    StoreLe32(at + 4, byteOffset);
    StoreLe16(at + 8, left);
    StoreLe16(at + 10, right);
    // Kept as an offset, not a pointer, because a later growth moves the block.
    m_heldAt = static_cast<size_t>(at - m_pBlock);
    return true;
}

bool CPieceStream::AddHeldPeriod(WORD period) noexcept
{
    if (m_heldAt == kNone) return false;
    BYTE* record = m_pBlock + m_heldAt;
    const WORD count = kelm::platform::LoadLe16(record + 12);
    if (count >= piece::kHeldPeriods) return false;
    // Periods start at byte 14, after the count at byte 12, so the third goes to 14 + 2 * 2 = 18.
    // With all 257 the record ends at 14 + 514 = 528 bytes.
    StoreLe16(record + 14 + 2 * size_t{count}, period);
    StoreLe16(record + 12, static_cast<WORD>(count + 1));
    return true;
}

bool CPieceStream::WriteEnd()
{
    BYTE* at = Append(2);
    if (!at) return false;
    StoreLe16(at, piece::kEnd);
    return true;
}

// Moves `m_at` only past a record that is complete. Callers must stop at the first false: after
// the end record, another call would go on with whatever bytes follow.
bool PieceStreamReader::Next(PieceRecord& record)
{
    ByteReader reader(m_bytes, m_at);
    // Clears what the caller's record held before, periods included, as each code fills only some
    // of the fields.
    record = PieceRecord{};
    record.code = reader.Le16();
    if (!reader.Ok()) {
        // `m_brokenCode` stays 0 here, which tells this case from a damaged record.
        m_broken = true;  // the stream ends without its end record
        return false;
    }
    size_t size = 0;
    switch (record.code) {
    case piece::kEnd:
        m_at += 2;
        return false;
    case piece::kSilence:
    case piece::kOldSilence:
    case piece::kVolumeBase:
    case piece::kVolumeOffset:
    case piece::kFade:
        record.value = reader.Le16();
        size = piece::kSmallBytes;
        break;
    case piece::kVoiced:
    case piece::kUnvoiced:
    case piece::kPitchUnit:
    case piece::kHeldUnit:
        record.gain = reader.Le16();
        record.byteOffset = reader.Le32();
        record.left = reader.Le16();
        record.right = reader.Le16();
        if (record.code == piece::kHeldUnit) {
            const WORD count = reader.Le16();
            // Checked before the loop, so a damaged count cannot make it read beyond the record's
            // period slots.
            if (count > piece::kHeldPeriods) {
                m_broken = true;
                m_brokenCode = record.code;
                return false;
            }
            for (WORD k = 0; k < count; ++k) record.periods.push_back(reader.Le16());
            // The full size counts however few periods are used, because the writer reserves all
            // the slots.
            size = piece::kHeldBytes;
        } else {
            record.spacing = reader.Le32();
            size = piece::kPieceBytes;
        }
        break;
    default:
        m_broken = true;
        m_brokenCode = record.code;
        return false;
    }
    // The second test catches a held record cut off in its unused slots, which the reads above do
    // not touch.
    if (!reader.Ok() || m_bytes.size() - m_at < size) {
        m_broken = true;
        m_brokenCode = record.code;
        return false;
    }
    m_at += size;
    return true;
}

}  // namespace kelm::unitsynth
