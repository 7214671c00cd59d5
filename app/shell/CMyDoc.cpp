/*
 * Takes a path or a project name chosen by the user through to an installed book. CreateNewBook
 * makes the empty project for both File New and the DAISY import. Opening goes through
 * OpenChosenPath, which turns the chosen file into a project path by its extension, and then
 * OpenProject, which checks, backs up and reopens that project. Both ways meet in InstallBook,
 * after which the loaded flag is set and the views are updated, in that order. Until InstallBook
 * runs, the work is done on local book objects, so GetBookPath still answers for the previous
 * book.
 */
#include "app/shell/CMyDoc.h"

#include <array>
#include <cstring>
#include <utility>

#include "app/dialogs/BookDialogs.h"
#include "app/dialogs/ImportDialogs.h"
#include "app/dialogs/MessageDialogs.h"
#include "app/dialogs/BookSoundInfo.h"
#include "app/shell/ShellNotice.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/Settings.h"
#include "app/speakui/CSpeakDialog.h"
#include "app/speakui/CSpeakFileDialog.h"
#include "lib/book/CConvertImd.h"
#include "lib/book/ProjectWriter.h"
#include "platform/CodePage.h"
#include "platform/RuntimeHelpers.h"
#include "platform/SettingsFolder.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/ui/CWinApp.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Document");

using kelm::shell::kAccessError;
using kelm::shell::kReadOnlyProject;
using kelm::shell::NoticeText;
using kelm::shell::ShowNotice;

// The plug-in's notices the document shows and speaks.
constexpr NoticeText kNameNotAllowed{IDS_PROJECT_NAME_NOT_ALLOWED, IDS_PROJECT_NAME_NOT_ALLOWED_LINE1,
                                     IDS_PROJECT_NAME_NOT_ALLOWED_LINE2};
constexpr NoticeText kFolderExists{IDS_CHANGE_THE_PROJECT_NAME, IDS_CHANGE_PROJECT_NAME_LINE1,
                                   IDS_CHANGE_PROJECT_NAME_LINE2};
// Serves also for a file that exists but has an extension File Open does not handle.
constexpr NoticeText kFileMissing{IDS_SELECTED_FILE_DOES_NOT_EXIST, IDS_SELECTED_FILE_MISSING_LINE1,
                                  IDS_SELECTED_FILE_MISSING_LINE2};
// The fallback of NoticeFailedOpen, when neither a read-only file nor an open error explains the
// failure.
constexpr NoticeText kIncorrectProject{IDS_INCORRECT_PROJECT_DATA, IDS_INCORRECT_PROJECT_DATA_LINE1,
                                       IDS_INCORRECT_PROJECT_DATA_LINE2};
constexpr NoticeText kConversionError{IDS_PROJECT_CONVERSION_ERROR, IDS_PROJECT_CONVERSION_ERROR_LINE1,
                                      IDS_PROJECT_CONVERSION_ERROR_LINE2};
// A question; "%s" is the name.
constexpr NoticeText kCreateFolder{IDS_CREATE_THE_FOLDER_THEN_MAKE, IDS_CREATE_THE_FOLDER_LINE1,
                                   IDS_CREATE_THE_FOLDER_LINE2};
// Used for new and converted projects and as the name File Open proposes. The filter text in
// OnFileOpen spells the same name out, so the two must change together.
constexpr char kProjectFileName[] = "Ncc.imdn";
// An exclusive limit in bytes: a name of 63 passes, one of 64 is refused.
constexpr int kFolderNameLimit = 64;

CVoiceGuidance* Speaker() { return kelm::speakui::GetDialogSpeaker(); }

// Without a speaker the text is empty rather than an error. The file filters stay well formed
// then, because their patterns are appended as literals: "(Ncc.imdn)|Ncc.imdn|" merely lacks its
// label.
CString Text(UINT id)
{
    CString text;
    if (CVoiceGuidance* speaker = Speaker()) speaker->LoadString(id, text);
    return text;
}

