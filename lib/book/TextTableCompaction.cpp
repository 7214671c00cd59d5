// The text-table compaction (design notes in TextTableCompaction.h) and the book's entry
// to it.
#include "lib/book/TextTableCompaction.h"

#include <string>
#include <string_view>
#include <vector>

#include "lib/book/CIntermediateBook.h"
#include "lib/book/CIntermediateBookDetail.h"
#include "lib/book/CKELMMLString.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"

namespace kelm::book {

namespace {

// Sits in the unnamed namespace, yet CreateNewTextTable below, outside kelm::book, still reaches
// it as kelm::book::kTrace.
constexpr kelm::platform::TraceTag kTrace("@compaction");

/// The path without the extension of its file name; "" when the name has no extension or
/// nothing before it.
CString WithoutExtension(const CString& path)
{
    // The folder stays in the result: "C:\b\Ncc.imdn" gives "C:\b\Ncc". The empty result for a
    // name without extension is what CheckWorkNames turns into a refusal, since stripping would
    // give back the original's own name.
    const KELMMLPATHPARTS parts = CKELMMLString::SplitPath(std::string_view(path));
    if (parts.ext.empty() || parts.name.empty()) return CString();
    return CString((parts.dir + parts.name).c_str());
}

// The std::string in between supplies the terminating NUL that a view into the path need not have.
CString NameOf(const CString& path)
{
    return CString(std::string(kelm::platform::NameOfPath(std::string_view(path))).c_str());
}

}  // namespace

// Must succeed before ExtractTextData: it fills the three work names used there, and
// WorkFile::Create replaces whatever already lies under a work name, so this is the only guard for
// such a file.
BookStatus TextTableCompaction::CheckWorkNames()
{
    const CString originals[3] = {m_book.m_strNccPath, m_book.m_strPhrasePath, m_book.m_strTextPath};
    CString backups[3];
    for (int i = 0; i < 3; ++i) backups[i] = WithoutExtension(originals[i]);
    const CString textStem = WithoutExtension(m_book.m_strTextPath);
    const CString newTextPath = textStem.IsEmpty() ? CString() : textStem + ".txt";
    // Four candidates for three files: a table "X.dat" yields both the backup name "X" and the
    // work name "X.txt", and both have to be free although only "X.txt" is written.
    const CString workNames[4] = {backups[0], backups[1], backups[2], newTextPath};
    for (int i = 0; i < 4; ++i) {
        // A folder under the name counts as taken too, as it also has attributes.
        bool clash = workNames[i].IsEmpty() || GetFileAttributesA(workNames[i]) != INVALID_FILE_ATTRIBUTES;
        // Two originals that differ only in their extension, such as "Book.imdn" and "Book.dat",
        // share the stem "Book" and are refused here; otherwise one work file would replace the
        // other.
        for (int j = 0; j < i; ++j) clash = clash || workNames[i] == workNames[j];
        // Catches a table already named "X.txt", whose work name would be the table itself.
        for (const CString& original : originals) clash = clash || workNames[i] == original;
        if (clash) {
            kTrace("a backup or work name is missing or already taken");
            return BookStatus::Open;
        }
    }
    // Plain names only, because ProjectWriter::Create takes the folder separately.
    m_strNccWorkName = NameOf(backups[0]);
    m_strPhraseWorkName = NameOf(backups[1]);
    m_strTextWorkName = NameOf(newTextPath);
    return BookStatus::Ok;
}

BookStatus TextTableCompaction::CopyFileBytes(HANDLE file, uint64_t from, ProjectWriter::File to)
{
    std::vector<BYTE> block(65536);
    // The loop ends only on an empty read, not on a short one: 150,000 bytes from offset 0 arrive
    // as 65,536, 65,536 and 18,928, then 0.
    for (uint64_t offset = from;;) {
        DWORD read = 0;
        if (!m_book.m_Files.ReadAt(file, offset, block.data(), static_cast<DWORD>(block.size()), &read)) return BookStatus::Read;
        if (read == 0) return BookStatus::Ok;
        if (const BookStatus status = m_writer.AppendBytes(to, std::span(block).first(read)); status != BookStatus::Ok)
            return status;
        offset += read;
    }
}

BookStatus TextTableCompaction::SaveTextToNewTable(std::string_view text, DWORD* offset)
{
    return m_writer.AppendText(text, offset);
}

// The offset comes by value, so callers may pass the address of the same field as the target:
// clearing it first does not lose the old offset.
BookStatus TextTableCompaction::CopyTextData(DWORD offset, DWORD* copied)
{
    *copied = IMD_NO_TEXT;
    if (offset == IMD_NO_TEXT) return BookStatus::Ok;
    if (const auto found = m_NewTextOffsets.find(offset); found != m_NewTextOffsets.end()) {
        *copied = found->second;
        return BookStatus::Ok;
    }
    CString text;
    if (const BookStatus status = m_book.ReadText(offset, text); status != BookStatus::Ok) {
        // A failed read of a sound table stops the compaction; an offset that leads
        // nowhere held no text to keep.
        if (status == BookStatus::Read) return status;
        kTrace("the text at %u cannot be read and is dropped", static_cast<unsigned>(offset));
        // The dropped offset is remembered as well, so other records that share it get no text
        // without a second read and trace.
        m_NewTextOffsets[offset] = IMD_NO_TEXT;
        return BookStatus::Ok;
    }
    DWORD newOffset = IMD_NO_TEXT;
    if (const BookStatus status = SaveTextToNewTable(std::string_view(text), &newOffset); status != BookStatus::Ok)
        return status;
    // Entered only after the append succeeded, so the map never names an entry that was not
    // written.
    m_NewTextOffsets[offset] = newOffset;
    *copied = newOffset;
    return BookStatus::Ok;
}

BookStatus TextTableCompaction::CopyProjectData()
{
    // Works on a copy, so the book's own header keeps the old offsets, which still belong to the
    // old table.
    IMD_PROJECT_DATA header = m_book.m_Header;
    for (DWORD IMD_PROJECT_DATA::*field : ProjectTextOffsets())
        if (const BookStatus status = CopyTextData(header.*field, &(header.*field)); status != BookStatus::Ok)
            return status;
    m_writer.SetHeader(header);
    return BookStatus::Ok;
}

BookStatus TextTableCompaction::CopySectionData(IMD_SECTION_DATA& section)
{
    for (DWORD* offset : {&section.dwHeadingOfs, &section.dwSecondOfs, &section.dwThirdOfs})
        if (const BookStatus status = CopyTextData(*offset, offset); status != BookStatus::Ok) return status;
    // Written under its own id, the record replaces its byte copy in the new file. A failed text
    // copy returns before this, so no half-converted record is written.
    return m_writer.WriteSection(section.iOwnID, section);
}

BookStatus TextTableCompaction::CopyPhraseData(IMD_PHRASE_DATA& phrase)
{
    for (DWORD* offset : {&phrase.dwAudioNameOfs, &phrase.dwPageTextOfs, &phrase.dwPhraseStrOfs})
        if (const BookStatus status = CopyTextData(*offset, offset); status != BookStatus::Ok) return status;
    return m_writer.WritePhrase(phrase.iOwnID, phrase);
}

BookStatus TextTableCompaction::ExtractTextData()
{
    const ProjectFileNames names{NameOf(m_book.m_strNccPath), NameOf(m_book.m_strPhrasePath),
                                 NameOf(m_book.m_strTextPath)};
    BookStatus status =
        m_writer.Create(m_book.m_strProjectDir, names, {m_strNccWorkName, m_strPhraseWorkName, m_strTextWorkName});
    // Note (1): the records as they are first, then the reached ones with their new texts.
    if (status == BookStatus::Ok)
        status = CopyFileBytes(m_book.m_Files.m_hNccFile.Get(), IMD_PROJECT_DATA_SIZE, ProjectWriter::File::Ncc);
    // Copied from offset 0, while "Ncc.imdn" skips its header, which the writer adds at commit.
    // The text table is not copied at all: it grows only from the texts that are reached.
    if (status == BookStatus::Ok) status = CopyFileBytes(m_book.m_Files.m_hPhraseFile.Get(), 0, ProjectWriter::File::Phrases);
    if (status == BookStatus::Ok) status = CopyProjectData();
    if (status != BookStatus::Ok) return status;
    // Needs both byte copies finished: a record written by id must land on its old place, whatever
    // order the chains visit the ids in.
    return m_book.WalkChains([&](IMD_SECTION_DATA& section) { return CopySectionData(section); },
                             [&](IMD_SECTION_DATA&, IMD_PHRASE_DATA& phrase) { return CopyPhraseData(phrase); });
}

}  // namespace kelm::book

