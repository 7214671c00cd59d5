/*
 * Maps a voice file read-only, checks it from end to end once, and then answers lookups about its
 * units, index and samples. Open drives this: Load reads the header, then has the units, the index
 * and the segment chains checked in that order, because the later checks rely on tables the
 * earlier ones filled. The tables are copied into vectors, while segment records and samples are
 * still read from the mapped view, so lookups need the file to stay open. Lookups return a neutral
 * value for arguments out of range. Close undoes everything, also after an Open that failed
 * halfway.
 */
#include "speech/unitsynth/CVoiceDatabase.h"

#include <algorithm>
#include <bit>
#include <string>

#include "platform/ByteCodec.h"
#include "platform/SampleCoding.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/WinMemory.h"

using kelm::platform::ByteReader;
using kelm::platform::LoadLe16;
using kelm::platform::LoadLe32;
using kelm::platform::TraceFormat;
using kelm::unitsynth::UnitReference;
using kelm::unitsynth::VoicePiece;
using kelm::unitsynth::VoicePieceKind;

// Linear samples are handed out in place as the host's 16-bit integers.
static_assert(std::endian::native == std::endian::little, "the voice file's samples are little-endian");

namespace {

constexpr size_t kHeaderBytes = 256;
constexpr DWORD kMinSampleRate = 1000;    // an 8 ms frame must hold samples
constexpr DWORD kMaxSampleRate = 192000;
constexpr DWORD kNoUnitList = 0x40000000;  // reference count flag: no unit numbers follow
// Symbol codes are 6 bits wide, so 0 to 63 become the characters '6' to 'u'. None of them is 0,
// which keeps symbols distinct from the zero fill of a unit's row.
constexpr BYTE kFirstSymbol = '6';

// The shift to the left widens to int, and the cast drops the bits above the byte: 0xA3 gives
// 0xA3A and then 0x3A.
constexpr BYTE SwapHalves(BYTE code) { return static_cast<BYTE>(code << 4 | code >> 4); }

// One record of a segment chain, read in the segment area.
struct SegmentRecord {
    // 0 is a silence, 1 a voiced stretch, 2 an unvoiced stretch and 3 a run of pitch periods; two
    // bits hold it, so there is no other value.
    int kind = 0;
    DWORD value = 0;             // silence: length; others: first sample
    DWORD length = 0;            // kinds 1 and 2
    const BYTE* periods = nullptr;  // kind 3: count 16-bit little-endian periods
    DWORD periodCount = 0;
    bool more = false;           // another record follows
    size_t next = 0;             // where it would start
};

// Reads the record at `offset` of the area; false when it does not end inside it.
bool ReadRecord(std::span<const BYTE> area, size_t offset, SegmentRecord& record)
{
    // A record opens with a 32-bit word: the top bit says that another record follows, the next
    // two bits are the kind, and the low 29 the value. 0xA0000064 is therefore a voiced stretch
    // from sample 100 with a successor, and its 16-bit length comes right after the word.
    ByteReader reader(area, offset);
    const DWORD word = reader.Le32();
    record.kind = static_cast<int>(word >> 29 & 3);
    record.value = word & 0x1FFFFFFF;
    record.more = (word & 0x80000000u) != 0;
    record.length = 0;
    record.periodCount = 0;
    record.periods = nullptr;
    if (record.kind == 1 || record.kind == 2) {
        record.length = reader.Le16();
    } else if (record.kind == 3) {
        record.periodCount = reader.U8();
        // The pointer is set only when every period lies inside the area, and stays null
        // otherwise. Period may therefore be used only after ReadRecord has returned true.
        if (reader.Ok() && reader.Remaining() >= 2 * size_t{record.periodCount})
            record.periods = area.data() + reader.Position();
        reader.Skip(2 * size_t{record.periodCount});
    }
    // Records vary in size: 4 bytes for a silence, 6 for a stretch and 5 plus 2 per period for a
    // run. The successor can be found only by reading this one. The offset counts from the start
    // of the area.
    record.next = reader.Position();
    return reader.Ok();
}

// The periods follow a one-byte count and so may lie at odd addresses, hence the load by bytes.
// The caller keeps k below periodCount.
DWORD Period(const SegmentRecord& record, DWORD k) { return LoadLe16(record.periods + 2 * k); }

// An area [at, at + bytes) of the file, at counted from the end of the header.
bool AreaInside(size_t fileBytes, DWORD areaOffset, DWORD bytes, DWORD& fileOffset)
{
    // The sum is made in 64 bits, since an offset such as 0xFFFFFFF0 plus the header would wrap to
    // 0xF0 in 32 bits and pass as inside the file.
    const uint64_t start = kHeaderBytes + uint64_t{areaOffset};
    if (start + bytes > fileBytes) return false;
    fileOffset = static_cast<DWORD>(start);
    return true;
}

}  // namespace

