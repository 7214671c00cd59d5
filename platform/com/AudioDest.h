// The two audio destinations of the speech layer (inside platform/com only): the wave
// device and the WAV file. Providers reach them through TtsDestination; an engine drives
// them through IAudio and IAudioDest (platform/com/Sapi4.h note 6).
#pragma once

#include "platform/com/Sapi4.h"
#include "platform/com/TtsProvider.h"

namespace kelm::com {

/// Class factories of the table for CLSID_MMAudioDest and CLSID_AudioDestFile.
HRESULT MakeWaveAudioDest(REFIID iid, void** object);
HRESULT MakeFileAudioDest(REFIID iid, void** object);

/// The provider side of a file destination (borrowed: it lives while `audio` does); null
/// for any other object.
TtsAudioOut* FileAudioOutOf(IUnknown* audio);

}  // namespace kelm::com
