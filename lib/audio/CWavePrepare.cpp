/*
 * Cuts the PCM data of a WAV file into points of one notch of bytes each, and keeps the minimum
 * and maximum per channel of a window of consecutive points. A file and a notch must both be set
 * before there are points. PrepareDispData then moves the window, reading through ReadPoint,
 * GetSoundData and ExtractMaxMinData, and GetNextDispData walks the result from its first point.
 * The lock covers the file, format, notch and point count; the queue, window start and walk flag
 * are used outside it, so calls that touch them must not overlap.
 */
#include "lib/audio/CWavePrepare.h"

#include <algorithm>

#include "platform/ByteCodec.h"

// The buffer's size is the read limit in GetSoundData, while m_nFilled counts the bytes the last
// read delivered. A negative size gives an empty buffer.
void CPcmData::Allocate(int bytes)
{
    m_buffer.assign(static_cast<size_t>(std::max(0, bytes)), 0);
    m_buffer.shrink_to_fit();
    m_nFilled = 0;
}

void CPcmData::Free()
{
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_nFilled = 0;
}

CWavePrepare::CWavePrepare() = default;

CWavePrepare::~CWavePrepare()
{
    m_queue.ClearQueue(1);
}

// A refused or null file leaves the object without a file, with a zeroed format and no points.
// Only 8- or 16-bit PCM with one or two channels is accepted, as ExtractMaxMinData decodes nothing
// else.
int CWavePrepare::SetAudioFile(CHrdAudioFile* pFile)
{
    ReleaseAllPoints();
    std::lock_guard<std::mutex> guard(m_lock);
    m_pFile = nullptr;
    m_format = KELMSOUNDINFO{};
    m_bRebuild = true;
    CountPointsLocked();
    if (!pFile) return 0;
    KELMSOUNDINFO format{};
    if (pFile->SearchWavHeader(&format) < 0 || format.dwCodingKind != KELM_CODING_PCM ||
        (format.dwBytesPerSample != 1 && format.dwBytesPerSample != 2) || format.dwChannels < 1 || format.dwChannels > 2)
        return 0;
    m_pFile = pFile;
    m_format = format;
    CountPointsLocked();
    return 1;
}

// The caller must hold m_lock. A remainder makes one more, shorter point: 1000 bytes at a notch of
// 300 give 4 points, the last of 100 bytes.
void CWavePrepare::CountPointsLocked()
{
    const DWORD bytes = m_pFile ? m_pFile->GetDataBytes() : 0;
    if (m_nNotch <= 0) {
        m_dwTotalPoints = 0;
        m_nLastBytes = 0;
        return;
    }
    const DWORD notch = static_cast<DWORD>(m_nNotch);
    m_nLastBytes = static_cast<int>(bytes % notch);
    m_dwTotalPoints = bytes / notch + (m_nLastBytes ? 1 : 0);
}

// A value of 0 or less, or the current one, leaves the notch and the held points alone, but the
// points are still counted again. The read buffer is sized to the notch so that ReadPoint can
// fetch a whole point in one read.
int CWavePrepare::SetNotch(int nBytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (nBytes > 0 && nBytes != m_nNotch) {
        m_nNotch = nBytes;
        m_readBuffer.Allocate(nBytes);
        m_bRebuild = true;
    }
    CountPointsLocked();
    return static_cast<int>(std::min<DWORD>(m_dwTotalPoints, 0x7FFFFFFF));
}

// Returns the bytes read, 0 at or past the end of the data, and -1 on failure. The request is cut
// to the data left and to the buffer's size.
int CWavePrepare::GetSoundData(CPcmData* pData, DWORD start, DWORD bytes)
{
    if (!pData) return -1;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pFile) return -1;
    pData->m_nFilled = 0;
    const DWORD total = m_pFile->GetDataBytes();
    if (start >= total) return 0;
    bytes = std::min({bytes, total - start, static_cast<DWORD>(pData->m_buffer.size())});
    if (bytes == 0) return 0;
    // The second seek is relative, so the position must first be put at the start of the sample
    // data.
    if (m_pFile->SeekToDataHead() < 0 || m_pFile->SeekData(static_cast<LONG>(start), FILE_CURRENT) < 0) return -1;
    const int read = m_pFile->ReadData(pData->m_buffer.data(), bytes);
    if (read < 0) return -1;
    pData->m_nFilled = read;
    return read;
}

int CWavePrepare::AddSooundData(const BYTE* pData, DWORD bytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pFile || (!pData && bytes)) return -1;
    const int written = m_pFile->AddData(pData, bytes);
    if (written < 0) return -1;
    // Only the bytes really written are added to the data size, so a partial write is counted
    // correctly.
    m_pFile->SetDataBytes(m_pFile->GetDataBytes() + static_cast<DWORD>(written));
    CountPointsLocked();
    return written;
}

