// The audio export dialog: the open project copied into a new project's folder, the copy's
// audio converted to the new project's recording format, the copy given the open project's
// book information and written as a finished DAISY book, the original left as it was.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "app/dialogs/ImportDialogs.h"
#include "lib/audio/KelmSoundInfo.h"
#include "lib/book/ImdRecords.h"
#include "platform/CString.h"

class CDaisyExport;

/// The audio export (template "Import", titled "Audio export"). The caller lends the open
/// project as the book and gives the new, empty project's "Ncc.imdn" as the source text;
/// the run copies into that folder (phase 1), converts the copy's audio (phase 2) and
/// writes the DAISY files there (phase 3). Every report reaches the dialog's thread as the
/// DAISY import dialog's kRunEnded.
///
/// Design notes:
/// (1) What the run made is known by name: the new project's own files (made for this
///     export, so only when it held nothing at Start), and, among the files that were not in the folder when Start was pressed, the
///     audio files the open project's phrases name (the copy keeps their names), the audio
///     the copy's phrases name (converted), "ncc.html" and the SMIL files "kmv<digits>.smil".
///     Names match exactly, never without regard to case.
/// (2) Removing a failed or cancelled export deletes only those files; the folder goes only
///     when nothing else is left in it. Whatever stays is traced and kept.
/// (3) The dialog going away stops the exporter, the copy and the clean-up and waits for
///     them before it asks about the folder, so nothing is written into it afterwards.
/// (4) After success the user chooses which project the view opens: the export (its folder
///     is then remembered as "DefaultFolder", with a final separator as the document keeps
///     it) or the open project again, "DefaultFolder" as it was. A failed or cancelled run
///     opens the open project again.
class CExportProgAudio : public CImportProgDaisy {
public:
    explicit CExportProgAudio(CWnd* parent = nullptr);
    ~CExportProgAudio() override;

    /// 0 ready, 1 copying, 2 converting, 3 writing the DAISY files.
    using CImportProgDaisy::GetPhase;
    /// The new project's "Ncc.imdn" and the open project's (known once the dialog opened).
    const CString& GetTargetPath() const noexcept { return m_strProjectPath; }
    const CString& GetSourcePath() const noexcept { return m_strSourcePath; }

    BOOL OnInitDialog() override;

protected:
    void GetTitleIds(UINT& captionId, UINT& topTextId) const override;
    void SetPhaseStatus() override;
    /// Asks whether to open the export; no notice follows.
    std::unique_ptr<CNoticeDlg> OnSucceeded() override;
    std::unique_ptr<CConfirmDlg> CreateCancelConfirm() override;
    /// Deletes what this export made in `folder` (design notes 1, 2); true when the folder
    /// itself is gone.
    virtual bool DeleteFolder(LPCSTR folder);

    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnDestroy();
    afx_msg LRESULT OnExportRunEnded(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    /// Phase 1 done: the copy takes the new project's format; false when it cannot.
    bool GiveCopyFormat();
    /// Phase 2 done: the copy takes the open project's book information; false when it cannot.
    bool GiveCopyBookInfo();
    /// Starts writing the DAISY files into the copy's folder; false when it cannot start.
    bool StartExport();
    /// Asks whether to delete the output folder (named whole); true for Yes.
    bool AskDeleteFolder(const std::string& folder);

    CString m_strSourcePath;
    CString m_strLanguage;
    CString m_strCharset;
    IMDBOOK_PRJ_INFO m_sourceInfo;  ///< the open project's, read as the dialog opens
    KELMSOUNDINFO m_newSound{};     ///< the new project's format, read at Start
    std::set<std::string> m_namesBefore;   ///< the target folder's entries at Start
    std::set<std::string> m_sourceAudio;   ///< audio names the open project's phrases use
    bool m_bTargetMade = false;  ///< the new project was empty at Start: its files are the export's
    bool m_bExported = false;  ///< the book is whole (the open question was asked)
    std::unique_ptr<CDaisyExport> m_pExport;
};
