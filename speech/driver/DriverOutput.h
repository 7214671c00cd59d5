// The driver's output layer as the ports see it: opening a port's output for its window,
// speaking a reading string, a phonetic string or a song score, stopping, asking and
// waiting. The wave device output (WaveOutput.h) is the one in use unless a test installs
// another.
#pragma once

#include <string_view>

#include "platform/WinTypes.h"

namespace kelm::driver {

/// Which of the speaking calls a reading string came through.
enum class SpeakEntry {
    Stopping,  ///< VMOut: stops what the port plays first
    Refusing,  ///< VMOut1: refused while the port plays
};

/// What the exports call below the front step. Ports are 1..19 and open; Stop, Busy and
/// Wait may come from another thread than the one speaking. Strings are CP932 and
/// borrowed for the call only. Results are the exports' own: nonzero done, 0 refused.
class IDriverOutput {
public:
    /// Step 4 of opening a port: the output for `window` (null: none) with the caller's flag.
    virtual bool Open(int port, HWND window, int openFlag) = 0;
    /// The port is being closed: its stream, if one is open, goes first.
    virtual void Close(int port) = 0;
    /// A reading string after the front step; `echo` and `pan` are the string's own (-1:
    /// keep what is set). An empty string stops (Stopping) and only tells the window.
    virtual int Speak(int port, std::string_view reading, int echo, int pan, SpeakEntry entry) = 0;
    /// A phonetic string already formed, echo and pan as set.
    virtual int SpeakPhonetic(int port, std::string_view phonetic) = 0;
    /// Raw driver input (a song score after "=U0=").
    virtual int SpeakRaw(int port, std::string_view raw) = 0;
    virtual int Stop(int port) = 0;
    /// Nonzero while the port speaks.
    virtual int Busy(int port) = 0;
    /// Returns once the port is silent.
    virtual int Wait(int port) = 0;

protected:
    ~IDriverOutput() = default;
};

/// The output in use: the one installed last, else the wave device output.
IDriverOutput& DriverOutput() noexcept;
/// Installs `output` (borrowed until replaced; null: the wave device output again); returns
/// the one it replaces, null for the wave device output.
IDriverOutput* SetDriverOutput(IDriverOutput* output) noexcept;

}  // namespace kelm::driver
