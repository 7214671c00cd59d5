// The plain records that carry a DAISY book's data between the NCC and SMIL readers and
// writers and the object models and analysers above them: the book's metadata, one NCC
// navigation element and its link details, a SMIL file's head and one SMIL phrase element.
// Every record copies by value (texts included); none is shared between threads.
#pragma once

#include "lib/book/CBookList.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

/// A book's metadata, filled from an NCC head or from an export's title information.
/// Numbers are 32-bit; texts are CP932 bytes as the file or the caller gave them.
class CBookInformation {
public:
    /// Every text empty, every number 0 (Init).
    CBookInformation();
    CBookInformation(const CBookInformation&) = default;
    CBookInformation& operator=(const CBookInformation&) = default;
    virtual ~CBookInformation();

    /// Empties every text and zeroes every number, so a record reused for another book
    /// carries nothing of the last one over.
    void Init();

    void SetTitle(LPCSTR text) { m_strTitle = text; }
    void SetAuthor(LPCSTR text) { m_strAuthor = text; }
    void SetSource(LPCSTR text) { m_strSource = text; }
    void SetIdentifier(LPCSTR text) { m_strIdentifier = text; }
    void SetPublisher(LPCSTR text) { m_strPublisher = text; }
    void SetGenerator(LPCSTR text) { m_strGenerator = text; }
    void SetGenre(LPCSTR text) { m_strGenre = text; }
    void SetGenreScheme(LPCSTR text) { m_strGenreScheme = text; }
    void SetLanguage(LPCSTR text) { m_strLanguage = text; }
    void SetCharset(LPCSTR text) { m_strCharset = text; }
    void SetNarrator(LPCSTR text) { m_strNarrator = text; }
    void SetProducer(LPCSTR text) { m_strProducer = text; }
    void SetScriptFile(LPCSTR text) { m_strScriptFile = text; }
    void SetScriptType(LPCSTR text) { m_strScriptType = text; }
    /// Whether the navigation file is HTML rather than XML (read leniently).
    void SetHtml(bool html) noexcept { m_bHtml = html; }
    bool IsHtml() const noexcept { return m_bHtml; }

    LPCSTR GetTitle() const noexcept { return m_strTitle; }
    LPCSTR GetAuthor() const noexcept { return m_strAuthor; }
    LPCSTR GetSource() const noexcept { return m_strSource; }
    LPCSTR GetIdentifier() const noexcept { return m_strIdentifier; }
    LPCSTR GetPublisher() const noexcept { return m_strPublisher; }
    LPCSTR GetGenerator() const noexcept { return m_strGenerator; }
    LPCSTR GetGenre() const noexcept { return m_strGenre; }
    LPCSTR GetGenreScheme() const noexcept { return m_strGenreScheme; }
    LPCSTR GetLanguage() const noexcept { return m_strLanguage; }
    LPCSTR GetCharset() const noexcept { return m_strCharset; }
    LPCSTR GetNarrator() const noexcept { return m_strNarrator; }
    LPCSTR GetProducer() const noexcept { return m_strProducer; }
    LPCSTR GetScriptFile() const noexcept { return m_strScriptFile; }
    LPCSTR GetScriptType() const noexcept { return m_strScriptType; }

    DWORD m_dwDepth = 0;          ///< deepest heading level ("ncc:depth")
    DWORD m_dwTotalTime = 0;      ///< playing time, ms; (DWORD)-1 when the head gives none
    DWORD m_dwMaxPageNormal = 0;  ///< "ncc:maxPageNormal"
    DWORD m_dwPageNormal = 0;     ///< "ncc:pageNormal"
    DWORD m_dwPageFront = 0;      ///< "ncc:pageFront"
    DWORD m_dwPageSpecial = 0;    ///< "ncc:pageSpecial"
    DWORD m_dwTocItems = 0;       ///< "ncc:tocItems"
    DWORD m_dwReserved1 = 0;      ///< kept in the record; nothing sets it
    DWORD m_dwReserved2 = 0;      ///< kept in the record; nothing sets it
    DWORD m_dwSetSize = 0;        ///< volumes of the set (second number of "ncc:setinfo")
    DWORD m_dwSetNumber = 0;      ///< this volume (first number of "ncc:setinfo")
    DWORD m_dwNccFileSize = 0;    ///< bytes of the ncc.html read
    DWORD m_dwScriptCount = 0;    ///< "prod:TeskcriptNum"

private:
    CString m_strTitle;
    CString m_strAuthor;
    CString m_strSource;
    CString m_strIdentifier;
    CString m_strPublisher;
    CString m_strGenerator;
    CString m_strGenre;
    CString m_strGenreScheme;
    CString m_strLanguage;
    CString m_strCharset;
    CString m_strNarrator;
    CString m_strProducer;
    CString m_strScriptFile;
    CString m_strScriptType;
    bool m_bHtml = false;
};

