// The audio files a DAISY book or a project uses, as the export, the import and the
// project copy handle them: each file once with the name it gets in the target folder,
// its copy in blocks, and the rule that says which phrase clips are written at all.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/book/CPhraseInfo.h"
#include "lib/daisy/DaisyPath.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

namespace kelm::daisy {

/// The length of a phrase's clip: false when a time is unknown (-1) or the clip ends
/// before it begins; such a clip is never written.
[[nodiscard]] bool ClipLength(const CPhraseInfo& phrase, DWORD* lengthMs) noexcept;

/// The number a normal page's text stands for ("12" 12, " 7a" 7); 0 when it starts with
/// no digit.
DWORD PageNumberOfText(const char* text) noexcept;

/// One audio file of the book: where the source has it and what it is called in the book
/// folder.
struct CDExportAudioElement {
    CString strFileName;    ///< name in the book folder (unique there)
    CString strReadPath;    ///< where it is read: the reader's path with "/" separators
    CString strTargetPath;  ///< book folder + name
    std::string key;        ///< identity: the path with every link resolved (a disc track: its name)
    uint64_t sizeBytes = 0;
    bool bCdTrack = false;  ///< audio CD data, written as a WAV file
    bool bInPlace = false;  ///< already the book's own file: nothing to copy
    bool bNewTarget = false;  ///< strTargetPath is a name of the copy's own: made new, never truncated
};

/// The audio files a book uses, each once, keyed by the file it names (never by its name
/// alone, so two folders' "0001.wav" stay two files).
class AudioFileList {
public:
    /// The entry for a path the reader gave (every reader joins its book's folder to the
    /// names it reads); -1 when the file cannot be found or measured, with the reason in
    /// *why when given (NotFound, NotRegularFile: a folder, FIFO or device is never opened;
    /// TooLong, Empty). Looked up by the reader's text first, so a file shared by many
    /// phrases is resolved once.
    int Register(LPCSTR readerPath, bool cdTrack, BookPathError* why = nullptr);

    /// Names every file in the book folder. Without copying, each file must already be
    /// the book folder's file of its own name, else false. With copying, a file that
    /// already is keeps its name and is not copied; every other one gets its own name (CD
    /// tracks the ".wav" form of theirs), "name_2.ext" and onwards when that is taken
    /// (letters of any case), when it would land on another source file or on a reserved
    /// name (IsReservedName). False when a path does not fit MAX_PATH.
    [[nodiscard]] bool AssignTargets(LPCSTR targetFolder, bool copying);
    /// Names one file where it goes (a caller that names the files itself).
    void SetTarget(size_t index, const CString& fileName, const CString& targetPath);

    size_t Count() const noexcept { return m_entries.size(); }
    const CDExportAudioElement& Entry(size_t index) const { return m_entries[index]; }
    /// Bytes the copy writes (the files not in place; a CD track with its WAV header).
    uint64_t BytesToCopy() const noexcept;

private:
    /// The real path of an existing path whose last part is a link (viaLink) or not.
    bool RealPathOf(LPCSTR path, bool viaLink, std::string& realPath);

    std::vector<CDExportAudioElement> m_entries;
    std::unordered_map<std::string, std::string> m_realFolders;  ///< folder text -> its real path
    using FileIdentity = std::pair<uint64_t, uint64_t>;  ///< device, inode; 0, 0 for a disc track
    std::vector<FileIdentity> m_identities;              ///< of each entry
    std::set<FileIdentity> m_sourceIdentities;
    std::unordered_map<std::string, int> m_indexOfReaderPath;
    std::string m_lastReaderPath;  ///< the path Register found last, and its entry
    int m_lastIndex = -1;
    std::unordered_map<std::string, int> m_indexOfKey;
};

/// Names a folder holding a book or a project keeps for their own files, in any case:
/// "ncc.html", "kmv<digits>.smil" and the three project files.
bool IsReservedName(const CString& name);

/// Audio is copied in blocks this large: with smaller ones the copy falls well behind cp
/// (the export benchmark), and progress reports still come several times a second.
inline constexpr DWORD kCopyBlockBytes = 262144;

/// How one audio copy ended.
enum class CopyResult {
    Done,
    ReadFailed,   ///< the source could not be opened or read, or a CD track ended early
    WriteFailed,  ///< the target could not be created or written
    Cancelled,
};

/// Copies one file into the book folder in blocks of blockBytes, calling
/// progress(bytesWritten) after each block and stopping when cancelled() turns true. A CD
/// track becomes a WAV file (44.1 kHz, stereo, 16-bit) of its bytes. The copy gets the
/// source's access and write times. A failed read or write, a short source or a cancel
/// deletes the partial target. `buffer` (the caller's, kept from copy to copy) grows to
/// blockBytes only when the bytes pass through this process: a CD track, or a file system
/// that cannot copy inside the system; a file copied there never allocates it.
template <class Progress, class Cancelled>
CopyResult CopyAudioFile(const CDExportAudioElement& entry, std::vector<BYTE>& buffer, Progress&& progress,
                         Cancelled&& cancelled, DWORD blockBytes = kCopyBlockBytes);

/// The same with the callbacks behind function pointers (the template's body).
CopyResult CopyAudioFileWith(const CDExportAudioElement& entry, std::vector<BYTE>& buffer, DWORD blockBytes,
                             void (*progress)(void*, DWORD), bool (*cancelled)(void*), void* context);

template <class Progress, class Cancelled>
CopyResult CopyAudioFile(const CDExportAudioElement& entry, std::vector<BYTE>& buffer, Progress&& progress,
                         Cancelled&& cancelled, DWORD blockBytes)
{
    struct Calls {
        Progress& progress;
        Cancelled& cancelled;
    } calls{progress, cancelled};
    return CopyAudioFileWith(
        entry, buffer, blockBytes, [](void* context, DWORD bytes) { static_cast<Calls*>(context)->progress(bytes); },
        [](void* context) { return static_cast<bool>(static_cast<Calls*>(context)->cancelled()); }, &calls);
}

}  // namespace kelm::daisy
