// The interface through which the recording consumer and the main program's audio workers
// write audio files: open a file for a format, take PCM blocks, finish.
#pragma once

#include <atomic>

#include "lib/audio/KelmSoundInfo.h"
#include "lib/book/CKelmQwords.h"
#include "platform/WinFile.h"
#include "platform/WinTypes.h"

/// Base of the encoders, with the file handling: owns the output file's handle and counts
/// the bytes written to it. An encoder is used by one thread at a time (the recording
/// consumer's save thread, or a worker); different encoders may run on different threads.
class CKelmAudioEncoder {
public:
    CKelmAudioEncoder();
    virtual ~CKelmAudioEncoder();
    CKelmAudioEncoder(const CKelmAudioEncoder&) = delete;
    CKelmAudioEncoder& operator=(const CKelmAudioEncoder&) = delete;

    /// Creates or truncates the file for writing (others may read it) and zeroes the byte
    /// count: 0, or -1 when a file is open already or the file cannot be created.
    virtual int OpenAudioFile(const char* path);
    /// Writes at the file pointer and adds the bytes to the count: the bytes written, or -1
    /// when no file is open or the write fails. m_dwWriteTime gets the write's duration.
    virtual int WriteAudioFile(const void* data, DWORD bytes);
    /// Moves to an offset from the start: the new position, or 0xFFFFFFFF on failure.
    virtual DWORD SetAudioFilePointer(DWORD position);
    /// Closes the file if one is open.
    virtual void CloseAudioFile();
    /// Opens `path` and prepares to encode PCM of `format`: 0 ready, -1 failed.
    virtual int InitAudioEncode(const char* path, const KELMSOUNDINFO* format) = 0;
    /// Encodes `bytes` bytes of PCM: 0 done, -1 failed (the file is then closed). Null data
    /// finishes the file and closes it; 0 only when everything reached the file.
    virtual int Encode(const BYTE* data, DWORD bytes) = 0;
    /// The byte count of the file written last, low word first (either pointer may be null).
    virtual void GetLastFileSize(DWORD* low, DWORD* high);
    /// Encoding quality, where the coding has one; the base ignores it.
    virtual void SetQuality(int quality);

    /// Duration of the last write in ms, for callers watching a slow disk.
    static std::atomic<DWORD> m_dwWriteTime;

protected:
    bool IsFileOpen() const { return m_hFile.IsValid(); }
    /// Writes over bytes already counted (a header rewritten in place): the count stays.
    /// False when no file is open or the seek or write fails.
    [[nodiscard]] bool OverwriteAt(DWORD position, const void* data, DWORD bytes);

    kelm::platform::FileHandle m_hFile;
    CKelmQwords m_qwBytes;
    bool m_bEncoding = false;
};
