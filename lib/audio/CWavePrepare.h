// The waveform display's data side: a WAV file reduced to display points (the largest and
// smallest sample of each run of "notch" bytes, per channel), with a window of points kept
// in a queue so that scrolling reads only what comes into view.
#pragma once

#include <mutex>
#include <vector>

#include "lib/audio/CHrdAudioFile.h"
#include "lib/audio/KelmSoundInfo.h"
#include "lib/book/CHrdQueue.h"
#include "lib/book/CProtoElement.h"

/// A byte buffer with its filled length.
class CPcmData : public CProtoElement {
public:
    /// Replaces the buffer with an empty one of `bytes` capacity (none for 0 or less).
    void Allocate(int bytes);
    void Free();

    std::vector<BYTE> m_buffer;  // its size is the capacity
    int m_nFilled = 0;
};

/// One display point: where it starts in the audio data, its length, and the largest and
/// smallest value of each channel (a mono file gives its one channel twice).
class CPaintData : public CProtoElement {
public:
    DWORD m_dwStart = 0;
    DWORD m_dwLength = 0;
    int m_iMax1 = 0;
    int m_iMin1 = 0;
    int m_iMax2 = 0;
    int m_iMin2 = 0;
};

/// Reads a PCM WAV file through a lent CHrdAudioFile and serves display points. File reads
/// and appends (AddSooundData, from a recording thread) are serialised by its lock; the
/// point cache (PrepareDispData, GetNextDispData, CheckContinuity) belongs to one thread, the
/// painter's. 8-bit samples are WAV's unsigned bytes centred on 128, full scale 127.
class CWavePrepare {
public:
    CWavePrepare();
    virtual ~CWavePrepare();
    CWavePrepare(const CWavePrepare&) = delete;
    CWavePrepare& operator=(const CWavePrepare&) = delete;

    /// Forgets the cache and reads the file's format: 1, or 0 for a null file or one that is
    /// not a readable PCM WAV (nothing is read from it then).
    int SetAudioFile(CHrdAudioFile* pFile);
    /// The bytes per point; 0 or less is refused and the old notch kept. The total points
    /// (data bytes / notch, plus one for a remainder).
    int SetNotch(int nBytes);
    /// Reads up to `bytes` from `start` of the audio data (held to the data end and the
    /// buffer's capacity) into the buffer: the bytes read, 0 beyond the data, -1 without a file.
    int GetSoundData(CPcmData* pData, DWORD start, DWORD bytes);
    /// Appends data at the end of the file and counts it as audio data: the bytes written,
    /// or -1 without a file or when the write fails.
    int AddSooundData(const BYTE* pData, DWORD bytes);
    /// Holds the points firstPoint ... firstPoint + count - 1 (fewer at the end of the data),
    /// reusing those held already; the number held. Puts the walk on the first.
    int PrepareDispData(DWORD firstPoint, int count);
    /// The next held point's largest pair (maxima != 0) or smallest pair (channel 1, channel
    /// 2): 1, or -1 after the last.
    int GetNextDispData(int maxima, int* pFirst, int* pSecond);
    /// Computes the point of `bytes` from `start`: 1, or 0 when nothing could be read.
    int GetMaxMinData(DWORD start, int bytes, CPaintData* pPoint);
    /// The same, giving the largest (maxima != 0) or smallest pair.
    int GetMaxMinData(int maxima, DWORD start, int bytes, int* pFirst, int* pSecond);
    /// 1 when the held points follow each other without a gap (an empty cache too).
    int CheckContinuity();
    DWORD GetTotalPointNum();
    DWORD GetTotalBytes();
    KELMSOUNDINFO GetSoundInfo();
    /// 127 for 8-bit, else 32,767.
    int GetMaxDataValue();
    int GetNotch();
    /// The first held point and the number held.
    DWORD GetFirstPoint() const { return m_dwFirstPoint; }
    int GetHeldPoints() const { return m_nHeldPoints; }

    /// Largest and smallest values of a buffer per channel (mode 1: largest only, -1:
    /// smallest only, 0: both). Whole frames only.
    static void ExtractMaxMinData(const BYTE* data, int bytes, int channels, int bytesPerSample, int mode,
                                  CPaintData* pPoint);

private:
    /// Reads point `index` into `point`: its length in bytes, 0 when nothing was read.
    int ReadPoint(DWORD index, CPaintData* point);
    CPaintData* TakeEmpty();
    void ReleaseAllPoints();
    void CountPointsLocked();

    CHrdQueue m_queue;
    CPcmData m_readBuffer;  // one notch, the cache's thread only
    CPaintData m_scratch;
    KELMSOUNDINFO m_format{};
    std::mutex m_lock;  // the file, the format, the notch and the totals
    CHrdAudioFile* m_pFile = nullptr;
    DWORD m_dwTotalPoints = 0;
    DWORD m_dwFirstPoint = 0;
    int m_nHeldPoints = 0;
    int m_nNotch = 0;
    int m_nLastBytes = 0;
    bool m_bRebuild = true;
    bool m_bWalkStarts = false;
};
