// libtovask4.so through its C interface, on the voices the build makes from espeak-ng's
// speech: the exported names, creation and its failures, the settings' ranges, PCM pulled
// in blocks of any size, the caller's text copied, and handles used from several threads.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"
#include "speech/unitsynth/Tovask4.h"

namespace {

const std::string kMale = std::string(KELM_VOICES) + "/ja-m-11k.voice";
const std::string kFemale = std::string(KELM_VOICES) + "/ja-f-16k.voice";

// The interface reads its text as Shift-JIS while the literals here are UTF-8, so Japanese text is
// converted before it is passed in.
std::string Sjis(const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); }

// Owns one synthesizer for a scope. Creation may fail and leave h null, so a test checks h before
// using it.
struct Handle {
    void* h;
    // The two 1s are arguments that the creation test shows refused when 0; err may be null when
    // the code is not wanted.
    explicit Handle(const std::string& path, int32_t* err = nullptr) : h(SYT_syntheInit(path.c_str(), 1, 0, err, 1)) {}
    ~Handle()
    {
        if (h) SYT_syntheEnd(h);
    }
    // A copy would end the same handle a second time in its destructor.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// The whole PCM of a text pulled in blocks of `block` bytes; the results of the calls in `results`.
std::vector<char> Speak(void* h, const std::string& text, size_t block, std::vector<int32_t>* results = nullptr)
{
    std::vector<char> pcm;
    // The ASSERT macros need a function that returns void, so a failed start is recorded here and
    // the loop still runs.
    EXPECT_EQ(SYT_generatePcmStart(h, text.data(), static_cast<int32_t>(text.size())), SYT_OK);
    std::vector<char> buffer(block);
    // Bounds a loop that otherwise ends on SYT_OK or a failure. With blocks of one byte a call
    // yields one byte, so a text's PCM has to stay below 10,000,000 bytes to be returned whole.
    for (int guard = 0; guard < 10000000; ++guard) {
        int32_t got = -1;
        const int32_t result = SYT_generatePcm(h, buffer.data(), static_cast<int32_t>(block), &got);
        // Stored before the checks, so a failing result is in the list too, as its last entry.
        if (results) results->push_back(result);
        if (result < 0) {
            ADD_FAILURE() << "generation failed: " << result;
            break;
        }
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got);
        if (result == SYT_OK) break;
        // SYT_MORE goes with a full block; a short one may come only with SYT_OK. Ten bytes in
        // blocks of four would arrive as 4, 4 and 2.
        EXPECT_EQ(got, static_cast<int32_t>(block));
    }
    return pcm;
}

TEST(Tovask4, ExportsItsCInterfaceOnly)
{
    // -D reads the dynamic symbol table and --defined-only drops the symbols the library imports
    // from others.
    const auto nm = kelm::testing::RunCommand("nm -D --defined-only " + kelm::testing::ShellQuote(KELM_TOVASK4));
    ASSERT_EQ(nm.exitCode, 0) << nm.output;
    std::set<std::string> defined, listed;
    std::istringstream lines(nm.output), names(KELM_TOVASK4_EXPORTS);
    for (std::string line; std::getline(lines, line);)
        if (const size_t last = line.rfind(' '); last != std::string::npos) defined.insert(line.substr(last + 1));
    for (std::string name; names >> name;) listed.insert(name);
    // Comparing whole sets catches an extra exported symbol as well as a missing one, and order
    // does not matter.
    EXPECT_EQ(defined, listed);
}

