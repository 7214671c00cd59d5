// The drive layer's optional log file: connection and error lines of the interface
// switch, the command set and the drive objects, written as raw bytes in call order.
#pragma once

#include <atomic>
#include <string>

#include "platform/WinTypes.h"

/// Static log: one file for the process, opened by the first start and closed by the last
/// stop (constructor StartDebugFile, destructor StopDebugFile).
///
/// Threads: lines come from any thread, in the order of the calls, without a lock of the
/// log's own (the drive layer's command lock covers most writers). Starts and stops run
/// when the drive layer starts and stops.
class CTmkDebugFile {
public:
    explicit CTmkDebugFile(const char* path) { StartDebugFile(path); }
    virtual ~CTmkDebugFile() { StopDebugFile(); }

    /// Counts a start; the first opens `path`, or with null "tdfDebug.txt" in the running
    /// program's folder. The file is created anew (an old one is truncated), for writing
    /// only, not shared. A file that cannot be made leaves the log closed and uncounted.
    static void StartDebugFile(const char* path);
    /// Counts a stop; the one that takes the count to 0 closes the file.
    static void StopDebugFile();
    /// Writes the text's bytes without its NUL while the file is open: no line end, no
    /// time stamp; write failures are ignored.
    static void OutputDebugStringA(const char* text);
    /// Nonzero while the log counts a start.
    static int CheckLog() { return m_iInstanceNum > 0; }

private:
    static inline std::atomic<int> m_iInstanceNum{0};
    static inline std::atomic<HANDLE> m_hFile{INVALID_HANDLE_VALUE};
};

namespace kelm::disc {

/// Where a line of the drive layer's log goes besides its file.
enum class DriveLogTo { File, FileAndTrace };

/// The one writer of the drive layer's log lines: while the log file is open
/// (CTmkDebugFile::CheckLog), formats as printf does and writes the line ended with CR LF,
/// since the file's writer adds nothing; with FileAndTrace the line is traced too.
void DriveLog(DriveLogTo to, const char* format, ...) __attribute__((format(printf, 2, 3)));

/// `name` in the running program's folder (CP932); empty when the program's path cannot
/// be had, so that opening it fails.
std::string ProgramFolderFile(const char* name);

}  // namespace kelm::disc
