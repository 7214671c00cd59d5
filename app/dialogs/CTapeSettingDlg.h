// "Setting of the tape export": tape length, file-name prefix, output folder, the silences
// and guides of each side and the output format. The values live in the settings store,
// where the tape layout and the export read them.
#pragma once

#include <array>

#include "app/dialogs/BookDialogs.h"
#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakEdit.h"
#include "lib/audio/KelmSoundInfo.h"
#include "platform/CString.h"

/// The tape export settings (template 129). Opening reads every value (absent: its default)
/// and shows it; each on/off list shows On first (row = 1 - value). OK checks, in order, the
/// file name (up to 4 of 0-9, A-Z, "_"), the folder (an existing folder; it is stored with a
/// trailing separator), the tape length (1-240 minutes) and the silences (each, and each
/// side's two together, 0 to a side's seconds); the first that fails is shown and said in a
/// notice and the dialog stays open with nothing stored. Then the twelve values are stored,
/// all or none ("Access error." and the dialog stays open), and m_SoundInfo is made from the
/// chosen format row. Cancel stores nothing. "..." and Alt+F browse for the folder. UI thread.
class CTapeSettingDlg : public CSettingDlg {
public:
    explicit CTapeSettingDlg(CWnd* parent = nullptr);

    /// The output format an OK chose: coding kind 0 (WAV) for a PCM row, else 2 (MP3) with
    /// the row's bit rate; the row's rate and channels; 2 bytes per sample. Zero until then.
    KELMSOUNDINFO m_SoundInfo{};
    /// The output folder (with its trailing separator) and the file-name prefix an OK
    /// stored: what the export is handed. Empty until then.
    CString m_strOutputFolder;
    CString m_strPrefix;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* message) override;

protected:
    void OnOK() override;
    afx_msg void OnSelectFolder();
    DECLARE_MESSAGE_MAP()

private:
    /// The silences in the order of the settings: A beginning, A end, B beginning, B end.
    enum Silence { kA1, kA2, kB1, kB2, kSilenceCount };
    /// The on/off lists: B adjustment, top guide, A-end guide, B-end guide.
    enum Switch { kAdjustB, kGuideTop, kGuideTail, kGuideTail2, kSwitchCount };

    /// Shows the notice of `speechId` with its two lines; the spoken text and the second line
    /// may hold "%d", filled with `number`.
    void Refuse(UINT speechId, UINT line1Id, UINT line2Id, int number = 0);
    void TakeEdit(CSpeakEdit& edit, int controlId, UINT labelId);

    CSpeakCombo m_format;
    CSpeakEdit m_length;
    CSpeakEdit m_file;
    CSpeakEdit m_folder;
    std::array<CSpeakEdit, kSilenceCount> m_silences;
    std::array<CSpeakCombo, kSwitchCount> m_switches;
    /// What each on/off list held when the dialog opened: left without a row, it stores it again.
    std::array<DWORD, kSwitchCount> m_dwSwitchRead{};
};
