// The bytes of the ISO 9660 file system with Joliet names that the system writes to CD-R/RW
// and reads back: dates, volume descriptors, path table and directory records, the blocks
// of a directory extent, identifiers, and the system's identification block.
//
// Design notes:
// (1) Every field is written and read one by one through platform/ByteCodec.h; the
//     "both-endian" fields hold the little-endian value followed by the big-endian one.
// (2) Identifiers are the name's CP932 bytes as given (no ";1", no upper-casing, no
//     mapping to d-characters) or, with Joliet, the name in UCS-2 big-endian. The primary
//     tree carries the same identifiers as the Joliet tree, so a reader without Joliet
//     sees UCS-2 names there: that is the format. Names read back compare without regard
//     to ASCII case (platform::EqualsNoCase), never folding a double-byte character.
// (3) A decoder reads only inside the span it is given: a record length past its block, an
//     identifier length past its record or a table size past its blocks is damage, never
//     a read beyond. A decoded name never holds a "/", "\" or NUL byte of its own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/WinTime.h"
#include "platform/WinTypes.h"

/// The 7-byte recording time of an ISO 9660 directory record: the date and time as the
/// recorder's clock showed it, and that clock's offset from UTC in quarter hours (signed,
/// -48 to +52). The UTC instant is the fields less the offset.
struct DATETIME_S {
    BYTE byYear;    ///< years since 1900
    BYTE byMonth;   ///< 1-12
    BYTE byDay;     ///< 1-31
    BYTE byHour;    ///< 0-23
    BYTE byMinute;  ///< 0-59
    BYTE bySecond;  ///< 0-59
    signed char cUtcOffset;  ///< quarter hours east of UTC
};
static_assert(sizeof(DATETIME_S) == 7, "seven single bytes");

/// The 17-byte date of a volume descriptor: sixteen ASCII digits (year 4, month, day,
/// hour, minute, second, hundredths 2 each) and the offset from UTC in quarter hours.
/// "Not set" is sixteen "0" digits and offset 0.
struct DATETIME_L {
    char chDigits[16];
    signed char cUtcOffset;
};
static_assert(sizeof(DATETIME_L) == 17, "seventeen single bytes");

/// One path table record, decoded. byIdLength bytes of byIdentifier are the identifier.
struct PATHTABFRM {
    BYTE byIdLength;
    BYTE byExtAttrLength;
    DWORD dwExtent;        ///< first block of the directory's extent
    WORD wParent;          ///< number of the parent directory (1 for the root and its children)
    BYTE byIdentifier[256];
    BYTE byAfter;          ///< the pad byte after an odd identifier (0 otherwise)
};

/// One directory record, decoded. byIdLength bytes of byIdentifier are the identifier; an
/// identifier length of 0 marks a deleted entry of a work file.
struct DIRRECFRM {
    BYTE byLength;         ///< the whole record's length in bytes
    BYTE byExtAttrLength;
    DWORD dwExtent;        ///< file: its first block; directory: its extent
    DWORD dwDataLength;    ///< file: its bytes; directory: its blocks x 2048
    DATETIME_S date;
    BYTE byFlags;          ///< kDirRecFlagDirectory for a directory, 0 for a file
    BYTE byUnitSize;
    BYTE byGapSize;
    WORD wVolumeSequence;
    BYTE byIdLength;
    BYTE byIdentifier[257];  ///< the identifier and the byte after it
};

/// A primary (type 1) or supplementary (type 2) volume descriptor, decoded field by field.
/// Text fields are kept as recorded (bytes or UCS-2 big-endian, blank-padded).
struct PVDSVDFRM {
    BYTE byType;
    char chStandardId[5];
    BYTE byVersion;
    BYTE bySystemId[32];
    BYTE byVolumeId[32];
    DWORD dwVolumeSpaceSize;
    BYTE byEscapeSequences[32];
    WORD wVolumeSetSize;
    WORD wVolumeSequence;
    WORD wBlockLength;
    DWORD dwPathTableSize;
    DWORD dwLPathTable;
    DWORD dwOptionalLPathTable;
    DWORD dwMPathTable;
    DWORD dwOptionalMPathTable;
    DIRRECFRM root;
    BYTE byVolumeSetId[128];
    BYTE byPublisherId[128];
    BYTE byPreparerId[128];
    BYTE byApplicationId[128];
    BYTE byCopyrightFileId[37];
    BYTE byAbstractFileId[37];
    BYTE byBibliographicFileId[37];
    DATETIME_L created;
    DATETIME_L modified;
    DATETIME_L expires;
    DATETIME_L effective;
    BYTE byFileStructureVersion;
    BYTE byApplicationUse[512];
};

