/*
 * Two setting dialogs for writing a disc, one for the drive and the temporary image, the other for
 * speed, purpose and session. On opening, each fills its lists and selects the stored choices,
 * with -1 standing for no selection. OnOK first checks the required lists, then commits the
 * settings, and only after a successful commit copies the choices into the members and ends the
 * dialog. A failed commit shows an error and leaves the dialog open with its members unchanged.
 */
#include "app/dialogs/CDDialogs.h"

#include <algorithm>
#include <cctype>
#include <numeric>

#include "app/dialogs/SettingWrites.h"
#include "app/shellbase/Settings.h"
#include "lib/disc/CNormalCDWrite.h"
#include "platform/Registry.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

using kelm::shell::reg::kCdDriveLetter;
using kelm::shell::reg::kCdMakeKind;
using kelm::shell::reg::kCdOnTheFly;
using kelm::shell::reg::kSessionInfo;

/// The search's request: writers only (0x20) over the transport the switch chooses (15).
constexpr BYTE kWritersOnly = 0x2F;
/// Complete both the drive letter and the SCSI address of every drive found.
constexpr BYTE kLetterAndAddress = 2;

/// A stored row of a list of `count` items, or -1 for a missing value or one outside it.
int StoredRow(LPCSTR name, int count)
{
    DWORD value = 0;
    if (ReadUserRegValue(name, &value, sizeof value, REG_DWORD) != 0) return -1;
    // The comparison is unsigned, so huge values fail it as well. With a count of 2, stored 0 and
    // 1 are returned and 2 gives -1.
    return value < static_cast<DWORD>(count) ? static_cast<int>(value) : -1;
}

// Takes an explicit length, so the bytes need no terminator. Anything outside printable ASCII,
// zero bytes included, becomes a space, which keeps the field's width.
void Append(CString& text, const char* bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : ' ';
    }
}

int Selected(const CSpeakCombo& list) { return list.GetSafeHwnd() ? list.GetCurSel() : -1; }

}  // namespace

// ---- CCDDriveDlg ----

CCDDriveDlg::CCDDriveDlg(CWnd* parent) : CSettingDlg(IDD_CDR_DRIVE, parent) {}

// The entry has to begin with the letter and the colon, because OnOK stores its first two
// characters as the drive setting.
CString CCDDriveDlg::DriveEntry(const TDC_DRIVE_INFO& info)
{
    CString entry;
    entry += info.cDriveLetter;
    entry += ": ";
    Append(entry, info.stInquiry.szVendor, sizeof info.stInquiry.szVendor);
    Append(entry, info.stInquiry.szProduct, sizeof info.stInquiry.szProduct);
    return entry;
}

BOOL CCDDriveDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    TakeLists({{&m_drives, IDC_CD_DRIVE_LIST, IDS_SELECT_AVAILABLE_CD_R_DRIVE},
               {&m_image, IDC_TEMPORARY_IMAGE, IDS_CREATING_THE_TEMPORARY_IMAGE}});
    // Room for a letter, a colon and the terminator. If the read fails, the letter is zero and no
    // drive is preselected.
    char letter[3] = {};
    if (ReadUserRegValue(kCdDriveLetter, letter, sizeof letter, REG_SZ) != 0) letter[0] = 0;
    // Reset here because FillDriveList sets it only on a match and may return before searching.
    m_nDrive = -1;
    FillDriveList(letter[0]);
    // A missing value is "On", as the write itself reads it; any other unknown value
    // selects nothing, so the user has to choose.
    DWORD stored = 0;
    // The first read only tells whether the value exists; StoredRow reads it again to check it
    // against the two rows. A stored 5 therefore gives -1, a missing value kImageFirst.
    m_nOnTheFly = ReadUserRegValue(kCdOnTheFly, &stored, sizeof stored, REG_DWORD) != 0 ? kImageFirst
                                                                                          : StoredRow(kCdOnTheFly, 2);
    if (m_image.GetSafeHwnd()) m_image.SetCurSel(m_nOnTheFly);
    return TRUE;
}

void CCDDriveDlg::FillDriveList(char stored)
{
    if (!m_drives.GetSafeHwnd()) return;
    CNormalCDWrite writer;
    if (writer.OpenInterface(nullptr, nullptr) != 1) return;
    TDC_DRIVE_INFO info{};
    info.byRequest = kLetterAndAddress;
    void* search = writer.FindFirstDrive(nullptr, &info, kWritersOnly);
    if (search == INVALID_HANDLE_VALUE) {
        writer.CloseInterface();
        return;
    }
    // The cast keeps a negative char out of toupper, where it would be undefined. A stored "d:"
    // thus matches drive D.
    const char wanted = static_cast<char>(std::toupper(static_cast<unsigned char>(stored)));
    // FindFirstDrive has already filled info with the first drive, so it is added before
    // FindNextDrive is asked for another.
    do {
        const int row = m_drives.AddString(DriveEntry(info));
        if (row >= 0 && wanted != 0 && info.cDriveLetter == wanted) m_nDrive = row;
    } while (writer.FindNextDrive(search, &info) == 1);
    writer.FindDriveClose(search);
    writer.CloseInterface();
    m_drives.SetCurSel(m_nDrive);
}