CVoiceDatabase::CVoiceDatabase() noexcept = default;

CVoiceDatabase::~CVoiceDatabase() { Close(); }

int CVoiceDatabase::Open(LPCSTR path)
{
    // Whatever was open goes first, even when the new path is null or cannot be opened, so a
    // failed Open leaves no voice rather than the previous one.
    Close();
    if (!path) return kNotVoiceDatabase;
    kelm::platform::FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        TraceFormat("@VOICE: %s cannot be opened (%u)", path, GetLastError());
        return kNotVoiceDatabase;
    }
    // One mapping per file in the process, named by the file's resolved path, so that
    // relative paths from other folders neither miss nor take another file's mapping.
    std::string name;
    if (!kelm::platform::GetRealPath(path, name)) name = path;
    m_hMapping = CreateFileMappingA(file.Get(), nullptr, PAGE_READONLY, 0, 0, name.c_str());
    if (!m_hMapping) {
        TraceFormat("@VOICE: %s cannot be mapped (%u)", path, GetLastError());
        return kNotVoiceDatabase;
    }
    // This has to be read directly after the mapping was created, before another system call can
    // replace the last error. The handle is valid in both cases.
    m_bSharedMapping = GetLastError() == ERROR_ALREADY_EXISTS;
    m_pView = static_cast<const BYTE*>(MapViewOfFile(m_hMapping, FILE_MAP_READ, 0, 0, 0));
    if (!m_pView) {
        TraceFormat("@VOICE: %s cannot be mapped (%u)", path, GetLastError());
        Close();
        return kNotVoiceDatabase;
    }
    m_nViewBytes = kelm::platform::GetViewSize(m_pView);
    file.Reset();  // the view keeps what it needs of the file

    bool loaded = false;
    // Load grows its vectors from counts in the file. Running out of memory there is turned into
    // an ordinary failed load, so that the Close below also drops tables that were only partly
    // filled.
    try {
        loaded = Load({m_pView, m_nViewBytes});
    } catch (const std::bad_alloc&) {
        TraceFormat("@VOICE: %s: no memory for its index", path);
    }
    if (!loaded) {
        TraceFormat("@VOICE: %s is not a usable voice database", path);
        Close();
        return kNotVoiceDatabase;
    }
    return kOk;
}

// Each resource is tested before it is released, so this works from any stage of a failed Open and
// may be called repeatedly. Spans handed out by GetSamples and GetUnitString are invalid
// afterwards.
void CVoiceDatabase::Close() noexcept
{
    if (m_pView) UnmapViewOfFile(m_pView);
    if (m_hMapping) CloseHandle(m_hMapping);
    if (m_pWorkArea) VirtualFree(m_pWorkArea, 0, MEM_RELEASE);
    m_pView = nullptr;
    m_nViewBytes = 0;
    m_hMapping = nullptr;
    m_bSharedMapping = false;
    m_pWorkArea = nullptr;
    ClearLoaded();
}

// Resets what Load fills, while the view, the mapping and the work area are left to Close. Load
// depends on starting from empty tables, because LoadUnits appends and takes the current table
// size as the number of the next unit.
void CVoiceDatabase::ClearLoaded() noexcept
{
    m_nTypeCode = 0;
    m_nCoding = 0;
    m_dwSampleRate = 0;
    m_basePitches = {};
    m_wValue98 = 0;
    m_dwWorkAreaBytes = 0;
    m_dwUnitsAt = m_dwUnitsBytes = m_dwLevelsAt = m_dwLevelsBytes = 0;
    m_dwSegmentsAt = m_dwSegmentsBytes = m_dwSamplesAt = m_dwSampleCount = 0;
    m_pairEntries = {};
    m_consonantEntries = {};
    m_runEnds = {};
    m_wWrapIndex = 0;
    m_referenceUnits = {};
    m_referencePositions = {};
    m_unitRows = {};
    m_unitFirst = {};
    m_chainOffsets = {};
    m_levels = {};
}

