// The plain open and save dialogs (platform/ui/CommDlg.h, design notes 1 to 4).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/NoThrow.h"
#include "platform/Trace.h"
#include "platform/ui/ComboTrackbar.h"
#include "platform/ui/CommDlg.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/FileListing.h"
#include "platform/ui/Input.h"
#include "platform/ui/ListBox.h"
#include "platform/ui/TemplateItem.h"

namespace {

// Shows the modal open and save dialogs and writes the chosen path into the caller's record.
// RunFileDialog checks the record, builds a dialog template in memory and runs it with a
// FileDialogRun on its own stack as the shared state. FileDialogProc keeps that pointer in the
// window's user data from WM_INITDIALOG on, and its commands either relist a folder through List
// or end the dialog through Choose and WriteResult. The outcome is kept per thread and reset at
// the start of each run, so CommDlgExtendedError must be called on the thread that showed the
// dialog.
thread_local DWORD t_lastError = 0;

// Stored as row data where other rows hold an index into entries, so it must stay negative and
// differ from the -2 that means no selection.
constexpr int kUpEntry = -1;  // the list's "[..]" row

std::string Cp932(const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); }

struct FileDialogRun {
    LPOPENFILENAMEA record = nullptr;
    bool open = true;
    std::vector<kelm::ui::FileFilter> filters;
    std::string folder;
    // Stays in force while the user walks folders through the list; picking a type or typing a
    // folder's name clears it.
    std::string typedPatterns;  // a typed name with wildcards, listed instead of the type's
    // List rows carry indexes into this vector, so it may only be replaced together with the rows,
    // as List does.
    std::vector<kelm::ui::FileEntry> entries;
    // Stays 0 on cancel; WriteResult sets it when the path does not fit.
    DWORD error = 0;
};

std::string ItemText(HWND dialog, int id)
{
    const HWND control = GetDlgItem(dialog, id);
    // The extra character is room for the terminator GetWindowTextA writes: a text of 5 bytes gets
    // a buffer of 6, and the resize below cuts it back to the 5 copied.
    std::string text(static_cast<size_t>(std::max(GetWindowTextLengthA(control), 0)) + 1, '\0');
    text.resize(static_cast<size_t>(std::max(GetWindowTextA(control, text.data(), static_cast<int>(text.size())), 0)));
    return text;
}

std::string Trimmed(std::string text)
{
    text.erase(0, text.find_first_not_of(' '));
    // For a text of blanks only, the line above has already emptied it; npos + 1 wraps to 0 here,
    // so the erase is still in range.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

FileDialogRun& RunOf(HWND dialog) { return *reinterpret_cast<FileDialogRun*>(GetWindowLongPtrA(dialog, GWLP_USERDATA)); }

void List(HWND dialog, FileDialogRun& run)
{
    const HWND list = GetDlgItem(dialog, lst1);
    // With no selection this is -1, which the clamp below turns into the first filter.
    // ParseFileFilter returns at least one filter, so the clamp's upper bound is never negative.
    const auto type = static_cast<int>(SendDlgItemMessageA(dialog, cmb1, CB_GETCURSEL, 0, 0));
    const std::string& patterns = !run.typedPatterns.empty() ? run.typedPatterns
                                  : run.filters[static_cast<size_t>(std::clamp<int>(type, 0, static_cast<int>(run.filters.size()) - 1))].patterns;
    run.entries = kelm::ui::ListFolderEntries(run.folder, patterns);
    SetDlgItemTextA(dialog, stc1, run.folder.c_str());
    SendMessageA(list, LB_RESETCONTENT, 0, 0);
    const auto add = [&](const std::string& text, int entry) {
        // The data is attached to the index the box returns, so row and entry stay paired wherever
        // the box places the text.
        const auto index = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(index), entry);
    };
    if (run.folder != "/") add("[..]", kUpEntry);
    for (size_t index = 0; index < run.entries.size(); ++index) {
        const kelm::ui::FileEntry& entry = run.entries[index];
        // The brackets are for display only. Folders are recognised by the entry's flag, so a file
        // whose own name has brackets is not mistaken for one.
        add(entry.folder ? "[" + entry.name + "]" : entry.name, static_cast<int>(index));
    }
}

void OpenFolder(HWND dialog, FileDialogRun& run, const std::string& folder)
{
    run.folder = folder;
    List(dialog, run);
}

/// The selected row's entry: its index, kUpEntry, or -2 for none.
int SelectedEntry(HWND dialog)
{
    const HWND list = GetDlgItem(dialog, lst1);
    const auto row = SendMessageA(list, LB_GETCURSEL, 0, 0);
    // The box reports no selection as -1, which is also kUpEntry, so that case has to become a
    // different value.
    return row < 0 ? -2 : static_cast<int>(SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(row), 0));
}

