/*
 * Notes the player's commands as text and sends scripted messages from a second thread. One mutex,
 * m_lock, guards the log, the flags, the dispatcher and the thread handle; it is not recursive, so
 * methods call Log before they take it themselves. Deliver starts the delivery thread and
 * WaitDelivered joins it. The three Is... queries answer from stored flags and leave no log entry.
 */
#include "app/shell/testing/ShellAudioDouble.h"

#include <utility>

namespace kelm::shell::testing {

// The thread uses this object's members, and destroying a std::thread that is still joinable would
// end the process.
PlayerDouble::~PlayerDouble() { WaitDelivered(); }

void PlayerDouble::Log(std::string entry)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_log.push_back(std::move(entry));
}

std::vector<std::string> PlayerDouble::TakeLog()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    // Taking and emptying are one step under the lock, so an entry from another thread lands in
    // this take or the next and is not lost.
    return std::exchange(m_log, {});
}

void PlayerDouble::SetMidstPlay(int playing)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_nMidstPlay = playing;
}

void PlayerDouble::WaitDelivered()
{
    std::thread delivery;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // Just the handle is moved out under the lock. The join waits until the lock is released,
        // because the delivering thread needs m_lock for each message and could otherwise never
        // finish. A second call finds an empty handle and returns.
        delivery = std::move(m_delivery);
    }
    if (delivery.joinable()) delivery.join();
}

void PlayerDouble::Deliver(std::vector<PlayMessage> messages)
{
    // Assigning to a std::thread that is still joinable ends the process, so the earlier one is
    // joined first, before m_lock is taken, since WaitDelivered takes it too.
    WaitDelivered();
    const std::lock_guard<std::mutex> hold(m_lock);
    m_delivery = std::thread([this, messages = std::move(messages)] {
        for (const PlayMessage& message : messages) {
            IAudioPlayDispatcher* dispatcher = nullptr;
            {
                const std::lock_guard<std::mutex> hold(m_lock);
                // Read afresh for each message: a dispatcher set midway gets the rest, and null
                // drops them.
                dispatcher = m_pDispatcher;
            }
            // The engine calls its listener outside its locks.
            AS_AUDIOINFO info{message.kind, 0, message.userData};
            // The info lives on this thread's stack, so the listener may use the pointer during
            // the call only.
            if (dispatcher) dispatcher->OnPlayMessage(message.kind, &info);
        }
    });
}

int PlayerDouble::SetAPDispatcher(IAudioPlayDispatcher* dispatcher)
{
    Log("SetAPDispatcher");
    const std::lock_guard<std::mutex> hold(m_lock);
    m_pDispatcher = dispatcher;
    return 1;
}

int PlayerDouble::PlayAudioFile(const char* path, ULONG startMs, ULONG endMs, ULONG userData)
{
    // A null path is logged as empty text, which leaves two blanks before the start time.
    Log("PlayAudioFile " + std::string(path ? path : "") + " " + std::to_string(startMs) + " " +
        std::to_string(endMs) + " " + std::to_string(userData));
    return 1;
}

void PlayerDouble::CloseAudioFile() { Log("CloseAudioFile"); }

int PlayerDouble::ClearAudio(ULONG list, int pause)
{
    Log("ClearAudio " + std::to_string(list) + " " + std::to_string(pause));
    return 1;
}

int PlayerDouble::IsMidstPlay()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_nMidstPlay;
}

int PlayerDouble::PlayPause(ULONG list)
{
    Log("PlayPause " + std::to_string(list));
    return 1;
}

int PlayerDouble::PlayRestart(ULONG list)
{
    Log("PlayRestart " + std::to_string(list));
    return 1;
}

int PlayerDouble::IsRewind()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_nRewind;
}

int PlayerDouble::IsForward()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_nForward;
}

int PlayerDouble::SetRewind(int on)
{
    Log("SetRewind " + std::to_string(on));
    const std::lock_guard<std::mutex> hold(m_lock);
    // Rewind and forward are kept apart: setting one leaves the other as it was.
    m_nRewind = on;
    return 1;
}

int PlayerDouble::SetForward(int on)
{
    Log("SetForward " + std::to_string(on));
    const std::lock_guard<std::mutex> hold(m_lock);
    m_nForward = on;
    return 1;
}

int PlayerDouble::SetPlaySpeed(int step, ULONG list)
{
    Log("SetPlaySpeed " + std::to_string(step) + " " + std::to_string(list));
    return 1;
}

std::unique_ptr<IShellPlayer> ScopedAudioDoubles::CreatePlayer(IAudioPlayDispatcher* dispatcher)
{
    auto player = std::make_unique<PlayerDouble>(dispatcher);
    // Noted before ownership passes to the caller; a later player replaces this one as the last.
    m_pLastPlayer = player.get();
    return player;
}

}  // namespace kelm::shell::testing
