// The driver's wave device road: utterances generated block by block into a ring of slots,
// queued at the device two at a time and moved on by the hidden window's messages.
#include "speech/driver/WaveOutput.h"

#include <array>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/audio/WaveDevice.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "speech/driver/DirectSoundRoad.h"
#include "speech/driver/DriverSettings.h"
#include "speech/driver/PortTable.h"
#include "speech/driver/PostProcess.h"
#include "speech/driver/SongRender.h"
#include "speech/driver/SpeechBlocks.h"
#include "speech/driver/quodrv32.h"

namespace kelm::driver {
namespace {

constexpr platform::TraceTag kTrace("quodrv32 wave");
constexpr const char* kCaption = "quodrv32.dll";
// "The sound is in use by another application or in an abnormal state."
constexpr const char* kDeviceBusyText =
    "\x83\x54\x83\x45\x83\x93\x83\x68\x82\xaa\x91\xbc\x82\xcc\x83\x41\x83\x76\x83\x8a\x83\x50\x81\x5b\x83\x56"
    "\x83\x87\x83\x93\x82\xc9\x82\xe6\x82\xc1\x82\xc4\x8e\x67\x97\x70\x92\x86\x82\xa9\x81\x41\x88\xd9\x8f\xed"
    "\x8f\xf3\x91\xd4\x82\xcc\x89\xc2\x94\x5c\x90\xab\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb7\x81\x42";
// "No sound completion interrupt for a long time." + seven blanks, six tabs, a line break +
// "Windows may need to be restarted."
constexpr const char* kWatchdogText =
    "\x92\xb7\x82\xa2\x8e\x9e\x8a\xd4\x83\x54\x83\x45\x83\x93\x83\x68\x82\xcc\x8a\xae\x97\xb9\x8a\x84\x82\xe8"
    "\x8d\x9e\x82\xdd\x82\xaa\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1\x81\x42"
    "       \t\t\t\t\t\t\n"
    "\x83\x45\x83\x42\x83\x93\x83\x68\x83\x45\x83\x59\x82\xf0\x8d\xc4\x8b\x4e\x93\xae\x82\xb7\x82\xe9\x95\x4b"
    "\x97\x76\x82\xaa\x82\xa0\x82\xe9\x82\xa9\x82\xe0\x82\xb5\x82\xea\x82\xdc\x82\xb9\x82\xf1\x81\x42";

HWND NoDevice() { return reinterpret_cast<HWND>(static_cast<intptr_t>(-1)); }

LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == MM_WOM_OPEN || message == MM_WOM_CLOSE || message == MM_WOM_DONE) {
        WaveOutput().OnDeviceMessage(message, wParam, lParam);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

bool RegisterHiddenClass()
{
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &HiddenWindowProc;
        windowClass.lpszClassName = kWaveWindowClass;
        return RegisterClassA(&windowClass) != 0;
    }();
    return registered;
}

}  // namespace

struct CWaveOutput::State {
    struct Slot {
        HGLOBAL block = nullptr;
        DWORD bytes = 0;
        bool more = false;  // the generator said more follows this block
    };

    std::mutex lock;
    HANDLE idle = nullptr;  // manual reset, signalled while not busy (waits of other threads)

    // The hidden window and the ports (design note 2).
    HWND hidden = nullptr;
    DWORD hiddenThread = 0;
    int openPorts = 0;
    std::array<HWND, kPortSlots> portWindows{};
    bool capsTaken = false;
    int failedOpens = 0;

    // The utterance (design note 1).
    HWAVEOUT device = nullptr;
    std::array<WAVEHDR, 2> headers{};
    std::array<bool, 2> headerQueued{};
    int nextHeader = 0;
    std::array<Slot, kSlotCount> slots{};
    uint64_t filled = 0;
    uint64_t submitted = 0;
    uint64_t freed = 0;
    std::unique_ptr<CSpeechBlocks> source;  // null for a caller's block and a song
    std::unique_ptr<CSongBlocks> song;      // the raw road's song
    int stereo = 0;
    int bits = 16;
    bool generatorDone = true;
    bool generatorFailed = false;
    bool stopRequested = false;
    bool playing = false;
    bool deviceOpen = false;  // between the device's open and close messages
    ULONGLONG lastSubmitMs = 0;
    HWND notifyWindow = nullptr;
    int speakingPort = 0;