/// Opens the selected folder; false when the selection is no folder.
bool OpenSelectedFolder(HWND dialog, FileDialogRun& run)
{
    const int entry = SelectedEntry(dialog);
    if (entry == kUpEntry) {
        OpenFolder(dialog, run, kelm::ui::ParentFolder(run.folder));
        return true;
    }
    if (entry < 0 || !run.entries[static_cast<size_t>(entry)].folder) return false;
    // ResolvePath returns a new string, so nothing refers to the old entry by the time List
    // replaces the vector.
    OpenFolder(dialog, run, kelm::ui::ResolvePath(run.folder, run.entries[static_cast<size_t>(entry)].name));
    return true;
}

int Ask(HWND dialog, const std::string& text, UINT type)
{
    char caption[256] = {};
    // Reusing the dialog's own caption makes the message box follow the caller's lpstrTitle; a
    // longer caption is cut to 255 bytes.
    GetWindowTextA(dialog, caption, sizeof caption);
    return MessageBoxA(dialog, text.c_str(), caption, type);
}

/// Writes the chosen path into the record (design note 3); false when it does not fit.
bool WriteResult(HWND dialog, FileDialogRun& run, const std::string& path, size_t nameOffset)
{
    OPENFILENAMEA& record = *run.record;
    if (path.size() + 1 > record.nMaxFile) {
        // The caller learns the needed size, terminator included, from the first two bytes, low
        // byte first. A 300-byte path needs 301, or 0x012D, stored as 0x2D then 0x01; sizes above
        // 65535 are capped to fit.
        const size_t needed = std::min<size_t>(path.size() + 1, 0xFFFF);
        if (record.nMaxFile >= 2) {
            record.lpstrFile[0] = static_cast<char>(needed & 0xFF);
            record.lpstrFile[1] = static_cast<char>((needed >> 8) & 0xFF);
        }
        run.error = FNERR_BUFFERTOOSMALL;
        return false;
    }
    std::memcpy(record.lpstrFile, path.c_str(), path.size() + 1);
    const std::string_view name = std::string_view(path).substr(nameOffset);
    const size_t dot = name.rfind('.');
    record.nFileOffset = static_cast<WORD>(std::min<size_t>(nameOffset, 0xFFFF));
    // Both offsets count from the start of the path. For "/home/a/report.txt" the name starts at 8
    // and its dot is at 6 within the name, so the extension is at 8 + 6 + 1 = 15. Without a dot
    // the offset is that of the terminator.
    record.nFileExtension =
        static_cast<WORD>(std::min<size_t>(dot == std::string_view::npos ? path.size() : nameOffset + dot + 1, 0xFFFF));
    if (record.lpstrFileTitle && name.size() + 1 <= record.nMaxFileTitle)
        std::memcpy(record.lpstrFileTitle, name.data(), name.size()), record.lpstrFileTitle[name.size()] = '\0';
    // The combo box counts from 0 and nFilterIndex from 1, so the third type is reported as 3.
    record.nFilterIndex = static_cast<DWORD>(std::max<LRESULT>(SendDlgItemMessageA(dialog, cmb1, CB_GETCURSEL, 0, 0), 0) + 1);
    // The box exists only in an open dialog without OFN_HIDEREADONLY; otherwise the caller's flag
    // is left as it came.
    if (GetDlgItem(dialog, chx1)) {
        if (IsDlgButtonChecked(dialog, chx1) == BST_CHECKED) record.Flags |= OFN_READONLY;
        else record.Flags &= ~OFN_READONLY;
    }
    return true;
}

