// The project copy: a project and every audio file its phrases use copied into another
// folder, the source only read; and the sizing of a book for progress.
#include "lib/daisy/CDaisyImport.h"

#include <cstring>
#include <functional>
#include <map>
#include <span>

#include "lib/book/CIntermediateBook.h"
#include "lib/book/ProjectWriter.h"
#include "lib/daisy/BookAudioFiles.h"
#include "lib/daisy/DaisyPath.h"
#include "lib/daisy/DaisyWorker.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

using kelm::daisy::BookPathError;
using kelm::platform::FileHandle;

namespace {

// The copyright mark a copy sets on every section; its other marks stay.
constexpr DWORD kCopiedSectionMark = 8;

constexpr kelm::platform::TraceTag kTrace("Project copy");

// Reads up to size bytes, as many as the file still holds; false on a failed read.
bool ReadUpTo(HANDLE file, BYTE* buffer, DWORD size, DWORD* got)
{
    *got = 0;
    while (*got < size) {
        DWORD read = 0;
        if (!ReadFile(file, buffer + *got, size - *got, &read, nullptr)) return false;
        if (read == 0) break;
        *got += read;
    }
    return true;
}

uint64_t Bytes(DWORD low, DWORD high) { return (uint64_t{high} << 32) | low; }

// A project that a copy would replace and lose: one that opens and holds sections.
bool HoldsAProject(const char* path)
{
    if (kelm::platform::GetPathKind(path) != kelm::platform::PathKind::File) return false;
    CIntermediateBook project;
    if (project.ImdParseNcc(path, 1) != 0) return false;
    const IMD_PROJECT_DATA* const header = project.GetProjectData();
    const bool holds = header->dwSectionCount > 0 || header->iFirstSecID != 0;
    (void)project.EndParseNcc();
    return holds;
}

}  // namespace

/// Everything one copy keeps beside the importer's own members.
struct CDaisyImport::CopyRun {
    CIntermediateBook source;
    bool sourceOpen = false;
    CString targetFolder;  ///< the target path up to its last "/"
    CString sourceAudioDir;
    CString phrasePath;
    CString textPath;
    /// Each audio phrase: its id, its file in the audio list, the name it stores.
    struct AudioPhrase {
        int id = 0;
        size_t entry = 0;
        CString storedName;
    };
    std::vector<AudioPhrase> phrases;
};

int CDaisyImport::ImdCopy(const char* sourcePath, const char* targetPath, int synchronous)
{
    if (!sourcePath || !*sourcePath || !targetPath || !*targetPath || std::strlen(sourcePath) >= MAX_PATH ||
        std::strlen(targetPath) >= MAX_PATH)
        return -1;
    bool busy = false;
    if (!m_bBusy.compare_exchange_strong(busy, true)) return -1;
    m_pSource = nullptr;
    m_strSourcePath = CString(kelm::platform::WithForwardSlashes(sourcePath));
    m_strTargetPath = CString(kelm::platform::WithForwardSlashes(targetPath));
    m_bCopyAudio = true;
    m_dwPageFlag = 0;
    return StartRun(synchronous, &CDaisyImport::CopyImplement);
}

int CDaisyImport::CopyImplement()
{
    CopyRun run;
    int result = kelm::daisy::RunCatchingExceptions(kTrace, [&] { return CopyProject(run); });
    if (run.sourceOpen) (void)run.source.EndParseNcc();
    Finish(result);
    return result;
}

