// The writer of a book's navigation file "ncc.html" as the export holder drives it: the
// head from the book's metadata, one line per heading, page or group, and the tail.
#pragma once

#include "lib/daisy/DaisyRecords.h"
#include "platform/WinTypes.h"

/// Writes ncc.html (DAISY 2.02, or 2.0 when asked) into a file the caller opened and keeps
/// (never closed here). Bytes go through a buffer that CreateTail writes out; element
/// offsets count buffered bytes, so they are valid at once. Results: 0, or a negative
/// code: -61 a write to the file failed, -62 no element was set, -63 an attribute list
/// could not be made. One thread at a time.
class INccFileCreate {
public:
    INccFileCreate() noexcept = default;
    INccFileCreate(const INccFileCreate&) = delete;
    INccFileCreate& operator=(const INccFileCreate&) = delete;
    /// 0.
    virtual ~INccFileCreate();

    /// 1: nameOut (when given) := "ncc.html"; fullPathOut (MAX_PATH bytes, when it and the
    /// folder are given) := folder + "/" + "ncc.html", or "" when that would not fit.
    virtual void GetNccFileName(LPCSTR folder, LPSTR fullPathOut, LPSTR nameOut) = 0;
    /// 2: the prolog and the head from the book information.
    virtual int CreateHead(HANDLE file, const CBookInformation* info) = 0;
    /// 3: "<body>".
    virtual int CreateBodyHead(HANDLE file) = 0;
    /// 4: "</body>", "</html>", then writes the buffer out.
    virtual int CreateTail(HANDLE file) = 0;
    /// 5: one heading line ("Section <n>" stands for an empty text, and is traced).
    virtual int CreateHeading(HANDLE file, LPCSTR smilName, LPCSTR text, int level, DWORD headingNo,
                              DWORD bookIdNo, int indent) = 0;
    /// 6-8: one page line of each kind; text is the page's label.
    virtual int CreatePageNormal(HANDLE file, LPCSTR smilName, LPCSTR text, DWORD pageNo, DWORD bookIdNo,
                                 int indent) = 0;
    virtual int CreatePageFront(HANDLE file, LPCSTR smilName, LPCSTR text, DWORD pageNo, DWORD bookIdNo,
                                int indent) = 0;
    virtual int CreatePageSpecial(HANDLE file, LPCSTR smilName, LPCSTR text, DWORD pageNo, DWORD bookIdNo,
                                  int indent) = 0;
    /// 9: one group line with text as its anchor text.
    virtual int CreateGroup(HANDLE file, LPCSTR smilName, LPCSTR text, DWORD groupNo, DWORD bookIdNo,
                            int indent) = 0;
    /// 10: the last book id written ("bookid_%06d").
    virtual LPCSTR GetBookId() = 0;
    /// 11: the last element id written ("heading_%06d", "page_%06d" or "group_%06d").
    virtual LPCSTR GetElementId() = 0;
    /// 12: byte offset of the last element's start tag (its "<").
    virtual DWORD GetElementOffset() = 0;
    /// 13: 0 DAISY 2.0, 1 DAISY 2.02.
    virtual void SetDaisyVersion(int version) = 0;
};