// Checks the whole file and copies what is kept; each rule traced where it fails.
bool CVoiceDatabase::Load(std::span<const BYTE> file)
{
    // Members are assigned while the checks are still running, so after a false return they hold a
    // mixture of values. Open clears them through Close.
    auto refuse = [](const char* why) {
        TraceFormat("@VOICE: %s", why);
        return false;
    };
    if (file.size() < kHeaderBytes) return refuse("shorter than its header");
    const BYTE* header = file.data();
    // Byte 1 serves twice: its top bit must be set here, and its low two bits are the type code
    // read below.
    if (header[0] != 0x80 || !(header[1] & 0x80) || header[2] != 3 || header[3] <= 1 || header[84] != 2 ||
        header[85] != 5)
        return refuse("not a voice database header");
    m_nCoding = header[86];
    // 0 means 16-bit linear samples; 1 and 3 mean one mu-law byte per sample, with the halves of
    // the byte swapped for 3.
    if (m_nCoding != 0 && m_nCoding != 1 && m_nCoding != 3) return refuse("unknown sample coding");
    m_nTypeCode = header[1] & 3;
    m_dwSampleRate = LoadLe32(header + 48);
    if (m_dwSampleRate < kMinSampleRate || m_dwSampleRate > kMaxSampleRate) return refuse("sample rate out of range");
    for (size_t i = 0; i < m_basePitches.size(); ++i) {
        m_basePitches[i] = LoadLe16(header + 88 + 2 * i);
        if (m_basePitches[i] == 0) return refuse("a base pitch of 0");
    }
    m_wValue98 = LoadLe16(header + 98);
    m_dwWorkAreaBytes = LoadLe32(header + 100);

    // The sample area is passed with a length of 0, so only its start is checked here; its end is
    // worked out below from the other areas.
    if (!AreaInside(file.size(), LoadLe32(header + 16), LoadLe32(header + 20), m_dwUnitsAt) ||
        !AreaInside(file.size(), LoadLe32(header + 24), LoadLe32(header + 28), m_dwLevelsAt) ||
        !AreaInside(file.size(), LoadLe32(header + 32), LoadLe32(header + 36), m_dwSegmentsAt) ||
        !AreaInside(file.size(), LoadLe32(header + 40), 0, m_dwSamplesAt))
        return refuse("an area outside the file");
    m_dwUnitsBytes = LoadLe32(header + 20);
    m_dwLevelsBytes = LoadLe32(header + 28);
    m_dwSegmentsBytes = LoadLe32(header + 36);
    const DWORD indexOffset = LoadLe32(header + 8);

    // The samples run to the next area after them, or to the end of the file.
    size_t samplesEnd = file.size();
    // With samples at 1000, units at 256, segments at 5000 and a file of 9000 bytes, the samples
    // end at 5000. Areas that start at or before the samples do not bound them.
    for (const uint64_t areaStart : {kHeaderBytes + uint64_t{indexOffset}, uint64_t{m_dwUnitsAt},
                                     uint64_t{m_dwLevelsAt}, uint64_t{m_dwSegmentsAt}}) {
        if (areaStart > m_dwSamplesAt && areaStart < samplesEnd) samplesEnd = static_cast<size_t>(areaStart);
    }
    if (m_nCoding == 0) {
        // GetSamples reads linear samples in place through a SHORT pointer, which needs an even
        // address. A single byte left over at the end is dropped by the division below.
        if (m_dwSamplesAt % 2 != 0) return refuse("linear samples at an odd offset");
        m_dwSampleCount = static_cast<DWORD>((samplesEnd - m_dwSamplesAt) / 2);
    } else {
        m_dwSampleCount = static_cast<DWORD>(samplesEnd - m_dwSamplesAt);
    }

    // The order matters: LoadIndex checks its references against the unit lengths, and CheckPieces
    // walks the chain offsets, both of which LoadUnits collects.
    if (!LoadUnits(file)) return false;
    if (!LoadIndex(file, indexOffset)) return false;
    if (!CheckPieces(file)) return false;

    if (m_nCoding != 0) {
        // Nothing longer than the whole sample area is ever expanded, whatever the header asks.
        const size_t bytes = std::min<size_t>(m_dwWorkAreaBytes, 2 * size_t{m_dwSampleCount});
        m_pWorkArea = static_cast<SHORT*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT, PAGE_READWRITE));
        if (!m_pWorkArea) return refuse("no work area for coded samples");
    }
    return true;
}

