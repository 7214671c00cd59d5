#include "lib/daisy/ExportWorkFile.h"

#include <cstring>
#include <string>

#include "lib/daisy/DaisyPath.h"
#include "platform/Trace.h"

namespace kelm::daisy {

namespace {

constexpr kelm::platform::TraceTag kTrace("@work file");

}  // namespace

int CommitExportFile(LPCSTR workPath, LPCSTR finalPath)
{
    // The move itself finds one file under both names (and leaves it), so no look of its own
    // is needed first.
    if (MoveFileExA(workPath, finalPath, MOVEFILE_REPLACE_EXISTING)) return 1;
    if (GetLastError() != ERROR_NOT_SAME_DEVICE) return 0;
    if (!CopyFileA(workPath, finalPath, FALSE)) return 0;
    // The final file is complete; a work file that cannot be removed is only clutter.
    if (!DeleteFileA(workPath)) kTrace("%s could not be deleted after its copy", workPath);
    return 1;
}

bool ReplacementPaths(LPCSTR folder, std::string_view name, char (&workPath)[MAX_PATH], char (&backupPath)[MAX_PATH])
{
    const std::string stem = "~" + std::string(name);
    if (JoinPath(folder, (stem + ".$$$").c_str(), workPath, MAX_PATH) &&
        JoinPath(folder, (stem + ".bak").c_str(), backupPath, MAX_PATH))
        return true;
    workPath[0] = backupPath[0] = '\0';
    return false;
}

bool ExportWorkPath(LPCSTR workFolder, LPCSTR finalFolder, std::string_view name, char (&workPath)[MAX_PATH])
{
    // One spelling of both folders is the common case, and asks the file system nothing.
    if (std::strcmp(workFolder, finalFolder) == 0 || kelm::platform::IsSameFile(workFolder, finalFolder)) {
        char leftover[MAX_PATH];
        return ReplacementPaths(finalFolder, name, workPath, leftover);
    }
    return JoinPath(workFolder, std::string(name).c_str(), workPath, MAX_PATH);
}

bool ExportWorkFile::Create(LPCSTR workPath, LPCSTR finalPath)
{
    Close();
    if (!workPath || !finalPath || !*workPath || !*finalPath || std::strlen(workPath) >= MAX_PATH ||
        std::strlen(finalPath) >= MAX_PATH)
        return false;
    // A work file is normally new: created at once, without first trying to open it. One
    // left by an export that stopped is opened and emptied instead.
    m_file.Reset(CreateFileA(workPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_file && GetLastError() == ERROR_FILE_EXISTS)
        m_file.Reset(CreateFileA(workPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_file) return false;
    std::strcpy(m_szWorkPath, workPath);
    std::strcpy(m_szFinalPath, finalPath);
    return true;
}

void ExportWorkFile::Discard() noexcept
{
    if (!IsOpen()) return;
    Close();
    if (!DeleteFileA(m_szWorkPath)) kTrace("the unfinished %s could not be deleted", m_szWorkPath);
}

int ExportWorkFile::CloseAndCommit(bool complete)
{
    if (!IsOpen()) return 0;
    Close();
    return complete ? CommitExportFile(m_szWorkPath, m_szFinalPath) : 0;
}

}  // namespace kelm::daisy
