/*
 * Implements the Windows multimedia mixer functions on top of a replaceable backend. mixerOpen
 * takes a device from CurrentMixerBackend and puts both into a MixerObject behind a handle; the
 * line, control and detail calls go through WithMixer, which checks the handle, takes that mixer's
 * lock and runs the call's own body. A client gets a line id from the line query, trades it for a
 * control id, and uses that to read or set values. Both kinds of id are computed from the device's
 * model, so the code that makes them and the code that decodes them must change together.
 */
#include "platform/audio/Mixer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/KernelObject.h"
#include "platform/Trace.h"
#include "platform/audio/AlsaMixerBackend.h"
#include "platform/audio/MixerBackend.h"
#include "platform/audio/MmGuarded.h"
#include "platform/audio/TestMixer.h"

namespace kelm::platform {

MixerControlModel MakeMixerControl(DWORD type, std::vector<size_t> items)
{
    MixerControlModel control;
    control.type = type;
    // Uniform means one value for the whole line. A volume is the one type that starts out with a
    // value for each channel.
    control.uniform = type != MIXERCONTROL_CONTROLTYPE_VOLUME;
    control.itemSources = std::move(items);
    switch (type) {
    case MIXERCONTROL_CONTROLTYPE_VOLUME: control.name = "Volume"; break;
    case MIXERCONTROL_CONTROLTYPE_MUTE: control.name = "Mute"; break;
    case MIXERCONTROL_CONTROLTYPE_MUX: control.name = "Recording Source"; break;
    default: control.name = "Recording Sources"; break;
    }
    return control;
}

size_t MixerValueCount(const MixerModel& model, const MixerControlRef& ref)
{
    const MixerLineModel& line = MixerLineOf(model, ref);
    const MixerControlModel& control = line.controls.at(ref.control);
    if (!control.itemSources.empty()) return control.itemSources.size();
    return control.uniform ? 1 : line.channels;
}

// Ignores the control index in ref, so callers that want only a line pass 0 there. The
// destination's own line is not among its sources and is asked for with kDestinationLine.
const MixerLineModel& MixerLineOf(const MixerModel& model, const MixerControlRef& ref)
{
    const MixerDestinationModel& destination = model.destinations.at(ref.destination);
    return ref.source == MixerControlRef::kDestinationLine ? destination.line : destination.sources.at(ref.source);
}

namespace {

class NullMixerBackend final : public MixerBackend {
public:
    UINT DeviceCount() override { return 0; }
    MMRESULT Open(UINT, std::unique_ptr<IMixerDevice>&) override { return MMSYSERR_NODRIVER; }
};

struct Selection {
    std::mutex lock;
    std::shared_ptr<MixerBackend> backend;
};

Selection& Selected()
{
    static Selection* selection = new Selection;  // never destroyed, as the wave devices' one
    return *selection;
}

// An open mixer: its device and the control ids (design note 2).
class MixerObject final : public KernelObject {
public:
    MixerObject(std::shared_ptr<MixerBackend> backend, std::unique_ptr<IMixerDevice> device)
        : m_backend(std::move(backend)), m_device(std::move(device))
    {
        // Numbers the controls from 0 in model order. If destination 0's own line has 2 controls,
        // they get ids 0 and 1, and its first source starts at 2. The numbering is done once, so
        // ids stay fixed while the handle is open, and the model's shape must not change under it.
        const MixerModel& model = m_device->Model();
        for (size_t d = 0; d < model.destinations.size(); ++d) {
            // One step more than there are sources: step 0 is the destination's own line and step
            // s is source s - 1. With 3 sources, s runs from 0 to 3.
            for (size_t s = 0; s <= model.destinations[d].sources.size(); ++s) {
                const size_t source = s == 0 ? MixerControlRef::kDestinationLine : s - 1;
                // Recorded even for a line without controls; its entry then equals the start of
                // the next line.
                m_firstControl[LineKey(d, source)] = m_controls.size();
                for (size_t c = 0; c < MixerLineOf(model, {d, source, 0}).controls.size(); ++c)
                    m_controls.push_back({d, source, c});
            }
        }
    }

