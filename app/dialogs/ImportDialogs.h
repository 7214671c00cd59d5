// The progress dialogs of the import family (template "Import"): the book they work on and
// their source files. The DAISY import still stands in (it runs its template and answers
// as the user does); clearing the read-only attribute of a book's files is real.
#pragma once

#include <vector>

#include "app/dialogs/StandInDialog.h"
#include "platform/CString.h"

class CMyBook;

/// The base of the long operations: the book and the source files.
class CImportProg : public CStandInDialog {
public:
    explicit CImportProg(CWnd* parent = nullptr);

    /// The book the operation works on (borrowed).
    void SetBook(CMyBook* book) noexcept { m_pBook = book; }
    /// One source file; surrounding double quotes are removed.
    void SetSourceFile(LPCSTR path);
    /// Several source files: the text split at blanks, double-quoted names kept whole.
    void SetSourceFileList(LPCSTR text);

    CMyBook* GetBook() const noexcept { return m_pBook; }
    const std::vector<CString>& GetSourceFiles() const noexcept { return m_sourceFiles; }

protected:
    CMyBook* m_pBook = nullptr;
    std::vector<CString> m_sourceFiles;
};

/// Imports a DAISY book (its "ncc.html") into the book.
class CImportProgDaisy : public CImportProg {
public:
    explicit CImportProgDaisy(CWnd* parent = nullptr) : CImportProg(parent) {}

    BOOL m_bAudioConvert = TRUE;  ///< convert the audio to the book's format
    BOOL m_bPageConvert = TRUE;   ///< number pages automatically
    BOOL m_bAutoStart = FALSE;    ///< the import starts as the dialog opens

protected:
    /// The import itself is not built yet: its Start says so and ends as a cancel.
    bool DoesWork() const override { return false; }
};

/// Clears the read-only attribute of a book folder's files: CollectReadOnlyFiles lists them,
/// the run clears each (other attributes kept) and ends with OK.
class CReadOnlyClearDlg : public CImportProg {
public:
    explicit CReadOnlyClearDlg(CWnd* parent = nullptr) : CImportProg(parent) {}

    /// Lists the read-only files directly in `folder` (subfolders skipped): their number,
    /// or -1 when the folder yields no file at all (missing, empty or unreadable).
    int CollectReadOnlyFiles(LPCSTR folder);
    /// Clears the attribute of every listed file; a file that refuses is passed over. The
    /// number cleared.
    int ClearListed();

    const std::vector<CString>& GetFiles() const noexcept { return m_files; }

    BOOL OnInitDialog() override;

    /// Posted by the dialog to itself to start the clearing once it is shown.
    static constexpr UINT kStart = WM_USER + 1000;

protected:
    afx_msg LRESULT OnStart(WPARAM wParam, LPARAM lParam);

    std::vector<CString> m_files;

    DECLARE_MESSAGE_MAP()
};
