// Audio with known tones and pauses for the pause detection tests, made by sox and lame, and
// the onset of a file's last silence as sox's own silence effect finds it.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/testing/TestSupport.h"

namespace kelm::dialogs::testing {

/// The pattern every fixture holds: 1.0 s tone, 0.6 s silence, 0.8 s tone, 0.5 s silence.
inline constexpr unsigned kPatternMs = 2900;
inline constexpr unsigned kLastSilenceMs = 2400;
/// The consumer's analysis block at 11,025, 22,050 and 44,100 Hz: 1,152 frames x rate
/// factor, 52.2 ms at each of them.
inline constexpr unsigned kBlockMs = 53;

inline bool HavePauseTools()
{
    for (const char* tool : {"sox", "soxi", "lame"})
        if (!kelm::testing::HaveProgram(tool)) return false;
    return true;
}

/// Writes the pattern to `wav` at that rate, channel count and sample width (8-bit samples
/// unsigned, as WAV keeps them).
inline bool MakePattern(const std::string& wav, int rate, int channels, int bits)
{
    using kelm::testing::ShellQuote;
    const std::string format = "-r " + std::to_string(rate) + " -c " + std::to_string(channels);
    const std::string tone = "|sox -n " + format + " -p synth 1.0 sine 440 vol 0.5 pad 0 0.6";
    const std::string second = "|sox -n " + format + " -p synth 0.8 sine 330 vol 0.5 pad 0 0.5";
    const std::string encoding = bits == 8 ? " -b 8 -e unsigned " : " -b 16 ";
    return kelm::testing::RunCommand("sox " + ShellQuote(tone) + " " + ShellQuote(second) + encoding + ShellQuote(wav))
               .exitCode == 0;
}

/// lame's MP3 of `wav` at 32 kbit/s.
inline bool MakeMp3(const std::string& wav, const std::string& mp3)
{
    using kelm::testing::ShellQuote;
    return kelm::testing::RunCommand("lame --quiet -b 32 " + ShellQuote(wav) + " " + ShellQuote(mp3)).exitCode == 0;
}

/// Where the file's last silence begins, in ms, by sox's silence effect at -31 dB on the
/// reversed file (its trailing silence removed, the length left is the onset); -1 when sox
/// cannot tell.
inline int SoxLastSilenceOnsetMs(const std::string& file)
{
    const auto r = kelm::testing::RunCommand("sox " + kelm::testing::ShellQuote(file) +
                                             " -n reverse silence 1 0.01 -31d reverse stat 2>&1");
    const size_t at = r.output.find("Length (seconds):");
    if (r.exitCode != 0 || at == std::string::npos) return -1;
    return static_cast<int>(std::strtod(r.output.c_str() + at + 17, nullptr) * 1000.0 + 0.5);
}

}  // namespace kelm::dialogs::testing
