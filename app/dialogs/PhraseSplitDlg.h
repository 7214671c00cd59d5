// The phrase splitting dialog: where one phrase is cut in two, found by ear (the cursor keys
// move the split line in 100 ms or 1 s steps and each step plays from there) or by eye on a
// waveform strip with a time ruler (a click sets the line, A or the right button zooms).
#pragma once

#include <memory>

#include "app/dialogs/BookDialogs.h"
#include "app/dialogs/PlayRelay.h"
#include "app/dialogs/CSplitWavePaint.h"
#include "app/speakui/CSpeakControls.h"
#include "lib/audio/CHrdAudioFile.h"
#include "lib/audio/CWavePrepare.h"
#include "lib/audio/IAudioPlayDispatcher.h"

namespace kelm::shell {
class IShellPlayer;
}

/// "Phrase splitting" (template 116) over a phrase's audio file and the view's player.
/// DoModal gives IDOK with the split position (GetSplitPos, bytes of the phrase's audio, on
/// the format's block align) after the user confirmed it, or IDCANCEL; a split at 0 or at
/// the end is no split (IDCANCEL without a question). The waveform is drawn only when the
/// painter can prepare the file; keys and OK work without it.
///
/// Threads: the player calls OnPlayMessage and OnPlayData on its own threads; they hand
/// every call to the second dispatcher first and only post to the dialog (kPlayState,
/// kPlayData), whose handlers move the play line and the view on the dialog's thread.
/// OnDestroy stops playing and gives the player its previous dispatcher back before the
/// window goes, and a message posted before that finds no window. The painter's paint thread
/// calls UpdateViewPosition, which touches nothing: positions are kept on the dialog's thread.
class CPhraseSplitDlg : public CSettingDlg, public IAudioPlayDispatcher, public ISplitWaveOwner {
public:
    CPhraseSplitDlg(CHrdAudioFile* pAudioFile, kelm::shell::IShellPlayer* pPlayer, CWnd* parent = nullptr);
    ~CPhraseSplitDlg() override;

    /// The dispatcher the play messages went to before (the view's): it hears every message
    /// and block first, and has them back when the dialog goes. Set before DoModal.
    void SetSecondDispatcher(IAudioPlayDispatcher* pDispatcher) { m_pSecondDispatcher = pDispatcher; }
    DWORD GetSplitPos() const { return m_dwSplitPos; }

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* message) override;
    void SpeakInformation(BOOL now) override;

    // IAudioPlayDispatcher: the player's threads.
    void OnPlayMessage(int kind, AS_AUDIOINFO* info) override;
    void OnPlayData(UCHAR* data, ULONG length) override;

    // ISplitWaveOwner.
    HWND GetOwnerWindow() override;
    void UpdateViewPosition() override {}

    /// Posted by the player's call-backs: the play message kind; the bytes played.
    static constexpr UINT kPlayState = WM_USER + 1220;
    static constexpr UINT kPlayData = WM_USER + 1221;
    /// The player's largest span: played to the end of the file.
    static constexpr ULONG kPlayToEnd = 12173943;
    static constexpr int kScrollMax = 32767;
    static constexpr int kRulerHeight = 24;
    static constexpr int kNormalSpeed = 2;

    // What the strip shows, for the front end and the tests.
    CSplitWavePaint& Painter() { return *m_pPainter; }
    int GetNotchBytes() const { return m_nNotchBytes; }
    DWORD GetViewStart() const { return m_dwViewStart; }
    DWORD GetPlayPos() const { return m_dwPlayPos; }
    int GetVisibleNotches() const { return m_nVisibleNotches; }
    int GetPageCount() const { return m_nPageCount; }
    int GetPageStep() const { return m_nPageStep; }
    int GetLineStep() const { return m_nLineStep; }
    int GetFastStep() const { return m_nFastStep; }
    const CRect& GetWaveRect() const { return m_rectWave; }

protected:
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnDestroy();
    afx_msg void OnHScroll(UINT code, UINT position, CWnd* bar);
    afx_msg void OnPlayButton();
    afx_msg void OnLButtonDown(UINT keys, POINT point);
    afx_msg LRESULT OnRButtonDown(WPARAM keys, LPARAM point);
    afx_msg LRESULT OnPlayStateMessage(WPARAM kind, LPARAM);
    afx_msg LRESULT OnPlayDataMessage(WPARAM length, LPARAM);

    /// Recomputes the scroll steps for the notch size; the play position goes back to 0.
    void CalcScrollParams();
    /// Moves the scroll bar to `position` (clamped) and the view start with it.
    void ScrollTo(int position);
    void Zoom();
    void Stop();
    void PlayFrom(DWORD bytes);
    /// Sets the split line (rounded down to the block align, held to the data).
    void SetSplit(DWORD bytes);
    void MoveRight(bool second);
    void MoveLeft(bool second);
    DWORD TotalBytes();
    DWORD BlockAlign();
    /// A tenth of the bytes per second, on the block align (at least one block).
    DWORD StepBytes();

    CSpeakScrollBar m_scroll;
    CSpeakButton m_play;

private:
    CHrdAudioFile* m_pAudioFile;                // lent by the caller
    kelm::shell::IShellPlayer* m_pPlayer;       // the view's
    IAudioPlayDispatcher* m_pSecondDispatcher = nullptr;
    std::unique_ptr<CWavePrepare> m_pPrepare;
    std::unique_ptr<CSplitWavePaint> m_pPainter;
    CRect m_rectWave;
    CRect m_rectRuler;
    DWORD m_dwSplitPos = 0;
    DWORD m_dwPlayPos = 0;
    int m_nDetailNotch = 0;
    int m_nNotchBytes = 0;
    int m_nVisibleNotches = 0;
    int m_nPage = 0;
    DWORD m_dwTotalNotches = 0;
    int m_nPageCount = 0;
    int m_nPageStep = 0;
    int m_nLineStep = 0;
    double m_dNotchesPerUnit = 0;
    int m_nFastStep = 0;
    DWORD m_dwSavedViewStart = 0;
    int m_nSavedScrollPos = 0;
    DWORD m_dwViewStart = 0;
    int m_nOldSpeed = -1;
    bool m_bPrepared = false;  // the painter could read the file
    bool m_bPlayerTaken = false;
    kelm::dialogs::PlayRelay m_relay;

    DECLARE_MESSAGE_MAP()
};
