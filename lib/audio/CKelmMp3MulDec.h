// The decoder of MPEG audio: MPEG-1 and MPEG-2, layers I, II and III, in ".mp3", ".mp2",
// ".mpg" and ".mpeg" files and in RIFF wave files of format tag 85. libmpg123 decodes the
// frames; this layer finds the first frame, counts frames, positions at a start time and
// feeds the file to the decoder piece by piece.
#pragma once

#include <cstdint>

#include "lib/audio/CKelmAudioDecoder.h"
#include "lib/audio/CKelmMp3MulHandle.h"
#include "lib/audio/IKelmMp3MulDec.h"
#include "lib/audio/MpegAudioFrame.h"

/// Decodes MPEG audio to 16-bit PCM at the stream's rate and channel count, every sample of
/// every frame (no gapless trimming), frame-exact with `mpg123 --no-gapless`. Each decoding
/// run holds one CKelmMp3MulHandle from the handle provider (by default the decoder itself,
/// which makes and deletes them), so separate decoders run in parallel. Thread rules are
/// the base's: every public operation holds the decoder's lock.
///
/// The first frame is the first header that passes the check and is confirmed by the next
/// frame's header (or by the end of the data), behind a RIFF header of tag 85 and ID3v2
/// tags; junk and tags holding sync-like bytes are skipped. A start time positions at the
/// frame that holds it: computed exactly in constant-bit-rate streams, estimated from the
/// Xing table of contents (else from the average rate) in variable-bit-rate streams;
/// decoding starts 8 to 15 frames earlier to prime the decoder, and those frames are
/// dropped.
class CKelmMp3MulDec : public CKelmAudioDecoder, public IKelmMp3MulDec {
public:
    CKelmMp3MulDec();
    /// Ends a decode (its handle goes back to the provider) and closes the file.
    ~CKelmMp3MulDec() override;

    /// Opens the file, finds its first frame, fills *info (2 bytes per sample, block length
    /// of 100 ms, bit rate of the header or the variable-rate average, coding kind
    /// KELM_CODING_MP3 for layer III, else KELM_CODING_MPEG, and KELM_CODING_MPEG for names
    /// ending ".mp2", ".mpg", ".mpeg") and positions at the frame that holds startMs. Returns
    /// the PCM bytes of [startMs, endMs], held to what the stream holds from that frame
    /// (endMs 0: all of it; an end before the start: 0), or kDecodeFailed when the file
    /// cannot be opened, holds no MPEG audio, or no handle can be had.
    DWORD InitAudioDecodeCore(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info) override;
    /// Up to `bytes` of PCM in whole sample frames, never more in all than the start counted
    /// to the stream's end; 0 at the end of the stream or after a read error
    /// (GetLastReadError then gives -1); either ends the run.
    DWORD GetNextPcmCore(BYTE* buffer, DWORD bytes) override;
    /// The stream's duration in ms (whole frames, truncated): from the frame count of a
    /// Xing, Info or VBRI header, else from the frames the byte count holds; 0 when the
    /// file holds no MPEG audio.
    DWORD GetPlayTimeCore(const char* name, DWORD dataStart, DWORD dataEnd) override;
    /// Resets the decoding state and gives the run's handle back to the provider.
    void EndDecodeCore() override;

    /// The default provider: a new handle (null when the library cannot make one).
    CKelmMp3MulHandle* OpenMp3Handle() override;
    /// The default provider: deletes the handle.
    void CloseMp3Handle(CKelmMp3MulHandle* handle) override;

    /// Names the handle provider (null: the decoder itself); it must outlive its use. A run
    /// in progress is ended first, its handle given back to the provider that lent it.
    void SetMp3HandleInterface(IKelmMp3MulDec* provider);

private:
    /// Finds the stream in the open file once per file: RIFF wrapping, ID3v2 tags, the
    /// first confirmed frame, its VBR header and the frame count.
    [[nodiscard]] bool ReadMp3Header();
    /// The RIFF wrapping: false for a RIFF file that is not MPEG audio (tag other than 85)
    /// or whose chunks are broken; sets the stream's start and end to the data chunk's.
    [[nodiscard]] bool SearchWavHeader();
    /// The first frame at or after `from` whose header passes the check and is confirmed by
    /// the next frame's header or by the end of the stream.
    [[nodiscard]] bool FindConfirmedFrame(uint64_t from, uint64_t* at, kelm::audio::MpegFrameHeader* header);
    [[nodiscard]] bool IsConfirmedFrame(uint64_t at, const kelm::audio::MpegFrameHeader& header);
    /// The file offset at which decoding starts to reach audio frame `frame` (0-based).
    DWORD FrameOffset(uint64_t frame);
    /// Reads the next piece of the stream into the handle; false on a read error.
    [[nodiscard]] bool FeedNextPiece();

    // The open file's stream, found once per file.
    kelm::audio::MpegFrameHeader m_firstHeader;
    kelm::audio::MpegVbrHeader m_vbr;
    DWORD m_dwAudioOffset = 0;       // file offset of the first frame (a Xing frame included)
    DWORD m_dwFirstAudioFrame = 0;   // file offset of the first frame that carries audio
    DWORD m_dwStreamEnd = 0;         // file offset after the last byte of MPEG data
    uint64_t m_nTotalFrames = 0;     // audio frames
    DWORD m_dwBitRate = 0;

    // The decoding run.
    IKelmMp3MulDec* m_pHandleProvider;
    CKelmMp3MulHandle* m_pMp3Handle = nullptr;
    KELMSOUNDINFO m_format{};
    uint64_t m_nFramesToDrop = 0;
    uint64_t m_nBytesLeft = 0;  // of the bytes to the stream's end that the start counted
    bool m_bInputEnded = false;
};
