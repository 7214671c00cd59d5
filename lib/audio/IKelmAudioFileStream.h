// How a decoder reaches the bytes of its file, so that a caller can put another source
// (a CD drive's track, a test's failing stream) under any decoder.
#pragma once

#include "platform/WinTypes.h"

/// File access for a decoder. The decoder calls these on whatever thread calls it, always
/// under its own lock; a stream lent through SetFileStream stays the caller's and must
/// outlive the decoder's use of it. Handles are the stream's own values.
class IKelmAudioFileStream {
public:
    virtual ~IKelmAudioFileStream() = default;
    /// Opens `name` (CP932) for reading; a handle, or INVALID_HANDLE_VALUE.
    virtual HANDLE OnOpenInputFile(const char* name) = 0;
    /// Reads up to `bytes` at the file position; nonzero on success (*read 0 at the end).
    virtual BOOL OnReadInputFile(HANDLE file, void* buffer, DWORD bytes, DWORD* read) = 0;
    /// Moves to `position` from the start; the new position, or 0xFFFFFFFF on failure.
    virtual DWORD OnSetInputFilePointer(HANDLE file, DWORD position) = 0;
    /// The size's low word; the high word to *high when given.
    virtual DWORD OnGetFileSize(HANDLE file, DWORD* high) = 0;
    virtual void OnCloseInputFile(HANDLE file) = 0;
    /// Called before a decode starts reading; nothing by default.
    virtual void OnStartBuffering() = 0;
};