    MixerBackend& Backend() { return *m_backend; }
    IMixerDevice& Device() { return *m_device; }
    const MixerModel& Model() const { return m_device->Model(); }
    std::mutex& Lock() { return m_lock; }

    /// The control of an id; false for an unknown id.
    bool ControlOf(DWORD id, MixerControlRef& ref) const
    {
        if (id >= m_controls.size()) return false;
        ref = m_controls[id];
        return true;
    }
    DWORD ControlId(const MixerControlRef& ref) const
    {
        return DWORD(m_firstControl.at(LineKey(ref.destination, ref.source)) + ref.control);
    }

private:
    // The destination fills the high 32 bits and the source the low 32. kDestinationLine is cut to
    // 32 bits in the same way when stored and when looked up, so both give the same key.
    static uint64_t LineKey(size_t destination, size_t source) { return uint64_t(destination) << 32 | uint32_t(source); }

    // Keeps the backend alive for this handle after SetMixerBackend has replaced it. It is
    // declared before the device so that the device is destroyed first.
    std::shared_ptr<MixerBackend> m_backend;
    std::unique_ptr<IMixerDevice> m_device;
    std::mutex m_lock;  // one call at a time on the device
    std::vector<MixerControlRef> m_controls;
    std::map<uint64_t, size_t> m_firstControl;
};

// One call on an open mixer object: only mixer handles are objects (design note 4).
template <class Body>
MMRESULT WithMixer(HMIXEROBJ object, DWORD flags, MixerCall call, Body&& body) noexcept
{
    return MmGuarded([&]() -> MMRESULT {
        if ((flags & MIXER_OBJECTF_TYPEMASK) != MIXER_OBJECTF_HMIXER) return MMSYSERR_INVALFLAG;
        auto mixer = LookupHandleAs<MixerObject>(reinterpret_cast<HANDLE>(object));
        if (!mixer) return MMSYSERR_INVALHANDLE;
        const std::lock_guard<std::mutex> guard(mixer->Lock());
        // Asked only after the flags and the handle have passed, so an injected failure cannot
        // hide a bad handle. It ends the call before the body runs, and nothing is written to the
        // caller's record.
        if (const MMRESULT failure = mixer->Backend().InjectedFailure(call)) return failure;
        return body(*mixer);
    });
}

// CP932 text cut at a character boundary to fit `size` bytes with its terminator.
void CopyName(char* target, size_t size, const std::string& text)
{
    // One byte is kept for the terminator, so size must be at least 1. With size 16 up to 15 bytes
    // fit, but only 14 are copied if the 15th would be the first half of a two-byte character.
    const size_t length = Cp932PrefixLength(text, size - 1);
    std::memcpy(target, text.data(), length);
    target[length] = '\0';
}

DWORD LineId(size_t destination, size_t source)
{
    // The source is stored plus 1 in the high word, which leaves 0 there to mean the destination
    // itself. Destination 1 is 0x00000001, its source 0 is 0x00010001, and source 2 of destination
    // 0 is 0x00030000.
    return source == MixerControlRef::kDestinationLine ? DWORD(destination) : DWORD((source + 1) << 16 | destination);
}

// Undoes LineId: 0x00030000 gives destination 0 and source 2. Both outputs are set even when the
// id is refused, so use them only after a true result. The destination is checked before it is
// used as an index.
bool DecodeLineId(const MixerModel& model, DWORD id, size_t& destination, size_t& source)
{
    destination = id & 0xFFFF;
    const size_t high = id >> 16;
    source = high == 0 ? MixerControlRef::kDestinationLine : high - 1;
    if (destination >= model.destinations.size()) return false;
    return high == 0 || source < model.destinations[destination].sources.size();
}

void FillLine(const MixerModel& model, size_t destination, size_t source, MIXERLINEA& out)
{
    const MixerDestinationModel& dest = model.destinations[destination];
    const MixerLineModel& line = MixerLineOf(model, {destination, source, 0});
    const bool isSource = source != MixerControlRef::kDestinationLine;
    // The caller's size is put back after the record is cleared. Everything else is overwritten,
    // so a caller must have read its query fields before it gets here.
    const DWORD size = out.cbStruct;
    out = MIXERLINEA{};
    out.cbStruct = size;
    out.dwDestination = DWORD(destination);
    out.dwSource = isSource ? DWORD(source) : 0;
    out.dwLineID = LineId(destination, source);
    out.fdwLine = MIXERLINE_LINEF_ACTIVE | (isSource ? MIXERLINE_LINEF_SOURCE : 0);
    out.dwComponentType = line.componentType;
    out.cChannels = line.channels;
    out.cConnections = isSource ? 0 : DWORD(dest.sources.size());
    out.cControls = DWORD(line.controls.size());
    CopyName(out.szShortName, sizeof out.szShortName, line.name);
    CopyName(out.szName, sizeof out.szName, line.name);
    switch (line.componentType) {
    case MIXERLINE_COMPONENTTYPE_DST_SPEAKERS:
    // The target type follows from the kind of line alone; other lines are reported as undefined,
    // though the target still carries this mixer's name.
    case MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT: out.Target.dwType = MIXERLINE_TARGETTYPE_WAVEOUT; break;
    case MIXERLINE_COMPONENTTYPE_DST_WAVEIN: out.Target.dwType = MIXERLINE_TARGETTYPE_WAVEIN; break;
    default: out.Target.dwType = MIXERLINE_TARGETTYPE_UNDEFINED; break;
    }
    CopyName(out.Target.szPname, sizeof out.Target.szPname, model.name);
}

// The two types whose values are one flag for each item. They differ when set: a mux needs exactly
// one item chosen, a mixer list takes any number.
bool IsList(const MixerControlModel& control)
{
    return control.type == MIXERCONTROL_CONTROLTYPE_MUX || control.type == MIXERCONTROL_CONTROLTYPE_MIXER;
}

// Checks the shape of a details record against the control: channels, items, record size.
MMRESULT CheckDetails(const MixerModel& model, const MixerControlRef& ref, const MIXERCONTROLDETAILS& details,
                      DWORD recordSize)
{
    const MixerLineModel& line = MixerLineOf(model, ref);
    const MixerControlModel& control = line.controls[ref.control];
    // The record size must match exactly, not just be large enough, because the callers step
    // through paDetails as an array of that record.
    if (!details.paDetails || details.cbDetails != recordSize) return MMSYSERR_INVALPARAM;
    const bool uniform = control.uniform || IsList(control);
    // One channel is accepted for any control; more only if the control is not uniform and the
    // count is the line's own. A stereo volume takes 1 or 2 and refuses 0 and 3, while a mute
    // takes only 1.
    if (details.cChannels != 1 && (uniform || details.cChannels != line.channels)) return MMSYSERR_INVALPARAM;
    // Must be exact, since one record for each item is then read from or written to the caller's
    // array.
    if (IsList(control) && details.cMultipleItems != control.itemSources.size()) return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

}  // namespace

std::shared_ptr<MixerBackend> MakeNullMixerBackend() { return std::make_shared<NullMixerBackend>(); }

std::shared_ptr<MixerBackend> MakeMixerBackend(std::string_view choice)
{
    if (choice.empty()) {
        // The mixer of the sound system the wave devices use.
        const char* audio = std::getenv("KELM_AUDIO");
        const std::string_view kind = audio ? audio : "";
        // Calls itself with a choice that is not empty, so this branch is not entered a second
        // time.
        if (kind == "test" || kind == "null") return MakeMixerBackend(kind);
        // An unset KELM_AUDIO counts as ALSA. Anything after "alsa:" is dropped here, so the mixer
        // opens with its default control name.
        if (kind.empty() || kind == "alsa" || kind.starts_with("alsa:")) return MakeMixerBackend("alsa");
        return MakeNullMixerBackend();
    }
    if (choice == "alsa" || choice.starts_with("alsa:")) {
        AlsaMixerConfig config;
        // The prefix "alsa:" is 5 characters: "alsa:hw:1" gives the control "hw:1", while "alsa"
        // and a bare "alsa:" leave the default in place.
        if (choice.size() > 5) config.control = std::string(choice.substr(5));
        return MakeAlsaMixerBackend(config);
    }
    if (choice == "test") return std::make_shared<TestMixer>(std::vector<TestMixer::Device>{MakeTestSoundCard()});
    if (choice != "null") {
        const std::string line = "@KELM_MIXER=" + std::string(choice) + ": unknown backend, no mixer";
        OutputDebugStringA(line.c_str());
    }
    return MakeNullMixerBackend();
}

std::shared_ptr<MixerBackend> CurrentMixerBackend()
{
    Selection& selection = Selected();
    const std::lock_guard<std::mutex> guard(selection.lock);
    // Chosen at the first call that needs it and then kept, so a later change of the environment
    // has no effect. The lock makes threads that arrive together share one backend.
    if (!selection.backend) {
        const char* choice = std::getenv("KELM_MIXER");
        selection.backend = MakeMixerBackend(choice ? choice : "");
    }
    return selection.backend;
}

// Affects later calls only; handles already open stay on their old backend. Passing null makes the
// next call to CurrentMixerBackend choose from the environment again.
void SetMixerBackend(std::shared_ptr<MixerBackend> backend)
{
    Selection& selection = Selected();
    const std::lock_guard<std::mutex> guard(selection.lock);
    selection.backend = std::move(backend);
}

}  // namespace kelm::platform

using kelm::platform::MixerCall;
using kelm::platform::MixerControlRef;
using kelm::platform::MixerModel;
using kelm::platform::MixerObject;

UINT mixerGetNumDevs() noexcept
{
    try {
        return kelm::platform::CurrentMixerBackend()->DeviceCount();
    } catch (...) {
        // The function has no error code to return, so a failure looks the same as having no
        // devices.
        return 0;
    }
}

MMRESULT mixerOpen(LPHMIXER mixer, UINT id, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) noexcept
{
    return kelm::platform::MmGuarded([&]() -> MMRESULT {
        if (!mixer) return MMSYSERR_INVALPARAM;
        *mixer = nullptr;
        // Callbacks are not offered, so asking for one is refused instead of being ignored. The
        // handle is already null by then, as it is after each later failure.
        if (callback || instance || flags != MIXER_OBJECTF_MIXER) return MMSYSERR_INVALFLAG;
        auto backend = kelm::platform::CurrentMixerBackend();
        if (const MMRESULT failure = backend->InjectedFailure(MixerCall::Open)) return failure;
        if (id >= backend->DeviceCount()) return MMSYSERR_BADDEVICEID;
        std::unique_ptr<kelm::platform::IMixerDevice> device;
        if (const MMRESULT opened = backend->Open(id, device); opened != MMSYSERR_NOERROR) return opened;
        auto object = std::make_shared<MixerObject>(backend, std::move(device));
        *mixer = reinterpret_cast<HMIXER>(kelm::platform::RegisterHandle(std::move(object)));
        return MMSYSERR_NOERROR;
    });
}

MMRESULT mixerClose(HMIXER mixer) noexcept
{
    return kelm::platform::MmGuarded([&]() -> MMRESULT {
        const HANDLE handle = reinterpret_cast<HANDLE>(mixer);
        // Looked up by type first, so that a handle of another kind is not closed by mistake. If
        // another thread closes it between the two steps, the second check reports the bad handle.
        if (!kelm::platform::LookupHandleAs<MixerObject>(handle)) return MMSYSERR_INVALHANDLE;
        return kelm::platform::UnregisterHandle(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    });
}

MMRESULT mixerGetDevCapsA(UINT_PTR id, LPMIXERCAPSA caps, UINT capsSize) noexcept
{
    return kelm::platform::MmGuarded([&]() -> MMRESULT {
        if (!caps || capsSize < sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
        auto backend = kelm::platform::CurrentMixerBackend();
        if (const MMRESULT failure = backend->InjectedFailure(MixerCall::GetDevCaps)) return failure;
        if (id >= backend->DeviceCount()) return MMSYSERR_BADDEVICEID;
        std::unique_ptr<kelm::platform::IMixerDevice> device;
        // The names come from the model, which only an opened device has. The device is opened for
        // this call alone and closed when the pointer goes out of scope.
        if (const MMRESULT opened = backend->Open(UINT(id), device); opened != MMSYSERR_NOERROR) return opened;
        *caps = MIXERCAPSA{};
        caps->vDriverVersion = 0x0100;
        kelm::platform::CopyName(caps->szPname, sizeof caps->szPname, device->Model().name);
        caps->cDestinations = DWORD(device->Model().destinations.size());
        return MMSYSERR_NOERROR;
    });
}

MMRESULT mixerGetLineInfoA(HMIXEROBJ object, LPMIXERLINEA line, DWORD flags) noexcept
{
    if (!line || line->cbStruct < sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
    return kelm::platform::WithMixer(object, flags & ~MIXER_GETLINEINFOF_QUERYMASK, MixerCall::GetLineInfo,
                                     [&](MixerObject& mixer) -> MMRESULT {
        const MixerModel& model = mixer.Model();
        // These defaults name a destination's own line, so the destination query has to fill in
        // only the first of them.
        size_t destination = 0, source = MixerControlRef::kDestinationLine;
        switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
        case MIXER_GETLINEINFOF_DESTINATION:
            destination = line->dwDestination;
            if (destination >= model.destinations.size()) return MIXERR_INVALLINE;
            break;
        case MIXER_GETLINEINFOF_SOURCE:
            destination = line->dwDestination;
            source = line->dwSource;
            if (destination >= model.destinations.size() || source >= model.destinations[destination].sources.size())
                return MIXERR_INVALLINE;
            break;
        case MIXER_GETLINEINFOF_LINEID:
            if (!kelm::platform::DecodeLineId(model, line->dwLineID, destination, source)) return MIXERR_INVALLINE;
            break;
        case MIXER_GETLINEINFOF_COMPONENTTYPE: {
            bool found = false;
            // The first match in model order wins, with a destination's own line looked at before
            // its sources. Testing found in both loop conditions ends the search without moving
            // on.
            for (size_t d = 0; d < model.destinations.size() && !found; ++d) {
                for (size_t s = 0; s <= model.destinations[d].sources.size() && !found; ++s) {
                    const size_t candidate = s == 0 ? MixerControlRef::kDestinationLine : s - 1;
                    if (kelm::platform::MixerLineOf(model, {d, candidate, 0}).componentType != line->dwComponentType)
                        continue;
                    destination = d;
                    source = candidate;
                    found = true;
                }
            }
            if (!found) return MIXERR_INVALLINE;
            break;
        }
        default: return MMSYSERR_INVALFLAG;
        }
        kelm::platform::FillLine(model, destination, source, *line);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT mixerGetLineControlsA(HMIXEROBJ object, LPMIXERLINECONTROLSA controls, DWORD flags) noexcept
{
    if (!controls || controls->cbStruct < sizeof(MIXERLINECONTROLSA)) return MMSYSERR_INVALPARAM;
    return kelm::platform::WithMixer(object, flags & ~MIXER_GETLINECONTROLSF_QUERYMASK, MixerCall::GetLineControls,
                                     [&](MixerObject& mixer) -> MMRESULT {
        // Only the query for one control by its type is answered; the other query kinds are
        // refused.
        if ((flags & MIXER_GETLINECONTROLSF_QUERYMASK) != MIXER_GETLINECONTROLSF_ONEBYTYPE) return MMSYSERR_INVALFLAG;
        if (controls->cControls != 1 || controls->cbmxctrl < sizeof(MIXERCONTROLA) || !controls->pamxctrl)
            return MMSYSERR_INVALPARAM;
        const MixerModel& model = mixer.Model();
        size_t destination = 0, source = 0;
        if (!kelm::platform::DecodeLineId(model, controls->dwLineID, destination, source)) return MIXERR_INVALLINE;
        const auto& lineControls = kelm::platform::MixerLineOf(model, {destination, source, 0}).controls;
        // If a line has several controls of one type, the first is returned.
        const auto found = std::find_if(lineControls.begin(), lineControls.end(),
                                        [&](const auto& c) { return c.type == controls->dwControlType; });
        if (found == lineControls.end()) return MIXERR_INVALCONTROL;
        // The position in the line's list becomes the control index, which ControlId adds to the
        // line's first id: position 1 on a line that starts at id 2 gives id 3.
        const MixerControlRef ref{destination, source, size_t(found - lineControls.begin())};
        MIXERCONTROLA& out = *controls->pamxctrl;
        out = MIXERCONTROLA{};
        out.cbStruct = sizeof(MIXERCONTROLA);
        out.dwControlID = mixer.ControlId(ref);
        out.dwControlType = found->type;
        const bool list = kelm::platform::IsList(*found);
        // A list is reported as uniform and multiple at once: one channel that carries a value for
        // each item.
        out.fdwControl = (found->uniform || list ? MIXERCONTROL_CONTROLF_UNIFORM : 0) |
                         (list ? MIXERCONTROL_CONTROLF_MULTIPLE : 0);
        out.cMultipleItems = list ? DWORD(found->itemSources.size()) : 0;
        kelm::platform::CopyName(out.szShortName, sizeof out.szShortName, found->name);
        kelm::platform::CopyName(out.szName, sizeof out.szName, found->name);
        out.Bounds.dwMinimum = 0;
        // Volumes run from 0 to 65,535, which makes 65,536 steps; mixerSetControlDetails refuses
        // larger values. The other types are on or off, so their top is 1.
        out.Bounds.dwMaximum = found->type == MIXERCONTROL_CONTROLTYPE_VOLUME ? 65535 : 1;
        out.Metrics.cSteps = found->type == MIXERCONTROL_CONTROLTYPE_VOLUME ? 65536 : 0;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT mixerGetControlDetailsA(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) noexcept
{
    if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
    return kelm::platform::WithMixer(object, flags & ~MIXER_GETCONTROLDETAILSF_QUERYMASK, MixerCall::GetControlDetails,
                                     [&](MixerObject& mixer) -> MMRESULT {
        MixerControlRef ref;
        if (!mixer.ControlOf(details->dwControlID, ref)) return MIXERR_INVALCONTROL;
        const MixerModel& model = mixer.Model();
        const auto& line = kelm::platform::MixerLineOf(model, ref);
        const auto& control = line.controls[ref.control];
        if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
            if (!kelm::platform::IsList(control)) return MMSYSERR_INVALPARAM;
            if (const MMRESULT bad = kelm::platform::CheckDetails(model, ref, *details, sizeof(MIXERCONTROLDETAILS_LISTTEXTA)))
                return bad;
            auto* texts = static_cast<MIXERCONTROLDETAILS_LISTTEXTA*>(details->paDetails);
            for (size_t item = 0; item < control.itemSources.size(); ++item) {
                const size_t source = control.itemSources[item];
                const auto& itemLine = kelm::platform::MixerLineOf(model, {ref.destination, source, 0});
                texts[item] = MIXERCONTROLDETAILS_LISTTEXTA{};
                // This is the same line id the line queries use, so a client can pass it back to
                // mixerGetLineInfoA to learn more about the item.
                texts[item].dwParam1 = kelm::platform::LineId(ref.destination, source);
                texts[item].dwParam2 = itemLine.componentType;
                kelm::platform::CopyName(texts[item].szName, sizeof texts[item].szName, itemLine.name);
            }
            return MMSYSERR_NOERROR;
        }
        if ((flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
        if (const MMRESULT bad = kelm::platform::CheckDetails(model, ref, *details, sizeof(DWORD))) return bad;
        std::vector<DWORD> values;
        if (const MMRESULT read = mixer.Device().Read(ref, values); read != MMSYSERR_NOERROR) return read;
        // Fits the device's answer to the count the model promises: missing values read as 0 and
        // extra ones are dropped, so the copy below has a known length.
        values.resize(kelm::platform::MixerValueCount(model, ref), 0);
        // One channel asked of several: the first (design note 3).
        const size_t count = kelm::platform::IsList(control) ? values.size() : details->cChannels;
        auto* records = static_cast<DWORD*>(details->paDetails);
        for (size_t i = 0; i < count; ++i) records[i] = values[std::min(i, values.size() - 1)];
        return MMSYSERR_NOERROR;
    });
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD flags) noexcept
{
    if (!details || details->cbStruct < sizeof(MIXERCONTROLDETAILS)) return MMSYSERR_INVALPARAM;
    return kelm::platform::WithMixer(object, flags & ~MIXER_SETCONTROLDETAILSF_QUERYMASK, MixerCall::SetControlDetails,
                                     [&](MixerObject& mixer) -> MMRESULT {
        if ((flags & MIXER_SETCONTROLDETAILSF_QUERYMASK) != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
        MixerControlRef ref;
        if (!mixer.ControlOf(details->dwControlID, ref)) return MIXERR_INVALCONTROL;
        const MixerModel& model = mixer.Model();
        const auto& control = kelm::platform::MixerLineOf(model, ref).controls[ref.control];
        if (const MMRESULT bad = kelm::platform::CheckDetails(model, ref, *details, sizeof(DWORD))) return bad;
        const bool list = kelm::platform::IsList(control);
        const size_t given = list ? control.itemSources.size() : details->cChannels;
        const auto* records = static_cast<const DWORD*>(details->paDetails);
        // One value for several channels goes to every channel (design note 3).
        std::vector<DWORD> values(std::max(given, kelm::platform::MixerValueCount(model, ref)));
        for (size_t i = 0; i < values.size(); ++i) {
            // Repeats the last record given once they run out: a stereo volume set with one
            // channel of 40,000 becomes 40,000 on both.
            const DWORD value = records[std::min(i, given - 1)];
            if (control.type == MIXERCONTROL_CONTROLTYPE_VOLUME) {
                // Returns before the device is touched, so a bad value for one channel does not
                // leave the others changed.
                if (value > 65535) return MIXERR_INVALVALUE;
                values[i] = value;
            } else {
                // Any value but 0 counts as on, which also lets the count below compare with 1
                // alone.
                values[i] = value != 0 ? 1 : 0;
            }
        }
        // A mux records from one source at a time: 0, 1, 0 is accepted, while 1, 1, 0 and 0, 0, 0
        // are refused. A mixer list skips this test and may have none or several chosen.
        if (control.type == MIXERCONTROL_CONTROLTYPE_MUX && std::count(values.begin(), values.end(), 1u) != 1)
            return MIXERR_INVALVALUE;
        return mixer.Device().Write(ref, values);
    });
}
