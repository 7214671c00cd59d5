// One opened text-to-speech voice mode bound to an audio destination, and the list of the
// modes a user may choose from. The guidance voice, the voice choice dialog and the
// text-to-audio job each own their modes.
#pragma once

#include <memory>
#include <vector>

#include "platform/com/Sapi4.h"

/// One voice mode opened on an audio destination: the interfaces of its central, each null
/// when the engine lacks it. Owns (holds a reference on) every interface it keeps and the
/// destination; releases them when deleted. Every forward answers E_NOINTERFACE when its
/// interface is absent. One owner; callable from any thread (the engine's interfaces are
/// thread-safe), but the owner deletes it only when no call runs.
class CTTSMode {
public:
    ~CTTSMode();
    CTTSMode(const CTTSMode&) = delete;
    CTTSMode& operator=(const CTTSMode&) = delete;

    /// Opens `modeId` on `audioDest` (a reference is added) or, when null, on the wave
    /// mapper, and puts its attributes back to the engine's defaults ("\rst\"). Null when
    /// the destination cannot be made or the mode cannot be selected (traced).
    static std::unique_ptr<CTTSMode> CreateMode(REFGUID modeId, IUnknown* audioDest);
    /// Silences `mode`, then opens the same mode on `audioDest` (null: the wave mapper) with
    /// `mode`'s pitch, speed and volume. Null when it cannot be opened.
    static std::unique_ptr<CTTSMode> CopyMode(CTTSMode& mode, IUnknown* audioDest);
    /// Every mode the engines offer, in their order. Modes the user must not be offered
    /// (an "Amer." "TruVoice" name, a "Password" name, an id in the settings' skip list)
    /// stay in place as records cleared to zero, so positions keep their meaning; callers
    /// skip records with an empty name. Returns the number of records (0 when there is no
    /// engine).
    static int EnumModes(std::vector<TTSMODEINFO>* records);

    HRESULT PitchGet(WORD* pitch) const;
    HRESULT PitchSet(WORD pitch) const;
    HRESULT SpeedGet(DWORD* speed) const;
    HRESULT SpeedSet(DWORD speed) const;
    /// Left channel in the low half, right in the high half.
    HRESULT VolumeGet(DWORD* volume) const;
    HRESULT VolumeSet(DWORD volume) const;

    HRESULT AudioReset() const;
    HRESULT Inject(LPCWSTR tags) const;
    HRESULT ModeGet(PTTSMODEINFO record) const;
    HRESULT TextData(VOICECHARSET charset, DWORD flags, SDATA text, PVOID notify, REFIID notifyIid) const;
    HRESULT Register(PVOID sink, REFIID iid, DWORD* key) const;
    HRESULT UnRegister(DWORD key) const;

private:
    CTTSMode() = default;

    IUnknown* m_pAudioDest = nullptr;
    ITTSAttributes* m_pAttributes = nullptr;
    ITTSCentral* m_pCentral = nullptr;
    // Further interfaces some engines offer: queried and kept, never called. A mode without
    // them is complete.
    IUnknown* m_pFurther[4] = {};
};