bool CVoiceDatabase::LoadUnits(std::span<const BYTE> file)
{
    auto refuse = [](const char* why, size_t unit) {
        TraceFormat("@VOICE: unit %zu: %s", unit, why);
        return false;
    };
    // Both readers run over the file from its start but are cut off at the end of their own area.
    // The two areas are read in step, one unit at a time.
    ByteReader units(file.first(size_t{m_dwUnitsAt} + m_dwUnitsBytes), m_dwUnitsAt);
    ByteReader levels(file.first(size_t{m_dwLevelsAt} + m_dwLevelsBytes), m_dwLevelsAt);
    const size_t segmentsEnd = size_t{m_dwSegmentsAt} + m_dwSegmentsBytes;
    while (units.Remaining() > 0 && m_unitFirst.size() < kMaxUnits) {
        const size_t unit = m_unitFirst.size();
        const BYTE length = units.U8();
        if (length == 0) return refuse("no phonemes", unit);
        if (units.Remaining() < 4 * size_t{length}) return refuse("cut short", unit);
        // Records where the unit's phonemes begin in m_chainOffsets and, at the same index, in
        // m_levels. Units of 3 and 2 phonemes begin at 0 and 3, so position 1 of the second unit
        // is entry 4.
        m_unitFirst.push_back(static_cast<DWORD>(m_chainOffsets.size()));
        m_unitRows.resize(m_unitRows.size() + kUnitRowBytes, 0);
        // Taken anew for each unit after the resize, which may have moved the rows.
        BYTE* row = m_unitRows.data() + unit * kUnitRowBytes;
        for (BYTE p = 0; p < length; ++p) {
            // The top 6 bits are the symbol and the low 26 the chain's offset from the end of the
            // header: 0x04000010 is symbol '7' with its chain at file offset 272.
            const DWORD word = units.Le32();
            row[p] = static_cast<BYTE>((word >> 26) + kFirstSymbol);
            const size_t chain = kHeaderBytes + (word & 0x03FFFFFF);
            if (chain < m_dwSegmentsAt || chain >= segmentsEnd) return refuse("a segment chain outside its area", unit);
            m_chainOffsets.push_back(static_cast<DWORD>(chain));
        }
        // The levels area repeats each unit's length. Insisting that both agree keeps m_levels
        // parallel to m_chainOffsets, on which GetLevel relies.
        if (levels.U8() != length) return refuse("levels not one per phoneme", unit);
        for (BYTE p = 0; p < length; ++p) m_levels.push_back(levels.Le16());
        if (!levels.Ok()) return refuse("levels cut short", unit);
    }
    if (m_unitFirst.empty()) return refuse("no units", 0);
    // Every level belongs to a unit, unless units past the limit were left unread.
    if (units.Remaining() == 0 && levels.Remaining() != 0) return refuse("levels past the last unit", m_unitFirst.size());
    return true;
}

