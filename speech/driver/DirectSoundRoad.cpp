/*
 * Renders speech or a song score into one sample buffer and plays that buffer as a port's single
 * DirectSound stream. SpeechPart and SongPart collect the rendered blocks into a part, and
 * DirectSoundPlay then waits for the previous stream, releases it, and builds and starts a new
 * secondary buffer of the part's size. The records in g_ports are shared under g_lock, while the
 * longer waits run outside it on a copied event handle, so a stop from another thread can get in.
 * The event ties the calls together: signalled means silent, reset means a stream is playing.
 */
#include "speech/driver/DirectSoundRoad.h"

#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/audio/DirectSound.h"
#include "platform/ui/Clipboard.h"
#include "speech/driver/PortTable.h"
#include "speech/driver/PostProcess.h"
#include "speech/driver/SongRender.h"
#include "speech/driver/SpeechBlocks.h"
#include "speech/driver/quodrv32.h"

namespace kelm::driver {
namespace {

constexpr platform::TraceTag kTrace("quodrv32 DirectSound");
constexpr DWORD kPreviousWaitMs = 3000;
constexpr DWORD kStopWaitMs = 3000;
constexpr DWORD kWaitMs = 10000;
constexpr DWORD kPrimaryRate = 11025;

// Clears the caller's pointer as well as dropping the reference, so releasing the same field twice
// does nothing the second time.
template <class Interface>
void ReleaseOf(Interface*& object) noexcept
{
    if (object) object->Release();
    object = nullptr;
}

// A port's objects (design note 1).
struct DsPort {
    IDirectSound* sound = nullptr;
    IDirectSoundBuffer* primary = nullptr;
    IDirectSoundBuffer* secondary = nullptr;
    IDirectSound3DBuffer* placed = nullptr;
    HANDLE event = nullptr;
    bool stop = false;
};

std::mutex g_lock;
// Indexed directly by port number, which lets ReleaseStream recover the port from a record's
// address.
std::array<DsPort, kPortSlots> g_ports;

// Gives null for a number outside kFirstPort to kLastPort, so callers test the result before
// touching the record.
DsPort* PortOf(int port) noexcept
{
    return port >= kFirstPort && port <= kLastPort ? &g_ports[static_cast<size_t>(port)] : nullptr;
}

// The stream's event, made signalled (nothing plays) the first time.
HANDLE EventOf(DsPort& ds) noexcept
{
    // Manual reset keeps the event signalled after a successful wait, so Busy, Stop, Wait and the
    // next Play can all see the same end of stream. Only the ResetEvent before playing clears it.
    if (!ds.event) ds.event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    return ds.event;
}

// Tears down the stream but keeps the event, the DirectSound object and the primary for the next
// part. The caller holds g_lock, and a record without a stream passes through unharmed.
void ReleaseStream(DsPort& ds) noexcept
{
    if (ds.secondary) ds.secondary->Stop();
    ReleaseOf(ds.placed);
    ReleaseOf(ds.secondary);
    if (PortSlot* slot = Ports().Find(static_cast<int>(&ds - g_ports.data()))) slot->directSoundState = 0;
}

// The DirectSound object and its playing primary (under the lock); false on failure.
bool MakeSound(DsPort& ds, HWND window)
{
    // The object is kept only when the primary plays, because the failure path below releases
    // both. A non-null pointer therefore means the whole setup succeeded, and a failed setup is
    // tried again at the next part.
    if (ds.sound) return true;
    if (DirectSoundCreate(nullptr, &ds.sound, nullptr) != DS_OK) {
        kTrace("DirectSound cannot be made");
        return false;
    }
    // A primary buffer is described with zero bytes and no format; its format is set afterwards
    // through SetFormat, which needs the priority cooperative level requested first.
    DSBUFFERDESC primary{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr};
    // Stereo 16-bit makes 4 bytes a frame, so 11025 frames a second give 44100 bytes a second.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, kPrimaryRate, kPrimaryRate * 4, 4, 16, 0};
    if (ds.sound->SetCooperativeLevel(window, DSSCL_PRIORITY) != DS_OK ||
        ds.sound->CreateSoundBuffer(&primary, &ds.primary, nullptr) != DS_OK || ds.primary->SetFormat(&format) != DS_OK ||
        ds.primary->Play(0, 0, DSBPLAY_LOOPING) != DS_OK) {
        kTrace("the primary buffer cannot play");
        ReleaseOf(ds.primary);
        ReleaseOf(ds.sound);
        return false;
    }
    return true;
}

// Plays one part (16-bit mono at the dictionary's rate) as the port's stream (step by step
// as design notes 1 to 3 say); 1, or 0 on failure.
int PlayPart(int port, const std::vector<BYTE>& part, int pan)
{
    DsPort* ds = PortOf(port);
    PortSlot* slot = Ports().Find(port);
    if (!ds || !slot) return 0;
    HANDLE event;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        event = EventOf(*ds);
        // Clears a stop left from an earlier stream. A stop that arrives after this, while the
        // wait below runs, sets the flag again and is seen once the lock is retaken.
        ds->stop = false;
    }
    if (!event) return 0;
    // The previous stream, at most 3 s; then it is stopped.
    if (WaitForSingleObject(event, kPreviousWaitMs) != WAIT_OBJECT_0) kTrace("port %d: the stream before is cut", port);
    std::lock_guard<std::mutex> guard(g_lock);
    ReleaseStream(*ds);
    // By now the previous stream is gone, so an empty part or a stop during the wait counts as
    // done with nothing started.
    if (part.empty() || ds->stop) return 1;
    SetEvent(event);  // nothing plays now
    // Failures from here to the ResetEvent below leave the event signalled, so nobody waits for a
    // stream that never began.
    if (!MakeSound(*ds, slot->window)) return 0;
    // Mono 16-bit has 2 bytes a frame: at 11025 Hz, for example, that is 22050 bytes a second. One
    // channel also suits a buffer placed in 3D.
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 1, OutputRate(), OutputRate() * 2, 2, 16, 0};
    DSBUFFERDESC description{sizeof(DSBUFFERDESC),
                             DSBCAPS_CTRLPOSITIONNOTIFY | DSBCAPS_CTRL3D | (slot->globalFocus ? DSBCAPS_GLOBALFOCUS : 0u),
                             static_cast<DWORD>(part.size()), 0, &format};
    if (ds->sound->CreateSoundBuffer(&description, &ds->secondary, nullptr) != DS_OK) return 0;
    IDirectSoundNotify* notify = nullptr;
    // DSBPN_OFFSETSTOP fires both when the buffer plays to its end and when Stop is called, so one
    // event covers both ways of ending. The position has to be set while the buffer is stopped.
    const DSBPOSITIONNOTIFY stop{DSBPN_OFFSETSTOP, event};
    const bool notified = ds->secondary->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)) == DS_OK &&
                          notify->SetNotificationPositions(1, &stop) == DS_OK;
    ReleaseOf(notify);
    // The slot keeps coordinates as the bit patterns of floats in 32-bit integers, so bit_cast
    // restores them; a numeric conversion would turn 1.0, stored as 1065353216, into a huge
    // distance.
    const float x = pan == 1 ? -0.5f : pan == 2 ? 0.5f : pan == 0 ? 0.0f : std::bit_cast<float>(slot->x);
    void* data = nullptr;
    DWORD bytes = 0;
    if (!notified || ds->secondary->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&ds->placed)) != DS_OK ||
        ds->placed->SetPosition(x, std::bit_cast<float>(slot->y), std::bit_cast<float>(slot->z), DS3D_IMMEDIATE) != DS_OK ||
        ds->secondary->Lock(0, 0, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER) != DS_OK) {
        ReleaseStream(*ds);
        return 0;
    }
    // The buffer was created with exactly part.size() bytes and is locked whole, so the copy fits
    // without a second wrapped region.
    std::memcpy(data, part.data(), part.size());
    ds->secondary->Unlock(data, bytes, nullptr, 0);
    ResetEvent(event);  // before Play: the mixing thread may signal the end at once
    // Without the looping flag the buffer stops by itself at its end, which is what triggers the
    // stop notification.
    if (ds->secondary->Play(0, 0, 0) != DS_OK) {
        SetEvent(event);
        ReleaseStream(*ds);
        return 0;
    }
    slot->directSoundState = 1;
    return 1;
}

