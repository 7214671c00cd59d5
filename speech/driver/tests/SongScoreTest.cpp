// Song scores to phoneme events and pitch points: the items each command makes, lengths,
// the reader's state and its reset, lyrics to syllables, ties, breaths, glides, phrases
// and jitter, consonant and vowel timing, clamped notes, and the records judged by
// tests/song_points.py (the pitch formulas and the byte layout).
#include "speech/driver/SongScore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/WinMemory.h"
#include "platform/testing/TestSupport.h"
#include "speech/driver/quodrv32.h"

namespace {

using namespace kelm::driver;

std::string Sj(const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); }

/// The notes of a score read from the start state.
std::vector<SongNote> Items(const char* utf8)
{
    SongReaderState state;
    return ReadSongItems(Sj(utf8), state);
}

SongNote N(int note, int length, int tempo, char mark = 0, const char* lyricUtf8 = nullptr)
{
    SongNote n{note, length, tempo, mark, std::nullopt};
    if (lyricUtf8) n.lyric = Sj(lyricUtf8);
    return n;
}

std::string Texts(const std::vector<SongSyllable>& syllables)
{
    std::string out;
    for (const SongSyllable& s : syllables) out += std::string(s.Text()) + ":" + std::to_string(s.durationMs) + " ";
    return out;
}

std::string EventText(const std::vector<PhonemeEvent>& events)
{
    std::string out;
    for (const PhonemeEvent& e : events) {
        if (e.kind != 0) {
            out += "|" + std::to_string(e.kind) + " ";
            continue;
        }
        out += std::string(e.text, 2) + std::to_string(e.value) + " ";
    }
    return out;
}

/// The records VLSingDataMake gives for a score, read from the start state and defaults,
/// with the blocks freed.
struct Song {
    int result = -1;
    std::vector<PhonemeEvent> events;
    std::vector<PitchPoint> points;
};

Song Sing(const std::string& cp932)
{
    Song song;
    PhonemeEvent* events = nullptr;
    PitchPoint* points = nullptr;
    song.result = VLSingDataMake(cp932.c_str(), &events, &points);
    if (song.result != 0) return song;
    for (const PhonemeEvent* e = events;; ++e) {
        song.events.push_back(*e);
        if (e->kind == 2) break;
    }
    for (const PitchPoint* p = points;; ++p) {
        song.points.push_back(*p);
        if (p->kind == 2) break;
    }
    LocalFree(events);
    LocalFree(points);
    return song;
}

class SongScoreTest : public ::testing::Test {
protected:
    void SetUp() override { VLSongParamInitialize(); }
    void TearDown() override
    {
        VLSongParamInitialize();
        SetJitterSourceForTesting({});
    }
    SongParams& Params() { return TheSongState().shaping.params; }
};