namespace kelm::disc {

inline constexpr DWORD kCdfsBlockLength = 2048;
/// Blocks of the system area before the first volume descriptor, and of the reserve area.
inline constexpr DWORD kSystemAreaBlocks = 16;
inline constexpr DWORD kReserveAreaBlocks = 16;

inline constexpr BYTE kDescriptorPrimary = 1;
inline constexpr BYTE kDescriptorJoliet = 2;
inline constexpr BYTE kDescriptorTerminator = 255;

inline constexpr BYTE kDirRecFlagDirectory = 2;

/// Identifier bytes a directory record can carry: its length is one byte (33 + N, plus a
/// pad byte when N is even), so 221 bytes, and 220 (110 characters) with Joliet.
inline constexpr size_t kMaxIdentifierBytes = 221;
inline constexpr size_t kMaxJolietIdentifierBytes = 220;
/// A path of the file system ("/Book/sub/" or "/Book/ncc.html") is shorter than this.
inline constexpr size_t kMaxCdfsPathBytes = 256;

/// The maker's text that opens the identification block and names the data preparer.
inline constexpr std::string_view kMakerId = "BRELLOW DAVRIN CO., LTD";
inline constexpr std::string_view kPreparerId = "BRELLOW DAVRIN CO., LTD.";
/// Bytes of the identification file ("/TmpCDFSId.cdfs"); the fields take the first 40.
inline constexpr DWORD kIdentificationFileBytes = 1024;
inline constexpr size_t kIdentificationFieldBytes = 40;

// ---------------------------------------------------------------------------------------
// Dates

/// The volume date of a UTC time: hundredths are the milliseconds divided by 10.
DATETIME_L DateTimeLFromUtc(const SYSTEMTIME& utc) noexcept;
/// The current UTC time as a volume date.
DATETIME_L CurrentDateTimeL() noexcept;
/// The "not set" volume date (expiration, effective).
DATETIME_L UnsetDateTimeL() noexcept;

/// A UTC instant as the local clock shows it, with the local offset from UTC in force then
/// (quarter hours, counted toward zero: +5:30 is 22, -3:30 is -14). False for an instant
/// whose local year lies outside 1900-2155.
[[nodiscard]] bool DateTimeSFromUtc(const FILETIME& utc, DATETIME_S* date) noexcept;
/// Now, on the local clock, with its offset (the date of a directory made now).
DATETIME_S CurrentDateTimeS() noexcept;

void StoreDateTimeS(platform::ByteWriter& out, const DATETIME_S& date) noexcept;
DATETIME_S LoadDateTimeS(platform::ByteReader& in) noexcept;
void StoreDateTimeL(platform::ByteWriter& out, const DATETIME_L& date) noexcept;
DATETIME_L LoadDateTimeL(platform::ByteReader& in) noexcept;

// ---------------------------------------------------------------------------------------
// Names and identifiers

/// The identifier of a name (CP932): the bytes as given, or with Joliet UCS-2 big-endian.
/// Empty when the name cannot be recorded: empty, not valid CP932 (Joliet), or longer than
/// kMaxIdentifierBytes (kMaxJolietIdentifierBytes with Joliet).
std::vector<BYTE> EncodeIdentifier(std::string_view name, bool joliet);
/// What a name given for a new file or folder is to the file system.
enum class NameVerdict {
    Recordable,
    /// Over kMaxIdentifierBytes (kMaxJolietIdentifierBytes with Joliet), or empty.
    TooLong,
    /// A character Joliet forbids or a Windows reader cannot open ("*", ":", ";", "\\",
    /// "|", "<", ">", "\"", "/", a control character), a name ending in "." or " " (also "."
    /// and ".."), or a device name of Windows ("CON", "nul.txt", "COM1"...). ";" also keeps
    /// a name from looking like one with a version suffix, which readers cut or keep as
    /// they like.
    Forbidden,
    /// "?" (what a conversion to CP932 leaves for a character CP932 lacks, and forbidden
    /// anyway) or, with Joliet, bytes that are not CP932: the name would not come back.
    Unrepresentable,
};
/// The one check of a name that the file API and the writer make before anything is
/// written. Names read from a disc are never judged so: they are taken as they are.
[[nodiscard]] NameVerdict JudgeName(std::string_view name, bool joliet);
/// JudgeName(name, joliet) == NameVerdict::Recordable.
[[nodiscard]] bool IsRecordableName(std::string_view name, bool joliet);
/// A path given for a new file or folder ("/Book/ncc.html"): every name in it judged, and
/// TooLong for kMaxCdfsPathBytes bytes or more. A "\" is no separator in such a path but a
/// character no name may hold. Unrepresentable wins over the other reasons.
[[nodiscard]] NameVerdict JudgePath(std::string_view path, bool joliet);

/// A recorded identifier as a CP932 name: a one-byte identifier 0x00 or 0x01 stays as it
/// is; with Joliet UCS-2 big-endian is converted (an odd last byte or a character CP932
/// lacks becomes "?"); then the version suffix is cut. A "/", "\" or NUL that the bytes
/// would give becomes "?", so a name read from a disc never splits a path.
std::string DecodeIdentifier(std::span<const BYTE> identifier, bool joliet);
/// Cuts a version suffix: the first ";" when all that follows it is a number 1-32767.
void CutVersionSuffix(std::string& name);
// ---------------------------------------------------------------------------------------
// Directory records and extents

/// Length of a directory record with an identifier of idLength bytes: 33 + N, plus a pad
/// byte when N is even.
inline constexpr size_t DirectoryRecordLength(size_t idLength) noexcept
{
    return 33 + idLength + (idLength % 2 == 0 ? 1 : 0);
}

/// A directory record: "." (kind kSelf) or ".." (kParent) with a one-byte identifier, or
/// an entry with the identifier given (from EncodeIdentifier).
DIRRECFRM MakeDirectoryRecord(std::span<const BYTE> identifier, DWORD extent, DWORD dataLength,
                              const DATETIME_S& date, BYTE flags) noexcept;
DIRRECFRM MakeSelfRecord(DWORD extent, DWORD dataLength, const DATETIME_S& date) noexcept;
DIRRECFRM MakeParentRecord(DWORD extent, DWORD dataLength, const DATETIME_S& date) noexcept;

/// Writes the record; its length byte is computed from the identifier length.
void StoreDirectoryRecord(platform::ByteWriter& out, const DIRRECFRM& record) noexcept;
/// Reads the record that starts `bytes` (which end at its block's end or the file's).
/// False for a length byte below 33 or past `bytes`, or an identifier past the record.
[[nodiscard]] bool LoadDirectoryRecord(std::span<const BYTE> bytes, DIRRECFRM* record) noexcept;

/// Places the records of one directory in 2,048-byte blocks: a record never crosses a
/// block end (it moves whole to the next block, the rest left zero), and an extent whose
/// records end exactly at a block end gets one more zero block.
class DirectoryExtentLayout {
public:
    /// Extent offset at which a record of recordLength bytes goes; advances past it.
    DWORD Place(size_t recordLength) noexcept;
    /// Blocks of the extent so far (at least one).
    DWORD Blocks() const noexcept;

private:
    DWORD m_dwEnd = 0;
};

/// The extent of a directory: its records laid out in whole blocks.
std::vector<BYTE> EncodeDirectoryExtent(std::span<const DIRRECFRM> records);

/// Walks the records of an extent laid out in blocks (as on a disc): a zero length byte
/// moves to the next block; the walk ends at the end of the extent.
class DirectoryExtentReader {
public:
    enum class Step { Record, End, Damaged };

