// The few sound-card mixer settings the main program needs: the master output volume and
// mute, the volume and mute of a source line on the playback or the recording side, and the
// choice of recording source.
#pragma once

#include <vector>

#include "platform/audio/Mixer.h"
#include "platform/WinTypes.h"

/// Works on one open mixer device. Volumes run 0..65,535 (higher values are taken as
/// 65,535); a mute of 1 is muted. Source lines are named by their component type
/// (MIXERLINE_COMPONENTTYPE_SRC_*); a value is written to every channel of a line and read
/// from its first. Every operation returns 1 on success and 0 on failure: no mixer open, no
/// line or control of the type asked (nothing is changed then), or a mixer call failing.
/// One thread at a time.
class CMixerCtrl {
public:
    CMixerCtrl();
    /// Closes the mixer if one is open.
    virtual ~CMixerCtrl();
    CMixerCtrl(const CMixerCtrl&) = delete;
    CMixerCtrl& operator=(const CMixerCtrl&) = delete;

    /// The number of mixer devices (0 without any); also with no mixer open.
    int GetMixerCount(UINT* count);
    /// Closes a mixer already open, opens `mixerId` and reads its capabilities. When `name`
    /// is given, the device's name is copied into it cut to `size` bytes at a character
    /// boundary and terminated: the buffer holds size + 1 bytes.
    int OpenMixerControls(UINT mixerId, char* name, UINT size);
    /// 0 when none is open.
    int CloseMixerControls();

    /// The speakers destination's own volume and mute.
    int SetMasterPlayVolume(UINT volume);
    int GetMasterPlayVolume(UINT* volume);
    int SetMasterPlayMute(LONG mute);
    int GetMasterPlayMute(LONG* mute);
    /// A source line of the speakers destination.
    int SetPlayVolume(UINT sourceType, UINT volume);
    int GetPlayVolume(UINT sourceType, UINT* volume);
    int SetPlayMute(UINT sourceType, LONG mute);
    int GetPlayMute(UINT sourceType, LONG* mute);
    /// A source line of the wave-in (recording) destination.
    int SetRecVolume(UINT sourceType, UINT volume);
    int GetRecVolume(UINT sourceType, UINT* volume);
    int SetRecMute(UINT sourceType, LONG mute);
    int GetRecMute(UINT sourceType, LONG* mute);
    /// Selects (1) or deselects (0) a recording source through the wave-in line's MUX, else
    /// its MIXER. Selecting leaves only that source selected; deselecting changes that item
    /// alone. A list without the source, or without items, gives 0; so does deselecting a
    /// MUX's only selection.
    int SetRecSelect(UINT sourceType, LONG on);
    int GetRecSelect(UINT sourceType, LONG* on);

protected:
    int GetSourceVolume(UINT destinationType, UINT sourceType, UINT* volume);
    int SetSourceVolume(UINT destinationType, UINT sourceType, UINT volume);
    int GetSourceMute(UINT destinationType, UINT sourceType, LONG* mute);
    int SetSourceMute(UINT destinationType, UINT sourceType, LONG mute);

private:
    bool FindDestination(DWORD destinationType, MIXERLINEA& line);
    bool FindSource(DWORD destinationType, DWORD sourceType, MIXERLINEA& line);
    bool FindControl(const MIXERLINEA& line, DWORD controlType, MIXERCONTROLA& control);
    /// The wave-in line's MUX (else MIXER), the index of the item of `sourceType` and the
    /// items' values.
    bool FindSelectItem(DWORD sourceType, MIXERCONTROLA& control, DWORD& index,
                        std::vector<MIXERCONTROLDETAILS_BOOLEAN>& values);
    /// One value for every channel of a control of the line found (by destination, and by
    /// source unless it is 0): read into `value`, or written from it.
    int LineValue(DWORD destinationType, DWORD sourceType, DWORD controlType, DWORD& value, bool write);

    HMIXER m_hMixer = nullptr;
    MIXERCAPSA m_mixerCaps{};
};
