#include "app/dialogs/CPauseDetector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/shellbase/Settings.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("PauseDetector");

constexpr DWORD kDefaultPauseMs = 400;
constexpr DWORD kLongestPauseMs = 10000;
constexpr double kDefaultLevelDb = -31.0;
constexpr double kLowestLevelDb = -90.0;

}  // namespace

int PauseTailMargin(DWORD pauseMs) noexcept { return pauseMs >= 400 ? 100 : static_cast<int>(pauseMs / 4); }

PauseDetectSettings ReadPauseDetectSettings()
{
    PauseDetectSettings settings;
    settings.pauseMs = ReadUserRegDword(kelm::shell::reg::kPauseTime, kDefaultPauseMs);
    // No pause at all would cut at every quiet block, and the closing silence of a very long
    // one would not fit in memory: both are taken for a damaged setting.
    if (settings.pauseMs == 0 || settings.pauseMs > kLongestPauseMs) {
        kTrace("setting %s %lu ms is not a pause length: %lu ms is used", kelm::shell::reg::kPauseTime,
               static_cast<unsigned long>(settings.pauseMs), static_cast<unsigned long>(kDefaultPauseMs));
        settings.pauseMs = kDefaultPauseMs;
    }
    const double level = ReadUserRegReal(kelm::shell::reg::kNoiseLevel, std::numeric_limits<double>::quiet_NaN());
    if (std::isnan(level) || level < kLowestLevelDb || level > 0.0) {
        char stored[64] = {};
        if (ReadUserRegValue(kelm::shell::reg::kNoiseLevel, stored, sizeof stored, REG_SZ) == 0)
            kTrace("setting %s \"%s\" is not a level: %.1f dB is used", kelm::shell::reg::kNoiseLevel, stored,
                   kDefaultLevelDb);
        settings.levelDb = static_cast<float>(kDefaultLevelDb);
    } else {
        settings.levelDb = static_cast<float>(level);
    }
    settings.tailMarginMs = PauseTailMargin(settings.pauseMs);
    return settings;
}

CPauseDetector::CPauseDetector() : CPauseDetector(ReadPauseDetectSettings()) {}

CPauseDetector::CPauseDetector(DWORD pauseMs, float levelDb)
    : CPauseDetector(PauseDetectSettings{pauseMs, levelDb, PauseTailMargin(pauseMs)})
{
}

CPauseDetector::CPauseDetector(const PauseDetectSettings& settings)
    : m_demand(nullptr, 0, 0), m_dwPauseMs(settings.pauseMs), m_nTailMargin(settings.tailMarginMs)
{
    m_demand.SetADDispatcher(this);
    m_demand.GetDetectParam(&m_params);
    m_params.NonVoiceMills = settings.pauseMs;
    m_params.NonVoiceLevel = settings.levelDb;
    m_demand.SetDetectParam(&m_params);
    m_demand.SetPhraseTailMargin(m_nTailMargin);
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
    // An end before the start is a span without length, not one of four billion ms.
    if (endMs <= startMs) return 0;
    const DWORD length = endMs - startMs;
    if (m_reader.SelectDecoder(path) == nullptr) return length;
    // The consumer finds pauses in 16-bit samples only: every source is decoded to them at
    // its own rate and channels, which is what the reader gives without a target.
    KELMSOUNDINFO source{};
    if (m_reader.Open(path, &source, startMs, endMs) < 0) {
        m_reader.Close();
        return length;
    }
    KELMSOUNDINFO pcm{};
    pcm.dwSamplesPerSec = source.dwSamplesPerSec;
    pcm.dwChannels = source.dwChannels;
    pcm.dwBytesPerSample = 2;
    pcm.dwBlockAlign = pcm.dwChannels * 2;
    pcm.dwAvgBytesPerSec = pcm.dwSamplesPerSec * pcm.dwBlockAlign;
    pcm.dwCodingKind = KELM_CODING_PCM;
    if (!BeginFeed(pcm)) {
        m_reader.Close();
        return length;
    }
    // A span that gives no audio at all (it starts past the file's end) has nothing to
    // measure: the closing silence alone would read as a phrase without pause.
    bool decoded = false;
    for (;;) {
        BYTE* block = nullptr;
        const DWORD bytes = m_reader.DecodeBlock(&block);
        if (bytes == 0) break;
        decoded = true;
        ULONG fed = bytes;
        if (!FeedData(block, &fed)) break;
        if (cancel != nullptr && WaitForSingleObject(cancel, 0) == WAIT_OBJECT_0) break;
    }
    const DWORD result = EndFeed();
    m_reader.Close();
    if (!decoded) return length;
    return result >= length ? length - 1 : result;
}
