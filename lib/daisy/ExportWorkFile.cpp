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
    if (kelm::platform::IsSameFile(workPath, finalPath)) return 1;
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
    if (kelm::platform::IsSameFile(workFolder, finalFolder)) {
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
