// "Setting of the voice guidance": speech on or off while editing, and while recording.
#pragma once

#include "app/dialogs/BookDialogs.h"
#include "app/speakui/CSpeakControls.h"

/// Two combos, "On" and "Off", kept in the user's settings as VoiceGuidance (editing) and
/// RecordingGuidance (recording), index 0 On, 1 Off. Guidance off while editing is off while
/// recording too. OK stores what was chosen (a combo left without a choice stores nothing)
/// and switches the speaker's guidance as the editing choice says; when a value cannot be
/// stored the user hears "Access error.", nothing is changed and the dialog stays open.
/// UI thread.
class CGuidanceSettingDlg : public CSettingDlg {
public:
    explicit CGuidanceSettingDlg(CWnd* parent = nullptr);

    static constexpr int kOn = 0;
    static constexpr int kOff = 1;

    /// The chosen items after OK; -1: none.
    int m_nEditing = -1;
    int m_nRecording = -1;

    BOOL OnInitDialog() override;

protected:
    void OnOK() override;
    afx_msg void OnEditingChange();
    /// The recording combo follows guidance at editing: Off forces Off and is disabled.
    void CoupleRecording(int editing);

    CSpeakCombo m_editing;
    CSpeakCombo m_recording;

    DECLARE_MESSAGE_MAP()
};
