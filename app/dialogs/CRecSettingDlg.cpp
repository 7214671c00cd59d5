#include "app/dialogs/CRecSettingDlg.h"

#include <cstdio>
#include <string>

#include "app/dialogs/MessageDialogs.h"
#include "app/shellbase/Settings.h"
#include "platform/WinFile.h"
#include "platform/ui/WinUser.h"
#include "plugins/resources-en/KvrIds.h"

namespace reg = kelm::shell::reg;
using kelm::dialogs::SettingWrites;

namespace {

// The rows of the numeric lists, in list order.
constexpr std::array<DWORD, 10> kPauseTimeMs = {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000};
constexpr std::array<int, 11> kNoiseLevelDb = {-20, -22, -24, -26, -28, -30, -32, -34, -36, -38, -40};
constexpr std::array<DWORD, 6> kSectionPauseMs = {0, 1000, 2000, 3000, 4000, 5000};
constexpr std::array<DWORD, 9> kStopTimeMs = {0, 10000, 20000, 30000, 60000, 120000, 180000, 240000, 300000};
constexpr std::array<DWORD, 2> kRecordSpeed = {1, 2};
constexpr std::array<int, 5> kSoundBoostDb = {0, 3, 6, 9, 12};
// The rows of the lists the template holds.
constexpr size_t kYesNoRows = 2;
constexpr size_t kQualityRows = 3;
constexpr size_t kStartRows = 2;

// What a value selects when no row holds it.
constexpr int kPauseTimeFallbackRow = 2;  // 300 ms
constexpr int kNoiseLevelFallbackRow = 1; // -22 dB

constexpr DWORD kDefaultPauseTimeMs = 400;
constexpr double kDefaultNoiseLevelDb = -31.0;

template <typename Table, typename Value>
int RowOf(const Table& table, Value value)
{
    for (size_t row = 0; row < table.size(); ++row)
        if (table[row] == value) return static_cast<int>(row);
    return -1;
}

/// An entry of a list: a number and its unit word.
std::string Entry(const char* format, int number, const CString& unit = CString())
{
    char text[128];
    std::snprintf(text, sizeof text, format, number, static_cast<LPCSTR>(unit));
    return text;
}

}  // namespace

int GetEncodeQuality() { return static_cast<int>(ReadUserRegDword(reg::kEncodeQuality, 1)); }

LONG WriteEncodeQuality(int quality) { return WriteUserRegDword(reg::kEncodeQuality, static_cast<DWORD>(quality)); }

int GetRecordStart() { return static_cast<int>(ReadUserRegDword(reg::kRecordStart, 1)); }

LONG WriteRecordStart(int start) { return WriteUserRegDword(reg::kRecordStart, static_cast<DWORD>(start)); }

int GetRecordStartForEncoder() { return GetRecordStart(); }

// ---- CRecSettingDlg ----

BEGIN_MESSAGE_MAP(CRecSettingDlg, CSettingDlg)
    ON_BN_CLICKED(IDC_REC_SELECT_FOLDER, OnSelectFolder)
END_MESSAGE_MAP()

CRecSettingDlg::CRecSettingDlg(CWnd* parent) : CSettingDlg(IDD_RECORDING_FUNCTION, parent)
{
    m_nSelected.fill(-1);
    m_nOpened.fill(-1);
}

void CRecSettingDlg::TakeCombo(CSpeakCombo& combo, int controlId, UINT labelId)
{
    if (!SubclassDlgItem(controlId, &combo)) return;
    CString label;
    if (m_pGuidance) m_pGuidance->LoadString(labelId, label);
    combo.SetLabel(label);
}

