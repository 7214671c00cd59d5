// The About box (template 100 of the resource plug-in): the program's version in large bold
// italic blue, the help hint in red, two pictures of the program's own, and six spoken
// lines that say what the box shows.
#pragma once

#include <array>

#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakDialog.h"
#include "platform/CString.h"
#include "plugins/resources-en/KvrIds.h"

/// Owns the version's font and the two bitmaps (freed when its window goes); borrows the
/// dialogs' speaker. UI thread.
class CAboutDlg : public CSpeakDialog {
public:
    static constexpr UINT kTemplate = 100;
    static constexpr int kVersionText = IDC_ABOUT_VERSION;
    static constexpr int kHelpHint = IDC_ABOUT_HELP_HINT;
    static constexpr int kLeftPicture = IDC_ABOUT_PICTURE_LEFT;
    static constexpr int kRightPicture = IDC_ABOUT_PICTURE_RIGHT;
    static constexpr UINT kLeftBitmap = 220;
    static constexpr UINT kRightBitmap = 254;
    /// The text colours (COLORREF: blue, red).
    static constexpr COLORREF kVersionColour = 0xFF0000;
    static constexpr COLORREF kHelpHintColour = 0x0000FF;

    explicit CAboutDlg(CWnd* parent = nullptr);

    /// The base's scaling; the version after the control's text, in a font 1.5 times as
    /// high, bold and italic; the six lines; the pictures on their frames; OK focused.
    BOOL OnInitDialog() override;
    /// The OK button announced at once, the six lines queued, then the button's text.
    void SpeakInformation(BOOL now) override;
    /// The six spoken lines (string 61450 with the version, then 61451 to 61455).
    const std::array<CString, 6>& GetLines() const noexcept { return m_strLines; }

protected:
    /// Silences the button, then closes.
    void OnOK() override;
    afx_msg void OnDestroy();
    afx_msg LRESULT OnCtlColorStatic(WPARAM wParam, LPARAM lParam);

    CSpeakButton m_okButton;
    std::array<CString, 6> m_strLines;
    HFONT m_hVersionFont = nullptr;
    HBITMAP m_hLeftBitmap = nullptr;
    HBITMAP m_hRightBitmap = nullptr;

    DECLARE_MESSAGE_MAP()
};
