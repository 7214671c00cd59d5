/*
 * Moves the tape export settings from the settings store into the controls and back. OnInitDialog
 * binds the controls and then shows the stored values; OnOK reads the controls again, checks them
 * one after another, commits the writes together and only then fills the public members the caller
 * reads. Each early return in OnOK comes before those members are set, so a refused or failed OK
 * leaves them as they were. The name tables are indexed by the header's Silence and Switch enums,
 * so tables and enums must keep the same order.
 */
#include "app/dialogs/CTapeSettingDlg.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "app/dialogs/MessageDialogs.h"
#include "app/dialogs/SettingWrites.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/Settings.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "plugins/resources-en/KvrIds.h"

namespace reg = kelm::shell::reg;
using kelm::dialogs::SettingWrites;

namespace {

constexpr DWORD kDefaultTapeMinutes = 120;
constexpr DWORD kDefaultSilenceSeconds = 10;
constexpr int kMaxTapeMinutes = 240;
constexpr size_t kPrefixChars = 4;
constexpr char kDefaultPrefix[] = "TAPE";

// Same order as the Silence enum: OnInitDialog and OnOK pair entry i with m_silences[i], so a
// swapped name would store one side's silence under the other's.
constexpr std::array<const char*, 4> kSilenceNames = {reg::kTapeNoVocA1, reg::kTapeNoVocA2, reg::kTapeNoVocB1,
                                                      reg::kTapeNoVocB2};
// Same order as the Switch enum, which also indexes m_switches and m_dwSwitchRead.
constexpr std::array<const char*, 4> kSwitchNames = {reg::kTapeAdjustB, reg::kTapeGuideTop, reg::kTapeGuideTail,
                                                     reg::kTapeGuideTail2};

/// The whole text as a number without sign; none for anything else ("12a", "", " 5").
std::optional<int> WholeNumber(const CString& text)
{
    const std::string_view digits = static_cast<LPCSTR>(text);
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is no digit, so "12a" yields 12 with `end` on
    // the "a" and is refused by the last test. It does accept a minus sign, hence the explicit
    // check, without which "-0" would pass as 0. A number too large for int comes back as an
    // error.
    if (digits.empty() || digits.front() == '-' || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

/// Up to four characters, each 0-9, A-Z or "_".
bool IsPrefix(std::string_view prefix)
{
    // An empty prefix passes: the loop has nothing to refuse, and OnOK then stores it empty.
    if (prefix.size() > kPrefixChars) return false;
    for (const char c : prefix)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_')) return false;
    return true;
}

std::string ReadText(const char* name, const char* fallback)
{
    // Room for MAX_PATH characters and the terminator, which is the longest folder OnOK accepts.
    char text[MAX_PATH + 1] = {};
    if (ReadUserRegValue(name, text, sizeof text, REG_SZ) != 0) return fallback;
    return text;
}

}  // namespace

BEGIN_MESSAGE_MAP(CTapeSettingDlg, CSettingDlg)
    ON_BN_CLICKED(IDC_TAPE_SELECT_FOLDER, OnSelectFolder)
END_MESSAGE_MAP()

CTapeSettingDlg::CTapeSettingDlg(CWnd* parent) : CSettingDlg(IDD_TAPE_EXPORT, parent) {}

void CTapeSettingDlg::TakeEdit(CSpeakEdit& edit, int controlId, UINT labelId)
{
    // A control the template lacks leaves `edit` without a window; that is why the later code
    // tests GetSafeHwnd before it uses an edit.
    if (SubclassDlgItem(controlId, &edit)) edit.SetLabel(LoadText(labelId));
}

BOOL CTapeSettingDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    TakeLists({{&m_format, IDC_TAPE_FORMAT, IDS_RECORDING_FORMAT_3},
               {&m_switches[kAdjustB], IDC_TAPE_ADJUST_B, IDS_ADJUSTMENT_OF_B_SIDE_POSITIONING},
               {&m_switches[kGuideTop], IDC_TAPE_GUIDE_TOP, IDS_GUIDE_BOTH_BEGINNING},
               {&m_switches[kGuideTail], IDC_TAPE_GUIDE_TAIL, IDS_GUIDE_A_END},
               {&m_switches[kGuideTail2], IDC_TAPE_GUIDE_TAIL2, IDS_GUIDE_B_END}});
    TakeEdit(m_length, IDC_TAPE_LENGTH, IDS_TAPE_LENGTH);
    TakeEdit(m_file, IDC_TAPE_FILE_NAME, IDS_FILE_NAME);
    TakeEdit(m_folder, IDC_TAPE_FOLDER, IDS_OUTPUT_FOLDER);
    TakeEdit(m_silences[kA1], IDC_TAPE_SILENCE_A_BEGIN, IDS_SILENCE_A_BEGINNING);
    TakeEdit(m_silences[kA2], IDC_TAPE_SILENCE_A_END, IDS_SILENCE_A_END);
    TakeEdit(m_silences[kB1], IDC_TAPE_SILENCE_B_BEGIN, IDS_SILENCE_B_BEGINNING);
    TakeEdit(m_silences[kB2], IDC_TAPE_SILENCE_B_END, IDS_SILENCE_B_END);

    if (m_format.GetSafeHwnd()) {
        // The rows must match g_recFormats one for one, because OnOK uses the selected row as an
        // index into it.
        m_format.ResetContent();
        FillRecFormatCombo(&m_format);
        const DWORD row = ReadUserRegDword(reg::kTapeAudio, 0);
        // A stored row outside the table selects nothing, and OnOK then asks for a choice.
        m_format.SetCurSel(row < REC_FORMAT_COUNT ? static_cast<int>(row) : -1);
    }
    const auto show = [](CSpeakEdit& edit, const std::string& text) {
        if (edit.GetSafeHwnd()) edit.SetWindowText(text.c_str());
    };
    // Shown as stored, without a range check; a value above INT_MAX appears negative (0xFFFFFFFF
    // as "-1"), and OnOK refuses it unless the user changes it.
    show(m_length, std::to_string(static_cast<int>(ReadUserRegDword(reg::kTapeSize, kDefaultTapeMinutes))));
    // A longer stored prefix is cut so that it passes the length rule of OnOK: "TAPE01" is shown
    // as "TAPE".
    show(m_file, ReadText(reg::kTapeFile, kDefaultPrefix).substr(0, kPrefixChars));
    show(m_folder, ReadText(reg::kTapeFolder, ""));
    for (size_t i = 0; i < m_silences.size(); ++i)
        show(m_silences[i], std::to_string(static_cast<int>(ReadUserRegDword(kSilenceNames[i], kDefaultSilenceSeconds))));
    for (size_t i = 0; i < m_switches.size(); ++i) {
        // Kept even when the list has no window, because OnOK writes this value back when it finds
        // no selected row.
        m_dwSwitchRead[i] = ReadUserRegDword(kSwitchNames[i], 1);
        // On is the first row; a stored value other than 0 and 1 selects nothing.
        if (m_switches[i].GetSafeHwnd()) m_switches[i].SetCurSel(m_dwSwitchRead[i] <= 1 ? 1 - static_cast<int>(m_dwSwitchRead[i]) : -1);
    }
    return TRUE;
}

BOOL CTapeSettingDlg::PreTranslateMessage(MSG* message)
{
    // Taken before the base class sees the key; TRUE marks the message as handled.
    if (IsAltF(message)) {
        OnSelectFolder();
        return TRUE;
    }
    return CSettingDlg::PreTranslateMessage(message);
}

void CTapeSettingDlg::OnSelectFolder() { BrowseIntoEdit(m_folder, IDS_SELECT_THE_OUTPUT_FOLDER); }

void CTapeSettingDlg::Refuse(UINT speechId, UINT line1Id, UINT line2Id, int number)
{
    // The notice's own text serves as the format string. A text without "%d" ignores the number,
    // and a percent sign meant literally has to be written "%%".
    const auto fill = [number](const CString& format) {
        CString text;
        text.Format(format, number);
        return text;
    };
    CNoticeDlg notice(CMessageDlg::kModeError, this);
    notice.SetMessage(static_cast<int>(speechId), static_cast<int>(line1Id), static_cast<int>(line2Id));
    notice.m_strMessage = fill(notice.m_strMessage);
    notice.m_strLine2 = fill(notice.m_strLine2);
    notice.DoModal();
}

void CTapeSettingDlg::OnOK()
{
    // A control without a window reads as an empty text: as prefix that passes, as folder, length
    // or silence it is refused.
    const auto text = [](CSpeakEdit& edit) {
        CString value;
        if (edit.GetSafeHwnd()) edit.GetWindowText(value);
        return value;
    };
    const CString prefix = text(m_file);
    if (!IsPrefix(static_cast<LPCSTR>(prefix))) {
        Refuse(IDS_THE_FILE_NAME_IS_ALLOWED, IDS_TAPE_FILE_NAME_RULE_LINE1, IDS_TAPE_FILE_NAME_RULE_LINE2);
        return;
    }
    std::string folder = static_cast<LPCSTR>(text(m_folder));
    // The separator is added before the length test, so it counts towards MAX_PATH: a
    // 260-character folder without one grows to 261 and is refused.
    if (!folder.empty() && !kelm::platform::EndsWithPathSeparator(folder)) folder = kelm::platform::JoinPath(folder, "");
    if (folder.empty() || folder.size() > MAX_PATH || kelm::platform::GetPathKind(folder.c_str()) != kelm::platform::PathKind::Folder) {
        CNoticeDlg notice(CMessageDlg::kModeError, this);
        notice.SetMessage(IDS_SELECTING_FOLDER_DOES_NOT_EXIST, IDS_FOLDER_MISSING_LINE1, IDS_FOLDER_MISSING_LINE2, IDS_CHECK);
        notice.DoModal();
        return;
    }
    const std::optional<int> minutes = WholeNumber(text(m_length));
    if (!minutes || *minutes < 1 || *minutes > kMaxTapeMinutes) {
        Refuse(IDS_YOU_CAN_SET_THE_LENGTH, IDS_TAPE_LENGTH_RULE_LINE1, IDS_TAPE_LENGTH_RULE_LINE2);
        return;
    }
    // Half the tape in seconds: 120 minutes give 120 * 60 / 2 = 3600. Since 60 is even, an odd
    // number of minutes loses nothing either.
    const int sideSeconds = *minutes * 60 / 2;
    std::array<int, kSilenceCount> silences{};
    bool silencesFit = true;
    // Runs over every field even after a failure; one bad field keeps silencesFit false, and its 0
    // is never stored because of the return below.
    for (size_t i = 0; i < m_silences.size(); ++i) {
        const std::optional<int> seconds = WholeNumber(text(m_silences[i]));
        silencesFit = silencesFit && seconds && *seconds <= sideSeconds;
        silences[i] = seconds.value_or(0);
    }
    // The sums are formed only when each silence fits a side, at most 7200 seconds, so they cannot
    // overflow. With 60 minutes a side has 1800 seconds: 1000 and 801 fit singly but are refused
    // together.
    if (!silencesFit || silences[kA1] + silences[kA2] > sideSeconds || silences[kB1] + silences[kB2] > sideSeconds) {
        Refuse(IDS_YOU_CAN_SET_THE_TOTAL, IDS_TAPE_SILENCE_RULE_LINE1, IDS_TAPE_SILENCE_RULE_LINE2, sideSeconds);
        return;
    }
    const int row = m_format.GetSafeHwnd() ? m_format.GetCurSel() : -1;
    if (row < 0 || row >= REC_FORMAT_COUNT) {
        AskForChoice(m_format);
        return;
    }

    // The values are only gathered here; Commit is the one step that can fail, and its failure
    // returns before the members below change.
    SettingWrites writes;
    writes.Dword(reg::kTapeAudio, static_cast<DWORD>(row));
    writes.Dword(reg::kTapeSize, static_cast<DWORD>(*minutes));
    writes.Text(reg::kTapeFile, static_cast<LPCSTR>(prefix));
    writes.Text(reg::kTapeFolder, folder);
    for (size_t i = 0; i < silences.size(); ++i) writes.Dword(kSilenceNames[i], static_cast<DWORD>(silences[i]));
    for (size_t i = 0; i < m_switches.size(); ++i) {
        const int chosen = m_switches[i].GetSafeHwnd() ? m_switches[i].GetCurSel() : -1;
        // A list left without a row keeps what it held.
        writes.Dword(kSwitchNames[i], chosen == 0 || chosen == 1 ? static_cast<DWORD>(1 - chosen) : m_dwSwitchRead[i]);
    }
    if (writes.Commit() != 0) {
        kelm::dialogs::ShowAccessError(this);
        return;
    }

    const RecFormatRow& format = g_recFormats[row];
    // Reset first, so that fields not set below hold zero and nothing stays from an earlier OK.
    m_SoundInfo = KELMSOUNDINFO{};
    m_SoundInfo.dwCodingKind = format.dwFormat == 1 ? 0 : 2;
    m_SoundInfo.dwBitRate = format.dwFormat == 1 ? 0 : format.dwBitRate;
    m_SoundInfo.dwSamplesPerSec = format.dwSampleRate;
    m_SoundInfo.dwChannels = format.dwChannels;
    m_SoundInfo.dwBytesPerSample = 2;
    m_strOutputFolder = folder.c_str();
    m_strPrefix = prefix;
    EndDone();
}
