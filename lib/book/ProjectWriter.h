// The one writer of whole project files: every component that produces a project (the
// project copy, the old-format conversion, the text-table compaction) writes it here, and
// every other file that must never be seen half written (the disc page) is put in place
// by the same protocol.
//
// Design notes (the save protocol):
// (1) Nothing is written under a final name: every file is written whole under a work
//     name in the folder of its final name.
// (2) "Ncc.imdn" gets its header last, after every record: a project whose header is new
//     holds every record it counts.
// (3) Every work file is flushed to the disk before any of them takes its name.
// (4) Each file takes its name in one write-through MoveFileExA. The text table and the
//     phrase file go first, "Ncc.imdn" last: the new header never meets old side files,
//     and "Ncc.imdn" itself is replaced in one move, so a reader finds the old one or the
//     new one whole, never neither.
// (5) A failure at any step, a failed write or move included, deletes the work files and
//     leaves every file under a final name as it was. Where a name must not be replaced
//     (Existing::Refuse), a name that appeared meanwhile stops the commit and the files
//     this commit had already put in place are removed again. Where old files are
//     replaced (Existing::Replace), each old side file first steps aside to "~<name>.bak"
//     and goes back when a later move fails; the aside files are deleted once "Ncc.imdn"
//     is new. An aside file already there stops the commit before anything moved: after
//     a crash between the moves it may hold the only copy of an old side file.
// (6) A replacing commit first puts a journal in place, "~<Ncc name>.commit", naming the
//     work file of "Ncc.imdn" and, for each side file, its final, aside and work names.
//     A crash between the moves leaves the journal; the next editable open of the project
//     (RecoverInterruptedCommit) reads it: while the work file of "Ncc.imdn" is still
//     there the old header is in place, so every aside file goes back under its name and
//     the work files go (the old project whole); once it is gone the new header is in
//     place, so the aside files go (the new project whole). The journal goes last.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "lib/book/BookStatus.h"
#include "lib/book/ImdRecords.h"
#include "platform/CString.h"
#include "platform/WinFile.h"

namespace kelm::book {

/// What a commit does with a file already under a final name.
enum class Existing { Refuse, Replace };

/// One file written under a work name and put under its final name whole (notes 1, 3, 4,
/// 5). Single-threaded; deleting an uncommitted work file is the destructor's job.
class WorkFile {
public:
    WorkFile() = default;
    ~WorkFile() { Discard(); }
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;

    /// Creates workPath anew (an old work file is a leftover and is replaced), for
    /// finalPath. Open when either path is empty or the file cannot be created.
    BookStatus Create(const CString& workPath, const CString& finalPath);
    bool IsOpen() const noexcept { return m_file.IsValid(); }
    HANDLE Handle() const noexcept { return m_file.Get(); }
    const CString& WorkPath() const noexcept { return m_strWorkPath; }
    const CString& FinalPath() const noexcept { return m_strFinalPath; }
    /// Bytes written so far (the end of the file).
    uint64_t Size() const noexcept { return m_size; }

    /// Writes bytes at offset (at most the current end: no holes). Write when it fails or
    /// is short.
    BookStatus WriteAt(uint64_t offset, std::span<const BYTE> bytes);
    BookStatus Append(std::span<const BYTE> bytes) { return WriteAt(m_size, bytes); }
    /// Flushes and closes the file, keeping it under its work name (note 3).
    BookStatus Finish();
    /// What a failed Commit does with the work file.
    enum class OnFailure { Discard, Keep };
    /// Puts a finished file under its final name (note 4); Write when the move fails (the
    /// work file is then deleted, or kept pending).
    BookStatus Commit(Existing existing, OnFailure onFailure = OnFailure::Discard);
    /// Leaves an uncommitted work file on the disk for good (a journal names it) and
    /// forgets it.
    void Keep() noexcept
    {
        m_file.Reset();
        m_bPending = false;
    }
    /// Closes and deletes the work file unless it was committed. Nothing when never created.
    void Discard() noexcept;

private:
    kelm::platform::FileHandle m_file;
    CString m_strWorkPath;
    CString m_strFinalPath;
    uint64_t m_size = 0;
    bool m_bPending = false;  ///< a work file exists that is not committed
};

/// The names of a project's three files (plain names in one folder).
struct ProjectFileNames {
    CString ncc;
    CString phrases;
    CString texts;
};

/// The work names the protocol uses for a project's files: "~<name>.$$$".
ProjectFileNames WorkNamesOf(const ProjectFileNames& names);

/// The journal of an interrupted replacing commit of the project at nccPath (note 6):
/// "~<name>.commit" in its folder.
CString CommitJournalPathOf(const CString& nccPath);

/// Finishes or undoes the replacing commit a crash interrupted, from its journal beside
/// nccPath (note 6), so the folder holds the old project or the new one whole and no file
/// of the commit. Ok when there was no journal or it is done (a journal that is not one of
/// ours - unreadable, or naming a file outside the folder - is traced and deleted without
/// touching any file it names); Write, with the journal kept for the next try, when a
/// file cannot be moved back or deleted.
BookStatus RecoverInterruptedCommit(const CString& nccPath);

/// Writes the three files of one project in a folder by the protocol above. Records are
/// written by id (a new id appends), texts appended as table entries; the header is kept
/// until Commit. Single-threaded.
class ProjectWriter {
public:
    ProjectWriter() = default;
    ProjectWriter(const ProjectWriter&) = delete;
    ProjectWriter& operator=(const ProjectWriter&) = delete;

    /// Creates the three work files. folder ends with its separator ("" : the current
    /// folder). Open when one cannot be created (those made so far are deleted).
    BookStatus Create(const CString& folder, const ProjectFileNames& finalNames, const ProjectFileNames& workNames);
    BookStatus Create(const CString& folder, const ProjectFileNames& finalNames)
    {
        return Create(folder, finalNames, WorkNamesOf(finalNames));
    }

    /// Record id (1-based) of each file, encoded field by field.
    BookStatus WriteSection(int id, const IMD_SECTION_DATA& section);
    BookStatus WritePhrase(int id, const IMD_PHRASE_DATA& phrase);
    /// Appends one text-table entry (cut to 2,047 bytes at its first NUL); *offset its
    /// offset. Write when the table would pass 4 GB.
    BookStatus AppendText(std::string_view text, DWORD* offset);
    /// The three files, for copies made byte for byte.
    enum class File { Ncc, Phrases, Texts };
    /// Appends bytes of an existing file as they are, so that a copy keeps every offset
    /// and id ("Ncc.imdn": the bytes after its header). Write when the text table would
    /// pass 4 GB.
    BookStatus AppendBytes(File file, std::span<const BYTE> bytes);
    uint64_t TextTableSize() const noexcept { return m_texts.Size(); }
    /// The header, written by Commit (note 2).
    void SetHeader(const IMD_PROJECT_DATA& header) noexcept { m_header = header; }

    /// Writes the header, flushes the three files and puts them in place (notes 2 to 6).
    /// Ok, or the failure with every final name as it was (see note 5 for the moves).
    BookStatus Commit(Existing existing);
    /// Deletes the work files; the final names are untouched.
    void Abandon() noexcept;

private:
    BookStatus CommitReplacing();

    WorkFile m_ncc;
    WorkFile m_phrases;
    WorkFile m_texts;
    IMD_PROJECT_DATA m_header;
};

}  // namespace kelm::book
