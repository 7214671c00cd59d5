/*
 * Stands between the view's player and the view's own listener while a dialog plays. Take fetches
 * both, Listen makes the relay the player's dispatcher and GiveBack restores the view's listener.
 * Take must come first, since Listen does nothing without the player it stored.
 */
#include "app/dialogs/DialogPlayRelay.h"

#include "app/shellbase/DialogView.h"
#include "app/shellbase/ShellAudio.h"
#include "platform/ui/MessageQueue.h"
#include "plugins/resources-en/KvrIds.h"

kelm::shell::IShellPlayer* CDialogPlayRelay::Take()
{
    IDialogView* view = kelm::shell::GetDialogView();
    m_pPlayer = view ? view->GetPlayer() : nullptr;
    m_pViewListener = view ? view->GetPlayDispatcher() : nullptr;
    return m_pPlayer;
}

void CDialogPlayRelay::Listen(HWND window, UINT message)
{
    // Also keeps m_bListening false, so GiveBack then leaves the player alone.
    if (!m_pPlayer) return;
    m_nMessage = message;
    m_post.Open(window);
    m_bListening = true;
    m_pPlayer->SetAPDispatcher(this);
}

void CDialogPlayRelay::GiveBack()
{
    if (m_bListening) m_pPlayer->SetAPDispatcher(m_pViewListener);
    m_bListening = false;
    // Closed only after the dispatcher is back, so no slot call finds the post target already
    // closed.
    m_post.Close();
}

void CDialogPlayRelay::OnPlayMessage(int kind, AS_AUDIOINFO* info)
{
    if (m_pViewListener) m_pViewListener->OnPlayMessage(kind, info);
    // The view has had the message by now; other kinds end here.
    if (kind != AS_MSG_START && kind != AS_MSG_END) return;
    m_post.Post(m_nMessage, static_cast<WPARAM>(kind));
}

void CDialogPlayRelay::OnPlayData(UCHAR* data, ULONG length)
{
    if (m_pViewListener) m_pViewListener->OnPlayData(data, length);
}

void ShowPlayState(CSpeakButton& play, CVoiceGuidance* guidance, int kind)
{
    if (!play.GetSafeHwnd() || (kind != AS_MSG_START && kind != AS_MSG_END)) return;
    CString text;
    if (guidance) guidance->LoadString(kind == AS_MSG_START ? IDS_STOP_F5 : IDS_PLAY_F5, text);
    play.SetWindowText(text);
    play.SetSpeechText(text);
}