bool CVoiceDatabase::LoadIndex(std::span<const BYTE> file, DWORD indexOffset)
{
    auto refuse = [](const char* why) {
        TraceFormat("@VOICE: index: %s", why);
        return false;
    };
    const uint64_t at = kHeaderBytes + uint64_t{indexOffset};
    if (at >= file.size()) return refuse("outside the file");
    ByteReader index(file, static_cast<size_t>(at));
    const WORD pairRows = index.Le16();
    const WORD consonantRows = index.Le16();
    // The sizes are computed and compared with what is left of the file before the tables are
    // resized.
    const size_t entryCount = size_t{pairRows} * kPairColumns + size_t{consonantRows} * kConsonantColumns;
    if (!index.Ok() || index.Remaining() < 2 * entryCount) return refuse("tables cut short");
    m_pairEntries.resize(size_t{pairRows} * kPairColumns);
    for (WORD& entry : m_pairEntries) entry = index.Le16();
    m_consonantEntries.resize(size_t{consonantRows} * kConsonantColumns);
    for (WORD& entry : m_consonantEntries) entry = index.Le16();

    const WORD runCount = index.Le16();
    m_wWrapIndex = index.Le16();
    if (!index.Ok() || index.Remaining() < 2 * size_t{runCount}) return refuse("run bounds cut short");
    m_runEnds.resize(runCount);
    // Ends are stored in 16 bits, and those from m_wWrapIndex on get kWrapAddition on top. With a
    // wrap index of 3, runs 0 to 2 keep their stored value; an index at or past the run count
    // changes nothing.
    for (DWORD k = 0; k < runCount; ++k) m_runEnds[k] = index.Le16() + (k >= m_wWrapIndex ? kWrapAddition : 0);
    const DWORD referenceCount = index.Le32();
    if (!index.Ok()) return refuse("reference count cut short");
    // The flag shares a word with the count, so it must be ruled out before the count is used as a
    // size.
    if (referenceCount & kNoUnitList) return refuse("no list of unit numbers");
    // GetRun takes the end of the previous run as the start of the next. Ends that never fall,
    // with the last inside the references, therefore keep every run inside them. Equal neighbours
    // are allowed and make an empty run.
    if (!std::is_sorted(m_runEnds.begin(), m_runEnds.end())) return refuse("run bounds falling");
    if (!m_runEnds.empty() && m_runEnds.back() > referenceCount) return refuse("run bounds past the references");
    // Each reference takes 3 bytes, stored as two lists: first all the 16-bit unit numbers, then
    // all the one-byte positions.
    if (index.Remaining() < 3 * uint64_t{referenceCount}) return refuse("references cut short");
    m_referenceUnits.resize(referenceCount);
    m_referencePositions.resize(referenceCount);
    for (WORD& unit : m_referenceUnits) unit = index.Le16();
    index.Bytes(m_referencePositions);
    if (!index.Ok()) return refuse("references cut short");

    for (size_t i = 0; i < m_referenceUnits.size(); ++i) {
        if (m_referenceUnits[i] >= m_unitFirst.size() || m_referencePositions[i] >= GetUnitLength(m_referenceUnits[i])) {
            TraceFormat("@VOICE: index: reference %zu names unit %u at %u, not in the file", i, m_referenceUnits[i],
                        m_referencePositions[i]);
            return false;
        }
    }
    // The top two bits of an entry choose what its number refers to: 1 a run, 2 a row of the pair
    // table, 3 a row of the consonant table. 0x8005, for example, refers to a pair row.
    auto entryFits = [&](WORD entry) {
        const DWORD number = entry & kEntryNumberMask;
        switch (entry >> 14) {
        case 1: return number < runCount;
        case 2: return number < pairRows;
        case 3: return number < consonantRows;
        default: return true;  // empty
        }
    };
    if (!std::all_of(m_pairEntries.begin(), m_pairEntries.end(), entryFits) ||
        !std::all_of(m_consonantEntries.begin(), m_consonantEntries.end(), entryFits))
        return refuse("an entry names a row or run that is not there");
    return true;
}

// Walks every phoneme's chain once: each record must end inside the segment area, name
// samples inside the sample area and, coded, fit the work area. A chain often continues
// another one's records, so record offsets already known good end a walk.
bool CVoiceDatabase::CheckPieces(std::span<const BYTE> file)
{
    const std::span<const BYTE> area = file.subspan(m_dwSegmentsAt, m_dwSegmentsBytes);
    // The work area is counted in bytes and a decoded sample takes two. Linear samples are never
    // copied into it, so they have no limit.
    const uint64_t maxCodedSamples = m_nCoding == 0 ? UINT64_MAX : m_dwWorkAreaBytes / 2;
    std::vector<bool> good(area.size(), false);
    std::vector<size_t> walked;
    for (const DWORD chain : m_chainOffsets) {
        walked.clear();
        size_t offset = chain - m_dwSegmentsAt;
        SegmentRecord record;
        // LoadUnits has placed the chain's start inside the area, so the first index is valid. The
        // walk must end, because every record lies further on than the one before. If one chain
        // has records at 0, 6 and 12, a later chain starting at 6 stops at once.
        while (!good[offset]) {
            if (!ReadRecord(area, offset, record)) {
                TraceFormat("@VOICE: segment record at %zu runs past its area", offset);
                return false;
            }
            uint64_t end = record.value;
            uint64_t longest = 0;
            if (record.kind == 1 || record.kind == 2) {
                end += record.length;
                longest = record.length;
            } else if (record.kind == 3) {
                // A piece cut from a run spans two neighbouring periods, so the longest piece is
                // the largest sum of neighbours. Periods 100, 120 and 110 reach 330 samples past
                // the start, with a longest piece of 230. A single period gives no piece.
                for (DWORD k = 0; k < record.periodCount; ++k) {
                    end += Period(record, k);
                    if (k + 1 < record.periodCount)
                        longest = std::max<uint64_t>(longest, Period(record, k) + Period(record, k + 1));
                }
            }
            // Silences are exempt because their value is a length and not a place in the samples.
            if (record.kind != 0 && end > m_dwSampleCount) {
                TraceFormat("@VOICE: segment record at %zu names samples up to %llu of %u", offset,
                            static_cast<unsigned long long>(end), m_dwSampleCount);
                return false;
            }
            if (longest > maxCodedSamples) {
                TraceFormat("@VOICE: segment record at %zu: a piece of %llu samples is longer than the work area",
                            offset, static_cast<unsigned long long>(longest));
                return false;
            }
            walked.push_back(offset);
            if (!record.more) break;
            offset = record.next;
            // A last record may end exactly at the end of the area, but then nothing can follow
            // it; this also keeps the next lookup in good within bounds.
            if (offset >= area.size()) {
                TraceFormat("@VOICE: segment chain runs past its area");
                return false;
            }
        }
        for (const size_t at : walked) good[at] = true;
    }
    return true;
}

