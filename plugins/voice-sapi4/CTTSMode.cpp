// A voice mode over the speech layer's interfaces, and the list of modes with its hiding
// rules.
#include "plugins/voice-sapi4/CTTSMode.h"

#include <algorithm>
#include <string_view>

#include "platform/WinSync.h"
#include "platform/Trace.h"
#include "platform/audio/WaveDevice.h"
#include "plugins/voice-sapi4/VoiceSettings.h"

namespace {

// Opens a speech engine's voice on an audio destination and forwards calls to the interfaces that
// voice offers. CreateMode settles the destination first, has the enumerator select the mode on
// it, then asks the central for its attributes and further interfaces. CopyMode builds on
// CreateMode and carries pitch, speed and volume over. The forwards keep no state: they test one
// stored pointer and pass the engine's result back. EnumModes needs no opened mode and blanks the
// records a user must not see.
constexpr kelm::platform::TraceTag kTrace("Voice mode");

// Interfaces some engines add to a mode. None of ours has them; they are kept for an
// engine that does.
constexpr IID kFurtherIids[4] = {
    {0x1D59DED1, 0xE367, 0x11D1, {0xBE, 0xD7, 0x00, 0x60, 0x08, 0x31, 0x7C, 0xE8}},
    {0x47F59D00, 0x4A47, 0x101B, {0x93, 0x1A, 0x00, 0xAA, 0x00, 0x47, 0xBA, 0x4F}},
    {0x090CD9A2, 0xDA1A, 0x11CD, {0xB3, 0xCA, 0x00, 0xAA, 0x00, 0x47, 0xBA, 0x4F}},
    {0xD6E56341, 0xB3EA, 0x11D1, {0xAF, 0xA5, 0x00, 0x00, 0xF8, 0x1E, 0x88, 0x0D}},
};

// How long a silenced engine is given before it is read or reused.
constexpr DWORD kSettleMs = 20;

template <class Interface>
void ReleaseAndClear(Interface*& pointer)
{
    if (pointer) pointer->Release();
    pointer = nullptr;
}

// Whether a mode's name rules it out of every list: a voice kept for a particular program
// ("Amer." with "TruVoice") or a voice that reads passwords.
bool IsHiddenName(std::u16string_view name)
{
    const bool american = name.find(u"Amer.") != std::u16string_view::npos &&
                          name.find(u"TruVoice") != std::u16string_view::npos;
    return american || name.find(u"Password") != std::u16string_view::npos;
}

}  // namespace

// The mode's interfaces go before the destination they play on. A half-built mode is fine too,
// since ReleaseAndClear passes over null pointers; CreateMode counts on that when it returns
// early.
CTTSMode::~CTTSMode()
{
    for (IUnknown*& further : m_pFurther) ReleaseAndClear(further);
    ReleaseAndClear(m_pAttributes);
    ReleaseAndClear(m_pCentral);
    ReleaseAndClear(m_pAudioDest);
}

std::unique_ptr<CTTSMode> CTTSMode::CreateMode(REFGUID modeId, IUnknown* audioDest)
{
    std::unique_ptr<CTTSMode> mode(new CTTSMode());
    if (audioDest) {
        // The destructor releases m_pAudioDest, so a borrowed destination needs a reference of its
        // own. The device made in the other branch already carries one from CoCreateInstance.
        audioDest->AddRef();
        mode->m_pAudioDest = audioDest;
    } else {
        IAudioMultiMediaDevice* device = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_MMAudioDest, nullptr, CLSCTX_ALL, IID_IAudioMultiMediaDevice,
                                       reinterpret_cast<void**>(&device)))) {
            device->DeviceNumSet(WAVE_MAPPER);
            mode->m_pAudioDest = device;
        }
    }

    ITTSFind* find = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSFind, reinterpret_cast<void**>(&find));
    if (SUCCEEDED(hr)) {
        hr = find->Select(modeId, &mode->m_pCentral, mode->m_pAudioDest);
        find->Release();
    }
    // hr holds the CoCreateInstance failure if the enumerator never came up, otherwise the result
    // of Select.
    if (FAILED(hr) || !mode->m_pCentral) {
        kTrace("%s does not open (0x%08X)", FormatModeId(modeId).c_str(), static_cast<unsigned>(hr));
        return nullptr;
    }
    // The result goes unchecked because a failed QueryInterface leaves the pointer null, which is
    // what makes the attribute forwards answer E_NOINTERFACE.
    mode->m_pCentral->QueryInterface(IID_ITTSAttributes, reinterpret_cast<void**>(&mode->m_pAttributes));
    for (size_t i = 0; i < std::size(kFurtherIids); ++i)
        mode->m_pCentral->QueryInterface(kFurtherIids[i], reinterpret_cast<void**>(&mode->m_pFurther[i]));

    // Has to come before the mode is handed out: CopyMode sets pitch, speed and volume afterwards,
    // and a later reset would wipe them.
    mode->Inject(u"\\rst\\");
    return mode;
}