int CDaisyImport::CopyProject(CopyRun& run)
{
    m_qwAudioBytes = 0;
    CKelmQwords size;
    (void)GetDirSize(m_strSourcePath, size);
    run.targetFolder = CString(kelm::platform::FolderOfPath(std::string_view(m_strTargetPath)));
    const CString sourceFolder(kelm::platform::FolderOfPath(std::string_view(m_strSourcePath)));
    if (kelm::platform::IsSameFile(sourceFolder.IsEmpty() ? CString("./") : sourceFolder,
                                   run.targetFolder.IsEmpty() ? CString("./") : run.targetFolder)) {
        kTrace("the target folder is the source project's own");
        return DACV_ERR_WRITE;
    }
    if (HoldsAProject(m_strTargetPath)) {
        kTrace("the target folder holds a project with sections: it is not replaced");
        return DACV_ERR_WRITE;
    }
    // Read-only: the source is never written, whatever happens to the copy.
    if (run.source.ImdParseNcc(m_strSourcePath, 1) != 0) {
        kTrace("the source project cannot be opened");
        return DACV_ERR_SOURCE;
    }
    run.sourceOpen = true;
    run.sourceAudioDir = run.source.GetAudioDir();
    run.phrasePath = run.source.GetPhraseFilePath();
    run.textPath = run.source.GetTextTablePath();
    DWORD current = 0;
    DWORD headingCount = 0;
    (void)run.source.GetHeadingInfo(&current, &headingCount);
    StartProgress((uint64_t{size.m_qwValue.dwHigh} << 32) | size.m_qwValue.dwLow, headingCount);
    Report(-1);

    int result = CopyProjectAudio(run);
    (void)run.source.EndParseNcc();
    run.sourceOpen = false;
    if (result == DACV_ERR_SUCCESS) result = CopyProjectFiles(run);
    return result;
}

int CDaisyImport::CopyProjectAudio(CopyRun& run)
{
    for (;;) {
        if (Cancelled()) return DACV_ERR_CANCELED;
        CPhraseInfo cursor;
        if (run.source.GetNextPhrase(&cursor) != 0) {
            kTrace("the project ended before its tail");
            return DACV_ERR_FAILED;
        }
        const DWORD flags = cursor.m_dwFlags;
        if (flags & PHRINFO_TAIL) break;
        if (flags & PHRINFO_SECTION) HeadingProgress();
        if (!(flags & PHRINFO_AUDIO)) continue;
        // Keyed by the file a name resolves to: two folders' "0001.wav" stay two files.
        BookPathError why = BookPathError::None;
        const char* const path = cursor.GetFilePath();
        const int index = m_pAudioList->Register(path, false, &why);
        if (index < 0) {
            Warn(path, kelm::daisy::DescribeBookPathError(why));
            return DACV_ERR_READ;
        }
        CString stored = path;
        if (stored.Left(run.sourceAudioDir.GetLength()) == run.sourceAudioDir)
            stored = stored.Mid(run.sourceAudioDir.GetLength());
        run.phrases.push_back({static_cast<int>(cursor.m_dwPhraseNo), static_cast<size_t>(index), stored});
    }
    // Each file keeps its own name where it can; a clash, a project or book file name, or
    // a source file in the target folder gives it "name_2.ext" and so on.
    if (!m_pAudioList->AssignTargets(run.targetFolder, true)) {
        kTrace("an audio path in the target folder is too long");
        return DACV_ERR_WRITE;
    }
    for (size_t i = 0; i < m_pAudioList->Count(); ++i) {
        const CDImportAudioElement& entry = m_pAudioList->Entry(i);
        if (entry.bInPlace) {
            m_qwAudioBytes += entry.sizeBytes;  // already the target folder's file
            continue;
        }
        if (const int copied = ProcessCopyFile(entry, true); copied != DACV_ERR_SUCCESS) return copied;
    }
    return DACV_ERR_SUCCESS;
}

