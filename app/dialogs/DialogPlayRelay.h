// The view's player lent to a dialog that plays while it is open: the dialog listens to it
// through a relay that keeps the view informed and posts what the dialog shows.
#pragma once

#include "app/dialogs/PlayRelay.h"
#include "app/speakui/CSpeakControls.h"
#include "lib/audio/IAudioPlayDispatcher.h"
#include "platform/WinTypes.h"

namespace kelm::shell {
class IShellPlayer;
}

/// The player's listener while a dialog that plays is open. Forwards every message and block
/// to the view's own listener first (its rows and status follow the player as always), then
/// posts the start (AS_MSG_START) and the end (AS_MSG_END) of a phrase to the dialog's
/// window, wParam the kind.
///
/// Threads: Take, Listen and GiveBack on the dialog's thread; the slots on the player's
/// threads, where they only forward and post. After GiveBack nothing reaches the dialog: the
/// player lets a call under way end before SetAPDispatcher returns, and a message posted
/// before goes to a window that is gone by the time it would be taken out.
class CDialogPlayRelay : public IAudioPlayDispatcher {
public:
    CDialogPlayRelay() = default;
    CDialogPlayRelay(const CDialogPlayRelay&) = delete;
    CDialogPlayRelay& operator=(const CDialogPlayRelay&) = delete;
    ~CDialogPlayRelay() { GiveBack(); }

    /// Takes the view's player and its listener (none without a view); the player, or null.
    kelm::shell::IShellPlayer* Take();
    /// Becomes the player's listener, posting `message` to `window`. Nothing without a player.
    void Listen(HWND window, UINT message);
    /// Gives the view its listener back and posts nothing more; again harmless.
    void GiveBack();
    kelm::shell::IShellPlayer* Player() const noexcept { return m_pPlayer; }

    void OnPlayMessage(int kind, AS_AUDIOINFO* info) override;
    void OnPlayData(UCHAR* data, ULONG length) override;

private:
    kelm::shell::IShellPlayer* m_pPlayer = nullptr;
    IAudioPlayDispatcher* m_pViewListener = nullptr;
    bool m_bListening = false;
    UINT m_nMessage = 0;  // set before the player can call
    kelm::dialogs::PlayRelay m_post;
};

/// Shows the play state on a dialog's PLAY button, caption and spoken name: "STOP(F5)" once a
/// phrase is heard (AS_MSG_START), "PLAY(F5)" once it ended (AS_MSG_END); other kinds change
/// nothing. Nothing for a button not made.
void ShowPlayState(CSpeakButton& play, CVoiceGuidance* guidance, int kind);