/// The question before a new project folder is made: its OK button reads "Create".
class CCreateFolderDlg : public CConfirmDlg {
public:
    CCreateFolderDlg(const CString& name, CWnd* parent) : CConfirmDlg(kModeNormal, parent)
    {
        // Only the button text is given by id here. The other three texts may need the project
        // name, so they are filled in below.
        SetMessage(-1, -1, -1, IDS_CREATE);
        if (CVoiceGuidance* speaker = Speaker()) {
            // The name goes where a text asks for it: the English second line has no place for
            // it, and filling that line anyway would show the name twice.
            const auto filled = [&](UINT id) {
                // Any "%" counts as a place for the name. A text such as "Create %s?" goes through
                // FormatString, and one without "%" is used as loaded.
                CString text;
                speaker->LoadString(id, text);
                return std::strchr(static_cast<LPCSTR>(text), '%') == nullptr ? text : speaker->FormatString(id, name);
            };
            m_strMessage = filled(kCreateFolder.speech);
            m_strLine1 = filled(kCreateFolder.line1);
            m_strLine2 = filled(kCreateFolder.line2);
        }
    }

    BOOL OnInitDialog() override
    {
        // The base class initialises the dialog first, so the caption set afterwards is the one
        // that stays on the button.
        const BOOL result = CConfirmDlg::OnInitDialog();
        ::SetDlgItemTextA(GetSafeHwnd(), IDOK, m_strOkSpeech);
        return result;
    }
};