BOOL CRecSettingDlg::OnInitDialog()
{
    CSettingDlg::OnInitDialog();
    static constexpr std::array<std::pair<int, UINT>, kComboCount> kControls = {{
        {IDC_REC_PAUSE_TIME, IDS_NAME_REC_PAUSE_TIME},
        {IDC_REC_NOISE_LEVEL, IDS_NAME_REC_NOISE_LEVEL},
        {IDC_REC_SECTION_PAUSE, IDS_NAME_REC_SECTION_PAUSE},
        {IDC_REC_NEW_FILE, IDS_NAME_REC_NEW_FILE},
        {IDC_REC_STOP_TIME, IDS_NAME_REC_STOP_TIME},
        {IDC_REC_SPEED, IDS_NAME_REC_SPEED},
        {IDC_REC_DC_OFFSET, IDS_NAME_REC_DC_OFFSET},
        {IDC_REC_SOUND_BOOST, IDS_NAME_REC_SOUND_BOOST},
    }};
    for (size_t i = 0; i < kControls.size(); ++i) TakeCombo(m_combos[i], kControls[i].first, kControls[i].second);
    if (SubclassDlgItem(IDC_REC_FOLDER, &m_folder)) {
        CString label;
        if (m_pGuidance) m_pGuidance->LoadString(IDS_NAME_CREATION_FOLDER, label);
        m_folder.SetLabel(label);
    }
    FillLists();

    char folder[MAX_PATH + 1] = {};
    if (ReadUserRegValue(reg::kCreationFolder, folder, sizeof folder, REG_SZ) == 0) m_strFolderRead = folder;
    m_strFolder = m_strFolderRead;
    if (m_folder.GetSafeHwnd()) m_folder.SetWindowText(m_strFolder);

    for (size_t i = 0; i < m_combos.size(); ++i)
        if (m_combos[i].GetSafeHwnd()) m_combos[i].SetCurSel(m_nSelected[i]);
    m_nOpened = m_nSelected;
    return TRUE;
}

void CRecSettingDlg::FillLists()
{
    CString nothing, second, seconds, minute, minutes;
    if (m_pGuidance) {
        m_pGuidance->LoadString(IDS_NOTHING_2, nothing);
        m_pGuidance->LoadString(IDS_SECOND, second);
        m_pGuidance->LoadString(IDS_SECONDS, seconds);
        m_pGuidance->LoadString(IDS_MINUTE, minute);
        m_pGuidance->LoadString(IDS_MINUTES, minutes);
    }

    // Phrase pause time: tenths of a second, "0.1seconds" ... "1.0second".
    const DWORD pauseMs = ReadUserRegDword(reg::kPauseTime, kDefaultPauseTimeMs);
    CSpeakCombo& pause = m_combos[kPauseTime];
    pause.ResetContent();
    for (const DWORD ms : kPauseTimeMs) {
        const int tenths = static_cast<int>(ms / 100);
        const std::string whole = std::to_string(tenths / 10) + ".";
        pause.AddString((whole + Entry("%d%s", tenths % 10, tenths == 10 ? second : seconds)).c_str());
    }
    m_nSelected[kPauseTime] = RowOf(kPauseTimeMs, pauseMs);
    if (m_nSelected[kPauseTime] < 0) m_nSelected[kPauseTime] = kPauseTimeFallbackRow;

    // Noise level: "(-20dB)High" ... "(-40dB)Low", the words from the template's list.
    const double noiseDb = ReadUserRegReal(reg::kNoiseLevel, kDefaultNoiseLevelDb);
    CSpeakCombo& noise = m_combos[kNoiseLevel];
    std::array<CString, 3> words;  // high, normal, low
    for (size_t i = 0; i < words.size(); ++i) noise.GetLBText(static_cast<int>(i), words[i]);
    noise.ResetContent();
    for (const int db : kNoiseLevelDb) {
        const CString& word = db == -20 ? words[0] : db == -28 ? words[1] : db == -40 ? words[2] : CString();
        noise.AddString((Entry("(%2d%sdB)", db) + static_cast<LPCSTR>(word)).c_str());
    }
    m_nSelected[kNoiseLevel] = kNoiseLevelFallbackRow;
    for (size_t row = 0; row < kNoiseLevelDb.size(); ++row)
        if (noiseDb == kNoiseLevelDb[row]) m_nSelected[kNoiseLevel] = static_cast<int>(row);

    // Section pause time: "Nothing", then whole seconds.
    const DWORD sectionMs = ReadUserRegDword(reg::kAutoAddSection, 0);
    CSpeakCombo& section = m_combos[kSectionPause];
    section.ResetContent();
    for (const DWORD ms : kSectionPauseMs) {
        const int secs = static_cast<int>(ms / 1000);
        section.AddString(ms == 0 ? std::string(static_cast<LPCSTR>(nothing)).c_str()
                                  : Entry("%d%s", secs, secs == 1 ? second : seconds).c_str());
    }
    m_nSelected[kSectionPause] = RowOf(kSectionPauseMs, sectionMs);

    // Time to stop recording: "Nothing", seconds below a minute, then minutes.
    const DWORD stopMs = ReadUserRegDword(reg::kAutoRecordStop, 0);
    CSpeakCombo& stop = m_combos[kStopTime];
    stop.ResetContent();
    for (const DWORD ms : kStopTimeMs) {
        const int secs = static_cast<int>(ms / 1000);
        std::string text;
        if (ms == 0)
            text = static_cast<LPCSTR>(nothing);
        else if (secs < 60)
            text = Entry("%d%s", secs, seconds);
        else
            text = Entry("%d%s", secs / 60, secs == 60 ? minute : minutes);
        stop.AddString(text.c_str());
    }
    m_nSelected[kStopTime] = RowOf(kStopTimeMs, stopMs);

    m_nSelected[kNewFile] = ReadUserRegDword(reg::kAutoCreateFile, 1) != 0 ? 0 : 1;

    m_nSelected[kSpeed] = 0;
    DWORD speed = 0;
    if (ReadUserRegValue(reg::kRecordSpeed, &speed, sizeof speed, REG_DWORD) == 0 && RowOf(kRecordSpeed, speed) >= 0)
        m_nSelected[kSpeed] = RowOf(kRecordSpeed, speed);

    m_nSelected[kDcOffset] = ReadUserRegDword(reg::kDcOffsetCancel, 1) != 0 ? 0 : 1;

    // Sound boost: the template's "Off", then "(+ 3dB)" ... "(+12dB)".
    const double boostDb = ReadUserRegReal(reg::kSoundBoost, 0.0);
    CSpeakCombo& boost = m_combos[kSoundBoost];
    CString off;
    boost.GetLBText(0, off);
    boost.ResetContent();
    for (const int db : kSoundBoostDb)
        boost.AddString(db == 0 ? static_cast<LPCSTR>(off) : Entry("(+%2d%sdB)", db).c_str());
    m_nSelected[kSoundBoost] = -1;
    for (size_t row = 0; row < kSoundBoostDb.size(); ++row)
        if (boostDb == kSoundBoostDb[row]) m_nSelected[kSoundBoost] = static_cast<int>(row);
}

