/*
 * Queues audio file ranges on the base supply and links that supply to a wave player.
 * PlayAudioFile picks a decoder by extension, looking into the header for ".wav", and passes both
 * to SetAudioFile. OnPlayStart hands this object to the wave player as its data source, and
 * OnRequestData then passes each buffer on to RequestAudioProcess. The listener pointer is atomic
 * and is read only inside a counted call, which lets a replacement wait for calls still using the
 * old one.
 */
#include "lib/audio/CAudioPlayer.h"

#include "lib/audio/CCalcVolumeTable.h"
#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"

using kelm::platform::CriticalSectionGuard;

namespace {

constexpr int kVolumeSteps = 100;
/// Remembered ".wav" files: enough for the phrases of a book being played, bounded for a
/// player that lives long.
constexpr UINT kMaxWavFiles = 256;
constexpr uint16_t kMpegLayer3Tag = 85;

bool IsOneOf(std::string_view extension, std::initializer_list<std::string_view> names)
{
    for (std::string_view name : names)
        if (kelm::platform::EqualsNoCase(extension, name)) return true;
    return false;
}

}  // namespace

CAudioPlayer::CAudioPlayer(IAudioPlayDispatcher* dispatcher)
    : CAudioSupply(dispatcher, 0), m_pAPDispatcher(dispatcher), m_pPlayer(std::make_unique<CHrdPlayer>(nullptr, 0))
{
    // Filled once here, so a later volume change is just a lookup. The loop includes kVolumeSteps,
    // giving 101 entries for levels 0 to 100, the full size of m_fVolumeTable.
    CCalcVolumeTable table;
    table.Init3TypedBParam(kVolumeSteps, 0.3f, 0.9f, 2.0f, 50, 20);
    for (int i = 0; i <= kVolumeSteps; ++i) m_fVolumeTable[i] = table.Get3TypedBTblVal(i);
}

CAudioPlayer::~CAudioPlayer()
{
    // Playing and the supply's threads end first, while the wave player and the decoders
    // they use are still here.
    EndSupply();
    m_wavFileList.RemoveAll(1);
    // A virtual call inside a destructor runs this class's own version, not an override in a
    // derived class.
    CloseAudioFile();
    m_pPlayer.reset();
}

int CAudioPlayer::OnPlayStart(KELMSOUNDINFO* format)
{
    {
        // The call is counted before the pointer is loaded. In the other order, a replacement
        // could finish waiting while this thread still held the old dispatcher. The inner block
        // ends the count before the wave player is started.
        const kelm::audio::ListenerCalls::Call call(ListenerCallsInFlight());
        if (IAudioPlayDispatcher* dispatcher = m_pAPDispatcher.load()) dispatcher->OnPlayStart(format);
    }
    m_pPlayer->SetBufferSize(10, 10);
    m_soundInfo = *format;
    return m_pPlayer->PlayRequest(format, this, 1, 0);
}

int CAudioPlayer::OnPlayStop()
{
    const int result = m_pPlayer->PlayStop();
    const kelm::audio::ListenerCalls::Call call(ListenerCallsInFlight());
    if (IAudioPlayDispatcher* dispatcher = m_pAPDispatcher.load()) dispatcher->OnPlayStop();
    return result;
}

int CAudioPlayer::OnRequestData(UCHAR* buffer, ULONG* length, ULONG* value)
{
    {
        // The dispatcher gets the buffer before RequestAudioProcess does, so it sees what the
        // buffer held on entry. A null buffer or null length is reported as length 0.
        const kelm::audio::ListenerCalls::Call call(ListenerCallsInFlight());
        if (IAudioPlayDispatcher* dispatcher = m_pAPDispatcher.load())
            dispatcher->OnPlayData(buffer, buffer && length ? *length : 0);
    }
    return RequestAudioProcess(buffer, length, value, 1, 0);
}

int CAudioPlayer::SetAPDispatcher(IAudioPlayDispatcher* dispatcher)
{
    // Both pointers change before the supply waits for the calls begun with the old ones.
    m_pAPDispatcher = dispatcher;
    CAudioSupply::SetASDispatcher(dispatcher);
    return 1;
}

int CAudioPlayer::PlayAudioFile(const char* path, ULONG startMs, ULONG endMs, ULONG userData)
{
    // A null path or unknown extension gives a null decoder, yet the entry is still queued, so the
    // failure surfaces through the entry's status.
    AS_AUDIO_FILE_INFO info{path, GetAudioDecoder(path), startMs, 0, endMs, userData, AS_ADD_TAIL, 0, 0, -1, -1};
    return SetAudioFile(&info);
}

