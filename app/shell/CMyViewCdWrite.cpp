// The view's "CD write" command: the built book goes onto a CD-R through the CD writing
// dialog, after the drive of the "CdDriveLetter" setting has been opened, checked and asked
// for its write speeds here.
//
// Design notes:
// (1) The drive text the writer and the dialog get is made from the stored letter alone:
//     "E:" and a zero. The start-up search stores one byte without a terminator, the drive
//     dialog "E:" with one; what follows the letter is never read as part of it. A value
//     that starts with no letter is no drive setting ("Incorrect drive setting."), as is a
//     missing one, and then no drive is opened.
// (2) A drive that names no write speed at all ends the command with "Unknown error.", as a
//     speed table that cannot be read does: there is no speed to offer or write at.
// (3) Every way out, a write or a failure, releases what the command holds in one place:
//     the drive unlocked while its lock holds, disconnected, the interface closed, the
//     speed table and the writer gone; all before the writing dialog, the writer's sink,
//     goes.
// (4) A drive answers the first command after a load with "medium may have changed", and
//     that command is often the lock: a lock refused then is asked again once the drive is
//     ready, so that the disc cannot be taken out while it is written.
// (5) A disc that takes no session is ejected so that another can be put in; a drive
//     refuses to eject while it is locked, so the lock is let go first.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "app/dialogs/CCDWriteProgDlg.h"
#include "app/dialogs/CDDialogs.h"
#include "app/dialogs/MessageDialogs.h"
#include "app/shell/CMyView.h"
#include "app/shell/CdWriteDrive.h"
#include "app/shell/ShellNotice.h"
#include "app/shellbase/RecordLog.h"
#include "app/shellbase/Settings.h"
#include "platform/WinFile.h"
#include "platform/ui/CWinApp.h"

namespace {

using kelm::shell::ICdWriteDrive;
using kelm::shell::NoticeText;

/// The command's own result codes beside the writer's.
constexpr int kIncorrectDrive = -3;
constexpr int kCannotWrite = -998;
constexpr int kUnknownResult = -100;
/// How long the drive may take to become ready.
constexpr DWORD kDriveCheckMs = 5000;

/// The notice of a result other than 0.
NoticeText ResultNotice(int result)
{
    switch (result) {
    case kelm::disc::kNcwCheckNotReady:
    case kelm::disc::kNcwCheckNoDisc:
        return {IDS_NO_DISC, IDS_NO_DISC_LINE1, IDS_NO_DISC_LINE2};
    case kCannotWrite:
        return {IDS_THIS_MEDIA_CAN_NOT_WRITE, IDS_MEDIA_CAN_NOT_WRITE_LINE1, IDS_MEDIA_CAN_NOT_WRITE_LINE2};
    case kIncorrectDrive:
        return {IDS_INCORRECT_DRIVE_SETTING, IDS_INCORRECT_DRIVE_SETTING_LINE2, IDS_INCORRECT_DRIVE_SETTING_LINE3};
    default:
        return {IDS_UNKNOWN_ERROR, IDS_UNKNOWN_ERROR_2, IDS_UNKNOWN_ERROR_LINE2};
    }
}

/// The drive text of the stored setting (design note 1); false when there is none.
bool ReadDriveText(char (&text)[4])
{
    char stored[16] = {};
    if (ReadUserRegValue(kelm::shell::reg::kCdDriveLetter, stored, sizeof stored, REG_SZ) != 0) return false;
    const auto letter = static_cast<unsigned char>(stored[0]);
    const bool isLetter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (!isLetter) return false;
    text[0] = static_cast<char>(letter & ~0x20);
    text[1] = ':';
    text[2] = 0;
    text[3] = 0;
    return true;
}

/// What the command holds of the drive, released as it goes (design note 3).
class CdWriteHold {
public:
    explicit CdWriteHold(std::unique_ptr<ICdWriteDrive> drive) : m_drive(std::move(drive)) {}
    ~CdWriteHold() { Release(); }
    CdWriteHold(const CdWriteHold&) = delete;
    CdWriteHold& operator=(const CdWriteHold&) = delete;

    ICdWriteDrive& Drive() { return *m_drive; }
    void Release()
    {
        if (!m_drive) return;
        if (nLocked != 0 && m_drive->IsOpenDrive()) m_drive->DriveUnlock();
        nLocked = 0;
        if (m_drive->IsOpenDrive()) m_drive->DisconnectDrive();
        if (m_drive->IsOpenInterface()) m_drive->CloseInterface();
        std::vector<WRITESPEED>().swap(speeds);
        m_drive.reset();
    }