TEST(Tovask4, CreationFailsWithItsCodeAndLeavesNothing)
{
    kelm::testing::TempDir dir;
    const std::string notVoice = dir.File("not-a-voice.voice");
    kelm::testing::WriteFileBytes(notVoice, std::string(600, 'x'));
    // A voice whose header declares no voice type.
    std::string typeless = kelm::testing::ReadFileBytes(kMale);
    // Guards the write to index 1 below, which would be out of range if the voice had been read as
    // empty.
    ASSERT_GT(typeless.size(), 256u);
    typeless[1] = static_cast<char>(0x80);
    const std::string typelessPath = dir.File("typeless.voice");
    kelm::testing::WriteFileBytes(typelessPath, typeless);
    // a and b are the second and fifth arguments of SYT_syntheInit.
    struct Case {
        std::string path;
        int32_t a, b, expected;
    };
    const Case cases[] = {
        {kMale, 0, 1, SYT_BAD_ARGUMENT},
        {kMale, 1, 0, SYT_BAD_ARGUMENT},
        {dir.File("missing.voice"), 0, 1, SYT_BAD_ARGUMENT},  // checked before anything is opened
        {dir.File("missing.voice"), 1, 1, SYT_NO_VOICE},
        {notVoice, 1, 1, SYT_NO_VOICE},
        {dir.Path(), 1, 1, SYT_NO_VOICE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        // A value that is none of the expected codes, so a creation that leaves err unwritten is
        // noticed.
        int32_t err = 12345;
        EXPECT_EQ(SYT_syntheInit(c.path.c_str(), c.a, 1, &err, c.b), nullptr);
        EXPECT_EQ(err, c.expected);
        // Repeats the failure with a null err and the other value of the third argument; the
        // outcome must be the same.
        EXPECT_EQ(SYT_syntheInit(c.path.c_str(), c.a, 0, nullptr, c.b), nullptr);
    }
    int32_t err = 0;
    // Kept out of the table because either of two codes is accepted for this voice.
    void* h = SYT_syntheInit(typelessPath.c_str(), 1, 0, &err, 1);
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(err == SYT_NO_MEMORY || err == SYT_NO_VOICE) << err;
    // A null path counts as a voice that cannot be found, not as a bad argument.
    EXPECT_EQ(SYT_syntheInit(nullptr, 1, 0, &err, 1), nullptr);
    EXPECT_EQ(err, SYT_NO_VOICE);
}

TEST(Tovask4, SettingsKeepTheirRangesAndANullHandleIsRefusedEverywhere)
{
    int32_t err = -1;
    Handle male(kMale, &err), female(kFemale);
    ASSERT_NE(male.h, nullptr);
    ASSERT_NE(female.h, nullptr);
    EXPECT_EQ(err, SYT_OK);
    using Setter = int32_t (*)(void*, int32_t);
    using Getter = int32_t (*)(void*);
    // initial is what a new handle reports; low and high are both still accepted.
    struct Row {
        const char* name;
        Setter set;
        Getter get;
        int32_t initial, low, high;
    };
    const Row rows[] = {
        {"pitch", SYT_setPitch, SYT_getPitch, 3, 1, 5},          {"speed", SYT_setSpeed, SYT_getSpeed, 5, 0, 9},
        {"speed rate", SYT_setSpeedRate, SYT_getSpeedRate, 0, 0, 9}, {"intonation", SYT_setIntonation, SYT_getIntonation, 2, 0, 3},
        {"volume", SYT_setVolume, SYT_getVolume, 7, 0, 9},       {"tone", SYT_setTone, SYT_getTone, 0, 0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.get(male.h), r.initial);
        // Refused values are tried first, while the setting still holds its initial value, so the
        // getter shows that a refusal changes nothing. For pitch, 1 to 5, the nearest ones are 0
        // and 6.
        for (const int32_t outside : {r.low - 1, r.high + 1, INT32_MIN, INT32_MAX}) {
            EXPECT_EQ(r.set(male.h, outside), SYT_BAD_ARGUMENT);
            EXPECT_EQ(r.get(male.h), r.initial);
        }
        for (const int32_t inside : {r.low, r.high}) {
            EXPECT_EQ(r.set(male.h, inside), SYT_OK);
            EXPECT_EQ(r.get(male.h), inside);
        }
        // r.low is in range, so the refusal can only come from the null handle.
        EXPECT_EQ(r.set(nullptr, r.low), SYT_BAD_ARGUMENT);
        EXPECT_EQ(r.get(nullptr), SYT_BAD_ARGUMENT);
        // The male handle now holds r.high, which differs from r.initial in each row, so a setting
        // shared between handles would show here.
        EXPECT_EQ(r.get(female.h), r.initial);  // handles are independent
    }
    // Only the voice's own type: ja-m-11k declares type 1, ja-f-16k type 2.
    EXPECT_EQ(SYT_getVoiceType(male.h), 1);
    EXPECT_EQ(SYT_getVoiceType(female.h), 2);
    EXPECT_EQ(SYT_setVoiceType(male.h, 2), SYT_BAD_ARGUMENT);
    EXPECT_EQ(SYT_setVoiceType(male.h, 1), SYT_OK);
    EXPECT_EQ(SYT_setVoiceType(female.h, 1), SYT_BAD_ARGUMENT);
    EXPECT_EQ(SYT_setVoiceType(male.h, 0), SYT_BAD_ARGUMENT);
    EXPECT_EQ(SYT_getVoiceType(male.h), 1);
    EXPECT_EQ(SYT_getVoiceType(female.h), 2);
    EXPECT_EQ(SYT_setVoiceType(nullptr, 1), SYT_BAD_ARGUMENT);
    EXPECT_EQ(SYT_getVoiceType(nullptr), SYT_BAD_ARGUMENT);

    char buffer[16];
    int32_t got = 99;
    EXPECT_EQ(SYT_syntheEnd(nullptr), SYT_BAD_ARGUMENT);
    EXPECT_EQ(SYT_generatePcmStart(nullptr, "a", 1), SYT_BAD_ARGUMENT);
    EXPECT_EQ(SYT_generatePcm(nullptr, buffer, sizeof buffer, &got), SYT_BAD_ARGUMENT);
    EXPECT_EQ(SYT_generatePcmStop(nullptr), SYT_BAD_ARGUMENT);
}

TEST(Tovask4, BlocksOfAnySizeGiveTheSamePcmEveryCallMoreButTheLast)
{
    Handle h(kMale);
    ASSERT_NE(h.h, nullptr);
    const std::string text = Sjis("サクラ、イヌ。ネコ’ガ／イマス。");
    const std::vector<char> whole = Speak(h.h, text, 1 << 22);
    // Samples are two bytes at 11,025 Hz, 22,050 bytes a second, so 11,025 bytes are half a
    // second.
    ASSERT_GT(whole.size(), 11025u);  // more than half a second
    // Blocks of 1 and 3 bytes cut through the two-byte samples, and whole.size() is the exact fit.
    // The same handle serves all of them, so a new start must begin the text afresh.
    for (const size_t block : {size_t{1}, size_t{3}, size_t{4096}, whole.size()}) {
        SCOPED_TRACE(block);
        std::vector<int32_t> results;
        EXPECT_EQ(Speak(h.h, text, block, &results), whole);
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(results.back(), SYT_OK);
        // ASSERT stops at the first wrong result; with one-byte blocks there are more than 11,025
        // to check.
        for (size_t k = 0; k + 1 < results.size(); ++k) ASSERT_EQ(results[k], SYT_MORE) << k;
    }
    // Measured to the zero when no length is given.
    std::vector<char> measured;
    ASSERT_EQ(SYT_generatePcmStart(h.h, text.c_str(), 0), SYT_OK);
    // Ten bytes more than needed, so one call must finish with SYT_OK and got must give the PCM's
    // length rather than the buffer's.
    std::vector<char> buffer(whole.size() + 10);
    int32_t got = 0;
    EXPECT_EQ(SYT_generatePcm(h.h, buffer.data(), static_cast<int32_t>(buffer.size()), &got), SYT_OK);
    EXPECT_EQ(std::vector<char>(buffer.begin(), buffer.begin() + got), whole);
}

TEST(Tovask4, BadTextAndBuffersAreRefusedAndNothingOfThemHandedOut)
{
    Handle h(kMale);
    ASSERT_NE(h.h, nullptr);
    const std::string text = Sjis("サクラ。");
    char buffer[64];
    // Not 0, so the later check for 0 shows that a refused call writes the length.
    int32_t got = 77;
    EXPECT_EQ(SYT_generatePcmStart(h.h, nullptr, 4), SYT_BAD_ARGUMENT);
    EXPECT_EQ(SYT_generatePcmStart(h.h, "", 0), SYT_BAD_ARGUMENT);
    EXPECT_EQ(SYT_generatePcmStart(h.h, text.c_str(), -1), SYT_BAD_ARGUMENT);
    // A good text has to be pending here, so that the refusals that follow are due to the buffer
    // arguments alone.
    ASSERT_EQ(SYT_generatePcmStart(h.h, text.c_str(), 0), SYT_OK);
    EXPECT_EQ(SYT_generatePcm(h.h, nullptr, 64, &got), SYT_BAD_ARGUMENT);
    EXPECT_EQ(SYT_generatePcm(h.h, buffer, 0, &got), SYT_BAD_ARGUMENT);
    EXPECT_EQ(SYT_generatePcm(h.h, buffer, -5, &got), SYT_BAD_ARGUMENT);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(SYT_generatePcm(h.h, buffer, sizeof buffer, nullptr), SYT_MORE);  // outlen may be null
    // A sentence that codes to nothing: -3 at start, nothing pending after it.
    const std::string unreadable = Sjis("＃＃＃。");
    EXPECT_EQ(SYT_generatePcmStart(h.h, unreadable.c_str(), 0), SYT_BAD_ARGUMENT);
    // The previous text was left half read after 64 bytes. Getting 0 bytes here shows that a
    // failed start also discards that remainder.
    EXPECT_EQ(SYT_generatePcm(h.h, buffer, sizeof buffer, &got), SYT_OK);
    EXPECT_EQ(got, 0);
    // The same as the second sentence: the first is handed out whole, then the failure.
    const std::string second = Sjis("サクラ。＃＃＃。");
    ASSERT_EQ(SYT_generatePcmStart(h.h, second.c_str(), 0), SYT_OK);
    // Large enough for all sentences in one call; a smaller buffer would return SYT_MORE before
    // the failure is reported.
    std::vector<char> all(1 << 22);
    // got is valid beside this negative result: it counts the bytes made before the failure, and a
    // caller has to take them.
    EXPECT_EQ(SYT_generatePcm(h.h, all.data(), static_cast<int32_t>(all.size()), &got), SYT_BAD_ARGUMENT);
    const std::vector<char> alone = Speak(h.h, text, 1 << 22);
    EXPECT_EQ(std::vector<char>(all.begin(), all.begin() + got), alone);
    // A failing sentence between two: both others handed out whole, the failure at the end.
    const std::string between = Sjis("サクラ。＃＃＃。サクラ。");
    ASSERT_EQ(SYT_generatePcmStart(h.h, between.c_str(), 0), SYT_OK);
    EXPECT_EQ(SYT_generatePcm(h.h, all.data(), static_cast<int32_t>(all.size()), &got), SYT_BAD_ARGUMENT);
    // Holds because a sentence's PCM does not depend on its neighbours: the same sentence gives
    // the same bytes first and last.
    std::vector<char> twice = alone;
    twice.insert(twice.end(), alone.begin(), alone.end());
    EXPECT_EQ(std::vector<char>(all.begin(), all.begin() + got), twice);
    // Stop: what is pending still comes out, no further sentence is made.
    ASSERT_EQ(SYT_generatePcmStart(h.h, second.c_str(), 0), SYT_OK);
    // The first sentence is made at start, so it is already pending. Without the stop this same
    // text ended in SYT_BAD_ARGUMENT; SYT_OK below shows that the second sentence was never tried.
    EXPECT_EQ(SYT_generatePcmStop(h.h), SYT_OK);
    EXPECT_EQ(SYT_generatePcm(h.h, all.data(), static_cast<int32_t>(all.size()), &got), SYT_OK);
    EXPECT_EQ(std::vector<char>(all.begin(), all.begin() + got), alone);
}

TEST(Tovask4, TheCallersTextIsCopiedAtStart)
{
    Handle h(kMale);
    ASSERT_NE(h.h, nullptr);
    const std::string text = Sjis("サクラ。イヌ。ネコ。");
    const std::vector<char> expected = Speak(h.h, text, 4096);
    std::string changing = text;
    ASSERT_EQ(SYT_generatePcmStart(h.h, changing.data(), static_cast<int32_t>(changing.size())), SYT_OK);
    // Wipes the caller's bytes while later sentences are still to be made, then gives the string
    // other contents, so reading through the old pointer would alter the PCM.
    std::memset(changing.data(), 0, changing.size());
    changing = std::string(200, 'x');
    std::vector<char> pcm, buffer(4096);
    for (int32_t result = SYT_MORE, got = 0; result == SYT_MORE;) {
        result = SYT_generatePcm(h.h, buffer.data(), static_cast<int32_t>(buffer.size()), &got);
        // Leaves the test on a failure; the loop itself ends on any result but SYT_MORE.
        ASSERT_GE(result, 0);
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got);
    }
    EXPECT_EQ(pcm, expected);
}

