// The program's one way of reading an audio file: picks the decoder by the file's ending
// (MPEG audio for ".mp3", ".mp2", ".mpg"; WAV for ".wav", or MPEG audio when only that
// decoder can read the file, as for MPEG audio wrapped in RIFF), optionally keeps to a time
// window, and hands out 16-bit PCM converted to a target format (8-bit widened, the rate
// changed, mono and stereo exchanged), with a gain applied. Also the encoder factory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/audio/CKelmAudioDecoder.h"
#include "lib/audio/CKelmAudioEncoder.h"
#include "lib/audio/CResample.h"
#include "lib/audio/KelmSoundInfo.h"
#include "platform/WinTypes.h"

class CKelmMp3MulDec;
class CKelmWavDecoder;

/// Reads one file at a time. The dialogs that scan or export audio derive from it, so the
/// virtual operations keep their order. Conversion runs in one 16,384-byte work buffer used
/// as two halves: each step reads one half and writes the other, nothing is allocated per
/// block. One thread at a time.
class CAudioSourceReader {
public:
    static constexpr DWORD kWorkBytes = 16384;
    static constexpr DWORD kHalfBytes = kWorkBytes / 2;

    /// Makes both decoders; closed, gain 1/1.
    CAudioSourceReader();
    /// Closes.
    virtual ~CAudioSourceReader();
    CAudioSourceReader(const CAudioSourceReader&) = delete;
    CAudioSourceReader& operator=(const CAudioSourceReader&) = delete;

    /// Closes what is open and returns the decoder for `path` (ending compared without
    /// regard to case), or null for an ending no decoder takes. A ".wav" goes to the WAV
    /// decoder when it can time the file, else to the MPEG decoder when that one can, else
    /// to the WAV decoder, whose open then fails.
    virtual CKelmAudioDecoder* SelectDecoder(LPCSTR path);
    /// Scales every 16-bit sample of `bytes` by the gain, rounded and clipped to 16 bits.
    virtual void ApplyGain(short* samples, DWORD bytes);
    /// The duration in ms of [startMs, endMs] as the decoder reports it; 0 when no decoder
    /// reads the file. Closes what is open.
    virtual DWORD GetPlayTime(LPCSTR path, DWORD startMs = 0, DWORD endMs = 0);
    /// The ms of source decoded so far (rounded), never past the end the open reported.
    virtual DWORD GetPosition();
    /// OpenConvert without a target: the source's rate and channels, 16-bit samples.
    virtual int Open(LPCSTR path, KELMSOUNDINFO* source, DWORD startMs = 0, DWORD endMs = 0);
    /// Closes what is open, opens `path`, fills `source` (when given) with the file's format
    /// and sets up the conversion to `target` (null: none). A window [startMs, endMs] (both
    /// 0: the whole file; endMs 0: to the end) returns its length in source bytes, whole
    /// frames; the whole file returns the decoder's byte count. -1, nothing open, when no
    /// decoder reads the file or the conversion cannot be made (more than two channels,
    /// samples of neither 8 nor 16 bits, a target of neither one nor two channels or of rate
    /// 0, a rate ratio leaving a block smaller than a frame, a source more than 64 times the
    /// target's rate); `source` then still tells the
    /// format of a file that was read. A target whose bytes per second are 0 receives its own
    /// rate x channels x 2.
    virtual int OpenConvert(LPCSTR path, KELMSOUNDINFO* source, KELMSOUNDINFO* target, DWORD startMs = 0,
                            DWORD endMs = 0);
    /// Copies up to `length` converted bytes; fewer only at the end of the data, 0 when
    /// nothing is open.
    virtual DWORD Read(BYTE* buffer, DWORD length);
    /// Decodes and converts one block: its byte count (0 at the end, or when nothing is
    /// open), *block pointing at it inside the work buffer until the next call.
    virtual DWORD DecodeBlock(BYTE** block);
    virtual void Close();
    /// 1 when the open file's coding kind, rate, channels and bytes per sample (and for
    /// MPEG audio its bit rate) equal `info`'s; 0 otherwise or without a file.
    virtual int IsSameFormat(const KELMSOUNDINFO* info) const;
    /// FALSE, the gain unchanged, for a denominator of 0.
    virtual BOOL SetGain(int numerator, int denominator);
    /// The largest sample magnitude of the window (32,767 at most); 0, with a line in
    /// "Record.log", when the file does not open.
    virtual DWORD GetPeakLevel(LPCSTR path, DWORD startMs = 0, DWORD endMs = 0);

    /// Source bytes asked of the decoder per block (0 while closed).
    DWORD GetBlockSize() const { return m_dwBlockSize; }
    /// How much a block can grow through the conversion, as the block size was chosen from.
    DWORD GetExpansionFactor() const { return m_dwFactor; }

private:
    /// Adds the silence that brings the output of the data up to its expected length.
    DWORD PadEnd(BYTE* block, DWORD bytes);
    /// Widening, resampling and channel change on `bytes` at `from`, ping-ponging between
    /// the halves; returns the byte count and sets `from` to where the result lies.
    DWORD Convert(BYTE*& from, DWORD bytes);

    std::unique_ptr<CKelmMp3MulDec> m_pMp3Decoder;
    std::unique_ptr<CKelmWavDecoder> m_pWavDecoder;
    CKelmAudioDecoder* m_pDecoder = nullptr;  // one of the two while a file is open
    CResample m_resample;
    bool m_bWiden = false;
    bool m_bResample = false;
    DWORD m_dwChannelChange = 0;  // 0 none, 1 mono to stereo, 2 stereo to mono
    DWORD m_dwBlockSize = 0;
    DWORD m_dwFactor = 0;
    alignas(8) BYTE m_work[kWorkBytes]{};
    BYTE* m_pPending = nullptr;
    DWORD m_dwPending = 0;
    KELMSOUNDINFO m_source{};
    KELMSOUNDINFO m_target{};
    bool m_bWindow = false;
    uint64_t m_qwWindow = 0;    // source bytes of the window
    DWORD m_dwWindowMs = 0;     // its length in ms when it has an end
    uint64_t m_qwReported = 0;  // source bytes the open reported
    uint64_t m_qwDecoded = 0;   // source bytes decoded from this file
    bool m_bEnded = false;      // the data has ended (the resampler flushed)
    std::string m_strPath;
    int m_iGainNumerator = 1;
    int m_iGainDenominator = 1;
    uint64_t m_qwOutput = 0;  // output bytes since the last end of data
    double m_dRatio = 0.0;    // target rate / source rate, times the channel change
    DWORD m_dwPadRemainder = 0;  // bytes of padding owed, carried from file to file
};

/// A new encoder for a coding kind: 0 and 1 WAV, 2 MP3; null for any other kind. The caller
/// owns it.
std::unique_ptr<CKelmAudioEncoder> CreateAudioEncoder(int codingKind);
