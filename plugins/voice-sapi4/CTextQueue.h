// The texts waiting to be spoken by the guidance voice: a ring of bytes with the lengths of
// the texts in it, under one lock that also guards the voice's state (CVIFDlg).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/VoicePluginAbi.h"
#include "platform/WinTypes.h"

/// The queue of texts (CP932, each kept with its NUL) in a ring of kVoiceQueueBytes bytes,
/// at most kVoiceQueueTexts of them, oldest first. Not locked itself: the owner takes the
/// lock (Guard) around every call and keeps whatever else it guards under the same lock.
class CTextQueue {
public:
    /// Holds the queue's lock for one scope. Taking it waits at most kLockTimeout; a guard
    /// that did not get the lock is false and its holder must give up the operation.
    class Guard {
    public:
        explicit Guard(CTextQueue& queue) : m_queue(queue), m_bHeld(queue.TakeLock()) {}
        ~Guard()
        {
            if (m_bHeld) m_queue.ReleaseLock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        explicit operator bool() const { return m_bHeld; }

    private:
        CTextQueue& m_queue;
        const bool m_bHeld;
    };
    static constexpr std::chrono::milliseconds kLockTimeout{3000};

    /// Copies `length` bytes of `text` (its NUL included) in after the newest; returns
    /// `length`, or -1 when kVoiceQueueTexts texts wait, the bytes would pass
    /// kVoiceQueueBytes or `length` is not positive.
    int Put(const char* text, int length);
    /// Moves the oldest text (with its NUL) into `buffer` and returns its length; -1 when
    /// the queue is empty or the text does not fit in `size` bytes (it then stays queued).
    int Get(char* buffer, int size);
    /// The number of texts waiting.
    int Count() const { return m_nCount; }
    /// Drops every text.
    void Clear();

private:
    // A lock taken with a time-out, made of a mutex and a condition (which thread checkers
    // follow, unlike a timed mutex's timed lock).
    bool TakeLock()
    {
        std::unique_lock<std::mutex> guard(m_lockState);
        if (!m_lockFree.wait_for(guard, kLockTimeout, [this] { return !m_bLocked; })) return false;
        m_bLocked = true;
        return true;
    }
    void ReleaseLock()
    {
        {
            std::lock_guard<std::mutex> guard(m_lockState);
            m_bLocked = false;
        }
        m_lockFree.notify_one();
    }

    std::mutex m_lockState;
    std::condition_variable m_lockFree;
    bool m_bLocked = false;
    char m_szRing[kVoiceQueueBytes] = {};
    int m_nLengths[kVoiceQueueTexts] = {};  // ring too: the oldest at m_nFirst
    int m_nFirst = 0;
    int m_nCount = 0;
    int m_nWrite = 0;
    int m_nRead = 0;
    int m_nBytes = 0;
};
