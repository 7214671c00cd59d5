/*
 * Turns the ISO 9660 and Joliet structures of a disc into their exact bytes and back: dates,
 * names, directory records, path tables, volume descriptors and an identification block. Writing
 * goes through a ByteWriter and reading through a ByteReader, both strictly in field order, so
 * each Store or Encode function has to keep the same sequence of widths as its Load or Decode
 * partner. Larger structures are built from smaller ones: a directory extent and a descriptor both
 * contain directory records, which in turn contain short dates. Names are CP932 in memory and
 * become big-endian UCS-2 only for Joliet. The two reader classes walk untrusted lengths step by
 * step and, once they have reported damage, keep reporting it.
 */
#include "lib/disc/CdfsFormat.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "platform/CodePage.h"

namespace kelm::disc {

using platform::ByteReader;
using platform::ByteWriter;

namespace {

// The offset byte of a recorded date counts quarter hours, so a difference in file time ticks is
// divided by this.
constexpr int64_t kTicksPerQuarterHour = 15 * 60 * platform::kFileTimeTicksPerSecond;
// A short date holds its year in one byte counted from 1900, which limits it to 1900 through 2155.
constexpr WORD kDateYearFirst = 1900;
constexpr WORD kDateYearLast = 1900 + 255;
constexpr WORD kVersionLast = 32767;
constexpr std::string_view kStandardId = "CD001";
// This sequence in the escape field is what marks a supplementary descriptor as Joliet, UCS-2
// level 3.
constexpr std::string_view kJolietLevel3Escape = "%/E";
constexpr size_t kJolietLabelCharacters = 16;
// The root's record is 33 fixed bytes and an identifier of one byte.
constexpr size_t kRootRecordLength = 34;

// Offsets of the descriptor fields that the reader and the writer both name.
constexpr size_t kDescriptorRootOffset = 156;
constexpr size_t kDescriptorBytesUsed = 1395;  // up to the end of the application use area

// The result is greater than the offset even when that already lies on a boundary, so loops that
// skip with it make progress: with 2048-byte blocks, 2047 gives 2048 and 2048 gives 4096.
size_t NextBlockStart(size_t offset) { return (offset / kCdfsBlockLength + 1) * kCdfsBlockLength; }

// Lays a UCS-2 text into a field of `width` bytes, big-endian, padded with big-endian
// spaces; an odd width ends in one 0x00 (the high byte of a space that does not fit).
void PutUcs2Field(ByteWriter& out, std::u16string_view text, size_t width)
{
    // Text that is too long is cut at a whole unit. In a field of 37 bytes, 18 units take 36 bytes
    // and the last byte becomes 0x00.
    size_t used = 0;
    for (char16_t unit : text) {
        if (used + 2 > width) break;
        out.Be16(static_cast<WORD>(unit));
        used += 2;
    }
    for (; used + 2 <= width; used += 2) out.Be16(0x0020);
    if (used < width) out.U8(0x00);
}

// CP932 bytes in a field of `width` bytes, padded with spaces, cut at a character boundary.
void PutTextField(ByteWriter& out, std::string_view text, size_t width)
{
    // The prefix must not be longer than the width, or the subtraction below would wrap round to a
    // huge fill.
    const size_t kept = platform::Cp932PrefixLength(text, width);
    out.Bytes(text.data(), kept);
    out.Fill(' ', width - kept);
}

// CP932 to UTF-16 (a character that cannot be read becomes U+FFFD; with `strict` the
// whole conversion fails instead and nothing is returned).
std::optional<std::u16string> ToUtf16(std::string_view text, bool strict)
{
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here and
    // does not look like a failed conversion.
    if (text.empty()) return std::u16string();
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int length = static_cast<int>(text.size());
    // The first call only counts the units; the second fills a buffer of that size and must report
    // the same count.
    const int units = MultiByteToWideChar(CP_SHIFT_JIS, flags, text.data(), length, nullptr, 0);
    if (units <= 0) return std::nullopt;
    std::u16string wide(static_cast<size_t>(units), u'\0');
    if (MultiByteToWideChar(CP_SHIFT_JIS, flags, text.data(), length, wide.data(), units) != units)
        return std::nullopt;
    return wide;
}

std::string FromUtf16(std::u16string_view wide)
{
    // WideCharToMultiByte also fails on a length of zero, so an empty name returns early.
    if (wide.empty()) return {};
    const int units = static_cast<int>(wide.size());
    const int bytes = WideCharToMultiByte(CP_SHIFT_JIS, 0, wide.data(), units, nullptr, 0, "?", nullptr);
    // If the conversion fails, the caller still gets a name, with one "?" for each UTF-16 unit. A
    // character CP932 lacks becomes "?" as well, through the default character passed above.
    if (bytes <= 0) return std::string(wide.size(), '?');
    std::string text(static_cast<size_t>(bytes), '\0');
    if (WideCharToMultiByte(CP_SHIFT_JIS, 0, wide.data(), units, text.data(), bytes, "?", nullptr) != bytes)
        return std::string(wide.size(), '?');
    return text;
}

// A "/", "\" or NUL single-byte character would split or cut a path: a name read from a
// disc carries "?" there instead (U+00A5 and U+005C both come back from CP932 as 0x5C).
void ReplacePathBreakers(std::string& name)
{
    // The walk goes by whole characters because the second byte of a CP932 pair can be 0x5C. The
    // pair 0x95 0x5C is one character, and a search byte by byte would take its second half for a
    // backslash and ruin it.
    for (size_t i = 0; i < name.size(); i += platform::Cp932CharLength(name, i)) {
        if (platform::Cp932CharLength(name, i) != 1) continue;
        if (name[i] == '/' || name[i] == '\\' || name[i] == '\0') name[i] = '?';
    }
}

void PutBothEndian32(ByteWriter& out, DWORD value)
{
    // The little-endian half comes first: 0x00000800 is stored as 00 08 00 00 00 00 08 00.
    out.Le32(value);
    out.Be32(value);
}

void PutBothEndian16(ByteWriter& out, WORD value)
{
    out.Le16(value);
    out.Be16(value);
}

// Reads a both-endian field by its little-endian half.
DWORD TakeBothEndian32(ByteReader& in)
{
    // The big-endian half is skipped without being compared, so a disc whose halves disagree is
    // read by the first one.
    const DWORD value = in.Le32();
    in.Skip(4);
    return value;
}

WORD TakeBothEndian16(ByteReader& in)
{
    const WORD value = in.Le16();
    in.Skip(2);
    return value;
}

// The length comes from the array's own type, so the structure's field sizes decide how far the
// reader moves.
template <size_t N>
void TakeBytes(ByteReader& in, BYTE (&field)[N])
{
    in.Bytes(std::span<BYTE>(field, N));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Dates

DATETIME_L DateTimeLFromUtc(const SYSTEMTIME& utc) noexcept
{
    // The buffer holds 16 digits and the terminating NUL. The limit on the year and the remainders
    // keep each part at its width, so the text cannot grow past that; 987 milliseconds end up as
    // the hundredths "98".
    DATETIME_L date{};
    char digits[17];
    std::snprintf(digits, sizeof digits, "%04u%02u%02u%02u%02u%02u%02u", std::min<unsigned>(utc.wYear, 9999),
                  utc.wMonth % 100u, utc.wDay % 100u, utc.wHour % 100u, utc.wMinute % 100u, utc.wSecond % 100u,
                  utc.wMilliseconds / 10u % 100u);
    // Only the digits are copied, since the recorded field has no terminating NUL.
    std::memcpy(date.chDigits, digits, sizeof date.chDigits);
    date.cUtcOffset = 0;
    return date;
}

DATETIME_L CurrentDateTimeL() noexcept
{
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return DateTimeLFromUtc(now);
}

DATETIME_L UnsetDateTimeL() noexcept
{
    // ISO 9660 writes a date that is not given as the characters "0" followed by an offset byte of
    // binary zero; the initialiser supplies the latter.
    DATETIME_L date{};
    std::memset(date.chDigits, '0', sizeof date.chDigits);
    return date;
}

bool DateTimeSFromUtc(const FILETIME& utc, DATETIME_S* date) noexcept
{
    // The fields are recorded in local time together with the offset from UTC. If a conversion
    // fails or the year does not fit its byte, the result is false and *date keeps its old
    // contents.
    FILETIME local{};
    SYSTEMTIME fields{};
    if (!date || !FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &fields)) return false;
    if (fields.wYear < kDateYearFirst || fields.wYear > kDateYearLast) return false;
    // Local minus UTC gives the offset with its sign: nine hours ahead is stored as 36, five hours
    // behind as -20. Both values must come from the same instant.
    const int64_t offsetTicks = static_cast<int64_t>(platform::FileTimeTicks(local)) -
                                static_cast<int64_t>(platform::FileTimeTicks(utc));
    date->byYear = static_cast<BYTE>(fields.wYear - kDateYearFirst);
    date->byMonth = static_cast<BYTE>(fields.wMonth);
    date->byDay = static_cast<BYTE>(fields.wDay);
    date->byHour = static_cast<BYTE>(fields.wHour);
    date->byMinute = static_cast<BYTE>(fields.wMinute);
    date->bySecond = static_cast<BYTE>(fields.wSecond);
    date->cUtcOffset = static_cast<signed char>(offsetTicks / kTicksPerQuarterHour);  // toward zero
    return true;
}

DATETIME_S CurrentDateTimeS() noexcept
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    DATETIME_S date{};
    // A clock that cannot be expressed gives a date of all zeros, as this function has no way to
    // report failure.
    if (!DateTimeSFromUtc(now, &date)) date = DATETIME_S{};
    return date;
}

void StoreDateTimeS(ByteWriter& out, const DATETIME_S& date) noexcept
{
    out.U8(date.byYear);
    out.U8(date.byMonth);
    out.U8(date.byDay);
    out.U8(date.byHour);
    out.U8(date.byMinute);
    out.U8(date.bySecond);
    // The cast keeps the bit pattern, so -20 is written as 0xEC and LoadDateTimeS turns it back
    // into -20.
    out.U8(static_cast<BYTE>(date.cUtcOffset));
}

DATETIME_S LoadDateTimeS(ByteReader& in) noexcept
{
    DATETIME_S date{};
    date.byYear = in.U8();
    date.byMonth = in.U8();
    date.byDay = in.U8();
    date.byHour = in.U8();
    date.byMinute = in.U8();
    date.bySecond = in.U8();
    date.cUtcOffset = static_cast<signed char>(in.U8());
    return date;
}

void StoreDateTimeL(ByteWriter& out, const DATETIME_L& date) noexcept
{
    out.Bytes(date.chDigits, sizeof date.chDigits);
    // The long date takes its digits plus this one binary byte; the offset is not written as text.
    out.U8(static_cast<BYTE>(date.cUtcOffset));
}

DATETIME_L LoadDateTimeL(ByteReader& in) noexcept
{
    DATETIME_L date{};
    in.Bytes(date.chDigits, sizeof date.chDigits);
    date.cUtcOffset = static_cast<signed char>(in.U8());
    return date;
}

// ---------------------------------------------------------------------------------------
// Names and identifiers

std::vector<BYTE> EncodeIdentifier(std::string_view name, bool joliet)
{
    // An empty result means that the name cannot be recorded, which is how JudgeName recognises a
    // name that is too long. Without Joliet the CP932 bytes are stored unchanged, with no folding
    // to upper case.
    if (name.empty() || name.find('\0') != std::string_view::npos) return {};
    if (!joliet) {
        if (name.size() > kMaxIdentifierBytes) return {};
        return std::vector<BYTE>(name.begin(), name.end());
    }
    // A CP932 character takes at most two bytes, so a name longer than this would give too many
    // units in any case and need not be converted.
    if (name.size() > 2 * kMaxJolietIdentifierBytes) return {};  // never more units than bytes
    // The strict conversion refuses unreadable bytes; otherwise the disc would carry U+FFFD in
    // place of what the caller named.
    const std::optional<std::u16string> wide = ToUtf16(name, true);
    if (!wide || wide->empty() || 2 * wide->size() > kMaxJolietIdentifierBytes) return {};
    std::vector<BYTE> identifier(2 * wide->size());
    for (size_t i = 0; i < wide->size(); ++i) platform::StoreBe16(&identifier[2 * i], static_cast<WORD>((*wide)[i]));
    return identifier;
}

namespace {

/// Single-byte characters no name may hold (design of NameVerdict::Forbidden).
constexpr std::string_view kForbiddenCharacters = "*:;\\|<>\"/";

/// Whether the name's stem (before its first ".") is a device Windows opens instead of a
/// file of that name.
bool IsDeviceName(std::string_view name)
{
    // The extension does not count, since Windows opens the device for "con.txt" too. COM1 to COM9
    // and LPT1 to LPT9 match, while "COM0" and "COM10" do not.
    const std::string stem = platform::AsciiUpperCase(name.substr(0, name.find('.')));
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
    return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace

NameVerdict JudgeName(std::string_view name, bool joliet)
{
    // An empty name has no verdict of its own and is reported as TooLong.
    if (name.empty()) return NameVerdict::TooLong;
    // A forbidden character is only noted here, because Unrepresentable takes precedence: "a*?"
    // has to be judged by its "?", which comes later.
    bool forbidden = false;
    for (size_t i = 0; i < name.size(); i += platform::Cp932CharLength(name, i)) {
        if (platform::Cp932CharLength(name, i) != 1) continue;
        const auto c = static_cast<unsigned char>(name[i]);
        // A "?" is what this code puts in place of a character that CP932 cannot hold, so it
        // counts as a lost character and not merely as a forbidden one.
        if (c == '?') return NameVerdict::Unrepresentable;
        if (c < 0x20 || c == 0x7F || kForbiddenCharacters.find(static_cast<char>(c)) != std::string_view::npos)
            forbidden = true;
    }
    if (joliet && !ToUtf16(name, true)) return NameVerdict::Unrepresentable;
    // Looking at the last byte is enough even after a two-byte character, because the second byte
    // of a CP932 pair is at least 0x40 and can be neither "." nor a space.
    if (forbidden || name.back() == '.' || name.back() == ' ' || IsDeviceName(name)) return NameVerdict::Forbidden;
    return EncodeIdentifier(name, joliet).empty() ? NameVerdict::TooLong : NameVerdict::Recordable;
}

bool IsRecordableName(std::string_view name, bool joliet) { return JudgeName(name, joliet) == NameVerdict::Recordable; }

NameVerdict JudgePath(std::string_view path, bool joliet)
{
    // A path exactly as long as the limit is already too long. This test comes before any part is
    // judged, so it also hides an Unrepresentable part.
    if (path.size() >= kMaxCdfsPathBytes) return NameVerdict::TooLong;
    NameVerdict verdict = NameVerdict::Recordable;
    for (std::string_view part : platform::SplitAtSeparators(path)) {
        // Repeated, leading or trailing separators yield empty parts, which are no names and must
        // not be judged as TooLong.
        if (part.empty()) continue;
        const NameVerdict judged = JudgeName(part, joliet);
        if (judged == NameVerdict::Unrepresentable) return judged;
        // The first part that is not recordable sets the verdict, but the loop goes on because a
        // later Unrepresentable part overrides it.
        if (verdict == NameVerdict::Recordable) verdict = judged;
    }
    // Separators in another style matter only when nothing else was wrong, so a more telling
    // verdict is kept.
    if (verdict == NameVerdict::Recordable && platform::WithForwardSlashes(path) != path) verdict = NameVerdict::Forbidden;
    return verdict;
}

std::string DecodeIdentifier(std::span<const BYTE> identifier, bool joliet)
{
    // The single bytes 0x00 and 0x01 name the directory itself and its parent. They are returned
    // raw, before the replacement below could turn 0x00 into "?".
    if (identifier.size() == 1 && identifier[0] <= 1) return std::string(1, static_cast<char>(identifier[0]));
    std::string name;
    if (joliet) {
        std::u16string wide(identifier.size() / 2, u'\0');
        for (size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<char16_t>(platform::LoadBe16(&identifier[2 * i]));
        name = FromUtf16(wide);
        // An odd length leaves half a unit at the end; it shows up as "?" and is not dropped
        // silently.
        if (identifier.size() % 2 != 0) name += '?';
    } else {
        name.assign(identifier.begin(), identifier.end());
    }
    ReplacePathBreakers(name);
    CutVersionSuffix(name);
    return name;
}

void CutVersionSuffix(std::string& name)
{
    // Only a valid version number after the first semicolon is removed: "README.TXT;1" becomes
    // "README.TXT", while "A;0", "A;32768" and "A;1;2" stay whole. A semicolon cannot be the
    // second byte of a CP932 pair, so a plain byte search will do.
    const size_t semicolon = name.find(';');
    if (semicolon == std::string::npos) return;
    const std::string_view digits = std::string_view(name).substr(semicolon + 1);
    // With at most five digits the number cannot exceed 99999, so the sum below does not overflow.
    if (digits.empty() || digits.size() > 5) return;
    unsigned version = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return;
        version = version * 10 + static_cast<unsigned>(c - '0');
    }
    if (version >= 1 && version <= kVersionLast) name.erase(semicolon);
}

// ---------------------------------------------------------------------------------------
// Directory records and extents

DIRRECFRM MakeDirectoryRecord(std::span<const BYTE> identifier, DWORD extent, DWORD dataLength,
                              const DATETIME_S& date, BYTE flags) noexcept
{
    assert(!identifier.empty() && identifier.size() <= kMaxIdentifierBytes && "an identifier a record can carry");
    DIRRECFRM record{};
    // In a build without asserts an identifier that is too long is cut here, which keeps the copy
    // inside the record's array.
    const size_t idLength = std::min(identifier.size(), kMaxIdentifierBytes);
    record.byLength = static_cast<BYTE>(DirectoryRecordLength(idLength));
    record.dwExtent = extent;
    record.dwDataLength = dataLength;
    record.date = date;
    record.byFlags = flags;
    record.wVolumeSequence = 1;
    record.byIdLength = static_cast<BYTE>(idLength);
    std::copy_n(identifier.begin(), idLength, record.byIdentifier);
    return record;
}

DIRRECFRM MakeSelfRecord(DWORD extent, DWORD dataLength, const DATETIME_S& date) noexcept
{
    // The record by which a directory lists itself has the single byte 0x00 as its identifier; the
    // parent's has 0x01.
    const BYTE self = 0x00;
    return MakeDirectoryRecord(std::span<const BYTE>(&self, 1), extent, dataLength, date, kDirRecFlagDirectory);
}

DIRRECFRM MakeParentRecord(DWORD extent, DWORD dataLength, const DATETIME_S& date) noexcept
{
    const BYTE parent = 0x01;
    return MakeDirectoryRecord(std::span<const BYTE>(&parent, 1), extent, dataLength, date, kDirRecFlagDirectory);
}

void StoreDirectoryRecord(ByteWriter& out, const DIRRECFRM& record) noexcept
{
    const size_t idLength = record.byIdLength;
    // The length is worked out again from the identifier and record.byLength is ignored, so a
    // record read from a disc with extra bytes after its identifier is written without them.
    out.U8(static_cast<BYTE>(DirectoryRecordLength(idLength)));
    out.U8(record.byExtAttrLength);
    PutBothEndian32(out, record.dwExtent);
    PutBothEndian32(out, record.dwDataLength);
    StoreDateTimeS(out, record.date);
    out.U8(record.byFlags);
    out.U8(record.byUnitSize);
    out.U8(record.byGapSize);
    PutBothEndian16(out, record.wVolumeSequence);
    out.U8(record.byIdLength);
    out.Bytes(std::span<const BYTE>(record.byIdentifier, idLength));
    // Records have an even length. The 33 fixed bytes and an identifier of 8 make 41, so a zero
    // brings it to 42; with an identifier of one byte, 34 is even already.
    if (idLength % 2 == 0) out.U8(0);
}

bool LoadDirectoryRecord(std::span<const BYTE> bytes, DIRRECFRM* record) noexcept
{
    if (bytes.empty() || !record) return false;
    const size_t length = bytes[0];
    // This test also makes the read of bytes[32] below valid, because the span then holds at least
    // 33 bytes.
    if (length < 33 || length > bytes.size()) return false;
    const size_t idLength = bytes[32];
    // All checks on lengths come before *record is touched. As the length is a single byte, an
    // identifier that passes has at most 255 - 33 = 222 bytes.
    if (33 + idLength > length) return false;

    *record = DIRRECFRM{};
    ByteReader in(bytes.first(length));
    record->byLength = in.U8();
    record->byExtAttrLength = in.U8();
    record->dwExtent = TakeBothEndian32(in);
    record->dwDataLength = TakeBothEndian32(in);
    record->date = LoadDateTimeS(in);
    record->byFlags = in.U8();
    record->byUnitSize = in.U8();
    record->byGapSize = in.U8();
    record->wVolumeSequence = TakeBothEndian16(in);
    record->byIdLength = in.U8();
    in.Bytes(std::span<BYTE>(record->byIdentifier, idLength));
    // The byte after the identifier is kept too, whether it is padding or the start of further
    // data. Anything beyond it is not read, but byLength still covers it, so a walk can step over
    // it.
    if (33 + idLength < length) record->byIdentifier[idLength] = in.U8();
    return in.Ok();
}

DWORD DirectoryExtentLayout::Place(size_t recordLength) noexcept
{
    assert(recordLength > 0 && recordLength <= kCdfsBlockLength && "a directory record fits a block");
    // The rest is between 1 and a whole block, never 0. With 2048-byte blocks and an end at 2000,
    // a record of 48 still goes to 2000, while one of 60 moves to 2048, because a record may not
    // cross a block boundary.
    const DWORD blockRest = kCdfsBlockLength - m_dwEnd % kCdfsBlockLength;
    if (recordLength > blockRest) m_dwEnd += blockRest;
    const DWORD offset = m_dwEnd;
    m_dwEnd += static_cast<DWORD>(recordLength);
    return offset;
}

// The count is one more than the number of full blocks: an end at 0 or 2047 gives 1, and an end at
// exactly 2048 gives 2. An extent without records therefore still has a block.
DWORD DirectoryExtentLayout::Blocks() const noexcept { return m_dwEnd / kCdfsBlockLength + 1; }

std::vector<BYTE> EncodeDirectoryExtent(std::span<const DIRRECFRM> records)
{
    // The records are placed once to learn the size and then written at the offsets noted. The
    // zeros left between them are what DirectoryExtentReader takes as the unused rest of a block.
    DirectoryExtentLayout layout;
    std::vector<DWORD> offsets;
    offsets.reserve(records.size());
    for (const DIRRECFRM& record : records) offsets.push_back(layout.Place(DirectoryRecordLength(record.byIdLength)));
    std::vector<BYTE> extent(static_cast<size_t>(layout.Blocks()) * kCdfsBlockLength, 0);
    for (size_t i = 0; i < records.size(); ++i) {
        ByteWriter out(extent, offsets[i]);
        StoreDirectoryRecord(out, records[i]);
    }
    return extent;
}

DirectoryExtentReader::Step DirectoryExtentReader::Next(DIRRECFRM* record) noexcept
{
    if (m_damaged) return Step::Damaged;
    while (m_offset < m_extent.size()) {
        // A length byte of zero means that the block holds no more records, so reading goes on at
        // the next one.
        if (m_extent[m_offset] == 0) {
            m_offset = NextBlockStart(m_offset);
            continue;
        }
        // The record is given only the bytes up to the end of its block, so a length that reaches
        // across the boundary fails as damage.
        const size_t blockEnd = std::min(m_extent.size(), NextBlockStart(m_offset));
        if (!LoadDirectoryRecord(m_extent.subspan(m_offset, blockEnd - m_offset), record)) {
            m_damaged = true;
            return Step::Damaged;
        }
        m_recordOffset = m_offset;
        // The step is at least 33, as LoadDirectoryRecord refuses shorter lengths, so the walk
        // cannot stall.
        m_offset += record->byLength;
        return Step::Record;
    }
    return Step::End;
}

// ---------------------------------------------------------------------------------------
// Path tables

PATHTABFRM MakePathTableRecord(std::span<const BYTE> identifier, DWORD extent, WORD parent) noexcept
{
    assert(!identifier.empty() && identifier.size() <= 255 && "an identifier a path table record can carry");
    PATHTABFRM record{};
    // The identifier's length is stored in one byte, hence the limit of 255.
    const size_t idLength = std::min<size_t>(identifier.size(), 255);
    record.byIdLength = static_cast<BYTE>(idLength);
    record.dwExtent = extent;
    record.wParent = parent;
    std::copy_n(identifier.begin(), idLength, record.byIdentifier);
    return record;
}

PATHTABFRM MakeRootPathTableRecord(DWORD extent) noexcept
{
    // The root is the first entry of the table and its own parent, so its parent number is 1.
    const BYTE root = 0x00;
    return MakePathTableRecord(std::span<const BYTE>(&root, 1), extent, 1);
}

void StorePathTableRecord(ByteWriter& out, const PATHTABFRM& record, bool bigEndian) noexcept
{
    out.U8(record.byIdLength);
    out.U8(record.byExtAttrLength);
    // Unlike a directory record, a path table holds each number in one byte order only, so a disc
    // carries one table for each order.
    if (bigEndian) {
        out.Be32(record.dwExtent);
        out.Be16(record.wParent);
    } else {
        out.Le32(record.dwExtent);
        out.Le16(record.wParent);
    }
    out.Bytes(std::span<const BYTE>(record.byIdentifier, record.byIdLength));
    // Eight fixed bytes come before the identifier, so an odd one needs a zero to keep the record
    // even: an identifier of 3 gives 12 bytes.
    if (record.byIdLength % 2 != 0) out.U8(0);
}

std::vector<BYTE> EncodePathTable(std::span<const PATHTABFRM> records, bool bigEndian)
{
    // The size is summed first because the records follow each other without gaps, even across
    // block boundaries.
    size_t size = 0;
    for (const PATHTABFRM& record : records) size += PathTableRecordLength(record.byIdLength);
    std::vector<BYTE> table(size, 0);
    ByteWriter out(table);
    for (const PATHTABFRM& record : records) StorePathTableRecord(out, record, bigEndian);
    assert(out.Ok() && out.Position() == size && "records fill the table exactly");
    return table;
}

// The table ends at its recorded size, not at the end of its last block. If the blocks hold less
// than that, the table is clipped to them and the first call to Next already reports damage.
PathTableReader::PathTableReader(std::span<const BYTE> blocks, DWORD recordedSize, bool bigEndian) noexcept
    : m_table(blocks.first(std::min<size_t>(blocks.size(), recordedSize))),
      m_bigEndian(bigEndian),
      m_damaged(recordedSize > blocks.size())
{
}

PathTableReader::Step PathTableReader::Next(PATHTABFRM* record) noexcept
{
    if (m_damaged) return Step::Damaged;
    while (m_offset < m_table.size()) {
        const size_t idLength = m_table[m_offset];
        if (idLength == 0) {
            m_offset = NextBlockStart(m_offset);
            continue;
        }
        const size_t length = PathTableRecordLength(idLength);
        // The offset is below the table's size here, so the subtraction cannot wrap. The test is
        // against the whole table and not the block, since these records may cross a boundary.
        if (length > m_table.size() - m_offset) {
            m_damaged = true;
            return Step::Damaged;
        }
        *record = PATHTABFRM{};
        ByteReader in(m_table.subspan(m_offset, length));
        record->byIdLength = in.U8();
        record->byExtAttrLength = in.U8();
        record->dwExtent = m_bigEndian ? in.Be32() : in.Le32();
        record->wParent = m_bigEndian ? in.Be16() : in.Le16();
        in.Bytes(std::span<BYTE>(record->byIdentifier, idLength));
        if (idLength % 2 != 0) record->byAfter = in.U8();
        m_offset += length;
        return Step::Record;
    }
    return Step::End;
}

// ---------------------------------------------------------------------------------------
// Volume descriptors

void EncodeVolumeDescriptor(std::span<BYTE, kCdfsBlockLength> block, const VolumeFields& fields, bool joliet)
{
    // Clearing the block first means that everything after the last field written, including the
    // application use area, stays zero.
    std::fill(block.begin(), block.end(), 0);
    ByteWriter out(block);
    // Text fields keep their width in both kinds of descriptor; only the encoding and the padding
    // differ. Text that cannot be converted leaves the field blank.
    const auto text = [&](std::string_view value, size_t width) {
        if (joliet)
            PutUcs2Field(out, ToUtf16(value, false).value_or(std::u16string()), width);
        else
            PutTextField(out, value, width);
    };

    out.U8(joliet ? kDescriptorJoliet : kDescriptorPrimary);
    out.Bytes(kStandardId.data(), kStandardId.size());
    out.U8(1);
    out.U8(0);
    text("", 32);  // system identifier
    if (joliet) {
        std::u16string label = ToUtf16(fields.label, false).value_or(std::u16string());
        if (label.size() > kJolietLabelCharacters) label.resize(kJolietLabelCharacters);
        PutUcs2Field(out, label, 32);
    } else {
        PutTextField(out, fields.label, 32);
    }
    out.Fill(0, 8);
    PutBothEndian32(out, fields.dwVolumeSpaceSize);
    if (joliet) {
        out.Bytes(kJolietLevel3Escape.data(), kJolietLevel3Escape.size());
        out.Fill(0, 32 - kJolietLevel3Escape.size());
    } else {
        out.Fill(0, 32);
    }
    PutBothEndian16(out, 1);  // volume set size
    PutBothEndian16(out, 1);  // volume sequence number
    PutBothEndian16(out, static_cast<WORD>(kCdfsBlockLength));
    PutBothEndian32(out, fields.dwPathTableSize);
    // The path table for little-endian readers has its address in that order only, and the other
    // one in big-endian. The zeros after each say that there is no optional second copy.
    out.Le32(fields.dwLPathTable);
    out.Le32(0);
    out.Be32(fields.dwMPathTable);
    out.Be32(0);
    assert(out.Position() == kDescriptorRootOffset && "the root record's place");
    // The root must have an identifier of one byte. That makes its record 34 bytes long; a longer
    // one would shift all the fields that follow.
    StoreDirectoryRecord(out, fields.root);
    text("", 128);           // volume set
    text("", 128);           // publisher
    text(kPreparerId, 128);  // data preparer
    text("", 128);           // application
    text("", 37);            // copyright file
    text("", 37);            // abstract file
    text("", 37);            // bibliographic file
    StoreDateTimeL(out, fields.created);
    // The second date is the time of modification, which for a newly written volume is the time of
    // creation.
    StoreDateTimeL(out, fields.created);
    StoreDateTimeL(out, UnsetDateTimeL());
    StoreDateTimeL(out, UnsetDateTimeL());
    out.U8(1);  // file structure version
    assert(out.Ok() && "a descriptor fits its block");
}

void EncodeTerminator(std::span<BYTE, kCdfsBlockLength> block) noexcept
{
    std::fill(block.begin(), block.end(), 0);
    ByteWriter out(block);
    out.U8(kDescriptorTerminator);
    out.Bytes(kStandardId.data(), kStandardId.size());
    out.U8(1);
}

int VolumeDescriptorType(std::span<const BYTE> block) noexcept
{
    // Seven bytes cover the type, the identifier and the version, though the version itself is not
    // checked. Any block that is not a descriptor gives -1, which no type byte can equal.
    if (block.size() < 7) return -1;
    const bool standard = (block[1] == 'C' || block[1] == 'c') && (block[2] == 'D' || block[2] == 'd') &&
                          block[3] == '0' && block[4] == '0' && block[5] == '1';
    return standard ? block[0] : -1;
}

bool DecodeVolumeDescriptor(std::span<const BYTE> block, PVDSVDFRM* descriptor) noexcept
{
    if (!descriptor || block.size() < kDescriptorBytesUsed) return false;
    const int type = VolumeDescriptorType(block);
    if (type != kDescriptorPrimary && type != kDescriptorJoliet) return false;
    PVDSVDFRM& d = *descriptor;
    // From here on *descriptor is overwritten, so a false result further down can leave it partly
    // filled.
    d = PVDSVDFRM{};
    ByteReader in(block.first(kDescriptorBytesUsed));
    d.byType = in.U8();
    in.Bytes(d.chStandardId, sizeof d.chStandardId);
    d.byVersion = in.U8();
    in.Skip(1);
    TakeBytes(in, d.bySystemId);
    TakeBytes(in, d.byVolumeId);
    in.Skip(8);
    d.dwVolumeSpaceSize = TakeBothEndian32(in);
    TakeBytes(in, d.byEscapeSequences);
    d.wVolumeSetSize = TakeBothEndian16(in);
    d.wVolumeSequence = TakeBothEndian16(in);
    d.wBlockLength = TakeBothEndian16(in);
    d.dwPathTableSize = TakeBothEndian32(in);
    d.dwLPathTable = in.Le32();
    d.dwOptionalLPathTable = in.Le32();
    d.dwMPathTable = in.Be32();
    d.dwOptionalMPathTable = in.Be32();
    // The root is parsed from its own span of 34 bytes, so a record claiming to be longer is
    // refused. The reader does not move with it and has to skip the same bytes afterwards.
    if (!LoadDirectoryRecord(block.subspan(kDescriptorRootOffset, kRootRecordLength), &d.root)) return false;
    in.Skip(kRootRecordLength);
    TakeBytes(in, d.byVolumeSetId);
    TakeBytes(in, d.byPublisherId);
    TakeBytes(in, d.byPreparerId);
    TakeBytes(in, d.byApplicationId);
    TakeBytes(in, d.byCopyrightFileId);
    TakeBytes(in, d.byAbstractFileId);
    TakeBytes(in, d.byBibliographicFileId);
    d.created = LoadDateTimeL(in);
    d.modified = LoadDateTimeL(in);
    d.expires = LoadDateTimeL(in);
    d.effective = LoadDateTimeL(in);
    d.byFileStructureVersion = in.U8();
    in.Skip(1);
    TakeBytes(in, d.byApplicationUse);
    return in.Ok();
}

// ---------------------------------------------------------------------------------------
// Identification block

void EncodeIdentification(std::span<BYTE> block, const CdfsIdentification& fields) noexcept
{
    assert(block.size() >= kIdentificationFieldBytes && "room for the identification fields");
    std::fill(block.begin(), block.end(), 0);
    ByteWriter out(block);
    out.Bytes(kMakerId.data(), kMakerId.size());
    // DecodeIdentification looks at this byte: a 1 makes it take the address and the count as they
    // are stored.
    out.U8(1);
    out.Le32(fields.dwJolietPathTableSize);
    out.Le32(fields.dwJolietPathTable);
    out.LeInt32(fields.lPreviousAddress);
    out.Le32(fields.dwCount);
}

std::optional<CdfsIdentification> DecodeIdentification(std::span<const BYTE> block) noexcept
{
    // The size is tested first so that the comparison and the reads after it stay inside the
    // block.
    if (block.size() < kIdentificationFieldBytes ||
        std::memcmp(block.data(), kMakerId.data(), kMakerId.size()) != 0)
        return std::nullopt;
    ByteReader in(block.first(kIdentificationFieldBytes), kMakerId.size());
    // A "." right after the maker's identifier marks the other form of the block. Its path table
    // fields are read as usual, but the previous address and the count are replaced by the fixed
    // values -2 and 2.
    const bool markBlock = in.U8() == '.';
    CdfsIdentification fields{};
    fields.dwJolietPathTableSize = in.Le32();
    fields.dwJolietPathTable = in.Le32();
    fields.lPreviousAddress = in.LeInt32();
    fields.dwCount = in.Le32();
    if (markBlock) {
        fields.lPreviousAddress = -2;
        fields.dwCount = 2;
    }
    return fields;
}

}  // namespace kelm::disc
