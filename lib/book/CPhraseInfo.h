// The position record of every navigation over a book: a project, a DAISY book, a table
// of contents or an audio CD all describe their cursor in a CPhraseInfo.
#pragma once

#include <memory>

#include "lib/book/CProtoElement.h"
#include "platform/WinTypes.h"

// Kinds of position (m_dwFlags). A reader sets one kind value, or one or more element
// kinds (0x40..0x800), plus PHRINFO_REL_LINK where it applies.
inline constexpr DWORD PHRINFO_TITLE = 0x00000001u;          // the title phrase
inline constexpr DWORD PHRINFO_HEADING = 0x00000002u;        // first phrase of a heading
inline constexpr DWORD PHRINFO_AUDIO = 0x00000004u;          // an ordinary audio phrase
inline constexpr DWORD PHRINFO_TAIL = 0x00000010u;           // after the last phrase
inline constexpr DWORD PHRINFO_HEAD = 0x00000020u;           // before the first phrase
inline constexpr DWORD PHRINFO_SECTION = 0x00000040u;        // on a heading (section) itself
inline constexpr DWORD PHRINFO_GROUP = 0x00000080u;          // on a group start
inline constexpr DWORD PHRINFO_PAGE_NORMAL = 0x00000100u;
inline constexpr DWORD PHRINFO_PAGE_FRONT = 0x00000200u;
inline constexpr DWORD PHRINFO_PAGE_SPECIAL = 0x00000400u;
inline constexpr DWORD PHRINFO_OTHER_MARK = 0x00000800u;     // another marked element
inline constexpr DWORD PHRINFO_ANCHOR_OPEN = 0x00001000u;    // an anchor opens in the phrase file
inline constexpr DWORD PHRINFO_ANCHOR_CLOSE = 0x00002000u;   // an anchor closes
inline constexpr DWORD PHRINFO_REL_LINK = 0x80000000u;       // the element carries a rel link
inline constexpr DWORD PHRINFO_NAVIGATION_MASK = 0x00000FC0u;  // on an element, not on audio
inline constexpr DWORD PHRINFO_ENDS_MASK = PHRINFO_TAIL | PHRINFO_HEAD;

/// One position in a book: the audio file and clip of a phrase, or a heading, page or
/// group element, or the head or tail. Copyable (paths and captions are deep-copied); it
/// is a CProtoElement so that positions can be kept in lists. One thread at a time.
///
/// The three position numbers mean what the reader that filled the record says: a project
/// gives file index 0, section id, phrase id; a DAISY book the NCC element number, the
/// element's byte position in the NCC and the phrase's byte position in its SMIL file; an
/// audio CD 0, the track and the phrase number in the track.
class CPhraseInfo : public CProtoElement {
public:
    CPhraseInfo() noexcept = default;
    /// Copies the path, the caption and every value.
    CPhraseInfo(const CPhraseInfo& other);
    ~CPhraseInfo() override;

    /// Frees both texts and zeroes every value and the flags.
    void Delete() noexcept;
    /// Copies the path, the caption and every value (list links stay as they are).
    CPhraseInfo& operator=(const CPhraseInfo& other);
    /// Equal flags, and then either a head or tail position (whatever the numbers) or the
    /// same three position numbers.
    bool operator==(const CPhraseInfo& other) const noexcept;
    bool operator!=(const CPhraseInfo& other) const noexcept { return !(*this == other); }

    /// Stores a copy of the CP932 text; null stores "". The buffer is kept when the text
    /// with its NUL fits, else reallocated. A text of more than 65,534 bytes is cut at a
    /// character boundary, since the capacity is a 16-bit count.
    void SetFilePath(const char* path);
    void SetCaption(const char* caption);
    /// The stored texts; "" when none was set.
    const char* GetFilePath() const noexcept { return m_pszFilePath ? m_pszFilePath.get() : ""; }
    const char* GetCaption() const noexcept { return m_pszCaption ? m_pszCaption.get() : ""; }

    std::unique_ptr<char[]> m_pszFilePath;  ///< audio path (or element fragment), owned
    WORD m_wFilePathSize = 0;               ///< capacity of m_pszFilePath in bytes
    std::unique_ptr<char[]> m_pszCaption;   ///< caption text, owned
    WORD m_wCaptionSize = 0;                ///< capacity of m_pszCaption in bytes
    DWORD m_dwClipBegin = 0;     ///< clip start in the audio file, ms (-1: unknown)
    DWORD m_dwReserved = 0;      ///< always 0 from the readers of the system
    DWORD m_dwClipEnd = 0;       ///< clip end in the audio file, ms (-1: unknown)
    DWORD m_dwElapsed = 0;       ///< ms from the start of the book (-1: not computed)
    DWORD m_dwCarried = 0;       ///< carried along by copies; no reader of the system sets it
    DWORD m_dwFlags = 0;         ///< PHRINFO_* kind bits
    WORD m_wHeadingLevel = 0;    ///< heading level on a section; else low 16 bits of the phrase id
    WORD m_wPageNo = 0;          ///< low 16 bits of the page number on a normal page
    DWORD m_dwElementNo = 0;     ///< first position number (project: file index 0)
    DWORD m_dwSectionNo = 0;     ///< second position number (project: section id)
    DWORD m_dwPhraseNo = 0;      ///< third position number (project: phrase id)
    DWORD m_dwExtraNo = 0;       ///< the holder's own word (export: heading level;
                                 ///< bookmarks: bookmark number, -1 when none)

private:
    static void StoreText(std::unique_ptr<char[]>& buffer, WORD& capacity, const char* text);
    /// Copies another record's text; a record without one leaves none here either.
    static void CopyText(std::unique_ptr<char[]>& buffer, WORD& capacity, const char* source);
};
