/*
 * Converts a split position from bytes to milliseconds and keeps the pointers the split dialog
 * borrows.
 */
#include "app/dialogs/EditDialogs.h"

#include "plugins/resources-en/KvrIds.h"

ULONGLONG CSplitWavePaint::BytesToMillis(DWORD bytes) const noexcept
{
    if (m_format.dwAvgBytesPerSec == 0) return 0;
    // 176400 bytes at 88200 bytes per second give 2000.
    return static_cast<ULONGLONG>(static_cast<double>(bytes) / m_format.dwAvgBytesPerSec * 1000.0);
}

CPhraseSplitDlg::CPhraseSplitDlg(CHrdAudioFile* workFile, kelm::shell::IShellPlayer* player, CWnd* parent)
    : CStandInDialog(IDD_PHRASE_SPLITTING, parent), m_pWorkFile(workFile), m_pPlayer(player)
{
}
