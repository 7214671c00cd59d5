/*
 * Reads and writes sound files through one Win32 file handle. After OpenFile, a reader calls
 * SearchWavHeader, which works out the format and leaves the file pointer on the first data byte,
 * then ReadData; a writer calls SetWavHeader, then WriteData. All of them move the handle's single
 * file pointer, so the order of calls decides which bytes are read or overwritten. Calls that need
 * the open file return -1 when it is closed.
 */
#include "lib/audio/CHrdAudioFile.h"

#include <vector>

#include "lib/audio/RiffWave.h"

using kelm::audio::ClassifyWave;
using kelm::audio::kWavHeaderBytes;
using kelm::audio::ReadRiffWave;
using kelm::audio::RiffStatus;
using kelm::audio::RiffWaveLayout;
using kelm::audio::WaveCoding;

namespace {

// The fixed format of a CD audio track file.
KELMSOUNDINFO CdTrackFormat()
{
    KELMSOUNDINFO format{};
    format.dwSamplesPerSec = 44100;
    format.dwChannels = 2;
    format.dwBytesPerSample = 2;
    format.dwBlockLength = 16384;
    // Follows from the fields above: 44100 samples x 2 channels x 2 bytes = 176400.
    format.dwAvgBytesPerSec = 176400;
    format.dwBlockAlign = 4;
    format.dwCodingKind = KELM_CODING_CDDA;
    return format;
}

bool NameHasCdaExtension(const CString& name)
{
    CString lower = name;
    lower.MakeLower();
    return lower.Find(".cda") >= 0;
}

// Reads at an absolute offset (the file pointer moves).
int64_t ReadAt(HANDLE file, uint64_t offset, std::span<BYTE> buffer)
{
    LONG high = static_cast<LONG>(offset >> 32);
    // A low word of 0xFFFFFFFF is both the failure value and the valid low half of an offset such
    // as 0x1FFFFFFFF, so only the error code tells them apart; clearing it first keeps an older
    // error from counting.
    SetLastError(NO_ERROR);
    const DWORD low = SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return -1;
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return -1;
    return got;
}

}  // namespace

CHrdAudioFile::CHrdAudioFile() = default;

CHrdAudioFile::~CHrdAudioFile() = default;

