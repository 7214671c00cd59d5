// The dialog the view's Split phrase command opens, whose own work comes later: splitting a
// phrase at a point of its waveform. It runs its template as a speaking dialog; until its
// work is built, OK says so and ends as Cancel.
#pragma once

#include "app/dialogs/StandInDialog.h"
#include "lib/audio/IAudioPlayDispatcher.h"
#include "lib/audio/KelmSoundInfo.h"
#include "platform/CString.h"

class CHrdAudioFile;
namespace kelm::shell {
class IShellPlayer;
}

/// The split point of the painted audio: a byte position of its PCM data and the format
/// that turns it into milliseconds.
class CSplitWavePaint {
public:
    void SetFormat(const KELMSOUNDINFO& format) noexcept { m_format = format; }
    /// The byte position (from the first data byte) the user placed the split at.
    DWORD m_dwSplitBytes = 0;
    /// bytes / average bytes per second x 1000, truncated; 0 without a format.
    ULONGLONG BytesToMillis(DWORD bytes) const noexcept;

private:
    KELMSOUNDINFO m_format{};
};

/// "Phrase splitting" (template 116): shows the work file's waveform and lets the user place
/// the split point and hear it through the view's player. The caller gives the work file
/// (written, closed), the player, then the path and the dispatcher the player was using;
/// after OK the split is m_paint's position. The caller sets the player's dispatcher back.
class CPhraseSplitDlg : public CStandInDialog {
public:
    /// `workFile` and `player` are borrowed for the dialog's life.
    CPhraseSplitDlg(CHrdAudioFile* workFile, kelm::shell::IShellPlayer* player, CWnd* parent = nullptr);

    void SetWorkPath(LPCSTR path) { m_strPath = path ? path : ""; }
    void SetPlayDispatcher(IAudioPlayDispatcher* dispatcher) noexcept { m_pDispatcher = dispatcher; }
    const CString& GetWorkPath() const noexcept { return m_strPath; }
    CHrdAudioFile* GetWorkFile() const noexcept { return m_pWorkFile; }
    kelm::shell::IShellPlayer* GetPlayer() const noexcept { return m_pPlayer; }
    IAudioPlayDispatcher* GetPlayDispatcher() const noexcept { return m_pDispatcher; }

    /// The painted audio and the split point the user placed.
    CSplitWavePaint m_paint;

protected:
    bool DoesWork() const override { return false; }

private:
    CHrdAudioFile* m_pWorkFile;
    kelm::shell::IShellPlayer* m_pPlayer;
    IAudioPlayDispatcher* m_pDispatcher = nullptr;
    CString m_strPath;
};