int CDaisyImport::CopyProjectFiles(CopyRun& run)
{
    // The project writer writes the three files under work names beside their places: the
    // text table with the audio names the copy changed, the phrase file naming them, and
    // "Ncc.imdn" with the copy's audio folder and size; then each takes its place, the
    // header last. A failure at any write (a full disk) leaves the target's old project
    // as it was.
    const kelm::book::ProjectFileNames names{kelm::daisy::FileNamePart(m_strTargetPath),
                                             kelm::daisy::FileNamePart(run.phrasePath),
                                             kelm::daisy::FileNamePart(run.textPath)};
    const kelm::book::ProjectFileNames workNames = kelm::book::WorkNamesOf(names);
    for (const CString* name : {&names.ncc, &names.phrases, &names.texts, &workNames.ncc, &workNames.phrases,
                                &workNames.texts}) {
        char path[MAX_PATH];
        if (!kelm::daisy::JoinPath(run.targetFolder, *name, path, sizeof path)) return DACV_ERR_WRITE;
    }
    kelm::book::ProjectWriter writer;
    if (writer.Create(run.targetFolder, names, workNames) != kelm::book::BookStatus::Ok) return DACV_ERR_WRITE;

    std::map<int, DWORD> renamed;  // phrase id -> text offset of its name in the copy
    int result = CopyTextTable(run, writer, renamed);
    if (result == DACV_ERR_SUCCESS) {
        result = CopyRecordFile(run.phrasePath, 0, IMD_PHRASE_DATA_SIZE, nullptr, [&](std::span<BYTE> record, int id) {
            IMD_PHRASE_DATA phrase;
            kelm::book::DecodePhraseData(record.first<IMD_PHRASE_DATA_SIZE>(), phrase);
            if (const auto name = renamed.find(id); name != renamed.end()) phrase.dwAudioNameOfs = name->second;
            return writer.WritePhrase(id, phrase);
        });
    }
    if (result == DACV_ERR_SUCCESS) result = CopyNccFile(m_strSourcePath, writer);
    if (result == DACV_ERR_SUCCESS && Cancelled()) result = DACV_ERR_CANCELED;
    if (result == DACV_ERR_SUCCESS && writer.Commit(kelm::book::Existing::Replace) != kelm::book::BookStatus::Ok) {
        kTrace("the copied project cannot take its place in \"%s\"", static_cast<LPCSTR>(run.targetFolder));
        result = DACV_ERR_WRITE;
    }
    if (result != DACV_ERR_SUCCESS) writer.Abandon();
    return result;
}

