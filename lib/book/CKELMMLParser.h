// The library's own scanner for the XML and XHTML files of a DAISY book (ncc.html, the SMIL
// files, disc information pages). It never builds a tree: it steps through an open file one
// markup item at a time, forwards or backwards, and finds tags by name or attribute value.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "lib/book/CKELMMLAttrs.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// Item kinds returned by the steps.
inline constexpr int KELMML_ITEM_NONE = 0;
inline constexpr int KELMML_ITEM_START = 1;  ///< start or empty-element tag, declaration, comment, PI
inline constexpr int KELMML_ITEM_END = 2;    ///< end tag, or the end of an empty-element tag
inline constexpr int KELMML_ITEM_TEXT = 4;   ///< a run of at most 255 bytes of text

/// Statuses and results.
inline constexpr int KELMML_OK = 0;
inline constexpr int KELMML_END_OF_FILE = 1;
inline constexpr int KELMML_START_OF_FILE = 2;
inline constexpr int KELMML_SEEK_FAILED = -2;
inline constexpr int KELMML_SIZE_FAILED = -3;
inline constexpr int KELMML_READ_FAILED = -4;
inline constexpr int KELMML_NO_ITEM = -30;         ///< ParseSpecifiedOffset: nothing readable there
inline constexpr int KELMML_NOT_FOUND_PREV = -40;  ///< name searches, backward value search
inline constexpr int KELMML_NOT_FOUND_NEXT = -41;  ///< forward value search, search by halving
inline constexpr int KELMML_MALFORMED = -100;      ///< "<" without a name, a tag without ">", a tag over kMaxItemBytes

namespace kelm::book::xmlscan {

/// One classified item: what the scanner keeps of its current item.
struct Item {
    std::array<char, 512> name{};  ///< tag name (cut to 511 bytes) or the text run, NUL-terminated
    std::string raw;               ///< the tag's bytes, "<" through ">"; empty for text
    DWORD offset = 0;
    DWORD length = 0;
    DWORD attrStart = 0;  ///< distance from "<" to the blank after the name; 0: no attributes
    int kind = KELMML_ITEM_NONE;
};

/// The scanner's copy of part of its file, reloaded where a step needs other bytes.
struct Window {
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD fileSize = 0;
    std::vector<char> bytes;  ///< kWindowSize bytes, grown for a longer tag
    DWORD offset = 0;         ///< file offset of bytes[0]
    DWORD length = 0;         ///< bytes held; 0 after a failed read
};

}  // namespace kelm::book::xmlscan

/// Scanner over a file handle the caller opened and closes. It keeps a window of the file
/// (kWindowSize bytes, grown for a longer tag) and the current item: its kind, offset,
/// name (or text) and raw bytes, so the current tag's attributes can be read at any time.
///
/// The markup it knows, which every step and search follows alike:
///   (1) An item starting with "<" is a tag and runs through the first ">" after it
///       (quotes do not hide a ">"). "</" starts an end tag; any other tag, also "<!...>"
///       and "<?...?>", is a start tag named by what follows "<" up to white space, "/" or
///       ">" (white space after "<" skipped), cut to 511 bytes. A tag with no name, with no
///       ">" before the end of the file, or longer than kMaxItemBytes is malformed (-100).
///   (2) Anything else is text up to the next "<", returned in runs of at most 255 bytes.
///   (3) Backward steps return exactly the items of forward steps, in reverse order: the
///       text runs are cut at the same places (an empty-element tag's extra end is a
///       forward-step event only).
/// White space is space, tab, CR and LF. Entities are not decoded; names compare with case.
/// Offsets are absolute byte offsets; files of 4 GiB or more are refused (-3).
///
/// One thread drives a scanner at a time; attribute parsing also holds the scanner's lock.
class CKELMMLParser : public virtual CKELMMLAttrs {
public:
    static constexpr DWORD kWindowSize = 1024;
    static constexpr int kNameSize = 512;
    static constexpr DWORD kMaxTextRun = 255;
    static constexpr DWORD kMaxItemBytes = 1u << 20;
    /// Longest search pattern; a longer one is refused (the search reports "not found").
    static constexpr size_t kMaxPatternLength = 255;

    CKELMMLParser();
    ~CKELMMLParser() override;
    CKELMMLParser(const CKELMMLParser&) = delete;
    CKELMMLParser& operator=(const CKELMMLParser&) = delete;

    /// (Re)starts on a file at an offset: method FILE_BEGIN (0), FILE_CURRENT (1) or FILE_END
    /// (2); offset -1 with method 0 also means the end of the file. Nothing is current: the
    /// next forward step reads the item at the offset, a backward step the one ending there.
    /// 0; -3 the size cannot be had; -2 the offset lies outside the file or the method is
    /// unknown; -4 the window cannot be read.
    int ParseFirstXMLFile(HANDLE file, LONG offset, DWORD method);
    /// The next item after the current one; its kind, or 0 with *status (may be null) 1 at
    /// the end of the file, -2, -4 or -100. Right after an empty-element tag the step
    /// returns 2 once without moving (same name and offset).
    int ParseNextXMLFile(HANDLE file, int* status);
    /// The item that ends where the current one begins; 0 with *status 2 when the current
    /// item is the first of the file, else as ParseNextXMLFile.
    int ParsePrevXMLFile(HANDLE file, int* status);
    /// Classifies the item at the start of a caller's buffer (length bytes, all there is):
    /// sets the name, returns the kind and *itemLength; 0 with *status -100 when the buffer
    /// ends inside a tag or the tag has no name, 1 for an empty buffer.
    int SetNextElementName(LPCSTR buffer, DWORD length, DWORD* itemLength, int* status);
    /// Classifies the item of a caller's buffer that ends at index `before` (the byte just
    /// before the current item); it starts at before + 1 - *itemLength. Status 2 when
    /// before is -1 (nothing before), -100 as above.
    int SetPrevElementName(LPCSTR buffer, DWORD before, DWORD* itemLength, int* status);
    /// Makes the item that starts at `offset` current (the current item's own offset changes
    /// nothing). 0; -30 no item there (end of file, malformed); -2, -4. With move 0 the
    /// scanner's state and the file pointer are restored, so only the result tells.
    int ParseSpecifiedOffset(HANDLE file, DWORD offset, int move);

