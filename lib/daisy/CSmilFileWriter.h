// The writer of a book's SMIL files: bytes in the book's character set, CR LF line ends,
// one TAB per level of nesting, texts and attribute values escaped once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/book/CKELMMLWriter.h"
#include "lib/daisy/DaisyXmlOutput.h"
#include "lib/daisy/ISmilFileCreate.h"

/// Writes one SMIL file through its own buffered element writer into the caller's file.
///
/// The elements opened inside the body's outer seq are kept on a stack (par, then the
/// par's inner seq, an anchor's own seq and the anchor), so every end tag matches its
/// start tag whatever order the caller asks for:
/// (1) a par closes everything still open and is the bottom of the stack;
/// (2) an audio clip goes into the innermost open seq or anchor, opening the par's inner
///     seq when the par is on top; with no par open it is refused (-62);
/// (3) an anchor opens a seq of its own and the a element on top of whatever is open; its
///     close ends both, so the clips after it open a new inner seq when nothing else is
///     open; a close with no anchor on top is refused (-62) and writes nothing;
/// (4) the tail closes the stack innermost first.
/// Indentation follows the stack: a par at one tab, each level of nesting one more.
class CSmilFileWriter : public ISmilFileCreate {
public:
    CSmilFileWriter();
    ~CSmilFileWriter() override;

    /// Ready for a new file, as a new writer would be: nothing left from the last file
    /// (its bytes, its phrase count, its open elements) reaches the next. The buffer is
    /// kept when it is empty, so a book's files do not each make one anew.
    void Restart();

    void GetSmilFileName(LPCSTR folder, int number, LPSTR fullPathOut, LPSTR nameOut) override;
    int CreateHead(HANDLE file, const CSectionInformation* info) override;
    int CreateBodyHead(HANDLE file, const CSectionInformation* info) override;
    int CreateTail(HANDLE file) override;
    int CreateAudio(HANDLE file, LPCSTR src, DWORD beginMs, DWORD endMs) override;
    int CreateLink(HANDLE file, LPCSTR href, int open) override;
    int CreatePar(HANDLE file, LPCSTR nccName, LPCSTR elementId, LPCSTR bookId) override;
    DWORD GetElementOffset() override { return m_dwLastElementOffset; }
    void SetDaisyVersion(int version) override { m_iDaisyVersion = version; }

private:
    enum class Open { Par, Seq, Anchor };

    /// The line buffer emptied and holding the tabs of an element nested `depth` levels
    /// inside the outer seq; the caller appends the tag.
    std::string& StartLine(size_t depth);
    /// Ends the line with CR LF and writes it; *offset (when given) receives the offset of
    /// the tag's "<".
    [[nodiscard]] int EndLine(HANDLE file, size_t depth, DWORD* offset = nullptr);
    /// Opens an element on top of the stack.
    [[nodiscard]] int Push(HANDLE file, Open element, std::string_view tag, DWORD* offset = nullptr);
    /// Closes the element on top of the stack; *offset (when given) of its end tag.
    [[nodiscard]] int Pop(HANDLE file, DWORD* offset = nullptr);
    [[nodiscard]] int CloseAll(HANDLE file);
    /// Hands the lines still waiting to the writer.
    [[nodiscard]] int FlushPending();

    std::unique_ptr<CKELMMLWriter> m_pWriter;
    kelm::daisy::ByteOffsetCounter m_offsets;
    int m_iDaisyVersion = 0;
    DWORD m_dwPhraseCount = 0;  ///< audio elements written in this file
    std::vector<Open> m_openElements;
    std::string m_line;   ///< the line being written
    /// Whole lines not yet handed to the writer, and their file: a book's clips make most of
    /// its lines, and the writer (its lock, its copy) takes them a few kilobytes at a time.
    /// Everything that writes otherwise hands them over first, so the bytes and their
    /// order are the writer's as if each line had gone on its own.
    std::string m_pending;
    HANDLE m_pendingFile = nullptr;
    std::string m_value;  ///< an attribute value put together before it is escaped
    /// The last clip's src as given and its file name escaped: the clips of a file follow
    /// one another, and their name is looked for and escaped once.
    std::string m_clipSource;
    std::string m_clipName;
    DWORD m_dwLastElementOffset = 0;
};
