/*
 * Reads an audio file through a replaceable stream, confined to a byte window whose positions
 * count from m_dwDataStart. OpenAudioFile sets the handle and the window, SetAudioFilePointer
 * places the file pointer and m_dwReadPosition together, and ReadAudioFile advances both. The
 * public operations hold m_csLock around the Core operations that derived decoders supply; the
 * file functions beneath take no lock, so they rely on the caller holding it. A file stays open
 * after a decode ends, which lets the next start on the same name reuse the handle.
 */
#include "lib/audio/CKelmAudioDecoder.h"

#include <algorithm>

#include "platform/Trace.h"
#include "platform/WinFile.h"

using kelm::platform::CriticalSectionGuard;

namespace {

// The window of a stream that reports no size (a CD track behind a driver that does not
// know it): about 58 s of CD audio.
constexpr DWORD kUnknownSizeWindow = 10240000;
// One below 0xFFFFFFFF, the value a failed seek returns, so a seek to this end cannot be mistaken
// for a failure.
constexpr DWORD kLargestWindowEnd = 4294967294u;

// "Seek場所がファイルを超えてるので補正します" ("the seek lies beyond the file: corrected"),
// in CP932 as every trace line.
constexpr char kSeekHeldTrace[] =
    "Seek\x8f\xea\x8f\x8a\x82\xaa\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x92\xb4\x82\xa6\x82\xc4\x82\xe9"
    "\x82\xcc\x82\xc5\x95\xe2\x90\xb3\x82\xb5\x82\xdc\x82\xb7";

}  // namespace

CKelmAudioDecoder::CKelmAudioDecoder() : m_pFileStream(this)
{
}

// A stream set through SetFileStream must still exist here if a file is open; with the decoder as
// its own stream, the call reaches this class's version, since the derived part is already
// destroyed.
CKelmAudioDecoder::~CKelmAudioDecoder()
{
    // The Core operations are gone by now: close the handle directly.
    if (m_hFile != INVALID_HANDLE_VALUE) m_pFileStream->OnCloseInputFile(m_hFile);
}