// A positive mode fills the maxima only, a negative one the minima only, and 0 both; the other
// fields stay untouched. Bytes after the last whole frame are ignored: 10 bytes of 16-bit stereo
// make 2 frames of 4 bytes.
void CWavePrepare::ExtractMaxMinData(const BYTE* data, int bytes, int channels, int bytesPerSample, int mode,
                                     CPaintData* pPoint)
{
    const int largest = bytesPerSample == 1 ? 127 : 32767;
    // Each extreme starts at the opposite end so that the first sample replaces it. Without a
    // whole frame these start values are returned, with the maximum below the minimum.
    int maxima[2] = {-largest, -largest};
    int minima[2] = {largest, largest};
    const int frameBytes = channels * bytesPerSample;
    const int frames = frameBytes > 0 ? bytes / frameBytes : 0;
    for (int frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels && channel < 2; ++channel) {
            const BYTE* sample = data + static_cast<ptrdiff_t>(frame) * frameBytes + channel * bytesPerSample;
            // 8-bit samples are unsigned around 128, so byte 0 becomes -128 and byte 128 becomes
            // 0; 16-bit samples are signed little-endian.
            const int value = bytesPerSample == 1 ? static_cast<int>(*sample) - 128
                                                  : static_cast<int16_t>(kelm::platform::LoadLe16(sample));
            if (mode >= 0) maxima[channel] = std::max(maxima[channel], value);
            if (mode <= 0) minima[channel] = std::min(minima[channel], value);
        }
    // Mono is copied to the second channel, so both pairs of fields are valid for either format.
    if (channels == 1) {
        maxima[1] = maxima[0];
        minima[1] = minima[0];
    }
    if (mode >= 0) {
        pPoint->m_iMax1 = maxima[0];
        pPoint->m_iMax2 = maxima[1];
    }
    if (mode <= 0) {
        pPoint->m_iMin1 = minima[0];
        pPoint->m_iMin2 = minima[1];
    }
}

int CWavePrepare::ReadPoint(DWORD index, CPaintData* point)
{
    int notch = 0;
    KELMSOUNDINFO format{};
    {
        // The values are copied and the lock released before GetSoundData, which takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> guard(m_lock);
        notch = m_nNotch;
        format = m_format;
    }
    if (notch <= 0) return 0;
    // The product is formed in 64 bits because 32 could wrap to a wrong offset: point 1048576 at a
    // notch of 4096 starts at 4294967296 and is refused.
    const unsigned long long start = static_cast<unsigned long long>(index) * static_cast<unsigned>(notch);
    if (start > 0xFFFFFFFFull) return 0;
    const int read = GetSoundData(&m_readBuffer, static_cast<DWORD>(start), static_cast<DWORD>(notch));
    if (read <= 0) return 0;
    point->m_dwStart = static_cast<DWORD>(start);
    point->m_dwLength = static_cast<DWORD>(read);
    ExtractMaxMinData(m_readBuffer.m_buffer.data(), read, static_cast<int>(format.dwChannels),
                      static_cast<int>(format.dwBytesPerSample), 0, point);
    return read;
}

int CWavePrepare::GetMaxMinData(DWORD start, int bytes, CPaintData* pPoint)
{
    if (!pPoint || bytes <= 0) return 0;
    // A buffer of its own allows any length and leaves the notch-sized one alone.
    CPcmData buffer;
    buffer.Allocate(bytes);
    const int read = GetSoundData(&buffer, start, static_cast<DWORD>(bytes));
    if (read <= 0) return 0;
    const KELMSOUNDINFO format = GetSoundInfo();
    pPoint->m_dwStart = start;
    pPoint->m_dwLength = static_cast<DWORD>(read);
    ExtractMaxMinData(buffer.m_buffer.data(), read, static_cast<int>(format.dwChannels),
                      static_cast<int>(format.dwBytesPerSample), 0, pPoint);
    return 1;
}

int CWavePrepare::GetMaxMinData(int maxima, DWORD start, int bytes, int* pFirst, int* pSecond)
{
    // On failure the caller's outputs keep their old values.
    if (!GetMaxMinData(start, bytes, &m_scratch)) return 0;
    if (pFirst) *pFirst = maxima ? m_scratch.m_iMax1 : m_scratch.m_iMin1;
    if (pSecond) *pSecond = maxima ? m_scratch.m_iMax2 : m_scratch.m_iMin2;
    return 1;
}

// The point still belongs to the caller and must go back to the queue, as a held point or through
// AddEmptyElement. A reused one may carry old values, which a successful ReadPoint overwrites.
CPaintData* CWavePrepare::TakeEmpty()
{
    if (CProtoElement* pooled = m_queue.GetSetElement(1)) return static_cast<CPaintData*>(pooled);
    return new CPaintData;  // owned by the queue once added
}

void CWavePrepare::ReleaseAllPoints()
{
    m_queue.ReleaseAllElement(1, 0);
    m_nHeldPoints = 0;
}

