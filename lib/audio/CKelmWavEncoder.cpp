#include "lib/audio/CKelmWavEncoder.h"

#include "lib/audio/RiffWave.h"

using kelm::audio::kWavHeaderBytes;
using kelm::audio::MakeWavHeader;

CKelmWavEncoder::CKelmWavEncoder() = default;

CKelmWavEncoder::~CKelmWavEncoder()
{
    CloseAudioFile();
}

int CKelmWavEncoder::InitAudioEncode(const char* path, const KELMSOUNDINFO* format)
{
    if (m_bEncoding || format == nullptr) return -1;
    if (OpenAudioFile(path) != 0) return -1;
    m_format = *format;
    const auto header = MakeWavHeader(m_format, 36, kUnfinishedDataBytes);
    if (WriteAudioFile(header.data(), kWavHeaderBytes) != static_cast<int>(kWavHeaderBytes)) {
        CloseAudioFile();
        return -1;
    }
    m_dwDataBytes = 0;
    m_bEncoding = true;
    return 0;
}

int CKelmWavEncoder::Encode(const BYTE* data, DWORD bytes)
{
    if (!m_bEncoding) return -1;
    if (data == nullptr) {
        m_bEncoding = false;
        const auto header = MakeWavHeader(m_format, m_dwDataBytes + 36, m_dwDataBytes);
        const bool rewritten = OverwriteAt(0, header.data(), kWavHeaderBytes);
        CloseAudioFile();
        return rewritten ? 0 : -1;
    }
    if (WriteAudioFile(data, bytes) != static_cast<int>(bytes)) {
        // A block the disk could not take (part of it may have reached the file): the file
        // keeps the whole blocks before it, finished, so the phrases already recorded into
        // it keep their audio for every reader.
        m_bEncoding = false;
        const DWORD kept = kWavHeaderBytes + m_dwDataBytes;
        const auto header = MakeWavHeader(m_format, m_dwDataBytes + 36, m_dwDataBytes);
        if (SetAudioFilePointer(kept) == kept && SetEndOfFile(m_hFile.Get())) {
            m_qwBytes = kept;
            (void)OverwriteAt(0, header.data(), kWavHeaderBytes);
        }
        CloseAudioFile();
        return -1;
    }
    m_dwDataBytes += bytes;
    return 0;
}
