// The records of a book project: the fixed-size records of the three project files with
// their little-endian byte codecs, the records exchanged with callers, and the stored codes
// (phrase flags, last-error codes). Only CIntermediateBook reads and writes the files.
//
// A project is one directory:
//   "Ncc.imdn"         the 212-byte header, then 60-byte section records (id n at
//                      212 + (n - 1) * 60);
//   "ImdPhrInfo.imph"  44-byte phrase records only (id n at (n - 1) * 44);
//   "ImdTxtTabl.imtt"  every text, as entries [4-byte length L][L bytes, NUL-terminated]
//                      addressed by their byte offset; 0xFFFFFFFF means "no text";
//   the numbered audio files ("a000001.wav" ...), in the audio directory.
// All integers are 32-bit little-endian. Ids are 1-based record positions, never reused;
// a removed record keeps its place with own, previous and next id 0.
#pragma once

#include <span>
#include <string_view>

#include "platform/CString.h"
#include "platform/WinTypes.h"

inline constexpr DWORD IMD_PROJECT_MAGIC = 0xFF00FF01u;   // any other value: an older project
inline constexpr DWORD IMD_PROJECT_DATA_SIZE = 212;
inline constexpr DWORD IMD_SECTION_DATA_SIZE = 60;
inline constexpr DWORD IMD_PHRASE_DATA_SIZE = 44;
inline constexpr DWORD IMD_FILE_NAME_SIZE = 32;            // the two names inside the header
inline constexpr DWORD IMD_NO_TEXT = 0xFFFFFFFFu;          // a text offset meaning "none"
inline constexpr DWORD IMD_TEXT_ENTRY_MAX = 2048;          // largest L: 2047 bytes and the NUL
inline constexpr DWORD IMD_TEXT_LENGTH_SIZE = 4;           // the L before each text entry

inline constexpr char IMD_NCC_FILE_NAME[] = "Ncc.imdn";
inline constexpr char IMD_PHRASE_FILE_NAME[] = "ImdPhrInfo.imph";
inline constexpr char IMD_TEXT_TABLE_FILE_NAME[] = "ImdTxtTabl.imtt";

// Phrase flags (the phrase record's flag word).
inline constexpr DWORD IMD_PHRASE_GROUP = 0x80000000u;        // starts a group
inline constexpr DWORD IMD_PAGE_NORMAL = 0x08000000u;         // starts a normal page
inline constexpr DWORD IMD_PAGE_FRONT = 0x04000000u;          // starts a front page (label)
inline constexpr DWORD IMD_PAGE_SPECIAL = 0x02000000u;        // starts a special page (label)
inline constexpr DWORD IMD_PAGE_AUTO = 0x01000000u;           // normal page numbered automatically
inline constexpr DWORD IMD_PAGE_KIND_MASK = 0x0E000000u;      // a page of any kind
inline constexpr DWORD IMD_PAGE_NUMBER_MASK = 0x00FFFFFFu;    // number of a normal page

/// The flags without the group start.
constexpr DWORD WithoutGroupStart(DWORD flags) noexcept
{
    return flags & ~IMD_PHRASE_GROUP;
}

// Last-error codes reported by CIntermediateBook::GetImdLastError; stored by callers.
inline constexpr int IMDERR_NONE = 0;
inline constexpr int IMDERR_READ = 1;             // a read failed (record, text or header)
inline constexpr int IMDERR_WRITE = 2;            // a write failed
inline constexpr int IMDERR_SHORT_READ = 3;       // fewer bytes than one record were read
inline constexpr int IMDERR_SHORT_WRITE = 4;      // fewer bytes than one record were written
inline constexpr int IMDERR_OPEN = 7;             // a project file cannot be opened or created
inline constexpr int IMDERR_MARK_EXISTS = 8;      // mark already there, or divide at the first phrase
inline constexpr int IMDERR_NOT_JOINABLE = 11;    // phrases not neighbours, other audio, or apart
inline constexpr int IMDERR_BAD_ID = 12;          // a record id of 0 or below
inline constexpr int IMDERR_ID_BEYOND_END = 13;   // a record id beyond the end of its file
inline constexpr int IMDERR_ALREADY_OPEN = 14;
inline constexpr int IMDERR_NOT_OPEN = 15;
inline constexpr int IMDERR_READ_ONLY = 16;
inline constexpr int IMDERR_OLD_VERSION = 17;     // "Ncc.imdn" of an older version
inline constexpr int IMDERR_NO_MARK = 19;         // no page or group start to delete
inline constexpr int IMDERR_OUT_OF_RANGE = 20;    // division point outside, or a bad page kind
inline constexpr int IMDERR_NOT_NEIGHBOURS = 21;  // sections to join are not neighbours
inline constexpr int IMDERR_DELETED_PHRASE = 25;  // a deleted or foreign phrase, or no phrase
inline constexpr int IMDERR_DELETED_SECTION = 26; // a deleted section where a live one is needed
inline constexpr int IMDERR_GROUP_AT_FIRST = 27;  // group start asked for on a first phrase

