// The voice choice dialog: the user picks a voice mode and its pitch, speed and volume in a
// dialog that speaks its own controls through the voice being edited. The template (dialog
// 126) and the "%s button." text (string 61693) come from the caller's resource module;
// the behaviour is the plug-in's.
//
// Design notes:
// (1) The dialog procedure and the two thread hooks reach the dialog object through one
//     library-wide pointer, so one voice choice dialog runs at a time (a second DoModal
//     while one runs answers IDCANCEL).
// (2) A mode that cannot be opened is reported in a box with the dialog's caption, the
//     report is spoken through the mode still in use, and that mode stays (its combo item
//     selected again).
// (3) Slider positions are the engine's own values, probed at each mode change; volume is
//     in percent.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/WinUI.h"
#include "plugins/voice-sapi4/CTTSMode.h"

/// Template and control ids of the voice choice dialog.
inline constexpr int kVoiceDialogTemplate = 126;
inline constexpr UINT kButtonSpeechString = 61693;
inline constexpr int kVoiceComboId = 1104;
inline constexpr int kPitchSliderId = 1105;
inline constexpr int kSpeedSliderId = 1106;
inline constexpr int kVolumeSliderId = 1107;
inline constexpr int kDefaultButtonId = 1101;
/// A value field's id is its slider label's id + 10; a label's id is its slider's - 7.
inline constexpr int kSliderLabelOffset = -7;
inline constexpr int kValueFieldOffset = 10;
/// The notification code a button sends when it takes the focus; the focus hook sends it
/// for the sliders too.
inline constexpr WORD kFocusNotification = 6;

class CVoiceDlg {
public:
    /// `resources` holds template 126 and string 61693; `owner` may be null.
    CVoiceDlg(HMODULE resources, HWND owner);
    virtual ~CVoiceDlg();
    CVoiceDlg(const CVoiceDlg&) = delete;
    CVoiceDlg& operator=(const CVoiceDlg&) = delete;

    /// Takes the mode to edit (a copy made by the caller).
    virtual void SetMode(std::unique_ptr<CTTSMode> mode);
    /// A copy of the chosen mode on the wave mapper, with its pitch, speed and volume; null
    /// without a mode or when it cannot be opened.
    virtual std::unique_ptr<CTTSMode> GetMode();
    /// IDOK or IDCANCEL. IDCANCEL, nothing changed, when the template is missing or
    /// another voice choice dialog runs.
    virtual INT_PTR DoModal();
    virtual void SetSlider(int sliderId, LONG minimum, LONG maximum, LONG position);
    virtual void InitSliders();
    virtual void SpeakSlider(HWND slider);
    virtual BOOL OnInitDialog(HWND dialog);
    virtual void OnDestroy();
    virtual void OnHScroll(UINT code, HWND slider);
    virtual void OnSetFocus(HWND control);
    /// Silences the mode; with `mode` it replaces the current one, without it the current
    /// one is reset to the engine's defaults ("\rst\"). Then the sliders are probed again
    /// and the selected mode's name is spoken.
    virtual void ChangeMode(std::unique_ptr<CTTSMode> mode);
    virtual void OnDefault();
    virtual BOOL OnCommand(WORD id, WORD code);

    /// Whether the caller speaks "OK" or "Cancel" after the dialog.
    BOOL m_bSpeak = FALSE;

    /// The mode being edited (owned by the dialog), null without one.
    CTTSMode* Mode() const { return m_pMode.get(); }
    /// The index in the mode records of the mode being edited; -1 when not listed.
    int SelectedRecord() const { return m_nSelected; }

private:
    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK FocusHook(int code, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK KeyHook(int code, WPARAM wParam, LPARAM lParam);

    void Silence() const;
    void Speak(const std::string& cp932) const;
    LRESULT ItemOfSelectedRecord() const;
    void SelectRecordItem();
    std::string SelectedName() const;
    void ScaleToOwnerFont();
    void CentreInWorkArea();

    HMODULE m_hResources;
    HWND m_hOwner;
    HWND m_hDialog = nullptr;
    HFONT m_hDialogFont = nullptr;
    HHOOK m_hFocusHook = nullptr;
    HHOOK m_hKeyHook = nullptr;
    std::unique_ptr<CTTSMode> m_pMode;
    std::vector<TTSMODEINFO> m_records;
    int m_nSelected = -1;
};
