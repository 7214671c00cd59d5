// "Setting of the recording function": how recording cuts phrases and sections, when it
// stops, its speed, the MP3 quality, when it starts and the folder of new books. Every value
// lives in the settings store; recording reads the same values when it starts.
#pragma once

#include <array>

#include "app/dialogs/BookDialogs.h"
#include "app/dialogs/SettingWrites.h"
#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakEdit.h"
#include "platform/CString.h"

/// The MP3 quality (EncodeQuarty): 0 quality first, 1 standard, 2 speed first; 1 when absent.
int GetEncodeQuality();
/// Stores the MP3 quality as it is given; the store's answer (0: stored).
LONG WriteEncodeQuality(int quality);
/// When recording starts (RecordStart): 1 when audio is detected, 0 on the Record key; 1
/// when absent.
int GetRecordStart();
/// Stores when recording starts as it is given; the store's answer (0: stored).
LONG WriteRecordStart(int start);
/// When recording through an encoder starts: as GetRecordStart.
int GetRecordStartForEncoder();

/// The recording settings shared by every layout of the template: eight combo boxes and the
/// folder of new books. Opening reads each value (absent: its default) and selects its row;
/// a value no row holds selects nothing, except the phrase pause time (300 ms), the noise
/// level (-22 dB) and the record speed (its first row). OK checks the folder first: a
/// non-empty text that is not an existing folder, or longer than MAX_PATH bytes, is
/// refused with a notice and nothing is stored. Then only what the user changed is stored
/// (a combo whose row differs from the one it opened on, the folder when its text differs),
/// all of it or none ("Access error." and the dialog stays open). "..." or Alt+F browses
/// for the folder. UI thread.
class CRecSettingDlg : public CSettingDlg {
public:
    explicit CRecSettingDlg(CWnd* parent = nullptr);

    /// The combo boxes of this layer, in the order of m_nSelected.
    enum Combo { kPauseTime, kNoiseLevel, kSectionPause, kNewFile, kStopTime, kSpeed, kDcOffset, kSoundBoost, kComboCount };
    /// The chosen row of each combo box; -1: none.
    std::array<int, kComboCount> m_nSelected;
    /// The folder of new books as it stands in the edit.
    CString m_strFolder;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* message) override;

    /// TRUE when `path` names an existing folder (its attributes say directory).
    virtual BOOL IsFolderPath(LPCSTR path);

protected:
    void OnOK() override;
    /// Adds what the user changed to `writes`, in the order the store is written.
    virtual void AddChangedValues(kelm::dialogs::SettingWrites& writes);
    /// Takes the controls' rows into the members, once they are stored.
    virtual void TakeSelections();
    afx_msg void OnSelectFolder();
    /// A speaking combo of the template with its spoken label.
    void TakeCombo(CSpeakCombo& combo, int controlId, UINT labelId);
    /// The row the user chose in `combo` when it differs from `opened`; -1 otherwise.
    static int ChangedRow(CSpeakCombo& combo, int opened, size_t rows);

    std::array<CSpeakCombo, kComboCount> m_combos;
    std::array<int, kComboCount> m_nOpened;
    CSpeakEdit m_folder;
    CString m_strFolderRead;

    DECLARE_MESSAGE_MAP()

private:
    void FillLists();
};

/// The recording settings dialog the program shows: the shared layer plus the MP3 quality
/// (EncodeQuarty) and the timing of the start (RecordStart), stored before the rest.
class CRecSettingExDlg : public CRecSettingDlg {
public:
    explicit CRecSettingExDlg(CWnd* parent = nullptr);

    /// The chosen rows; -1: none (a stored timing other than 0 and 1 selects nothing).
    int m_nEncodeQuality = -1;
    int m_nRecordStart = -1;

    BOOL OnInitDialog() override;

protected:
    void AddChangedValues(kelm::dialogs::SettingWrites& writes) override;
    void TakeSelections() override;

    CSpeakCombo m_quality;
    CSpeakCombo m_start;
    int m_nOpenedQuality = -1;
    int m_nOpenedStart = -1;
};