TEST_F(SongScoreTest, EachCommandMakesItsRecord)
{
    struct Case {
        const char* score;
        std::vector<SongNote> notes;
    };
    const Case cases[] = {
        // Letters with sharps and flats, either case; C of octave 4 is 36.
        {"C,D,E,F,G,A,B", {N(36, 16, 120), N(38, 16, 120), N(40, 16, 120), N(41, 16, 120), N(43, 16, 120),
                           N(45, 16, 120), N(47, 16, 120)}},
        {"c#,D+,e-,b-8", {N(37, 16, 120), N(39, 16, 120), N(39, 16, 120), N(46, 8, 120)}},
        // Octave digits: 0 is 1, 6..9 are 5, anything else 4.
        {"O0,C,O1,C,O2,C,O3,C,O4,C,O5,C,O6,C,O7,C,O8,C,O9,C,Ox,C,O,C",
         {N(0, 16, 120), N(0, 16, 120), N(12, 16, 120), N(24, 16, 120), N(36, 16, 120), N(48, 16, 120),
          N(48, 16, 120), N(48, 16, 120), N(48, 16, 120), N(48, 16, 120), N(36, 16, 120), N(36, 16, 120)}},
        {"O1,C-", {N(-1, 16, 120)}},
        // A word after a command that makes no note is not read as anything.
        {"O1 C", {}},
        // < and > stop at 5 and 1.
        {"<,C,<,<,C,>,>,>,>,>,C", {N(48, 16, 120), N(48, 16, 120), N(0, 16, 120)}},
        // Tempo clamped to 40..1000, a number past 32 bits too; T alone changes nothing.
        {"T90,C,T10,C,T5000,C,T99999999999,C,T,C", {N(36, 16, 90), N(36, 16, 40), N(36, 16, 1000),
                                                    N(36, 16, 1000), N(36, 16, 1000)}},
        // Rests, ties and glides take the last note and the current length; V its value.
        {"D4,R8,&,^,V12,V", {N(38, 16, 120), N(38, 8, 120, 'R'), N(38, 0, 120, '&'), N(38, 0, 120, '^'),
                             N(12, 0, 120, 'V')}},
        {"L8,C,R,L4.,C", {N(36, 8, 120), N(36, 8, 120, 'R'), N(36, 24, 120)}},
        // Lyrics; a word after the lyric is not read; full-width blanks separate too.
        {"C4 ド extra,D　レ", {N(36, 16, 120, 0, "ド"), N(38, 16, 120, 0, "レ")}},
        // Comments, unknown commands, "#" words and empty items make nothing.
        {"# C,D\nE,X,#C,,Z9 ド", {N(40, 16, 120)}},
        // Separators: LF, "," and "，"; tab is a blank, other control bytes vanish.
        {"C\r\nD，E\tミ,F\x01" "8", {N(36, 16, 120), N(38, 16, 120), N(40, 16, 120, 0, "ミ"), N(41, 8, 120)}},
        // Full-width command words fold to their single-byte forms.
        {"Ｃ＃８，Ｏ５，ｃ　ド", {N(37, 8, 120), N(48, 16, 120, 0, "ド")}},
        // Katakana keep a half-width form, which ends the digits; hiragana have none and go.
        {"Cア8,Cあ8", {N(36, 16, 120), N(36, 8, 120)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.score);
        EXPECT_EQ(Items(c.score), c.notes);
    }
    // 512 characters of an item are read: a lyric whose first character is the 512th is
    // kept, one character later it is lost; the next item is read either way.
    for (const size_t blanks : {size_t{510}, size_t{511}}) {
        SCOPED_TRACE(blanks);
        SongReaderState state;
        const std::vector<SongNote> notes = ReadSongItems("C" + std::string(blanks, ' ') + Sj("ド") + ",D", state);
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0].lyric.has_value(), blanks == 510);
        EXPECT_EQ(notes[1], N(38, 16, 120));
    }
}