// False for a path that does not exist as well as for a plain file; OpenChosenPath therefore tests
// for a missing path separately.
bool IsFolder(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsReadOnlyFile(const std::string& path)
{
    // A missing file has no attributes and counts as not read-only, so it does not lead to the
    // read-only notice.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

/// The folder a file dialog starts in: where the open book is (`bookPath` its project file,
/// "" without a book): its project folder to open from, the folder that holds it to make a
/// new one beside it (`beside`); else the stored folder when it can be read and still exists,
/// else the home folder.
std::string StartFolder(LPCSTR valueName, const std::string& bookPath, bool beside)
{
    if (!bookPath.empty()) {
        // The folder keeps its trailing separator. With `beside`, "/books/Tale/Ncc.imdn" gives
        // "/books/Tale/"; dropping the last character and taking the folder again gives "/books/".
        // Without that removal the second call would return the same folder.
        std::string_view folder = kelm::platform::FolderOfPath(bookPath);
        if (beside && !folder.empty()) {
            folder.remove_suffix(1);
            folder = kelm::platform::FolderOfPath(folder);
        }
        if (!folder.empty() && IsFolder(std::string(folder))) return std::string(folder);
    }
    char folder[MAX_PATH + 1] = {};
    // The stored value counts only if it was read, is not empty and still names a folder; a
    // removed folder falls through to the home folder.
    if (ReadUserRegValue(valueName, folder, sizeof folder, REG_SZ) == 0 && *folder && IsFolder(folder)) return folder;
    return kelm::platform::GetHomeFolder();
}

void RememberFolderOf(const std::string& path)
{
    // A failure is only traced: the book is already installed by then, and the stored folder
    // merely decides where a later dialog starts.
    if (RememberDefaultFolder(path.c_str()) != 0) kTrace("the folder of %s cannot be remembered", path.c_str());
}

/// The notice for a project that did not open: files without write bits, files that
/// cannot be opened, or anything else (a damaged or older project).
void NoticeFailedOpen(const std::string& path, const CIntermediateBook& book)
{
    // Read-only files take precedence over the error code, so an open error on a project with a
    // read-only side file still gives the read-only notice. The side paths may be null or empty
    // when the open failed early, and are skipped then.
    bool readOnly = IsReadOnlyFile(path);
    for (const LPCSTR side : {book.GetTextTablePath(), book.GetPhraseFilePath()})
        if (side && *side) readOnly = readOnly || IsReadOnlyFile(side);
    // The code is read from the book that failed, so callers pass that same object, and
    // OpenProject does so before closing it.
    const int error = book.GetImdLastError();
    kTrace("%s does not open (error %d%s)", path.c_str(), error, readOnly ? ", read-only files" : "");
    if (readOnly)
        ShowNotice(kReadOnlyProject);
    else if (error == IMDERR_OPEN)
        ShowNotice(kAccessError);
    else
        ShowNotice(kIncorrectProject);
}

/// The project record through the book information dialog's data functions, as the dialog
/// would leave it.
void NormalizeProjectInfo(IMDBOOK_PRJ_INFO& info, BOOL newBook)
{
    // The dialog object is never shown. Setting and getting the record passes it through the
    // dialog's own rules, and the result overwrites `info` in place.
    CBookInfoDlg data;
    data.SetBookInfo(&info, newBook);
    data.GetBookInfo(&info);
}

/// Removes a project folder made for an import that did not happen, when it holds nothing
/// but the project's three files.
void RemoveUnusedProject(const std::string& projectPath)
{
    const std::string folder(kelm::platform::FolderOfPath(projectPath));
    CIntermediateBook probe;
    // A project that cannot be parsed is left alone, since its file names and section count would
    // be unknown.
    if (probe.ImdParseNcc(projectPath.c_str(), 1) != 0) return;
    // The names are copied into strings while the probe is still open, because the folder listing
    // that uses them runs after EndParseNcc.
    const std::array<std::string, 3> own = {std::string(kelm::platform::NameOfPath(projectPath)),
                                            std::string(kelm::platform::NameOfPath(probe.GetTextTablePath())),
                                            std::string(kelm::platform::NameOfPath(probe.GetPhraseFilePath()))};
    const bool empty = probe.GetProjectData()->dwSectionCount == 0;
    probe.EndParseNcc();
    if (!empty) return;
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(kelm::platform::JoinPath(folder, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    bool onlyProject = true;
    // One foreign name is enough to keep the folder, so the loop stops there. The comparison is
    // exact, and a subfolder counts as foreign too.
    do {
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        if (name != own[0] && name != own[1] && name != own[2]) onlyProject = false;
    } while (onlyProject && FindNextFileA(search, &found));
    FindClose(search);
    if (!onlyProject) {
        kTrace("%s holds more than the new project: kept", folder.c_str());
        return;
    }
    // The project's files must go first, because RemoveDirectoryA removes only an empty folder. If
    // DeleteBook fails, the folder is not tried at all.
    CIntermediateBook remover;
    if (remover.DeleteBook(projectPath.c_str(), 0) != 0 || !RemoveDirectoryA(folder.c_str()))
        kTrace("%s cannot be removed", folder.c_str());
}

}  // namespace

// The document template creates the document from its runtime class, which needs this macro and
// the default constructor.
IMPLEMENT_DYNCREATE(CMyDoc, CDocument)

BEGIN_MESSAGE_MAP(CMyDoc, CDocument)
    ON_COMMAND(ID_FILE_OPEN, OnFileOpen)
    ON_COMMAND(ID_FILE_NEW, OnFileNew)
END_MESSAGE_MAP()

CMyDoc::CMyDoc() : m_pBook(std::make_unique<CMyBook>()) {}

CMyDoc::~CMyDoc()
{
    if (m_pBook) m_pBook->CloseBook();
}

BOOL CMyDoc::OnNewDocument() { return CDocument::OnNewDocument() ? TRUE : FALSE; }

BOOL CMyDoc::OnOpenDocument(LPCSTR path)
{
    // There is no dialog to return to here, so the result is dropped and AskAgain simply ends the
    // attempt.
    if (path && *path) OpenChosenPath(path);
    return TRUE;
}

void CMyDoc::Serialize(CArchive&) {}

CString CMyDoc::GetBookPath() const { return m_pBook ? m_pBook->GetBookPath() : CString(); }

BOOL CMyDoc::ValidateBookFolderName(LPCSTR name)
{
    // A null name is treated as empty and refused with the notice. "My_Book1" passes, while "My
    // Book" and "Book.1" fail on the space and the dot.
    const std::string_view text(name ? name : "");
    bool allowed = !text.empty() && text.size() < static_cast<size_t>(kFolderNameLimit);
    for (const char c : text) allowed = allowed && (c == '_' || IsCharAlphaNumericA(c));
    if (allowed) return TRUE;
    ShowNotice(kNameNotAllowed);
    return FALSE;
}

void CMyDoc::ClearSectionStartGroups()
{
    // DelGroup changes the project, so a book that is read-only or not being parsed is left before
    // the first read.
    if (!m_pBook || !m_pBook->IsMidstParse() || m_pBook->IsReadOnly()) return;
    // Along the section chain by the records themselves (one read per section and one per
    // first phrase); the count bounds the walk should a damaged chain turn back on itself.
    const IMD_PROJECT_DATA* header = m_pBook->GetProjectData();
    int sectionId = header->iFirstSecID;
    for (DWORD steps = 0; sectionId > 0 && steps < header->dwSectionCount; ++steps) {
        IMD_SECTION_DATA section;
        // A section that cannot be read ends the walk, because its link to the next one is not
        // known.
        if (m_pBook->ReadSectionData(sectionId, &section, 1) != 1) break;
        IMD_PHRASE_DATA first;
        if (section.iFirstPhrID > 0 && m_pBook->ReadPhraseData(section.iFirstPhrID, &first, 1) == 1 &&
            (first.dwFlags & IMD_PHRASE_GROUP))
            m_pBook->DelGroup(sectionId, section.iFirstPhrID);
        // The link comes from the copy read at the top of this step, before DelGroup had a chance
        // to change anything. An id of 0 or less ends the chain.
        sectionId = section.iNextID;
    }
}

std::unique_ptr<CMyBook> CMyDoc::CreateNewBook(int formatIndex)
{
    // A negative index means that no format is known yet. It is asked for before the folder, so
    // cancelling here leaves nothing on disk.
    if (formatIndex < 0) {
        CRecFormatDlg format(AfxGetMainWnd());
        if (format.DoModal() != IDOK || format.m_nFormat < 0) return nullptr;
        formatIndex = format.m_nFormat;
    }
    const CString filter = Text(IDS_PROJECT_FILE) + "|.||";
    const CString title = Text(IDS_INPUT_THE_PROJECT_FOLDER_NAME);
    // Both this string and the title live outside the loop, because the dialog's structure holds
    // bare pointers to them.
    const std::string start = StartFolder(kelm::shell::reg::kCreationFolder, static_cast<LPCSTR>(GetBookPath()), true);
    for (;;) {
        CSpeakFileDialog dialog(FALSE, nullptr, nullptr,
                                OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_ENABLESIZING, filter,
                                AfxGetMainWnd());
        dialog.m_ofn.lpstrTitle = title;
        dialog.m_ofn.lpstrInitialDir = start.c_str();
        if (dialog.DoModal() != IDOK) return nullptr;
        const CString name = dialog.GetFileName();
        // The chosen path, which the dialog treats as a file to save, becomes the project's
        // folder; the project file is placed inside it.
        const std::string folder(dialog.GetPathName());
        if (!ValidateBookFolderName(name)) continue;
        // Any existing entry is refused, a plain file as well as a folder, so a new project never
        // mixes with older content.
        if (GetFileAttributesA(folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
            ShowNotice(kFolderExists);
            continue;
        }
        CCreateFolderDlg confirm(name, AfxGetMainWnd());
        if (confirm.DoModal() != IDOK) continue;

        // Makes the last level of the path only. A failure here ends the method instead of asking
        // again.
        if (!CreateDirectoryA(folder.c_str(), nullptr)) {
            kTrace("%s cannot be made (error %u)", folder.c_str(), GetLastError());
            ShowNotice(kAccessError);
            return nullptr;
        }
        auto book = std::make_unique<CMyBook>();
        IMDBOOK_PRJ_INFO info;
        // A record is passed here for the new project; the opens of existing projects in
        // OpenProject pass null.
        if (book->Open(kelm::platform::JoinPath(folder, kProjectFileName).c_str(), &info) == -1) {
            kTrace("%s: the new project cannot be made (error %d)", folder.c_str(), book->GetImdLastError());
            return nullptr;
        }
        // Title and language are emptied before the record is normalised, and the format is set
        // after it, so the chosen format has the last word before the record is written.
        info.strTitle.Empty();
        info.strLanguage.Empty();
        NormalizeProjectInfo(info, TRUE);
        SetRecFormat(formatIndex, &info);
        if (book->SetProjectInfo(&info) != 0) kTrace("%s: the project record cannot be written", folder.c_str());
        return book;
    }
}

void CMyDoc::OnFileNew()
{
    std::unique_ptr<CMyBook> book = CreateNewBook(-1);
    if (!book) {
        AnnounceNoBook();
        return;
    }
    // The path is copied first because the move leaves `book` null.
    const std::string path(book->GetBookPath());
    InstallBook(std::move(book), FALSE);
    RememberFolderOf(path);
    m_bBookLoaded = TRUE;
    UpdateAllViews(nullptr, kHintLoadBook);
}

void CMyDoc::OnFileOpen()
{
    CString filter;
    LPCSTR proposed = kProjectFileName;
    if (m_bNccOnly) {
        // The request holds for one File Open: it is cleared here, before the dialog appears, so
        // cancelling uses it up too.
        proposed = "ncc.html";
        m_bNccOnly = FALSE;
    } else {
        filter = Text(IDS_PROJECT_FILE) + "(Ncc.imdn)|Ncc.imdn|";
    }
    filter += Text(IDS_NCC) + "(Ncc.html ; Ncc.htm)|Ncc.html;Ncc.htm|" + "|";
    const std::string start = StartFolder(kelm::shell::reg::kDefaultFolder, static_cast<LPCSTR>(GetBookPath()), false);
    for (;;) {
        CSpeakFileDialog dialog(TRUE, nullptr, proposed, OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLESIZING, filter,
                                AfxGetMainWnd());
        dialog.m_ofn.lpstrInitialDir = start.c_str();
        if (dialog.DoModal() != IDOK) {
            AnnounceNoBook();
            return;
        }
        // `continue` inside the switch belongs to the outer loop and shows the dialog again; the
        // other results leave the method.
        switch (OpenChosenPath(std::string(dialog.GetPathName()))) {
        case OpenResult::AskAgain: continue;
        case OpenResult::Ended: AnnounceNoBook(); return;
        case OpenResult::Opened:
        case OpenResult::Abandoned: return;
        }
    }
}

CMyDoc::OpenResult CMyDoc::OpenChosenPath(const std::string& chosen)
{
    if (IsFolder(chosen) || GetFileAttributesA(chosen.c_str()) == INVALID_FILE_ATTRIBUTES) {
        ShowNotice(kFileMissing);
        return OpenResult::AskAgain;
    }
    // Lower case lets "NCC.HTML" match "html". The extension arrives with its dot, which is cut
    // off for the comparisons.
    std::string extension = kelm::platform::AsciiLowerCase(kelm::platform::SplitPath(chosen).extension);
    if (!extension.empty()) extension.erase(0, 1);

    std::string path;
    bool imported = false;
    if (extension == "html" || extension == "htm") {
        if (const OpenResult result = ImportDaisyBook(chosen, path); result != OpenResult::Opened) return result;
        imported = true;
    } else if (extension == "vrj") {
        if (const OpenResult result = ConvertOldProject(chosen, path); result != OpenResult::Opened) return result;
    } else if (extension == "imdn") {
        path = chosen;
    } else {
        ShowNotice(kFileMissing);
        return OpenResult::AskAgain;
    }

    // The folder's name is checked, not the file's: "/books/My_Book/Ncc.imdn" gives
    // "/books/My_Book/", then "My_Book" once the separator is gone. This comes after import or
    // conversion, when the project path is known.
    std::string_view folder = kelm::platform::FolderOfPath(path);
    if (!folder.empty()) folder.remove_suffix(1);
    if (!ValidateBookFolderName(std::string(kelm::platform::NameOfPath(folder)).c_str())) return OpenResult::AskAgain;
    return OpenProject(path, imported);
}

CMyDoc::OpenResult CMyDoc::ImportDaisyBook(const std::string& ncc, std::string& projectPath)
{
    KELMSOUNDINFO sound{};
    // A source whose audio format is found in the list creates the project without a question.
    // When the sound information cannot be read or matches no format, -1 makes CreateNewBook ask.
    const int formatIndex = GetBookSoundInfo(ncc.c_str(), &sound) ? FindRecFormat(&sound) : -1;
    std::unique_ptr<CMyBook> book = CreateNewBook(formatIndex);
    if (!book) return OpenResult::Ended;
    CImportProgDaisy import(AfxGetMainWnd());
    import.SetBook(book.get());
    import.SetSourceFile(ncc.c_str());
    import.m_bAudioConvert = TRUE;
    import.m_bPageConvert = FALSE;
    import.m_bAutoStart = FALSE;
    const INT_PTR result = import.DoModal();
    // The path must be taken before CloseBook, as a closed book has none. The book must then be
    // closed, since both the clean-up and OpenProject open the project again.
    projectPath = std::string(book->GetBookPath());
    book->CloseBook();
    if (result != IDOK) {
        kTrace("%s: the import did not end (%ld)", ncc.c_str(), static_cast<long>(result));
        RemoveUnusedProject(projectPath);
        return OpenResult::Ended;
    }
    return OpenResult::Opened;
}

CMyDoc::OpenResult CMyDoc::ConvertOldProject(const std::string& vrj, std::string& projectPath)
{
    if (IsReadOnlyFile(vrj)) {
        ShowNotice(kReadOnlyProject);
        return OpenResult::AskAgain;
    }
    CConvertImd converter;
    // Gives the number of sections to expect. With 3 expected and the third failing, `converted`
    // stops at 2 and the conversion is reported as failed, whatever the close returns.
    const int sections = converter.OpenConvert(vrj.c_str());
    int converted = 0;
    if (sections > 0)
        while (converter.ConvertNextSection() != 0) ++converted;
    // Closed on every path, even when opening yielded no sections, and its result is part of the
    // success test.
    const int closed = converter.CloseConvert();
    // The project lands beside the old one: "/books/Tale/Old.vrj" gives "/books/Tale/Ncc.imdn".
    projectPath = kelm::platform::JoinPath(kelm::platform::FolderOfPath(vrj), kProjectFileName);
    if (sections > 0 && converted == sections && closed == 0) return OpenResult::Opened;
    kTrace("%s: %d of %d sections converted, closed with %d", vrj.c_str(), converted, sections, closed);
    ShowNotice(kConversionError);
    return OpenResult::AskAgain;
}

CMyDoc::OpenResult CMyDoc::OpenProject(const std::string& path, bool imported)
{
    // A save that was cut short is finished by an editing open only; the read-only look
    // below would refuse the project until then.
    if (GetFileAttributesA(kelm::book::CommitJournalPathOf(CString(path.c_str()))) != INVALID_FILE_ATTRIBUTES) {
        // A temporary book does the recovery and is closed at once, so the project is free for the
        // probe that follows.
        CMyBook recovery;
        if (recovery.Open(path.c_str(), nullptr) == -1) {
            NoticeFailedOpen(path, recovery);
            return OpenResult::AskAgain;
        }
        recovery.CloseBook();
    }
    // The read-only look also gives the title audio's format: a project held open for
    // editing would refuse a second, read-only opener.
    KELMSOUNDINFO sound{};
    bool soundKnown = false;
    {
        CIntermediateBook probe;
        if (probe.ImdParseNcc(path.c_str(), 1) != 0) {
            NoticeFailedOpen(path, probe);
            return OpenResult::AskAgain;
        }
        // An imported project is skipped because CreateNewBook has just stored its format in the
        // record.
        soundKnown = !imported && GetTitleSoundInfo(probe, &sound);
        probe.EndParseNcc();
    }
    {
        CMyBook scratch;
        // This follows any recovery, so the backup is taken from the finished save and not from a
        // half-written one.
        scratch.BackupProjectFiles(path.c_str());
    }

    auto candidate = std::make_unique<CMyBook>();
    if (candidate->Open(path.c_str(), nullptr) == -1) {
        NoticeFailedOpen(path, *candidate);
        return OpenResult::AskAgain;
    }
    IMDBOOK_PRJ_INFO info;
    if (candidate->GetProjectInfo(&info) != 0) {
        // A record that cannot be read is never written back half empty.
        NoticeFailedOpen(path, *candidate);
        // The notice comes first because it reads the error and the side file paths from this
        // book.
        candidate->CloseBook();
        return OpenResult::AskAgain;
    }
    // An editable book takes the format with the record, written once below; a read-only
    // one keeps it for the view.
    if (soundKnown && (candidate->IsReadOnly() || !candidate->SoundInfoToProjectInfo(&info, &sound)))
        candidate->SetSoundInfo(&sound);
    NormalizeProjectInfo(info, FALSE);
    if (!candidate->IsReadOnly()) {
        // Checks whether the record names a format from the list. If not, the user must choose one
        // before the book is installed; cancelling closes the candidate and leaves the previous
        // book in place.
        KELMSOUNDINFO stored{};
        if (!candidate->ProjectInfoToSoundInfo(&info, &stored) || FindRecFormat(&stored) < 0) {
            CRecFormatDlg format(AfxGetMainWnd());
            if (format.DoModal() != IDOK || format.m_nFormat < 0) {
                candidate->CloseBook();
                return OpenResult::Abandoned;
            }
            SetRecFormat(format.m_nFormat, &info);
        }
        // One write stores the sound format, the normalised fields and any format just chosen. A
        // failure is traced and the book still opens.
        if (candidate->SetProjectInfo(&info) != 0) kTrace("%s: the project record cannot be written", path.c_str());
    }
    InstallBook(std::move(candidate), TRUE);
    RememberFolderOf(path);
    // Works on the member book, so it must follow InstallBook, and it runs before the views load
    // so that they see the cleaned groups.
    ClearSectionStartGroups();
    // The views load the book on this hint only while the flag is set, so the flag must come
    // first.
    m_bBookLoaded = TRUE;
    UpdateAllViews(nullptr, kHintLoadBook);
    return OpenResult::Opened;
}

void CMyDoc::InstallBook(std::unique_ptr<CMyBook> book, BOOL changed)
{
    // The views are emptied while GetBook still returns the old book; after the close below, their
    // lists would refer to a book that is gone.
    UpdateAllViews(nullptr, kHintEmptyLists);
    m_bBookChanged = changed;
    if (m_pBook) m_pBook->CloseBook();
    m_pBook = std::move(book);
    // The window's title names the document's path; a book opened from the dialog or made
    // new never passes through the framework's open, which would set it.
    if (m_pBook) SetPathName(m_pBook->GetBookPath(), FALSE);
}

void CMyDoc::AnnounceNoBook() const
{
    // Silent while a previous book is still open, since a cancelled or failed attempt has not
    // taken it away.
    if (IsBookOpen()) return;
    if (CVoiceGuidance* speaker = Speaker()) speaker->SpeakQueuedString(IDS_THE_BOOK_DOES_NOT_EXIST);
}