KELMSOUNDINFO* CAudioPlayer::GetSoundInfo()
{
    return &m_soundInfo;
}

int CAudioPlayer::IsMidstPlay()
{
    return m_pPlayer->IsMidstPlay();
}

void CAudioPlayer::CloseAudioFile()
{
    m_wavDecoder.CloseAudioFile();
    m_mp3Decoder.CloseAudioFile();
    m_cdaDecoder.CloseAudioFile();
}

int CAudioPlayer::SetVolumeLevel(int level)
{
    // An out-of-range level returns the current one: with level 80 set, a request for 150 returns
    // 80 and leaves the rate alone.
    if (level < 0 || level > kVolumeSteps) return m_iVolumeLevel;
    m_iVolumeLevel = level;
    SetVolumeRate(m_fVolumeTable[level], 0);
    return level;
}

int CAudioPlayer::GetVolumeLevel()
{
    return m_iVolumeLevel;
}

CKelmAudioDecoder* CAudioPlayer::GetAudioDecoder(const char* path)
{
    if (!path) return nullptr;
    const std::string_view extension = kelm::platform::SplitPath(path).extension;
    if (kelm::platform::EqualsNoCase(extension, ".wav")) return WavFileDecoder(path);
    if (IsOneOf(extension, {".mp3", ".mp2", ".mpg", ".mpeg"})) return &m_mp3Decoder;
    if (kelm::platform::EqualsNoCase(extension, ".cda")) return &m_cdaDecoder;
    return nullptr;
}

CKelmAudioDecoder* CAudioPlayer::WavFileDecoder(const char* path)
{
    // A file that cannot be opened is not remembered: the WAV decoder reports it when it
    // plays, and a file that appears later is looked into then.
    kelm::platform::FileHandle file(
        CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) return &m_wavDecoder;
    DWORD sizeHigh = 0;
    const DWORD sizeLow = GetFileSize(file.Get(), &sizeHigh);
    FILETIME written{};
    GetFileTime(file.Get(), nullptr, nullptr, &written);
    // Joins the two halves into 64 bits: high 1 and low 0 give 4,294,967,296 bytes.
    const uint64_t size = (uint64_t(sizeHigh) << 32) | sizeLow;
    const uint64_t writeTime = (uint64_t(written.dwHighDateTime) << 32) | written.dwLowDateTime;

    // Held from the lookup through the header read to the insertion, so two threads asking for the
    // same path cannot both add an entry.
    CriticalSectionGuard lock(m_csWavFiles);
    for (CProtoElement* item = m_wavFileList.GetHead(); item; item = item->m_pNext) {
        auto* known = static_cast<CAPWavFileElement*>(item);
        if (known->m_strPath == path) {
            if (known->m_ullSize == size && known->m_ullWriteTime == writeTime) return known->m_pDecoder;
            m_wavFileList.RemoveElement(known, 1);  // replaced since: look again
            // The loop must end here, because its next step would read m_pNext from the element
            // just removed.
            break;
        }
    }
    BYTE header[36];
    DWORD read = 0;
    const bool whole = ReadFile(file.Get(), header, sizeof header, &read, nullptr) && read == sizeof header;
    kelm::platform::ByteReader reader(std::span<const BYTE>(header, read));
    // Skips the 12-byte RIFF header and the 8-byte chunk header, so the format tag is read from
    // bytes 20 and 21 when the fmt chunk comes first. A file shorter than 36 bytes goes to the WAV
    // decoder.
    reader.Skip(20);
    const bool mpeg = whole && reader.Le16() == kMpegLayer3Tag;
    auto element = std::make_unique<CAPWavFileElement>();
    element->m_strPath = path;
    element->m_pDecoder = mpeg ? static_cast<CKelmAudioDecoder*>(&m_mp3Decoder) : &m_wavDecoder;
    element->m_ullSize = size;
    element->m_ullWriteTime = writeTime;
    CKelmAudioDecoder* decoder = element->m_pDecoder;
    // Entries leave in the order they were added, not by last use; a dropped file is simply looked
    // into again.
    if (m_wavFileList.GetCount() >= kMaxWavFiles) m_wavFileList.RemoveHead(1);
    m_wavFileList.AddTail(element.release());  // the list owns it now
    return decoder;
}