/// Kind flags of an NCC element (m_wFlags of CDaisyElement and CDaisyInformation).
inline constexpr WORD DAISY_ELEMENT_HEADING = 0x0001;
inline constexpr WORD DAISY_ELEMENT_PAGE_NORMAL = 0x0002;
inline constexpr WORD DAISY_ELEMENT_PAGE_FRONT = 0x0004;
inline constexpr WORD DAISY_ELEMENT_PAGE_SPECIAL = 0x0008;
inline constexpr WORD DAISY_ELEMENT_PAGE_ANY = 0x000E;   ///< a span whose page kind is not settled yet
inline constexpr WORD DAISY_ELEMENT_GROUP = 0x0010;
inline constexpr WORD DAISY_ELEMENT_OTHER = 0x0020;      ///< the system's own script element
// Spans that are no pages: kinds of their own outside the heading and page bits, so they
// never join the heading or page chain and their text is never a page number.
inline constexpr WORD DAISY_ELEMENT_NOTEREF = 0x0100;    ///< span of class noteref
inline constexpr WORD DAISY_ELEMENT_SIDEBAR = 0x0200;    ///< span of class sidebar
inline constexpr WORD DAISY_ELEMENT_PRODNOTE = 0x0400;   ///< span of class optional-prodnote
inline constexpr WORD DAISY_ELEMENT_NOTE_ANY = 0x0700;   ///< any of the three
inline constexpr WORD DAISY_ELEMENT_LAST = 0x4000;       ///< last element of the file
inline constexpr WORD DAISY_ELEMENT_FIRST = 0x8000;      ///< first element of the file

/// State bits of an NCC element (m_byState).
inline constexpr BYTE DAISY_STATE_REL = 0x01;            ///< the link carries rel
inline constexpr BYTE DAISY_STATE_NO_AUDIO = 0x10;       ///< no audio of its own
inline constexpr BYTE DAISY_STATE_AUDIO = 0x20;          ///< has audio
inline constexpr BYTE DAISY_STATE_AUDIO_SETTLED = 0x40;
inline constexpr BYTE DAISY_STATE_OFFSET_FIXED = 0x80;   ///< phrase-file offset fixed

/// One navigation element of an NCC as a node of the NCC object model's element lists.
/// The base carries the kind flags and the list and chain links; copying copies them too
/// (a copy must be re-initialised before it is linked anywhere). Positions are byte
/// offsets in ncc.html; (DWORD)-1 and 0xFFFF mean "not known yet".
class CDaisyElement : public CBookElement {
public:
    CDaisyElement() noexcept = default;
    CDaisyElement(const CDaisyElement&) noexcept = default;
    CDaisyElement& operator=(const CDaisyElement&) noexcept = default;
    ~CDaisyElement() override;

    DWORD m_dwElementNo = 0xFFFFFFFF;         ///< 1-based position in file order
    DWORD m_dwNccPos = 0xFFFFFFFF;            ///< offset of the element's start tag
    DWORD m_dwPhraseFileOffset = 0xFFFFFFFF;  ///< offset of its par in the SMIL file
    DWORD m_dwElapsed = 0xFFFFFFFF;           ///< ms from the book's start
    DWORD m_dwLinkFilePos = 0xFFFFFFFF;       ///< where the href's file part lies
    WORD m_wLinkFileLength = 0xFFFF;
    DWORD m_dwLinkFragmentPos = 0xFFFFFFFF;   ///< where the href's fragment (after "#") lies
    WORD m_wLinkFragmentLength = 0xFFFF;
    DWORD m_dwRelPos = 0xFFFFFFFF;            ///< where the link's rel value lies
    WORD m_wRelLength = 0xFFFF;
    DWORD m_dwOrdinal = 0xFFFFFFFF;           ///< heading ordinal or page number (-1: none)
    BYTE m_byLevel = 255;                     ///< heading level 1-6, 7 for a group
    BYTE m_byState = 0;                       ///< DAISY_STATE_* bits
};