int CHrdAudioFile::OpenFile(const char* path, DWORD access, DWORD share, DWORD disposition)
{
    if (m_bOpened) return -1;
    // A null path reopens the file named last; the name is kept even if opening fails.
    if (path != nullptr) m_strFileName = path;
    m_hFile.Reset(CreateFileA(m_strFileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!m_hFile) return -1;
    m_bOpened = true;
    m_dwAccess = access;
    m_dwDataOffset = 0;
    return 1;
}

int CHrdAudioFile::CloseFile()
{
    if (!m_bOpened) return -1;
    m_hFile.Reset();
    m_bOpened = false;
    return 1;
}

// Writes at the start of the file and leaves the pointer just behind the header, where the next
// WriteData continues. The format must not be null.
int CHrdAudioFile::SetWavHeader(const KELMSOUNDINFO* format, DWORD dataBytes)
{
    if (!m_bOpened) return -1;
    m_soundInfo = *format;
    // A size of 0 goes into the header as it is but leaves the running count alone.
    if (dataBytes != 0) m_dwDataBytes = dataBytes;
    // The RIFF size leaves out the first 8 bytes of the 44-byte header, hence 36 more than the
    // data: 1000 data bytes give 1036.
    const auto header = kelm::audio::MakeWavHeader(*format, dataBytes + 36, dataBytes);
    DWORD written = 0;
    if (SetFilePointer(m_hFile.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
        !WriteFile(m_hFile.Get(), header.data(), kWavHeaderBytes, &written, nullptr))
        return -1;
    m_dwDataOffset = kWavHeaderBytes;
    return 1;
}

int CHrdAudioFile::SearchWavHeader(KELMSOUNDINFO* format)
{
    if (!m_bOpened) return -1;
    DWORD sizeHigh = 0;
    const DWORD sizeLow = ::GetFileSize(m_hFile.Get(), &sizeHigh);
    if (sizeLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return -1;
    const uint64_t fileBytes = (uint64_t{sizeHigh} << 32) | sizeLow;

    if (NameHasCdaExtension(m_strFileName)) {
        m_soundInfo = CdTrackFormat();
        m_dwDataOffset = 0;
        // The count has 32 bits, so a larger file is held to the maximum instead of wrapping
        // round.
        m_dwDataBytes = fileBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(fileBytes);
    } else {
        RiffWaveLayout layout;
        const HANDLE file = m_hFile.Get();
        const RiffStatus status = ReadRiffWave(
            [file](uint64_t offset, std::span<BYTE> buffer) { return ReadAt(file, offset, buffer); }, fileBytes,
            &layout);
        if (status != RiffStatus::Ok) return -1;
        const WaveCoding coding = ClassifyWave(layout);
        if (coding == WaveCoding::Unsupported) return -1;
        KELMSOUNDINFO info{};
        info.dwSamplesPerSec = layout.samplesPerSec;
        info.dwChannels = layout.channels;
        // The four-bit ADPCM decodes to 16-bit samples.
        info.dwBytesPerSample = coding == WaveCoding::Pcm ? layout.bitsPerSample / 8u : 2u;
        // A stereo file at 44100 Hz gets blocks of 16384 bytes, a mono one at 22050 Hz gets 4096.
        info.dwBlockLength = info.dwChannels * (info.dwSamplesPerSec > 22050 ? 8192u : 4096u);
        info.dwBlockAlign = info.dwChannels * info.dwBytesPerSample;
        info.dwAvgBytesPerSec = info.dwBlockAlign * info.dwSamplesPerSec;
        info.dwCodingKind = KELM_CODING_PCM;
        m_soundInfo = info;
        m_dwDataOffset = layout.dataOffset;
        m_dwDataBytes = layout.dataBytes;
    }
    // Parsing the chunks has moved the file pointer, so it must be put back on the data before
    // ReadData can deliver sound.
    if (SetFilePointer(m_hFile.Get(), static_cast<LONG>(m_dwDataOffset), nullptr, FILE_BEGIN) ==
        INVALID_SET_FILE_POINTER)
        return -1;
    if (format != nullptr) *format = m_soundInfo;
    return 1;
}

// Writes at the current file pointer and adds the bytes written to the data count.
int CHrdAudioFile::WriteData(const BYTE* data, DWORD bytes)
{
    if (!m_bOpened || (m_dwAccess & GENERIC_WRITE) == 0) return -1;
    DWORD written = 0;
    if (!WriteFile(m_hFile.Get(), data, bytes, &written, nullptr)) return -1;
    m_dwDataBytes += written;
    return static_cast<int>(written);
}

// Appends at the end of the file wherever the pointer stood; unlike WriteData, it leaves the data
// count unchanged.
int CHrdAudioFile::AddData(const BYTE* data, DWORD bytes)
{
    if (!m_bOpened || (m_dwAccess & GENERIC_WRITE) == 0) return -1;
    if (SetFilePointer(m_hFile.Get(), 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER) return -1;
    DWORD written = 0;
    if (!WriteFile(m_hFile.Get(), data, bytes, &written, nullptr)) return -1;
    return static_cast<int>(written);
}

// Returns the bytes actually read, which may be fewer than asked for near the end of the file and
// 0 at it.
int CHrdAudioFile::ReadData(BYTE* buffer, DWORD bytes)
{
    if (!m_bOpened || (m_dwAccess & GENERIC_READ) == 0) return -1;
    DWORD got = 0;
    if (!ReadFile(m_hFile.Get(), buffer, bytes, &got, nullptr)) return -1;
    return static_cast<int>(got);
}

LONG CHrdAudioFile::SeekData(LONG distance, DWORD method)
{
    if (!m_bOpened) return -1;
    const DWORD position = SetFilePointer(m_hFile.Get(), distance, nullptr, method);
    if (position == INVALID_SET_FILE_POINTER) return -1;
    return static_cast<LONG>(position);
}

// Goes to the offset last set by SetWavHeader, SearchWavHeader or Seek2MpgHead; straight after
// OpenFile that is the start of the file.
LONG CHrdAudioFile::SeekToDataHead()
{
    return SeekData(static_cast<LONG>(m_dwDataOffset), FILE_BEGIN);
}

// Scans in 4096-byte blocks for the first 0xFF byte and makes it the data head. Without one it
// returns -1, with the data offset at 0.
LONG CHrdAudioFile::Seek2MpgHead()
{
    if (!m_bOpened) return -1;
    m_dwDataOffset = 0;
    if (SetFilePointer(m_hFile.Get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return -1;
    std::vector<BYTE> buffer(4096);
    DWORD offset = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(m_hFile.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0)
            return -1;
        for (DWORD i = 0; i < got; ++i) {
            if (buffer[i] == 0xFF) {
                // The block's file offset plus the index within it: index 10 of the third block is
                // 8192 + 10 = 8202. The read has already passed this byte, so the pointer must go
                // back.
                m_dwDataOffset = offset + i;
                return SeekToDataHead();
            }
        }
        offset += got;
    }
}

LONG CHrdAudioFile::GetFileSize() const
{
    if (!m_bOpened) return -1;
    // Gives the size of the whole file, header included. The :: picks the Win32 function, which
    // the member of the same name would otherwise hide.
    return static_cast<LONG>(::GetFileSize(m_hFile.Get(), nullptr));
}

int CHrdAudioFile::GetFileName(CString& name) const
{
    name = m_strFileName;
    return 1;
}

int CHrdAudioFile::DeleteFileA()
{
    if (m_strFileName.IsEmpty()) return 0;
    // The handle is closed first, since Windows refuses to delete a file that is open without
    // delete sharing. If the deletion then fails, the file stays closed but its name is kept for
    // another try.
    if (m_bOpened) CloseFile();
    if (!::DeleteFileA(m_strFileName)) return 0;
    m_strFileName.Empty();
    return 1;
}