// The file's codes and the voice types run crosswise: code 1 is type 2 and code 2 is type 1. 0
// means that the voice declares no usable type.
int CVoiceDatabase::GetVoiceType() const noexcept
{
    switch (m_nTypeCode) {
    case 1: return 2;
    case 2: return 1;
    default: return 0;
    }
}

// Settings count from 1 to 5. Load refuses a stored 0, so with a voice open a 0 from here means a
// setting out of range.
WORD CVoiceDatabase::GetBasePitchValue(int setting) const noexcept
{
    return setting >= 1 && setting <= 5 ? m_basePitches[static_cast<size_t>(setting - 1)] : 0;
}

// Stored pitches are in 64ths of a hertz: 12800 is 200 Hz.
double CVoiceDatabase::GetBasePitchHz(int setting) const noexcept { return GetBasePitchValue(setting) / 64.0; }

WORD CVoiceDatabase::GetPairEntry(DWORD row, DWORD column) const noexcept
{
    // The column is checked by itself, as one that is too large would otherwise land in the next
    // row. The 0 returned reads like an empty entry.
    if (column >= kPairColumns || row >= GetPairRowCount()) return 0;
    return m_pairEntries[size_t{row} * kPairColumns + column];
}

WORD CVoiceDatabase::GetConsonantEntry(DWORD row, DWORD column) const noexcept
{
    if (column >= kConsonantColumns || row >= GetConsonantRowCount()) return 0;
    return m_consonantEntries[size_t{row} * kConsonantColumns + column];
}

bool CVoiceDatabase::GetRun(DWORD run, DWORD& first, DWORD& end) const noexcept
{
    if (run >= m_runEnds.size()) return false;
    // Runs are half-open. Ends of 4, 4 and 9 give 0 to 4, an empty run at 4, and 4 to 9.
    first = run == 0 ? 0 : m_runEnds[run - 1];
    end = m_runEnds[run];
    return true;
}

UnitReference CVoiceDatabase::GetReference(DWORD index) const noexcept
{
    // The fallback looks the same as a real reference to the start of unit 0, so callers should
    // take their indexes from GetRun.
    if (index >= m_referenceUnits.size()) return {0, 0};
    return {m_referenceUnits[index], m_referencePositions[index]};
}

DWORD CVoiceDatabase::GetUnitLength(DWORD unit) const noexcept
{
    // Unknown units have length 0, so the position tests in GetLevel and GetPieces reject them
    // without a test of their own.
    if (unit >= m_unitFirst.size()) return 0;
    const DWORD next = unit + 1 < m_unitFirst.size() ? m_unitFirst[unit + 1] : static_cast<DWORD>(m_chainOffsets.size());
    return next - m_unitFirst[unit];
}