    /// Attribute syntax of the files read from here on: XML (after construction) wants every
    /// value in quotes; with html set, values without quotes (up to white space or the tag's
    /// ">"; a "/" just before that ">" closes the tag) and attributes without a value (whose
    /// value is then their own name, at the name's offset) are read too, as HTML 4 allows.
    void SetHtmlSyntax(bool html) noexcept { m_bHtmlSyntax = html; }

    /// Reads every attribute of the current start tag into the attribute list (emptied
    /// first); returns the count. Attribute: name up to white space, "=", "/" or ">"; "=";
    /// a value in single or double quotes. An attribute without "=" or without quotes, or
    /// whose closing quote is missing, ends the scan (those before it stay), unless the
    /// HTML syntax is set (SetHtmlSyntax). Texts are cut to 255 bytes; offsets and lengths
    /// are those of the whole name and value in the file. Attributes beyond the pool of
    /// kPoolSize are dropped.
    int ParseCurBufferAttrs();
    /// Appends the first attribute of the current tag whose name begins with `name` (ASCII
    /// letters without regard to case) to the list, emptied first when clear != 0; returns
    /// the count of the list (unchanged when there is none).
    int ParseCurBufferQName(LPCSTR name, int clear);
    int GetAttrLength();
    /// Name / value of the 1-based attribute; null outside 1..count.
    LPCSTR GetAttrQName(int index);
    LPCSTR GetAttrValue(int index);
    /// File offset of the attribute's name / value's first byte; 0 outside 1..count.
    DWORD GetAttrQNameOffset(int index);
    DWORD GetAttrValueOffset(int index);

    /// Name of the current tag, or the bytes of the current text run (NUL-terminated).
    LPCSTR GetName() const noexcept { return m_current.item.name.data(); }
    /// Offset of the current item's first byte.
    DWORD GetOffset() const noexcept { return m_current.item.offset; }
    /// Offset just after the current item.
    DWORD GetNextOffset() const noexcept { return m_current.item.offset + m_current.item.length; }

    /// The next (at or after offset) / previous (before offset) start tag named exactly
    /// `name` (null: the last name searched), by Boyer-Moore over the file; the tag becomes
    /// current as a step would make it (move 0: everything is restored). A "<name" inside
    /// another tag (a comment, say) is no tag and is passed over. 0; -40 none; -2, -4.
    int ParseNextSpecifiedName(LPCSTR name, HANDLE file, DWORD offset, int move);
    int ParsePrevSpecifiedName(LPCSTR name, HANDLE file, DWORD offset, int move);
    /// The next / previous start tag having an attribute whose whole value equals `value`
    /// (null: the last value searched), searched from a match of the value at or after /
    /// before offset; it becomes current with its attributes read. 0; -41 (next) or -40
    /// (previous) none; -2, -4.
    int ParseNextSpecifiedValue(LPCSTR value, HANDLE file, DWORD offset, int move);
    int ParsePrevSpecifiedValue(LPCSTR value, HANDLE file, DWORD offset, int move);
    /// Does nothing; 0.
    int ParseNextSpecifiedQName(LPCSTR name, HANDLE file, DWORD offset, int move);
    /// Search by halving in a file whose occurrences of `prefix` (null: the last one) are
    /// followed by hexadecimal numbers rising with the offset. *offset (set to -1 first)
    /// receives the offset of the occurrence bearing `wanted`, or a lower bound at most
    /// 512,000 bytes before it from which the caller scans forward. 0; -41 when the prefix
    /// is missing, the numbers are all 0 or fall, or wanted lies outside them; -2, -4. The
    /// scanner's state and the file pointer are always restored.
    int ParseBSearchSpecifiedValue(LPCSTR prefix, int wanted, HANDLE file, DWORD* offset);

private:
    struct SearchRecords;

    /// Makes `file` the scanner's file, taking its size, at offset 0 with nothing current.
    /// 0 or -3.
    int TakeFile(HANDLE file);
    /// TakeFile unless `file` already is the scanner's file.
    int Attach(HANDLE file);
    void MakeCurrent(const kelm::book::xmlscan::Item& item);
    template <bool Forward>
    int SearchName(LPCSTR name, HANDLE file, DWORD offset, int move);
    template <bool Forward>
    int SearchValue(LPCSTR value, HANDLE file, DWORD offset, int move);

    struct CurrentItem {
        kelm::book::xmlscan::Item item;
        int lastKind = KELMML_ITEM_NONE;  ///< kind of the last step (2 after the extra end)
        bool present = false;             ///< false until a step or search made an item current
    };

    CurrentItem m_current;
    kelm::book::xmlscan::Window m_window;
    std::unique_ptr<SearchRecords> m_pSearch;
    bool m_bHtmlSyntax = false;
    CRITICAL_SECTION m_lock;
};
