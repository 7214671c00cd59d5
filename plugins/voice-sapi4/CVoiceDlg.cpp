/*
 * Runs a modal dialog whose controls are read out by the very voice being edited. DoModal
 * publishes the object in g_pRunning, and from there the dialog procedure turns window messages
 * into method calls. OnInitDialog lists the modes, fits the dialog to the owner's font, installs
 * the hooks and probes the slider ranges. Later voice changes go through ChangeMode, and slider
 * changes go straight to m_pMode, so what the user hears is the current setting. OnDestroy takes
 * the hooks away but keeps m_pMode, so GetMode can still copy the result after DoModal has
 * returned.
 */
#include "plugins/voice-sapi4/CVoiceDlg.h"

#include <algorithm>
#include <climits>
#include <string>

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/WinSync.h"
#include "platform/Trace.h"
#include "platform/res/Resource.h"
#include "platform/ui/ComboTrackbar.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Hooks.h"
#include "platform/ui/Input.h"
#include "platform/ui/SystemParameters.h"
#include "platform/ui/Window.h"
#include "plugins/voice-sapi4/VoiceSettings.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Voice choice");
constexpr DWORD kSilenceMs = 20;
constexpr char kModeNotOpened[] = "The chosen voice could not be opened. The previous voice stays in use.";

// The one dialog running (design note 1): its procedure and hooks find it here.
CVoiceDlg* g_pRunning = nullptr;

bool IsSlider(int id) { return id == kPitchSliderId || id == kSpeedSliderId || id == kVolumeSliderId; }

// A button that does not report its own focus (no BS_NOTIFY): the focus hook reports it.
bool IsSilentButton(HWND window)
{
    char className[16] = {};
    GetClassNameA(window, className, sizeof(className));
    return kelm::platform::EqualsNoCase(className, "Button") && !(GetWindowLongPtrA(window, GWL_STYLE) & BS_NOTIFY);
}

// Holds at most 255 bytes of text, a longer caption being cut there; a window without text gives
// an empty string.
std::string WindowText(HWND window)
{
    char text[256] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

// A control's caption as it is read out: the "&" marking its access key is not spoken
// ("&&" is a plain "&"). CP932 pairs are kept whole.
std::string SpokenCaption(HWND window)
{
    const std::string caption = WindowText(window);
    std::string spoken;
    for (size_t i = 0; i < caption.size();) {
        // Skipping one "&" and then copying the next character unseen handles both cases: "&Pitch"
        // gives "Pitch", and "A && B" gives "A & B". An "&" at the very end has nothing after it
        // and is kept.
        if (caption[i] == '&' && i + 1 < caption.size()) ++i;
        const size_t take = kelm::platform::Cp932CharLength(caption, i);
        spoken.append(caption, i, take);
        i += take;
    }
    return spoken;
}

std::string NameOf(const TTSMODEINFO& record)
{
    // Two CP932 bytes for each UTF-16 unit, plus one byte that the conversion is not told about,
    // so the name stays terminated even when it fills the buffer.
    char name[TTSI_NAMELEN * 2 + 1] = {};
    WideCharToMultiByte(932, 0, record.szModeName, -1, name, sizeof(name) - 1, nullptr, nullptr);
    return name;
}

// Trackbar positions are signed, while speeds are DWORD. A plain cast would turn 0xFFFFFFFF into
// -1; here it becomes 2147483647.
LONG ClampToLong(long long value) { return static_cast<LONG>(std::clamp<long long>(value, LONG_MIN, LONG_MAX)); }

// Gives 0 when the height cannot be measured; ScaleToOwnerFont then leaves the dialog as it is
// rather than divide by zero.
int TextHeightOf(HWND window, HFONT font)
{
    HDC dc = GetDC(window);
    if (!dc) return 0;
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    TEXTMETRICA metrics{};
    const int height = GetTextMetricsA(dc, &metrics) ? metrics.tmHeight : 0;
    if (old) SelectObject(dc, old);
    ReleaseDC(window, dc);
    return height;
}

// A failed measurement gives a zero size, which loses against the scaled size in ScaleToOwnerFont
// and so does no harm there.
SIZE TextExtentOf(HWND window, HFONT font, const std::string& text)
{
    SIZE size{};
    HDC dc = GetDC(window);
    if (!dc) return size;
    HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    if (old) SelectObject(dc, old);
    ReleaseDC(window, dc);
    return size;
}

}  // namespace

