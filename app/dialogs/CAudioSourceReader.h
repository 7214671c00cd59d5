// The program's audio file reader: picks the decoder by the file's ending (MPEG audio for
// ".mp3", ".mp2", ".mpg"; WAV for ".wav", or MPEG audio when only that decoder can read the
// file, as for MPEG audio wrapped in RIFF) and gives the file's sound format and duration.
#pragma once

#include <memory>

#include "lib/audio/CKelmAudioDecoder.h"
#include "lib/audio/KelmSoundInfo.h"
#include "platform/WinTypes.h"

class CAudioSourceReader {
public:
    CAudioSourceReader();
    /// Closes.
    ~CAudioSourceReader();
    CAudioSourceReader(const CAudioSourceReader&) = delete;
    CAudioSourceReader& operator=(const CAudioSourceReader&) = delete;

    /// Clears `info`, opens `path` with its decoder and fills `info` with its format. The
    /// window [startMs, endMs] (0 and 0: the whole file) gives the length in bytes, made up
    /// to whole blocks for a window; -1 when no decoder opens the file or the window.
    int Open(LPCSTR path, KELMSOUNDINFO* info, DWORD startMs = 0, DWORD endMs = 0);
    void Close();
    /// 1 when the open file's coding kind, rate, channels and bytes per sample (and for
    /// MPEG audio its bit rate) equal `info`'s; 0 otherwise or without a file.
    int IsSameFormat(const KELMSOUNDINFO* info) const;
    /// The file's duration in ms as its decoder reports it; 0 when no decoder reads it.
    DWORD GetPlayTime(LPCSTR path, DWORD startMs = 0, DWORD endMs = 0);

private:
    /// The decoder for `path`, made new; null for an ending no decoder takes.
    static std::unique_ptr<CKelmAudioDecoder> DecoderFor(LPCSTR path);

    std::unique_ptr<CKelmAudioDecoder> m_pDecoder;
    KELMSOUNDINFO m_info{};
};
