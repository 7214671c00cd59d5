// Cutting a client's text into pieces and tags, and the tag interpreter against a mode that
// records what it is asked; the engine commands also through the driver's settings call.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/TtsProvider.h"
#include "speech/driver/tests/DriverApiFixture.h"
#include "speech/sapi-engine/ControlTags.h"
#include "speech/sapi-engine/TextPreparation.h"

namespace kelm::velsapi {
namespace {

std::string Utf8(std::u16string_view text) { return com::Utf16ToUtf8(text); }

/// A mode object that writes down each call, "; " between them.
class RecordingMode final : public IModeAttributes {
public:
    // Hands out the public record itself, not a copy, so the words a tag writes can be compared
    // afterwards with a copy taken before it.
    VoiceSetting& Setting() override { return setting; }
    WORD Pitch() const override { return pitch; }
    DWORD Speed() const override { return speed; }
    DWORD Volume() const override { return volume; }
    void SetPitch(WORD value) override
    {
        pitch = value;
        Log("pitch " + std::to_string(value));
    }
    void SetSpeed(DWORD value) override
    {
        speed = value;
        Log("speed " + std::to_string(value));
    }
    void SetVolume(DWORD value) override
    {
        volume = value;
        char text[32];
        // Eight hex digits show both halves side by side, right channel first: 0x80008000 prints
        // as "volume 80008000".
        std::snprintf(text, sizeof text, "volume %08X", static_cast<unsigned>(value));
        Log(text);
    }
    // Only logs. The word for the attribute stays as it was, which is why the pitch, speed and
    // volume cases expect no changed words.
    void AttributeChanged(Attribute which) override { Log("attribute " + std::to_string(static_cast<int>(which))); }
    void ApplyVoiceSettings() override { Log("apply"); }
    void SetEmphasis(bool pending) override { Log(pending ? "emphasis on" : "emphasis off"); }
    bool EngineCommandsAllowed() const override { return allowed; }
    void SetEngineCommandsAllowed(bool value) override
    {
        allowed = value;
        Log(value ? "commands allowed" : "commands refused");
    }
    void ApplyEngineCommand(std::string_view cp932) override
    {
        Log("command " + std::string(cp932));
        // The callback is optional. Calling an empty std::function throws, so the table tests,
        // which set none, depend on this check.
        if (onCommand) onCommand(cp932);
    }

    void Log(const std::string& call) { log += (log.empty() ? "" : "; ") + call; }

