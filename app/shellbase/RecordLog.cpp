/*
 * Keeps one log handle open between calls and adds each text at its current position. The handle
 * is closed on a null text, on a restart or when seeking to the end fails. CloseLog takes no lock
 * itself, so it must be called with g_logLock held.
 */
#include "app/shellbase/RecordLog.h"

#include <cstring>
#include <mutex>
#include <string>

#include "app/shellbase/ShellUtil.h"
#include "platform/WinFile.h"

namespace {

std::mutex g_logLock;
HANDLE g_log = INVALID_HANDLE_VALUE;  // guarded by g_logLock

void CloseLog()
{
    if (g_log != INVALID_HANDLE_VALUE) CloseHandle(g_log);
    g_log = INVALID_HANDLE_VALUE;
}

}  // namespace

BOOL WriteRecordLog(LPCSTR text, BOOL newFile) noexcept
{
    std::lock_guard<std::mutex> guard(g_logLock);
    if (text == nullptr) {
        CloseLog();
        return TRUE;
    }
    // Closing first forces the open below, where CREATE_ALWAYS empties the file; the old handle
    // shares nothing and would block it.
    if (newFile) CloseLog();
    if (g_log == INVALID_HANDLE_VALUE) {
        const std::string path = GetProgramFolderFile("Record.log");
        if (path.empty()) return FALSE;
        g_log = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, newFile ? CREATE_ALWAYS : OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (g_log == INVALID_HANDLE_VALUE) return FALSE;
        if (!newFile && SetFilePointer(g_log, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
            GetLastError() != NO_ERROR) {
            CloseLog();
            return FALSE;
        }
    }
    const DWORD length = static_cast<DWORD>(std::strlen(text));
    DWORD written = 0;
    return WriteFile(g_log, text, length, &written, nullptr) && written == length;
}
