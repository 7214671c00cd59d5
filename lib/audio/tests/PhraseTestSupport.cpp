/*
 * Builds a speech recording whose phrase boundaries are known to the sample. Each sentence is
 * spoken by espeak-ng, converted and trimmed by sox, and appended after its pause, while the start
 * and end positions are noted. Noise, if wanted, is mixed over the joined result, so those
 * positions hold for both variants.
 */
#include "lib/audio/tests/PhraseTestSupport.h"

#include "lib/audio/tests/AudioTestSupport.h"

namespace kelm::audiotest {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

namespace {
constexpr int kRate = 44100;
}

Utterances MakeUtterances(const kelm::testing::TempDir& dir, bool noise)
{
    const char* const texts[] = {"Chapter one begins here.", "The narrator reads a sentence.",
                                 "Then she stops for breath.", "A longer silence follows now.",
                                 "This is the last phrase."};
    Utterances made;
    for (size_t i = 0; i < std::size(texts); ++i) {
        const std::string wav = dir.File("said.wav");
        const std::string raw = dir.File("said.raw");
        const auto spoken = RunCommand("espeak-ng -v en -s 160 -w " + ShellQuote(wav) + " " + ShellQuote(texts[i]));
        // ADD_FAILURE records the failure without leaving the function, so the empty result is
        // returned by hand.
        if (spoken.exitCode != 0) {
            ADD_FAILURE() << spoken.output;
            return {};
        }
        // The silence effect trims only the front, so the sound is reversed, trimmed again and
        // turned back; the noted positions then enclose speech alone.
        if (!RunSox(ShellQuote(wav) + " " + RawFormat16(kRate) + " " + ShellQuote(raw) +
                    " silence 1 0 -31d reverse silence 1 0 -31d reverse")) {
            ADD_FAILURE() << "sox could not trim the utterance";
            return {};
        }
        if (i > 0) {
            // One pause fewer than sentences, hence i - 1. The last one is 3.5 * 44100 = 154350
            // zero samples.
            const std::vector<short> gap(size_t(kGapSeconds[i - 1] * kRate), 0);
            made.samples.insert(made.samples.end(), gap.begin(), gap.end());
        }
        const std::vector<short> said = ReadRaw16(raw);
        made.starts.push_back(made.samples.size());
        made.samples.insert(made.samples.end(), said.begin(), said.end());
        made.ends.push_back(made.samples.size());
    }
    if (noise) {
        const std::string speech = dir.File("speech.raw");
        const std::string hiss = dir.File("noise.raw");
        const std::string mixed = dir.File("mixed.raw");
        const std::string format = RawFormat16(kRate);
        WriteRaw16(speech, made.samples);
        const double seconds = double(made.samples.size()) / kRate;
        EXPECT_TRUE(RunSox("-n " + format + " " + ShellQuote(hiss) + " synth " + std::to_string(seconds) +
                           " whitenoise vol 0.0056"));  // -45 dBFS
        // The explicit -v 1 keeps both inputs at their own level; sox otherwise scales down what
        // it mixes.
        EXPECT_TRUE(RunSox("-m -v 1 " + format + " " + ShellQuote(speech) + " -v 1 " + format + " " +
                           ShellQuote(hiss) + " " + format + " " + ShellQuote(mixed)));
        std::vector<short> noisy = ReadRaw16(mixed);
        EXPECT_EQ(noisy.size(), made.samples.size());
        // Keeps the noted positions inside the samples even if the mix came out shorter.
        noisy.resize(made.samples.size());
        made.samples = noisy;
    }
    return made;
}


}  // namespace kelm::audiotest
