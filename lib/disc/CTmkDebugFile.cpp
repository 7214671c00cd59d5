/*
 * Turns printf-style calls into lines of one process-wide log file. DriveLog formats a line and
 * hands it to CTmkDebugFile, which writes to the handle that the first counted start opened.
 * Starts and stops must pair up, since the last stop closes the file; without a counted start,
 * lines are dropped before they are formatted.
 */
#include "lib/disc/CTmkDebugFile.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace kelm::disc {

void DriveLog(DriveLogTo to, const char* format, ...)
{
    if (!CTmkDebugFile::CheckLog()) return;
    va_list arguments;
    va_start(arguments, format);
    std::string line = platform::FormatArguments(format, arguments);
    va_end(arguments);
    if (to == DriveLogTo::FileAndTrace) platform::TraceFormat("%s", line.c_str());
    line += "\r\n";
    CTmkDebugFile::OutputDebugStringA(line.c_str());
}

std::string ProgramFolderFile(const char* name)
{
    std::vector<char> path(4096);
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A result as large as the buffer means the path was cut short, so it counts as a failure.
    if (length == 0 || length >= path.size()) return {};
    return std::string(platform::FolderOfPath(std::string_view(path.data(), length))) + name;
}

}  // namespace kelm::disc

void CTmkDebugFile::StartDebugFile(const char* path)
{
    if (m_iInstanceNum++ != 0) return;
    const std::string name = path ? std::string(path) : kelm::disc::ProgramFolderFile("tdfDebug.txt");
    const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    m_hFile = file;
    // Taking the count back lets a later start try again and keeps CheckLog at 0.
    if (file == INVALID_HANDLE_VALUE) --m_iInstanceNum;
}

void CTmkDebugFile::StopDebugFile()
{
    if (m_iInstanceNum <= 0) return;
    if (--m_iInstanceNum != 0) return;
    // The handle is swapped out before it is closed, so a writer that loads it from then on finds
    // no file.
    const HANDLE file = m_hFile.exchange(INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void CTmkDebugFile::OutputDebugStringA(const char* text)
{
    const HANDLE file = m_hFile;
    if (file == INVALID_HANDLE_VALUE || !text) return;
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}
