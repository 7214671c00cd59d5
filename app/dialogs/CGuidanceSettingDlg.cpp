#include "app/dialogs/CGuidanceSettingDlg.h"

#include <optional>

#include "app/dialogs/SettingWrites.h"
#include "app/shellbase/Settings.h"
#include "platform/Registry.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

using kelm::shell::reg::kRecordingGuidance;
using kelm::shell::reg::kVoiceGuidance;

/// A stored choice: the item it selects, or none for a missing value or one other than
/// 0 (On) and 1 (Off).
std::optional<DWORD> StoredValue(LPCSTR name)
{
    DWORD value = 0;
    if (ReadUserRegValue(name, &value, sizeof value, REG_DWORD) != 0) return std::nullopt;
    return value;
}

int StoredChoice(LPCSTR name)
{
    const std::optional<DWORD> value = StoredValue(name);
    return value && *value <= 1 ? static_cast<int>(*value) : -1;
}

}  // namespace

BEGIN_MESSAGE_MAP(CGuidanceSettingDlg, CSettingDlg)
    ON_CBN_SELCHANGE(IDC_GUIDANCE_EDITING, OnEditingChange)
END_MESSAGE_MAP()

CGuidanceSettingDlg::CGuidanceSettingDlg(CWnd* parent) : CSettingDlg(IDD_VOICE_GUIDANCE, parent) {}

BOOL CGuidanceSettingDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    TakeLists({{&m_editing, IDC_GUIDANCE_EDITING, IDS_GUIDANCE_AT_EDITING},
               {&m_recording, IDC_GUIDANCE_RECORDING, IDS_GUIDANCE_AT_RECORDING}});
    m_nEditing = StoredChoice(kVoiceGuidance);
    m_nRecording = StoredChoice(kRecordingGuidance);
    if (m_editing.GetSafeHwnd()) m_editing.SetCurSel(m_nEditing);
    if (m_recording.GetSafeHwnd()) m_recording.SetCurSel(m_nRecording);
    if (m_nEditing == kOff) CoupleRecording(kOff);
    return TRUE;
}

void CGuidanceSettingDlg::CoupleRecording(int editing)
{
    if (!m_recording.GetSafeHwnd()) return;
    m_recording.SetCurSel(editing);
    m_recording.EnableWindow(editing == kOn ? TRUE : FALSE);
}

void CGuidanceSettingDlg::OnEditingChange()
{
    if (m_editing.GetSafeHwnd()) CoupleRecording(m_editing.GetCurSel());
}

void CGuidanceSettingDlg::OnOK()
{
    const int editing = m_editing.GetSafeHwnd() ? m_editing.GetCurSel() : -1;
    const int recording = m_recording.GetSafeHwnd() ? m_recording.GetCurSel() : -1;
    // Only a choice is stored: a value the user never chose stays as it was (a missing one
    // must not come back as "off" at the next start). Both are stored or neither.
    kelm::dialogs::SettingWrites writes;
    if (editing >= 0) writes.Dword(kVoiceGuidance, static_cast<DWORD>(editing));
    if (recording >= 0) writes.Dword(kRecordingGuidance, static_cast<DWORD>(recording));
    if (writes.Commit() != 0) {
        kelm::dialogs::ShowAccessError(this);
        return;
    }
    m_nEditing = editing;
    m_nRecording = recording;
    // "Done" is said before the guidance may go off: the user hears the choice was taken.
    EndDone();
    if (editing >= 0 && m_pGuidance) m_pGuidance->SetGuidanceOn(editing == kOn ? TRUE : FALSE);
}