/// The header of "Ncc.imdn" (212 bytes at offset 0), in file order. A value-initialised
/// record is all zero, like the bytes of a zeroed record; NewProjectData gives the header
/// of a new project.
struct IMD_PROJECT_DATA {
    DWORD dwMagic = 0;             // IMD_PROJECT_MAGIC
    DWORD dwHeaderSize = 0;        // 212
    DWORD dwSectionSize = 0;       // 60
    DWORD dwPhraseSize = 0;        // 44
    DWORD dwReserved16 = 0;        // 20 at creation; never read
    DWORD dwUser[4] = {};          // the caller's four values, stored unchanged
    char szTextTableName[IMD_FILE_NAME_SIZE] = {};   // NUL-terminated
    char szPhraseFileName[IMD_FILE_NAME_SIZE] = {};  // NUL-terminated
    DWORD dwFormat = 0;            // recording format code 1..5
    DWORD dwBitRate = 0;
    DWORD dwSampleRate = 0;
    DWORD dwChannels = 0;
    DWORD dwVolume = 0;            // this volume of a set of several books, 0: none (zero before)
    DWORD dwVolumes = 0;           // the volumes of that set, 0: not known
    DWORD dwReserved124[2] = {};
    int iFirstSecID = 0;           // 0: no section
    int iLastSecID = 0;
    DWORD dwSectionCount = 0;
    DWORD dwMaxPage = 0;           // highest normal page of the book, 0: none
    DWORD dwReserved148 = 0;
    DWORD dwLastAudioNo = 0;       // last audio file number handed out
    DWORD dwAudioDirOfs = 0;   // none: the project directory
    DWORD dwTitleOfs = 0;
    DWORD dwAuthorOfs = 0;
    DWORD dwSourceOfs = 0;
    DWORD dwPublisherOfs = 0;
    DWORD dwLanguageOfs = 0;
    DWORD dwAudioSizeLow = 0;      // total size of the audio files, low 32 bits
    DWORD dwIdentifierOfs = 0;
    DWORD dwCharsetOfs = 0;
    DWORD dwNarratorOfs = 0;
    DWORD dwGenreOfs = 0;
    DWORD dwGenreSchemeOfs = 0;
    DWORD dwProducerOfs = 0;
    DWORD dwAudioSizeHigh = 0;     // high 32 bits
};

/// A section (heading) record of "Ncc.imdn" (60 bytes), in file order.
struct IMD_SECTION_DATA {
    int iOwnID = 0;                // 0: a deleted record
    int iPrevID = 0;               // 0: the first section
    int iNextID = 0;               // 0: the last section
    int iLevel = 0;                // heading level 1..6
    int iFirstPhrID = 0;           // 0: no phrase
    int iLastPhrID = 0;
    DWORD dwPhraseCount = 0;
    int iMaxPage = 0;              // highest normal page; -1: no page; 0: front/special only
    DWORD dwGroupCount = 0;        // phrases carrying the group bit
    DWORD dwDuration = 0;          // ms: sum of (end - start) over the phrases
    DWORD dwHeadingOfs = 0;    // escaped heading text
    DWORD dwSecondOfs = 0;     // second text, stored as given
    DWORD dwThirdOfs = 0;
    DWORD dwCopyRight = 0;         // copyright marks 0x2, 0x4, 0x8
    DWORD dwElapsed = 0;           // ms from the start of the book to this section
};

/// A phrase record of "ImdPhrInfo.imph" (44 bytes), in file order.
struct IMD_PHRASE_DATA {
    int iOwnID = 0;                // 0: a deleted record
    int iPrevID = 0;               // previous phrase of the same section, 0: first
    int iNextID = 0;               // next phrase of the same section, 0: last
    DWORD dwMark = 0;              // the caller's mark value
    DWORD dwStart = 0;             // ms in the audio file
    DWORD dwInner = 0;             // ms from the start, at most end - start; 0: none
    DWORD dwEnd = 0;               // ms in the audio file
    DWORD dwFlags = 0;             // IMD_PHRASE_GROUP, IMD_PAGE_*
    DWORD dwAudioNameOfs = 0;  // audio file name, relative to the audio directory
    DWORD dwPageTextOfs = 0;   // escaped label of a front or special page
    DWORD dwPhraseStrOfs = 0;  // phrase string, stored as given
};

/// A navigation cursor: copies of the current section and phrase records and the
/// attribute of the position (CPhraseInfo flags). Section id 0 is the head of the book,
/// -2 its end; phrase id 0 is the section position itself.
struct IMD_SECPHR_DATA {
    IMD_SECTION_DATA section;
    IMD_PHRASE_DATA phrase;
    DWORD dwAttribute = 0;
};

