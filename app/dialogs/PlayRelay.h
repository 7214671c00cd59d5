// How a dialog that borrows the view's player hears its call-backs: the player's threads
// only post to the dialog's window, and only while it is open.
#pragma once

#include <mutex>

#include "platform/ui/MessageQueue.h"

namespace kelm::dialogs {

/// The window the player's call-backs post to. Open when the dialog takes the player, Close
/// before the window goes: a post after Close goes nowhere, one before finds no window. Any
/// thread.
class PlayRelay {
public:
    void Open(HWND window)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_hWindow = window;
    }
    void Close() { Open(nullptr); }
    void Post(UINT message, WPARAM wParam)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        if (m_hWindow) ::PostMessageA(m_hWindow, message, wParam, 0);
    }

private:
    std::mutex m_lock;
    HWND m_hWindow = nullptr;
};

}  // namespace kelm::dialogs