// Appends a block's bytes to a part and frees it.
void Append(std::vector<BYTE>& part, HGLOBAL block, DWORD bytes)
{
    if (!block) return;
    const auto* at = static_cast<const BYTE*>(GlobalLock(block));
    part.insert(part.end(), at, at + bytes);
    GlobalUnlock(block);
    GlobalFree(block);
}

}  // namespace

// Both a null window and the handle value -1 count as no window, even when the DirectSound flag is
// set.
bool DirectSoundRoadOn(int port) noexcept
{
    const PortSlot* slot = Ports().Find(port);
    return slot && slot->directSound && slot->window && slot->window != reinterpret_cast<HWND>(-1);
}

bool SpeechPart(int port, std::string_view reading, int echo, std::vector<BYTE>& part)
{
    part.clear();
    // An empty reading succeeds with an empty part without starting the engine; playing that part
    // merely ends the previous stream.
    if (reading.empty()) return true;
    CSpeechBlocks source(port);
    if (source.Start(reading, SpeakingChoices(echo)) == blocks_status::kFailed) return false;
    // Starting from kMore makes the loop fetch at least one block. The final block is appended
    // too, since the result is tested again only after Append. On failure the part may still hold
    // earlier blocks, so the caller should go by the result.
    for (int result = blocks_status::kMore; result == blocks_status::kMore;) {
        HGLOBAL block = nullptr;
        DWORD bytes = 0;
        result = RenderSpeechBlock(source, 0, 16, block, bytes);
        if (result == blocks_status::kFailed) return false;
        Append(part, block, bytes);
    }
    return true;
}

