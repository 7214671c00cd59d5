// The program's book: the project model with its path and folder, a read-only flag, a cached
// sound format, and the operations the main view, the document and the dialogs use instead
// of the model's lower-level calls, among them rotating backups of the three project files.
#pragma once

#include "lib/audio/KelmSoundInfo.h"
#include "lib/book/CIntermediateBook.h"
#include "lib/book/ImdRecords.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

/// One book of the program. The document owns the one instance and deletes it through the
/// virtual destructor. Results follow the model's conventions (ids, -1, 0/1 as each line
/// says). Threads: as CIntermediateBook (the user interface thread edits, workers read).
///
/// Backups (BackupProjectFiles), in "BackUp/" beside the project, generation n being the
/// three files named "bp%02d_" + their own names, 00 the newest and 04 the oldest:
/// (1) nothing is touched before every check passed (file name, header, files free to
///     read, room on the disk);
/// (2) the current files are copied to work names first; only when all three are whole
///     are the generations rotated and the work copies renamed to generation 00, so a
///     failed copy leaves every generation as it was and no work copy behind;
/// (3) when generation 00 already equals the current files byte for byte nothing rotates,
///     so opening a book again and again never pushes good generations out.
class CMyBook : public CIntermediateBook {
public:
    CMyBook();
    ~CMyBook() override;

    using CIntermediateBook::AppendSection;

    /// Undo depth 10, keeps the path and its folder, opens (OpenBook) and notes whether the
    /// book is editable. 2 created, 1 opened, -1 failed.
    virtual int Open(const char* path, IMDBOOK_PRJ_INFO* info);
    /// Escapes headings and front or special page labels that need it (NeedsEntityFix),
    /// writing back the heading or the label alone (a phrase's mark word stays whole).
    /// 0 with the 0-based positions of the first page whose number exceeds `pageLimit`
    /// (unsigned); 1 when none does, or when the book has no sections to walk.
    virtual int FixEntityTexts(DWORD pageLimit, int* sectionIndex, int* phraseIndex);
    /// Appends a section of the record's level and texts; its id is stored in the record
    /// and returned (-1 failed).
    virtual int AppendSection(IMDBOOK_SEC_INFO* info);
    /// Appends a section of that level; its id or -1.
    virtual int AppendSection(int level);
    /// Writes the record's texts and level. 1, or 0 when a write failed.
    virtual int SetSectionInfo(IMDBOOK_SEC_INFO* info);
    /// Writes the record's mark bit, phrase string, group start and page. 1, or 0 when a
    /// write failed (a refusal only because the phrase already is as asked is no failure).
    virtual int SetPhraseInfo(int sectionId, IMDBOOK_PHR_INFO* info);
    /// Sum of the sections' durations in ms; 0 for an empty or closed book.
    virtual DWORD GetTotalTime();
    /// The header's section count.
    virtual DWORD GetSectionCount();
    /// Sum of the phrase counts of the sections after `sectionId` (0: of every section).
    virtual DWORD GetPhraseCountFrom(int sectionId);
    /// 1 with the 0-based positions of the first phrase `phraseId`; 0 when absent.
    virtual int FindPhrasePosition(int phraseId, int* sectionIndex, int* phraseIndex);
    /// The model's project record with a format code of 0 read as the default format; a
    /// stored section count above the sections there is corrected in the record only
    /// (nothing is written: reads never write). 0, or the model's failure.
    virtual int GetProjectInfo(IMDBOOK_PRJ_INFO* info);
    /// Bit rate 0 for PCM and ADPCM; other kinds untouched.
    virtual void NormalizeSoundInfo(KELMSOUNDINFO* sound);
    /// A read-only book: the cached format; else the project's format. 1, 0 when it cannot
    /// be read or converted.
    virtual int GetSoundInfo(KELMSOUNDINFO* sound);
    /// Stores the format in the project record and caches it. 1, or 0 when the kind has no
    /// format code or the record cannot be read or written (the cache still takes it).
    virtual int SetSoundInfo(const KELMSOUNDINFO* sound);
    /// The model's text-table compaction after checks: -1 for another file name than
    /// "ncc.imdn" (any case), a missing, read-only, busy or damaged project file (magic and
    /// header size), or too little room (the three files' sizes + 10 MiB); 0 when the text
    /// table or phrase file is missing, read-only or busy; else the model's result. Works on
    /// a closed book, as the model's.
    virtual int CreateNewTextTable(const char* path);
    virtual BOOL IsReadOnly();
    /// A flag no operation of the book sets; FALSE.
    virtual BOOL GetSecondFlag();
    /// The record's format as a sound format (bytes per sample 2, the rest zero), 1; 0 with
    /// `sound` zeroed for an unknown format code.
    virtual int ProjectInfoToSoundInfo(const IMDBOOK_PRJ_INFO* info, KELMSOUNDINFO* sound);
    /// The sound format's rates and format code into the record, 1; 0 with the record
    /// untouched for a kind no project stores.
    virtual int SoundInfoToProjectInfo(IMDBOOK_PRJ_INFO* info, const KELMSOUNDINFO* sound);
    /// A new section in front of (behind) `sectionId` (0: appended) with the record's level
    /// and texts; the id is stored in the record and returned (-1 failed).
    virtual int InsertSectionBefore(int sectionId, IMDBOOK_SEC_INFO* info);
    virtual int InsertSectionAfter(int sectionId, IMDBOOK_SEC_INFO* info);
    /// A new phrase in front of (behind) `phraseId` (0: appended) of the section; the id is
    /// stored in the record and returned (-1 failed).
    virtual int InsertPhraseBefore(int sectionId, int phraseId, IMDBOOK_PHR_INFO* info);
    virtual int InsertPhraseAfter(int sectionId, int phraseId, IMDBOOK_PHR_INFO* info);

    const CString& GetBookPath() const noexcept { return m_strBookPath; }
    const CString& GetBookFolder() const noexcept { return m_strBookFolder; }
    /// Rotating backup of the project `path` names (design notes above). 1 done (or nothing
    /// to do); 0 refused or failed, every generation as it was.
    int BackupProjectFiles(const char* path);

    /// True when a text holds "<", ">", a double quote, an apostrophe, or an "&" that begins
    /// none of "lt;", "gt;", "quot;", "apos;", "amp;".
    static bool NeedsEntityFix(const CString& text);

private:
    int InsertSection(int sectionId, IMDBOOK_SEC_INFO* info, bool before);

    CString m_strBookPath;
    CString m_strBookFolder;
    BOOL m_bReadOnly = FALSE;
    BOOL m_bSecondFlag = FALSE;
    KELMSOUNDINFO m_SoundInfo{};
};