    bool BusyLocked() const { return playing || deviceOpen; }
    void NoteIdle() { BusyLocked() ? ResetEvent(idle) : SetEvent(idle); }
    bool OnHiddenThread() const { return hidden && hiddenThread == GetCurrentThreadId(); }

    /// Makes the hidden window on this thread unless it lives (its thread may have ended
    /// and taken it along); false when it cannot be made.
    bool MakeHiddenWindow();
    /// The next non-empty block into the ring (design note 1); false when none was added.
    bool GenerateOne();
    /// Queues filled slots while a header is free; false when the device refused one.
    bool SubmitReady();
    /// Closes the device, frees every slot, and posts 957 when `notify`.
    void EndUtterance(bool notify);
    void FreeSlots();
};

bool CWaveOutput::State::MakeHiddenWindow()
{
    if (IsWindow(hidden)) return true;
    // Top-level (no parent), hidden and disabled: no caller's window takes it with it.
    HWND made = RegisterHiddenClass() ? CreateWindowExA(0, kWaveWindowClass, "", WS_DISABLED, 0, 0, 0, 0, nullptr,
                                                         nullptr, nullptr, nullptr)
                                      : nullptr;
    if (!made) {
        kTrace("the hidden window cannot be made (%u)", GetLastError());
        return false;
    }
    hidden = made;
    hiddenThread = GetCurrentThreadId();
    deviceOpen = false;  // what its messages would have told has gone with it
    NoteIdle();
    return true;
}

bool CWaveOutput::State::GenerateOne()
{
    if (generatorDone || (!source && !song) || filled - freed >= kSlotCount) return false;
    for (;;) {
        HGLOBAL block = nullptr;
        DWORD bytes = 0;
        const int result =
            song ? song->Next(stereo, bits, block, bytes) : RenderSpeechBlock(*source, stereo, bits, block, bytes);
        if (result == blocks_status::kFailed) {
            kTrace("the speech generator failed; the utterance ends here");
            generatorFailed = true;
        }
        if (result != blocks_status::kMore) generatorDone = true;
        if (block) {
            slots[filled % kSlotCount] = Slot{block, bytes, result == blocks_status::kMore};
            ++filled;
            return true;
        }
        if (generatorDone) {
            if (filled > freed) slots[(filled - 1) % kSlotCount].more = false;  // it was the last
            return false;
        }
    }
}

bool CWaveOutput::State::SubmitReady()
{
    while (filled > submitted && !headerQueued[nextHeader]) {
        const size_t index = submitted % kSlotCount;
        Slot& slot = slots[index];
        WAVEHDR& header = headers[nextHeader];
        header = WAVEHDR{};
        header.lpData = static_cast<LPSTR>(GlobalLock(slot.block));
        header.dwBufferLength = slot.bytes;
        header.dwUser = index;
        if (waveOutPrepareHeader(device, &header, sizeof header) != MMSYSERR_NOERROR ||
            waveOutWrite(device, &header, sizeof header) != MMSYSERR_NOERROR) {
            kTrace("a block could not be queued at the device; the utterance ends");
            waveOutUnprepareHeader(device, &header, sizeof header);
            return false;
        }
        headerQueued[nextHeader] = true;
        nextHeader ^= 1;
        ++submitted;
        lastSubmitMs = GetTickCount64();
    }
    return true;
}

void CWaveOutput::State::FreeSlots()
{
    for (; freed < filled; ++freed) {
        Slot& slot = slots[freed % kSlotCount];
        if (slot.block) {
            GlobalUnlock(slot.block);
            GlobalFree(slot.block);
        }
        slot = Slot{};
    }
    submitted = filled;
}

