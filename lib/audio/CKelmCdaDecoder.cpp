/*
 * Serves raw CD audio as PCM through the base decoder's stream. Each file hook first asks whether
 * the path or handle is a disc track and otherwise falls back to the base. A decode begins with
 * InitAudioDecodeCore, which opens, fills the format and seeks; GetNextPcmCore then reads whole
 * frames until EndDecodeCore clears the shared m_bMidstDecode flag.
 */
#include "lib/audio/CKelmCdaDecoder.h"

#include "platform/CdAudio.h"
#include "platform/WinFile.h"

CKelmCdaDecoder::CKelmCdaDecoder() = default;

CKelmCdaDecoder::~CKelmCdaDecoder()
{
    CloseAudioFileCore();
}

HANDLE CKelmCdaDecoder::OnOpenInputFile(const char* name)
{
    if (kelm::platform::IsCdDiscTrackPath(name)) return kelm::platform::OpenCdAudioTrack(name);
    return CKelmAudioDecoder::OnOpenInputFile(name);
}

BOOL CKelmCdaDecoder::OnReadInputFile(HANDLE file, void* buffer, DWORD bytes, DWORD* read)
{
    if (kelm::platform::IsCdAudioTrackHandle(file)) return kelm::platform::ReadCdAudioTrack(file, buffer, bytes, read);
    return CKelmAudioDecoder::OnReadInputFile(file, buffer, bytes, read);
}

DWORD CKelmCdaDecoder::OnSetInputFilePointer(HANDLE file, DWORD position)
{
    if (kelm::platform::IsCdAudioTrackHandle(file))
        return kelm::platform::SetCdAudioTrackPointer(file, position) ? position : 0xFFFFFFFFu;
    return CKelmAudioDecoder::OnSetInputFilePointer(file, position);
}

DWORD CKelmCdaDecoder::OnGetFileSize(HANDLE file, DWORD* high)
{
    uint64_t size = 0;
    // A disc track's size is computed in 64 bits and split as Win32 does; on failure *high is left
    // untouched.
    if (!kelm::platform::IsCdAudioTrackHandle(file)) return CKelmAudioDecoder::OnGetFileSize(file, high);
    if (!kelm::platform::GetCdAudioTrackSize(file, &size)) return INVALID_FILE_SIZE;
    if (high) *high = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

DWORD CKelmCdaDecoder::InitAudioDecodeCore(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info)
{
    if (OpenAudioFile(name, 0, 0) != 0) return kDecodeFailed;
    m_bMidstDecode = true;
    if (info != nullptr) {
        info->dwSamplesPerSec = 44100;
        info->dwChannels = 2;
        info->dwBytesPerSample = 2;
        info->dwBlockAlign = 4;
        info->dwAvgBytesPerSec = kBytesPerSecond;
        info->dwBitRate = 8 * kBytesPerSecond;
        info->dwCodingKind = KELM_CODING_CDDA;
    }
    // The product needs 64 bits: in 32 it would wrap from 24,348 ms on.
    DWORD start = static_cast<DWORD>(uint64_t(startMs) * kBytesPerSecond / 1000);
    // Rounds up to a whole frame, or the channels would be misaligned: 3 ms gives 529, which
    // becomes 532.
    if (start % 4 != 0) start += 4 - start % 4;
    m_pFileStream->OnStartBuffering();
    // Landing anywhere else counts as failure; the flag is already set, so it must be cleared
    // here.
    if (SetAudioFilePointer(start) != start) {
        EndDecodeCore();
        return kDecodeFailed;
    }
    if (endMs == 0) return GetAudioFileSize() - start;
    return RangeBytes(startMs, endMs, kBytesPerSecond, 4);
}

DWORD CKelmCdaDecoder::GetNextPcmCore(BYTE* buffer, DWORD bytes)
{
    if (!m_bMidstDecode) return 0;
    // A request below 4 bytes becomes 0.
    const DWORD got = ReadAudioFile(buffer, bytes - bytes % 4);
    return got - got % 4;  // a stray byte at the end of the track is not a sample frame
}

DWORD CKelmCdaDecoder::GetPlayTimeCore(const char* name, DWORD dataStart, DWORD dataEnd)
{
    if (OpenAudioFile(name, dataStart, dataEnd) != 0) return 0;
    return static_cast<DWORD>(uint64_t(GetAudioFileSize()) * 1000 / kBytesPerSecond);
}

void CKelmCdaDecoder::EndDecodeCore()
{
    // Later GetNextPcmCore calls return 0 until another successful start.
    m_bMidstDecode = false;
}
