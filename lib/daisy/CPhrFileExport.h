// The export holder of a book's SMIL files: one file per heading, its head from the
// book's title information and the heading's information, then one par per NCC element
// and the clips and anchors of the section's phrases.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"
#include "lib/daisy/CSmilFileWriter.h"
#include "lib/daisy/DaisyRecords.h"
#include "lib/daisy/ExportWorkFile.h"
#include "platform/WinTypes.h"

/// Writes one SMIL file at a time. Owns its writer, the open work file and the finished ones
/// not yet committed (deleted by the destructor). A file is written under its work name
/// (ExportWorkPath: "~kmvNNN.smil.$$$" in the book folder itself) and takes its final name
/// only when the whole book is written (CommitFiles), so an export that fails leaves the
/// SMIL files of the book before it as they were. The export calls it from its one worker
/// thread.
class CPhrFileExport {
public:
    CPhrFileExport();
    virtual ~CPhrFileExport();
    CPhrFileExport(const CPhrFileExport&) = delete;
    CPhrFileExport& operator=(const CPhrFileExport&) = delete;

    /// Creates the work file of finalFolder/kmv<number>.smil (ExportWorkPath) anew (shared
    /// with nobody) for the DAISY version (0 2.0, 1 2.02); nameOut (when given) receives the
    /// bare final name. Restarts the writer, so nothing written while no file was
    /// open, or left from the last file, reaches this one. 0; -1 when a path does not fit
    /// MAX_PATH or the file cannot be created (the holder is then closed).
    int OpenFile(LPCSTR workFolder, LPCSTR finalFolder, LPSTR nameOut, int number, int version);
    /// The head and the body's start from the title and heading information; the first
    /// failing code, -61 when no file is open.
    int WriteHead(const IPA_TITLE_INFO* titleInfo, const IPA_HEADING_INFO* headingInfo);
    /// A par for the NCC element the phrase stands on, its text pointing at
    /// nccName#elementId with bookId as id. 0; -61 no file open; -62 the phrase bears no NCC
    /// kind (nothing written).
    int WritePar(LPCSTR nccName, const CPhraseInfo* phrase, LPCSTR elementId, LPCSTR bookId);
    /// An audio phrase's clip (the file's name and extension, start and end ms), or an
    /// anchor opening (0x1000, to the phrase's path) or closing (0x2000). 0; -61 no file
    /// open; -62 the phrase gives nothing to write or has no place to go.
    int WritePhrase(const CPhraseInfo* phrase);
    /// Writes the tail and closes the file, keeping it under its work name until
    /// CommitFiles. Non-zero on success; 0 when no file is open or the tail could not be
    /// written (the file is deleted; the final path is not touched).
    int CloseFile();
    /// Moves every file finished since the last commit to its final name, in order
    /// (CommitExportFile). Non-zero when all moved; on a failure the rest are deleted.
    int CommitFiles();
    /// Deletes the open file and every finished one not committed (an export that did not
    /// finish): the book's own files are not touched.
    void AbandonFiles() noexcept;

    DWORD GetLastElementOffset() const noexcept { return m_dwLastElementOffset; }

    /// The section information of a SMIL file: times from the heading (elapsed before it,
    /// its duration), generator, title, identifier and charset from the book, the heading's
    /// text as caption.
    static void FillSectionInformation(CSectionInformation* section, const IPA_TITLE_INFO* titleInfo,
                                       const IPA_HEADING_INFO* headingInfo);

private:
    std::unique_ptr<CSmilFileWriter> m_pWriter;
    kelm::daisy::ExportWorkFile m_file;
    std::vector<std::pair<std::string, std::string>> m_finished;  ///< work and final paths
    DWORD m_dwLastElementOffset = 0;
};