    explicit DirectoryExtentReader(std::span<const BYTE> extent) noexcept : m_extent(extent) {}
    /// The next record, its offset in RecordOffset(). Damaged (and for good) for a record
    /// that the decoder refuses, which also covers a record crossing a block end.
    Step Next(DIRRECFRM* record) noexcept;
    size_t RecordOffset() const noexcept { return m_recordOffset; }

private:
    std::span<const BYTE> m_extent;
    size_t m_offset = 0;
    size_t m_recordOffset = 0;
    bool m_damaged = false;
};

// ---------------------------------------------------------------------------------------
// Path tables

/// Length of a path table record: 8 + N, plus a pad byte when N is odd.
inline constexpr size_t PathTableRecordLength(size_t idLength) noexcept
{
    return 8 + idLength + (idLength % 2);
}

/// A path table record for a directory; the root's identifier is the one byte 0x00.
PATHTABFRM MakePathTableRecord(std::span<const BYTE> identifier, DWORD extent, WORD parent) noexcept;
PATHTABFRM MakeRootPathTableRecord(DWORD extent) noexcept;

/// Writes the record, the extent address and parent number little-endian (L table) or
/// big-endian (M table).
void StorePathTableRecord(platform::ByteWriter& out, const PATHTABFRM& record, bool bigEndian) noexcept;
/// The path table of the records in order, back to back, as its size counts it (the
/// caller zero-fills to whole blocks).
std::vector<BYTE> EncodePathTable(std::span<const PATHTABFRM> records, bool bigEndian);

/// Walks a path table: records back to back up to the recorded size; a zero length byte
/// moves to the next block.
class PathTableReader {
public:
    enum class Step { Record, End, Damaged };