CVoiceDlg::CVoiceDlg(HMODULE resources, HWND owner) : m_hResources(resources), m_hOwner(owner) {}

CVoiceDlg::~CVoiceDlg()
{
    // After a normal run OnDestroy has already cleared both handles and nothing happens here. This
    // covers an object that goes while its window still exists.
    if (m_hDialog && IsWindow(m_hDialog) && m_hDialogFont)
        SendMessageA(m_hDialog, WM_SETFONT, reinterpret_cast<WPARAM>(m_hDialogFont), FALSE);
}

void CVoiceDlg::SetMode(std::unique_ptr<CTTSMode> mode) { m_pMode = std::move(mode); }

// The dialog keeps its own mode, so the call can be repeated, and the copy outlives the dialog
// object.
std::unique_ptr<CTTSMode> CVoiceDlg::GetMode()
{
    if (!m_pMode) return nullptr;
    return CTTSMode::CopyMode(*m_pMode, nullptr);
}

INT_PTR CVoiceDlg::DoModal()
{
    if (g_pRunning) {
        kTrace("a voice choice dialog runs already");
        return IDCANCEL;
    }
    const std::span<const BYTE> bytes = kelm::res::
        FindResourceBytes(m_hResources, MAKEINTRESOURCEA(kVoiceDialogTemplate), RT_DIALOG);
    if (bytes.empty()) {
        kTrace("the resource module has no voice choice dialog");
        return IDCANCEL;
    }
    // Must be set before the dialog is created: WM_INITDIALOG arrives inside the next call, and
    // DialogProc finds its object here, not through lParam.
    g_pRunning = this;
    const INT_PTR result = DialogBoxIndirectParamA(m_hResources, bytes.data(), bytes.size(), m_hOwner, DialogProc,
                                                   reinterpret_cast<LPARAM>(this));
    g_pRunning = nullptr;
    // A dialog that could not be created returns 0 or -1, which the caller sees as IDCANCEL too.
    return result == IDOK ? IDOK : IDCANCEL;
}

INT_PTR CALLBACK CVoiceDlg::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    CVoiceDlg* self = g_pRunning;
    if (!self) return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        self->OnInitDialog(dialog);
        // TRUE lets the dialog manager give the focus to the first control; the result of
        // OnInitDialog is not used for this.
        return TRUE;
    case WM_COMMAND:
        return self->OnCommand(LOWORD(wParam), HIWORD(wParam));
    case WM_HSCROLL:
        self->OnHScroll(LOWORD(wParam), reinterpret_cast<HWND>(lParam));
        return TRUE;
    case WM_DESTROY:
        self->OnDestroy();
        return FALSE;
    default:
        return FALSE;
    }
}