std::unique_ptr<CTTSMode> CTTSMode::CopyMode(CTTSMode& mode, IUnknown* audioDest)
{
    mode.AudioReset();
    Sleep(kSettleMs);
    TTSMODEINFO info{};
    if (FAILED(mode.ModeGet(&info))) return nullptr;
    std::unique_ptr<CTTSMode> copy = CreateMode(info.gModeID, audioDest);
    if (!copy) return nullptr;
    WORD pitch = 0;
    DWORD speed = 0, volume = 0;
    // Each value is set only if it could be read, so a failed read leaves the copy at the engine's
    // default instead of the zero above.
    if (SUCCEEDED(mode.PitchGet(&pitch))) copy->PitchSet(pitch);
    if (SUCCEEDED(mode.SpeedGet(&speed))) copy->SpeedSet(speed);
    if (SUCCEEDED(mode.VolumeGet(&volume))) copy->VolumeSet(volume);
    return copy;
}

int CTTSMode::EnumModes(std::vector<TTSMODEINFO>* records)
{
    records->clear();
    ITTSEnum* enumerator = nullptr;
    if (FAILED(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSEnum,
                                reinterpret_cast<void**>(&enumerator))))
        return 0;

    // Counted first, then fetched in one call, so the count and the records agree.
    ULONG count = 0;
    TTSMODEINFO probe;
    while (enumerator->Next(1, &probe, nullptr) == S_OK) ++count;
    ULONG fetched = 0;
    if (count > 0) {
        records->resize(count);
        // Counting ran the enumerator to its end; without going back to the start the bulk fetch
        // would find nothing.
        enumerator->Reset();
        enumerator->Next(count, records->data(), &fetched);
        // Drops the tail if fewer records arrive than were counted.
        records->resize(fetched);
    }
    enumerator->Release();
    if (fetched == 0) return 0;

    const std::vector<GUID> skipped = ReadSkipList();
    for (TTSMODEINFO& record : *records) {
        const bool skip = std::find(skipped.begin(), skipped.end(), record.gModeID) != skipped.end();
        // Cleared, not erased: with five modes and the third hidden, index 2 is blank, the last
        // two stay at 3 and 4, and the result is still 5.
        if (skip || IsHiddenName(record.szModeName)) record = TTSMODEINFO{};
    }
    return static_cast<int>(fetched);
}

// With E_NOINTERFACE the caller's variable stays untouched, so the result must be tested before
// the value is used, as CopyMode does.
HRESULT CTTSMode::PitchGet(WORD* pitch) const { return m_pAttributes ? m_pAttributes->PitchGet(pitch) : E_NOINTERFACE; }
HRESULT CTTSMode::PitchSet(WORD pitch) const { return m_pAttributes ? m_pAttributes->PitchSet(pitch) : E_NOINTERFACE; }
HRESULT CTTSMode::SpeedGet(DWORD* speed) const { return m_pAttributes ? m_pAttributes->SpeedGet(speed) : E_NOINTERFACE; }
HRESULT CTTSMode::SpeedSet(DWORD speed) const { return m_pAttributes ? m_pAttributes->SpeedSet(speed) : E_NOINTERFACE; }
HRESULT CTTSMode::VolumeGet(DWORD* volume) const
{
    return m_pAttributes ? m_pAttributes->VolumeGet(volume) : E_NOINTERFACE;
}
HRESULT CTTSMode::VolumeSet(DWORD volume) const
{
    return m_pAttributes ? m_pAttributes->VolumeSet(volume) : E_NOINTERFACE;
}

HRESULT CTTSMode::AudioReset() const { return m_pCentral ? m_pCentral->AudioReset() : E_NOINTERFACE; }
HRESULT CTTSMode::Inject(LPCWSTR tags) const { return m_pCentral ? m_pCentral->Inject(tags) : E_NOINTERFACE; }
HRESULT CTTSMode::ModeGet(PTTSMODEINFO record) const { return m_pCentral ? m_pCentral->ModeGet(record) : E_NOINTERFACE; }
HRESULT CTTSMode::TextData(VOICECHARSET charset, DWORD flags, SDATA text, PVOID notify, REFIID notifyIid) const
{
    return m_pCentral ? m_pCentral->TextData(charset, flags, text, notify, notifyIid) : E_NOINTERFACE;
}
HRESULT CTTSMode::Register(PVOID sink, REFIID iid, DWORD* key) const
{
    return m_pCentral ? m_pCentral->Register(sink, iid, key) : E_NOINTERFACE;
}
HRESULT CTTSMode::UnRegister(DWORD key) const { return m_pCentral ? m_pCentral->UnRegister(key) : E_NOINTERFACE; }
