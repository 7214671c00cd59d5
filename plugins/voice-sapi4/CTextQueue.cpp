// The ring of waiting texts.
#include "plugins/voice-sapi4/CTextQueue.h"

#include <algorithm>
#include <cstring>

// Keeps the texts end to end in a byte ring, with their lengths in a second ring; Put copies in at
// the write position, Get copies the oldest out from the read position, and both split a text that
// crosses the ring's end.
int CTextQueue::Put(const char* text, int length)
{
    if (length <= 0 || m_nCount >= kVoiceQueueTexts || m_nBytes + length > kVoiceQueueBytes) return -1;
    // The part up to the ring's end; the rest, possibly 0 bytes, goes to its start.
    const int first = std::min(length, kVoiceQueueBytes - m_nWrite);
    std::memcpy(m_szRing + m_nWrite, text, static_cast<size_t>(first));
    std::memcpy(m_szRing, text + first, static_cast<size_t>(length - first));
    m_nWrite = (m_nWrite + length) % kVoiceQueueBytes;
    m_nLengths[(m_nFirst + m_nCount) % kVoiceQueueTexts] = length;
    ++m_nCount;
    m_nBytes += length;
    return length;
}

int CTextQueue::Get(char* buffer, int size)
{
    if (m_nCount == 0) return -1;
    const int length = m_nLengths[m_nFirst];
    if (size < length) return -1;
    const int first = std::min(length, kVoiceQueueBytes - m_nRead);
    std::memcpy(buffer, m_szRing + m_nRead, static_cast<size_t>(first));
    std::memcpy(buffer + first, m_szRing, static_cast<size_t>(length - first));
    m_nRead = (m_nRead + length) % kVoiceQueueBytes;
    m_nFirst = (m_nFirst + 1) % kVoiceQueueTexts;
    --m_nCount;
    m_nBytes -= length;
    return length;
}

void CTextQueue::Clear()
{
    m_nFirst = m_nCount = m_nWrite = m_nRead = m_nBytes = 0;
}