/// The answer record for one NCC element: its numbers and the link texts.
class CDaisyInformation {
public:
    static constexpr int kTextSize = 256;

    /// Kind flags 0x00FF, numbers -1, state 0, texts empty.
    CDaisyInformation() noexcept;
    CDaisyInformation(const CDaisyInformation&) noexcept = default;
    CDaisyInformation& operator=(const CDaisyInformation&) noexcept = default;
    virtual ~CDaisyInformation();

    /// Kind flags 0xFFFF, numbers -1, state 0, texts empty.
    void Init() noexcept;
    /// Compares the kind flags and the six numbers; the texts and the state do not count.
    bool operator==(const CDaisyInformation& other) const noexcept;
    bool operator!=(const CDaisyInformation& other) const noexcept { return !(*this == other); }

    WORD m_wFlags;                   ///< DAISY_ELEMENT_* kind
    DWORD m_dwElementNo;
    DWORD m_dwNccPos;
    DWORD m_dwPhraseFileOffset;
    DWORD m_dwElapsed;
    char m_szRel[kTextSize] = {};         ///< the link's rel value
    char m_szPhraseFile[kTextSize] = {};  ///< the SMIL file named by the href
    char m_szFragment[kTextSize] = {};    ///< the href's fragment
    DWORD m_dwOrdinal;               ///< ordinal or page number
    DWORD m_dwLevel;                 ///< level or kind
    BYTE m_byState;
};

/// The head of one SMIL file. The writer puts the book's title in title and the section
/// heading in caption; the reader puts the file's "dc:title" in caption and its "title"
/// meta in title.
class CSectionInformation {
public:
    /// Both times -1, every text empty (Init).
    CSectionInformation();
    CSectionInformation(const CSectionInformation&) = default;
    CSectionInformation& operator=(const CSectionInformation&) = default;
    virtual ~CSectionInformation();

    void Init();

    void SetGenerator(LPCSTR text) { m_strGenerator = text; }
    void SetTitle(LPCSTR text) { m_strTitle = text; }
    void SetCaption(LPCSTR text) { m_strCaption = text; }
    void SetIdentifier(LPCSTR text) { m_strIdentifier = text; }
    void SetCharset(LPCSTR text) { m_strCharset = text; }
    LPCSTR GetGenerator() const noexcept { return m_strGenerator; }
    LPCSTR GetTitle() const noexcept { return m_strTitle; }
    LPCSTR GetCaption() const noexcept { return m_strCaption; }
    LPCSTR GetIdentifier() const noexcept { return m_strIdentifier; }
    LPCSTR GetCharset() const noexcept { return m_strCharset; }

    DWORD m_dwTotalElapsed = 0xFFFFFFFF;  ///< ms of all earlier SMIL files
    DWORD m_dwTimeInThis = 0xFFFFFFFF;    ///< ms of this file

private:
    CString m_strGenerator;
    CString m_strTitle;
    CString m_strCaption;
    CString m_strIdentifier;
    CString m_strCharset;
};

/// One SMIL phrase element: an audio clip, a text, a par or an anchor.
class CPhraseInformation {
public:
    static constexpr int kTextSize = 260;

    /// Texts empty, the four numbers -1, kind 255 (Init).
    CPhraseInformation() noexcept;
    CPhraseInformation(const CPhraseInformation&) noexcept = default;
    CPhraseInformation& operator=(const CPhraseInformation&) noexcept = default;
    /// Copies `other`; a null record empties both texts and zeroes the four numbers and the
    /// kind.
    CPhraseInformation& operator=(const CPhraseInformation* other) noexcept;
    virtual ~CPhraseInformation();

    void Init() noexcept;

    char m_szSource[kTextSize] = {};  ///< the audio element's src
    char m_szValue[kTextSize] = {};   ///< the element's id, an anchor's href, or a searched value
    DWORD m_dwOffset;            ///< offset of the element's tag in the SMIL file
    DWORD m_dwClipBegin;         ///< ms
    DWORD m_dwClipEnd;           ///< ms
    DWORD m_dwElapsed;           ///< ms; set by the phrase model
    BYTE m_byKind;               ///< element kind of the SMIL reader
};
