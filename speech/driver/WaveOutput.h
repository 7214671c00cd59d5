// The driver's speech heard through the wave device: the ports' output (DriverOutput.h)
// over waveOut with window callbacks to a hidden window the driver owns, and WaveDataOut's
// caller blocks.
//
// Design notes:
// (1) One utterance plays at a time in a process. Its blocks wait in a ring of 64 slots
//     with three counts: filled, submitted, freed (freed <= submitted <= filled, filled -
//     freed <= 64). A block is generated only while a slot is free, so an utterance of any
//     length plays whole; in practice two blocks are queued at the device and one waits.
// (2) The device is opened per utterance with CALLBACK_WINDOW on the hidden window
//     "Quodrv32WaveProcessing": its open, close and done messages (955, 956, 957) are
//     handled by that window's procedure on the window's thread. The window is top-level,
//     hidden and disabled, made at the first port's open on the opener's thread and
//     destroyed at the last close, so no caller's window takes it down with it.
// (3) The busy state runs from the device's open message to its close message and while
//     an utterance plays. The end of an utterance posts 957 (0, 0) to the port's window,
//     never after VMStop.
// (4) State is guarded by one lock, never held while pumping messages, waiting or calling
//     the notifier, so VMStop and VMBusyCheck may come from another thread while a
//     synchronous speak pumps. Every wait is bounded: 10,000 ms for VMWait, 60,000 ms for a
//     synchronous speak. The thread of the hidden window pumps its messages itself; another
//     thread waits for the output to fall idle.
// (5) Device troubles (an open refused three times, no done message for 60 s) go to the
//     platform's notifier, never a modal box: the caller may be a worker thread.
#pragma once

#include <memory>
#include <string_view>

#include "platform/WinTypes.h"
#include "platform/res/Resource.h"
#include "speech/driver/DriverOutput.h"

namespace kelm::driver {

class CSpeechBlocks;
class CSongBlocks;

/// The hidden window's class name.
inline constexpr const char* kWaveWindowClass = "Quodrv32WaveProcessing";
/// The message an utterance's end posts to the port's window (MM_WOM_DONE's number).
inline constexpr UINT kSpeechEndMessage = 957;
inline constexpr DWORD kWaitTimeoutMs = 10000;
inline constexpr DWORD kSynchronousTimeoutMs = 60000;
/// No done message for this long while playing makes VMBusyCheck tell the notifier.
inline constexpr DWORD kWatchdogMs = 60000;
inline constexpr int kOpenAttempts = 3;
inline constexpr size_t kSlotCount = 64;

/// The wave device output, one per process (WaveOutput()). The IDriverOutput calls and
/// DataOut may come from any thread; the hidden window's messages are handled on its own.
class CWaveOutput final : public IDriverOutput {
public:
    CWaveOutput();
    CWaveOutput(const CWaveOutput&) = delete;
    CWaveOutput& operator=(const CWaveOutput&) = delete;

    /// `window` (HWND)-1 asks for no device: the port opens without the hidden window.
    /// The first open takes the device's sample size and stereo (left as set when no device
    /// answers). False only when the hidden window cannot be made.
    bool Open(int port, HWND window, int openFlag) override;
    /// Waits for the port's own utterance to end; the last close destroys the hidden window.
    void Close(int port) override;
    /// With the port's window: returns at once (1) and 957 tells the end; without: plays
    /// to the end or 60,000 ms. 0 when refused (VMOut1 while playing), when the device
    /// cannot be opened or the engine refuses the text.
    int Speak(int port, std::string_view reading, int echo, int pan, SpeakEntry entry) override;
    int SpeakPhonetic(int port, std::string_view phonetic) override;
    /// Sings a song score (the raw road) transposed 4 x voice number - 20 semitones in the voice
    /// the female flag picks; otherwise as Speak. 0 while playing or for a score that cannot be read.
    int SpeakRaw(int port, std::string_view raw) override;
    /// Drops the generator's text, resets the device and waits; no 957 follows.
    int Stop(int port) override;
    /// 1 while the device is open or an utterance plays, else 0. Tells the notifier when
    /// nothing was heard from the device for 60 s while playing.
    int Busy(int port) override;
    /// Pumps (or waits) while busy, at most 10,000 ms; then closes the device if it is still
    /// open. 0 when a WM_QUIT was met (posted again), else 1.
    int Wait(int port) override;
    /// Plays one movable global block of `bytes` (the driver frees it in every case), 16 or
    /// 8 bits as the device's sample size, two channels when `stereo` is nonzero. 0 for a
    /// null block, 0 bytes, while playing or when the device cannot be opened.
    int DataOut(int port, HGLOBAL block, DWORD bytes, int stereo);

    /// The hidden window (null before the first open and after the last close).
    HWND HiddenWindow() const;
    /// The window procedure's part: a device message.
    void OnDeviceMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    struct State;
    enum class PumpEnd { Idle, TimedOut, Quit };

    /// Opens the device and starts an utterance of `source`'s or `song`'s blocks or of `block`; a port
    /// without a window then plays it to the end. The results of Speak.
    int Play(int port, std::unique_ptr<CSpeechBlocks> source, std::unique_ptr<CSongBlocks> song, HGLOBAL block,
             DWORD bytes, int stereo);
    /// Pumps the hidden window's messages (on its thread) or waits for the output to fall
    /// idle (elsewhere), at most `timeoutMs` (design note 4).
    PumpEnd PumpWhileBusy(DWORD timeoutMs);

    State& m_state;
};

/// This process's wave output.
CWaveOutput& WaveOutput() noexcept;

}  // namespace kelm::driver
