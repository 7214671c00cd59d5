/*
 * Turns 16-bit PCM blocks into an MP3 file: InitAudioEncode opens the file and sets up m_glue,
 * Encode feeds it blocks, and a call with null data finishes. The glue hands its frames back
 * through a sink to WriteFrames, which passes them to the file. m_bEncoding is set once a start
 * has fully succeeded, and Encode clears it at the finish or the first error, closing the file
 * too.
 */
#include "lib/audio/CKelmMp3UchEnc.h"

#include "platform/Trace.h"

using namespace kelm::audio;

CKelmMp3UchEnc::CKelmMp3UchEnc() = default;

CKelmMp3UchEnc::~CKelmMp3UchEnc()
{
    CloseAudioFile();
}

int CKelmMp3UchEnc::InitAudioEncode(const char* path, const KELMSOUNDINFO* format)
{
    // Refused before anything is touched, so the running encoding and its file go on.
    if (m_bEncoding) {
        kelm::platform::TraceFormat("! Error InitAudioEncode: already encoding");
        return -1;
    }
    if (format == nullptr) return -1;
    if (OpenAudioFile(path) != 0) {
        kelm::platform::TraceFormat("! Error OpenAudioFile");
        return -1;
    }
    const int mode = format->dwChannels == 1 ? kMp3ModeMono : kMp3ModeStereo;
    const bool pcmAccepted = format->dwBytesPerSample == 2 && (format->dwChannels == 1 || format->dwChannels == 2);
    // A refused format skips Setup: 6 channels, given stereo mode above, never reach the glue.
    if (!pcmAccepted || m_glue.Setup(format->dwSamplesPerSec, format->dwBitRate, mode, m_iQuality) != kMp3ParamsOk) {
        kelm::platform::TraceFormat("! Error MP3EncodeInit");
        CloseAudioFile();
        return -1;
    }
    m_bEncoding = true;
    return 0;
}

int CKelmMp3UchEnc::Encode(const BYTE* data, DWORD bytes)
{
    if (!m_bEncoding) {
        CloseAudioFile();
        return -1;
    }
    const Mp3EncodeGlue::Sink sink = [this](std::span<const BYTE> frames) { return WriteFrames(frames); };
    // Only a null pointer finishes; a non-null block of 0 bytes is fed like any other.
    if (data == nullptr) {
        m_bEncoding = false;
        const bool finished = m_glue.Finish(sink);
        CloseAudioFile();
        if (!finished) kelm::platform::TraceFormat("! Error MP3 finish: the file is incomplete");
        return finished ? 0 : -1;
    }
    if (!m_glue.Feed(std::span<const BYTE>(data, bytes), sink)) {
        kelm::platform::TraceFormat("! Error MP3 encode");
        EndEncoding();
        return -1;
    }
    return 0;
}

void CKelmMp3UchEnc::SetQuality(int quality)
{
    switch (quality) {
    case kMp3QualityMiddle:
        m_iQuality = kMp3QualityMiddle;
        kelm::platform::TraceFormat("MP3 quality: middle");
        break;
    case kMp3QualityFast:
        m_iQuality = kMp3QualityFast;
        kelm::platform::TraceFormat("MP3 quality: fast");
        break;
    default:
        m_iQuality = kMp3QualityHigh;
        kelm::platform::TraceFormat("MP3 quality: high");
        break;
    }
}

bool CKelmMp3UchEnc::WriteFrames(std::span<const BYTE> frames)
{
    // A short write counts as failure: 400 of 417 bytes written returns false to the glue.
    return WriteAudioFile(frames.data(), static_cast<DWORD>(frames.size())) == static_cast<int>(frames.size());
}

void CKelmMp3UchEnc::EndEncoding()
{
    m_bEncoding = false;
    m_glue.Release();
    CloseAudioFile();
}