int CDaisyImport::CopyTextTable(CopyRun& run, kelm::book::ProjectWriter& writer, std::map<int, DWORD>& renamed)
{
    FileHandle in(CreateFileA(run.textPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in) return DACV_ERR_READ;
    // The table is copied as it is, so that every offset the records hold stays true.
    if (m_CopyBuffer.empty()) m_CopyBuffer.resize(kelm::daisy::kCopyBlockBytes);
    for (;;) {
        if (Cancelled()) return DACV_ERR_CANCELED;
        DWORD got = 0;
        if (!ReadUpTo(in.Get(), m_CopyBuffer.data(), static_cast<DWORD>(m_CopyBuffer.size()), &got))
            return DACV_ERR_READ;
        if (got == 0) break;
        if (writer.AppendBytes(kelm::book::ProjectWriter::File::Texts, std::span<const BYTE>(m_CopyBuffer.data(), got)) != kelm::book::BookStatus::Ok)
            return DACV_ERR_WRITE;
        CountProgress(got);
    }
    // Phrases whose file has another name in the copy (a name reaching out of the audio
    // folder, a clash) name it by a new entry at the table's end.
    std::map<size_t, DWORD> offsets;  // one entry per file
    for (const CopyRun::AudioPhrase& phrase : run.phrases) {
        const CString& name = m_pAudioList->Entry(phrase.entry).strFileName;
        if (phrase.storedName == name) continue;
        auto offset = offsets.find(phrase.entry);
        if (offset == offsets.end()) {
            DWORD at = IMD_NO_TEXT;
            if (writer.AppendText(std::string_view(name), &at) != kelm::book::BookStatus::Ok) return DACV_ERR_WRITE;
            offset = offsets.emplace(phrase.entry, at).first;
        }
        renamed[phrase.id] = offset->second;
    }
    return DACV_ERR_SUCCESS;
}

int CDaisyImport::CopyNccFile(const char* source, kelm::book::ProjectWriter& writer)
{
    // The copy's audio lies in its own folder and amounts to what was copied; each section
    // gains the copy's copyright mark and keeps its others.
    return CopyRecordFile(
        source, IMD_PROJECT_DATA_SIZE, IMD_SECTION_DATA_SIZE,
        [&](std::span<BYTE> bytes) {
            IMD_PROJECT_DATA header;
            kelm::book::DecodeProjectData(bytes.first<IMD_PROJECT_DATA_SIZE>(), header);
            if (header.dwMagic != IMD_PROJECT_MAGIC || header.dwHeaderSize != IMD_PROJECT_DATA_SIZE ||
                header.dwSectionSize != IMD_SECTION_DATA_SIZE || header.dwPhraseSize != IMD_PHRASE_DATA_SIZE) {
                kTrace("the project header is damaged");
                return false;
            }
            header.dwAudioDirOfs = IMD_NO_TEXT;
            header.dwAudioSizeLow = static_cast<DWORD>(m_qwAudioBytes);
            header.dwAudioSizeHigh = static_cast<DWORD>(m_qwAudioBytes >> 32);
            writer.SetHeader(header);
            return true;
        },
        [&](std::span<BYTE> record, int id) {
            IMD_SECTION_DATA section;
            kelm::book::DecodeSectionData(record.first<IMD_SECTION_DATA_SIZE>(), section);
            section.dwCopyRight |= kCopiedSectionMark;
            return writer.WriteSection(id, section);
        });
}

int CDaisyImport::CopyRecordFile(const char* source, DWORD headerBytes, DWORD recordBytes,
                                 const std::function<bool(std::span<BYTE>)>& takeHeader,
                                 const std::function<kelm::book::BookStatus(std::span<BYTE>, int)>& writeRecord)
{
    FileHandle in(CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!in) return DACV_ERR_READ;
    // The sizes are the book model's, never taken from the file: a damaged header cannot
    // make a record endless, small or huge.
    std::vector<BYTE> header(headerBytes);
    DWORD got = 0;
    if (headerBytes > 0) {
        if (!ReadUpTo(in.Get(), header.data(), headerBytes, &got) || got != headerBytes) {
            kTrace("the header cannot be read");
            return DACV_ERR_READ;
        }
        if (!takeHeader(header)) return DACV_ERR_READ;
        CountProgress(headerBytes);
    }
    std::vector<BYTE> record(recordBytes);
    for (int id = 1;; ++id) {
        if (!ReadUpTo(in.Get(), record.data(), recordBytes, &got)) return DACV_ERR_READ;
        if (got == 0) break;
        if (got < recordBytes) {
            // What a write cut short left behind; opening the project drops it as well.
            kTrace("a partial record at the end is left out");
            break;
        }
        if (writeRecord(record, id) != kelm::book::BookStatus::Ok) return DACV_ERR_WRITE;
        CountProgress(recordBytes);
    }
    return DACV_ERR_SUCCESS;
}

void CDaisyImport::CountProgress(DWORD bytes)
{
    if (!m_bSizeKnown) return;
    m_qwProgressDone += bytes;
    NoticeCopyStatus();
}

int CDaisyImport::GetDirSize(const char* path, CKelmQwords& size)
{
    const std::string text = kelm::platform::WithForwardSlashes(path ? path : "");
    CString folder(kelm::platform::FolderOfPath(text));
    uint64_t bookBytes = 0;
    uint64_t audioBytes = 0;
    if (kelm::platform::EndsNoCase(kelm::platform::NameOfPath(text), ".imdn")) {
        CIntermediateBook project;
        if (project.ImdParseNcc(text.c_str(), 1) == 0) {
            folder = project.GetAudioDir();
            DWORD low = 0;
            DWORD high = 0;
            if (project.GetTotalAudioSize(&low, &high)) audioBytes = Bytes(low, high);
            if (project.GetTotalBookSize(&low, &high)) bookBytes = Bytes(low, high);
            (void)project.EndParseNcc();
        }
    }
    if (audioBytes == 0) {
        // Every file of the folder, each with a share for its directory entry.
        WIN32_FIND_DATAA found;
        kelm::platform::FindHandle search(FindFirstFileA(folder + "*.*", &found));
        if (search) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    bookBytes += Bytes(found.nFileSizeLow, found.nFileSizeHigh) + 2048;
            } while (FindNextFileA(search.Get(), &found));
        }
    }
    size.m_qwValue.dwHigh = static_cast<DWORD>(bookBytes >> 32);
    size.m_qwValue.dwLow = static_cast<DWORD>(bookBytes);
    return 1;
}