bool SongPart(std::string_view score, int transposition, int voice, std::vector<BYTE>& part)
{
    part.clear();
    CSongBlocks song;
    if (!song.Start(score, transposition, voice)) return false;
    // Same block loop as SpeechPart, with the song source producing the blocks itself.
    for (int result = blocks_status::kMore; result == blocks_status::kMore;) {
        HGLOBAL block = nullptr;
        DWORD bytes = 0;
        result = song.Next(0, 16, block, bytes);
        if (result == blocks_status::kFailed) return false;
        Append(part, block, bytes);
    }
    return true;
}

// Turns an allocation failure into the ordinary 0 result, so that exception does not reach the
// caller.
int DirectSoundPlay(int port, const std::vector<BYTE>& part, int pan)
{
    try {
        return PlayPart(port, part, pan);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int DirectSoundBusy(int port) noexcept
{
    std::lock_guard<std::mutex> guard(g_lock);
    DsPort* ds = PortOf(port);
    // The zero timeout only polls the event. A port that has never played has no event yet and is
    // reported as idle.
    return ds && ds->event && WaitForSingleObject(ds->event, 0) != WAIT_OBJECT_0 ? 1 : 0;
}

int DirectSoundStop(int port) noexcept
{
    HANDLE event = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        DsPort* ds = PortOf(port);
        if (!ds) return 1;
        // Set even when no stream exists, because PlayPart may be waiting outside the lock and
        // must learn that its part is no longer wanted.
        ds->stop = true;
        if (ds->secondary) ds->secondary->Stop();  // signals the stop event
        event = ds->event;
    }
    // Waits after the lock is dropped, so other ports are not held up. The copied handle remains
    // usable because releasing a stream or port leaves the event open.
    if (event && WaitForSingleObject(event, kStopWaitMs) != WAIT_OBJECT_0) kTrace("port %d: the stream did not stop", port);
    return 1;
}

int DirectSoundWait(int port) noexcept
{
    HANDLE event = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        DsPort* ds = PortOf(port);
        if (ds) event = ds->event;
    }
    // A port without an event returns at once; a stream still playing after the limit is cut
    // through DirectSoundStop, which has its own shorter wait.
    if (event && WaitForSingleObject(event, kWaitMs) != WAIT_OBJECT_0) DirectSoundStop(port);
    return 1;
}

void DirectSoundRelease(int port, bool everything) noexcept
{
    std::lock_guard<std::mutex> guard(g_lock);
    DsPort* ds = PortOf(port);
    if (!ds) return;
    ReleaseStream(*ds);
    // Wakes a thread still waiting on the stream just released, and leaves the port idle for Busy.
    if (ds->event) SetEvent(ds->event);
    if (!everything) return;
    if (ds->primary) ds->primary->Stop();
    ReleaseOf(ds->primary);
    ReleaseOf(ds->sound);
}

}  // namespace kelm::driver

using namespace kelm::driver;

int VM_DirectSoundOn(int port, int flag)
{
    PortSlot* slot = Ports().Find(port);
    if (!slot) return 0;
    // The stream goes before the flag changes, so none is left over from the previous mode; the
    // device objects stay for reuse.
    DirectSoundRelease(port, false);
    slot->directSound = flag;
    return 1;
}

int VM_DS3DSetPosition(int port, float x, float y, float z)
{
    PortSlot* slot = Ports().Find(port);
    if (!slot) return 0;
    // The position is stored before the checks below, so it also applies to later streams when
    // nothing is playing now.
    slot->x = std::bit_cast<int32_t>(x);
    slot->y = std::bit_cast<int32_t>(y);
    slot->z = std::bit_cast<int32_t>(z);
    std::lock_guard<std::mutex> guard(g_lock);
    DsPort* ds = PortOf(port);
    if (!slot->directSound || !ds || !ds->placed) return 0;
    return ds->placed->SetPosition(x, y, z, DS3D_IMMEDIATE);
}

int VM_SetDSGlobalFocus(int port, int flag)
{
    PortSlot* slot = Ports().Find(port);
    if (!slot) return 0;
    // Read when a secondary buffer is created, so a change takes effect with the next part, not
    // the one playing.
    slot->globalFocus = flag;
    return 1;
}