// ---------------------------------------------------------------------------------------
// The book's side

void CIntermediateBook::InitParam(const char* path)
{
    ResetState(path);
    m_strProjectDir = kelm::book::detail::DirectoryOf(path);
}

kelm::book::BookStatus CIntermediateBook::GetFilesHandle()
{
    using kelm::book::BookStatus;
    const DWORD attributes = GetFileAttributesA(m_strNccPath);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return BookStatus::Open;
    if (attributes & FILE_ATTRIBUTE_READONLY) return BookStatus::ReadOnly;
    // Others may read meanwhile, but no one else may have the project open for writing.
    m_dwDesiredAccess = GENERIC_READ | GENERIC_WRITE;
    // Without FILE_SHARE_DELETE a file opened this way cannot be renamed or replaced, even by this
    // process.
    m_dwShareMode = FILE_SHARE_READ;
    m_dwCreationDisposition = OPEN_EXISTING;
    if (const BookStatus status = OpenSideFile(m_Files.m_hNccFile, m_strNccPath, OPEN_EXISTING);
        status != BookStatus::Ok)
        return status;
    if (const BookStatus status = OpenFilesOfHeader(); status != BookStatus::Ok) return status;
    m_bOpen = true;  // the record access below works on the files just opened
    m_bEditable = false;  // and only reads them
    return BookStatus::Ok;
}

