/*
 * Makes buttons, combo boxes and scroll bars say their names, labels, items or texts through the
 * dialog speaker fetched at construction. Speech starts from the focus message and, in combos,
 * also from the notices about the list. A combo remembers the last index and text said, so that
 * several notices about one row give one utterance; ReArm forgets them. The combo variants reword
 * the text in their own SpeakText before passing it on, and CSpeakComboChar leaves the speaking to
 * the edit inside it. Without a speaker nothing is said and the controls otherwise work as usual.
 */
#include "app/speakui/CSpeakControls.h"

#include <algorithm>
#include <climits>

#include "app/speakui/CSpeakDialog.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/SystemParameters.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

/// No index spoken yet (or forgotten): differs from every index, -1 included.
constexpr int kNoIndex = INT_MIN;

void Say(CVoiceGuidance* guidance, LPCSTR text, BOOL now)
{
    if (!guidance) return;
    if (now)
        guidance->SpeakNow(text);
    else
        guidance->SpeakQueued(text);
}

/// Buttons whose names are said by the resource string of their own control id.
bool NamedById(int id)
{
    switch (id) {
    case IDS_NAME_PLAY:
    case IDS_NAME_STOP:
    case IDS_NAME_SELECT_FILE:
    case IDS_NAME_SELECT_FOLDER:
        return true;
    default:
        return false;
    }
}

}  // namespace

// ---- CSpeakButton ----

CSpeakButton::CSpeakButton() : m_pGuidance(kelm::speakui::GetDialogSpeaker()) {}

void CSpeakButton::SetSpeechText(LPCSTR text) { m_strSpeech = text ? text : ""; }
void CSpeakButton::SetSpeechText(const CString& text) { m_strSpeech = text; }
void CSpeakButton::EnableSpeech(BOOL on) { m_bSpeechOn = on; }

CString CSpeakButton::SpokenName()
{
    // The caption is read once and kept, so after a caption change the old name is said until
    // SetSpeechText is called; an empty text there makes the next call read the caption anew.
    if (m_strSpeech.IsEmpty()) GetWindowText(m_strSpeech);
    CString name = m_strSpeech;
    name.MakeLower();
    if (!m_pGuidance) return name;
    const int id = GetDlgCtrlID();
    if (name == "ok")
        m_pGuidance->LoadString(IDS_OK, name);
    else if (NamedById(id))
        m_pGuidance->LoadString(static_cast<UINT>(id), name);
    return name;
}

void CSpeakButton::SpeakButtonNow()
{
    // The speaker is tested here although Say tests it too, because FormatString is called on it
    // before Say is reached.
    if (!m_bSpeechOn || !m_pGuidance) return;
    Say(m_pGuidance, m_pGuidance->FormatString(IDS_BUTTON, SpokenName()), TRUE);
}

void CSpeakButton::SpeakButtonQueued()
{
    if (!m_bSpeechOn || !m_pGuidance) return;
    Say(m_pGuidance, m_pGuidance->FormatString(IDS_BUTTON, SpokenName()), FALSE);
}

void CSpeakButton::SpeakNameNow()
{
    if (!m_bSpeechOn || !m_pGuidance) return;
    Say(m_pGuidance, SpokenName(), TRUE);
}

LRESULT CSpeakButton::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CButton::WindowProc(message, wParam, lParam);
    if (message == WM_SETFOCUS) SpeakButtonNow();
    return result;
}

// ---- CSpeakCombo ----

CSpeakCombo::CSpeakCombo() : m_pGuidance(kelm::speakui::GetDialogSpeaker()), m_nLastIndex(kNoIndex) {}

void CSpeakCombo::SetLabel(LPCSTR text)
{
    m_strLabel = text ? text : "";
    FitDropHeight();
}

void CSpeakCombo::SetLabel(const CString& text) { SetLabel(static_cast<LPCSTR>(text)); }

