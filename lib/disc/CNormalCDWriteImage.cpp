// The track-at-once writer's image step: the two work files of the track's file system and,
// unless the track is fed on the fly, the one image file of the whole track (on the fly, the
// sources are checked against their recorded sizes instead).
#include "lib/disc/CNormalCDWrite.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "lib/disc/CdfsFormat.h"
#include "lib/disc/CdfsLayout.h"
#include "platform/CodePage.h"

namespace {

using namespace kelm::disc;

/// Bytes copied into the image between two looks at the cancel flag: whole blocks, and
/// few enough system calls that building the image costs no more than reading the files.
constexpr DWORD kCopyPieceBytes = 128 * kCdfsBlockLength;

/// A work file made new for reading and writing, shared so that the copy can read it.
HANDLE CreateTrackWorkFile(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE OpenSource(const char* path)
{
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

ULONGLONG SizeOf(HANDLE file)
{
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    return (ULONGLONG{high} << 32) | low;
}

int AsStatus(ULONGLONG bytes)
{
    return int(std::min<ULONGLONG>(bytes, INT_MAX));
}

}  // namespace

void CNormalCDWrite::CloseWorkFiles()
{
    for (HANDLE* file : {&m_track.hVolumeDescriptorFile, &m_track.hDirectoryFile}) {
        if (*file != nullptr && *file != INVALID_HANDLE_VALUE) CloseHandle(*file);
        *file = INVALID_HANDLE_VALUE;
    }
}

int CNormalCDWrite::PrepareTrackFiles(const NCWRITEINFO& info)
{
    m_writeInfo = info;
    m_bCancel = false;
    CloseWorkFiles();
    m_track.hVolumeDescriptorFile = CreateTrackWorkFile(m_strDescriptorPath);
    if (m_track.hVolumeDescriptorFile != INVALID_HANDLE_VALUE)
        m_track.hDirectoryFile = CreateTrackWorkFile(m_strDirectoryPath);
    if (m_track.hVolumeDescriptorFile == INVALID_HANDLE_VALUE || m_track.hDirectoryFile == INVALID_HANDLE_VALUE) {
        CloseWorkFiles();
        RecordError(kNcwLocalFile);
        return 0;
    }
    if (m_pFileList->Add(m_strDirectoryPath.c_str(), -1) != kListOk) return 0;
    m_entrySizes.push_back(0);  // known once the directories are built
    return 1;
}

int CNormalCDWrite::MakeTrackImage()
{
    CCDFileSys* fs = FileSys();
    CDFSFRM* frame = m_pDrive != nullptr ? m_pDrive->pFileSysFrame : nullptr;
    if (fs == nullptr || frame == nullptr || m_track.hDirectoryFile == INVALID_HANDLE_VALUE) {
        RecordError(kNcwFailed);
        return 0;
    }
    ReportStatus(kNcwPhaseFileSystem, 0, 1);
    m_track.dwStart = DWORD(m_pDrive->lNextWritableAddress);
    m_track.dwLastFileData = DWORD(m_pDrive->lRunningAddress);
    char label[sizeof m_writeInfo.szVolumeId + 1] = {};
    std::memcpy(label, m_writeInfo.szVolumeId, sizeof m_writeInfo.szVolumeId);
    if (fs->CreateCDFS(frame, nullptr, m_track.dwStart, label, &m_track, 0, 0, INVALID_HANDLE_VALUE) != 0) {
        RecordError(kNcwFailed);
        return 0;
    }
    assert(m_entrySizes.size() == size_t(m_pFileList->GetCount()) && "a size for every list entry");
    m_entrySizes.front() = SizeOf(m_track.hVolumeDescriptorFile);
    m_entrySizes.back() = SizeOf(m_track.hDirectoryFile);
    ReportStatus(kNcwPhaseFileSystem, 1, 1);
    // A stop asked for while the file system was built ends the write here, on the fly too.
    if (m_bCancel) {
        RecordError(kNcwCancelled);
        return 0;
    }
    if (m_writeInfo.nOnTheFly != 0) return 1;
    if (MakeImageFile() == 0) return 0;
    const ULONGLONG imageBytes = TrackBytes();
    if (m_pFileList->Clear() == 0 || m_pFileList->Add(m_strImagePath.c_str(), -1) != kListOk) {
        RecordError(kNcwFailed);
        return 0;
    }
    m_entrySizes.assign(1, imageBytes);
    return 1;
}

int CNormalCDWrite::MakeImageFile()
{
    const ULONGLONG needed = TrackBytes();
    const std::string folder(kelm::platform::FolderOfPath(m_strImagePath));
    ULARGE_INTEGER space{};
    if (!GetDiskFreeSpaceExA(folder.empty() ? nullptr : folder.c_str(), &space, nullptr, nullptr) ||
        space.QuadPart < needed) {
        RecordError(kNcwNoImageSpace);
        return 0;
    }
    ReportStatus(kNcwPhaseImage, 0, AsStatus(needed));
    kelm::platform::FileHandle image(CreateFileA(m_strImagePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!image) {
        RecordError(kNcwLocalFile);
        return 0;
    }
    // A failed copy gives its space back at once; closing the disc would delete it too.
    const auto fail = [&](int code) {
        RecordError(code);
        image.Reset();
        (void)DeleteFileA(m_strImagePath.c_str());
        return 0;
    };
    ULONGLONG copied = 0;
    std::vector<BYTE> piece(kCopyPieceBytes);
    const int entries = m_pFileList->GetCount();
    for (int index = 1; index <= entries; ++index) {
        const char* path = index == 1 ? m_pFileList->GetAt(1) : m_pFileList->ReadNext(nullptr);
        if (path == nullptr) return fail(kNcwFailed);
        kelm::platform::FileHandle source(OpenSource(path));
        if (!source) return fail(kNcwLocalFile);
        if (AddFileData(source.Get(), image.Get(), m_entrySizes[size_t(index) - 1], &copied, piece) == 0)
            return fail(int(m_nLastError));
        ReportStatus(kNcwPhaseImage, AsStatus(copied), AsStatus(needed));
    }
    image.Reset();
    ReportStatus(kNcwPhaseImage, AsStatus(needed), AsStatus(needed));
    return 1;
}

int CNormalCDWrite::AddFileData(HANDLE source, HANDLE image, ULONGLONG size, ULONGLONG* count,
                                std::span<BYTE> piece)
{
    assert(piece.size() % kCdfsBlockLength == 0 && piece.size() >= kCdfsBlockLength && "pieces of whole blocks");
    const DWORD pieceBytes = DWORD(piece.size());
    // Exactly the recorded bytes: a source that grew since does not shift the files after
    // it, one that shrank fails (the directories already say where each file lies).
    ULONGLONG left = size;
    bool any = false;
    for (;;) {
        if (m_bCancel) {
            RecordError(kNcwCancelled);
            return 0;
        }
        const DWORD wanted = DWORD(std::min<ULONGLONG>(left, pieceBytes));
        DWORD held = 0;
        while (held < wanted) {
            DWORD read = 0;
            if (!ReadFile(source, piece.data() + held, wanted - held, &read, nullptr) || read == 0) {
                RecordError(kNcwCopyFailed);
                return 0;
            }
            held += read;
        }
        left -= held;
        if (held == 0 && any) break;
        // The tail up to the next whole block is zero; an empty source gives one zero block.
        const DWORD padded = FileBlocks(held) * kCdfsBlockLength;
        std::fill(piece.begin() + held, piece.begin() + padded, 0);
        DWORD written = 0;
        if (!WriteFile(image, piece.data(), padded, &written, nullptr) || written != padded) {
            RecordError(kNcwCopyFailed);
            return 0;
        }
        *count += padded;
        any = true;
        if (left == 0) break;
    }
    return 1;
}

ULONGLONG CNormalCDWrite::TrackBytes() const
{
    ULONGLONG bytes = 0;
    for (const ULONGLONG size : m_entrySizes) bytes += ULONGLONG{FileBlocks(size)} * kCdfsBlockLength;
    return bytes;
}

int CNormalCDWrite::CheckSources()
{
    const int entries = m_pFileList->GetCount();
    // The work files at either end are ours; the data files lie between them.
    for (int index = 2; index < entries; ++index) {
        const char* path = index == 2 ? m_pFileList->GetAt(2) : m_pFileList->ReadNext(nullptr);
        kelm::platform::FileHandle source(path != nullptr ? OpenSource(path) : INVALID_HANDLE_VALUE);
        if (!source) {
            RecordError(kNcwLocalFile);
            return 0;
        }
        if (SizeOf(source.Get()) < m_entrySizes[size_t(index) - 1]) {
            RecordError(kNcwCopyFailed);
            return 0;
        }
    }
    return 1;
}
