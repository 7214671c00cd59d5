// The texts waiting to be spoken by the guidance voice: a ring of bytes with the lengths of
// the texts in it, under one lock that also guards the voice's state (CVIFDlg).
#pragma once

#include <chrono>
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
        explicit Guard(CTextQueue& queue) : m_lock(queue.m_lock, kLockTimeout) {}
        explicit operator bool() const { return m_lock.owns_lock(); }

    private:
        std::unique_lock<std::timed_mutex> m_lock;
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
    std::timed_mutex m_lock;
    char m_szRing[kVoiceQueueBytes] = {};
    int m_nLengths[kVoiceQueueTexts] = {};  // ring too: the oldest at m_nFirst
    int m_nFirst = 0;
    int m_nCount = 0;
    int m_nWrite = 0;
    int m_nRead = 0;
    int m_nBytes = 0;
};
