// The writer of a book's SMIL files as the export holder drives it: the head from the
// section information, then pars, audio clips and anchors, and the tail.
#pragma once

#include "lib/daisy/DaisyRecords.h"
#include "platform/WinTypes.h"

/// Writes one SMIL 1.0 file (DAISY 2.02, or 2.0 when asked) into a file the caller opened
/// and keeps (never closed here). Bytes go through a buffer that CreateTail writes out;
/// element offsets count buffered bytes. Results: 0, or -61 a write to the file failed, -62
/// nothing to write (no element set, or an element with no open par or anchor to go in),
/// -63 an attribute list could not be made. One thread at a time.
class ISmilFileCreate {
public:
    ISmilFileCreate() noexcept = default;
    ISmilFileCreate(const ISmilFileCreate&) = delete;
    ISmilFileCreate& operator=(const ISmilFileCreate&) = delete;
    /// 0.
    virtual ~ISmilFileCreate();

    /// 1: nameOut (when given) := "kmv%06d.smil" of number; fullPathOut (MAX_PATH bytes,
    /// when it and the folder are given) := folder + "/" + name, or "" when that would not fit.
    virtual void GetSmilFileName(LPCSTR folder, int number, LPSTR fullPathOut, LPSTR nameOut) = 0;
    /// 2: the prolog and the head.
    virtual int CreateHead(HANDLE file, const CSectionInformation* info) = 0;
    /// 3: "<body>" and the outer seq with the file's duration; nothing is open after it.
    virtual int CreateBodyHead(HANDLE file, const CSectionInformation* info) = 0;
    /// 4: closes whatever is open, innermost first, then the outer seq, body and smil, and
    /// writes the buffer out.
    virtual int CreateTail(HANDLE file) = 0;
    /// 5: one audio clip of the open par (its inner seq opened when needed).
    virtual int CreateAudio(HANDLE file, LPCSTR src, DWORD beginMs, DWORD endMs) = 0;
    /// 6: open != 0: a seq and an anchor to href inside the open par; open == 0: closes the
    /// innermost anchor and its seq (-62, nothing written, when no anchor is open).
    virtual int CreateLink(HANDLE file, LPCSTR href, int open) = 0;
    /// 7: closes whatever is open and starts a par with its text element pointing at
    /// nccName#elementId, with bookId as its id.
    virtual int CreatePar(HANDLE file, LPCSTR nccName, LPCSTR elementId, LPCSTR bookId) = 0;
    /// 8: byte offset of the last tag written by slots 5 to 7 (its "<").
    virtual DWORD GetElementOffset() = 0;
    /// 9: 0 DAISY 2.0, 1 DAISY 2.02.
    virtual void SetDaisyVersion(int version) = 0;
};
