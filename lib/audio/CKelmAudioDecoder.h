// The base of every audio decoder: the open file, the byte window of the file that holds
// the audio, a read position inside it and the lock that makes the public operations safe
// to call from the playing thread and from a thread that asks for durations.
#pragma once

#include <functional>
#include <span>

#include "lib/audio/IKelmAudioFileStream.h"
#include "lib/audio/KelmSoundInfo.h"
#include "platform/CString.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// Base of the decoders. Holds at most one open file (opening another name closes the
/// first); reads go through an IKelmAudioFileStream, by default the decoder's own file
/// calls. A decoder implements the four Core operations; the public operations wrap them
/// under the decoder's lock. Byte positions are 32-bit, as in the file formats.
class CKelmAudioDecoder : public IKelmAudioFileStream {
public:
    /// Failure value of InitAudioDecode and of the Core start (-1 as an unsigned value).
    static constexpr DWORD kDecodeFailed = 0xFFFFFFFFu;

    CKelmAudioDecoder();
    /// Closes the file (a derived decoder ends its decode in its own destructor).
    ~CKelmAudioDecoder() override;
    CKelmAudioDecoder(const CKelmAudioDecoder&) = delete;
    CKelmAudioDecoder& operator=(const CKelmAudioDecoder&) = delete;

    // IKelmAudioFileStream over the file layer: shared reading of an existing file.
    HANDLE OnOpenInputFile(const char* name) override;
    BOOL OnReadInputFile(HANDLE file, void* buffer, DWORD bytes, DWORD* read) override;
    DWORD OnSetInputFilePointer(HANDLE file, DWORD position) override;
    DWORD OnGetFileSize(HANDLE file, DWORD* high) override;
    void OnCloseInputFile(HANDLE file) override;
    void OnStartBuffering() override;

    /// Bytes in the data window; 0 without a file.
    virtual DWORD GetAudioFileSize();
    /// Reads at the file position, at most to the window's end; the bytes read, 0 at the
    /// end, without a file or after a failed read (which closes the file and sets the read
    /// error to -1).
    virtual DWORD ReadAudioFile(void* buffer, DWORD bytes);
    /// Moves to `position` bytes into the window (held at the window's end): the position
    /// reached, or 0xFFFFFFFF without a file or when the move fails.
    virtual DWORD SetAudioFilePointer(DWORD position);
    /// Ends a decode in progress, closes an open file of another name, opens `name` when no
    /// file is open and sets the window: [dataStart, dataEnd), where a dataEnd of 0 means
    /// the file's size (a size of 0, as a stream may report for a CD track, gives
    /// 10,240,000; 4 GiB or more gives 4,294,967,294). 0, or -1 when the open fails.
    virtual int OpenAudioFile(const char* name, DWORD dataStart, DWORD dataEnd);
    /// Opens the file, reads its header once, fills *info with the decoded PCM format and
    /// positions at startMs; the PCM bytes in [startMs, endMs] (endMs 0: to the end), or
    /// kDecodeFailed with nothing set up.
    virtual DWORD InitAudioDecodeCore(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info) = 0;
    /// Up to `bytes` of PCM in whole sample frames; 0 at the end or on failure.
    virtual DWORD GetNextPcmCore(BYTE* buffer, DWORD bytes) = 0;
    /// The file's duration in ms; 0 when it cannot be read as this decoder's kind.
    virtual DWORD GetPlayTimeCore(const char* name, DWORD dataStart, DWORD dataEnd) = 0;
    /// Releases what the Core start set up and clears the decoding mark.
    virtual void EndDecodeCore() = 0;
    /// Ends decoding and closes the file.
    virtual void CloseAudioFileCore();
    /// Format and length of a range without keeping the decode: the Core start, then its
    /// end. While a decode is set up it touches nothing and returns kDecodeFailed.
    virtual DWORD InitAudioDecodeAndEnd(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info);
    /// The Core start under the lock: the PCM bytes of the range, or kDecodeFailed.
    virtual DWORD InitAudioDecode(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info);
    /// The Core read under the lock: up to `bytes` bytes of PCM (whole frames), the bytes
    /// written. DecoderFrameSource (AudioStages.h) reads it in frames.
    virtual DWORD GetNextPcm(BYTE* buffer, DWORD bytes);
    virtual DWORD GetPlayTime(const char* name, DWORD dataStart, DWORD dataEnd);
    virtual void EndDecode();
    /// 1 when the open file's name is `name` (byte comparison), else 0.
    virtual int IsSameFile(const char* name);
    /// Nonzero while a decode is set up.
    virtual int IsMidstDecode();
    virtual void CloseAudioFile();
    /// 0, or -1 after a failed read (until the next successful one or open).
    virtual int GetLastReadError();
    /// 1 when a file is open.
    virtual int IsFileOpened();

    /// Replaces the file stream (null: the decoder's own); a file open through the old one
    /// is closed first.
    void SetFileStream(IKelmAudioFileStream* stream);

protected:
    /// How a Core start that reads a header begins: opens `name`, then reads the header
    /// with readHeader (called only when the file opened). False, traced "Open file error",
    /// or "search head error" and "Decoder init error", when either fails.
    bool OpenForDecode(const char* name, const std::function<bool()>& readHeader);
    /// Reads at an absolute file offset through the stream (header parsing): the bytes
    /// read (fewer at the end), or -1 without a file or on failure. Moves the file position.
    int64_t ReadAt(uint64_t offset, std::span<BYTE> buffer);
    /// The PCM bytes of [startMs, endMs] for a format: block align x (q + 1), with q the
    /// whole frames in the range, or 0 when q is 0 or the end is not after the start.
    static DWORD RangeBytes(DWORD startMs, DWORD endMs, DWORD bytesPerSec, DWORD blockAlign);

    IKelmAudioFileStream* m_pFileStream;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    CString m_strFileName;
    int m_iReadError = 0;
    DWORD m_dwDataStart = 0;
    DWORD m_dwDataEnd = 0;
    DWORD m_dwReadPosition = 0;
    bool m_bHeaderParsed = false;
    bool m_bMidstDecode = false;
    CRITICAL_SECTION m_csLock;
};