int CIntermediateBook::CreateNewTextTable(const char* path)
{
    using kelm::book::BookStatus;
    if (!KeepError(MayStartOn(path))) return -1;
    InitParam(path);
    kelm::book::TextTableCompaction compaction(*this);
    // The lambda gathers every early exit into one status, so the closing steps after it run on
    // success and failure alike.
    const BookStatus copied = [&] {
        if (const BookStatus status = GetFilesHandle(); status != BookStatus::Ok) return status;
        if (const BookStatus status = compaction.CheckWorkNames(); status != BookStatus::Ok) return status;
        // Only sound chains are compacted: a text left out of the walk would be lost.
        SurveyFindings findings;
        // Surveyed before ExtractTextData creates any work file, so a refusal here has nothing to
        // clean up.
        if (SurveyBook(SurveyUse::Check, findings) != BookStatus::Ok || findings.faults != 0 ||
            findings.emptySections != 0) {
            kelm::book::kTrace("the chains are not sound or a section is empty, nothing is changed");
            return BookStatus::DeletedPhrase;
        }
        if (compaction.ExtractTextData() == BookStatus::Ok) return BookStatus::Ok;
        // Any failure while copying is the compaction's failed write: nothing was changed.
        compaction.Abandon();
        return BookStatus::Write;
    }();
    // The object is left closed; the files are replaced under their names, which needs
    // them closed here.
    EndParseNcc();
    m_Files.Close();
    // A failed copy ends here, before Commit, with the project files untouched.
    if (!KeepError(copied)) return -1;
    return KeepError(compaction.Commit()) ? 0 : -1;
}
