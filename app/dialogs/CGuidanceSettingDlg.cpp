#include "app/dialogs/CGuidanceSettingDlg.h"

#include <array>
#include <optional>

#include "app/dialogs/MessageDialogs.h"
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

/// Puts a value back as it was before this dialog wrote it: the old number, or no value.
void Restore(LPCSTR name, const std::optional<DWORD>& before)
{
    if (before) {
        (void)WriteUserRegDword(name, *before);
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    (void)RegDeleteValueA(key, name);
    RegCloseKey(key);
}

}  // namespace

BEGIN_MESSAGE_MAP(CGuidanceSettingDlg, CSettingDlg)
    ON_CBN_SELCHANGE(IDC_GUIDANCE_EDITING, OnEditingChange)
END_MESSAGE_MAP()

CGuidanceSettingDlg::CGuidanceSettingDlg(CWnd* parent) : CSettingDlg(IDD_VOICE_GUIDANCE, parent) {}

BOOL CGuidanceSettingDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    const std::array<std::pair<CSpeakCombo*, std::pair<int, UINT>>, 2> combos = {
        {{&m_editing, {IDC_GUIDANCE_EDITING, IDS_GUIDANCE_AT_EDITING}},
         {&m_recording, {IDC_GUIDANCE_RECORDING, IDS_GUIDANCE_AT_RECORDING}}}};
    for (const auto& [combo, ids] : combos) {
        if (!SubclassDlgItem(ids.first, combo)) continue;
        CString label;
        if (m_pGuidance) m_pGuidance->LoadString(ids.second, label);
        combo->SetLabel(label);
    }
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
    struct Write {
        LPCSTR name;
        int choice;
        std::optional<DWORD> before;
    };
    std::array<Write, 2> writes = {{{kVoiceGuidance, editing, StoredValue(kVoiceGuidance)},
                                    {kRecordingGuidance, recording, StoredValue(kRecordingGuidance)}}};
    for (size_t i = 0; i < writes.size(); ++i) {
        if (writes[i].choice < 0) continue;
        if (WriteUserRegDword(writes[i].name, static_cast<DWORD>(writes[i].choice)) == 0) continue;
        for (size_t done = 0; done < i; ++done)
            if (writes[done].choice >= 0) Restore(writes[done].name, writes[done].before);
        CNoticeDlg notice(CMessageDlg::kModeError, this);
        notice.SetMessage(IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2, IDS_ACCESS_ERROR_3, IDS_CHECK);
        notice.DoModal();
        return;
    }
    m_nEditing = editing;
    m_nRecording = recording;
    // "Done" is said before the guidance may go off: the user hears the choice was taken.
    EndDone();
    if (editing >= 0 && m_pGuidance) m_pGuidance->SetGuidanceOn(editing == kOn ? TRUE : FALSE);
}
