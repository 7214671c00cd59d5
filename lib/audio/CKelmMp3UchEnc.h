// Writes MPEG audio layer III files through libmp3lame.
#pragma once

#include "lib/audio/CKelmAudioEncoder.h"
#include "lib/audio/Mp3EncodeGlue.h"

/// An MP3 encoder: constant bit rate, mono for one-channel formats and stereo otherwise,
/// no information frame. Owns its own library state, so several MP3 encoders may encode
/// at once (each on one thread at a time). Takes 16-bit PCM only.
class CKelmMp3UchEnc : public CKelmAudioEncoder {
public:
    CKelmMp3UchEnc();
    /// Closes a file still open (an unfinished file keeps the frames written so far).
    ~CKelmMp3UchEnc() override;

    /// Opens `path` and sets the library up for the format's rate, channels and bit rate
    /// at the quality set: 0, or -1 while encoding, when the file cannot be opened, or when
    /// the format is refused (rate, bit rate, not 16-bit, more than two channels); the file
    /// is then closed.
    int InitAudioEncode(const char* path, const KELMSOUNDINFO* format) override;
    /// Encodes a block, writing the frames it completes (0); null data finishes: encodes
    /// what waits, flushes and closes the file (0). -1 when not encoding, or on any library
    /// error or failed write, also while finishing: the file is then closed and the
    /// encoding ends.
    int Encode(const BYTE* data, DWORD bytes) override;
    /// 1 middle, 2 fast, any other value high (0); used by the next InitAudioEncode.
    void SetQuality(int quality) override;

private:
    [[nodiscard]] bool WriteFrames(std::span<const BYTE> frames);
    void EndEncoding();

    int m_iQuality = kelm::audio::kMp3QualityHigh;
    kelm::audio::Mp3EncodeGlue m_glue;
};
