// The reader of a book's ncc.html: the head's metadata, and the body's navigation elements
// (headings, pages, groups, note spans, the system's script elements) in either direction,
// with each element's link and text read on demand.
#pragma once

#include <string>
#include <vector>

#include "lib/book/CKELMMLParser.h"
#include "lib/daisy/ISecFileAnalyze.h"
#include "platform/WinSync.h"

/// Results of the NCC reader beside the scanner's own (which pass through unchanged).
inline constexpr int NCC_READ_NO_CLASS = -23;    ///< a span without a class attribute
inline constexpr int NCC_READ_NO_LINK = -26;     ///< no text, no anchor before the end tag, or no known kind
inline constexpr int NCC_READ_TRUNCATED = -28;   ///< the file ends inside its head or body
inline constexpr int NCC_READ_TOO_LONG = -29;    ///< a link's file name or fragment over 255 bytes
inline constexpr DWORD NCC_PAGE_UNREADABLE = static_cast<DWORD>(-30);  ///< page number the scanner failed on

/// Reads any DAISY 2.0 or 2.02 ncc.html, XHTML or HTML 4 (tag, attribute and class names in
/// any case, META left unclosed, metas before a missing <head>, attributes without quotes or
/// values). Owns its scanner; the file handle is the caller's. Texts are the file's bytes
/// with XML references and HTML's named entities decoded in the file's own charset: the
/// first of "ncc:charset", the content type and the XML declaration that the bytes can be
/// in, else the one the bytes show (UTF-8, else Shift_JIS, else iso-8859-1; "utf-8" for
/// ASCII); no other conversion is made. Spans are settled when scanned: the page classes give page
/// kinds, noteref, sidebar and optional-prodnote spans the DAISY_ELEMENT_NOTE_ANY kinds
/// (never a page number), and spans of any other class are no elements. Elements inside a
/// "teskwarn" region (from its start tag to its end tag, nested regions counted) are
/// skipped in both directions. Slots 2, 3 and 4 hold the reader's
/// lock; one caller thread at a time otherwise.
class CNccFileAnalyze : public ISecFileAnalyze {
public:
    CNccFileAnalyze();
    ~CNccFileAnalyze() override;

    /// Starts the scanner at offset (mode 0 from the start, 2 from the end); ends any
    /// skipped region. The end of the file (mode 2, offset 0) is where the forward scan
    /// ends: the first body end tag, else the file's end.
    int StartAnalyze(HANDLE file, DWORD offset, int mode) override;
    /// 0 with the element read; 1 at the body's end tag; -28 when the file ends first.
    int GetNextElement(HANDLE file, CDaisyElement* element) override;
    /// 0 with the element read (the scanner then stands on its start tag); 2 at a body start
    /// tag (the first met going back from where the forward scan ends; BodyStartOffset gives
    /// where);
    /// -28 when the file starts first. Elements are known by their start tags, as
    /// GetNextElement knows them: the two scans meet the same elements after that body
    /// start tag. An element before it (in a damaged file's head, or its earlier body) is
    /// met going forward only.
    int GetPrevElement(HANDLE file, CDaisyElement* element) override;
    /// Where the body start tag lies at which GetPrevElement last gave 2.
    DWORD BodyStartOffset() const noexcept { return m_dwBodyStart; }
    /// Metas from the start of the file up to <body> or </head>; -28 when neither comes.
    /// "dc:source" is the source whatever its scheme; another name with no rule of its own
    /// and the scheme "ISBN" is taken as the source too. The charset is the one the texts
    /// are read in (see the class comment), named by the book or not.
    int GetBookInformation(HANDLE file, CBookInformation* info) override;
    /// Whether the file last read by GetBookInformation is HTML rather than XML: it has no
    /// XML declaration, or a meta of its head is not closed ("<meta ...>").
    bool IsHtml() const noexcept { return m_bHtml; }
    /// The first anchor's href split at the first "#" after a "." (file name, fragment) and
    /// rel, into information's texts (emptied first); the element keeps where each lies. A
    /// part over 255 bytes gives -29 and is not kept. -26 when the element ends first.
    int GetElementInformation(HANDLE file, CDaisyElement* element, CDaisyInformation* information) override;
    /// The anchor's text (text before the anchor does not count), cut to size - 1 bytes on
    /// a whole character; -26 when there is none.
    int GetCharacters(HANDLE file, CDaisyElement* element, char* buffer, int size) override;

private:
    struct Meta;

    /// Steps forward; 0 with the kind, or the scanner's error, or -28 at the end of the file.
    int Next(HANDLE file, int& kind);
    int Prev(HANDLE file, int& kind);
    /// The page number of the span whose start tag is current: read from the items after it.
    DWORD ReadPageNumber(HANDLE file);
    /// The kind of the span, group or heading start tag that is current; 0 when it is no
    /// element. Reads the class of spans and divs.
    WORD ElementKindOfCurrentTag(BYTE& level);
    /// The value of the current tag's attribute `name` (any case), read whole from the file
    /// when the scanner kept only its first 255 bytes; false when there is none.
    bool AttributeValue(HANDLE file, const char* name, std::string& value, DWORD* offset = nullptr);
    /// Reads the head from the start of the file up to <body> or </head>, collecting its
    /// metas (when asked) and settling the file's code page. 0, -28 or the scanner's error.
    int ReadHead(HANDLE file, std::vector<Meta>* metas);
    /// The file's first megabytes, ending before a "<", to judge its charset by; the file
    /// pointer is kept. 0, -3 or an error of ReadBytesAt.
    int ReadCharsetSample(HANDLE file, std::string& sample);
    /// True when the current start tag closes itself ("<name/>").
    bool IsEmptyElementTag(HANDLE file);
    /// The code page of the file's texts; read from its head once per file.
    UINT CodePageOf(HANDLE file);

    CKELMMLParser m_parser;
    CRITICAL_SECTION m_lock;
    int m_iSkipDepth = 0;  ///< teskwarn regions open around the forward scan
    DWORD m_dwBodyStart = 0;  ///< the body start tag the backward scan stopped at
    HANDLE m_hCodePageFile = INVALID_HANDLE_VALUE;
    UINT m_uCodePage = 0;
    std::string m_strCharset;  ///< the charset the texts are read in
    bool m_bHtml = false;
};