    /// DriveLock's result: nonzero while the command's lock holds.
    int nLocked = 0;
    std::vector<WRITESPEED> speeds;

private:
    std::unique_ptr<ICdWriteDrive> m_drive;
};

}  // namespace

int CMyView::GetWriteSpeeds(ICdWriteDrive& drive, std::vector<WRITESPEED>& table)
{
    table.clear();
    int count = 0;
    if (!drive.GetWriteSpeed(&count, nullptr) || count <= 0) return 0;
    table.resize(static_cast<size_t>(count));
    int room = count;
    if (!drive.GetWriteSpeed(&room, table.data()) || room <= 0) {
        table.clear();
        return 0;
    }
    table.resize(static_cast<size_t>(std::min(room, count)));
    return 1;
}

int CMyView::OpenCdWriteDrive(ICdWriteDrive& drive, INormalCDWrite* sink, char (&driveText)[4], int* locked,
                              std::vector<WRITESPEED>& speeds)
{
    if (!ReadDriveText(driveText)) return kIncorrectDrive;
    if (drive.OpenInterface(sink) != 1 || drive.ConnectDrive(driveText) != 1) return kIncorrectDrive;
    drive.DiscLoad();
    *locked = drive.DriveLock();
    int result = kIncorrectDrive;
    drive.CheckDrive(kDriveCheckMs, &result);
    if (result != 0) return result;
    // Design note 4.
    if (*locked == 0) *locked = drive.DriveLock();
    int opened = 0;
    if (drive.OpenWriteDisc(driveText, 1, 0, &opened) != 1) {
        // Design note 5.
        if (*locked != 0) drive.DriveUnlock();
        *locked = 0;
        drive.DiscEject();
        return kCannotWrite;
    }
    return GetWriteSpeeds(drive, speeds) ? 0 : kUnknownResult;
}

void CMyView::OnCdWrite()
{
    CMyDoc* document = GetDocument();
    if (!m_pBook || !document || document->GetPathName().IsEmpty() || CheckReadOnly() != 0) return;
    WriteRecordLog("##### CD Write #####\n", TRUE);

    const CString ncc = m_pBook->GetBookFolder() + "/ncc.html";
    if (GetFileAttributesA(ncc) == INVALID_FILE_ATTRIBUTES) {
        CConfirmDlg question(CMessageDlg::kModeNormal, AfxGetMainWnd());
        question.SetMessage(IDS_BUILD_BOOK_PROCESSING_IS_NOT, IDS_BUILD_BOOK_NOT_RUN_LINE1, IDS_BUILD_BOOK_NOT_RUN_LINE2,
                            IDS_CHECK);
        if (question.DoModal() != IDOK || BuildBook(TRUE) != 1) return;
    }

    StopPlayOrRecord();
    // Declared first, so that it goes last: the writer borrows it as its sink.
    CCDWriteProgDlg progress(TRUE, this);
    CdWriteHold hold(kelm::shell::MakeCdWriteDrive());
    CDWRITEREQUEST request{};
    const int result = OpenCdWriteDrive(hold.Drive(), &progress, request.szDriveLetter, &hold.nLocked, hold.speeds);
    if (result != 0) {
        kelm::shell::ShowNotice(ResultNotice(result));
        return;
    }

    CCDWriteSettingDlg setting(static_cast<int>(hold.speeds.size()), hold.speeds.data(), this);
    if (setting.DoModal() != IDOK) return;
    request.info.nOnTheFly = ReadUserRegDword(kelm::shell::reg::kCdOnTheFly, 0) != 0 ? 1 : 0;
    if (setting.m_nSpeed >= 0 && static_cast<size_t>(setting.m_nSpeed) < hold.speeds.size())
        request.info.nWriteSpeed = hold.speeds[static_cast<size_t>(setting.m_nSpeed)].wFactor;
    std::snprintf(request.info.szVolumeId, sizeof request.info.szVolumeId, "ISO9660");
    request.nMasterProject = setting.m_nPurpose == CCDWriteSettingDlg::kMasterProject ? 1 : 0;
    request.nPostEditing = setting.m_nPostEditing == CCDWriteSettingDlg::kPostEditingOn ? 1 : 0;
    request.nSessionInvalid = setting.m_nSession == CCDWriteSettingDlg::kSessionInvalid ? 1 : 0;
    request.nDriveLocked = hold.nLocked;
    request.pWriter = hold.Drive().Writer();
    progress.SetBook(m_pBook);
    progress.SetRequest(&request);
    progress.DoModal();
    // The dialog unlocks the drive as it releases the writer.
    hold.nLocked = request.nDriveLocked;
    hold.Release();
    if (!ReopenAfterBookWork()) return;
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(m_nSectionRow);
}
