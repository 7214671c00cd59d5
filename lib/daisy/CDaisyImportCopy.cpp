// The project copy: a project and every audio file its phrases use copied into another
// folder, the source only read; and the sizing of a book for progress.
#include "lib/daisy/CDaisyImport.h"

#include <cstring>
#include <functional>
#include <map>
#include <span>

#include "lib/book/CIntermediateBook.h"
#include "lib/daisy/CDaisyExportDetail.h"
#include "lib/daisy/DaisyPath.h"
#include "lib/daisy/DaisyWorker.h"
#include "lib/daisy/ExportWorkFile.h"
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
    // The three files are written under work names beside their places: the text table
    // with the audio names the copy changed, the phrase file naming them, and "Ncc.imdn"
    // with the copy's audio folder and size; then each takes its place, the header last. A
    // failure while writing (a full disk) leaves the target's old project as it was.
    struct ProjectFile {
        CString source;
        char target[MAX_PATH];
        char work[MAX_PATH];
        char backup[MAX_PATH];
    };
    ProjectFile files[3] = {{run.textPath, {}, {}, {}}, {run.phrasePath, {}, {}, {}}, {m_strSourcePath, {}, {}, {}}};
    for (size_t i = 0; i < 3; ++i) {
        ProjectFile& file = files[i];
        // The target's header keeps its own name.
        const CString name = kelm::daisy::FileNamePart(i == 2 ? m_strTargetPath : file.source);
        if (!kelm::daisy::JoinPath(run.targetFolder, name, file.target, sizeof file.target) ||
            !kelm::daisy::ReplacementPaths(run.targetFolder, static_cast<LPCSTR>(name), file.work, file.backup))
            return DACV_ERR_WRITE;
    }

    std::map<int, DWORD> renamed;  // phrase id -> text offset of its name in the copy
    int result = CopyTextTable(run, files[0].source, files[0].work, renamed);
    if (result == DACV_ERR_SUCCESS) {
        result = CopyRecordFile(files[1].source, files[1].work, 0, IMD_PHRASE_DATA_SIZE, nullptr,
                                [&](std::span<BYTE> record, int id) {
                                    const auto name = renamed.find(id);
                                    if (name == renamed.end()) return;
                                    IMD_PHRASE_DATA phrase;
                                    kelm::book::DecodePhraseData(record.first<IMD_PHRASE_DATA_SIZE>(), phrase);
                                    phrase.dwAudioNameOfs = name->second;
                                    kelm::book::EncodePhraseData(phrase, record.first<IMD_PHRASE_DATA_SIZE>());
                                });
    }
    if (result == DACV_ERR_SUCCESS) result = CopyNccFile(files[2].source, files[2].work);
    if (result == DACV_ERR_SUCCESS && Cancelled()) result = DACV_ERR_CANCELED;
    for (ProjectFile& file : files) {
        if (result == DACV_ERR_SUCCESS && !kelm::daisy::ReplaceByWorkFile(file.work, file.backup, file.target)) {
            kTrace("\"%s\" cannot be replaced by its copy", file.target);
            result = DACV_ERR_WRITE;
        }
        if (kelm::platform::GetPathKind(file.work) == kelm::platform::PathKind::File && !DeleteFileA(file.work))
            kTrace("the work file \"%s\" cannot be deleted", file.work);
    }
    return result;
}