    std::string log;
    VoiceSetting setting;
    WORD pitch = 100;
    DWORD speed = 150;
    DWORD volume = 0x80008000;
    bool allowed = false;
    std::function<void(std::string_view)> onCommand;
};

/// The words a tag changed, as "w2=1 w4=0".
std::string ChangedWords(const VoiceSetting& before, const VoiceSetting& after)
{
    std::string changes;
    for (size_t i = 0; i < before.word.size(); ++i) {
        if (before.word[i] == after.word[i]) continue;
        changes += (changes.empty() ? "w" : " w") + std::to_string(i) + "=" + std::to_string(after.word[i]);
    }
    return changes;
}

// ---------------------------------------------------------------------------------------

/// A piece as the tests write it: "T:" text or "G:" tag, then its characters.
std::vector<std::u16string> Cut(std::u16string_view text)
{
    std::vector<std::u16string> pieces;
    size_t cursor = 0;
    while (cursor < text.size()) {
        // CutPiece moves the cursor past the piece it returns. The loop ends only when the cursor
        // reaches the end of the text, so every call has to make progress.
        const size_t before = cursor;
        const Piece piece = CutPiece(text, cursor);
        EXPECT_GT(cursor, before) << "the cursor moves on";
        // A tag piece keeps its backslashes and inner spaces as written, ready for InterpretTag. A
        // text piece already has its doubled backslashes reduced to one.
        pieces.push_back((piece.kind == Piece::Kind::Tag ? u"G:" : u"T:") + piece.text);
    }
    return pieces;
}

// An end character closes its piece and stays with it, and what follows opens the next one: "Hi!
// How?" gives "Hi!" and " How?", the space going to the second piece. A tag closes the text before
// it even without an end character.
TEST(CutPieceTest, PiecesEndAtEveryEndCharacterAndAtTags)
{
    // A name of 127 letters, too long for a tag, so the whole string has to come back as one piece
    // of text with both backslashes kept.
    const std::u16string longName = u"\\" + std::u16string(127, u'A') + u"=1\\";
    struct Case {
        std::u16string text;
        std::vector<std::u16string> pieces;
    };
    const Case cases[] = {
        {u"今日は。明日は！", {u"T:今日は。", u"T:明日は！"}},
        {u"Hi! How? a、b。c！d？e｡f､g", {u"T:Hi!", u"T: How?", u"T: a、", u"T:b。", u"T:c！", u"T:d？", u"T:e｡", u"T:f､", u"T:g"}},
        {u"\\Spd=180\\速く。", {u"G:\\Spd=180\\", u"T:速く。"}},
        {u"前\\Mrk=5\\後", {u"T:前", u"G:\\Mrk=5\\", u"T:後"}},
        {u"終わり\\Pau=500\\", {u"T:終わり", u"G:\\Pau=500\\"}},
        {u"はい。\\Mrk=1\\\\Rst\\いいえ", {u"T:はい。", u"G:\\Mrk=1\\", u"G:\\Rst\\", u"T:いいえ"}},
        {u"a\\ spd = 180\\b", {u"T:a", u"G:\\ spd = 180\\", u"T:b"}},
        {u"\\Eng;{E6339F40-FD66-11D2-BCBF-00C0F6B05B93}:=S9=\\\\eng:=V1=\\",
         {u"G:\\Eng;{E6339F40-FD66-11D2-BCBF-00C0F6B05B93}:=S9=\\", u"G:\\eng:=V1=\\"}},
        // A doubled backslash is one backslash of text and starts no tag.
        {u"C:\\\\Windows\\\\", {u"T:C:\\Windows\\"}},
        {u"\\\\Spd=180\\", {u"T:\\Spd=180\\"}},
        {u"a\\\\\\Spd=180\\b", {u"T:a\\", u"G:\\Spd=180\\", u"T:b"}},
        // No tag: never closed, an unknown or too long name, a name ended by ":" that no
        // tag has.
        {u"x\\Spd=180", {u"T:x\\Spd=180"}},
        {u"\\Spd=180", {u"T:\\Spd=180"}},
        {u"\\Foo=1\\x!", {u"T:\\Foo=1\\x!"}},
        {longName, {u"T:" + longName}},
        {u"\\Ctx:Numbers\\", {u"T:\\Ctx:Numbers\\"}},
        {u"\\", {u"T:\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        EXPECT_EQ(Cut(c.text), c.pieces);
    }
}

// ReadTag looks for a tag at the given position and gives its name, its argument and its length,
// or nothing. Names match in either case, and a tag without an argument gives an empty one.
TEST(ReadTagTest, NamesArgumentsAndLimits)
{
    struct Case {
        std::u16string text;
        bool found;
        TagName name;
        std::u16string argument;
    };
    // There are 125 spaces and three letters before the "=", 128 characters in all, yet the name
    // counts as the three letters of Spd.
    const std::u16string name126 = u"\\" + std::u16string(125, u' ') + u"Spd=60\\";
    // The character after "Eng" picks the tag: ";" gives EngAllow and ":" gives EngSend, each with
    // the rest as its argument, while "=" makes no tag at all. Rows that expect no tag carry Chr
    // only to fill the field.
    const Case cases[] = {
        {u"\\Spd=180\\", true, TagName::Spd, u"180"},
        {u"\\rpit\\", true, TagName::RPit, u""},
        {u"\\ENG;{x}:y\\", true, TagName::EngAllow, u"{x}:y"},
        {u"\\Eng:=S3=\\", true, TagName::EngSend, u"=S3="},
        {u"\\Eng=1\\", false, TagName::Chr, u""},
        {u"\\Vce=Gender=Male\\", true, TagName::Vce, u"Gender=Male"},
        {name126, true, TagName::Spd, u"60"},  // spaces are skipped, not counted
        {u"\\" + std::u16string(126, u'A') + u"\\", false, TagName::Chr, u""},
        {u"\\" + std::u16string(127, u'A') + u"\\", false, TagName::Chr, u""},
        {u"\\\\Spd=1\\", false, TagName::Chr, u""},
        {u"\\Spd=1", false, TagName::Chr, u""},
    };
    // The table of names and the TagName enumeration must stay in the same order, since a name's
    // index is taken as its enumerator.
    for (size_t i = 0; i < kTagNames.size(); ++i) {
        const std::u16string text = u"\\" + std::u16string(kTagNames[i]) + u"\\";
        const std::optional<TagText> tag = ReadTag(text, 0);
        // Asserted rather than expected, because the next lines read through the optional.
        ASSERT_TRUE(tag) << Utf8(text);
        EXPECT_EQ(tag->name, static_cast<TagName>(i));
        EXPECT_EQ(tag->length, text.size());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.text));
        const std::optional<TagText> tag = ReadTag(c.text, 0);
        ASSERT_EQ(tag.has_value(), c.found);
        if (!c.found) continue;
        EXPECT_EQ(tag->name, c.name);
        EXPECT_EQ(tag->argument, c.argument);
        // The length takes in both backslashes, so adding it to the tag's position gives the first
        // character after the tag.
        EXPECT_EQ(tag->length, c.text.size());
    }
}

// ---------------------------------------------------------------------------------------

TEST(InterpretTagTest, EveryTagWithGoodBadAndOutOfRangeArguments)
{
    // The same id in both letter cases; either one has to switch the engine commands on.
    constexpr char16_t kUpperId[] = u"{E6339F40-FD66-11D2-BCBF-00C0F6B05B93}";
    constexpr char16_t kLowerId[] = u"{e6339f40-fd66-11d2-bcbf-00c0f6b05b93}";
    struct Case {
        std::u16string setup;  // tags run first, their calls not counted
        std::u16string tag;
        std::string calls;
        std::string words;
        // The first member is filled by \Mrk=, the second by \Pau=; the other tags leave both
        // empty.
        TagEffect effect;
    };
    // Limits differ by tag. \Pit= and \Spd= ignore a number outside 50..200 and 60..260, while
    // \Pau= clips to 0..60000. \Mrk= and \Vol= take any unsigned 32-bit number and ignore
    // 4294967296. A volume up to 65535 goes to both channels, so 32768 gives 80008000, but 65536
    // is taken as the two halves themselves and gives 00010000.
    const Case cases[] = {
        {u"", u"\\Chr=Angry\\", "", "w2=1", {}},
        {u"", u"\\chr=happy voice\\", "", "w4=1", {}},
        {u"\\Chr=Angry\\\\Chr=Happy\\", u"\\Chr=Normal\\", "", "w2=0 w4=0", {}},
        {u"", u"\\Chr=Sad\\", "", "", {}},
        {u"", u"\\Ctx=Address\\", "emphasis off", "w11=1", {}},
        {u"\\Ctx=Address\\", u"\\Ctx=Document\\", "emphasis off", "w11=0", {}},
        {u"", u"\\Ctx=e-mail\\", "emphasis off", "w8=1", {}},
        {u"", u"\\Ctx=Numbers\\", "emphasis off", "w9=1", {}},
        {u"\\Ctx=Address\\\\Ctx=E-Mail\\\\Ctx=Numbers\\", u"\\Ctx=Normal\\", "emphasis off", "w8=0 w9=0 w11=0", {}},
        {u"", u"\\Ctx=Spreadsheet\\", "emphasis off", "", {}},
        {u"", u"\\Ctx=Poetry\\", "emphasis off", "", {}},
        {u"", u"\\Dem\\", "emphasis off", "", {}},
        {u"", u"\\Emp\\", "emphasis on", "", {}},
        {u"", u"\\Eng;" + std::u16string(kUpperId) + u":=S9=\\", "commands allowed; command =S9=", "", {}},
        {u"", u"\\Eng;" + std::u16string(kLowerId) + u":=V3=\\", "commands allowed; command =V3=", "", {}},
        {u"", u"\\Eng;" + std::u16string(kLowerId) + u"\\", "commands allowed", "", {}},
        {u"", u"\\Eng;{E6339F48-FD66-11D2-BCBF-00C0F6B05B93}:=S9=\\", "commands refused", "", {}},
        {u"", u"\\Eng;abc:=S9=\\", "commands refused", "", {}},
        {u"\\Eng;" + std::u16string(kUpperId) + u"\\", u"\\Eng:=S3=\\", "command =S3=", "", {}},
        {u"\\Eng;" + std::u16string(kUpperId) + u"\\", u"\\Eng:\\", "", "", {}},
        {u"", u"\\Eng:=S3=\\", "", "", {}},
        {u"", u"\\Mrk=5\\", "", "", {5, std::nullopt}},
        {u"", u"\\Mrk=4294967295\\", "", "", {4294967295u, std::nullopt}},
        {u"", u"\\Mrk=4294967296\\", "", "", {}},
        {u"", u"\\Mrk=-1\\", "", "", {}},
        {u"", u"\\Mrk=abc\\", "", "", {}},
        {u"", u"\\Pau=500\\", "", "", {std::nullopt, 500}},
        {u"", u"\\Pau=60001\\", "", "", {std::nullopt, 60000}},
        {u"", u"\\Pau=99999999999999\\", "", "", {std::nullopt, 60000}},
        {u"", u"\\Pau=-5\\", "", "", {std::nullopt, 0}},
        {u"", u"\\Pau=abc\\", "", "", {}},
        {u"", u"\\Pit=120\\", "pitch 120; attribute 1; apply", "", {}},
        {u"", u"\\Pit=50\\", "pitch 50; attribute 1; apply", "", {}},
        {u"", u"\\Pit=200\\", "pitch 200; attribute 1; apply", "", {}},
        {u"", u"\\Pit=49\\", "", "", {}},
        {u"", u"\\Pit=300\\", "", "", {}},
        {u"", u"\\Pit=abc\\", "", "", {}},
        {u"", u"\\Spd=180\\", "speed 180; attribute 2; apply", "", {}},
        {u"", u"\\Spd=60\\", "speed 60; attribute 2; apply", "", {}},
        {u"", u"\\Spd=260\\", "speed 260; attribute 2; apply", "", {}},
        {u"", u"\\Spd=261\\", "", "", {}},
        {u"", u"\\Spd=fast\\", "", "", {}},
        {u"", u"\\Vol=32768\\", "volume 80008000; attribute 3; apply", "", {}},
        {u"", u"\\Vol=65535\\", "volume FFFFFFFF; attribute 3; apply", "", {}},
        {u"", u"\\Vol=65536\\", "volume 00010000; attribute 3; apply", "", {}},
        {u"", u"\\Vol=4294967295\\", "volume FFFFFFFF; attribute 3; apply", "", {}},
        {u"", u"\\Vol=4294967296\\", "", "", {}},
        {u"", u"\\Vol=abc\\", "", "", {}},
        {u"", u"\\Vol=-1\\", "", "", {}},
        {u"", u"\\Rst\\", "pitch 110; attribute 1; speed 180; attribute 2; volume B336B336; attribute 3; apply", "", {}},
        {u"\\Rst\\", u"\\Rst\\", "apply", "", {}},
        {u"\\Rst\\", u"\\Rst=anything\\", "apply", "", {}},
        {u"", u"\\Com=a comment\\", "", "", {}},
        {u"", u"\\Prn=tomato=tə'meɪtoʊ\\", "", "", {}},
        {u"", u"\\Pro=1\\", "", "", {}},
        {u"", u"\\Vce=Gender=Male\\", "", "", {}},
        {u"", u"\\RSpd\\", "", "", {}},
        {u"", u"\\Foo=1\\", "", "", {}},
        {u"", u"not a tag", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.setup + c.tag));
        RecordingMode mode;
        // The setup holds nothing but tags, so each piece cut from it can go straight to the
        // interpreter.
        for (size_t cursor = 0; cursor < c.setup.size();) (void)InterpretTag(CutPiece(c.setup, cursor).text, mode);
        // The log is emptied and the record copied after the setup, so only the tag under test
        // counts.
        mode.log.clear();
        const VoiceSetting before = mode.setting;
        EXPECT_EQ(InterpretTag(c.tag, mode), c.effect);
        EXPECT_EQ(mode.log, c.calls);
        EXPECT_EQ(ChangedWords(before, mode.setting), c.words);
    }
}

// The tag takes effect from its place in the text onwards: the date before it stays "2000/12/25",
// the two after it are read as Japanese dates.
TEST(InterpretTagTest, NumbersContextClearsTheOrderAndSwitchesDatesOnForLaterPieces)
{
    RecordingMode mode;
    // Starts as month/day/year, so that the clearing of the order can be seen.
    mode.setting[VoiceSetting::kNumbersOrder] = 2;
    const std::u16string text = u"2000/12/25。\\Ctx=Numbers\\2000/12/25。12/25/2000";
    std::vector<std::string> spoken;
    for (size_t cursor = 0; cursor < text.size();) {
        const Piece piece = CutPiece(text, cursor);
        // Each text is prepared as soon as it is cut, with the record as it stands then. Preparing
        // the texts after the loop would apply the tag to the first date as well.
        if (piece.kind == Piece::Kind::Tag) (void)InterpretTag(piece.text, mode);
        else spoken.push_back(platform::Cp932ToUtf8(PrepareTextPiece(piece.text, mode.setting)));
    }
    EXPECT_EQ(mode.setting[VoiceSetting::kNumbersOrder], 0);
    // With the order back at 0 the numbers decide, so 2000/12/25 and 12/25/2000 give the same
    // date. The last has no "。" because the text ends without one.
    EXPECT_EQ(spoken, (std::vector<std::string>{"2000/12/25。", "2000年12月25日。", "2000年12月25日"}));
}

/// Engine commands reach the driver as settings only: its speed and volume change, and
/// nothing reaches the output.
class EngineCommandTest : public driver::test::DriverApiTest {};

TEST_F(EngineCommandTest, CommandsChangeTheDriverSettingsAndSpeakNothing)
{
    const int port = VMOpen(nullptr, 0);
    ASSERT_NE(port, 0);
    // Drops what opening the port may have recorded, so the check for no output covers the
    // commands alone.
    m_output.calls.clear();
    RecordingMode mode;
    // A string_view need not end in a zero, which VMOut2's C string needs, so the text is copied
    // into a string that lives until the call returns.
    mode.onCommand = [port](std::string_view cp932) { EXPECT_EQ(VMOut2(port, std::string(cp932).c_str()), 1); };

    (void)InterpretTag(u"\\Eng;{e6339f40-fd66-11d2-bcbf-00c0f6b05b93}:=S9=\\", mode);
    (void)InterpretTag(u"\\Eng:=V2=\\", mode);
    EXPECT_EQ(VMGetFunction(3), 9);
    EXPECT_EQ(VMGetFunction(4), 2);
    EXPECT_TRUE(m_output.calls.empty());

    (void)InterpretTag(u"\\Eng;wrong\\", mode);
    (void)InterpretTag(u"\\Eng:=S1=\\", mode);
    // The wrong id withdraws the permission given by the first tag, so =S1= never reaches the
    // driver and the speed is still the 9 set by =S9=.
    EXPECT_EQ(VMGetFunction(3), 9) << "refused once the id is wrong";
}

}  // namespace
}  // namespace kelm::velsapi