TEST_F(SongScoreTest, LengthsWithDotsAndTheDefault)
{
    struct Case {
        const char* word;
        int units;
    };
    const Case cases[] = {
        {"C4", 16}, {"C4.", 24}, {"C4..", 28}, {"C8", 8}, {"C16", 4}, {"C1", 64}, {"C3", 21},
        {"C0", 10}, {"C", 10}, {"C.", 10}, {"C99999999999", 10}, {"C4294967300", 10}, {"C64", 1}, {"C128", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(ReadLength(c.word, 1, 10), c.units);
    }
}

TEST_F(SongScoreTest, TheReaderKeepsItsStateUntilReset)
{
    SongState& state = TheSongState();
    ReadSongItems("O2,T200,L8,E", state.reader);
    EXPECT_EQ(ReadSongItems("C", state.reader), std::vector<SongNote>{N(12, 8, 200)});
    VLSongInitOct();
    EXPECT_EQ(ReadSongItems("C,R", state.reader), (std::vector<SongNote>{N(36, 16, 120), N(36, 16, 120, 'R')}));
    // Only the reader: the settings stay.
    state.shaping.transposition = 3;
    ReadSongItems("O5", state.reader);
    VLSongInitOct();
    EXPECT_EQ(state.shaping.transposition, 3);
    EXPECT_EQ(state.reader.octave, 4);
    VLSongParamInitialize();
    EXPECT_EQ(state.shaping.transposition, -12);
}

TEST_F(SongScoreTest, TheParametersStartAtTheirDefaults)
{
    Params().glideRatio = 0.7;
    Params().vowelSplitMs = 9;
    VLSongParamInitialize();
    const SongParams& p = Params();
    EXPECT_EQ(p.glideRatio, 0.2);
    EXPECT_EQ(p.jitterAmplitude, 0);
    EXPECT_EQ((std::vector<int>{p.jitterBoundMs, p.noteGapMs, p.vowelSplitMs, p.glideHoldMs, p.glideSpanMs,
                                p.detuneCents, p.driftPeriodMs[0], p.driftPeriodMs[1], p.driftPeriodMs[2],
                                p.vibratoRampMs, p.vibratoPeriodMs}),
              (std::vector<int>{20, 0, 400, 90, 10, 0, 997, 503, 307, 1000, 167}));
    EXPECT_EQ((std::vector<double>{p.driftDepth[0], p.driftDepth[1], p.driftDepth[2], p.vibratoDepth}),
              (std::vector<double>{0.0055, 0.003, 0.0015, 0.02}));
}

TEST_F(SongScoreTest, LyricsBecomeSyllables)
{
    struct Case {
        const char* lyric;
        std::vector<std::string> syllables;
    };
    const Case cases[] = {
        {"ド", {"d O"}},
        {"キャベツ", {"kYA", "b E", "tSU"}},
        {"きゃべつ", {"kYA", "b E", "tSU"}},
        {"ｷｬﾍﾞﾂ", {"kYA", "b E", "tSU"}},
        {"ﾊﾟｳﾞｧ", {"p A", "b A"}},
        {"カ゜ｶﾟ", {"x A", "x A"}},
        {"ヲン", {"- O", "- N"}},
        {"ジャヂヅ", {"j A", "j I", "z U"}},
        {"ティトゥクァズァ", {"t I", "t U", "kWA", "zWA"}},
        {"フィェヴィェフィ％", {"fYE", "bYE", "f i"}},
        {"キ％ク％シュ％ス％ツ％", {"k i", "k u", "sHu", "s u", "tSu"}},
        {"カッター", {"k A", "- q", "t A", "- -"}},
        // A character no row starts is skipped, at the start too.
        {"漢ド字", {"d O"}},
        {"漢字", {"- -"}},
        {"", {"- -"}},
        // At most ten syllables.
        {"アイウエオカキクケコサシ", {"- A", "- I", "- U", "- E", "- O", "k A", "k I", "k U", "k E", "k O"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lyric);
        EXPECT_EQ(LyricSyllables(Sj(c.lyric)), c.syllables);
    }
}

TEST_F(SongScoreTest, TiesJoinEqualNotesAndLeadingRecordsTakeTheFirstPitch)
{
    std::vector<SongNote> notes = Items("C4 ド,&,C4 ラ,&,C2,R,&,R,D,&,E,&");
    JoinTies(notes);
    EXPECT_EQ(notes, (std::vector<SongNote>{N(36, 64, 120, 0, "ド"), N(36, 32, 120, 'R'), N(38, 16, 120),
                                            N(40, 16, 120)}));
    // A tie between a note and a rest of one number does not join them.
    notes = Items("C,&,R");
    JoinTies(notes);
    EXPECT_EQ(notes, (std::vector<SongNote>{N(36, 16, 120), N(36, 16, 120, 'R')}));

    notes = {N(-3, 16, 120, 'R'), N(7, 0, 120, 'V'), N(-1, 16, 120), N(5, 16, 120), N(-2, 16, 120)};
    RaiseLeadingNotes(notes);
    EXPECT_EQ(notes, (std::vector<SongNote>{N(5, 16, 120, 'R'), N(7, 0, 120, 'V'), N(5, 16, 120), N(5, 16, 120),
                                            N(-2, 16, 120)}));
}

TEST_F(SongScoreTest, SyllablesHoldVowelsAndBreatheBeforeTheTwentySixthNote)
{
    // A note without lyric, and a long mark, continue the vowel before; a rest does not
    // end that. The duration is shared, the remainder to the last syllable.
    std::vector<SongSyllable> s = SingSyllables(Items("C8 ドレミ,C8,R8,D8,E8 ー"));
    EXPECT_EQ(Texts(s), "V  :0 - Q:100 d O:83 r E:83 m I:84 - I:250 - Q:250 - I:250 - I:250 - Q:100 ");

    std::string score;
    for (int k = 0; k < 100; ++k) score += k == 60 ? "R," : "C16 ラ,";
    s = SingSyllables(Items(score.c_str()));
    std::vector<size_t> notesBeforeBreath;
    size_t sung = 0;
    for (const SongSyllable& syllable : s) {
        if (syllable.Text() == "r A") ++sung;
        if (syllable.Text() == "^ Q") notesBeforeBreath.push_back(sung);
    }
    // Breaths before the 26th and the 51st note; the rest after the 60th restarts the count,
    // so the next breath comes 25 notes after it.
    EXPECT_EQ(notesBeforeBreath, (std::vector<size_t>{25, 50, 60 + 25}));

    EXPECT_TRUE(SingSyllables(Items("T100,V3,#x,L8")).empty());
}

TEST_F(SongScoreTest, GlidesTakeAFifthOfTheNoteBeforeUpTo300Ms)
{
    struct Case {
        int beforeMs;
        int glideMs;
    };
    for (const Case c : {Case{0, 0}, Case{4, 0}, Case{500, 100}, Case{1499, 299}, Case{1500, 300}, Case{4000, 300}}) {
        SCOPED_TRACE(c.beforeMs);
        std::vector<SongSyllable> s = {MakeSyllable("d O", 10, c.beforeMs), MakeSyllable("^ Q", 10, 0)};
        ApplyGlides(s, 0.2);
        EXPECT_EQ(s[1].durationMs, c.glideMs);
        EXPECT_EQ(s[0].durationMs, c.beforeMs - c.glideMs);
    }
}

TEST_F(SongScoreTest, ConsonantsTakeTheirFactorWithinTheirRange)
{
    struct Case {
        const char* consonant;
        int shortMs;  // at 20 ms: usually the lower bound
        int midMs;    // at 100 ms
        int longMs;   // at 2000 ms: the upper bound
    };
    const Case cases[] = {
        {"b ", 8, 34, 41},  {"bY", 8, 34, 41},  {"k ", 12, 24, 24}, {"kY", 12, 24, 24}, {"cH", 36, 55, 100},
        {"d ", 14, 30, 33}, {"f ", 27, 36, 67}, {"h ", 27, 36, 67}, {"hY", 27, 36, 67}, {"g ", 11, 29, 39},
        {"x ", 11, 29, 39}, {"j ", 30, 44, 58}, {"m ", 19, 39, 44}, {"p ", 6, 30, 50}, {"r ", 7, 14, 14},
        {"sH", 50, 56, 79}, {"sY", 50, 56, 79}, {"s ", 46, 55, 66}, {"tS", 48, 66, 71}, {"tY", 48, 66, 71},
        {"t ", 8, 40, 40},  {"w ", 12, 27, 31}, {"y ", 17, 26, 33}, {"z ", 27, 43, 47}, {"zW", 27, 43, 47},
        {"n ", 16, 33, 47}, {"nY", 16, 33, 47}, {"N ", 6, 30, 425}, {"q ", 6, 30, 425},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.consonant);
        EXPECT_EQ(ConsonantMs(c.consonant, 20), c.shortMs);
        EXPECT_EQ(ConsonantMs(c.consonant, 100), c.midMs);
        EXPECT_EQ(ConsonantMs(c.consonant, 2000), c.longMs);
    }
}

TEST_F(SongScoreTest, LongVowelsAreSplitAndTheGapEndsEachSungVowel)
{
    struct Case {
        int ms;
        int gapMs;
        const char* events;
    };
    const Case cases[] = {
        {399, 0, "A 399 |2 "},
        {400, 0, "A 400 |2 "},
        {401, 0, "A 200 A 201 |2 "},
        {801, 0, "A 267 A 267 A 267 |2 "},
        {802, 0, "A 267 A 267 A 268 |2 "},
        {300, 30, "A 270 Q 30 |2 "},
        {801, 30, "A 267 A 267 A 237 Q 30 |2 "},
        {10, 30, "A 0 Q 30 |2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        Params().noteGapMs = c.gapMs;
        EXPECT_EQ(EventText(MakePhonemeEvents({MakeSyllable("- A", 30, c.ms)}, Params())), c.events);
    }
    // Pauses keep their length whole, and neither they nor the closure take the gap; a pause
    // longer than the 16-bit field goes out in pieces.
    Params().noteGapMs = 30;
    EXPECT_EQ(EventText(MakePhonemeEvents({MakeSyllable("- Q", 30, 900), MakeSyllable("- q", 30, 500),
                                           MakeSyllable("- Q", 30, 40000)},
                                          Params())),
              "Q 900 q 250 q 250 Q 32767 Q 7233 |2 ");
}

TEST_F(SongScoreTest, OneNoteOfDoAtTempo120)
{
    const Song song = Sing(Sj("T120,C4 ド"));
    ASSERT_EQ(song.result, 0);
    EXPECT_EQ(EventText(song.events), "V 6 Q 50 |1 Q 50 d 33 O 233 O 234 Q 50 |1 Q 50 |1 |2 ");
    EXPECT_EQ(song.events[4].code, 15);  // d
    EXPECT_EQ(song.events[5].code, 36);  // O
    // 50 + 50 + 500 + 50 + 50 ms of points, all near C3 (130.8 Hz) after the default
    // transposition of -12.
    size_t level = 0;
    for (const PitchPoint& p : song.points) {
        if (p.kind != 0) continue;
        ++level;
        EXPECT_NEAR(p.value, 130.8, 130.8 * 0.035);
    }
    EXPECT_EQ(level, 7u + 7u + 63u + 7u + 7u);
    // Tied to another, it is one 1000 ms note.
    VLSongInitOct();
    EXPECT_EQ(EventText(Sing(Sj("C4 ド,&,C4 ド")).events),
              "V 6 Q 50 |1 Q 50 d 33 O 322 O 322 O 323 Q 50 |1 Q 50 |1 |2 ");
}

TEST_F(SongScoreTest, EmptyScoresGiveOnlyTheEndRecords)
{
    for (const char* score : {"", "# only a comment", "X1,Z,#C D", "T90,L8,O3,<"}) {
        SCOPED_TRACE(score);
        const Song song = Sing(score);
        ASSERT_EQ(song.result, 0);
        ASSERT_EQ(song.events.size(), 1u);
        EXPECT_EQ(song.events[0].kind, 2);
        ASSERT_EQ(song.points.size(), 1u);
        EXPECT_EQ(song.points[0].kind, 2);
    }
    PhonemeEvent* events = nullptr;
    PitchPoint* points = nullptr;
    EXPECT_NE(VLSingDataMake(nullptr, &events, &points), 0);
    EXPECT_EQ(events, nullptr);
    EXPECT_EQ(points, nullptr);
}

TEST_F(SongScoreTest, AFailedBlockLeavesNothingAllocated)
{
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        VLSongInitOct();
        PhonemeEvent* events = nullptr;
        PitchPoint* points = nullptr;
        FailNthSongAllocationForTesting(failing);
        EXPECT_NE(VLSingDataMake(Sj("C4 ド").c_str(), &events, &points), 0);
        FailNthSongAllocationForTesting(0);
        // The first block, made before the second failed, is freed (the leak check of the
        // sanitizer build would name it).
        EXPECT_EQ(events, nullptr);
        EXPECT_EQ(points, nullptr);
    }
}

TEST_F(SongScoreTest, NotesBelowTheTableSoundAtItsFirstNote)
{
    for (const char* score : {"O1,C-", "O1,C", "O0,C-,O1,C-"}) {
        for (int transposition : {-12, -20, 0}) {
            SCOPED_TRACE(std::string(score) + " " + std::to_string(transposition));
            VLSongInitOct();
            TheSongState().shaping.transposition = transposition;
            const Song song = Sing(score);
            ASSERT_EQ(song.result, 0);
            size_t level = 0;
            for (const PitchPoint& p : song.points)
                if (p.kind == 0) {
                    ++level;
                    EXPECT_EQ(p.value, 33);  // note 0, 32.703 Hz
                }
            EXPECT_GT(level, 60u);
        }
    }
    // And above it, at its last (1760 Hz, with the vibrato).
    TheSongState().shaping.transposition = 30;
    VLSongInitOct();
    for (const PitchPoint& p : Sing("O5,B").points) {
        if (p.kind == 0) {
            EXPECT_NEAR(p.value, 1760, 1760 * 0.035);
        }
    }
}

TEST_F(SongScoreTest, JitterMovesTimingWithinThePhrase)
{
    // A phrase of two notes of 500 ms and the first half (50 ms) of the closing silence.
    const auto phrase = [&] {
        VLSongInitOct();
        std::vector<SongNote> notes = Items("C4 ド,D4 レ");
        std::vector<SongSyllable> s = SingSyllables(notes);
        s = CutPhrases(s, Params(), TheSongState().jitter);
        std::vector<int> ms;
        for (size_t k = 6; k < 9; ++k) ms.push_back(s[k].durationMs);  // #^ V Q #$ #^ Q | d O, r E, Q
        return ms;
    };
    EXPECT_EQ(phrase(), (std::vector<int>{500, 500, 50}));
    // Amplitude 0 leaves everything, whatever the generator gives.
    int draws = 0;
    SetJitterSourceForTesting([&] { return static_cast<uint32_t>(++draws * 400000000u); });
    EXPECT_EQ(phrase(), (std::vector<int>{500, 500, 50}));

    struct Case {
        double amplitude;
        std::vector<uint32_t> draws;  // r1, r2 for each note
        std::vector<int> ms;
    };
    const uint32_t half = 1u << 29;
    const Case cases[] = {
        // (r1 - r2) / 2^30 = 0.25 and -0.125, times 500 ms times 0.1: +12 and -6.
        {0.1, {3 * half / 2, half, half, 5 * half / 4}, {512, 494, 44}},
        // Bounded by 20 ms each: +20 and +20, taken from the silence, which stops at 0.
        {0.1, {4 * half, 0, 4 * half, 0}, {520, 520, 10}},
        {1.0, {4 * half, 0, 4 * half, 0}, {520, 520, 10}},
        {0.1, {0, 4 * half, 0, 4 * half}, {480, 480, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amplitude);
        Params().jitterAmplitude = c.amplitude;
        size_t next = 0;
        SetJitterSourceForTesting([&] { return c.draws.at(next++); });
        EXPECT_EQ(phrase(), c.ms);
        EXPECT_EQ(next, c.draws.size());
    }
    // A wide bound with a large amplitude: the silence is emptied, never negative.
    Params().jitterAmplitude = 1.0;
    Params().jitterBoundMs = 1000;
    const std::vector<uint32_t> up = {4 * half - 1, 0};
    size_t next = 0;
    SetJitterSourceForTesting([&] { return up[next++ % 2]; });
    EXPECT_EQ(phrase(), (std::vector<int>{1499, 1499, 0}));
}

/// Runs tests/song_points.py; its output on failure.
void ExpectJudged(const std::string& arguments)
{
    const auto run = kelm::testing::RunCommand(std::string("/usr/bin/python3 ") + KELM_SONG_POINTS_PY + " " + arguments);
    EXPECT_EQ(run.exitCode, 0) << run.output;
}

template <class Record>
void WriteRecords(const std::string& path, const std::vector<Record>& records)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size() * sizeof(Record)));
}

