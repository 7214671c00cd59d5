// The driver's current settings through its exports: the values at load, token building
// for every type, voice records, the front step's tokens and pending prefix, the song
// prefix, bad ports and strings, the voice data folder and the PCM generator's record.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Trace.h"
#include "speech/driver/PostProcess.h"
#include "speech/driver/tests/DriverApiFixture.h"

namespace kelm::driver::test {
namespace {

// Indexed by feature type. The token letters are F or M for types 0 and 1 together, then T, S, V,
// I, E, P and Q for types 2 to 8, so speed 5 stands at index 3 and volume 7 at index 4.
const std::vector<int> kLoadValues = {0, 2, 0, 5, 7, 2, 0, 0, 0};

using DriverSettingsTest = DriverApiTest;

// Asked for a type outside 0..8, VMGetFunction returns 0, which is also a valid stored value;
// VMGetSupport is what tells the two apart.
TEST_F(DriverSettingsTest, ValuesAtLoadAndFixedAnswers)
{
    EXPECT_EQ(Functions(), kLoadValues);
    for (const int type : {-1, 9, 100}) {
        EXPECT_EQ(VMGetFunction(type), 0) << type;
        EXPECT_EQ(VMGetSupport(type), 0) << type;
    }
    for (int type = 0; type < kFeatureTypes; ++type) EXPECT_EQ(VMGetSupport(type), 1) << type;
    EXPECT_EQ(VMOEM(), 2);
    EXPECT_EQ(VMVersion(), 512);
    const std::string name = VMName();
    EXPECT_NE(name.find("\r\n"), std::string::npos) << "two lines";
    EXPECT_EQ(SetVMPort(1, 2), -1);
    EXPECT_EQ(SetVMPProc(1, 2, 3, 4), 0);
    EXPECT_EQ(GetVMPort(1), -1);
}

// Runs each type at its limits and just past them, first on the settings directly and then through
// the export. A value out of range gives an empty token and leaves the setting alone; type 0 takes
// any value, and nonzero is stored as 1. A type outside 0..8 gives "==", which is sent but changes
// nothing.
TEST_F(DriverSettingsTest, TokenOfEveryTypeAtAndPastItsRange)
{
    struct Case { int type; int value; const char* token; int stored; };
    // The voice digit is the stored value plus 1: voice 0 gives =M1=, voice 5 gives =M6=. Type 0
    // reuses that digit, so the voice 2 of the load values shows as 3.
    const Case cases[] = {
        {0, 1, "=F3=", 1}, {0, 0, "=M3=", 0}, {0, -4, "=F3=", 1},  // any value; the digit is the voice's
        {1, 0, "=M1=", 0}, {1, 5, "=M6=", 5}, {1, 6, "", 2}, {1, -1, "", 2},
        {2, 0, "=T0=", 0}, {2, 1, "=T1=", 1}, {2, 2, "", 0}, {2, -1, "", 0},
        {3, 0, "=S0=", 0}, {3, 9, "=S9=", 9}, {3, 10, "", 5}, {3, -1, "", 5},
        {4, 0, "=V0=", 0}, {4, 9, "=V9=", 9}, {4, 10, "", 7},
        {5, 0, "=I0=", 0}, {5, 3, "=I3=", 3}, {5, 4, "", 2},
        {6, 1, "=E1=", 1}, {6, 2, "", 0},
        {7, 2, "=P2=", 2}, {7, 3, "", 0}, {7, -1, "", 0},
        {8, 1, "=Q1=", 1}, {8, 2, "", 0},
        {9, 0, "==", 0}, {-1, 3, "==", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " = " << c.value);
        Settings().Reset();
        EXPECT_EQ(Settings().BuildToken(c.type, c.value), c.token);

        // The same through the export to an open port: what reaches the output, what is read.
        Settings().Reset();
        const int port = VMOpen(nullptr, 0);
        ASSERT_NE(port, 0);
        // Drops the recorded open, and what earlier cases left, before the call under test.
        m_output.calls.clear();
        EXPECT_EQ(VMSetFunction(port, c.type, c.value), 1);
        const bool sent = *c.token != '\0';
        EXPECT_EQ(m_output.Of("speak").size(), sent ? 1u : 0u) << "nothing is sent (nor stopped) for no token";
        if (c.type >= 0 && c.type < kFeatureTypes) {
            std::vector<int> expected = kLoadValues;
            expected[c.type] = c.stored;
            EXPECT_EQ(Functions(), expected);
        } else {
            EXPECT_EQ(Functions(), kLoadValues);
        }
        // Closing in every round gives the port back, so the cases do not use up the port table.
        EXPECT_EQ(VMCloseA(port), 1);
    }
}

// The voice token folds sex and intonation into one letter: F and M normally, W and R when the
// stored intonation is 0. Read back, W3 becomes F3 with I0, so the prefix in front of the text has
// F or M either way.
TEST_F(DriverSettingsTest, VoiceTokenLetterFollowsTheSexAndTheStoredIntonation)
{
    struct Case { int female; int intonation; const char* token; const char* prefix; };
    const Case cases[] = {
        {1, 2, "=F3=", "F3I2 "},
        {1, 0, "=W3=", "F3I0 "},
        {0, 2, "=M3=", "M3I2 "},
        {0, 0, "=R3=", "M3I0 "},
    };
    const int port = VMOpen(nullptr, 0);
    ASSERT_NE(port, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        // Sex and intonation must be stored before the voice token is built, because the letter is
        // chosen from them at that moment.
        Settings().Reset();
        ASSERT_FALSE(Settings().BuildToken(0, c.female).empty());
        ASSERT_FALSE(Settings().BuildToken(5, c.intonation).empty());
        EXPECT_EQ(Settings().BuildToken(1, 2), c.token);

        // Sent through the port, the token is what the next text carries in front.
        Settings().Reset();
        EXPECT_EQ(VMSetFunction(port, 0, c.female), 1);
        EXPECT_EQ(VMSetFunction(port, 5, c.intonation), 1);
        EXPECT_EQ(VMSetFunction(port, 1, 2), 1);
        // Each of the three settings calls has itself sent a speak call; they are dropped so that
        // the text below is the single one counted.
        m_output.calls.clear();
        EXPECT_EQ(VMOut(port, Sjis("ｱﾒ").c_str()), 1);
        ASSERT_EQ(m_output.Of("speak").size(), 1u);
        EXPECT_EQ(m_output.Of("speak")[0].text, std::string(c.prefix) + Sjis("ｱﾒ"));
        EXPECT_EQ(VMGetFunction(1), 2);
        EXPECT_EQ(VMGetFunction(0), c.female);
        EXPECT_EQ(VMGetFunction(5), c.intonation) << "the token's I goes to the prefix only";
    }
}

// A record goes in through two roads: BuildCommand shows the tokens, and VMSetCommand shows that
// they are stored and left pending without speech. The next text then carries them.
TEST_F(DriverSettingsTest, VoiceRecordsAppliedSilently)
{
    struct Case { const char* name; int female; int plain; const char* tokens; const char* prefix; };
    const Case cases[] = {
        {"plain female", 1, 1, "=F2==T1==S4==V8==I2==E1==Q1=", "F2S4T1V8I2 "},
        {"plain male", 0, 1, "=M2==T1==S4==V8==I2==E1==Q1=", "M2S4T1V8I2 "},
        {"robot female", 1, 0, "=F2==T1==S4==V8==I0==E1==Q1=", "F2S4T1V8I0 "},
        {"robot male", 0, 0, "=M2==T1==S4==V8==I0==E1==Q1=", "M2S4T1V8I0 "},
    };
    const int port = VMOpen(nullptr, 0);
    ASSERT_NE(port, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<int, 16> words;
        words.fill(99);  // words 7..14 are not read
        // Word 0 is the voice, so 1 gives the digit 2; word 1 is the sex, word 2 the speed and
        // word 4 the volume. Word 15 selects the intonation: nonzero gives I2, and 0 gives I0.
        words[0] = 1, words[1] = c.female, words[2] = 4, words[3] = 1, words[4] = 8, words[5] = 1, words[6] = 1;
        words[15] = c.plain;
        VoiceCommand record;
        // The copy below is valid only while the record is exactly 16 ints, so a changed layout
        // stops the build here.
        static_assert(sizeof record == sizeof words);
        std::memcpy(&record, words.data(), sizeof record);

        // Needed because the voice token is built before the record's intonation is stored. From
        // the load value 2 a robot record starts with F2 or M2, and W2 or R2 appear once 0 is
        // stored.
        Settings().Reset();
        EXPECT_EQ(Settings().BuildCommand(record), c.tokens);

        Settings().Reset();
        m_output.calls.clear();
        EXPECT_EQ(VMSetCommand(port, words.data()), 1);
        EXPECT_TRUE(m_output.calls.empty()) << "the settings change without speech";
        EXPECT_EQ(Functions(), (std::vector<int>{c.female, 1, 1, 4, 8, c.plain ? 2 : 0, 1, 0, 1}));
        EXPECT_EQ(VMOut(port, Sjis("ｱﾒ").c_str()), 1);
        ASSERT_EQ(m_output.Of("speak").size(), 1u);
        // The prefix has its own order, F S T V I, whatever order the tokens came in. E1 travels
        // as the echo argument 1, Q1 is stored but not spoken, and pan stays -1 because no P token
        // came.
        EXPECT_EQ(m_output.Of("speak")[0], (OutputCall{"speak", port, c.prefix + Sjis("ｱﾒ"), 1, -1}));

        // Once the stored intonation is 0, the voice token itself says so.
        if (!c.plain) {
            EXPECT_EQ(Settings().BuildCommand(record).substr(0, 4), c.female ? "=W2=" : "=R2=");
        }
    }
    // A value out of its range leaves its token out and the setting as it was.
    Settings().Reset();
    // The fields not set here are 0 and give T0, E0 and Q0. The voice token survives the bad voice
    // 9 because its digit comes from the stored voice 2, giving F3, while speed 12 produces no
    // token at all.
    VoiceCommand record{};
    record.voice = 9, record.female = 1, record.speed = 12, record.volume = 3, record.plainVoice = 1;
    EXPECT_EQ(Settings().BuildCommand(record), "=F3==T0==V3==I2==E0==Q0=");
    EXPECT_EQ(Functions(), (std::vector<int>{1, 2, 0, 5, 3, 2, 0, 0, 0}));
}

// The steps build on one another and must stay in order, with no reset between them, because
// tokens without a text wait for the next one.
TEST_F(DriverSettingsTest, PendingPrefixAcrossStringsAndTextRuns)
{
    const int port = VMOpen(nullptr, 0);
    ASSERT_NE(port, 0);
    // In the second step S3, left by the first, joins V9 in front of ｱﾒ. E1 and P2 become echo and
    // pan for the whole string, and the trailing S7 waits until the third step speaks it.
    struct Step { int (*call)(int, const char*); const char* text; std::vector<OutputCall> spoken; };
    const Step steps[] = {
        {VMOut2, "=S3=", {}},                                                    // waits for a text
        {VMOut, "=V9=ｱﾒ=E1P2=ｶｾﾞ=S7", {{"speak", port, "S3V9 ｱﾒ:ｶｾﾞ", 1, 2}}},   // ":" between runs
        {VMOut, "ｱﾒ ﾀﾞ", {{"speak", port, "S7 ｱﾒ ﾀﾞ", -1, -1}}},                // each string its own echo, pan
        {VMOut, "ｱﾒ=S2=ｶｾﾞ", {{"speak", port, "ｱﾒ:S2 ｶｾﾞ", -1, -1}}},
        {VMOut1, "=E0=ｱﾒ", {{"speak1", port, "ｱﾒ", 0, -1}}},
        {VMOut2, "=V4=ｱﾒ", {}},                                                  // its text takes the prefix
        {VMOut, "ｶｾﾞ", {{"speak", port, "ｶｾﾞ", -1, -1}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        m_output.calls.clear();
        EXPECT_EQ(step.call(port, Sjis(step.text).c_str()), 1);
        std::vector<OutputCall> expected = step.spoken;
        for (OutputCall& call : expected) call.text = Sjis(call.text.c_str());
        EXPECT_EQ(m_output.calls, expected);
    }
    // Settings outlast the strings that set them: speed 2 and volume 4 come from the last S and V
    // tokens, and pan is still 2 although later strings were sent with -1.
    EXPECT_EQ(Functions(), (std::vector<int>{0, 2, 0, 2, 4, 2, 0, 2, 0}));
}

// A letter takes one digit. What does not fit is passed over without giving up the rest of the
// body: in S12 the S takes the 1 and the 2 is skipped.
TEST_F(DriverSettingsTest, TokenBodiesReadLetterByLetter)
{
    struct Case { const char* text; const char* spoken; std::vector<int> functions; };
    const Case cases[] = {
        {"=S3V9=ｱﾒ", "S3V9 ｱﾒ", {0, 2, 0, 3, 9, 2, 0, 0, 0}},
        {"=S12=ｱﾒ", "S1 ｱﾒ", {0, 2, 0, 1, 7, 2, 0, 0, 0}},     // the 2 is skipped as a letter
        {"=S=ｱﾒ", "ｱﾒ", kLoadValues},
        {"=SA=ｱﾒ", "ｱﾒ", kLoadValues},
        {"=H5S3U1=ｱﾒ", "S3 ｱﾒ", {0, 2, 0, 3, 7, 2, 0, 0, 0}},  // H and U skip their digit
        {"=F6T2P3=ｱﾒ", "ｱﾒ", kLoadValues},
        {"=W1=ｱﾒ", "F1I0 ｱﾒ", {1, 0, 0, 5, 7, 2, 0, 0, 0}},    // the stored intonation stays
        {"=I3Q1=ｱﾒ", "I3 ｱﾒ", {0, 2, 0, 5, 7, 2, 0, 0, 1}},
        {"  =S4", "", {0, 2, 0, 4, 7, 2, 0, 0, 0}},             // no closing "=" at the end
    };
    const int port = VMOpen(nullptr, 0);
    ASSERT_NE(port, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Settings().Reset();
        m_output.calls.clear();
        EXPECT_EQ(VMOut(port, Sjis(c.text).c_str()), 1);
        // One speak call is expected even for "  =S4", where no text is left: the setting changes
        // and an empty string is sent.
        ASSERT_EQ(m_output.Of("speak").size(), 1u);
        EXPECT_EQ(m_output.Of("speak")[0].text, Sjis(c.spoken));
        EXPECT_EQ(Functions(), c.functions);
    }
}

// After =U0= the rest is handed over byte for byte, so what looks like a token in it changes no
// setting.
TEST_F(DriverSettingsTest, SongPrefixPassesTheRestToTheRawRoadUntouched)
{
    const int port = VMOpen(nullptr, 0);
    ASSERT_NE(port, 0);
    // VMOut and VMOut1 take the =U0= off before passing the song on, while VMOut4 hands over the
    // string as it came.
    for (const auto call : {VMOut, VMOut1, VMOut4}) {
        m_output.calls.clear();
        EXPECT_EQ(call(port, "=U0=ABC"), 1);
        EXPECT_EQ(m_output.calls, (std::vector<OutputCall>{{"raw", port, call == VMOut4 ? "=U0=ABC" : "ABC"}}));
    }
    m_output.calls.clear();
    EXPECT_EQ(VMOut(port, "=U0==S3=ABC"), 1);
    EXPECT_EQ(m_output.calls, (std::vector<OutputCall>{{"raw", port, "=S3=ABC"}}));
    EXPECT_EQ(Functions(), kLoadValues) << "no token of a song is read";
    m_output.calls.clear();
    // VMOut3 passes its string to the phonetic road and reads no tokens, so S3 leaves the speed at
    // 5.
    EXPECT_EQ(VMOut3(port, "=S3=ABC"), 1);
    EXPECT_EQ(m_output.calls, (std::vector<OutputCall>{{"phonetic", port, "=S3=ABC"}}));
    EXPECT_EQ(Functions(), kLoadValues);
}

// Calls that play need an open port and otherwise return 0 without reading the string. VMOut2,
// VMSetFunction and VMSetCommand work on shared settings and take effect whatever the port.
TEST_F(DriverSettingsTest, BadPortsPlayNothingWhileSettingsCallsStillStore)
{
    const int open = VMOpen(nullptr, 0);
    ASSERT_EQ(open, 1);
    ASSERT_EQ(VMOpen(nullptr, 0), 2);
    // Port 2 is opened and closed again, so the list below holds a port that was once valid as
    // well as numbers not opened here.
    ASSERT_EQ(VMCloseA(2), 1);
    std::array<int, 16> record{};
    record[0] = 3, record[1] = 1, record[2] = 6, record[4] = 9, record[15] = 1;
    for (const int port : {0, 20, -1, 7, 2}) {
        SCOPED_TRACE(port);
        Settings().Reset();
        m_output.calls.clear();
        EXPECT_EQ(VMOut(port, "=S3=ABC"), 0);
        EXPECT_EQ(VMOut1(port, "ABC"), 0);
        EXPECT_EQ(VMOut3(port, "ABC"), 0);
        EXPECT_EQ(VMOut4(port, "ABC"), 0);
        EXPECT_EQ(VMOut(port, "=U0=ABC"), 0);
        EXPECT_EQ(VMStop(port), 0);
        EXPECT_EQ(VMBusyCheck(port), 0);
        EXPECT_EQ(VMWait(port), 0);
        EXPECT_EQ(VMCloseA(port), 0);
        EXPECT_EQ(Functions(), kLoadValues) << "a string for no port is not read";

        // VMOut2 and VMSetCommand answer 1 here, but VMSetFunction answers 0 because there is no
        // port to send its token to.
        EXPECT_EQ(VMOut2(port, "=T1="), 1);
        EXPECT_EQ(VMSetFunction(port, 3, 8), 0);
        EXPECT_EQ(VMSetFunction(port, 3, 12), 0);
        // The record comes last, so its speed 6 and its T0 replace the 8 and the T1 set just
        // before.
        EXPECT_EQ(VMSetCommand(port, record.data()), 1);
        EXPECT_TRUE(m_output.calls.empty());
        EXPECT_EQ(Functions(), (std::vector<int>{1, 3, 0, 6, 9, 2, 0, 0, 0}));
        // Speaking on the open port uses up the pending tokens, so the next round starts without
        // them.
        EXPECT_EQ(VMOut(open, Sjis("ｱﾒ").c_str()), 1);
        EXPECT_EQ(m_output.Of("speak").at(0).text, Sjis("F4S6T0V9I2 ｱﾒ")) << "the pending tokens wait for the open port";
    }
    m_output.calls.clear();
    // The port is open here, so the 0 comes from the null string alone.
    for (const auto call : {VMOut, VMOut1, VMOut2, VMOut3, VMOut4}) EXPECT_EQ(call(open, nullptr), 0);
    EXPECT_EQ(VMSetCommand(open, nullptr), 0);
    EXPECT_EQ(VM_pcmgGetParam(nullptr), 0);
    EXPECT_EQ(VM_pcmgSetParam(nullptr), 0);
    EXPECT_TRUE(m_output.calls.empty());
}

// A separator is added unless the path is empty or already ends in a slash, a backslash or a
// colon. The result must fit in 260 bytes with its closing zero, or the old folder is kept.
TEST_F(DriverSettingsTest, VoiceDataFolderGetsOneSeparatorAndMustFit)
{
    struct Case { std::string path; int result; std::string stored; };
    // 258 characters are the longest path that can still take a separator: 258 + 1 + 1 for the
    // zero makes 260.
    const std::string fits(258, 'a');
    const Case cases[] = {
        {"C:", 1, "C:"},
        {"dir", 1, "dir\\"},
        {"dir\\", 1, "dir\\"},
        {"a/b", 1, "a/b/"},
        {"/voices/", 1, "/voices/"},
        {"", 1, ""},
        {fits, 1, fits + "\\"},                 // 259 bytes and the zero
        {fits + "a", 0, "keep/"},               // 260 with the separator: no room for the zero
        {fits + "\\", 1, fits + "\\"},
        {std::string(300, 'd'), 0, "keep/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 20) + " (" + std::to_string(c.path.size()) + " bytes)");
        // A known folder is stored before each case, so a refused path shows as "keep/" still in
        // place.
        ASSERT_EQ(SetWaveDataFilePath("keep/"), 1);
        platform::TraceCapture trace;
        EXPECT_EQ(SetWaveDataFilePath(c.path.c_str()), c.result);
        EXPECT_EQ(std::string(GetWaveDataFilePath()), c.stored);
        EXPECT_EQ(trace.Contains("does not fit"), c.result == 0);
    }
    EXPECT_EQ(SetWaveDataFilePath(nullptr), 0);
    EXPECT_EQ(std::string(GetWaveDataFilePath()), "keep/");
    ASSERT_EQ(SetWaveDataFilePath(""), 1);
}

// The record does not come back quite as it went in: some words keep their low 16 bits, and the
// sample size read is the current one, not the one asked for.
TEST_F(DriverSettingsTest, PcmGeneratorRecordRoundTrip)
{
    const std::array<int, 11> set = {0x12345, -1, 7, 0, 0x10000, 300, 1, 8, 1, 1, 1};
    EXPECT_EQ(VM_pcmgSetParam(set.data()), 1);
    std::array<int, 11> got;
    // Filled with a value that is not expected back, so a word left unwritten would show.
    got.fill(-7);
    EXPECT_EQ(VM_pcmgGetParam(got.data()), 1);
    // 0x12345 comes back as 0x2345, -1 as 0xFFFF and 0x10000 as 0. The word set to 8 reads as
    // VMGetSampleSize(), since the request waits for the next open.
    EXPECT_EQ(got, (std::array<int, 11>{0x2345, 0xFFFF, 7, 0, 0, 300, 1, VMGetSampleSize(), 1, 1, 1}));
    EXPECT_EQ(RequestedSampleSize(), 8) << "the size asked for the next open";
    EXPECT_EQ(VMGetFunction(6), 1);
    EXPECT_EQ(VMGetFunction(8), 1);
    VMSetSampleSize(0);
}

}  // namespace
}  // namespace kelm::driver::test
