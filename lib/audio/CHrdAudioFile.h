// A thin audio file object: opens a file, writes or finds its RIFF WAVE header, and reads,
// writes and seeks in the audio data.
#pragma once

#include "lib/audio/KelmSoundInfo.h"
#include "platform/CString.h"
#include "platform/WinFile.h"
#include "platform/WinTypes.h"

/// One audio file, for the waveform display (WAV and CD audio track files) and for the main
/// program's work files. Owns its file handle; one thread at a time (callers lock).
/// Positions and sizes are 32-bit, as the WAV format is.
class CHrdAudioFile {
public:
    CHrdAudioFile();
    virtual ~CHrdAudioFile();
    CHrdAudioFile(const CHrdAudioFile&) = delete;
    CHrdAudioFile& operator=(const CHrdAudioFile&) = delete;

    /// Opens with CreateFileA's access, share and disposition; a null path keeps the stored
    /// name. 1, or -1 when a file is open already or the open fails. The data offset is 0.
    int OpenFile(const char* path, DWORD access, DWORD share, DWORD disposition);
    /// 1, or -1 when no file is open.
    int CloseFile();
    /// Stores the format (and the data size when dataBytes != 0) and writes the 44-byte PCM
    /// header at offset 0 with dataBytes as data size and dataBytes + 36 as RIFF size; the
    /// data offset becomes 44. 1, or -1 when not open or the write fails.
    int SetWavHeader(const KELMSOUNDINFO* format, DWORD dataBytes);
    /// Reads the header from the start of the file and copies the format out. A name
    /// containing ".cda" is a CD audio track (44,100 Hz stereo 16-bit, no header, the whole
    /// file is data). -1 for a file that is not RIFF WAVE, a format we cannot decode (see
    /// kelm::audio::ClassifyWave) or a failed read. The data size is limited to the file.
    int SearchWavHeader(KELMSOUNDINFO* format);
    /// Writes at the file pointer and adds to the data size; the bytes written, or -1 when
    /// not open, not opened for writing, or the write fails (the data size then counts none).
    int WriteData(const BYTE* data, DWORD bytes);
    /// Writes at the end of the file without touching the data size; as WriteData.
    int AddData(const BYTE* data, DWORD bytes);
    /// The bytes read at the file pointer (0 at the end), or -1 when not open, not opened
    /// for reading, or the read fails.
    int ReadData(BYTE* buffer, DWORD bytes);
    /// SetFilePointer with a signed 32-bit distance from FILE_BEGIN, FILE_CURRENT or
    /// FILE_END; the new position, or -1 when not open or the move fails.
    LONG SeekData(LONG distance, DWORD method);
    /// Moves to the first data byte; as SeekData.
    LONG SeekToDataHead();
    /// Makes the first byte 0xFF of the file (where an MPEG audio frame can start) the data
    /// offset and the file position; its offset, or -1 when not open or when reading fails
    /// first (the data offset is then 0).
    LONG Seek2MpgHead();

    DWORD GetDataBytes() const { return m_dwDataBytes; }
    void SetDataBytes(DWORD bytes) { m_dwDataBytes = bytes; }
    /// The size of the open file, or -1 when not open.
    LONG GetFileSize() const;
    int GetFileName(CString& name) const;
    CString GetFileName() const { return m_strFileName; }
    void SetFileName(const char* name) { m_strFileName = name; }
    BOOL IsOpened() const { return m_bOpened ? TRUE : FALSE; }
    void GetSoundInfo(KELMSOUNDINFO* format) const { *format = m_soundInfo; }
    /// Closes the file if open, deletes it and forgets the name: 1; 0 when there is no name
    /// or the delete fails (the name is then kept).
    int DeleteFileA();

private:
    kelm::platform::FileHandle m_hFile;
    bool m_bOpened = false;
    DWORD m_dwAccess = 0;
    DWORD m_dwDataBytes = 0;
    CString m_strFileName;
    KELMSOUNDINFO m_soundInfo{};
    DWORD m_dwDataOffset = 0;
};
