// The driver's WAV file writer and play time (quodrv32.h): speech rendered as the speaking
// road renders it, written through the RIFF calls of platform/audio/Mmio.h.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/ByteCodec.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/audio/Mmio.h"
#include "platform/ui/Clipboard.h"
#include "speech/driver/DriverSettings.h"
#include "speech/driver/SongRender.h"
#include "speech/driver/SpeechBlocks.h"
#include "speech/driver/quodrv32.h"

namespace kelm::driver {
namespace {

// Speech is rendered block by block and either written into a RIFF WAVE file or only counted to
// get its playing time. Both uses go through RenderText, which passes each block to a sink chosen
// by the caller. One process-wide state holds the single file being written: open writes the
// header and leaves the data chunk open, any number of makes or appends add samples, and close
// fills in the chunk sizes. Failed chunk or block writes go through Abandon, which deletes the
// partial file.
constexpr platform::TraceTag kTrace("quodrv32 WAV");

// Engine ports of the file writer and of the play time measure (never port numbers).
constexpr int kFileEnginePort = -1;
constexpr int kPlayTimeEnginePort = -2;

// The file being written: its path, handle, chunks and format.
struct WaveFileState {
    std::string path;
    HMMIO io = nullptr;
    // Both chunk records must outlive the open call, because mmioAscend uses them at close to
    // write the final sizes back into the file.
    MMCKINFO riff{};
    MMCKINFO data{};
    int bits = 16;
    int stereo = 0;
    // Kept apart from `bits`, so a new request leaves the file already open unchanged.
    int requestedBits = 16;
    // True while a successful StartSpeechEngine still needs its matching EndSpeechEngine.
    bool engine = false;
};

WaveFileState& State()
{
    static WaveFileState* state = new WaveFileState;  // a file left open at exit is let go, not finished
    return *state;
}

// Closes and deletes the file being written; gives `result`.
int Abandon(int result)
{
    WaveFileState& file = State();
    if (file.io) mmioClose(file.io, 0);
    file.io = nullptr;
    if (!file.path.empty()) DeleteFileA(file.path.c_str());
    file.path.clear();
    if (file.engine) EndSpeechEngine(kFileEnginePort);
    file.engine = false;
    return result;
}

// The samples of a text with its echo and stereo, each block handed to `sink`; false when
// the engine fails or the sink refuses.
template <typename Sink>
bool RenderText(int enginePort, const char* text, int length, int stereo, int bits, Sink&& sink)
{
    // A negative length means the whole string; otherwise the text ends at `length` bytes or at an
    // earlier NUL.
    const size_t bytes = length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
    const FrontStepResult front = Settings().FrontStep(std::string(text, bytes));
    const PostChoices choices = SpeakingChoices(front.echo);
    CSpeechBlocks source(enginePort);
    // Text that leaves nothing to read counts as success, and the sink is never called.
    if (front.reading.empty()) return true;
    if (source.Start(front.reading, choices) == blocks_status::kFailed) return false;
    for (;;) {
        HGLOBAL block = nullptr;
        DWORD size = 0;
        const int result = RenderSpeechBlock(source, stereo, bits, block, size);
        if (result == blocks_status::kFailed) return false;
        bool kept = true;
        // The block goes to the sink before the end test, since the result that ends the speech
        // may carry a last block.
        if (block) {
            kept = sink(static_cast<const char*>(GlobalLock(block)), size);
            GlobalUnlock(block);
            GlobalFree(block);
        }
        if (!kept) return false;
        if (result == blocks_status::kEnd) return true;
    }
}

}  // namespace

int RequestedFileBits() noexcept { return State().requestedBits; }

// A short write returns false but leaves the file open; the caller decides whether to abandon it.
bool AppendToWaveFile(const BYTE* bytes, DWORD size) noexcept
{
    WaveFileState& file = State();
    return file.io && mmioWrite(file.io, reinterpret_cast<const char*>(bytes), static_cast<LONG>(size)) ==
                          static_cast<LONG>(size);
}

int AbandonWaveFile(int result) noexcept { return Abandon(result); }

uint64_t PlayTimeMs(uint64_t bytes, DWORD bytesPerSecond) noexcept
{
    // Multiplying first keeps the fraction of a second: 33,075 bytes at 22,050 bytes a second give
    // 1,500 ms, where dividing first would give 1,000.
    return bytesPerSecond == 0 ? 0 : bytes * 1000 / bytesPerSecond;
}

}  // namespace kelm::driver

using namespace kelm::driver;

void WaveFileMakeSampSize(int bits) { State().requestedBits = bits; }

