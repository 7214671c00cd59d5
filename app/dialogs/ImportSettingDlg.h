// The import setting dialogs: before an import the user names the source files in a path
// edit, typed or chosen in the speaking file dialog (the "File Select" button or Alt+F), and
// OK accepts them only when every one passes the variant's test. Audio import (several
// ".wav" and ".mp3" files), DAISY import (one NCC file and two choices) and the
// table-of-contents import (one NCC, CSV or text file) live here; the text variant uses the
// same base.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/MessageDialogs.h"
#include "app/dialogs/StandInDialog.h"
#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakEdit.h"
#include "app/speakui/CSpeakFileDialog.h"
#include "platform/CString.h"

/// The path edit, File Select, OK and Cancel. The accepted path text holds one path, or for
/// several files each path followed by a blank; a path holding a blank is in double quotes.
/// A path passes when it is absolute, holds no wildcard and names an existing regular file
/// exactly as written (links followed; names are case-sensitive), and its name passes the
/// variant's test (extension case ignored). OK with no path, or with one that fails, shows
/// the variant's "does not exist" notice and the dialog stays open. UI thread only; one
/// runs at a time (Alt+F reaches it through a message hook of its thread).
class CImportSettingDlg : public CStandInDialog {
public:
    /// Template 123.
    explicit CImportSettingDlg(CWnd* parent = nullptr);
    CImportSettingDlg(UINT templateId, CWnd* parent);
    ~CImportSettingDlg() override;

    /// The path text OK accepted; empty before.
    virtual CString GetPathName() const { return m_strPathName; }

    BOOL OnInitDialog() override;
    /// The path label and text, then the focused button. When first shown, once the first
    /// focus has been given.
    void SpeakInformation(BOOL now) override;

    /// Posted to the dialog by Alt+F: runs File Select.
    static constexpr UINT kFileSelectMessage = WM_USER + 100;

    /// The path text for `paths`: each quoted when it holds a blank; with `several`, each
    /// followed by a blank.
    static CString MakePathText(const std::vector<CString>& paths, bool several);

protected:
    /// The file dialog's flags: open-file flags, OFN_ALLOWMULTISELECT for several files.
    virtual DWORD GetFileDialogFlags() const;
    virtual void GetTextIds(UINT& captionId, UINT& topTextId, UINT& labelId) const = 0;
    /// The file dialog's filter ("Audio file(*.wav ; *.mp3)|*.wav;*.mp3||").
    virtual CString GetFilter() const = 0;
    /// Fills the "does not exist" notice (error mode).
    virtual void SetInvalidNotice(CNoticeDlg& notice) const = 0;
    /// One path: TRUE when it may be imported.
    virtual BOOL ValidatePath(LPCSTR path) const = 0;

    /// What every variant asks first: absolute, no wildcard, an existing regular file.
    static bool NamesRegularFile(LPCSTR path);

    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnPathChange();
    afx_msg void OnFileSelect();
    afx_msg LRESULT OnFileSelectMessage(WPARAM wParam, LPARAM lParam);
    afx_msg void OnDestroy();

    /// TRUE when there is at least one path and every one passes, none holding a quote.
    bool AllValid(const std::vector<CString>& paths) const;
    void ShowInvalidNotice();
    /// The folder the file dialog starts in: the folder of the edit's first path, when it
    /// names one; else empty.
    std::string InitialFolder() const;
    /// The three buttons and the path edit: speech on or off.
    void EnableControlSpeech(BOOL on);

    CSpeakEdit m_path;
    CSpeakButton m_select;
    CSpeakButton m_ok;
    CSpeakButton m_cancel;
    CString m_strPathName;
    CString m_strPathLabel;
    /// The file dialog while File Select runs (its notices included); null otherwise.
    std::unique_ptr<CSpeakFileDialog> m_pFileDialog;

    DECLARE_MESSAGE_MAP()

private:
    static LRESULT CALLBACK MessageHook(int code, WPARAM wParam, LPARAM lParam);
    HHOOK m_hHook = nullptr;
};

/// "Setting of the audio import": one or more ".wav" or ".mp3" files.
class CAudioImportSettingDlg : public CImportSettingDlg {
public:
    explicit CAudioImportSettingDlg(CWnd* parent = nullptr) : CImportSettingDlg(parent) {}

protected:
    DWORD GetFileDialogFlags() const override;
    void GetTextIds(UINT& captionId, UINT& topTextId, UINT& labelId) const override;
    CString GetFilter() const override;
    void SetInvalidNotice(CNoticeDlg& notice) const override;
    BOOL ValidatePath(LPCSTR path) const override;
};

/// "Setting of the text import": one ".txt" file.
class CTextImportSettingDlg : public CImportSettingDlg {
public:
    explicit CTextImportSettingDlg(CWnd* parent = nullptr) : CImportSettingDlg(parent) {}

protected:
    void GetTextIds(UINT& captionId, UINT& topTextId, UINT& labelId) const override;
    CString GetFilter() const override;
    void SetInvalidNotice(CNoticeDlg& notice) const override;
    BOOL ValidatePath(LPCSTR path) const override;
};

/// "Setting of the DAISY import": one NCC file ("ncc.html" or "ncc.htm", any case), whether
/// to convert the audio to the book's format and whether to number pages automatically.
class CDaisyImportSettingDlg : public CImportSettingDlg {
public:
    static constexpr int kOn = 0;
    static constexpr int kOff = 1;

    /// Template 127.
    explicit CDaisyImportSettingDlg(CWnd* parent = nullptr);

    /// The choices as combo rows (kOn, kOff); Off until the user chooses. Read back by OK.
    int m_nAudioConversion = kOff;
    int m_nPageConversion = kOff;

    /// The choices as the import takes them: 1 for On, 0 for Off.
    BOOL GetAudioConversion() const noexcept { return m_nAudioConversion == kOn ? TRUE : FALSE; }
    BOOL GetPageConversion() const noexcept { return m_nPageConversion == kOn ? TRUE : FALSE; }

    BOOL OnInitDialog() override;
    /// On a combo: the path label, then the combo's label and choice.
    void SpeakInformation(BOOL now) override;

protected:
    void GetTextIds(UINT& captionId, UINT& topTextId, UINT& labelId) const override;
    CString GetFilter() const override;
    void SetInvalidNotice(CNoticeDlg& notice) const override;
    BOOL ValidatePath(LPCSTR path) const override;
    void OnOK() override;

    CSpeakCombo m_audioConversion;
    CSpeakCombo m_pageConversion;
};

/// "Setting of the ToC import": one table of contents, a DAISY NCC (".html", ".htm"), a CSV
/// file (".csv") or a list of lines (".txt"), the extension's case ignored.
class CTocImportSettingDlg : public CImportSettingDlg {
public:
    explicit CTocImportSettingDlg(CWnd* parent = nullptr) : CImportSettingDlg(parent) {}

    /// The file dialog's filter: every kind together, then each kind alone.
    static CString MakeFilter();

protected:
    void GetTextIds(UINT& captionId, UINT& topTextId, UINT& labelId) const override;
    CString GetFilter() const override;
    void SetInvalidNotice(CNoticeDlg& notice) const override;
    BOOL ValidatePath(LPCSTR path) const override;
};
