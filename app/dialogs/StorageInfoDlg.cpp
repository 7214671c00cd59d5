/*
 * Shows five texts set by the caller and has each box speak a sentence made from its text.
 * OnInitDialog builds the sentences once and stores them as the labels of the boxes, so texts have
 * to be set before DoModal. SpeakInformation, after a first call that is merely postponed, queues
 * the title, the boxes and the OK button. The colour handler makes the read-only boxes look like
 * ordinary fields.
 */
#include "app/dialogs/StorageInfoDlg.h"

#include "platform/ui/ControlColors.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

/// The spoken sentences of the boxes, each around its text in words.
constexpr const char* kRecordedTime = "Recorded time. %s.,";
constexpr const char* kRecordedCapacity = "Recorded capacity. %s.";
constexpr const char* kRemainingTime = "Remaining time. %s.";
constexpr const char* kRemainingCapacity = "Remaining capacity. %s.";

// In the order of m_boxes and of the two arrays in OnInitDialog: they are matched by index, so a
// box added or moved here has to be added or moved there too. OnCtlColorStatic also goes by this
// list.
constexpr int kBoxIds[] = {IDC_STORAGE_FORMAT, IDC_STORAGE_RECORDED_TIME, IDC_STORAGE_RECORDED_SIZE,
                           IDC_STORAGE_REMAINING_TIME, IDC_STORAGE_REMAINING_SIZE};

/// One leading "0" off ("05" is "5", "00" is "0", "0" is "").
CString WithoutLeadingZero(const CString& part)
{
    return part.GetLength() > 0 && part[0] == '0' ? part.Mid(1) : part;
}

// `format` has to hold exactly one %s, as the words are the only argument passed.
CString Sentence(const char* format, const CString& words)
{
    CString text;
    text.Format(format, static_cast<LPCSTR>(words));
    return text;
}

}  // namespace

BEGIN_MESSAGE_MAP(CStorageInfoDlg, CSettingDlg)
    ON_MESSAGE(WM_CTLCOLORSTATIC, OnCtlColorStatic)
END_MESSAGE_MAP()

CStorageInfoDlg::CStorageInfoDlg(CWnd* parent) : CSettingDlg(IDD_STORAGE_INFORMATION, parent) {}

CString CStorageInfoDlg::TimeInWords(const CString& time) const
{
    const int first = time.Find(':');
    const int second = first < 0 ? -1 : time.Find(':', first + 1);
    if (second < 0) return time;
    // Just one zero is taken off, so "0:00:07" gives "" for the hours, "0" for the minutes and "7"
    // for the seconds: the hours are dropped below, while the minutes are still said, as "0minute
    // 7second".
    const CString hours = WithoutLeadingZero(time.Left(first));
    const CString minutes = WithoutLeadingZero(time.Mid(first + 1, second - first - 1));
    const CString seconds = WithoutLeadingZero(time.Mid(second + 1));
    // These stay empty without guidance, and the numbers then stand alone.
    CString hour, minute, secondUnit;
    if (m_pGuidance) {
        m_pGuidance->LoadString(IDS_HOUR, hour);
        m_pGuidance->LoadString(IDS_MINUTE, minute);
        m_pGuidance->LoadString(IDS_SECOND, secondUnit);
    }
    CString words;
    words.Format("%s%s %s%s", static_cast<LPCSTR>(minutes), static_cast<LPCSTR>(minute),
                 static_cast<LPCSTR>(seconds), static_cast<LPCSTR>(secondUnit));
    // No hours: "hour" alone before the minutes would be said for nothing.
    if (!hours.IsEmpty()) words = hours + hour + " " + words;
    return words;
}

BOOL CStorageInfoDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    CString format;
    CString formatWords = m_strFormat;
    // Without guidance `format` stays empty and so does the first box's label, while the box still
    // shows its text.
    if (m_pGuidance) {
        formatWords = m_pGuidance->AudioFormatToWords(m_strFormat);
        format = m_pGuidance->FormatString(IDS_RECORDING_FORMAT, static_cast<LPCSTR>(formatWords));
    }
    const auto sizeWords = [this](const CString& size) {
        return m_pGuidance ? m_pGuidance->SizeUnitsToWords(size) : size;
    };
    const CString* texts[] = {&m_strFormat, &m_strRecordedTime, &m_strRecordedSize, &m_strRemainingTime,
                              &m_strRemainingSize};
    const CString spoken[] = {format, Sentence(kRecordedTime, TimeInWords(m_strRecordedTime)),
                              Sentence(kRecordedCapacity, sizeWords(m_strRecordedSize)),
                              Sentence(kRemainingTime, TimeInWords(m_strRemainingTime)),
                              Sentence(kRemainingCapacity, sizeWords(m_strRemainingSize))};
    for (size_t i = 0; i < m_boxes.size(); ++i) {
        // A box that cannot be attached is skipped; it keeps a null window handle, by which
        // SpeakInformation passes it over later.
        if (!SubclassDlgItem(kBoxIds[i], &m_boxes[i])) continue;
        m_boxes[i].SetLabel(spoken[i]);
        m_boxes[i].SetWindowText(*texts[i]);
    }
    SubclassDlgItem(IDOK, &m_ok);
    return TRUE;
}

void CStorageInfoDlg::SpeakInformation(BOOL now)
{
    // The call made as the dialog opens ends here. The posted message brings the next one, which
    // speaks, as does each call after it.
    if (PostponeFirstSaying()) return;
    if (!m_pGuidance || !GetSafeHwnd()) return;
    if (!m_strSpeakTitle.IsEmpty()) m_pGuidance->SpeakQueued(m_strSpeakTitle);
    // Has to come before the loop: it switches the edits it finds to EnableSpeech(TRUE, TRUE), and
    // the loop then sets the boxes back to FALSE for the second argument. On later calls, controls
    // already attached are found by their handles and not subclassed twice.
    GiveControlsSpeech();
    // The sentences hold the texts already: the boxes say their labels alone.
    for (CSpeakEdit& box : m_boxes) {
        if (!box.GetSafeHwnd()) continue;
        box.EnableSpeech(TRUE, FALSE);
        box.Announce(TRUE, FALSE);
    }
    if (m_ok.GetSafeHwnd()) m_ok.SpeakButtonQueued();
}

void CStorageInfoDlg::OnOK()
{
    SilenceControls();
    SpeakCaptionNow(IDOK);
    // Ends the dialog directly, so the OnOK of CSettingDlg does not run.
    EndDialog(IDOK);
}

void CStorageInfoDlg::OnCancel()
{
    // Nothing to cancel: Escape closes as OK does, silently.
    SilenceControls();
    EndDialog(IDOK);
}

// Windows sends this message for read-only and disabled edits as well as for statics, which is why
// the boxes arrive here. wParam is the device context to colour, lParam the control's handle.
LRESULT CStorageInfoDlg::OnCtlColorStatic(WPARAM wParam, LPARAM lParam)
{
    const auto control = reinterpret_cast<HWND>(lParam);
    const int id = control ? ::GetDlgCtrlID(control) : 0;
    for (const int box : kBoxIds) {
        if (id != box) continue;
        // Shown as fields to read, not as the grey of read-only boxes.
        const auto dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        // Windows fills the box's background with the returned brush. It belongs to the system, so
        // nobody has to delete it.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    return Default();
}
