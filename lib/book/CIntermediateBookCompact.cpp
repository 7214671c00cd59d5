// Compaction of a project's text table: the texts the chains still reference are copied,
// byte for byte, into a fresh table that replaces the old one with its garbage.
//
// Design notes:
// (1) Nothing is changed before the three project files are copied to backups beside
//     them; from then on any failure deletes what the compaction wrote and puts the
//     backups back, so the project ends byte for byte as it was. Backups are deleted only
//     once the new table stands under the old table's name.
// (2) A backup or work name that already exists is never overwritten: after a crash in
//     the middle of a compaction those files may be all that is left of the book.
// (3) Texts are copied as stored: project texts and headings are kept escaped and audio
//     names, second texts and phrase strings raw, so escaping them again would change
//     them ("a&b.wav" would name another file). An entry shared by several records is
//     copied once and stays shared.
#include "lib/book/CIntermediateBook.h"

#include <string>
#include <string_view>

#include "lib/book/CIntermediateBookDetail.h"
#include "lib/book/CKELMMLString.h"
#include "lib/book/ImdMessages.h"
#include "platform/Trace.h"


namespace {

constexpr kelm::platform::TraceTag kTrace("@compaction");

/// The path without the extension of its file name; "" when the name has no extension or
/// nothing before it.
CString WithoutExtension(const CString& path)
{
    const KELMMLPATHPARTS parts = CKELMMLString::SplitPath(std::string_view(path));
    if (parts.ext.empty() || parts.name.empty()) return CString();
    return CString((parts.dir + parts.name).c_str());
}

bool Exists(const CString& path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

/// Deletes a file that may be missing; false only when it is still there.
bool DeleteIfPresent(const CString& path)
{
    if (DeleteFileA(path)) return true;
    return !Exists(path);
}

}  // namespace

void CIntermediateBook::InitParam(const char* path)
{
    ResetState(path);
    m_strProjectDir = kelm::book::detail::DirectoryOf(path);
    m_NewTextOffsets.clear();
}

int CIntermediateBook::GetFilesHandle()
{
    const DWORD attributes = GetFileAttributesA(m_strNccPath);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        m_iLastError = IMDERR_OPEN;
        return -1;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        m_iLastError = IMDERR_READ_ONLY;
        return -1;
    }
    // Others may read meanwhile, but no one else may have the project open for writing.
    m_dwDesiredAccess = GENERIC_READ | GENERIC_WRITE;
    m_dwShareMode = FILE_SHARE_READ;
    m_dwCreationDisposition = OPEN_EXISTING;
    if (!OpenSideFile(m_hNccFile, m_strNccPath, OPEN_EXISTING)) {
        m_iLastError = IMDERR_OPEN;
        return -1;
    }
    if (const int error = OpenFilesOfHeader(); error != IMDERR_NONE) {
        m_iLastError = error;
        return -1;
    }
    m_bOpen = true;  // the record access below works on the files just opened
    m_bEditable = true;
    return 0;
}

DWORD CIntermediateBook::SaveTextToNewTable(std::string_view text)
{
    return AppendTextTo(m_hNewTextFile.Get(), text);
}

int CIntermediateBook::CopyTextData(DWORD offset, DWORD* copied)
{
    *copied = IMD_NO_TEXT;
    if (offset == IMD_NO_TEXT) return 0;
    if (const auto found = m_NewTextOffsets.find(offset); found != m_NewTextOffsets.end()) {
        *copied = found->second;
        return 0;
    }
    CString text;
    m_iLastError = IMDERR_NONE;
    if (!GetTextFromTable(text, offset)) {
        // A failed read of a sound table stops the compaction; an offset that leads
        // nowhere held no text to keep.
        if (m_iLastError == IMDERR_READ) return -1;
        kTrace("the text at %u cannot be read and is dropped", static_cast<unsigned>(offset));
        m_NewTextOffsets[offset] = IMD_NO_TEXT;
        return 0;
    }
    const DWORD newOffset = SaveTextToNewTable(std::string_view(text));
    if (newOffset == IMD_NO_TEXT) return -1;
    m_NewTextOffsets[offset] = newOffset;
    *copied = newOffset;
    return 0;
}

int CIntermediateBook::CopyProjectData()
{
    for (DWORD IMD_PROJECT_DATA::*field : kelm::book::ProjectTextOffsets())
        if (CopyTextData(m_Header.*field, &(m_Header.*field)) != 0) return -1;
    return WriteProjectData() ? 0 : -1;
}

int CIntermediateBook::CopySectionData(IMD_SECTION_DATA& section)
{
    for (DWORD* offset : {&section.dwHeadingOfs, &section.dwSecondOfs, &section.dwThirdOfs})
        if (CopyTextData(*offset, offset) != 0) return -1;
    return WriteSectionData(section.iOwnID, &section) ? 0 : -1;
}