int CDaisyImport::CopyTextTable(CopyRun& run, const char* source, const char* work, std::map<int, DWORD>& renamed)
{
    CDImportAudioElement table;
    table.strReadPath = source;
    table.strTargetPath = work;
    if (const int copied = ProcessCopyFile(table, false); copied != DACV_ERR_SUCCESS) return copied;
    // Phrases whose file has another name in the copy (a name reaching out of the audio
    // folder, a clash) name it by a new entry at the table's end: [length + 1][name][NUL].
    FileHandle file(CreateFileA(work, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD sizeHigh = 0;
    DWORD end = file ? GetFileSize(file.Get(), &sizeHigh) : INVALID_FILE_SIZE;
    if (!file || end == INVALID_FILE_SIZE || sizeHigh != 0 ||
        SetFilePointer(file.Get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER)
        return DACV_ERR_WRITE;
    std::map<size_t, DWORD> offsets;  // one entry per file
    for (const CopyRun::AudioPhrase& phrase : run.phrases) {
        const CString& name = m_pAudioList->Entry(phrase.entry).strFileName;
        if (phrase.storedName == name) continue;
        auto offset = offsets.find(phrase.entry);
        if (offset == offsets.end()) {
            std::string entry(4, '\0');
            const auto length = static_cast<DWORD>(name.GetLength() + 1);
            for (size_t i = 0; i < 4; ++i) entry[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
            entry.append(static_cast<LPCSTR>(name), static_cast<size_t>(name.GetLength()));
            entry.push_back('\0');
            DWORD written = 0;
            if (end > 0xFFFFFFFFu - entry.size() ||
                !WriteFile(file.Get(), entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr) ||
                written != entry.size())
                return DACV_ERR_WRITE;
            offset = offsets.emplace(phrase.entry, end).first;
            end += written;
        }
        renamed[phrase.id] = offset->second;
    }
    return DACV_ERR_SUCCESS;
}

int CDaisyImport::CopyNccFile(const char* source, const char* target)
{
    // The copy's audio lies in its own folder and amounts to what was copied; each section
    // gains the copy's copyright mark and keeps its others.
    return CopyRecordFile(
        source, target, IMD_PROJECT_DATA_SIZE, IMD_SECTION_DATA_SIZE,
        [this](std::span<BYTE> bytes) {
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
            kelm::book::EncodeProjectData(header, bytes.first<IMD_PROJECT_DATA_SIZE>());
            return true;
        },
        [](std::span<BYTE> record, int /*id*/) {
            IMD_SECTION_DATA section;
            kelm::book::DecodeSectionData(record.first<IMD_SECTION_DATA_SIZE>(), section);
            section.dwCopyRight |= kCopiedSectionMark;
            kelm::book::EncodeSectionData(section, record.first<IMD_SECTION_DATA_SIZE>());
        });
}

int CDaisyImport::CopyRecordFile(const char* source, const char* target, DWORD headerBytes, DWORD recordBytes,
                                 const std::function<bool(std::span<BYTE>)>& patchHeader,
                                 const std::function<void(std::span<BYTE>, int)>& patchRecord)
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
        if (patchHeader && !patchHeader(header)) return DACV_ERR_READ;
    }
    FILETIME created{};
    FILETIME accessed{};
    FILETIME written{};
    const bool haveTimes = GetFileTime(in.Get(), &created, &accessed, &written);

    FileHandle out(CreateFileA(target, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return DACV_ERR_WRITE;
    int result = DACV_ERR_SUCCESS;
    const auto write = [&](const BYTE* bytes, DWORD size) {
        DWORD done = 0;
        if (!WriteFile(out.Get(), bytes, size, &done, nullptr) || done != size) {
            OutputDebugStringA("Error copy file");
            result = DACV_ERR_WRITE;
            return false;
        }
        if (m_bSizeKnown) {
            m_qwProgressDone += size;
            NoticeCopyStatus();
        }
        return true;
    };
    if (headerBytes == 0 || write(header.data(), headerBytes)) {
        std::vector<BYTE> record(recordBytes);
        for (int id = 1;; ++id) {
            if (!ReadUpTo(in.Get(), record.data(), recordBytes, &got)) {
                result = DACV_ERR_READ;
                break;
            }
            if (got == 0) break;
            if (got < recordBytes) {
                // What a write cut short left behind; opening the project drops it as well.
                kTrace("a partial record at the end is left out");
                break;
            }
            if (patchRecord) patchRecord(record, id);
            if (!write(record.data(), recordBytes)) break;
        }
    }
    if (result == DACV_ERR_SUCCESS && haveTimes && !SetFileTime(out.Get(), &created, &accessed, &written))
        kTrace("the times of a copied project file cannot be set");
    return result;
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
