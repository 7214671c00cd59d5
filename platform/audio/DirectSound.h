// The part of DirectSound the speech driver speaks through: a DirectSound object whose
// primary buffer mixes its secondary buffers into one stream on the wave device, secondary
// buffers of 16-bit PCM played once, a stop notification on an event, and a 3D position that
// pans by x.
//
// Design notes:
// (1) The primary buffer's looping Play opens the wave device (WAVE_MAPPER, the primary's
//     format: 2 channels, 11,025 Hz, 16 bits) and starts one mixing thread; its Stop, or the
//     object's last Release, ends the thread and closes the device. The thread writes only
//     while a secondary buffer plays: an idle primary sends the device nothing.
// (2) A playing secondary is read at its own rate, linearly interpolated to the primary's,
//     and added to both channels with constant-power gains by x (clamped to -1..1): left
//     cos((x + 1) pi / 4), right sin((x + 1) pi / 4); the sum saturates.
// (3) A secondary's DSBPN_OFFSETSTOP events are signalled exactly once each time it stops
//     playing: by the mixing thread once its last sample has been mixed, or by Stop while
//     it plays. Notification positions other than DSBPN_OFFSETSTOP are refused.
// (4) Lock gives the whole buffer as one piece (second pointer null); Unlock is a no-op.
//     Buffers are guarded by the object's lock, so any thread may call them.
#pragma once

#include <atomic>

#include "platform/WinTypes.h"
#include "platform/audio/WaveDevice.h"

typedef LONG HRESULT;  // as COM's
/// Interface ids of this layer's own.
typedef DWORD DSIID;

#define DS_OK static_cast<HRESULT>(0)
#define DSERR_INVALIDPARAM static_cast<HRESULT>(0x80070057u)
#define DSERR_GENERIC static_cast<HRESULT>(0x80004005u)
#define DSERR_UNSUPPORTED static_cast<HRESULT>(0x80004001u)
#define DSERR_NOINTERFACE static_cast<HRESULT>(0x80004002u)
#define DSERR_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)

#define DSSCL_NORMAL 1u
#define DSSCL_PRIORITY 2u

#define DSBCAPS_PRIMARYBUFFER 0x00000001u
#define DSBCAPS_CTRL3D 0x00000010u
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100u
#define DSBCAPS_GLOBALFOCUS 0x00008000u

#define DSBPLAY_LOOPING 0x00000001u
#define DSBLOCK_ENTIREBUFFER 0x00000002u
#define DSBPN_OFFSETSTOP 0xFFFFFFFFu
#define DS3D_IMMEDIATE 0u

struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;  ///< 0 for the primary
    DWORD dwReserved;
    LPWAVEFORMATEX lpwfxFormat;  ///< null for the primary
};
typedef const DSBUFFERDESC* LPCDSBUFFERDESC;

struct DSBPOSITIONNOTIFY {
    DWORD dwOffset;
    HANDLE hEventNotify;
};
typedef const DSBPOSITIONNOTIFY* LPCDSBPOSITIONNOTIFY;

/// What every object answers (COM's rules: one identity, symmetric, each pointer counted).
class IDirectSoundUnknown {
public:
    /// DS_OK with a counted pointer, DSERR_NOINTERFACE (null), DSERR_INVALIDPARAM for a null `object`.
    virtual HRESULT QueryInterface(DSIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IDirectSoundUnknown() = default;
};

class IDirectSoundBuffer : public IDirectSoundUnknown {
public:
    /// Primary only: PCM 16-bit, 1 or 2 channels, any rate (the device is opened with it).
    virtual HRESULT SetFormat(LPCWAVEFORMATEX format) = 0;
    /// Primary: DSBPLAY_LOOPING starts the mix (note 1). Secondary: plays once from the start.
    virtual HRESULT Play(DWORD reserved1, DWORD priority, DWORD flags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes,
                                           LPVOID* second, LPDWORD secondBytes, DWORD flags) = 0;
    virtual HRESULT Unlock(LPVOID first, DWORD firstBytes, LPVOID second, DWORD secondBytes) = 0;

protected:
    ~IDirectSoundBuffer() = default;
};

class IDirectSoundNotify : public IDirectSoundUnknown {
public:
    virtual HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) = 0;

protected:
    ~IDirectSoundNotify() = default;
};

class IDirectSound3DBuffer : public IDirectSoundUnknown {
public:
    virtual HRESULT SetPosition(float x, float y, float z, DWORD apply) = 0;

protected:
    ~IDirectSound3DBuffer() = default;
};

class IDirectSound : public IDirectSoundUnknown {
public:
    virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC description, IDirectSoundBuffer** buffer,
                                                        void* outer) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;

protected:
    ~IDirectSound() = default;
};

typedef IDirectSound* LPDIRECTSOUND;
typedef IDirectSoundBuffer* LPDIRECTSOUNDBUFFER;

// Our own interface ids.
inline constexpr DSIID IID_IDirectSoundUnknown = 0x4B440000u;
inline constexpr DSIID IID_IDirectSound = 0x4B440001u;
inline constexpr DSIID IID_IDirectSoundBuffer = 0x4B440002u;
inline constexpr DSIID IID_IDirectSoundNotify = 0x4B440003u;
inline constexpr DSIID IID_IDirectSound3DBuffer = 0x4B440004u;

/// Makes a DirectSound object on the default device (`device` must be null). DS_OK, or
/// DSERR_INVALIDPARAM for a null `object` or a device given, DSERR_GENERIC when the wave
/// backend has no output device.
HRESULT DirectSoundCreate(const void* device, LPDIRECTSOUND* object, void* outer) noexcept;
