// The program's document: it owns the one open book and gets a new one for the user. File
// New makes a project folder with an empty project; File Open opens a project, converts an
// old one (".vrj") first, or imports a DAISY book ("ncc.html", "ncc.htm") into a new
// project. It remembers the folder last used ("DefaultFolder", ending in "/").
//
// Design notes on File Open:
// (1) The previous book stays installed until a new one has opened completely: every
//     failure (notice, cancelled dialog, failed import or conversion) leaves it as it was.
// (2) A project is first opened read-only, which never writes; only when that succeeded are
//     its backups rotated, and only then is it opened for editing. A damaged project thus
//     fails before "BackUp/" is touched, however often it is tried.
// (3) A DAISY import goes into a new project folder; when the import is cancelled or fails,
//     the folder goes again as long as it holds nothing but the empty project.
// (4) An old project counts as converted only when the converter reported as many sections
//     as the old project names and closed without error.
#pragma once

#include <memory>
#include <string>

#include "app/shellbase/CMyBook.h"
#include "platform/CString.h"
#include "platform/ui/CDocument.h"

/// The document of the single-document template. Owns the book (always one, possibly
/// closed: no project path). UI thread.
class CMyDoc : public CDocument {
    DECLARE_DYNCREATE(CMyDoc)

public:
    /// Hints of UpdateAllViews: 4 empties the lists before the book changes; 0 loads the
    /// book when the book-loaded flag is set.
    static constexpr LPARAM kHintLoadBook = 0;
    static constexpr LPARAM kHintEmptyLists = 4;

    /// A closed book; every flag clear.
    CMyDoc();
    /// Closes the book.
    ~CMyDoc() override;

    /// The framework's new document; the book is left as it is.
    BOOL OnNewDocument() override;
    /// A project path given on the command line: File Open's steps without the dialog.
    /// TRUE even when nothing opened (a notice said why), so the program goes on without a
    /// book.
    BOOL OnOpenDocument(LPCSTR path) override;
    void Serialize(CArchive& archive) override;

    /// Asks for a new project folder (after the recording format when `formatIndex` < 0)
    /// and creates it with an empty project of that format. The new book, open; null when
    /// the user cancelled or the folder or project could not be made (a notice said why).
    std::unique_ptr<CMyBook> CreateNewBook(int formatIndex);
    /// TRUE for a name shorter than 64 characters of letters, digits and "_"; else shows
    /// the rule and gives FALSE.
    BOOL ValidateBookFolderName(LPCSTR name);
    /// The book's project file path; empty when no book is open.
    CString GetBookPath() const;
    /// Removes the group start from the first phrase of every section (a section start is
    /// the group boundary already). Nothing for a read-only or closed book.
    void ClearSectionStartGroups();

    // What the view and the editing commands use.
    CMyBook* GetBook() const noexcept { return m_pBook.get(); }
    BOOL IsBookOpen() const { return GetBookPath().IsEmpty() ? FALSE : TRUE; }
    BOOL IsBookLoaded() const noexcept { return m_bBookLoaded; }
    /// The view clears the flag once it has loaded the new book.
    void SetBookLoaded(BOOL loaded) noexcept { m_bBookLoaded = loaded; }
    void SetBookChanged(BOOL changed = TRUE) noexcept { m_bBookChanged = changed; }
    BOOL IsBookChanged() const noexcept { return m_bBookChanged; }
    /// The next File Open offers only DAISY books and proposes "ncc.html".
    void SetNccOnly(BOOL nccOnly) noexcept { m_bNccOnly = nccOnly; }
    BOOL IsNccOnly() const noexcept { return m_bNccOnly; }

    afx_msg void OnFileOpen();
    afx_msg void OnFileNew();

protected:
    DECLARE_MESSAGE_MAP()

private:
    enum class OpenResult {
        Opened,     // the new book is installed
        AskAgain,   // a notice was shown; the dialog asks again
        Ended,      // nothing more to do; "The book does not exist." when no book is open
        Abandoned,  // the user cancelled a later question: nothing more is said
    };

    /// File Open's steps from the chosen path on.
    OpenResult OpenChosenPath(const std::string& chosen);
    /// Opens the project `path` as the design notes say and installs it.
    OpenResult OpenProject(const std::string& path, bool imported);
    /// A DAISY book imported into a new project; its project path, or empty.
    OpenResult ImportDaisyBook(const std::string& ncc, std::string& projectPath);
    /// Converts an old project; the new project's path, or a notice and AskAgain.
    OpenResult ConvertOldProject(const std::string& vrj, std::string& projectPath);
    /// Closes the old book, takes `book`, and tells the views.
    void InstallBook(std::unique_ptr<CMyBook> book, BOOL changed);
    /// Says "The book does not exist." when no book is open.
    void AnnounceNoBook() const;

    std::unique_ptr<CMyBook> m_pBook;
    BOOL m_bBookLoaded = FALSE;
    BOOL m_bBookChanged = FALSE;
    BOOL m_bNccOnly = FALSE;
};
