// The pause detector over files sox and lame make with known tones and pauses, judged by the
// onset sox's own silence effect finds in the same file; the settings it reads, and what it
// answers when a span cannot be analysed.
#include "app/dialogs/CPauseDetector.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/dialogs/tests/PauseFixtures.h"
#include "app/shellbase/Settings.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::dialogs::testing::HavePauseTools;
using kelm::dialogs::testing::kBlockMs;
using kelm::dialogs::testing::kLastSilenceMs;
using kelm::dialogs::testing::kPatternMs;
using kelm::dialogs::testing::MakeMp3;
using kelm::dialogs::testing::MakePattern;
using kelm::dialogs::testing::SoxLastSilenceOnsetMs;
using kelm::testing::TempDir;
namespace reg = kelm::shell::reg;

/// The four sources of the pattern: 16-bit mono and stereo, 8-bit, and MP3.
struct Fixtures {
    TempDir dir;
    std::string mono22 = dir.File("mono22.wav");
    std::string stereo44 = dir.File("stereo44.wav");
    std::string byte11 = dir.File("byte11.wav");
    std::string mp3 = dir.File("mono22.mp3");

    bool Make()
    {
        return MakePattern(mono22, 22050, 1, 16) && MakePattern(stereo44, 44100, 2, 16) &&
               MakePattern(byte11, 11025, 1, 8) && MakeMp3(mono22, mp3);
    }
};

}  // namespace

// Every source is analysed like a recording: the pause start of a span is where its last
// silence begins (as sox finds it in the same file) less the tail margin, within one analysis
// block; a span that is voice to its end gets a start shortly before its end, and a silent
// span length - 1.
TEST(CPauseDetectorTest, ThePauseStartIsTheLastSilenceLessTheTailMargin)
{
    if (!HavePauseTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    Fixtures f;
    ASSERT_TRUE(f.Make());
    for (const std::string& file : {f.mono22, f.stereo44, f.byte11, f.mp3}) {
        SCOPED_TRACE(file);
        const int onset = SoxLastSilenceOnsetMs(file);
        ASSERT_GT(onset, 0);
        // The MP3 carries the coder's delay: its silence comes some 50 ms later.
        EXPECT_NEAR(onset, static_cast<int>(kLastSilenceMs), 60);
        for (const DWORD pauseMs : {400u, 300u}) {
            CPauseDetector detector(pauseMs, -31.0F);
            const int margin = detector.GetTailMargin();
            SCOPED_TRACE("pause " + std::to_string(pauseMs));
            struct Span {
                const char* name;
                DWORD start, end;
                int expected;  // -1: length - 1
            };
            const Span spans[] = {
                {"whole pattern", 0, kPatternMs, onset - margin},
                {"from the first pause", 1000, kPatternMs, onset - 1000 - margin},
                {"voice to its end", 0, 2200, 2200 - margin},
                {"silence only", 1150, 1500, -1},
            };
            for (const Span& s : spans) {
                SCOPED_TRACE(s.name);
                const DWORD length = s.end - s.start;
                const DWORD result = detector.DetectPhraseEnd(file.c_str(), s.start, s.end);
                ASSERT_LT(result, length);
                if (s.expected < 0) {
                    EXPECT_EQ(result, length - 1);
                } else {
                    EXPECT_NEAR(static_cast<int>(result), s.expected, static_cast<int>(kBlockMs));
                }
            }
        }
    }
}

// The settings as the recording settings store them; what cannot be used is the default.
TEST(CPauseDetectorTest, TheSettingsAreReadAndUnusableOnesGiveTheDefaults)
{
    struct Case {
        std::optional<std::string> level;
        std::optional<DWORD> pauseMs;
        DWORD expectedPause;
        float expectedLevel;
        int expectedMargin;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 400, -31.0F, 100},
        {"-40.0", 300, 300, -40.0F, 75},
        {"-24.0", 1000, 1000, -24.0F, 100},
        {"-20.5", 10000, 10000, -20.5F, 100},
        {"-36.0", 399, 399, -36.0F, 99},
        {"loud", 0, 400, -31.0F, 100},
        {"-31,5", 10001, 400, -31.0F, 100},
        {"3.0", 1, 1, -31.0F, 0},
        {"-95.0", std::nullopt, 400, -31.0F, 100},
        {"", 0xFFFFFFFFu, 400, -31.0F, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level.value_or("(none)") + " / " + (c.pauseMs ? std::to_string(*c.pauseMs) : "(none)"));
        TempDir folder;
        const kelm::platform::ScopedRegistryRoot root(folder.Path());
        if (c.level) {
            ASSERT_EQ(WriteUserRegValue(reg::kNoiseLevel, c.level->c_str(), static_cast<DWORD>(c.level->size() + 1),
                                        REG_SZ),
                      0);
        }
        if (c.pauseMs) {
            ASSERT_EQ(WriteUserRegDword(reg::kPauseTime, *c.pauseMs), 0);
        }
        const PauseDetectSettings read = ReadPauseDetectSettings();
        EXPECT_EQ(read.pauseMs, c.expectedPause);
        EXPECT_EQ(read.levelDb, c.expectedLevel);
        EXPECT_EQ(read.tailMarginMs, c.expectedMargin);
        const CPauseDetector detector;
        EXPECT_EQ(detector.GetPauseMs(), c.expectedPause);
        EXPECT_EQ(detector.GetLevelDb(), c.expectedLevel);
        EXPECT_EQ(detector.GetTailMargin(), c.expectedMargin);
    }
}

// A span that cannot be analysed answers its length (0 for one without length); a span past
// the file's end is read to the end; a detector goes on working after any of them.
TEST(CPauseDetectorTest, WhatCannotBeAnalysedAnswersTheLength)
{
    if (!HavePauseTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    Fixtures f;
    ASSERT_TRUE(MakePattern(f.mono22, 22050, 1, 16));
    const std::string text = f.dir.File("text.wav");
    kelm::testing::WriteFileBytes(text, std::string(4000, 'x'));
    const std::string threeChannels = f.dir.File("three.wav");
    ASSERT_EQ(kelm::testing::RunCommand("sox -n -r 22050 -c 3 -b 16 " + kelm::testing::ShellQuote(threeChannels) +
                                        " synth 1 sine 440")
                  .exitCode,
              0);
    const std::string ogg = f.dir.File("tone.ogg");
    kelm::testing::WriteFileBytes(ogg, kelm::testing::ReadFileBytes(f.mono22));
    struct Case {
        const char* name;
        std::string path;
        DWORD start, end;
        DWORD expected;
    };
    const Case cases[] = {
        {"missing file", f.dir.File("gone.wav"), 0, 1000, 1000},
        {"text under a WAV name", text, 0, 1000, 1000},
        {"an ending no decoder takes", ogg, 0, 1000, 1000},
        {"three channels", threeChannels, 0, 1000, 1000},
        {"no length", f.mono22, 500, 500, 0},
        {"end before the start", f.mono22, 900, 500, 0},
        {"starting past the end", f.mono22, 5000, 6000, 1000},
    };
    CPauseDetector detector(400, -31.0F);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detector.DetectPhraseEnd(c.path.c_str(), c.start, c.end), c.expected);
        // Past the file's end: read to the end, where the last silence begins 400 ms in.
        const DWORD past = detector.DetectPhraseEnd(f.mono22.c_str(), 2000, 5000);
        EXPECT_NEAR(static_cast<int>(past), static_cast<int>(kLastSilenceMs - 2000 - 100), static_cast<int>(kBlockMs));
    }
}
