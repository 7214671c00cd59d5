#include "app/dialogs/ImportDialogs.h"

#include <string>

#include "app/shellbase/ShellUtil.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/ui/WinUser.h"
#include "plugins/resources-en/KvrIds.h"

// ---- CImportProg ----

CImportProg::CImportProg(CWnd* parent) : CStandInDialog(IDD_IMPORT, parent) {}

void CImportProg::SetSourceFile(LPCSTR path)
{
    std::string text(path ? path : "");
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    m_sourceFiles.assign(1, CString(text));
}

void CImportProg::SetSourceFileList(LPCSTR text) { SplitString(text, m_sourceFiles, ' '); }

// ---- CReadOnlyClearDlg ----

BEGIN_MESSAGE_MAP(CReadOnlyClearDlg, CImportProg)
    ON_MESSAGE(CReadOnlyClearDlg::kStart, OnStart)
END_MESSAGE_MAP()

int CReadOnlyClearDlg::CollectReadOnlyFiles(LPCSTR folder)
{
    m_files.clear();
    const std::string base(folder ? folder : "");
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(kelm::platform::JoinPath(base, "*.*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
            m_files.emplace_back(kelm::platform::JoinPath(base, found.cFileName));
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return static_cast<int>(m_files.size());
}

int CReadOnlyClearDlg::ClearListed()
{
    int cleared = 0;
    for (const CString& file : m_files) {
        const DWORD attributes = GetFileAttributesA(file);
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if (SetFileAttributesA(file, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) ++cleared;
    }
    return cleared;
}

BOOL CReadOnlyClearDlg::OnInitDialog()
{
    CImportProg::OnInitDialog();
    // No choice to make: the buttons are off and the work starts by itself.
    for (const int id : {IDOK, IDCANCEL})
        if (CWnd* button = GetDlgItem(id)) button->EnableWindow(FALSE);
    ::PostMessageA(GetSafeHwnd(), kStart, 0, 0);
    return TRUE;
}

LRESULT CReadOnlyClearDlg::OnStart(WPARAM, LPARAM)
{
    ClearListed();
    EndDialog(IDOK);
    return 0;
}
