// How much of the book is recorded and how much room is left, in five read-only boxes whose
// spoken forms put units and times into words.
#pragma once

#include <array>

#include "app/dialogs/BookDialogs.h"
#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakEdit.h"

/// "Storage information": the recording format, recorded time, recorded capacity, remaining
/// time and remaining capacity, as the caller set them. Each box speaks a sentence of its
/// own ("Recorded time. 1hour 5minute 9second.,"), is painted as a field (window text on the
/// window colour, not as read-only grey), and OK and Escape both end with IDOK. UI thread.
class CStorageInfoDlg : public CSettingDlg {
public:
    explicit CStorageInfoDlg(CWnd* parent = nullptr);

    /// Set by the caller: the audio format text, times "h:mm:ss" and sizes "%.1f KB|MB|GB".
    CString m_strFormat;
    CString m_strRecordedTime;
    CString m_strRecordedSize;
    CString m_strRemainingTime;
    CString m_strRemainingSize;

    /// "h:mm:ss" in words: "1hour 5minute 9second", one leading "0" taken off each part and
    /// a zero hours part left out with its unit ("0:05:09": "5minute 9second"). A text that is
    /// not three parts apart by ":" comes back as given.
    CString TimeInWords(const CString& time) const;

    BOOL OnInitDialog() override;
    /// "Storage information." queued, then the five boxes in order, then OK.
    void SpeakInformation(BOOL now) override;

protected:
    void OnOK() override;
    void OnCancel() override;
    afx_msg LRESULT OnCtlColorStatic(WPARAM dc, LPARAM control);

    std::array<CSpeakEdit, 5> m_boxes;  // in the spoken order
    CSpeakButton m_ok;

    DECLARE_MESSAGE_MAP()
};