BOOL CRecSettingDlg::PreTranslateMessage(MSG* message)
{
    if (IsAltF(message)) {
        OnSelectFolder();
        return TRUE;
    }
    return CSettingDlg::PreTranslateMessage(message);
}

void CRecSettingDlg::OnSelectFolder() { BrowseIntoEdit(m_folder, IDS_SELECT_CREATION_FOLDER); }

BOOL CRecSettingDlg::IsFolderPath(LPCSTR path)
{
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? TRUE : FALSE;
}

int CRecSettingDlg::ChangedRow(CSpeakCombo& combo, int opened, size_t rows)
{
    const int row = combo.GetSafeHwnd() ? combo.GetCurSel() : -1;
    if (row < 0 || static_cast<size_t>(row) >= rows || row == opened) return -1;
    return row;
}

void CRecSettingDlg::AddChangedValues(SettingWrites& writes)
{
    if (m_strFolder != m_strFolderRead) writes.Text(reg::kCreationFolder, static_cast<LPCSTR>(m_strFolder));
    const auto changed = [this](Combo combo, size_t rows) { return ChangedRow(m_combos[combo], m_nOpened[combo], rows); };
    if (const int row = changed(kNoiseLevel, kNoiseLevelDb.size()); row >= 0)
        writes.Text(reg::kNoiseLevel, RealSettingText(kNoiseLevelDb[row]));
    if (const int row = changed(kPauseTime, kPauseTimeMs.size()); row >= 0) writes.Dword(reg::kPauseTime, kPauseTimeMs[row]);
    if (const int row = changed(kSectionPause, kSectionPauseMs.size()); row >= 0)
        writes.Dword(reg::kAutoAddSection, kSectionPauseMs[row]);
    if (const int row = changed(kNewFile, kYesNoRows); row >= 0) writes.Dword(reg::kAutoCreateFile, row == 0 ? 1 : 0);
    if (const int row = changed(kStopTime, kStopTimeMs.size()); row >= 0)
        writes.Dword(reg::kAutoRecordStop, kStopTimeMs[row]);
    if (const int row = changed(kSpeed, kRecordSpeed.size()); row >= 0) writes.Dword(reg::kRecordSpeed, kRecordSpeed[row]);
    if (const int row = changed(kDcOffset, kYesNoRows); row >= 0) writes.Dword(reg::kDcOffsetCancel, row == 0 ? 1 : 0);
    if (const int row = changed(kSoundBoost, kSoundBoostDb.size()); row >= 0)
        writes.Text(reg::kSoundBoost, RealSettingText(kSoundBoostDb[row]));
}

