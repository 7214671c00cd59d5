// The program's open and save dialog: a folder list, a list of folders and files, a name
// and a choice of file types, every step spoken through the guidance speaker (the dialog's
// purpose, the control that takes the focus, the selected file with its size, date and
// time, folders, the overwrite question and keys).
//
// Design notes:
// (1) One dialog runs at a time: while DoModal runs, thread hooks of the UI thread (focus
//     changes and activations, messages taken from the queue) reach it through one global
//     pointer, so the overwrite question, a message box of its own, speaks too.
// (2) Controls by id: folder combo 1137 (the current folder and its parents), the file
//     list (report list 1 inside the container 1121: folders first, then the files that
//     match the chosen type), name edit 1152, types combo 1136, the read-only check 1040
//     (open without OFN_HIDEREADONLY only), OK 1, Cancel 2; Tab goes in that order.
//     Enter on a folder row or a folder's name opens it; Backspace in the list goes up.
// (3) Announce state: 0 nothing said yet (focus changes say nothing), 1 a newly focused
//     row interrupts, 2 the next row is queued behind what is being said (after the
//     dialog's or the list's announcement). The last row said is not said again until
//     the focus leaves the list or the folder changes.
// (4) The name buffer is on the heap: kNameLimit bytes of names, and a terminator after
//     them; an initial name longer than that is cut at a character boundary. A folder that
//     cannot be read lists nothing and is still spoken; names the file layer cannot give
//     in CP932 never reach the list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakEdit.h"
#include "platform/CString.h"
#include "platform/WinTime.h"
#include "platform/ui/CDialog.h"
#include "platform/ui/CommDlg.h"
#include "platform/ui/FileListing.h"

/// The open or save dialog. Borrows the dialogs' speaker (and its host); owns its buffers.
/// UI thread only.
class CSpeakFileDialog : public CDialog {
public:
    /// Bytes of names the buffer holds, its terminator not counted.
    static constexpr DWORD kNameLimit = 1'048'574;
    static constexpr int kFolderComboId = cmb2;
    static constexpr int kTypesComboId = cmb1;
    static constexpr int kNameEditId = edt1;
    static constexpr int kListHostId = lst2;
    static constexpr int kListId = 1;
    static constexpr int kReadOnlyId = chx1;

    /// `filter`: "Text files (*.txt)|*.txt|All files|*.*||", each "|" ending a piece; a
    /// filter without "|" is one entry of that name showing every file. `fileName`: the
    /// initial name, with or without its folder. Stops guidance speech.
    CSpeakFileDialog(BOOL openFileDialog, LPCSTR defaultExtension = nullptr, LPCSTR fileName = nullptr,
                     DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr,
                     CWnd* parent = nullptr);
    ~CSpeakFileDialog() override;
    CSpeakFileDialog(const CSpeakFileDialog&) = delete;
    CSpeakFileDialog& operator=(const CSpeakFileDialog&) = delete;

    /// Stops playing or recording, runs the dialog, then says "Open" or "Create" (IDOK) or
    /// "Cancel" (IDCANCEL) once the voice has finished; IDOK or IDCANCEL.
    INT_PTR DoModal() override;

    /// The chosen path; while the dialog runs, the current folder with the typed name.
    CString GetPathName() const;
    /// The chosen name without its folder.
    CString GetFileName() const;
    /// The chosen name's extension without the "."; empty when it has none.
    CString GetFileExt() const;
    /// The first of the chosen paths (null: none); GetNextPathName gives each full path
    /// and moves on, null after the last.
    POSITION GetStartPosition() const;
    CString GetNextPathName(POSITION& position) const;

    /// Says the dialog's purpose at once, then queued what the focused control is.
    void SpeakFocus();

    OPENFILENAME m_ofn{};

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    static LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK MessageHook(int code, WPARAM wParam, LPARAM lParam);
    void OnActivate(HWND window);
    void OnFocus(HWND window);
    /// FALSE when the message is to be dropped.
    BOOL OnQueueMessage(MSG& message);
    void OnStart();
    void OnListNotify(const NMHDR& header, LPARAM lParam, LRESULT& result);
    void OnCommandFrom(int id, int code);

    CString Text(UINT id) const;
    void ParseFilter();
    void ListFolder();
    /// Lists `folder` with the focus on the row of `focusName` (else the first); `announce`:
    /// the folder combo says the folder, and the list the focused row when it has the focus.
    void OpenFolder(const std::string& folder, const std::string& focusName = {}, bool announce = true);
    void FillFolderCombo();
    int FocusedRow() const;
    std::vector<int> SelectedRows() const;
    void ShowSelectionInName();
    void AnnounceFile();
    void SpeakMessageBox();
    void NoteMessageBox(HWND window);
    std::string EntryText(int row, int column) const;
    /// The names typed (quoted when several), empty ones left out.
    std::vector<std::string> TypedNames() const;
    /// Takes the chosen names: FALSE when the dialog is to stay open.
    BOOL Choose();
    bool WriteResult(const std::vector<std::string>& paths);

    BOOL m_bOpenFileDialog;
    std::unique_ptr<char[]> m_fileBuffer;  // kNameLimit + 1 bytes
    std::unique_ptr<char[]> m_fileTitle;   // MAX_PATH bytes
    std::string m_filter;                  // the caller's filter with each "|" a NUL
    std::string m_defaultExtension;
    CVoiceGuidance* m_pGuidance;  // borrowed; may be null (nothing is spoken)

    CSpeakEdit m_nameEdit;
    CSpeakCombo m_typesCombo;
    CSpeakComboDropFit m_folderCombo;
    CSpeakButton m_readOnly;
    HWND m_hList = nullptr;

    std::string m_folder;                // absolute, "/"-separated, CP932
    std::vector<std::string> m_levels;   // the folder combo's folders, root first
    std::vector<kelm::ui::FileEntry> m_entries;
    std::vector<kelm::ui::FileFilter> m_filters;
    int m_nAnnounceState = 0;
    int m_nLastItem = -1;
    bool m_bRefilling = false;
    bool m_bActivated = false;
    HWND m_hMessageBox = nullptr;
    bool m_bBoxButtonSaid = false;
    CString m_strSpoken;  // the last file announcement
};