void CWaveOutput::State::EndUtterance(bool notify)
{
    if (device) {
        waveOutReset(device);  // every header handed back before it is unprepared
        for (size_t h = 0; h < headers.size(); ++h) {
            if (headerQueued[h]) waveOutUnprepareHeader(device, &headers[h], sizeof headers[h]);
            headerQueued[h] = false;
        }
        if (waveOutClose(device) != MMSYSERR_NOERROR) kTrace("the device would not close");
        device = nullptr;
    }
    FreeSlots();
    source.reset();
    song.reset();
    generatorDone = true;
    playing = false;
    if (notify && notifyWindow) PostMessageA(notifyWindow, kSpeechEndMessage, 0, 0);
    notifyWindow = nullptr;
    speakingPort = 0;
    NoteIdle();
}

CWaveOutput::CWaveOutput() : m_state(*new State)  // one per process, never destroyed (device threads may outlive exit)
{
    m_state.idle = CreateEventA(nullptr, TRUE, TRUE, nullptr);
}

HWND CWaveOutput::HiddenWindow() const
{
    std::lock_guard<std::mutex> guard(m_state.lock);
    return m_state.hidden;
}

namespace {

WAVEFORMATEX DeviceFormat(int bits, int channels)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(channels);
    format.nSamplesPerSec = OutputRate();
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    format.wBitsPerSample = static_cast<WORD>(bits);
    return format;
}

// Whether the device takes this format (a query opens nothing).
bool DeviceTakes(int bits, int channels)
{
    const WAVEFORMATEX format = DeviceFormat(bits, channels);
    return waveOutOpen(nullptr, WAVE_MAPPER, &format, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR;
}

// The sample size and stereo the device offers, taken once when it answers.
bool TakeCapabilities()
{
    const int requested = RequestedSampleSize();
    int bits = requested == 8 || requested == 16 ? requested : 0;
    if (bits == 0) bits = DeviceTakes(16, 1) ? 16 : DeviceTakes(8, 1) ? 8 : 0;
    else if (!DeviceTakes(bits, 1)) bits = DeviceTakes(24 - bits, 1) ? 24 - bits : 0;
    if (bits == 0) {
        kTrace("no wave device answers; ports open, speaking waits for a device");
        return false;
    }
    SetDeviceSampleSize(bits);
    SetStereoPossible(DeviceTakes(bits, 2));
    return true;
}


}  // namespace

bool CWaveOutput::Open(int port, HWND window, int)
{
    const bool firstOpen = [&] {
        std::lock_guard<std::mutex> guard(m_state.lock);
        return m_state.openPorts == 0;
    }();
    if (window != NoDevice() && firstOpen) {
        std::lock_guard<std::mutex> guard(m_state.lock);
        if (!m_state.capsTaken) m_state.capsTaken = TakeCapabilities();
    }
    std::lock_guard<std::mutex> guard(m_state.lock);
    if (window != NoDevice() && !m_state.MakeHiddenWindow()) return false;
    ++m_state.openPorts;
    m_state.portWindows[port] = window;
    return true;
}

void CWaveOutput::Close(int port)
{
    DirectSoundRelease(port, true);
    bool speaking;
    {
        std::lock_guard<std::mutex> guard(m_state.lock);
        speaking = m_state.playing && m_state.speakingPort == port;
    }
    if (speaking) Wait(port);
    std::lock_guard<std::mutex> guard(m_state.lock);
    m_state.portWindows[port] = nullptr;
    if (m_state.openPorts > 0 && --m_state.openPorts == 0 && m_state.hidden) {
        if (m_state.playing) m_state.EndUtterance(false);
        // A window is destroyed on its own thread; from another, it is asked to close itself.
        if (m_state.OnHiddenThread()) DestroyWindow(m_state.hidden);
        else PostMessageA(m_state.hidden, WM_CLOSE, 0, 0);
        m_state.hidden = nullptr;
        m_state.hiddenThread = 0;
        m_state.deviceOpen = false;
        m_state.NoteIdle();
    }
}