int WaveFileMakeOpen(const char* path)
{
    WaveFileState& file = State();
    // This runs before the path check, so even a null path finishes the file before.
    if (file.io) WaveFileMakeClose();  // the file before is finished, not lost
    if (!path) return -1;
    try {
        file.path = path;
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Size and stereo are fixed here for the whole file, because the header states them once; any
    // request other than 8 gives 16.
    file.bits = file.requestedBits == 8 ? 8 : 16;
    file.stereo = GetWaveDataStereo();
    // The engine first: the format carries the dictionary's rate.
    file.engine = StartSpeechEngine(kFileEnginePort) == 0;
    if (!file.engine) kTrace("%s: no voice to speak with; the file will hold no speech", path);
    file.io = mmioOpenA(const_cast<char*>(path), nullptr, MMIO_CREATE | MMIO_WRITE | MMIO_ALLOCBUF);
    if (!file.io) {
        kTrace("%s cannot be created (%u)", path, GetLastError());
        file.path.clear();  // nothing of ours to delete
        // Still needed with the path cleared, to end the engine started above.
        return Abandon(-1);
    }
    file.riff = MMCKINFO{};
    file.riff.fccType = mmioFOURCC('W', 'A', 'V', 'E');
    if (mmioCreateChunk(file.io, &file.riff, MMIO_CREATERIFF) != 0) return Abandon(-2);
    MMCKINFO format{};
    format.ckid = mmioFOURCC('f', 'm', 't', ' ');
    if (mmioCreateChunk(file.io, &format, 0) != 0) return Abandon(-2);
    const WORD channels = file.stereo ? 2 : 1;
    const DWORD rate = OutputRate();
    // Bytes in one sample frame: 16-bit stereo gives 2 * 16 / 8 = 4, and the byte rate is that
    // times the sample rate.
    const WORD align = static_cast<WORD>(channels * file.bits / 8);
    BYTE fields[16];
    kelm::platform::StoreLe16(fields, 1);  // PCM
    kelm::platform::StoreLe16(fields + 2, channels);
    kelm::platform::StoreLe32(fields + 4, rate);
    kelm::platform::StoreLe32(fields + 8, rate * align);
    kelm::platform::StoreLe16(fields + 12, align);
    kelm::platform::StoreLe16(fields + 14, static_cast<WORD>(file.bits));
    if (mmioWrite(file.io, reinterpret_cast<const char*>(fields), sizeof fields) != sizeof fields) return Abandon(-3);
    // Leaving the format chunk makes the data chunk its sibling inside RIFF rather than nested in
    // it.
    if (mmioAscend(file.io, &format, 0) != 0) return Abandon(-4);
    file.data = MMCKINFO{};
    file.data.ckid = mmioFOURCC('d', 'a', 't', 'a');
    if (mmioCreateChunk(file.io, &file.data, 0) != 0) return Abandon(-2);
    return 0;
}

int WaveFileMake(const char* text, int length)
{
    WaveFileState& file = State();
    if (!file.io || !text) return -1;
    if (!file.engine) return -1;
    try {
        // RenderText returns false both for an engine failure and for a refused block; this flag
        // tells them apart. Only a failed write deletes the file, while an engine failure returns
        // -1 and keeps it open with the blocks already written.
        bool shortWrite = false;
        const bool rendered = RenderText(kFileEnginePort, text, length, file.stereo, file.bits,
                                         [&](const char* bytes, DWORD size) {
                                             shortWrite = mmioWrite(file.io, bytes, static_cast<LONG>(size)) !=
                                                          static_cast<LONG>(size);
                                             return !shortWrite;
                                         });
        if (shortWrite) {
            kTrace("%s: a block could not be written (%u); the file is deleted", file.path.c_str(), GetLastError());
            return Abandon(-3);
        }
        return rendered ? 0 : -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int WaveFileMakeClose(void)
{
    WaveFileState& file = State();
    if (!file.io) return 0;
    // Inner chunk first: the RIFF size has to cover the finished data chunk.
    if (mmioAscend(file.io, &file.data, 0) != 0 || mmioAscend(file.io, &file.riff, 0) != 0) return Abandon(-4);
    const MMRESULT closed = mmioClose(file.io, 0);
    // Cleared before the result is tested, so Abandon does not close the handle twice; the path is
    // still set, so it can delete the file.
    file.io = nullptr;
    if (closed != 0) return Abandon(-4);
    file.path.clear();
    if (file.engine) EndSpeechEngine(kFileEnginePort);
    file.engine = false;
    return 0;
}

// Renders the whole text and keeps only the byte count. Its own engine port keeps it apart from a
// file being written, and it uses the current output size, not the file's. If rendering stops
// early, the time covers the blocks made until then.
int GetPlayTime(const char* text, int length)
{
    if (!text) return 0;
    const bool joined = StartSpeechEngine(kPlayTimeEnginePort) == 0;
    if (!joined) return 0;
    const int stereo = GetWaveDataStereo();
    const int bits = VMGetSampleSize();
    uint64_t total = 0;
    try {
        RenderText(kPlayTimeEnginePort, text, length, stereo, bits, [&total](const char*, DWORD size) {
            total += size;
            return true;
        });
    } catch (const std::bad_alloc&) {
        kTrace("GetPlayTime: out of memory");
    }
    EndSpeechEngine(kPlayTimeEnginePort);
    const DWORD bytesPerSecond = OutputRate() * (stereo ? 2u : 1u) * static_cast<DWORD>(bits / 8);
    return static_cast<int>(std::min<uint64_t>(PlayTimeMs(total, bytesPerSecond), INT32_MAX));
}

void WaveOutCallBack(void) {}