TEST(Tovask4, ASettingChangedDuringGenerationTakesEffectAtTheNextSentence)
{
    Handle h(kMale);
    ASSERT_NE(h.h, nullptr);
    const std::string first = Sjis("サクラ。"), second = Sjis("イヌ。");
    const std::vector<char> firstLoud = Speak(h.h, first, 4096);
    ASSERT_EQ(SYT_setVolume(h.h, 2), SYT_OK);
    const std::vector<char> secondQuiet = Speak(h.h, second, 4096);
    ASSERT_EQ(SYT_setVolume(h.h, 7), SYT_OK);
    // If both volumes gave equal PCM, the final comparison could not tell which one the second
    // sentence used.
    ASSERT_NE(Speak(h.h, second, 4096), secondQuiet);  // the volume is heard

    const std::string both = first + second;
    ASSERT_EQ(SYT_generatePcmStart(h.h, both.c_str(), 0), SYT_OK);  // the first sentence is made now
    // Joined at once, so the change surely falls between the making of the first sentence and the
    // first pull, and the outcome does not depend on timing.
    std::thread setter([&] { EXPECT_EQ(SYT_setVolume(h.h, 2), SYT_OK); });
    setter.join();
    std::vector<char> pcm, buffer(1000);
    for (int32_t result = SYT_MORE, got = 0; result == SYT_MORE;) {
        result = SYT_generatePcm(h.h, buffer.data(), static_cast<int32_t>(buffer.size()), &got);
        ASSERT_GE(result, 0);
        pcm.insert(pcm.end(), buffer.begin(), buffer.begin() + got);
    }
    // The first sentence keeps volume 7, at which it was made; the second is made during the pulls
    // and gets volume 2.
    std::vector<char> expected = firstLoud;
    expected.insert(expected.end(), secondQuiet.begin(), secondQuiet.end());
    EXPECT_EQ(pcm, expected);
}

