/*
 * Reads and sets volumes, mutes and the recording source of one Windows mixer device through the
 * winmm mixer functions. OpenMixerControls has to succeed first; the handle and capabilities it
 * stores are what the searches work on, and without them the volume, mute and selection calls
 * return 0. A volume or mute request passes from its public method to LineValue, which finds the
 * line, then the control on it, and then transfers one value. Choosing a recording source goes
 * through FindSelectItem instead, because that control holds a list of items. Lines and controls
 * are looked up again for every request, so no identifiers are kept between calls.
 */
#include "lib/audio/CMixerCtrl.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"

namespace {

constexpr DWORD kMaxVolume = 65535;
// Windows numbers source line types from 0x1000, so 0 cannot be mistaken for a real source.
constexpr DWORD kNoSource = 0;  // LineValue on the destination's own line

// The mixer functions take one handle type for several kinds of object; MIXER_OBJECTF_HMIXER in
// their flags tells them that this one is an open mixer.
HMIXEROBJ Object(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

// The details of a MUX or MIXER: one record of `recordSize` per item.
MIXERCONTROLDETAILS ListDetails(const MIXERCONTROLA& control, void* records, DWORD recordSize)
{
    // The structure keeps the pointer and not the records, so the array must hold cMultipleItems
    // records and outlive the mixer call. One channel is enough, as an item is selected for the
    // line as a whole.
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = control.dwControlID;
    details.cChannels = 1;
    details.cMultipleItems = control.cMultipleItems;
    details.cbDetails = recordSize;
    details.paDetails = records;
    return details;
}

}  // namespace

CMixerCtrl::CMixerCtrl() = default;

CMixerCtrl::~CMixerCtrl() { CloseMixerControls(); }

int CMixerCtrl::GetMixerCount(UINT* count)
{
    // Mixer devices are numbered from 0, so OpenMixerControls can be given 0 to count - 1.
    if (!count) return 0;
    *count = mixerGetNumDevs();
    return 1;
}

int CMixerCtrl::OpenMixerControls(UINT mixerId, char* name, UINT size)
{
    // The present mixer is closed before the new one is tried, so after a failure none is open,
    // not the previous one.
    CloseMixerControls();
    HMIXER mixer = nullptr;
    if (mixerOpen(&mixer, mixerId, 0, 0, MIXER_OBJECTF_MIXER) != MMSYSERR_NOERROR) return 0;
    MIXERCAPSA caps{};
    // The members are set after both calls have succeeded. Until then the handle is local and has
    // to be closed here, or it would leak.
    if (mixerGetDevCapsA(mixerId, &caps, sizeof caps) != MMSYSERR_NOERROR) {
        mixerClose(mixer);
        return 0;
    }
    m_hMixer = mixer;
    m_mixerCaps = caps;
    if (name) {
        // The length is limited to the array, so a name that fills it without a terminator is not
        // read beyond its end. A caller passing a buffer must give a size of at least 1, since a
        // terminator is written in any case.
        const std::string_view deviceName(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
        const size_t length = kelm::platform::Cp932PrefixLength(deviceName, size);
        std::memcpy(name, deviceName.data(), length);
        name[length] = '\0';
    }
    return 1;
}

int CMixerCtrl::CloseMixerControls()
{
    // The result tells whether a mixer was open; a second close returns 0 and does no harm. The
    // capabilities are cleared along with the handle, so the destination count does not outlive
    // its device.
    if (!m_hMixer) return 0;
    mixerClose(m_hMixer);
    m_hMixer = nullptr;
    m_mixerCaps = MIXERCAPSA{};
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Lines and controls

bool CMixerCtrl::FindDestination(DWORD destinationType, MIXERLINEA& line)
{
    for (DWORD destination = 0; destination < m_mixerCaps.cDestinations; ++destination) {
        // The structure is both question and answer: the last turn's reply must be cleared before
        // the next index is asked for.
        line = MIXERLINEA{};
        line.cbStruct = sizeof line;
        line.dwDestination = destination;
        // A failed query ends the search instead of moving on to the next destination. If several
        // destinations share the type, the first is used.
        if (mixerGetLineInfoA(Object(m_hMixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_DESTINATION) !=
            MMSYSERR_NOERROR)
            return false;
        if (line.dwComponentType == destinationType) return true;
    }
    return false;  // never another destination in its place
}

bool CMixerCtrl::FindSource(DWORD destinationType, DWORD sourceType, MIXERLINEA& line)
{
    if (!FindDestination(destinationType, line)) return false;
    // Both values are copied because the loop reuses the caller's line for the sources and so
    // overwrites the destination found in it.
    const DWORD destination = line.dwDestination, sources = line.cConnections;
    for (DWORD source = 0; source < sources; ++source) {
        line = MIXERLINEA{};
        line.cbStruct = sizeof line;
        line.dwDestination = destination;
        line.dwSource = source;
        if (mixerGetLineInfoA(Object(m_hMixer), &line, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_SOURCE) !=
            MMSYSERR_NOERROR)
            return false;
        if (line.dwComponentType == sourceType) return true;
    }
    return false;  // never another line in its place
}

bool CMixerCtrl::FindControl(const MIXERLINEA& line, DWORD controlType, MIXERCONTROLA& control)
{
    // Asks for a single control of the given type on the line, which Windows writes straight into
    // the caller's structure through pamxctrl. A line without such a control makes the call fail,
    // and that is how its absence is noticed.
    MIXERLINECONTROLSA controls{};
    controls.cbStruct = sizeof controls;
    controls.dwLineID = line.dwLineID;
    controls.dwControlType = controlType;
    controls.cControls = 1;
    controls.cbmxctrl = sizeof control;
    controls.pamxctrl = &control;
    return mixerGetLineControlsA(Object(m_hMixer), &controls, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE) ==
           MMSYSERR_NOERROR;
}

// One path serves both directions: value is the input when write is true and receives the setting
// otherwise, since paDetails points straight at it.
int CMixerCtrl::LineValue(DWORD destinationType, DWORD sourceType, DWORD controlType, DWORD& value, bool write)
{
    if (!m_hMixer) return 0;
    MIXERLINEA line{};
    const bool found = sourceType == kNoSource ? FindDestination(destinationType, line)
                                               : FindSource(destinationType, sourceType, line);
    MIXERCONTROLA control{};
    // Many lines lack one of the controls, such as a mute; the caller then gets 0, the same result
    // as for a missing line.
    if (!found || !FindControl(line, controlType, control)) return 0;
    // Unsigned and boolean details are both one 32-bit field.
    MIXERCONTROLDETAILS details{};
    // The item count stays 0 from the initialisation, as a volume or a mute is not a list. That is
    // why ListDetails is not used here.
    details.cbStruct = sizeof details;
    details.dwControlID = control.dwControlID;
    details.cChannels = 1;  // every channel alike
    details.cbDetails = sizeof(DWORD);
    details.paDetails = &value;
    const MMRESULT result = write ? mixerSetControlDetails(Object(m_hMixer), &details, MIXER_OBJECTF_HMIXER |
                                                                                           MIXER_SETCONTROLDETAILSF_VALUE)
                                  : mixerGetControlDetailsA(Object(m_hMixer), &details,
                                                            MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE);
    return result == MMSYSERR_NOERROR ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Volumes and mutes

int CMixerCtrl::GetSourceVolume(UINT destinationType, UINT sourceType, UINT* volume)
{
    DWORD value = 0;
    // The pointer is tested before the mixer is asked, and the caller's variable is left unchanged
    // on failure.
    if (!volume || !LineValue(destinationType, sourceType, MIXERCONTROL_CONTROLTYPE_VOLUME, value, false)) return 0;
    *volume = value;
    return 1;
}

int CMixerCtrl::SetSourceVolume(UINT destinationType, UINT sourceType, UINT volume)
{
    // Larger values are cut to the top of the range: 70,000 is set as 65,535.
    DWORD value = std::min<DWORD>(volume, kMaxVolume);
    return LineValue(destinationType, sourceType, MIXERCONTROL_CONTROLTYPE_VOLUME, value, true);
}

int CMixerCtrl::GetSourceMute(UINT destinationType, UINT sourceType, LONG* mute)
{
    DWORD value = 0;
    // A mute is read like a volume, with another control type; 1 means silenced.
    if (!mute || !LineValue(destinationType, sourceType, MIXERCONTROL_CONTROLTYPE_MUTE, value, false)) return 0;
    *mute = LONG(value);
    return 1;
}

int CMixerCtrl::SetSourceMute(UINT destinationType, UINT sourceType, LONG mute)
{
    // Any non-zero argument, -1 included, becomes 1, the value Windows uses for a set boolean.
    DWORD value = mute != 0 ? 1 : 0;
    return LineValue(destinationType, sourceType, MIXERCONTROL_CONTROLTYPE_MUTE, value, true);
}

int CMixerCtrl::SetMasterPlayVolume(UINT volume)
{
    // With kNoSource the volume on the speakers destination itself is changed, which acts on
    // everything mixed into it, not on one source.
    return SetSourceVolume(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, kNoSource, volume);
}

int CMixerCtrl::GetMasterPlayVolume(UINT* volume)
{
    return GetSourceVolume(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, kNoSource, volume);
}

int CMixerCtrl::SetMasterPlayMute(LONG mute) { return SetSourceMute(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, kNoSource, mute); }

int CMixerCtrl::GetMasterPlayMute(LONG* mute) { return GetSourceMute(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, kNoSource, mute); }

int CMixerCtrl::SetPlayVolume(UINT sourceType, UINT volume)
{
    // The test keeps a source type of 0 from reaching LineValue, where it means the destination's
    // own line: SetPlayVolume(0, 0) would otherwise turn down the master volume.
    return sourceType == kNoSource ? 0 : SetSourceVolume(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, sourceType, volume);
}

int CMixerCtrl::GetPlayVolume(UINT sourceType, UINT* volume)
{
    return sourceType == kNoSource ? 0 : GetSourceVolume(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, sourceType, volume);
}

int CMixerCtrl::SetPlayMute(UINT sourceType, LONG mute)
{
    // A type of 0 is refused here as well, or the call would mute all playback.
    return sourceType == kNoSource ? 0 : SetSourceMute(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, sourceType, mute);
}

int CMixerCtrl::GetPlayMute(UINT sourceType, LONG* mute)
{
    return sourceType == kNoSource ? 0 : GetSourceMute(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, sourceType, mute);
}

int CMixerCtrl::SetRecVolume(UINT sourceType, UINT volume)
{
    // The recording methods differ from the playback ones in the destination alone: the same
    // source type, a microphone for example, has separate lines for being heard and for being
    // recorded.
    return sourceType == kNoSource ? 0 : SetSourceVolume(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, sourceType, volume);
}

int CMixerCtrl::GetRecVolume(UINT sourceType, UINT* volume)
{
    return sourceType == kNoSource ? 0 : GetSourceVolume(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, sourceType, volume);
}

int CMixerCtrl::SetRecMute(UINT sourceType, LONG mute)
{
    // Muting a source here does not change whether it is the selected recording source;
    // SetRecSelect does that.
    return sourceType == kNoSource ? 0 : SetSourceMute(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, sourceType, mute);
}

int CMixerCtrl::GetRecMute(UINT sourceType, LONG* mute)
{
    return sourceType == kNoSource ? 0 : GetSourceMute(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, sourceType, mute);
}

// ---------------------------------------------------------------------------------------------
// The recording source

bool CMixerCtrl::FindSelectItem(DWORD sourceType, MIXERCONTROLA& control, DWORD& index,
                                std::vector<MIXERCONTROLDETAILS_BOOLEAN>& values)
{
    // On success the caller has the control, the index of the item for sourceType and the present
    // state of all items, which is what SetRecSelect needs to write the list back. After a failure
    // the outputs may be partly filled and must not be used.
    if (!m_hMixer) return false;
    MIXERLINEA line{};
    if (!FindDestination(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, line)) return false;
    // A recording line offers its sources either through a MUX, which selects one, or through a
    // MIXER, which can select several. Both are lists with one boolean per item, so the rest of
    // the code treats them alike.
    if (!FindControl(line, MIXERCONTROL_CONTROLTYPE_MUX, control) &&
        !FindControl(line, MIXERCONTROL_CONTROLTYPE_MIXER, control))
        return false;
    const DWORD items = control.cMultipleItems;
    // Without items there would be no array for Windows to fill.
    if (items == 0) return false;
    std::vector<MIXERCONTROLDETAILS_LISTTEXTA> texts(items);
    MIXERCONTROLDETAILS details = ListDetails(control, texts.data(), sizeof(MIXERCONTROLDETAILS_LISTTEXTA));
    if (mixerGetControlDetailsA(Object(m_hMixer), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT) !=
        MMSYSERR_NOERROR)
        return false;
    // The item whose line (by the id its text carries) has the source type.
    for (index = 0; index < items; ++index) {
        MIXERLINEA itemLine{};
        itemLine.cbStruct = sizeof itemLine;
        // For these list controls dwParam1 is the identifier of the item's line. Comparing
        // component types through it avoids comparing names, which differ by driver and language.
        itemLine.dwLineID = texts[index].dwParam1;
        // An item whose line cannot be read is passed over, unlike in FindSource, where such an
        // error ends the search.
        if (mixerGetLineInfoA(Object(m_hMixer), &itemLine, MIXER_OBJECTF_HMIXER | MIXER_GETLINEINFOF_LINEID) ==
                MMSYSERR_NOERROR &&
            itemLine.dwComponentType == sourceType)
            break;
    }
    // The loop ran to its end without a match, so index is not a valid position in the lists.
    if (index == items) return false;
    values.assign(items, MIXERCONTROLDETAILS_BOOLEAN{});
    // The same control is asked again, now for its states; the records have another type and size,
    // so the details are built anew.
    details = ListDetails(control, values.data(), sizeof(MIXERCONTROLDETAILS_BOOLEAN));
    return mixerGetControlDetailsA(Object(m_hMixer), &details, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) ==
           MMSYSERR_NOERROR;
}

int CMixerCtrl::GetRecSelect(UINT sourceType, LONG* on)
{
    MIXERCONTROLA control{};
    DWORD index = 0;
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> values;
    // The item is read from the complete list, as the mixer transfers all states together. The
    // caller's variable stays unchanged on failure.
    if (!on || !FindSelectItem(sourceType, control, index, values)) return 0;
    *on = values[index].fValue;
    return 1;
}

int CMixerCtrl::SetRecSelect(UINT sourceType, LONG on)
{
    MIXERCONTROLA control{};
    DWORD index = 0;
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> values;
    // The states read here are the base for the write below, which replaces the whole list;
    // starting from zeros would deselect the other sources by accident.
    if (!FindSelectItem(sourceType, control, index, values)) return 0;
    // Selecting leaves that source the only one recorded from, in a MUX (one selection by
    // nature, which would refuse two) and in a MIXER alike. Deselecting touches that item
    // alone: the view deselects every other line after choosing one, which must keep it.
    if (on != 0)
        for (MIXERCONTROLDETAILS_BOOLEAN& value : values) value.fValue = 0;
    // With states 1, 0, 0, selecting the third item gives 0, 0, 1. Deselecting the first
    // afterwards writes 0, 0, 1 again, so the choice stands.
    values[index].fValue = on != 0 ? 1 : 0;
    MIXERCONTROLDETAILS details = ListDetails(control, values.data(), sizeof(MIXERCONTROLDETAILS_BOOLEAN));
    // All items go to the driver in one call, so the change from one source to another needs no
    // separate deselecting step. A driver that rejects the list makes the result 0.
    return mixerSetControlDetails(Object(m_hMixer), &details, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE) ==
                   MMSYSERR_NOERROR
               ? 1
               : 0;
}
