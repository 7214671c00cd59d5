#include "app/dialogs/CAudioSourceReader.h"

#include "lib/audio/CKelmMp3MulDec.h"
#include "lib/audio/CKelmWavDecoder.h"
#include "platform/CodePage.h"

namespace {

bool IsMpegName(std::string_view name)
{
    using kelm::platform::EndsNoCase;
    return EndsNoCase(name, ".mp3") || EndsNoCase(name, ".mp2") || EndsNoCase(name, ".mpg");
}

bool IsMpegKind(DWORD kind) { return kind == KELM_CODING_MP3 || kind == KELM_CODING_MPEG; }

}  // namespace

CAudioSourceReader::CAudioSourceReader() = default;
CAudioSourceReader::~CAudioSourceReader() { Close(); }

std::unique_ptr<CKelmAudioDecoder> CAudioSourceReader::DecoderFor(LPCSTR path)
{
    const std::string_view name(path ? path : "");
    if (IsMpegName(name)) return std::make_unique<CKelmMp3MulDec>();
    if (!kelm::platform::EndsNoCase(name, ".wav")) return nullptr;
    auto wav = std::make_unique<CKelmWavDecoder>();
    if (wav->GetPlayTime(path, 0, 0) != 0) return wav;
    // A ".wav" the WAV decoder cannot time may hold MPEG audio in RIFF.
    auto mpeg = std::make_unique<CKelmMp3MulDec>();
    if (mpeg->GetPlayTime(path, 0, 0) != 0) return mpeg;
    return wav;
}

int CAudioSourceReader::Open(LPCSTR path, KELMSOUNDINFO* info, DWORD startMs, DWORD endMs)
{
    Close();
    if (info) *info = KELMSOUNDINFO{};
    auto decoder = DecoderFor(path);
    if (!decoder) return -1;
    KELMSOUNDINFO format{};
    const DWORD bytes = decoder->InitAudioDecode(path, startMs, endMs, &format);
    if (bytes == CKelmAudioDecoder::kDecodeFailed) return -1;
    m_pDecoder = std::move(decoder);
    m_info = format;
    if (info) *info = format;
    DWORD length = bytes;
    const bool window = startMs != 0 || endMs != 0;
    if (window && format.dwBlockLength != 0 && length % format.dwBlockLength != 0)
        length += format.dwBlockLength - length % format.dwBlockLength;
    return length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(length);
}

void CAudioSourceReader::Close()
{
    if (!m_pDecoder) return;
    m_pDecoder->EndDecode();
    m_pDecoder->CloseAudioFile();
    m_pDecoder.reset();
    m_info = KELMSOUNDINFO{};
}

int CAudioSourceReader::IsSameFormat(const KELMSOUNDINFO* info) const
{
    if (!m_pDecoder || !info) return 0;
    const bool same = info->dwCodingKind == m_info.dwCodingKind && info->dwSamplesPerSec == m_info.dwSamplesPerSec &&
                      info->dwChannels == m_info.dwChannels && info->dwBytesPerSample == m_info.dwBytesPerSample &&
                      (!IsMpegKind(m_info.dwCodingKind) || info->dwBitRate == m_info.dwBitRate);
    return same ? 1 : 0;
}

DWORD CAudioSourceReader::GetPlayTime(LPCSTR path, DWORD startMs, DWORD endMs)
{
    auto decoder = DecoderFor(path);
    return decoder ? decoder->GetPlayTime(path, startMs, endMs) : 0;
}
