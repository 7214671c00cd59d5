// One MPEG decoding state of libmpg123 with the input piece the decoder reads into: what a
// decoding run holds, so that several decoders can run at once.
#pragma once

#include <array>
#include <span>

#include "platform/WinTypes.h"

struct mpg123_handle_struct;

/// A libmpg123 decoding state (created by the constructor, freed by the destructor) fed
/// with file pieces and handing out one decoded frame at a time as 16-bit interleaved PCM.
/// Not locked: one decoder uses it at a time, under that decoder's lock; handles of
/// different decoders are independent and may run on different threads.
class CKelmMp3MulHandle {
public:
    /// Bytes the decoder reads from the file at a time.
    static constexpr DWORD kInputBytes = 1152;

    CKelmMp3MulHandle();
    virtual ~CKelmMp3MulHandle();
    CKelmMp3MulHandle(const CKelmMp3MulHandle&) = delete;
    CKelmMp3MulHandle& operator=(const CKelmMp3MulHandle&) = delete;

    /// False when libmpg123 could not create the state; such a handle decodes nothing.
    bool IsUsable() const noexcept { return m_pState != nullptr; }

    /// Forgets any earlier stream and starts one whose output is 16-bit PCM at exactly
    /// this rate and channel count, gapless trimming off (every sample of every frame).
    [[nodiscard]] bool Start(DWORD samplesPerSec, DWORD channels);
    /// The area the next file piece is read into.
    std::span<BYTE, kInputBytes> Input() noexcept { return m_input; }
    /// Hands the first `bytes` of Input() to the decoder.
    [[nodiscard]] bool FeedInput(DWORD bytes);

    enum class Step {
        Frame,     // a frame was decoded; its PCM is pending
        NeedMore,  // every byte fed so far is used
        Ended,     // the library declared the stream over
        Failed,    // a decoding error, or output in another format than Start asked for
    };
    /// Decodes the next frame; the pending PCM of the previous one is dropped.
    [[nodiscard]] Step DecodeFrame();
    /// Bytes of the decoded frame not yet taken.
    size_t PendingBytes() const noexcept { return m_pending.size(); }
    /// Copies up to `bytes` of the pending PCM to `out`; the count copied.
    DWORD TakePcm(BYTE* out, DWORD bytes) noexcept;
    /// Drops the pending PCM (a frame decoded only to prime the decoder).
    void DropPcm() noexcept { m_pending = {}; }
    /// Ends the stream and frees what it buffered; the state stays for the next Start.
    void Reset() noexcept;

private:
    mpg123_handle_struct* m_pState = nullptr;
    std::array<BYTE, kInputBytes> m_input{};
    std::span<const BYTE> m_pending;  // inside libmpg123's frame buffer, valid until its next call
    long m_nRate = 0;
    int m_nChannels = 0;
};
