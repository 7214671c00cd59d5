// The speech the audio benchmarks work on: 60 s of English from espeak-ng, a male then a
// female voice, joined and brought to 44.1 kHz mono 16-bit by sox, so that every benchmark
// (speed change, MP3 encoding) measures the same input; and one voice at a time, for the
// speed change's pitch.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace kelm::bench {

inline constexpr int kSpeechRate = 44100;
inline constexpr int kSpeechSeconds = 60;

/// Texts the speech is made of, in English; the male voice reads the first, the female the
/// second.
inline constexpr const char* kMaleText =
    "A talking book is recorded one phrase at a time. The narrator reads a sentence, pauses, "
    "and the recorder cuts the phrase at the pause, so that a listener can later move by "
    "phrase, by page or by heading. Good narration is calm and even; it leaves the listener "
    "room to think, and it never hurries over a difficult name or a number. Many listeners "
    "play their books faster than they were read, some at twice the speed, some even at "
    "three times, because they have learnt to follow speech at that rate.";
inline constexpr const char* kFemaleText =
    "When the speed changes, the voice must stay the voice of the narrator. A pitch that "
    "rises with the speed turns every reader into a cartoon, and a slower voice that drops "
    "in pitch sounds tired and unwell. So the player keeps whole periods of the voice and "
    "drops or repeats them, fading each join, while pauses and breath are simply shortened "
    "or lengthened. In this way a book of ten hours can be heard in five, and still sound "
    "like the person who read it, with every word clear and every pause in its place.";
/// A Japanese text in kana, for espeak-ng's Japanese voice.
inline constexpr const char* kJapaneseText =
    "むかしむかし、あるところに、おじいさんと、おばあさんが、すんでいました。おじいさんは、やまへ、"
    "しばかりに、おばあさんは、かわへ、せんたくに、いきました。おばあさんが、かわで、せんたくを"
    "していると、おおきなももが、どんぶらこ、どんぶらこと、ながれてきました。";

/// espeak-ng's speech of texts in voices (pairs of voice and text, one after the other, all of
/// it `readings` times over), made exactly kSpeechSeconds long by sox (padded with silence or
/// cut), 44.1 kHz mono 16-bit; empty when espeak-ng or sox failed.
inline std::vector<short> MakeBenchVoices(const std::vector<std::pair<std::string, std::string>>& parts,
                                          int readings = 1)
{
    using kelm::testing::RunCommand;
    using kelm::testing::ShellQuote;
    const kelm::testing::TempDir dir;
    const std::string raw = dir.File("speech.raw");
    std::string files;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string wav = dir.File("part" + std::to_string(i) + ".wav");
        if (RunCommand("espeak-ng -v " + parts[i].first + " -s 165 -w " + ShellQuote(wav) + " " +
                       ShellQuote(parts[i].second)).exitCode != 0)
            return {};
        files += " " + ShellQuote(wav);
    }
    const std::string seconds = std::to_string(kSpeechSeconds);
    std::string all;
    for (int reading = 0; reading < readings; ++reading) all += files;
    if (RunCommand("sox -D" + all + " -t raw -r " + std::to_string(kSpeechRate) +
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

/// The speech every audio benchmark shares: a male then a female English voice.
inline std::vector<short> MakeBenchSpeech()
{
    return MakeBenchVoices({{"en", kMaleText}, {"en+f3", kFemaleText}});
}

}  // namespace kelm::bench