void CRecSettingDlg::OnOK()
{
    if (m_folder.GetSafeHwnd()) m_folder.GetWindowText(m_strFolder);
    const std::string folder = static_cast<LPCSTR>(m_strFolder);
    // Checked before anything is stored: a refused folder leaves every value as it was.
    if (!folder.empty() && (folder.size() > MAX_PATH || !IsFolderPath(folder.c_str()))) {
        CNoticeDlg notice(CMessageDlg::kModeError, this);
        notice.SetMessage(IDS_SELECTING_FOLDER_DOES_NOT_EXIST, IDS_FOLDER_MISSING_LINE1, IDS_FOLDER_MISSING_LINE2,
                          IDS_CHECK);
        notice.DoModal();
        return;
    }
    SettingWrites writes;
    AddChangedValues(writes);
    if (writes.Commit() != 0) {
        kelm::dialogs::ShowAccessError(this);
        return;
    }
    TakeSelections();
    EndDone();
}

void CRecSettingDlg::TakeSelections()
{
    for (size_t i = 0; i < m_combos.size(); ++i)
        if (m_combos[i].GetSafeHwnd()) m_nSelected[i] = m_combos[i].GetCurSel();
}

// ---- CRecSettingExDlg ----

CRecSettingExDlg::CRecSettingExDlg(CWnd* parent) : CRecSettingDlg(parent) {}

BOOL CRecSettingExDlg::OnInitDialog()
{
    CRecSettingDlg::OnInitDialog();
    TakeCombo(m_quality, IDC_REC_MP3_QUALITY, IDS_NAME_REC_MP3_QUALITY);
    TakeCombo(m_start, IDC_REC_START_TIMING, IDS_NAME_REC_START_TIMING);
    const int quality = GetEncodeQuality();
    m_nEncodeQuality = quality == 0 ? 0 : quality == 2 ? 2 : 1;
    const int start = GetRecordStart();
    m_nRecordStart = start == 0 || start == 1 ? start : -1;
    if (m_quality.GetSafeHwnd()) m_quality.SetCurSel(m_nEncodeQuality);
    if (m_start.GetSafeHwnd()) m_start.SetCurSel(m_nRecordStart);
    m_nOpenedQuality = m_nEncodeQuality;
    m_nOpenedStart = m_nRecordStart;
    return TRUE;
}

void CRecSettingExDlg::AddChangedValues(SettingWrites& writes)
{
    if (const int row = ChangedRow(m_quality, m_nOpenedQuality, kQualityRows); row >= 0)
        writes.Dword(reg::kEncodeQuality, static_cast<DWORD>(row));
    if (const int row = ChangedRow(m_start, m_nOpenedStart, kStartRows); row >= 0)
        writes.Dword(reg::kRecordStart, static_cast<DWORD>(row));
    CRecSettingDlg::AddChangedValues(writes);
}

void CRecSettingExDlg::TakeSelections()
{
    if (m_quality.GetSafeHwnd()) m_nEncodeQuality = m_quality.GetCurSel();
    if (m_start.GetSafeHwnd()) m_nRecordStart = m_start.GetCurSel();
    CRecSettingDlg::TakeSelections();
}
