// The large-text scaler: gives a window the system's message font at a percentage of its
// size and grows the window and its controls by the ratio of the new text height to the
// old one, so a user who reads large print gets large dialogs.
#pragma once

#include "platform/ui/WinUI.h"

/// Owns the font it made (deleted with it or when Apply makes another); borrows the window.
/// UI thread only.
class CDialogFont {
public:
    CDialogFont() = default;
    virtual ~CDialogFont();
    CDialogFont(const CDialogFont&) = delete;
    CDialogFont& operator=(const CDialogFont&) = delete;

    /// Gives `window` the message font at `percent` % and scales its client area and its
    /// direct children (composite controls lay out their own parts) by the ratio of the
    /// text heights; one pixel is added to the window's width and height. When the scaled
    /// window would not fit the work area the percentage is lowered (in steps of 10, not
    /// below 100) until it does, and the window is moved back onto the work area. Without
    /// a message font nothing changes.
    void Apply(HWND window, int percent);
    /// One child of the scaled window: the new font, its rectangle scaled; a control other
    /// than an edit grows to fit its text in the new font, never past the parent's client
    /// area.
    void ResizeChild(HWND child);

    HFONT GetFont() const noexcept { return m_hFont; }
    int GetNewHeight() const noexcept { return m_nNewHeight; }
    int GetOldHeight() const noexcept { return m_nOldHeight; }

protected:
    /// The system's message font; FALSE when it cannot be read. A seam for tests.
    virtual BOOL GetMessageFont(LOGFONTA& font) const;

private:
    HFONT m_hFont = nullptr;
    int m_nNewHeight = 0;  // tmHeight of m_hFont
    int m_nOldHeight = 0;  // tmHeight of the window's font before scaling
    HWND m_hWnd = nullptr;
};

namespace kelm::speakui {

/// The percentage of a font size choice of the settings: 0 → 250, 1 → 200, 3 → 100, any
/// other (2 is the default) → 150.
int FontChoiceToPercent(int choice) noexcept;

}  // namespace kelm::speakui