// Returns the number of points now held, which may be less than count at the end of the data or
// after a failed read.
int CWavePrepare::PrepareDispData(DWORD firstPoint, int count)
{
    DWORD total = 0;
    bool rebuild = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        total = m_dwTotalPoints;
        rebuild = m_bRebuild;
        // Read and cleared under one lock, so a rebuild asked for after this waits for the next
        // call instead of being lost.
        m_bRebuild = false;
    }
    m_bWalkStarts = true;
    if (firstPoint >= total || count <= 0) {
        ReleaseAllPoints();
        m_dwFirstPoint = firstPoint;
        return 0;
    }
    // Cutting to the points left also keeps firstPoint + wanted from overflowing.
    const DWORD wanted = std::min<DWORD>(static_cast<DWORD>(count), total - firstPoint);
    const DWORD end = firstPoint + wanted;
    const DWORD heldEnd = m_dwFirstPoint + static_cast<DWORD>(m_nHeldPoints);
    // Windows that only touch share no point and are read afresh. With 100 to 149 held, a request
    // for 50 points from 120 drops 100 to 119 and reads only 150 to 169.
    if (rebuild || m_nHeldPoints == 0 || end <= m_dwFirstPoint || heldEnd <= firstPoint) {
        ReleaseAllPoints();
    } else {
        // Keep the overlap: drop what lies outside the new window, then add at both ends.
        DWORD first = m_dwFirstPoint;
        DWORD last = heldEnd;
        for (; first < firstPoint; ++first) m_queue.ReleaseElement(1, 0);
        for (; last > end; --last) m_queue.ReleaseTailElement(1, 0);
        bool broken = false;
        // Goes backwards from the first held point so that the queue stays consecutive after each
        // insertion.
        while (first > firstPoint && !broken) {
            CPaintData* point = TakeEmpty();
            if (ReadPoint(first - 1, point) <= 0) {
                m_queue.AddEmptyElement(point);
                broken = true;
                break;
            }
            m_queue.AddTopElement(point);
            --first;
        }
        while (last < end && !broken) {
            CPaintData* point = TakeEmpty();
            const int read = ReadPoint(last, point);
            if (read <= 0) {
                m_queue.AddEmptyElement(point);
                break;
            }
            m_queue.AddElement(point);
            ++last;
            if (read < GetNotch()) break;
        }
        // A failed read at the front leaves the window without its first points, so all are
        // dropped and the fill below starts again from firstPoint.
        if (broken) ReleaseAllPoints();
    }
    if (m_queue.GetQueueCount() == 0) {
        // Filling stops after the first point shorter than a notch: it is the data's last.
        for (DWORD index = firstPoint; index < end; ++index) {
            CPaintData* point = TakeEmpty();
            const int read = ReadPoint(index, point);
            if (read <= 0) {
                m_queue.AddEmptyElement(point);
                break;
            }
            m_queue.AddElement(point);
            if (read < GetNotch()) break;
        }
    }
    m_dwFirstPoint = firstPoint;
    m_nHeldPoints = static_cast<int>(m_queue.GetQueueCount());
    return m_nHeldPoints;
}

// Each call moves on one point, so reading both maxima and minima takes two walks, with
// PrepareDispData in between to restart. Returns -1 when no point is left.
int CWavePrepare::GetNextDispData(int maxima, int* pFirst, int* pSecond)
{
    CProtoElement* item = m_bWalkStarts ? m_queue.GetTopElement() : m_queue.GetNextElement();
    m_bWalkStarts = false;
    if (!item) return -1;
    const CPaintData* point = static_cast<const CPaintData*>(item);
    if (pFirst) *pFirst = maxima ? point->m_iMax1 : point->m_iMin1;
    if (pSecond) *pSecond = maxima ? point->m_iMax2 : point->m_iMin2;
    return 1;
}

// Checks that the first point starts at the window's byte offset and each next one where the
// previous ended: at a notch of 300, a window from point 2 must start at 600, then 900. An empty
// queue passes.
int CWavePrepare::CheckContinuity()
{
    const CPaintData* previous = nullptr;
    const int notch = GetNotch();
    for (UINT n = 1; n <= m_queue.GetQueueCount(); ++n) {
        const CPaintData* point = static_cast<const CPaintData*>(m_queue.GetAtElement(n));
        if (!point) return 0;
        if (!previous && notch > 0 && point->m_dwStart != m_dwFirstPoint * static_cast<DWORD>(notch)) return 0;
        if (previous && point->m_dwStart != previous->m_dwStart + previous->m_dwLength) return 0;
        previous = point;
    }
    m_bWalkStarts = true;  // GetAtElement moved the cursor
    return 1;
}

DWORD CWavePrepare::GetTotalPointNum()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dwTotalPoints;
}

DWORD CWavePrepare::GetTotalBytes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pFile ? m_pFile->GetDataBytes() : 0;
}

KELMSOUNDINFO CWavePrepare::GetSoundInfo()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_format;
}

// The 8-bit limit matches the one in ExtractMaxMinData; without a file the zeroed format gives
// 32767.
int CWavePrepare::GetMaxDataValue()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_format.dwBytesPerSample == 1 ? 127 : 32767;
}

// Takes m_lock, so it must not be called by code that already holds it.
int CWavePrepare::GetNotch()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nNotch;
}
