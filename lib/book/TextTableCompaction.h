// Compaction of a project's text table: the texts the chains still reference are copied,
// byte for byte, into a fresh table that replaces the old one with its garbage. Internal
// to lib/book; CIntermediateBook::CreateNewTextTable runs it.
#pragma once

#include <map>
#include <string_view>

#include "lib/book/BookStatus.h"
#include "lib/book/ImdRecords.h"
#include "lib/book/ProjectWriter.h"
#include "platform/CString.h"

class CIntermediateBook;

namespace kelm::book {

/// One compaction, alive for one CreateNewTextTable call. It reads the project through
/// the book, which has the three files open, and writes the new project through a project
/// writer (lib/book/ProjectWriter.h).
///
/// Design notes:
/// (1) The new "Ncc.imdn" and phrase file are the old ones byte for byte, with the text
///     offsets of every record the chains reach moved to the new table; records outside
///     the chains are copied as they are. Nothing is written under a project name until
///     all three work files are whole and flushed, so a failure at any step leaves the
///     project byte for byte as it was and no work file behind.
/// (2) The work files carry the names the backups of the three files would have ("Ncc",
///     "ImdPhrInfo") and the table's name with the extension "txt"; a file already under
///     one of those names, or under the text table's backup name, is never overwritten:
///     after a crash in an earlier compaction it may be all that is left of the book.
/// (3) Texts are copied as stored: project texts and headings are kept escaped and audio
///     names, second texts and phrase strings raw, so escaping them again would change
///     them ("a&b.wav" would name another file). An entry shared by several records is
///     copied once and stays shared.
class TextTableCompaction {
public:
    explicit TextTableCompaction(CIntermediateBook& book) noexcept : m_book(book) {}
    TextTableCompaction(const TextTableCompaction&) = delete;
    TextTableCompaction& operator=(const TextTableCompaction&) = delete;

    /// The checks of note (2): every work name free. Open when one is taken or missing.
    BookStatus CheckWorkNames();
    /// Writes the new project under its work names (note 1).
    BookStatus ExtractTextData();
    /// Puts the new files in place; the book's files must be closed by then.
    BookStatus Commit() { return m_writer.Commit(Existing::Replace); }
    void Abandon() noexcept { m_writer.Abandon(); }

private:
    BookStatus CopyFileBytes(HANDLE file, uint64_t from, ProjectWriter::File to);
    BookStatus CopyProjectData();
    BookStatus CopySectionData(IMD_SECTION_DATA& section);
    BookStatus CopyPhraseData(IMD_PHRASE_DATA& phrase);
    BookStatus CopyTextData(DWORD offset, DWORD* copied);
    BookStatus SaveTextToNewTable(std::string_view text, DWORD* offset);

    CIntermediateBook& m_book;
    ProjectWriter m_writer;
    CString m_strNccWorkName;
    CString m_strPhraseWorkName;
    CString m_strTextWorkName;
    std::map<DWORD, DWORD> m_NewTextOffsets;  ///< old offset -> its copy
};

}  // namespace kelm::book
