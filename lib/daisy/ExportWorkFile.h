// A file of a book being exported: written in a work folder and moved to the book folder
// only once it is complete, so a failed export never leaves half a file where a reader
// would take it for the book's.
#pragma once

#include <string_view>

#include "platform/WinFile.h"
#include "platform/WinTypes.h"

namespace kelm::daisy {

/// Moves a finished export file from its work path to its final path. When both name one
/// file (by identity: the same device and inode) nothing moves and the result is 1. On one
/// file system the work file is renamed over the final path, which a reader then finds old
/// or new, never neither; across file systems it is copied over it and deleted only once
/// the copy succeeded: a failed copy keeps it, so the only complete file is never lost.
/// Non-zero on success; 0 on failure with the file layer's last error.
[[nodiscard]] int CommitExportFile(LPCSTR workPath, LPCSTR finalPath);

/// Where an export holder writes the file `name` of finalFolder while it is being made:
/// workFolder/name, or, when workFolder is finalFolder, the replacement work path
/// finalFolder/"~<name>.$$$" (ReplacementPaths), so a book's own file is never opened for
/// writing over. False when a path does not fit.
[[nodiscard]] bool ExportWorkPath(LPCSTR workFolder, LPCSTR finalFolder, std::string_view name,
                                  char (&workPath)[MAX_PATH]);

/// The work path of a file replaced in place, folder/"~<name>.$$$", and the backup path
/// "~<name>.bak" an older writer left there. False, with both emptied, when either does
/// not fit.
[[nodiscard]] bool ReplacementPaths(LPCSTR folder, std::string_view name, char (&workPath)[MAX_PATH],
                                    char (&backupPath)[MAX_PATH]);

/// The open work file of an export holder and where it must end up. Closing without
/// committing (Close, or destruction) leaves the work file where it is.
class ExportWorkFile {
public:
    ExportWorkFile() = default;
    ExportWorkFile(const ExportWorkFile&) = delete;
    ExportWorkFile& operator=(const ExportWorkFile&) = delete;

    /// Closes an open file, then creates workPath anew for writing, shared with nobody, and
    /// remembers finalPath. False (and closed) when either path is empty or the file cannot
    /// be created.
    [[nodiscard]] bool Create(LPCSTR workPath, LPCSTR finalPath);
    bool IsOpen() const noexcept { return m_file.IsValid(); }
    HANDLE Handle() const noexcept { return m_file.Get(); }
    /// Closes the file where it is.
    void Close() noexcept { m_file.Reset(); }
    /// Closes an open file and deletes it: an unfinished file that no reader may take for
    /// a finished one. Nothing when no file is open.
    void Discard() noexcept;
    /// Closes the file and, when it is complete, commits it (CommitExportFile's result);
    /// an incomplete file stays in the work folder and the result is 0.
    [[nodiscard]] int CloseAndCommit(bool complete);
    /// The paths of the open file.
    const char* WorkPath() const noexcept { return m_szWorkPath; }
    const char* FinalPath() const noexcept { return m_szFinalPath; }

private:
    kelm::platform::FileHandle m_file;
    char m_szWorkPath[MAX_PATH] = {};
    char m_szFinalPath[MAX_PATH] = {};
};

}  // namespace kelm::daisy