    /// blocks: the table's whole blocks; recordedSize: the size the descriptor records.
    PathTableReader(std::span<const BYTE> blocks, DWORD recordedSize, bool bigEndian) noexcept;
    /// The next record. Damaged (for good) when the recorded size passes the blocks or a
    /// record passes the recorded size.
    Step Next(PATHTABFRM* record) noexcept;

private:
    std::span<const BYTE> m_table;
    bool m_bigEndian;
    size_t m_offset = 0;
    bool m_damaged = false;
};

// ---------------------------------------------------------------------------------------
// Volume descriptors

/// What a primary or Joliet volume descriptor records; both take the same values except
/// the path table addresses (the Joliet tables lie 2 x PTB blocks after the primary ones).
struct VolumeFields {
    std::string_view label;  ///< CP932: at most 32 bytes in the primary, 16 characters in Joliet
    DWORD dwVolumeSpaceSize;
    DWORD dwPathTableSize;
    DWORD dwLPathTable;
    DWORD dwMPathTable;
    DIRRECFRM root;          ///< a copy of the root's "." record
    DATETIME_L created;      ///< creation and modification date
};

/// One block: the primary (type 1) or, with joliet, the supplementary descriptor with the
/// UCS-2 Level 3 escape sequence.
void EncodeVolumeDescriptor(std::span<BYTE, kCdfsBlockLength> block, const VolumeFields& fields, bool joliet);
/// The volume descriptor set terminator (type 255).
void EncodeTerminator(std::span<BYTE, kCdfsBlockLength> block) noexcept;

/// The type of a descriptor block, or -1 when bytes 1-5 are not "CD001" ("C" and "D" in
/// either case) or the block is short.
int VolumeDescriptorType(std::span<const BYTE> block) noexcept;
/// Decodes a primary or supplementary descriptor; false for a short block, a type other
/// than 1 or 2, or a root record the decoder refuses.
[[nodiscard]] bool DecodeVolumeDescriptor(std::span<const BYTE> block, PVDSVDFRM* descriptor) noexcept;

// ---------------------------------------------------------------------------------------
// Identification block

/// The system's identification block: the first block of a system area, and the content
/// of the identification file written after a temporary image.
struct CdfsIdentification {
    DWORD dwJolietPathTableSize;  ///< of the temporary image's Joliet L table; 0 in a system area
    DWORD dwJolietPathTable;      ///< its address (A + 2 x PTB); 0 in a system area
    LONG lPreviousAddress;        ///< the previous image's address as the caller passed it
    DWORD dwCount;                ///< image count as the caller decides it
};

/// Writes the 40 bytes of fields at the start of `block` and zeroes the rest. `block`
/// holds at least kIdentificationFieldBytes.
void EncodeIdentification(std::span<BYTE> block, const CdfsIdentification& fields) noexcept;
/// The fields of an identification block, or nothing when the block does not begin with
/// the maker's 23 characters. A block whose 24th byte is "." is a mark block: its Joliet
/// fields are read, the previous address is -2 and the count 2.
std::optional<CdfsIdentification> DecodeIdentification(std::span<const BYTE> block) noexcept;

}  // namespace kelm::disc