/// Project information exchanged with callers (owned by the caller).
struct IMDBOOK_PRJ_INFO {
    DWORD dwUser[4] = {};          // header words 20..32, stored unchanged
    DWORD dwFormat = 0;
    DWORD dwBitRate = 0;
    DWORD dwSampleRate = 0;
    DWORD dwChannels = 0;
    DWORD dwSectionCount = 0;      // reported only
    DWORD dwMaxPage = 0;           // reported only
    DWORD dwVolume = 0;            // this volume of a set of several books, 0: none
    DWORD dwVolumes = 0;           // the volumes of that set, 0: not known
    CString strTitle;
    CString strAuthor;
    CString strSource;
    CString strPublisher;
    CString strLanguage;
    CString strIdentifier;
    CString strCharset;
    CString strNarrator;
    CString strGenre;
    CString strGenreScheme;
    CString strProducer;
};

/// One section as callers see it.
struct IMDBOOK_SEC_INFO {
    int iSectionID = 0;
    int iLevel = 0;
    DWORD dwPhraseCount = 0;
    DWORD dwDuration = 0;          // ms
    DWORD dwGroupCount = 0;
    int iMaxPage = 0;              // -1: no page
    DWORD dwCopyRight = 0;
    CString strHeading;            // as stored: escaped
    CString strSecond;
};

/// One phrase as callers see it. An empty audio name means a phrase without audio.
struct IMDBOOK_PHR_INFO {
    int iPhraseID = 0;
    DWORD dwMark = 0;
    DWORD dwStart = 0;             // ms
    DWORD dwInner = 0;             // ms from the start
    DWORD dwEnd = 0;               // ms
    DWORD dwFlags = 0;
    CString strAudioName;
    CString strPageText;
    CString strPhraseString;
};

/// Totals of the open book, kept in memory (24 bytes of counters).
struct IMDBOOK_ITEM_INFO {
    DWORD dwTotalTime = 0;         // ms
    DWORD dwNormalPages = 0;
    DWORD dwSpecialPages = 0;
    DWORD dwFrontPages = 0;
    DWORD dwGroupStarts = 0;
    DWORD dwPhrases = 0;
};

namespace kelm::book {

/// Field-by-field little-endian codecs of the three record kinds. Encoding fills exactly
/// the record's size; decoding reads exactly it and never looks past the span.
void EncodeProjectData(const IMD_PROJECT_DATA& header, std::span<BYTE, IMD_PROJECT_DATA_SIZE> out) noexcept;
void DecodeProjectData(std::span<const BYTE, IMD_PROJECT_DATA_SIZE> in, IMD_PROJECT_DATA& header) noexcept;
void EncodeSectionData(const IMD_SECTION_DATA& section, std::span<BYTE, IMD_SECTION_DATA_SIZE> out) noexcept;
void DecodeSectionData(std::span<const BYTE, IMD_SECTION_DATA_SIZE> in, IMD_SECTION_DATA& section) noexcept;
void EncodePhraseData(const IMD_PHRASE_DATA& phrase, std::span<BYTE, IMD_PHRASE_DATA_SIZE> out) noexcept;
void DecodePhraseData(std::span<const BYTE, IMD_PHRASE_DATA_SIZE> in, IMD_PHRASE_DATA& phrase) noexcept;

/// A header with every text offset "none" and everything else zero.
IMD_PROJECT_DATA EmptyProjectData() noexcept;
/// The header of a new project: the magic, the record sizes, the names of the text table
/// and the phrase file, every text offset "none"; no section and no text yet.
IMD_PROJECT_DATA NewProjectData() noexcept;

/// Encodes one text-table entry into the start of out: L = length + 1, the text cut to
/// 2,047 bytes (a caller that must not split a character cuts it first), then its NUL.
/// Returns the entry's size in bytes.
DWORD EncodeTextEntry(std::string_view text, std::span<BYTE, IMD_TEXT_LENGTH_SIZE + IMD_TEXT_ENTRY_MAX> out) noexcept;

/// The twelve text offsets of a header (audio directory first, then the eleven project
/// texts in IMDBOOK_PRJ_INFO order), so that callers can walk them.
std::span<DWORD IMD_PROJECT_DATA::* const> ProjectTextOffsets() noexcept;

/// Escapes "&", "<", ">", the double quote and "'" exactly once, walking CP932 characters:
/// earlier escapes are undone first, so raw and escaped input give the same result. A
/// numeric character reference ("&#233;", a character the project's code page cannot hold)
/// is kept as it stands. The stored form of project information, headings and page labels.
void EscapeStoredText(CString& text);

}  // namespace kelm::book