void CCDDriveDlg::OnOK()
{
    const int drive = Selected(m_drives);
    const int image = Selected(m_image);
    if (drive < 0) return AskForChoice(m_drives);
    if (image < 0) return AskForChoice(m_image);
    CString entry;
    m_drives.GetLBText(drive, entry);
    kelm::dialogs::SettingWrites writes;
    // For an entry starting "D: " this stores "D:". The entry has at least three characters, so
    // taking two stays inside it.
    writes.Text(kCdDriveLetter, std::string(static_cast<LPCSTR>(entry), 2));
    writes.Dword(kCdOnTheFly, static_cast<DWORD>(image));
    if (writes.Commit() != 0) {
        kelm::dialogs::ShowAccessError(this);
        return;
    }
    m_nDrive = drive;
    m_nOnTheFly = image;
    EndDone();
}

// ---- CCDWriteSettingDlg ----

CCDWriteSettingDlg::CCDWriteSettingDlg(int count, const WRITESPEED* speeds, CWnd* parent)
    : CSettingDlg(IDD_CD_WRITING_SETTING, parent)
{
    // The speeds are copied, so the caller's array need not outlive the constructor. A null array
    // or a count of zero or less leaves the table empty, which OnOK accepts.
    if (speeds && count > 0) m_table.assign(speeds, speeds + count);
}

BOOL CCDWriteSettingDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    TakeLists({{&m_speed, IDC_WRITE_SPEED, IDS_SELECT_WRITING_SPEED},
               {&m_purpose, IDC_WRITE_PURPOSE, IDS_PURPOSE_OF_USE},
               {&m_session, IDC_WRITE_SESSION, IDS_SELECT_LAST_SESSION},
               {&m_postEditing, IDC_WRITE_POST_EDITING, IDS_NAME_WRITE_POST_EDITING}});
    // Editing later is asked afresh for every disc.
    m_nPostEditing = kPostEditingOff;
    if (m_postEditing.GetSafeHwnd()) m_postEditing.SetCurSel(m_nPostEditing);
    m_nSpeed = -1;
    FillSpeedList();
    m_nPurpose = StoredRow(kCdMakeKind, 2);
    m_nSession = StoredRow(kSessionInfo, 2);
    if (m_purpose.GetSafeHwnd()) m_purpose.SetCurSel(m_nPurpose);
    if (m_session.GetSafeHwnd()) m_session.SetCurSel(m_nSession);
    return TRUE;
}

void CCDWriteSettingDlg::FillSpeedList()
{
    if (!m_speed.GetSafeHwnd()) return;
    // Indexes are sorted instead of the table itself, because m_nSpeed reports a position in the
    // caller's order. With factors 16, 0, 8, 16 the order is 1, 2, 0, 3; the zero is skipped and
    // the list reads from the top 3, 0, 2. Among equal factors the later table entry ends up
    // higher.
    std::vector<size_t> order(m_table.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return m_table[a].wFactor < m_table[b].wFactor; });
    // Each entry goes on top of the slower ones: the list reads fastest first.
    for (const size_t index : order) {
        const WORD factor = m_table[index].wFactor;
        if (factor == 0) continue;
        const CString text = m_pGuidance ? m_pGuidance->FormatString(factor == 1 ? IDS_TIME : IDS_TIMES, int{factor})
                                         : CString();
        const int row = m_speed.InsertString(0, text);
        // The row says nothing about the table position, so each row carries its index for OnOK to
        // read back.
        if (row >= 0) m_speed.SetItemData(row, static_cast<DWORD_PTR>(index));
    }
    if (m_speed.GetCount() > 0) m_speed.SetCurSel(0);
}

void CCDWriteSettingDlg::OnOK()
{
    const int speedRow = Selected(m_speed);
    const int purpose = Selected(m_purpose);
    // Post editing is left out of the checks below, since it has a default to fall back on.
    const int session = Selected(m_session);
    // A drive that offers no speed does not hold the write back: it writes at its fastest.
    if (speedRow < 0 && m_speed.GetSafeHwnd() && m_speed.GetCount() > 0) return AskForChoice(m_speed);
    if (purpose < 0) return AskForChoice(m_purpose);
    if (session < 0) return AskForChoice(m_session);
    kelm::dialogs::SettingWrites writes;
    writes.Dword(kCdMakeKind, static_cast<DWORD>(purpose));
    writes.Dword(kSessionInfo, static_cast<DWORD>(session));
    if (writes.Commit() != 0) {
        kelm::dialogs::ShowAccessError(this);
        return;
    }
    // Translates the row into an index of the table passed to the constructor; -1 tells the caller
    // that no speed was chosen.
    m_nSpeed = speedRow < 0 ? -1 : static_cast<int>(m_speed.GetItemData(speedRow));
    m_nPurpose = purpose;
    m_nSession = session;
    const int postEditing = Selected(m_postEditing);
    // Kept in the member alone and not among the committed settings. No selection counts as off.
    m_nPostEditing = postEditing < 0 ? kPostEditingOff : postEditing;
    EndDone();
}