namespace {


// Up to three opens on the wave mapper, each failure told to the notifier unless `quiet`
// (then the first failure gives up). Null when none succeeded.
HWAVEOUT OpenDevice(const WAVEFORMATEX& format, HWND hidden, bool quiet)
{
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        HWAVEOUT device = nullptr;
        const MMRESULT result = waveOutOpen(&device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(hidden), 0,
                                            CALLBACK_WINDOW);
        if (result == MMSYSERR_NOERROR) return device;
        kTrace("the wave device refused to open (%u, attempt %d)", result, attempt);
        if (quiet) break;
        platform::NotifyMessageBox(kDeviceBusyText, kCaption, MB_OK | MB_ICONWARNING);
    }
    return nullptr;
}

}  // namespace

int CWaveOutput::Speak(int port, std::string_view reading, int echo, int pan, SpeakEntry entry)
{
    if (DirectSoundRoadOn(port)) {
        std::vector<BYTE> part;
        try {
            std::lock_guard<std::mutex> guard(m_state.lock);  // the engine is used under the lock only
            if (!SpeechPart(port, reading, echo, part)) return 0;
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return DirectSoundPlay(port, part, pan);
    }
    bool playing;
    {
        std::lock_guard<std::mutex> guard(m_state.lock);
        playing = m_state.playing;
    }
    if (playing && entry == SpeakEntry::Refusing) return 0;
    if (playing) Stop(port);
    if (reading.empty()) {
        std::lock_guard<std::mutex> guard(m_state.lock);
        const HWND window = m_state.portWindows[port];
        if (window && window != NoDevice()) PostMessageA(window, kSpeechEndMessage, 0, 0);
        return 1;
    }
    const int stereo = pan > 0 && StereoPossible() ? pan : GetWaveDataStereo();
    try {
        auto source = std::make_unique<CSpeechBlocks>(port);
        {
            std::lock_guard<std::mutex> guard(m_state.lock);  // the engine is used under the lock only
            if (m_state.playing) return 0;
            if (source->Start(reading, SpeakingChoices(echo)) == blocks_status::kFailed) {
                kTrace("port %d: the engine refused the text", port);
                return 0;
            }
        }
        return Play(port, std::move(source), nullptr, nullptr, 0, stereo);
    } catch (const std::bad_alloc&) {
        kTrace("port %d: no memory to speak", port);
        return 0;
    }
}

int CWaveOutput::SpeakPhonetic(int port, std::string_view phonetic)
{
    return Speak(port, phonetic, -1, -1, SpeakEntry::Stopping);
}

int CWaveOutput::SpeakRaw(int port, std::string_view raw)
{
    // The raw road sings two semitones for each step of the voice number.
    const int transposition = 4 * VMGetFunction(1) - 20;
    if (DirectSoundRoadOn(port)) {
        std::vector<BYTE> part;
        try {
            std::lock_guard<std::mutex> guard(m_state.lock);
            if (!SongPart(raw, transposition, VMGetFunction(0), part)) return 0;
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return DirectSoundPlay(port, part, -1);
    }
    try {
        auto song = std::make_unique<CSongBlocks>();
        {
            std::lock_guard<std::mutex> guard(m_state.lock);  // the song generator is used under the lock only
            if (m_state.playing) return 0;
            if (!song->Start(raw, transposition, VMGetFunction(0))) {
                kTrace("port %d: the song score could not be read", port);
                return 0;
            }
        }
        return Play(port, nullptr, std::move(song), nullptr, 0, GetWaveDataStereo());
    } catch (const std::bad_alloc&) {
        kTrace("port %d: no memory to sing", port);
        return 0;
    }
}

int CWaveOutput::DataOut(int port, HGLOBAL block, DWORD bytes, int stereo)
{
    if (!block) return 0;
    if (bytes == 0 || GlobalSize(block) < bytes) {
        kTrace("WaveDataOut: a block of %zu bytes cannot play %u", GlobalSize(block), bytes);
        GlobalFree(block);
        return 0;
    }
    return Play(port, nullptr, nullptr, block, bytes, stereo ? 3 : 0);
}

int CWaveOutput::Play(int port, std::unique_ptr<CSpeechBlocks> source, std::unique_ptr<CSongBlocks> song,
                      HGLOBAL block, DWORD bytes, int stereo)
{
    // A caller's block is the driver's from here on, whatever happens.
    struct BlockOwner {
        HGLOBAL block;
        ~BlockOwner()
        {
            if (block) GlobalFree(block);
        }
    } owner{block};
    HWND hidden;
    bool quiet;
    WAVEFORMATEX format;
    {
        std::lock_guard<std::mutex> guard(m_state.lock);
        if (m_state.playing || !m_state.hidden || !m_state.MakeHiddenWindow()) return 0;
        hidden = m_state.hidden;
        quiet = block || m_state.failedOpens > 2;
        format = DeviceFormat(VMGetSampleSize(), stereo ? 2 : 1);
    }
    // The notifier may pump messages or block: never under the lock.
    HWAVEOUT device = OpenDevice(format, hidden, quiet);

    bool synchronous;
    {
        std::lock_guard<std::mutex> guard(m_state.lock);
        if (!device) {
            ++m_state.failedOpens;
            return 0;
        }
        m_state.failedOpens = 0;
        State& state = m_state;
        if (state.playing || state.hidden != hidden) {
            waveOutClose(device);
            return 0;
        }
        state.device = device;
        state.source = std::move(source);
        state.song = std::move(song);
        state.stereo = stereo;
        state.bits = format.wBitsPerSample;
        state.filled = state.submitted = state.freed = 0;
        state.nextHeader = 0;
        state.headerQueued = {};
        state.stopRequested = false;
        state.generatorDone = !state.source && !state.song;
        state.generatorFailed = false;
        const HWND window = state.portWindows[port];
        state.notifyWindow = window == NoDevice() ? nullptr : window;
        state.speakingPort = port;
        state.playing = true;
        state.NoteIdle();
        if (owner.block) {
            state.slots[0] = State::Slot{owner.block, bytes, false};
            owner.block = nullptr;
            state.filled = 1;
        }
        // The first block, then two ahead; slots 0 and 1 go to the device.
        const bool first = state.filled == 1 || state.GenerateOne();
        if (!first) {
            const bool failed = state.generatorFailed;
            state.EndUtterance(!failed);  // an empty utterance only tells the window
            return failed ? 0 : 1;
        }
        state.GenerateOne();
        state.GenerateOne();
        if (!state.SubmitReady()) {
            state.EndUtterance(false);
            return 0;
        }
        synchronous = state.notifyWindow == nullptr;
    }
    if (!synchronous) return 1;
    const PumpEnd end = PumpWhileBusy(kSynchronousTimeoutMs);
    if (end == PumpEnd::TimedOut) {
        kTrace("port %d: the speech did not end within %u ms; stopped", port, kSynchronousTimeoutMs);
        Stop(port);
    }
    return end == PumpEnd::Quit ? 0 : 1;
}

void CWaveOutput::OnDeviceMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> guard(m_state.lock);
    State& state = m_state;
    if (message != MM_WOM_DONE) {
        state.deviceOpen = message == MM_WOM_OPEN;
        state.NoteIdle();
        return;
    }
    // A done message of a device closed meanwhile, or of a header already handled, is stale.
    auto* header = reinterpret_cast<WAVEHDR*>(lParam);
    const size_t h = header == &state.headers[0] ? 0 : header == &state.headers[1] ? 1 : 2;
    if (h > 1 || !state.device || reinterpret_cast<HWAVEOUT>(wParam) != state.device || !state.headerQueued[h] ||
        !(header->dwFlags & WHDR_DONE))
        return;
    waveOutUnprepareHeader(state.device, header, sizeof *header);
    state.headerQueued[h] = false;
    State::Slot& slot = state.slots[state.freed % kSlotCount];
    const bool more = slot.more;
    GlobalUnlock(slot.block);
    GlobalFree(slot.block);
    slot = State::Slot{};
    ++state.freed;
    if (state.stopRequested) {
        if (!state.headerQueued[0] && !state.headerQueued[1]) state.EndUtterance(false);
        return;
    }
    bool queued = state.SubmitReady();
    if (queued && more) {
        state.GenerateOne();
        queued = state.SubmitReady();
    }
    if (!queued || (state.generatorDone && state.freed == state.filled)) state.EndUtterance(true);
}

int CWaveOutput::Stop(int port)
{
    if (DirectSoundRoadOn(port)) return DirectSoundStop(port);
    HWND hidden = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_state.lock);
        if (!m_state.playing || m_state.stopRequested) return 1;
        m_state.stopRequested = true;
        if (m_state.source) m_state.source->Reset();  // the engine drops the text
        if (m_state.song) m_state.song->Reset();
        waveOutReset(m_state.device);                 // done messages for what was queued
        hidden = m_state.hidden;
    }
    PostMessageA(hidden, WM_NULL, 0, 0);  // wakes a synchronous speak pumping on the window's thread
    Wait(0);
    return 1;
}

