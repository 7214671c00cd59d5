#include "app/dialogs/CPauseDetector.h"

#include <algorithm>

#include "platform/WinSync.h"

CPauseDetector::CPauseDetector(DWORD pauseMs, float levelDb) : m_demand(nullptr, 0, 0), m_dwPauseMs(pauseMs)
{
    m_demand.SetADDispatcher(this);
    m_demand.GetDetectParam(&m_params);
    m_params.NonVoiceMills = pauseMs;
    m_params.NonVoiceLevel = levelDb;
    m_demand.SetDetectParam(&m_params);
    m_demand.SetPhraseTailMargin(pauseMs >= 400 ? 100 : static_cast<int>(pauseMs / 4));
}

CPauseDetector::~CPauseDetector()
{
    // A run left open (an error between BeginFeed and EndFeed) is ended so that the
    // consumer's threads stop with nothing in flight.
    if (m_bRunning) {
        ULONG none = 0;
        m_demand.FeedRecordData(nullptr, &none);
    }
}

void CPauseDetector::OnPhraseMessage(ULONG startMs, ULONG endMs, int kind)
{
    switch (kind) {
    case PHRASE_STATE_START:
        m_dwResult = 0;
        break;
    case PHRASE_STATE_DETECT:
        if (startMs > m_dwResult) m_dwResult = 0;
        if (m_dwResult == 0) m_dwResult = endMs - 1;
        break;
    case PHRASE_STATE_NOVOC:
        m_dwResult = endMs;
        break;
    default:
        break;
    }
}

BOOL CPauseDetector::BeginFeed(KELMSOUNDINFO format)
{
    if (m_bRunning) EndFeed();
    const DWORD bytesPerSecond = format.dwSamplesPerSec * format.dwChannels * format.dwBytesPerSample;
    DWORD silence = static_cast<DWORD>(uint64_t{bytesPerSecond} * m_dwPauseMs / 500);
    const DWORD align = std::max<DWORD>(1, format.dwChannels * format.dwBytesPerSample);
    silence -= silence % align;
    m_silence.assign(silence, 0);
    m_dwResult = 0;
    m_demand.SetStartRecImmediate(1);
    m_demand.SetSynchronizeMode(1);
    if (m_demand.InitFeedData(nullptr, &format, nullptr, std::max<DWORD>(silence, 8192), 0) != 1) return FALSE;
    m_bRunning = true;
    return TRUE;
}

BOOL CPauseDetector::FeedData(BYTE* data, ULONG* length)
{
    return m_demand.FeedRecordData(data, length) == 1 ? TRUE : FALSE;
}

DWORD CPauseDetector::EndFeed()
{
    if (!m_bRunning) return m_dwResult;
    ULONG length = static_cast<ULONG>(m_silence.size());
    if (length != 0 && m_demand.FeedRecordData(m_silence.data(), &length) != 1) m_dwResult = 0xFFFFFFFFu;
    ULONG none = 0;
    m_demand.FeedRecordData(nullptr, &none);
    m_bRunning = false;
    return m_dwResult;
}

DWORD CPauseDetector::DetectPhraseEnd(LPCSTR path, DWORD startMs, DWORD endMs, HANDLE cancel)
{
    const DWORD length = endMs - startMs;
    if (m_reader.SelectDecoder(path) == nullptr) return length;
    KELMSOUNDINFO format{};
    if (m_reader.OpenConvert(path, &format, nullptr, startMs, endMs) < 0) {
        m_reader.Close();
        return length;
    }
    if (!BeginFeed(format)) {
        m_reader.Close();
        return length;
    }
    DWORD result = length;
    for (;;) {
        BYTE* block = nullptr;
        const DWORD bytes = m_reader.DecodeBlock(&block);
        if (bytes == 0) break;
        ULONG fed = bytes;
        if (!FeedData(block, &fed)) break;
        if (cancel != nullptr && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0) break;
    }
    result = EndFeed();
    m_reader.Close();
    return result >= length ? (length == 0 ? 0 : length - 1) : result;
}