std::span<const BYTE, CVoiceDatabase::kUnitRowBytes> CVoiceDatabase::GetUnitString(DWORD unit) const noexcept
{
    static constexpr std::array<BYTE, kUnitRowBytes> kNoUnit{};
    if (unit >= m_unitFirst.size()) return kNoUnit;
    return std::span<const BYTE, kUnitRowBytes>(m_unitRows.data() + size_t{unit} * kUnitRowBytes, kUnitRowBytes);
}

WORD CVoiceDatabase::GetLevel(DWORD unit, DWORD position) const noexcept
{
    if (position >= GetUnitLength(unit)) return 0;
    return m_levels[m_unitFirst[unit] + position];
}

// Turns one phoneme's chain into pieces in chain order, then gives places to the silences, which
// have none in the file. False for an unknown unit or position, with pieces left empty.
bool CVoiceDatabase::GetPieces(DWORD unit, DWORD position, std::vector<VoicePiece>& pieces) const
{
    pieces.clear();
    if (position >= GetUnitLength(unit)) return false;
    const std::span<const BYTE> area(m_pView + m_dwSegmentsAt, m_dwSegmentsBytes);
    size_t offset = m_chainOffsets[m_unitFirst[unit] + position] - m_dwSegmentsAt;
    // Cannot clash with a real position: a start has 29 bits, and at most 255 periods of 16 bits
    // are added to it.
    constexpr DWORD kUnplaced = 0xFFFFFFFFu;
    for (SegmentRecord record;;) {
        if (!ReadRecord(area, offset, record)) return false;  // checked at open: cannot happen
        switch (record.kind) {
        case 0:
            // An odd length puts the extra sample on the right, so 5 becomes 2 and 3 and the
            // halves still add up to the whole.
            pieces.push_back({VoicePieceKind::Silence, kUnplaced, record.value / 2, record.value - record.value / 2});
            break;
        case 1:
        case 2:
            pieces.push_back({record.kind == 1 ? VoicePieceKind::Voiced : VoicePieceKind::Unvoiced, record.value,
                              record.length / 2, record.length - record.length / 2});
            break;
        default: {
            DWORD start = record.value;
            // Neighbouring pieces overlap by one period: start 1000 with periods 100, 120 and 110
            // gives a piece at 1000 with sides 100 and 120 and one at 1100 with 120 and 110.
            // Writing k + 1 on the left keeps a count of 0 from wrapping.
            for (DWORD k = 0; k + 1 < record.periodCount; ++k) {
                pieces.push_back({VoicePieceKind::PitchUnit, start, Period(record, k), Period(record, k + 1)});
                start += Period(record, k);
            }
            break;
        }
        }
        if (!record.more) break;
        offset = record.next;
    }
    // Silences before a sounding piece end where it starts; silences after the last one
    // follow the piece before them (the first at 0).
    for (size_t i = pieces.size(); i-- > 1;) {
        VoicePiece& silence = pieces[i - 1];
        if (silence.position == kUnplaced && pieces[i].position != kUnplaced) {
            const DWORD length = silence.left + silence.right;
            silence.position = pieces[i].position > length ? pieces[i].position - length : 0;
        }
    }
    // Going forwards, the piece before has already been placed: after one at 1000 with 80 samples,
    // a silence starts at 1080.
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].position != kUnplaced) continue;
        const VoicePiece* before = i > 0 ? &pieces[i - 1] : nullptr;
        pieces[i].position = before ? before->position + before->left + before->right : 0;
    }
    return true;
}

// Linear samples come back as a span into the view, valid until Close. Coded ones are expanded
// into the single work area, so the next call overwrites them and two callers must not use it at
// the same time. An empty span means that the request did not fit.
std::span<const SHORT> CVoiceDatabase::GetSamples(DWORD first, DWORD count) noexcept
{
    if (!m_pView || uint64_t{first} + count > m_dwSampleCount) return {};
    if (m_nCoding == 0) return {reinterpret_cast<const SHORT*>(m_pView + m_dwSamplesAt) + first, count};
    // Together with the check against m_dwSampleCount above, this covers both limits from which
    // Load took the smaller as the size of the work area.
    if (uint64_t{count} * 2 > m_dwWorkAreaBytes) return {};
    const BYTE* codes = m_pView + m_dwSamplesAt + first;
    for (DWORD i = 0; i < count; ++i) m_pWorkArea[i] = kelm::platform::kMuLawTable[m_nCoding == 3 ? SwapHalves(codes[i]) : codes[i]];
    return {m_pWorkArea, count};
}
