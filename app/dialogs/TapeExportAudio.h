// The audio pieces of a tape side: its file name, silence of an exact length, a span of a
// book's audio converted to the output format, and the line "OUTPUT.CSV" keeps per side.
#pragma once

#include <string>
#include <string_view>

#include "lib/audio/KelmSoundInfo.h"
#include "platform/WinTypes.h"

class CAudioSourceReader;
class CKelmAudioEncoder;

namespace kelm::dialogs {

/// "A001TAPE.WAV": the side letter, the tape number in three digits (more when it is larger),
/// the prefix, and ".MP3" for MP3 output (coding kind 2), ".WAV" for any other.
std::string TapeSideFileName(bool sideA, int tape, std::string_view prefix, DWORD codingKind);

/// Encodes `ms` of silence as the PCM the encoder takes (16-bit, the output's rate and
/// channels): rate x ms / 1000 frames, rounded, so silences of any length add up exactly
/// whatever the output's coding. 0, or -1 when the encoder refuses a block.
int EncodeSilence(CKelmAudioEncoder& encoder, const KELMSOUNDINFO& output, DWORD ms);

/// Converts [startMs, endMs] of `path` (both 0: the whole file) to the output's rate and
/// channels through `reader` and encodes it. 0; -1 when the file cannot be read or
/// converted, or the encoder refuses a block. The reader is closed in every case.
int EncodeSpan(CAudioSourceReader& reader, CKelmAudioEncoder& encoder, LPCSTR path, const KELMSOUNDINFO& output,
               DWORD startMs, DWORD endMs);

/// "A001TAPE.WAV,1_1,1_4,0:01:05\n": the file, the side's first and last phrase as section
/// and phrase numbers, and its playing time in whole seconds as h:mm:ss.
std::string TapeCsvLine(std::string_view fileName, int firstSection, int firstPhrase, int lastSection, int lastPhrase,
                        ULONGLONG lengthMs);

}  // namespace kelm::dialogs
