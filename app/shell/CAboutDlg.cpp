/*
 * Fills the About box, speaks it and frees its graphics. OnInitDialog reads the file version once
 * and uses it for both the label and the first spoken line, and it prepares the lines that
 * SpeakInformation later queues. The font and bitmaps made there stay in members while the
 * controls use them, until OnDestroy deletes them.
 */
#include "app/shell/CAboutDlg.h"

#include <string>
#include <utility>

#include "app/shellbase/ShellUtil.h"
#include "app/speakui/SpeechText.h"
#include "platform/RuntimeHelpers.h"
#include "platform/res/Resource.h"
#include "platform/ui/ControlColors.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Window.h"

namespace {

constexpr UINT kFirstLine = IDS_ABOUT_LINE_VERSION;  // "... version %s."; 61451 to 61455 follow

/// Puts `bitmap` on the frame control `id` as its static image; a frame that is missing
/// shows nothing.
void ShowPicture(HWND dialog, int id, HBITMAP bitmap)
{
    const HWND frame = ::GetDlgItem(dialog, id);
    if (!frame || !bitmap) return;
    // The low five bits of a static control's style are its type. They are cleared first, because
    // adding SS_BITMAP to the old type could give a different one.
    const LONG_PTR style = ::GetWindowLongPtrA(frame, GWL_STYLE);
    ::SetWindowLongPtrA(frame, GWL_STYLE, (style & ~LONG_PTR{0x1F}) | SS_BITMAP);
    ::SendMessageA(frame, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
}

/// A label as the user hears it: without its "&" marks.
CString Spoken(LPCSTR text) { return CString(kelm::speakui::WithoutAccessMarks(text ? text : "").c_str()); }

}  // namespace

BEGIN_MESSAGE_MAP(CAboutDlg, CSpeakDialog)
    ON_WM_DESTROY()
    ON_MESSAGE(WM_CTLCOLORSTATIC, OnCtlColorStatic)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg(CWnd* parent) : CSpeakDialog(kTemplate, parent) {}

BOOL CAboutDlg::OnInitDialog()
{
    CSpeakDialog::OnInitDialog();
    SubclassDlgItem(IDOK, &m_okButton);
    const HWND dialog = GetSafeHwnd();
    const CString version = GetFileVersionText();

    // The control's own text comes first and the version after it: a label "Version" with 1.2
    // becomes "Version 1.2 ".
    char text[256] = {};
    ::GetWindowTextA(::GetDlgItem(dialog, kVersionText), text, sizeof text);
    CString versionText;
    versionText.Format("%s %s ", text, static_cast<LPCSTR>(version));
    ::SetDlgItemTextA(dialog, kVersionText, versionText);
    if (const HWND control = ::GetDlgItem(dialog, kVersionText)) {
        LOGFONTA font{};
        // Null when the control uses the system font; the label then keeps its look.
        const auto current = reinterpret_cast<HFONT>(::SendMessageA(control, WM_GETFONT, 0, 0));
        if (current && GetObjectA(current, sizeof font, &font) == sizeof font) {
            // MulDiv keeps the sign, so a height of -12 becomes -18 and still means character
            // height.
            font.lfHeight = MulDiv(font.lfHeight, 3, 2);
            font.lfWeight = 700;
            font.lfItalic = TRUE;
            // The control does not take over a font set this way, so the member must keep it until
            // the window goes.
            m_hVersionFont = CreateFontIndirectA(&font);
            if (m_hVersionFont) ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(m_hVersionFont), TRUE);
        }
    }

    // Without a speaker the lines stay empty, and SpeakInformation returns before it would use
    // them.
    if (m_pGuidance) {
        m_strLines[0] = m_pGuidance->FormatString(kFirstLine, static_cast<LPCSTR>(version));
        for (UINT line = 1; line < m_strLines.size(); ++line) m_pGuidance->LoadString(kFirstLine + line, m_strLines[line]);
    }

    // The pictures are the program's own resources, whatever module the dialog came from.
    m_hRightBitmap = LoadBitmapA(nullptr, MAKEINTRESOURCEA(kRightBitmap));
    m_hLeftBitmap = LoadBitmapA(nullptr, MAKEINTRESOURCEA(kLeftBitmap));
    ShowPicture(dialog, kRightPicture, m_hRightBitmap);
    ShowPicture(dialog, kLeftPicture, m_hLeftBitmap);

    // OK has the focus before the box shows; it speaks once the announcement comes.
    m_okButton.SetFocus();
    // FALSE tells the dialog manager to leave the focus where it was just set.
    return FALSE;
}

// The argument is not used. The button's speech is enabled first, so it can speak at once, and the
// rest queues behind it; with no speaker only the button is asked to speak.
void CAboutDlg::SpeakInformation(BOOL)
{
    m_okButton.EnableSpeech(TRUE);
    m_okButton.SpeakButtonNow();
    if (!m_pGuidance) return;
    for (const CString& line : m_strLines) m_pGuidance->SpeakQueued(line);
    CString caption;
    m_okButton.GetWindowText(caption);
    m_pGuidance->SpeakQueued(Spoken(caption));
}

void CAboutDlg::OnOK()
{
    // Comes before the base call, which ends the dialog.
    m_okButton.EnableSpeech(FALSE);
    CSpeakDialog::OnOK();
}

LRESULT CAboutDlg::OnCtlColorStatic(WPARAM wParam, LPARAM lParam)
{
    // The default handling runs first, as it may set the colours itself; the text colour set
    // afterwards is the one that lasts, and the default brush still paints the background.
    const LRESULT brush = Default();
    const HWND control = reinterpret_cast<HWND>(lParam);
    // Without a control the id is 0, and the default colours stay.
    const int id = control ? ::GetDlgCtrlID(control) : 0;
    const auto dc = reinterpret_cast<HDC>(wParam);
    if (id == kVersionText) SetTextColor(dc, kVersionColour);
    if (id == kHelpHint) SetTextColor(dc, kHelpHintColour);
    return brush;
}

void CAboutDlg::OnDestroy()
{
    // The frames let their pictures go before the bitmaps are deleted.
    for (const int id : {kLeftPicture, kRightPicture})
        if (const HWND frame = ::GetDlgItem(GetSafeHwnd(), id)) ::SendMessageA(frame, STM_SETIMAGE, IMAGE_BITMAP, 0);
    // Each handle is nulled as it is deleted, so none can be deleted twice.
    for (HBITMAP* bitmap : {&m_hLeftBitmap, &m_hRightBitmap})
        if (*bitmap) DeleteObject(std::exchange(*bitmap, nullptr));
    if (m_hVersionFont) DeleteObject(std::exchange(m_hVersionFont, nullptr));
    CSpeakDialog::OnDestroy();
}
