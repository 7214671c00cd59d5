// Asking the user for a folder: a modal browser with the caller's title, the folder tree of
// the file system, an optional status line with the selected path, OK and Cancel; and its
// speaking version, which announces the title, the focused control and the selected
// folder as a spoken path, and speaks keys through the guidance speaker.
#pragma once

#include <span>
#include <string>

#include "app/speakui/CVoiceGuidance.h"
#include "platform/CString.h"
#include "platform/ui/CWnd.h"
#include "platform/ui/Hooks.h"

/// Browser flags: BIF_STATUSTEXT shows the selected path on a status line; the others are
/// accepted (the tree holds file-system folders only).
#define BIF_RETURNONLYFSDIRS 0x0001u
#define BIF_DONTGOBELOWDOMAIN 0x0002u
#define BIF_STATUSTEXT 0x0004u

/// The browser's controls.
constexpr int kBrowseTreeId = 0x3741;
constexpr int kBrowseStatusId = 0x3743;

/// A folder browser. Holds its title, start folder and chosen folder as whole strings of
/// any length (CP932); the caller decides what a path longer than MAX_PATH means. The
/// object is the browser window's while it runs (Browse). UI thread only.
class CBrowseForFolder : public CWnd {
public:
    CBrowseForFolder(CWnd* owner, LPCSTR title, UINT flags);
    ~CBrowseForFolder() override;
    CBrowseForFolder(const CBrowseForFolder&) = delete;
    CBrowseForFolder& operator=(const CBrowseForFolder&) = delete;

    /// Enables or disables OK while the browser runs.
    virtual void EnableOK(BOOL enable);
    /// Selects `path` (or its nearest listable parent) while the browser runs.
    virtual void SetSelection(LPCSTR path);
    /// The folder the browser opens at; empty or null: the user's home folder. A relative
    /// path is taken from the current folder.
    virtual void SetInitialFolder(LPCSTR path);
    /// The chosen folder after Browse returned 1; the start folder (as given) before, and
    /// after a cancelled run.
    virtual LPCSTR GetFolderPath() const;
    /// The status line's text (with BIF_STATUSTEXT; nothing without it).
    virtual void SetStatusText(LPCSTR text);
    /// The browser is made: the start folder is selected.
    virtual void OnInitialized();
    /// OK and Cancel were pressed; the browser closes after these.
    virtual void OnOK();
    virtual void OnCancel();
    /// The selection moved to the folder named by `names`, from the root down (the root
    /// itself has none): its path goes to the status line and is remembered.
    virtual void OnSelChanged(std::span<const std::string> names);

    /// Runs the browser: 1 when a folder was chosen (GetFolderPath), 0 when the user
    /// cancelled or the browser could not be made.
    virtual int Browse();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    /// The folder tree while the browser runs, else null.
    HWND GetTreeWindow() const noexcept { return m_hTreeView; }

    CString m_strTitle;
    CString m_strPath;      // the start folder in, the chosen folder out
    CString m_strSelected;  // the folder selected now
    HWND m_hOwner;
    UINT m_uFlags;
    HWND m_hTreeView = nullptr;

private:
    friend INT_PTR CALLBACK BrowseDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
};

/// A folder browser that speaks through the dialogs' speaker (kelm::speakui::
/// GetDialogSpeaker when it is made; none: it says nothing). While it runs it hooks its
/// thread: one browser at a time, UI thread only.
///
/// What it says: the first focus change only remembers the window; the activation of the
/// browser (and a posted WM_GETTEXT, after which the tree takes the focus) says the title,
/// then the focused control; a focused button says "<caption> button.", the tree "Select
/// folder." and the spoken path; a new selection says the spoken path at once; F9 or F12
/// released says the title and the focused control again; Alt+F focuses the tree; keys
/// and clicks go to the speaker's key speech; OK and Cancel say their captions.
class CSpeakBrowseForFolder : public CBrowseForFolder {
public:
    CSpeakBrowseForFolder(CWnd* owner, LPCSTR title, UINT flags);
    ~CSpeakBrowseForFolder() override;

    /// Installs the thread's hooks, runs the browser, removes the hooks.
    int Browse() override;
    void OnInitialized() override;
    void OnOK() override;
    void OnCancel() override;
    void OnSelChanged(std::span<const std::string> names) override;

    /// Each name followed by the path separator string (". "), from the root down; an
    /// empty name adds only the separator.
    virtual void BuildSpokenPath(std::span<const std::string> names);
    /// Stops speech, says the title (withTitle) and then the focused control.
    virtual void ReAnnounce(BOOL withTitle);
    /// Says what `window` is (design in the class comment); the first call only remembers it.
    virtual void SpeakFocusedWindow(HWND window);

    const CString& GetSpokenPath() const noexcept { return m_strSpokenPath; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    static LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK MessageHook(int code, WPARAM wParam, LPARAM lParam);
    void Say(LPCSTR text, BOOL now);
    void SpeakButtonCaption(int id);
    static void RemoveHooks() noexcept;

    CVoiceGuidance* m_pGuidance;  // borrowed; null: nothing is spoken
    CString m_strSpokenPath;
    BOOL m_bQueue = FALSE;  // TRUE: the next text interrupts; FALSE: it is queued
    BOOL m_bFirstFocus = TRUE;
};