CString CSpeakCombo::CurrentText() const
{
    CString text;
    if (GetSafeHwnd()) GetWindowText(text);
    return text;
}

void CSpeakCombo::Announce(BOOL label, BOOL item)
{
    if (!m_bSpeechOn) return;
    if (label) SpeakText(m_strLabel, FALSE);
    if (item) SpeakCurrentText(FALSE);
}

void CSpeakCombo::AnnounceItemNow()
{
    if (m_bSpeechOn) SpeakCurrentText(TRUE);
}

void CSpeakCombo::SpeakCurrentText(BOOL now)
{
    m_strItem = CurrentText();
    if (m_bLowerCase) m_strItem.MakeLower();
    if (!m_strItem.IsEmpty()) SpeakText(m_strItem, now);  // an empty combo says its label only
}

void CSpeakCombo::EnableSpeech(BOOL on) { m_bSpeechOn = on; }
void CSpeakCombo::SetLowerCase(BOOL on) { m_bLowerCase = on; }

int CSpeakCombo::ClosedHeight() const { return GetItemHeight(-1); }

void CSpeakCombo::RoomBelow(int& top, int& bottom) const
{
    RECT window{}, work{};
    GetWindowRect(&window);
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    top = window.top;
    bottom = work.bottom;
}

void CSpeakCombo::ResizeTo(int height)
{
    RECT window{};
    GetWindowRect(&window);
    // A combo's window height includes its dropped list, so this sets the room for the list.
    // SWP_NOMOVE makes the two zeros count for nothing.
    SetWindowPos(GetSafeHwnd(), nullptr, 0, 0, window.right - window.left, height, SWP_NOMOVE | SWP_NOZORDER);
}

void CSpeakCombo::FitDropHeight()
{
    if (!GetSafeHwnd()) return;
    const int closed = ClosedHeight();
    const int row = GetItemHeight(0);
    // Ten rows of 16 with a field of 20 give 9 * 16 + 2 * 20 = 184. If only 30 are left down to
    // the bottom of the work area, that becomes 30, and the floor below lifts it to 20 + 16 = 36.
    // An empty list gives 24 and ends at 36 too.
    int height = (GetCount() - 1) * row + 2 * closed;
    int top = 0, bottom = 0;
    RoomBelow(top, bottom);
    height = std::min(height, bottom - top);
    // However little room there is, the list keeps its field and one row.
    ResizeTo(std::max(height, closed + row));
}

void CSpeakCombo::SpeakText(LPCSTR text, BOOL now) { Say(m_pGuidance, text, now); }

void CSpeakCombo::SpeakItem(int index, LPCSTR text, BOOL now)
{
    // One row can be reported by several notices: once the highlight has said row 3, a
    // CBN_SELCHANGE for row 3 finds the same index and stays silent.
    if (!m_bSpeechOn || index == m_nLastIndex) return;
    if (text) {
        if (m_strItem == text) return;
        m_strItem = text;
    } else if (index < 0) {
        // No selection (text typed into the edit): its own text is what stands there.
        m_strItem = CurrentText();
    } else {
        GetLBText(index, m_strItem);
    }
    m_nLastIndex = index;
    if (!m_strItem.IsEmpty()) SpeakText(m_strItem, now);
}

void CSpeakCombo::ReArm()
{
    m_nLastIndex = kNoIndex;
    m_strItem.Empty();
}

void CSpeakCombo::OnSelectionChange() { SpeakItem(GetCurSel(), nullptr, TRUE); }

BOOL CSpeakCombo::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_COMMAND) {
        switch (HIWORD(wParam)) {
        case CBN_SELCHANGE:
            OnSelectionChange();
            break;
        case CBN_DROPDOWN:
            FitDropHeight();
            // The list opens on the selection: say it when it is not what was said last.
            SpeakItem(GetCurSel(), nullptr, TRUE);
            break;
        case CBN_HIGHLIGHTCHANGE:
            SpeakItem(static_cast<int>(SendMessage(CB_GETHIGHLIGHT, 0, 0)), nullptr, TRUE);
            break;
        default:
            break;
        }
    }
    // The dialog handles these notices too.
    return CComboBox::OnChildNotify(message, wParam, lParam, result);
}