TEST_F(SongScoreTest, PitchPointsFollowTheGlideDriftAndVibratoFormulas)
{
    kelm::testing::TempDir dir;
    struct Case {
        const char* score;
        int n1, d1, n2, d2;
        int detune;
    };
    const Case cases[] = {
        {"T120,C4 ド,E4 ミ", 24, 500, 28, 500, 0},           // within 6 semitones: one step
        {"T120,C4 ド,O5,C4 ド", 24, 500, 36, 500, 0},        // an octave: two steps
        {"T60,A4 ラ,F4 ファ", 33, 1000, 29, 1000, 0},         // down, the vibrato at full depth
        {"T120,C2. ア,>,C ア", 24, 1500, 12, 500, 50},       // detuned, an octave down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.score);
        VLSongInitOct();
        Params().detuneCents = c.detune;
        const Song song = Sing(Sj(c.score));
        ASSERT_EQ(song.result, 0);
        const std::string file = dir.File("points");
        WriteRecords(file, song.points);
        ExpectJudged("points " + file + " " + std::to_string(c.n1) + " " + std::to_string(c.d1) + " " +
                     std::to_string(c.n2) + " " + std::to_string(c.d2) + " " + std::to_string(c.detune));
    }
}

TEST_F(SongScoreTest, TheRecordsReadTheSameFromTheirBytes)
{
    kelm::testing::TempDir dir;
    Params().noteGapMs = 20;
    const Song song = Sing(Sj("T150,V9,E8 キャ,^,G16. ン,R,C4 ー"));
    ASSERT_EQ(song.result, 0);
    std::ostringstream dump;
    for (const PhonemeEvent& e : song.events)
        dump << "e|" << e.kind << "|" << std::string(e.text, 2) << "|" << e.code << "|" << e.value << "\n";
    for (const PitchPoint& p : song.points) dump << "p|" << p.kind << "|" << p.value << "\n";
    std::ofstream(dir.File("dump")) << dump.str();
    WriteRecords(dir.File("events"), song.events);
    WriteRecords(dir.File("points"), song.points);
    ExpectJudged("layout " + dir.File("events") + " " + dir.File("points") + " " + dir.File("dump"));
    EXPECT_EQ(song.events[0].value, 6);
    EXPECT_EQ(std::string(song.events[0].text, 2), "V ");
}

TEST_F(SongScoreTest, PhonemeCodesOfTextsAndAliases)
{
    struct Case {
        const char* text;
        short code;
    };
    for (const Case c : {Case{"Q ", 0}, Case{"r ", 1}, Case{"nG", 9}, Case{"N ", 31}, Case{"A ", 32}, Case{"u ", 38},
                         Case{"q ", 48}, Case{"- ", 49}, Case{"gW", 17}, Case{"x ", 17}, Case{"xY", 17},
                         Case{"sY", 26}, Case{"tY", 27}, Case{"zW", 11}, Case{"V ", 0}, Case{"??", 0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(PhonemeCode(c.text), c.code);
    }
    EXPECT_NEAR(NoteFrequency(0), 32.703, 0.001);
    EXPECT_DOUBLE_EQ(NoteFrequency(45), 440.0);
    EXPECT_DOUBLE_EQ(NoteFrequency(69), 1760.0);
    EXPECT_DOUBLE_EQ(NoteFrequency(-5), NoteFrequency(0));
    EXPECT_DOUBLE_EQ(NoteFrequency(80), 1760.0);
}

}  // namespace
