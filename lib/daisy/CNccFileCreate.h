// The writer of "ncc.html": bytes in the book's character set, CR LF line ends, one TAB
// per indentation level, texts and attribute values escaped once.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/book/CKELMMLWriter.h"
#include "lib/daisy/DaisyXmlOutput.h"
#include "lib/daisy/INccFileCreate.h"

/// Writes ncc.html through its own buffered element writer into the caller's file.
///
/// Heading levels are written so that the file is a valid DAISY 2.02 navigation file
/// whatever the source book holds:
/// (1) the first heading of the file is h1 of class "title", whatever its level;
/// (2) every later heading is at most one level deeper than the heading before it (a
///     level 3 after an h1 is written as h2), and levels outside 1-6 are taken to 1 or 6;
/// (3) "ncc:depth" is written in the head from the book information and, when the levels
///     written reach another depth, set to the deepest level written by CreateTail (one
///     digit, rewritten in place).
/// One file at a time; a writer is used for one file and then discarded.
class CNccFileCreate : public INccFileCreate {
public:
    CNccFileCreate();
    ~CNccFileCreate() override;

    void GetNccFileName(LPCSTR folder, LPSTR fullPathOut, LPSTR nameOut) override;
    int CreateHead(HANDLE file, const CBookInformation* info) override;
    int CreateBodyHead(HANDLE file) override;
    int CreateTail(HANDLE file) override;
    int CreateHeading(HANDLE file, LPCSTR smilName, LPCSTR text, int level, DWORD headingNo, DWORD bookIdNo,
                      int indent) override;
    int CreatePageNormal(HANDLE file, LPCSTR smilName, LPCSTR text, DWORD pageNo, DWORD bookIdNo,
                         int indent) override;
    int CreatePageFront(HANDLE file, LPCSTR smilName, LPCSTR text, DWORD pageNo, DWORD bookIdNo,
                        int indent) override;
    int CreatePageSpecial(HANDLE file, LPCSTR smilName, LPCSTR text, DWORD pageNo, DWORD bookIdNo,
                          int indent) override;
    int CreateGroup(HANDLE file, LPCSTR smilName, LPCSTR text, DWORD groupNo, DWORD bookIdNo, int indent) override;
    LPCSTR GetBookId() override { return m_szBookId; }
    LPCSTR GetElementId() override { return m_szElementId; }
    DWORD GetElementOffset() override { return m_dwLastElementOffset; }
    void SetDaisyVersion(int version) override { m_iDaisyVersion = version; }

private:
    bool IsDaisy202() const noexcept { return m_iDaisyVersion != 0; }
    /// TAB, "<meta", the attributes, "/>", CR LF.
    [[nodiscard]] int WriteMeta(HANDLE file, std::string_view name, std::string_view content,
                                const char* scheme = nullptr);
    /// One body line: tabs, the start tag with id and class, the anchor to
    /// smilName#bookid, the text, the end tags and CR LF. Sets both ids and the offset.
    [[nodiscard]] int WriteElementLine(HANDLE file, const char* tagName, const char* idPrefix, DWORD idNo,
                                       const char* className, LPCSTR smilName, std::string_view text,
                                       DWORD bookIdNo, int indent);
    [[nodiscard]] int WritePage(HANDLE file, const char* className, LPCSTR smilName, LPCSTR text, DWORD pageNo,
                                DWORD bookIdNo, int indent);
    /// Rewrites the depth digit of the head when the headings written reached another depth.
    [[nodiscard]] int SettleDepth(HANDLE file);

    std::unique_ptr<CKELMMLWriter> m_pWriter;
    kelm::daisy::ByteOffsetCounter m_offsets;
    int m_iDaisyVersion = 0;
    char m_szElementId[24] = {};
    char m_szBookId[24] = {};
    std::string m_ids;   ///< the ids and the anchor's href of the line being written
    std::string m_line;  ///< the body line being written
    DWORD m_dwLastElementOffset = 0;
    DWORD m_dwCurElementOffset = 0;
    int m_iLastLevel = 0;                    ///< level of the last heading written, 0 before the first
    int m_iDeepestLevel = 0;                 ///< deepest level written
    int m_iDepthInHead = 0;                  ///< the depth digit the head carries
    DWORD m_dwDepthOffset = 0xFFFFFFFF;      ///< where that digit lies; none in DAISY 2.0
};