TEST(Tovask4, HandlesInTwoThreadsGiveWhatEachGivesAlone)
{
    const std::string maleText = Sjis("サクラ’ガ／サイタ。"), femaleText = Sjis("ネコ’ガ／イマス。");
    std::vector<char> maleAlone, femaleAlone;
    {
        // The inner scope ends both handles before the threads create their own.
        Handle male(kMale), female(kFemale);
        ASSERT_NE(male.h, nullptr);
        ASSERT_NE(female.h, nullptr);
        maleAlone = Speak(male.h, maleText, 512);
        femaleAlone = Speak(female.h, femaleText, 512);
    }
    std::vector<char> maleThere, femaleThere;
    // Each thread has its own handle and writes its own vector, which is read after the join, so
    // no lock is needed.
    std::thread a([&] {
        Handle male(kMale);
        // Repeats to lengthen the time both threads run together; the last PCM is kept. Blocks of
        // 333 here and 512 above may differ because block size does not change the PCM.
        for (int k = 0; k < 3; ++k) maleThere = Speak(male.h, maleText, 333);
    });
    std::thread b([&] {
        Handle female(kFemale);
        // 3 is already the initial pitch, so the call must leave the PCM equal to femaleAlone.
        SYT_setPitch(female.h, 3);
        for (int k = 0; k < 3; ++k) femaleThere = Speak(female.h, femaleText, 777);
    });
    a.join();
    b.join();
    EXPECT_EQ(maleThere, maleAlone);
    EXPECT_EQ(femaleThere, femaleAlone);
}

}  // namespace
