// The speech the audio benchmarks work on: 60 s of English from espeak-ng, a male then a
// female voice, joined and brought to 44.1 kHz mono 16-bit by sox, so that every benchmark
// (speed change, MP3 encoding) measures the same input.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace kelm::bench {

inline constexpr int kSpeechRate = 44100;
inline constexpr int kSpeechSeconds = 60;

/// The speech, exactly kSpeechSeconds long (padded with silence if the text is short); empty
/// when espeak-ng or sox failed.
inline std::vector<short> MakeBenchSpeech()
{
    using kelm::testing::RunCommand;
    using kelm::testing::ShellQuote;
    const kelm::testing::TempDir dir;
    const char* male =
        "A talking book is recorded one phrase at a time. The narrator reads a sentence, pauses, "
        "and the recorder cuts the phrase at the pause, so that a listener can later move by "
        "phrase, by page or by heading. Good narration is calm and even; it leaves the listener "
        "room to think, and it never hurries over a difficult name or a number. Many listeners "
        "play their books faster than they were read, some at twice the speed, some even at "
        "three times, because they have learnt to follow speech at that rate.";
    const char* female =
        "When the speed changes, the voice must stay the voice of the narrator. A pitch that "
        "rises with the speed turns every reader into a cartoon, and a slower voice that drops "
        "in pitch sounds tired and unwell. So the player keeps whole periods of the voice and "
        "drops or repeats them, fading each join, while pauses and breath are simply shortened "
        "or lengthened. In this way a book of ten hours can be heard in five, and still sound "
        "like the person who read it, with every word clear and every pause in its place.";
    const std::string raw = dir.File("speech.raw");
    std::string voices;
    for (const auto& [voice, text] : {std::pair{"en", male}, std::pair{"en+f3", female}}) {
        const std::string wav = dir.File(std::string(voice) + ".wav");
        if (RunCommand("espeak-ng -v " + std::string(voice) + " -s 165 -w " + ShellQuote(wav) + " " +
                       ShellQuote(text)).exitCode != 0)
            return {};
        voices += " " + ShellQuote(wav);
    }
    const std::string seconds = std::to_string(kSpeechSeconds);
    if (RunCommand("sox -D" + voices + " -t raw -r " + std::to_string(kSpeechRate) +
                   " -e signed-integer -b 16 -c 1 -L " + ShellQuote(raw) + " pad 0 " + seconds + " trim 0 " +
                   seconds).exitCode != 0)
        return {};
    const std::string bytes = kelm::testing::ReadFileBytes(raw);
    std::vector<short> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<short>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    if (samples.size() != size_t(kSpeechRate) * kSpeechSeconds) return {};
    return samples;
}

}  // namespace kelm::bench