HANDLE CKelmAudioDecoder::OnOpenInputFile(const char* name)
{
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

BOOL CKelmAudioDecoder::OnReadInputFile(HANDLE file, void* buffer, DWORD bytes, DWORD* read)
{
    return ReadFile(file, buffer, bytes, read, nullptr);
}

DWORD CKelmAudioDecoder::OnSetInputFilePointer(HANDLE file, DWORD position)
{
    // With a high word supplied, the low word counts as unsigned: position 0x80000000 means 2 GiB.
    // With a null pointer it would be a negative distance and the seek would fail.
    LONG high = 0;
    // SetFilePointer's failure value can also be a valid low word, so the last error decides;
    // clearing it keeps an older error from being taken for this call's.
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(file, static_cast<LONG>(position), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return 0xFFFFFFFFu;
    return low;
}

DWORD CKelmAudioDecoder::OnGetFileSize(HANDLE file, DWORD* high)
{
    return ::GetFileSize(file, high);
}

void CKelmAudioDecoder::OnCloseInputFile(HANDLE file)
{
    CloseHandle(file);
}

void CKelmAudioDecoder::OnStartBuffering()
{
}

DWORD CKelmAudioDecoder::GetAudioFileSize()
{
    if (m_hFile == INVALID_HANDLE_VALUE) return 0;
    return m_dwDataEnd - m_dwDataStart;
}

DWORD CKelmAudioDecoder::ReadAudioFile(void* buffer, DWORD bytes)
{
    if (m_hFile == INVALID_HANDLE_VALUE) return 0;
    const DWORD window = m_dwDataEnd - m_dwDataStart;
    if (m_dwReadPosition >= window) return 0;
    // The check above keeps this subtraction from wrapping. With a window of 1,000 bytes and the
    // position at 900, a request for 256 reads 100.
    const DWORD wanted = std::min(bytes, window - m_dwReadPosition);
    DWORD got = 0;
    if (!m_pFileStream->OnReadInputFile(m_hFile, buffer, wanted, &got)) {
        // Closing also ends the decode, so a Core read that gets 0 here must not go on using what
        // its start set up. m_iReadError tells this 0 from the one at the window's end.
        CloseAudioFileCore();
        kelm::platform::TraceFormat("CKelmAudioDecoder-ReadError-CloseFile");
        m_iReadError = -1;
        return 0;
    }
    m_dwReadPosition += got;
    m_iReadError = 0;
    return got;
}

DWORD CKelmAudioDecoder::SetAudioFilePointer(DWORD position)
{
    if (m_hFile == INVALID_HANDLE_VALUE) return 0xFFFFFFFFu;
    const DWORD window = m_dwDataEnd - m_dwDataStart;
    if (position > window) {
        kelm::platform::TraceFormat("%s", kSeekHeldTrace);
        position = window;
    }
    const DWORD target = m_dwDataStart + position;
    if (m_pFileStream->OnSetInputFilePointer(m_hFile, target) != target) return 0xFFFFFFFFu;
    m_dwReadPosition = position;
    // Touch the first byte, so that a stream that fetches on demand (a CD drive) starts now.
    BYTE first = 0;
    DWORD got = 0;
    (void)m_pFileStream->OnReadInputFile(m_hFile, &first, 1, &got);
    // The one-byte read moved the file pointer, so it is put back to match m_dwReadPosition;
    // otherwise the next read would start one byte late.
    if (m_pFileStream->OnSetInputFilePointer(m_hFile, target) != target) return 0xFFFFFFFFu;
    return position;
}

// Opening does not seek: a new file's pointer is at byte 0 even when dataStart is larger, so the
// caller positions with SetAudioFilePointer before reading the window.
int CKelmAudioDecoder::OpenAudioFile(const char* name, DWORD dataStart, DWORD dataEnd)
{
    if (m_bMidstDecode) EndDecodeCore();
    if (m_hFile != INVALID_HANDLE_VALUE && (name == nullptr || m_strFileName != name)) CloseAudioFileCore();
    m_dwDataStart = dataStart;
    if (m_hFile == INVALID_HANDLE_VALUE) {
        if (name == nullptr) return -1;
        const HANDLE file = m_pFileStream->OnOpenInputFile(name);
        if (file == INVALID_HANDLE_VALUE || file == nullptr) return -1;
        m_hFile = file;
        m_strFileName = name;
        m_bHeaderParsed = false;
        m_dwReadPosition = 0;
        if (dataEnd != 0) {
            m_dwDataEnd = dataEnd;
        } else {
            DWORD high = 0;
            const DWORD low = m_pFileStream->OnGetFileSize(m_hFile, &high);
            if (high != 0) {
                kelm::platform::TraceFormat("!! CKelmAudioDecoder Over 4GB File!");
                m_dwDataEnd = kLargestWindowEnd;
            } else if (low == 0) {
                m_dwDataEnd = kUnknownSizeWindow;
            } else {
                m_dwDataEnd = low;
            }
        }
    } else if (dataEnd != 0) {
        m_dwDataEnd = dataEnd;
    }
    // A window that starts past its end holds nothing rather than wrapping to 4 GB.
    if (m_dwDataStart > m_dwDataEnd) m_dwDataStart = m_dwDataEnd;
    m_iReadError = 0;
    return 0;
}

// The decode ends while the file is still open. m_iReadError is left alone, so a read error can
// still be queried after the close.
void CKelmAudioDecoder::CloseAudioFileCore()
{
    EndDecodeCore();
    if (m_hFile != INVALID_HANDLE_VALUE) m_pFileStream->OnCloseInputFile(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
    m_strFileName.Empty();
    m_bHeaderParsed = false;
    m_dwReadPosition = 0;
}

// readHeader runs on every call that opens successfully; m_bHeaderParsed is not consulted here, so
// skipping a header already read is up to the callback.
bool CKelmAudioDecoder::OpenForDecode(const char* name, const std::function<bool()>& readHeader)
{
    if (OpenAudioFile(name, 0, 0) != 0) {
        kelm::platform::TraceFormat("Open file error");
        return false;
    }
    if (!readHeader()) {
        kelm::platform::TraceFormat("search head error");
        kelm::platform::TraceFormat("Decoder init error");
        return false;
    }
    return true;
}

DWORD CKelmAudioDecoder::InitAudioDecodeAndEnd(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info)
{
    CriticalSectionGuard lock(m_csLock);
    if (m_bMidstDecode) return kDecodeFailed;
    const DWORD bytes = InitAudioDecodeCore(name, startMs, endMs, info);
    // Runs after a failed start too, so EndDecodeCore must cope with a decode that was never set
    // up.
    EndDecodeCore();
    return bytes;
}

DWORD CKelmAudioDecoder::InitAudioDecode(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info)
{
    CriticalSectionGuard lock(m_csLock);
    return InitAudioDecodeCore(name, startMs, endMs, info);
}

DWORD CKelmAudioDecoder::GetNextPcm(BYTE* buffer, DWORD bytes)
{
    CriticalSectionGuard lock(m_csLock);
    return GetNextPcmCore(buffer, bytes);
}

DWORD CKelmAudioDecoder::GetPlayTime(const char* name, DWORD dataStart, DWORD dataEnd)
{
    CriticalSectionGuard lock(m_csLock);
    return GetPlayTimeCore(name, dataStart, dataEnd);
}

void CKelmAudioDecoder::EndDecode()
{
    CriticalSectionGuard lock(m_csLock);
    EndDecodeCore();
}

int CKelmAudioDecoder::IsSameFile(const char* name)
{
    CriticalSectionGuard lock(m_csLock);
    return (m_hFile != INVALID_HANDLE_VALUE && name != nullptr && m_strFileName == name) ? 1 : 0;
}

int CKelmAudioDecoder::IsMidstDecode()
{
    CriticalSectionGuard lock(m_csLock);
    return m_bMidstDecode ? 1 : 0;
}

void CKelmAudioDecoder::CloseAudioFile()
{
    CriticalSectionGuard lock(m_csLock);
    CloseAudioFileCore();
}

int CKelmAudioDecoder::GetLastReadError()
{
    CriticalSectionGuard lock(m_csLock);
    return m_iReadError;
}

int CKelmAudioDecoder::IsFileOpened()
{
    CriticalSectionGuard lock(m_csLock);
    return m_hFile != INVALID_HANDLE_VALUE ? 1 : 0;
}

void CKelmAudioDecoder::SetFileStream(IKelmAudioFileStream* stream)
{
    CriticalSectionGuard lock(m_csLock);
    // Must come before the pointer changes, because the handle belongs to the old stream and only
    // that one can close it.
    if (m_hFile != INVALID_HANDLE_VALUE) CloseAudioFileCore();
    m_pFileStream = stream != nullptr ? stream : this;
}

// Offsets count from the start of the file, not the window, and m_dwReadPosition is not updated:
// seek with SetAudioFilePointer before the next ReadAudioFile.
int64_t CKelmAudioDecoder::ReadAt(uint64_t offset, std::span<BYTE> buffer)
{
    if (m_hFile == INVALID_HANDLE_VALUE || offset > 0xFFFFFFFEu) return -1;
    const DWORD position = static_cast<DWORD>(offset);
    if (m_pFileStream->OnSetInputFilePointer(m_hFile, position) != position) return -1;
    DWORD got = 0;
    if (!m_pFileStream->OnReadInputFile(m_hFile, buffer.data(), static_cast<DWORD>(buffer.size()), &got)) return -1;
    return got;
}

DWORD CKelmAudioDecoder::RangeBytes(DWORD startMs, DWORD endMs, DWORD bytesPerSec, DWORD blockAlign)
{
    if (endMs <= startMs || blockAlign == 0) return 0;
    // For 0 to 1,000 ms at 176,400 bytes per second and a block of 4, this gives 44,100 frames;
    // the extra frame below makes the result 176,404 bytes.
    const double frames = (endMs - startMs) * 0.001 * bytesPerSec / blockAlign;
    const uint64_t wholeFrames = static_cast<uint64_t>(frames);
    if (wholeFrames == 0) return 0;
    const uint64_t bytes = uint64_t{blockAlign} * (wholeFrames + 1);
    // The 64-bit product shows an overflow, and the cap stays one below kDecodeFailed so that a
    // huge range does not read as a failure.
    return bytes >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<DWORD>(bytes);
}
