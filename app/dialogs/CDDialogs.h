// The CD settings dialogs: which writer the "CD write" command uses and whether it builds
// an image first (asked once), and the choices asked before each disc is written.
#pragma once

#include <vector>

#include "app/dialogs/BookDialogs.h"
#include "app/speakui/CSpeakControls.h"
#include "lib/disc/CTmkSendCmd.h"
#include "lib/disc/MmcRecords.h"
#include "platform/CString.h"

/// "Setting of the CD-R drive": the writers attached (found through a writer object of its
/// own) and the temporary-image choice, kept in the user's settings as CdDriveLetter ("E:"
/// with its terminator) and CdOnTheFly (0 "On": the image is built first, 1 "Off (On the
/// fly)"). OK without a writer or an image choice asks for it and stays open; a value that
/// cannot be stored gives "Access error.", nothing is changed and the dialog stays open.
/// UI thread.
class CCDDriveDlg : public CSettingDlg {
public:
    explicit CCDDriveDlg(CWnd* parent = nullptr);

    static constexpr int kImageFirst = 0;
    static constexpr int kOnTheFly = 1;

    /// The chosen entries after OK; -1: none.
    int m_nDrive = -1;
    int m_nOnTheFly = -1;

    BOOL OnInitDialog() override;

    /// The list's text of a writer found: "E: " then the vendor (8 bytes) and the product
    /// (16 bytes) as the drive reports them, every byte outside printable ASCII a blank.
    static CString DriveEntry(const TDC_DRIVE_INFO& info);

protected:
    void OnOK() override;
    /// Lists every writer, selecting the one whose letter is `stored` (0: none).
    void FillDriveList(char stored);

    CSpeakComboDrive m_drives;
    CSpeakCombo m_image;
};

/// "Setting of the CD writing": the speed (from the drive's table, fastest first), the
/// purpose ("Master project", "Distribution copy"), the last session ("Valid", "Invalid")
/// and editing later on the portable recorder ("On", "Off": "Off" at every run, never
/// stored). The purpose and session are kept in the user's settings as CdMakeKind and
/// SessionInfo. OK without a purpose or session (or a speed, when the drive offers any)
/// asks for it and stays open; a drive that offers none leaves the speed row -1, which the
/// write takes as the drive's fastest. A value that cannot be stored gives "Access error."
/// and the dialog stays open. UI thread.
class CCDWriteSettingDlg : public CSettingDlg {
public:
    /// `speeds`: `count` entries of the drive's table (copied; null or 0: none).
    CCDWriteSettingDlg(int count, const WRITESPEED* speeds, CWnd* parent = nullptr);

    static constexpr int kMasterProject = 0;
    static constexpr int kSessionInvalid = 1;
    static constexpr int kPostEditingOn = 0;
    static constexpr int kPostEditingOff = 1;

    /// After OK: the chosen speed's index in the table (-1: the drive offered none), the
    /// purpose row, the last-session row and the post-editing row.
    int m_nSpeed = -1;
    int m_nPurpose = -1;
    int m_nSession = -1;
    int m_nPostEditing = kPostEditingOff;

    BOOL OnInitDialog() override;

protected:
    void OnOK() override;
    /// Lists the table's speeds fastest first; each entry keeps its table index. A factor
    /// of 0 is no speed and is left out.
    void FillSpeedList();

    std::vector<WRITESPEED> m_table;
    CSpeakCombo m_speed;
    CSpeakCombo m_purpose;
    CSpeakCombo m_session;
    CSpeakCombo m_postEditing;
};