int CWaveOutput::Busy(int port)
{
    if (DirectSoundRoadOn(port)) return DirectSoundBusy(port);
    bool warn = false;
    bool busy;
    {
        std::lock_guard<std::mutex> guard(m_state.lock);
        busy = m_state.BusyLocked();
        const ULONGLONG now = GetTickCount64();
        if (m_state.playing && now - m_state.lastSubmitMs > kWatchdogMs) {
            warn = true;
            m_state.lastSubmitMs = now;
        }
    }
    if (warn) {
        kTrace("no done message from the wave device for %u ms", kWatchdogMs);
        platform::NotifyMessageBox(kWatchdogText, kCaption, MB_OK | MB_ICONWARNING);
    }
    return busy ? 1 : 0;
}

int CWaveOutput::Wait(int port)
{
    if (DirectSoundRoadOn(port)) return DirectSoundWait(port);
    const PumpEnd end = PumpWhileBusy(kWaitTimeoutMs);
    if (end == PumpEnd::TimedOut) {
        std::lock_guard<std::mutex> guard(m_state.lock);
        kTrace("the output did not fall silent within %u ms; the device is closed", kWaitTimeoutMs);
        m_state.EndUtterance(false);
        m_state.deviceOpen = false;
        m_state.NoteIdle();
    }
    return end == PumpEnd::Quit ? 0 : 1;
}