LRESULT CALLBACK CVoiceDlg::FocusHook(int code, WPARAM wParam, LPARAM lParam)
{
    CVoiceDlg* self = g_pRunning;
    // HCBT_SETFOCUS comes before the focus has moved, so the notice is posted, not handled here,
    // and is processed once the change is over. The combo box and the buttons with BS_NOTIFY send
    // their own focus notification; reporting them here as well would speak them twice.
    if (code == HCBT_SETFOCUS && self && self->m_hDialog) {
        const HWND gaining = reinterpret_cast<HWND>(wParam);
        if (gaining && GetParent(gaining) == self->m_hDialog &&
            (IsSlider(GetDlgCtrlID(gaining)) || IsSilentButton(gaining)))
            PostMessageA(self->m_hDialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(gaining), kFocusNotification),
                         reinterpret_cast<LPARAM>(gaining));
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT CALLBACK CVoiceDlg::KeyHook(int code, WPARAM wParam, LPARAM lParam)
{
    CVoiceDlg* self = g_pRunning;
    MSG* message = reinterpret_cast<MSG*>(lParam);
    // A message only looked at (PM_NOREMOVE) comes again when it is taken.
    if (code >= 0 && wParam == PM_REMOVE && self && self->m_hDialog && message && message->message == WM_KEYDOWN) {
        if (message->wParam == VK_CONTROL) self->Silence();
        if (message->wParam == VK_ESCAPE) {
            // Escape cancels wherever the focus is (also in the combo box); the key itself
            // is taken, so the dialog manager does not cancel a second time.
            PostMessageA(self->m_hDialog, WM_COMMAND, IDCANCEL, 0);
            message->message = WM_NULL;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void CVoiceDlg::Silence() const
{
    if (!m_pMode) return;
    m_pMode->AudioReset();
    // Keeps the caller back for 20 ms after the reset, so a text spoken next is not handed to the
    // engine immediately behind it. The wait blocks the dialog's thread.
    Sleep(kSilenceMs);
}

void CVoiceDlg::Speak(const std::string& cp932) const
{
    if (!m_pMode || cp932.empty()) return;
    // A CP932 byte gives at most one UTF-16 unit, so the byte count is always room enough, with
    // one more unit for the terminator.
    std::u16string wide(cp932.size() + 1, u'\0');
    const int length = MultiByteToWideChar(932, 0, cp932.data(), static_cast<int>(cp932.size()),
                                           reinterpret_cast<LPWSTR>(wide.data()), static_cast<int>(wide.size()));
    if (length <= 0) return;
    wide.resize(static_cast<size_t>(length) + 1);
    wide[static_cast<size_t>(length)] = u'\0';
    // The size is in bytes and includes the terminator, which the conversion did not write because
    // it was given an explicit length. For "OK" the length is 2, the string is made 3 units long
    // and the size is 6.
    SDATA data{wide.data(), static_cast<DWORD>(wide.size() * sizeof(WCHAR))};
    m_pMode->TextData(CHARSET_TEXT, 0, data, nullptr, IID_ITTSBufNotifySink);
}

BOOL CVoiceDlg::OnInitDialog(HWND dialog)
{
    m_hDialog = dialog;
    if (!m_pMode) return FALSE;
    Silence();
    TTSMODEINFO current{};
    m_pMode->ModeGet(&current);
    m_records.clear();
    CTTSMode::EnumModes(&m_records);
    // Stays -1 when the mode being edited is not among the listed records; then no combo item is
    // selected and SelectedName is empty.
    m_nSelected = -1;
    const HWND combo = GetDlgItem(dialog, kVoiceComboId);
    for (size_t i = 0; i < m_records.size(); ++i) {
        if (!m_records[i].szModeName[0]) continue;
        const std::string name = NameOf(m_records[i]);
        const LRESULT item = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        // The item carries its record's index, because the two numberings can differ: nameless
        // records get no item, and a sorted combo box places items by name. Code that goes from an
        // item to a record must read this data.
        if (item >= 0) SendMessageA(combo, CB_SETITEMDATA, item, static_cast<LPARAM>(i));
        if (IsEqualGUID(m_records[i].gModeID, current.gModeID)) m_nSelected = static_cast<int>(i);
    }
    // Done after the loop, since a later insertion can shift the items already there.
    SelectRecordItem();
    if (m_hOwner) ScaleToOwnerFont();
    // Must follow the scaling, which changes the size that the centring is computed from.
    CentreInWorkArea();
    // Both hooks cover this thread only, and OnDestroy must remove them. Without a mode the method
    // has returned before this point, so they are then not installed.
    m_hFocusHook = SetWindowsHookExA(WH_CBT, FocusHook, nullptr, GetCurrentThreadId());
    m_hKeyHook = SetWindowsHookExA(WH_GETMESSAGE, KeyHook, nullptr, GetCurrentThreadId());
    InitSliders();
    return FALSE;
}

// Searches by item data, not by position. CB_ERR when no item carries the selected record.
LRESULT CVoiceDlg::ItemOfSelectedRecord() const
{
    const HWND combo = GetDlgItem(m_hDialog, kVoiceComboId);
    const LRESULT count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT item = 0; item < count; ++item)
        if (SendMessageA(combo, CB_GETITEMDATA, item, 0) == m_nSelected) return item;
    return CB_ERR;
}

void CVoiceDlg::SelectRecordItem()
{
    const LRESULT item = ItemOfSelectedRecord();
    if (item != CB_ERR) SendDlgItemMessageA(m_hDialog, kVoiceComboId, CB_SETCURSEL, item, 0);
}

void CVoiceDlg::ScaleToOwnerFont()
{
    const HFONT ownerFont = reinterpret_cast<HFONT>(SendMessageA(m_hOwner, WM_GETFONT, 0, 0));
    if (!ownerFont) return;
    const HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageA(m_hDialog, WM_GETFONT, 0, 0));
    const int from = TextHeightOf(m_hDialog, dialogFont);
    const int to = TextHeightOf(m_hDialog, ownerFont);
    if (from <= 0 || to <= 0) return;
    // Remembered so that OnDestroy can give the dialog its own font back; a null value means the
    // font was never changed.
    m_hDialogFont = dialogFont;
    SendMessageA(m_hDialog, WM_SETFONT, reinterpret_cast<WPARAM>(ownerFont), FALSE);
    // Sizes grow by the ratio of the two font heights: from 12 to 18, a width of 200 becomes 300.
    // The product is formed in 64 bits, and the division drops any fraction.
    auto scale = [&](LONG value) { return static_cast<LONG>(static_cast<long long>(value) * to / from); };

    RECT client{};
    GetClientRect(m_hDialog, &client);
    RECT frame{};
    GetWindowRect(m_hDialog, &frame);
    // The caption and borders do not follow the dialog's font, so only the client area is scaled
    // and this difference is added unchanged. The extra pixel below makes up for the fraction lost
    // in scaling.
    const LONG extraWidth = (frame.right - frame.left) - (client.right - client.left);
    const LONG extraHeight = (frame.bottom - frame.top) - (client.bottom - client.top);
    SetWindowPos(m_hDialog, nullptr, 0, 0, scale(client.right) + extraWidth + 1, scale(client.bottom) + extraHeight + 1,
                 SWP_NOMOVE | SWP_NOZORDER);

    for (HWND child = GetWindow(m_hDialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(ownerFont), FALSE);
        RECT rect{};
        GetWindowRect(child, &rect);
        POINT topLeft{rect.left, rect.top};
        ScreenToClient(m_hDialog, &topLeft);
        LONG width = rect.right - rect.left;
        LONG height = rect.bottom - rect.top;
        char className[32] = {};
        GetClassNameA(child, className, sizeof(className));
        if (kelm::platform::EqualsNoCase(className, "ComboBox")) {
            RECT dropped{};
            SendMessageA(child, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            // A combo box is given its height with the list dropped down, while its window
            // rectangle covers only the closed part. Using that one would leave almost no room for
            // the list.
            height = dropped.bottom - dropped.top;
        }
        const SIZE text = TextExtentOf(child, ownerFont, WindowText(child));
        // The text's extent is the lower limit, because the new font may be wider in proportion
        // than it is taller, and the caption would be cut off.
        const LONG newWidth = std::max(scale(width), static_cast<LONG>(text.cx));
        const LONG newHeight = std::max(scale(height), static_cast<LONG>(text.cy));
        MoveWindow(child, scale(topLeft.x), scale(topLeft.y), newWidth, newHeight, FALSE);
    }
}

void CVoiceDlg::CentreInWorkArea()
{
    RECT work{};
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0)) return;
    RECT frame{};
    GetWindowRect(m_hDialog, &frame);
    const LONG width = frame.right - frame.left;
    const LONG height = frame.bottom - frame.top;
    // In a work area of 1920 by 1040 at the origin, a dialog of 400 by 300 goes to 760, 370.
    SetWindowPos(m_hDialog, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

void CVoiceDlg::SetSlider(int sliderId, LONG minimum, LONG maximum, LONG position)
{
    const HWND slider = GetDlgItem(m_hDialog, sliderId);
    // The range must come before the position, since a trackbar forces a position into the range
    // it has at that moment.
    SendMessageA(slider, TBM_SETRANGEMIN, FALSE, minimum);
    SendMessageA(slider, TBM_SETRANGEMAX, FALSE, maximum);
    SendMessageA(slider, TBM_SETPOS, TRUE, position);
    SendMessageA(slider, TBM_SETPAGESIZE, 0, (maximum - minimum) / 10);
    // The offsets lead from a slider to its value field by way of its label: 1105 - 7 + 10 = 1108
    // for pitch. The template's ids must keep to this pattern.
    SetDlgItemInt(m_hDialog, sliderId + kSliderLabelOffset + kValueFieldOffset, static_cast<UINT>(position), TRUE);
}

void CVoiceDlg::InitSliders()
{
    if (!m_pMode || !m_hDialog) return;
    WORD pitch = 0, pitchMin = 0, pitchMax = 0;
    m_pMode->PitchGet(&pitch);
    // The limits are found by asking for the extremes and reading back what the engine made of
    // them: one that holds pitch within 50 to 400 would answer 50 here and 400 below. The current
    // value is read first and set again afterwards, or probing would change the voice.
    m_pMode->PitchSet(0);
    m_pMode->PitchGet(&pitchMin);
    m_pMode->PitchSet(0xFFFF);
    m_pMode->PitchGet(&pitchMax);
    m_pMode->PitchSet(pitch);
    SetSlider(kPitchSliderId, pitchMin, pitchMax, pitch);

    DWORD speed = 0, speedMin = 0, speedMax = 0;
    m_pMode->SpeedGet(&speed);
    m_pMode->SpeedSet(0);
    m_pMode->SpeedGet(&speedMin);
    m_pMode->SpeedSet(0xFFFFFFFFu);
    m_pMode->SpeedGet(&speedMax);
    m_pMode->SpeedSet(speed);
    // The engine's limits are DWORD values and may exceed what a trackbar can hold, hence the
    // clamping.
    SetSlider(kSpeedSliderId, ClampToLong(speedMin), ClampToLong(speedMax), ClampToLong(speed));

    DWORD volume = 0;
    m_pMode->VolumeGet(&volume);
    // Volume needs no probing, since its slider runs over a fixed 0 to 100 percent.
    SetSlider(kVolumeSliderId, 0, 100, static_cast<LONG>(VolumeToPercent(volume)));
}

void CVoiceDlg::SpeakSlider(HWND slider)
{
    const LRESULT position = SendMessageA(slider, TBM_GETPOS, 0, 0);
    // The label is taken as the window just before the slider in Z-order, so the template must
    // list each label directly ahead of its slider. A label "&Pitch" at position 120 is spoken as
    // "Pitch 120".
    Speak(SpokenCaption(GetWindow(slider, GW_HWNDPREV)) + " " + std::to_string(position));
}

void CVoiceDlg::OnSetFocus(HWND control)
{
    // Cuts off the previous control's text, so that moving quickly through the dialog does not
    // build up a queue of announcements.
    Silence();
    const int id = GetDlgCtrlID(control);
    if (IsSlider(id)) {
        SpeakSlider(control);
        return;
    }
    if (id == kVoiceComboId) {
        Speak(SpokenCaption(GetWindow(control, GW_HWNDPREV)));
        Speak(SelectedName());
        return;
    }
    char format[256] = {};
    if (LoadStringA(m_hResources, kButtonSpeechString, format, sizeof(format)) <= 0) return;
    char text[512] = {};
    // The resource text is the format and the caption its one argument: with "%s button.", a
    // caption "&Default" is spoken as "Default button."
    snprintf(text, sizeof(text), format, SpokenCaption(control).c_str());
    Speak(text);
}

BOOL CVoiceDlg::OnCommand(WORD id, WORD code)
{
    const HWND control = GetDlgItem(m_hDialog, id);
    if (id == kVoiceComboId) {
        if (code == CBN_SELCHANGE) {
            const LRESULT item = SendMessageA(control, CB_GETCURSEL, 0, 0);
            const LRESULT record = item >= 0 ? SendMessageA(control, CB_GETITEMDATA, item, 0) : -1;
            // Choosing the voice already in use stops here, so its pitch, speed and volume are not
            // lost to a newly opened mode.
            if (record < 0 || static_cast<size_t>(record) >= m_records.size() || record == m_nSelected) return TRUE;
            // Opened before the old mode is given up, and m_nSelected changes only on success; the
            // failure branch relies on both to speak and to select the old item again.
            std::unique_ptr<CTTSMode> mode = CTTSMode::CreateMode(m_records[static_cast<size_t>(record)].gModeID, nullptr);
            if (!mode) {
                // The mode in use stays: its item is selected again and the report is
                // spoken through it (design note 2).
                SelectRecordItem();
                Silence();
                Speak(kModeNotOpened);
                MessageBoxA(m_hDialog, kModeNotOpened, WindowText(m_hDialog).c_str(), MB_OK | MB_ICONWARNING);
                return TRUE;
            }
            // Set before ChangeMode, which speaks the name of the selected record.
            m_nSelected = static_cast<int>(record);
            ChangeMode(std::move(mode));
        } else if (code == CBN_SETFOCUS) {
            OnSetFocus(control);
        }
        return TRUE;
    }
    // Reached by the focus hook's posted message and by buttons with BS_NOTIFY, whose BN_SETFOCUS
    // has the same value, 6.
    if (code == kFocusNotification && control) {
        OnSetFocus(control);
        return TRUE;
    }
    // The Escape key arrives here as well: the key hook posts IDCANCEL with a zero high word,
    // which equals BN_CLICKED. Both answers leave the edited mode in place; only the result of
    // DoModal tells them apart.
    if (code == BN_CLICKED && (id == IDOK || id == IDCANCEL)) {
        Silence();
        EndDialog(m_hDialog, id);
        return TRUE;
    }
    if (code == BN_CLICKED && id == kDefaultButtonId) {
        OnDefault();
        return TRUE;
    }
    return FALSE;
}

void CVoiceDlg::ChangeMode(std::unique_ptr<CTTSMode> mode)
{
    // Has to reach the old mode, which is destroyed as soon as the new one is moved in.
    Silence();
    if (mode)
        m_pMode = std::move(mode);
    else if (m_pMode)
        m_pMode->Inject(u"\\rst\\");
    InitSliders();
    Speak(SelectedName());
}

std::string CVoiceDlg::SelectedName() const
{
    if (m_nSelected < 0 || static_cast<size_t>(m_nSelected) >= m_records.size()) return {};
    return NameOf(m_records[static_cast<size_t>(m_nSelected)]);
}

void CVoiceDlg::OnDefault()
{
    GUID id{};
    if (ReadSavedModeId(kDefaultSubKey, &id)) {
        for (size_t i = 0; i < m_records.size(); ++i) {
            // The saved voice counts only if it is also listed with a name, since otherwise there
            // would be no combo item to show for it.
            if (!m_records[i].szModeName[0] || !IsEqualGUID(m_records[i].gModeID, id)) continue;
            std::unique_ptr<CTTSMode> mode = CTTSMode::CreateMode(id, nullptr);
            // Falls through to the reset below, as do a missing saved id and one that is not
            // listed: the current voice then stays, with its settings reset.
            if (!mode) break;
            m_nSelected = static_cast<int>(i);
            ChangeMode(std::move(mode));
            const LRESULT item = ItemOfSelectedRecord();
            // CB_SETCURSEL sends no CBN_SELCHANGE, so the mode just opened is not opened a second
            // time.
            if (item != CB_ERR) PostMessageA(GetDlgItem(m_hDialog, kVoiceComboId), CB_SETCURSEL, item, 0);
            return;
        }
    }
    ChangeMode(nullptr);
}

void CVoiceDlg::OnHScroll(UINT code, HWND slider)
{
    if (!slider || !m_pMode) return;
    const int id = GetDlgCtrlID(slider);
    if (!IsSlider(id)) return;
    const LONG position = static_cast<LONG>(SendMessageA(slider, TBM_GETPOS, 0, 0));
    SetDlgItemInt(m_hDialog, id + kSliderLabelOffset + kValueFieldOffset, static_cast<UINT>(position), TRUE);
    // While the thumb is dragged only the number field follows. The engine is set and the value
    // spoken once, when the movement ends, which the trackbar also reports after a key is
    // released.
    if (code != TB_ENDTRACK) return;
    if (id == kPitchSliderId) m_pMode->PitchSet(static_cast<WORD>(position));
    if (id == kSpeedSliderId) m_pMode->SpeedSet(static_cast<DWORD>(position));
    if (id == kVolumeSliderId) m_pMode->VolumeSet(VolumeFromPercent(static_cast<DWORD>(position)));
    // Comes after the new value is set, so the announcement that follows is heard with it.
    Silence();
    SpeakSlider(slider);
}

void CVoiceDlg::OnDestroy()
{
    // The hooks go first, while the object is still complete.
    if (m_hFocusHook) UnhookWindowsHookEx(m_hFocusHook);
    if (m_hKeyHook) UnhookWindowsHookEx(m_hKeyHook);
    m_hFocusHook = m_hKeyHook = nullptr;
    Silence();
    if (m_hDialogFont) SendMessageA(m_hDialog, WM_SETFONT, reinterpret_cast<WPARAM>(m_hDialogFont), FALSE);
    m_hDialogFont = nullptr;
    // From here on the hooks' checks and the destructor treat the dialog as gone.
    m_hDialog = nullptr;
}