LRESULT CSpeakCombo::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_SETFOCUS) return CComboBox::WindowProc(message, wParam, lParam);
    const LRESULT result = CComboBox::WindowProc(message, wParam, lParam);
    // Taken before the announcement, so that opening the list afterwards does not say the same row
    // again. Stop comes next because label and item are only queued and would otherwise wait
    // behind older speech.
    m_nLastIndex = GetCurSel();
    if (m_bSpeechOn) {
        if (m_pGuidance) m_pGuidance->Stop();
        Announce(TRUE, TRUE);
    }
    FitDropHeight();
    return result;
}

// ---- the variants ----

void CSpeakComboFormat::SpeakText(LPCSTR text, BOOL now)
{
    if (!m_pGuidance) return;
    CSpeakCombo::SpeakText(m_pGuidance->AudioFormatToWords(text), now);
}

void CSpeakComboHead::SpeakText(LPCSTR text, BOOL now)
{
    CString head(text ? text : "");
    // "Voice (slow)" has its parenthesis at 6, so "Voice " is passed on; a text without one is
    // passed on whole.
    if (const int paren = head.Find('('); paren >= 0) head = head.Left(paren);
    CSpeakCombo::SpeakText(head, now);
}

CSpeakComboDecibel::CSpeakComboDecibel()
{
    // The base constructor has already fetched the speaker. The words are loaded once; without a
    // speaker they stay empty, which does not matter because nothing is said then.
    if (m_pGuidance) {
        m_pGuidance->LoadString(IDS_MINUS, m_strMinus);
        m_pGuidance->LoadString(IDS_DECIBEL, m_strDecibel);
    }
}

void CSpeakComboDecibel::SpeakText(LPCSTR text, BOOL now)
{
    CString words(text ? text : "");
    // These two steps turn "-6dB" into the minus word, 6 and the decibel word. Each hyphen in the
    // text is replaced, also one that is not a sign.
    words.Replace("-", m_strMinus);
    words.Replace("dB", m_strDecibel);
    CSpeakCombo::SpeakText(words, now);
}

void CSpeakComboDropFit::FitDropHeight()
{
    if (!GetSafeHwnd()) return;
    int top = 0, bottom = 0;
    RoomBelow(top, bottom);
    // Unlike in CSpeakCombo the number of rows plays no part: the list gets the whole room down to
    // the bottom of the work area, and at least the field and one row.
    ResizeTo(std::max(bottom - top, ClosedHeight() + GetItemHeight(0)));
}

void CSpeakComboDrive::SpeakText(LPCSTR text, BOOL now)
{
    CString words(text ? text : "");
    // Lowering the text lets the search below match whatever the capitals; it also means that the
    // whole text is passed on in lower case.
    words.MakeLower();
    if (words.Find("zandros") >= 0) {
        CString brand;
        if (m_pGuidance) m_pGuidance->LoadString(IDS_DRIVE_BRAND, brand);
        words.Replace("zandros", brand);
    }
    CSpeakCombo::SpeakText(words, now);
}

// ---- CSpeakComboChar ----

void CSpeakComboChar::PreSubclassWindow()
{
    CSpeakCombo::PreSubclassWindow();
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    // Only a separate edit window is taken over. Without one m_edit stays unattached, and
    // WindowProc falls back to what CSpeakCombo does on focus.
    if (GetComboBoxInfo(GetSafeHwnd(), &info) && info.hwndItem && info.hwndItem != GetSafeHwnd())
        m_edit.SubclassWindow(info.hwndItem);
}

CSpeakComboChar::~CSpeakComboChar()
{
    // The edit belongs to the combo's window: hand it back before either goes.
    if (m_edit.GetSafeHwnd()) m_edit.UnsubclassWindow();
}

