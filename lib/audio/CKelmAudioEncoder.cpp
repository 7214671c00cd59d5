/*
 * Handles an encoder's output file: opening zeroes a 64-bit byte count, sequential writes add to
 * it, and OverwriteAt patches earlier bytes without counting them again.
 */
#include "lib/audio/CKelmAudioEncoder.h"

#include "platform/WinSync.h"

// Shared by all encoders, so it holds whichever write finished last on any thread.
std::atomic<DWORD> CKelmAudioEncoder::m_dwWriteTime{0};

CKelmAudioEncoder::CKelmAudioEncoder() = default;

CKelmAudioEncoder::~CKelmAudioEncoder() = default;

int CKelmAudioEncoder::OpenAudioFile(const char* path)
{
    if (IsFileOpen() || path == nullptr) return -1;
    m_hFile.Reset(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
    if (!IsFileOpen()) return -1;
    m_qwBytes = 0u;
    return 0;
}

int CKelmAudioEncoder::WriteAudioFile(const void* data, DWORD bytes)
{
    if (!IsFileOpen()) return -1;
    const DWORD started = GetTickCount();
    DWORD written = 0;
    const BOOL ok = WriteFile(m_hFile.Get(), data, bytes, &written, nullptr);
    m_dwWriteTime = GetTickCount() - started;
    // Counted before the result is checked, so bytes reported by a failed write are included.
    m_qwBytes += written;
    if (!ok) return -1;
    return static_cast<int>(written);
}

DWORD CKelmAudioEncoder::SetAudioFilePointer(DWORD position)
{
    if (!IsFileOpen()) return INVALID_SET_FILE_POINTER;
    LONG high = 0;
    return SetFilePointer(m_hFile.Get(), static_cast<LONG>(position), &high, FILE_BEGIN);
}

// Leaves the file pointer just after the patch; seek to the end before appending more.
bool CKelmAudioEncoder::OverwriteAt(DWORD position, const void* data, DWORD bytes)
{
    if (SetAudioFilePointer(position) != position) return false;
    DWORD written = 0;
    return WriteFile(m_hFile.Get(), data, bytes, &written, nullptr) && written == bytes;
}

// The byte count survives the close, so GetLastFileSize still works until the next successful
// open.
void CKelmAudioEncoder::CloseAudioFile()
{
    m_hFile.Reset();
}

void CKelmAudioEncoder::GetLastFileSize(DWORD* low, DWORD* high)
{
    if (low != nullptr) *low = m_qwBytes.m_qwValue.dwLow;
    if (high != nullptr) *high = m_qwBytes.m_qwValue.dwHigh;
}

void CKelmAudioEncoder::SetQuality(int)
{
}