/// OK with the typed name (design notes 2 and 3).
void Choose(HWND dialog, FileDialogRun& run)
{
    const std::string typed = Trimmed(ItemText(dialog, edt1));
    if (typed.empty()) {
        // With no name typed, OK can only open a selected folder; if none is selected the dialog
        // simply stays open.
        OpenSelectedFolder(dialog, run);
        return;
    }
    if (typed.find_first_of("*?") != std::string::npos) {
        run.typedPatterns = typed;
        List(dialog, run);
        return;
    }
    std::string path = kelm::ui::ResolvePath(run.folder, typed);
    // Tested before the default extension is added, so that a typed folder name is opened rather
    // than turned into a file name.
    if (kelm::ui::IsFolderPath(path)) {
        // If the name stayed, the next OK would resolve it again, this time against the new
        // folder.
        SetDlgItemTextA(dialog, edt1, "");
        run.typedPatterns.clear();
        OpenFolder(dialog, run, path);
        return;
    }
    const std::string folder(kelm::platform::FolderOfPath(path));
    const size_t nameOffset = path.size() - kelm::platform::NameOfPath(path).size();
    const OPENFILENAMEA& record = *run.record;
    // The search starts at the name, so dots in folder names do not count: "/v1.2/notes" with the
    // extension "txt" becomes "/v1.2/notes.txt". Only the end of the path grows, so nameOffset
    // stays right.
    if (record.lpstrDefExt && *record.lpstrDefExt && path.find('.', nameOffset) == std::string::npos)
        path += "." + std::string(record.lpstrDefExt);
    if ((record.Flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && !kelm::ui::IsFolderPath(folder.empty() ? "/" : folder)) {
        Ask(dialog, path + Cp932("\nパスが存在しません。"), MB_OK | MB_ICONWARNING);
        return;
    }
    // Checked on the path with its extension, so the prompts below speak of the file that will be
    // returned.
    const bool exists = kelm::ui::PathExists(path);
    if (run.open && (record.Flags & OFN_FILEMUSTEXIST) && !exists) {
        Ask(dialog, path + Cp932("\nファイルが見つかりません。"), MB_OK | MB_ICONWARNING);
        return;
    }
    if (!run.open && (record.Flags & OFN_OVERWRITEPROMPT) && exists &&
        Ask(dialog, path + Cp932(" は既に存在します。\n上書きしますか?"), MB_YESNO | MB_ICONWARNING) != IDYES)
        return;
    // A path that does not fit also closes the dialog with 0; run.error is what tells it from a
    // cancel.
    EndDialog(dialog, WriteResult(dialog, run, path, nameOffset) ? 1 : 0);
}

void Start(HWND dialog, FileDialogRun& run)
{
    const OPENFILENAMEA& record = *run.record;
    for (const kelm::ui::FileFilter& filter : run.filters)
        SendDlgItemMessageA(dialog, cmb1, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(filter.description.c_str()));
    // nFilterIndex counts from 1; 0 or a number past the last filter selects the first.
    const int type = record.nFilterIndex >= 1 && record.nFilterIndex <= run.filters.size() ? static_cast<int>(record.nFilterIndex) - 1 : 0;
    SendDlgItemMessageA(dialog, cmb1, CB_SETCURSEL, static_cast<WPARAM>(type), 0);
    // The initial name, cut at the buffer's end, and its folder.
    const std::string initial(record.lpstrFile, strnlen(record.lpstrFile, record.nMaxFile));
    std::string folder = record.lpstrInitialDir && *record.lpstrInitialDir ? std::string(record.lpstrInitialDir) : "";
    std::string name = initial;
    if (!initial.empty() && initial.find_first_of("/\\") != std::string::npos) {
        const std::string resolved = kelm::ui::ResolvePath(kelm::ui::AbsoluteFolder(folder), initial);
        // The folder in the initial name is used only when lpstrInitialDir gave none.
        if (folder.empty()) folder = std::string(kelm::platform::FolderOfPath(resolved));
        name = std::string(kelm::platform::NameOfPath(resolved));
    }
    if (name.find_first_of("*?") != std::string::npos) {
        // An initial name such as "*.txt" becomes the starting filter, and the name box is left
        // empty.
        run.typedPatterns = name;
        name.clear();
    }
    if (record.Flags & OFN_READONLY) CheckDlgButton(dialog, chx1, BST_CHECKED);
    SetDlgItemTextA(dialog, edt1, name.c_str());
    // Must come last, because List reads the selected type and the typed patterns set above.
    OpenFolder(dialog, run, kelm::ui::AbsoluteFolder(folder));
}

INT_PTR CALLBACK FileDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // Stored before Start, since filling the controls can already send WM_COMMAND here.
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        Start(dialog, *reinterpret_cast<FileDialogRun*>(lParam));
        SetFocus(GetDlgItem(dialog, edt1));
        // FALSE tells the dialog manager that the focus is already set; TRUE would let it move the
        // focus to its default control.
        return FALSE;
    }
    // Commands can arrive before WM_INITDIALOG has stored the pointer, and RunOf would then
    // dereference null.
    if (message != WM_COMMAND || !GetWindowLongPtrA(dialog, GWLP_USERDATA)) return FALSE;
    FileDialogRun& run = RunOf(dialog);
    const int id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == lst1 && code == LBN_SELCHANGE) {
        const int entry = SelectedEntry(dialog);
        if (entry >= 0 && !run.entries[static_cast<size_t>(entry)].folder)
            SetDlgItemTextA(dialog, edt1, run.entries[static_cast<size_t>(entry)].name.c_str());
    } else if (id == lst1 && code == LBN_DBLCLK) {
        // Choose takes the name from the edit box, which selecting the file has filled. The second
        // test ignores a double click with no row selected.
        if (!OpenSelectedFolder(dialog, run) && SelectedEntry(dialog) >= 0) Choose(dialog, run);
    } else if (id == cmb1 && code == CBN_SELCHANGE) {
        run.typedPatterns.clear();
        List(dialog, run);
    } else if (id == IDOK) {
        // Enter in the list opens the selected folder even when a name is typed. Clicking the
        // button moves the focus off the list, so the typed name then decides.
        if (GetFocus() == GetDlgItem(dialog, lst1) && OpenSelectedFolder(dialog, run)) return TRUE;
        Choose(dialog, run);
    } else if (id == IDCANCEL) {
        EndDialog(dialog, 0);
    } else {
        return FALSE;
    }
    return TRUE;
}