void CSpeakComboChar::SetLabel(LPCSTR text)
{
    CSpeakCombo::SetLabel(text);
    m_edit.SetLabel(text);
}

void CSpeakComboChar::SetLabel(const CString& text) { SetLabel(static_cast<LPCSTR>(text)); }

void CSpeakComboChar::EnableSpeech(BOOL on)
{
    CSpeakCombo::EnableSpeech(on);
    m_edit.EnableSpeech(on, TRUE);
}

void CSpeakComboChar::SpeakText(LPCSTR text, BOOL now) { m_edit.SpeakText(text, now); }

void CSpeakComboChar::ReArm()
{
    CSpeakCombo::ReArm();
    m_edit.ReArm();
}

void CSpeakComboChar::OnSelectionChange()
{
    m_edit.SetSel(0, -1);
    // Forgetting the index makes a chosen row speak even if it is the one recorded on focus.
    m_nLastIndex = kNoIndex;
    CSpeakCombo::OnSelectionChange();
}

BOOL CSpeakComboChar::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Its list speaks nothing while it moves; the edit says the item taken.
    if (message == WM_COMMAND && HIWORD(wParam) == CBN_HIGHLIGHTCHANGE)
        return CComboBox::OnChildNotify(message, wParam, lParam, result);
    return CSpeakCombo::OnChildNotify(message, wParam, lParam, result);
}

LRESULT CSpeakComboChar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_SETFOCUS || !m_edit.GetSafeHwnd()) return CSpeakCombo::WindowProc(message, wParam, lParam);
    // The focus passes on to the edit, which announces the label and the text itself.
    const LRESULT result = CComboBox::WindowProc(message, wParam, lParam);
    // CSpeakCombo::WindowProc would have announced label and text a second time, so it is
    // bypassed; the index is still recorded here, which keeps CBN_DROPDOWN from repeating the row.
    m_nLastIndex = GetCurSel();
    FitDropHeight();
    if (m_pGuidance)
        if (ISpeakingHost* host = m_pGuidance->GetHost()) host->OnEditFocus(m_edit.GetSafeHwnd());
    return result;
}

// ---- CSpeakProgress, CSpeakScrollBar, CSpeakStatic ----

CSpeakProgress::CSpeakProgress() : m_pGuidance(kelm::speakui::GetDialogSpeaker()) {}

CSpeakScrollBar::CSpeakScrollBar() : m_pGuidance(kelm::speakui::GetDialogSpeaker()) {}

// On focus the bar says the text stored here and does not read its own position, so the owner has
// to set the text again whenever the value it describes changes.
void CSpeakScrollBar::SetText(LPCSTR text) { m_strText = text ? text : ""; }
void CSpeakScrollBar::SetText(const CString& text) { m_strText = text; }
void CSpeakScrollBar::SpeakTextQueued() { SpeakText(m_strText, FALSE); }
void CSpeakScrollBar::SpeakTextNow() { SpeakText(m_strText, TRUE); }
void CSpeakScrollBar::EnableSpeech(BOOL on) { m_bSpeechOn = on; }

void CSpeakScrollBar::SpeakText(LPCSTR text, BOOL now)
{
    if (m_bSpeechOn) Say(m_pGuidance, text, now);
}

LRESULT CSpeakScrollBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    const LRESULT result = CScrollBar::WindowProc(message, wParam, lParam);
    if (message == WM_SETFOCUS) SpeakTextNow();
    return result;
}

BOOL CSpeakStatic::PreTranslateMessage(MSG* message)
{
    // VK_PROCESSKEY marks a key that the input method has already taken. TRUE ends its handling
    // here, so it is neither translated nor dispatched.
    if (message && (message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN) &&
        message->wParam == VK_PROCESSKEY)
        return TRUE;
    return CStatic::PreTranslateMessage(message);
}