int CIntermediateBook::CopyPhraseData(IMD_PHRASE_DATA& phrase)
{
    for (DWORD* offset : {&phrase.dwAudioNameOfs, &phrase.dwPageTextOfs, &phrase.dwPhraseStrOfs})
        if (CopyTextData(*offset, offset) != 0) return -1;
    return WritePhraseData(phrase.iOwnID, &phrase) ? 0 : -1;
}

int CIntermediateBook::ExtractTextData()
{
    if (CopyProjectData() != 0) return -1;
    const bool copied = WalkChains([&](IMD_SECTION_DATA& section) { return CopySectionData(section) == 0; },
                                   [&](IMD_SECTION_DATA&, IMD_PHRASE_DATA& phrase) {
                                       return CopyPhraseData(phrase) == 0;
                                   });
    return copied ? 0 : -1;
}

int CIntermediateBook::CreateNewTextTable(const char* path)
{
    if (!MayStartOn(path)) return -1;
    InitParam(path);

    // Leaves the object closed, with the last error of the failure kept.
    auto close = [&] {
        const int error = m_iLastError;
        if (m_hNccFile) (void)FlushFileBuffers(m_hNccFile.Get());
        m_hNewTextFile.Reset();
        EndParseNcc();
        CloseProjectFiles();
        m_NewTextOffsets.clear();
        m_iLastError = error;
    };
    if (GetFilesHandle() != 0) {
        close();
        return -1;
    }

    // The backups and the new table: every name must be free (design note (2)).
    const CString originals[3] = {m_strNccPath, m_strPhrasePath, m_strTextPath};
    CString backups[3];
    for (int i = 0; i < 3; ++i) backups[i] = WithoutExtension(originals[i]);
    const CString textStem = WithoutExtension(m_strTextPath);
    m_strNewTextPath = textStem.IsEmpty() ? CString() : textStem + ".txt";
    const CString workNames[4] = {backups[0], backups[1], backups[2], m_strNewTextPath};
    for (int i = 0; i < 4; ++i) {
        bool clash = workNames[i].IsEmpty() || Exists(workNames[i]);
        for (int j = 0; j < i; ++j) clash = clash || workNames[i] == workNames[j];
        for (const CString& original : originals) clash = clash || workNames[i] == original;
        if (clash) {
            kTrace("a backup or work name is missing or already taken");
            m_iLastError = IMDERR_OPEN;
            close();
            return -1;
        }
    }

    // Only sound chains are compacted: a text left out of the walk would be lost.
    SurveyFindings findings;
    if (SurveyBook(false, findings) != 0 || findings.faults != 0 || findings.emptySections != 0) {
        kTrace("the chains are not sound or a section is empty, nothing is changed");
        m_iLastError = IMDERR_DELETED_PHRASE;
        close();
        return -1;
    }

    int copiedBackups = 0;
    while (copiedBackups < 3 && CopyFileA(originals[copiedBackups], backups[copiedBackups], TRUE))
        ++copiedBackups;
    m_hNewTextFile.Reset(CreateFileA(m_strNewTextPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (copiedBackups < 3 || !m_hNewTextFile) {
        kTrace("the backups or the new table cannot be made, nothing is changed");
        m_iLastError = IMDERR_WRITE;
        close();
        for (int i = 0; i < copiedBackups; ++i) DeleteIfPresent(backups[i]);
        DeleteIfPresent(m_strNewTextPath);
        return -1;
    }

    bool done = ExtractTextData() == 0;
    for (HANDLE file : {m_hNewTextFile.Get(), m_hPhraseFile.Get()})
        done = done && FlushFileBuffers(file) != FALSE;
    if (!done && m_iLastError == IMDERR_NONE) m_iLastError = IMDERR_WRITE;
    close();  // also flushes "Ncc.imdn"
    done = done && DeleteFileA(m_strTextPath) && MoveFileA(m_strNewTextPath, m_strTextPath);
    if (done) {
        for (const CString& backup : backups)
            if (!DeleteIfPresent(backup)) kTrace("a backup cannot be deleted");
        return 0;
    }

    // Design note (1): back to the files as they were.
    kTrace("failed: the project files are put back from their backups");
    if (m_iLastError == IMDERR_NONE) m_iLastError = IMDERR_WRITE;
    for (int i = 0; i < 3; ++i) {
        const bool restored = DeleteIfPresent(originals[i]) && MoveFileA(backups[i], originals[i]);
        if (!restored)
            kTrace("%s could not be put back; its backup stays",
                        static_cast<const char*>(backups[i]));
    }
    DeleteIfPresent(m_strNewTextPath);
    return -1;
}