CWaveOutput::PumpEnd CWaveOutput::PumpWhileBusy(DWORD timeoutMs)
{
    const ULONGLONG start = GetTickCount64();
    for (;;) {
        HWND hidden;
        bool onThread;
        {
            std::lock_guard<std::mutex> guard(m_state.lock);
            if (!m_state.BusyLocked()) return PumpEnd::Idle;
            hidden = m_state.hidden;
            onThread = m_state.OnHiddenThread();
        }
        const ULONGLONG elapsed = GetTickCount64() - start;
        if (elapsed >= timeoutMs) return PumpEnd::TimedOut;
        const DWORD remaining = static_cast<DWORD>(timeoutMs - elapsed);
        if (!onThread) {
            WaitForSingleObject(m_state.idle, remaining);
            continue;
        }
        MSG message;
        if (PeekMessageA(&message, hidden, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));  // the caller's loop still ends
                return PumpEnd::Quit;
            }
            DispatchMessageA(&message);
        } else {
            kelm::ui::WaitForMessage(hidden, remaining);
        }
    }
}

CWaveOutput& WaveOutput() noexcept
{
    static CWaveOutput* output = new CWaveOutput;  // never destroyed: ports closed at exit still find it
    return *output;
}

}  // namespace kelm::driver

int WaveDataOut(int port, void* block, int bytes, int stereo)
{
    using namespace kelm::driver;
    HGLOBAL memory = static_cast<HGLOBAL>(block);
    if (!Ports().Find(port) || bytes <= 0) {
        if (memory) GlobalFree(memory);
        return 0;
    }
    return WaveOutput().DataOut(port, memory, static_cast<DWORD>(bytes), stereo);
}