BOOL RunFileDialog(LPOPENFILENAMEA record, bool open)
{
    t_lastError = 0;
    if (!record || record->lStructSize != sizeof(OPENFILENAMEA)) {
        t_lastError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    // Start reads lpstrFile as the initial name and WriteResult writes to it, so both need a real
    // buffer.
    if (!record->lpstrFile || record->nMaxFile == 0) {
        t_lastError = CDERR_INITIALIZATION;
        return FALSE;
    }
    FileDialogRun run;
    run.record = record;
    run.open = open;
    run.filters = kelm::ui::ParseFileFilter(record->lpstrFilter);
    const bool readOnlyBox = open && !(record->Flags & OFN_HIDEREADONLY);
    kelm::res::DialogTemplate form;
    form.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    form.cx = 240;
    // The check box row ends at 134 + 10 = 144 units, hence the taller form; without it the lowest
    // control ends at 118 + 14 = 132.
    form.cy = readOnlyBox ? 148 : 136;
    form.title = record->lpstrTitle ? record->lpstrTitle : Cp932(open ? "開く" : "名前を付けて保存");
    // The order matters: it is the tab order, and a label's access key moves the focus to the next
    // control that can take it, so each label stands right before its control. SS_NOPREFIX shows
    // an "&" in a folder name as it is.
    form.items = {
        kelm::ui::TemplateItem("Static", Cp932("フォルダ:"), -1, SS_LEFT, 4, 4, 40, 8),
        kelm::ui::TemplateItem("Static", "", stc1, SS_LEFT | SS_NOPREFIX, 44, 4, 192, 8),
        kelm::ui::TemplateItem("ListBox", "", lst1, LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 4, 16, 232, 80),
        kelm::ui::TemplateItem("Static", Cp932("ファイル名(&N):"), -1, SS_LEFT | WS_GROUP, 4, 104, 60, 8),
        kelm::ui::TemplateItem("Edit", "", edt1, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 64, 102, 116, 12),
        kelm::ui::TemplateItem("Static", Cp932("ファイルの種類(&T):"), -1, SS_LEFT | WS_GROUP, 4, 120, 60, 8),
        kelm::ui::TemplateItem("ComboBox", "", cmb1, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 64, 118, 116, 60),
    };
    if (readOnlyBox)
        form.items.push_back(kelm::ui::TemplateItem("Button", Cp932("読み取り専用(&R)"), chx1, BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 64,
                                      134, 116, 10));
    form.items.push_back(kelm::ui::TemplateItem("Button", Cp932(open ? "開く(&O)" : "保存(&S)"), IDOK,
                                  BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 186, 102, 50, 14));
    form.items.push_back(kelm::ui::TemplateItem("Button", Cp932("キャンセル"), IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 186, 118, 50, 14));
    const std::vector<BYTE> bytes = kelm::res::WriteDialog(form);
    // The call returns only after the dialog has closed, so the addresses of run and bytes stay
    // valid throughout.
    const INT_PTR result = DialogBoxIndirectParamA(record->hInstance, bytes.data(), bytes.size(), record->hwndOwner,
                                                   &FileDialogProc, reinterpret_cast<LPARAM>(&run));
    if (result < 0) {
        t_lastError = CDERR_DIALOGFAILURE;
        return FALSE;
    }
    // Any result but 1 takes run.error, which is 0 for a cancel and FNERR_BUFFERTOOSMALL for a
    // path that did not fit.
    t_lastError = result == 1 ? 0 : run.error;
    return result == 1 ? TRUE : FALSE;
}

}  // namespace

BOOL GetOpenFileNameA(LPOPENFILENAMEA record) noexcept
{
    // The string and vector work inside can throw, and an exception leaving this noexcept function
    // would end the process.
    return kelm::platform::NoThrow<BOOL>(FALSE, [&] { return RunFileDialog(record, true); });
}

BOOL GetSaveFileNameA(LPOPENFILENAMEA record) noexcept
{
    return kelm::platform::NoThrow<BOOL>(FALSE, [&] { return RunFileDialog(record, false); });
}

DWORD CommDlgExtendedError() noexcept { return t_lastError; }
