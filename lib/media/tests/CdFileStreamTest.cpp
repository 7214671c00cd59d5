// Files and searches on the CD medium: where writes may go and how reads follow the file
// position, and the medium behind CKelmFile's routing, on an emulated CD-RW; how disc
// times become file times and back, that giving a stream back always releases its disc
// file, and moves on the disc, over the scripted disc where each test says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "lib/media/CKelmFile.h"
#include "lib/media/tests/CdAccessFixture.h"
#include "lib/media/tests/MediaTestFixture.h"
#include "platform/testing/TestSupport.h"

namespace {

using CdFileStreamTest = CdAccessFixture;
using CdFileOnDriveTest = EmulatedCdFixture;
using kelm::media::InvalidStream;
using kelm::media::IsValidStream;

// One SetFilePointer call. A list of these is applied in order, so a FILE_CURRENT distance counts
// from wherever the seek before it left the position.
struct Seek {
    LONG distance;
    DWORD method;
};

// Each round recreates take.wav with "abc", which puts the position at 3, applies the seeks and
// then tries to append "def". A seek that lands away from the end reports INVALID_SET_FILE_POINTER
// but still moves. In "away and back by steps" the first seek goes to 1 and the second adds 2,
// giving 3; had the first been ignored, the second would have asked for 5. A seek before the start
// (3 - 4) moves nothing, so the write after it still succeeds.
TEST_F(CdFileOnDriveTest, AFileBeingWrittenTakesDataOnlyAtItsEnd)
{
    struct Case {
        const char* label;
        std::vector<Seek> seeks;
        // Not compared when the seek list is empty. INVALID_SET_FILE_POINTER stands here both for
        // a move away from the end and for a refused seek; only the write that follows tells the
        // two apart.
        DWORD lastSeekResult;  // of the last seek
        bool writes;
        // Whole contents after the close. Its length is also the size expected while the stream is
        // still open.
        const char* onDisc;
    };
    const DWORD invalid = INVALID_SET_FILE_POINTER;
    const Case cases[] = {
        {"no seek", {}, 0, true, "abcdef"},
        {"to the start", {{0, FILE_BEGIN}}, invalid, false, "abc"},
        {"one back", {{-1, FILE_CURRENT}}, invalid, false, "abc"},
        {"past the end", {{10, FILE_BEGIN}}, invalid, false, "abc"},
        {"to the end by its offset", {{3, FILE_BEGIN}}, 3, true, "abcdef"},
        {"to the end", {{0, FILE_END}}, 3, true, "abcdef"},
        {"to the start and back to the end", {{0, FILE_BEGIN}, {0, FILE_END}}, 3, true, "abcdef"},
        {"away and back by steps", {{-2, FILE_END}, {2, FILE_CURRENT}}, 3, true, "abcdef"},
        {"before the start: refused, stays at the end", {{-4, FILE_CURRENT}}, invalid, true, "abcdef"},
    };
    OpenDisc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IKelmFileStream* file = Create("Q:\\take.wav", GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_TRUE(IsValidStream(file));
        DWORD written = 0;
        ASSERT_EQ(file->WriteFile("abc", 3, &written), 1);
        DWORD position = 0;
        for (const Seek& seek : c.seeks) position = file->SetFilePointer(seek.distance, seek.method);
        if (!c.seeks.empty()) {
            EXPECT_EQ(position, c.lastSeekResult);
        }

        // Preset to a count no write here can give, so a refused write has to store 0 itself for
        // the check below to pass.
        written = 99;
        EXPECT_EQ(file->WriteFile("def", 3, &written), c.writes ? 1 : 0);
        EXPECT_EQ(written, c.writes ? 3u : 0u);
        if (!c.writes) {
            EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
            EXPECT_TRUE(Traced("@CKelmCdAccess::WriteFile Q:\\take.wav at"));
        }
        // A refused write must not grow the file, wherever the position stands: after the seek to
        // offset 10 the size is still 3.
        EXPECT_EQ(file->GetFileSize(nullptr), std::string(c.onDisc).size());
        EXPECT_EQ(m_cd.CloseHandle(file), 1);
        EXPECT_EQ(ReadWhole("Q:\\take.wav"), c.onDisc);
    }
}

// On a stream opened for reading, a seek within the file returns the new position. Reading 3 bytes
// and moving 2 on gives 5, so the next bytes are "567"; two before the end of 10 is 8, where only
// "89" is left. Offset 11 lies past the end and is refused without moving, unlike on a stream
// being written, where a seek past the end does move the position.
TEST_F(CdFileOnDriveTest, AFileBeingReadFollowsThePositionTheDiscReports)
{
    struct Case {
        const char* label;
        std::vector<Seek> seeks;
        DWORD lastSeekResult;
        const char* next3;  // the next three bytes read
    };
    const Case cases[] = {
        {"from the start", {}, 0, "012"},
        {"after a read", {{2, FILE_CURRENT}}, 5, "567"},
        {"to an offset", {{7, FILE_BEGIN}}, 7, "789"},
        {"from the end", {{-2, FILE_END}}, 8, "89"},
        {"to the end", {{0, FILE_END}}, 10, ""},
        {"past the end: refused, stays", {{11, FILE_BEGIN}}, INVALID_SET_FILE_POINTER, "345"},
    };
    OpenDisc();
    ASSERT_EQ(m_cd.CreateDirectoryA("Q:\\BOOK", nullptr), 1);
    ASSERT_TRUE(WriteWhole("Q:\\BOOK\\a.wav", "0123456789"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IKelmFileStream* file = Create("Q:\\BOOK\\a.wav", GENERIC_READ, OPEN_EXISTING);
        ASSERT_TRUE(IsValidStream(file));
        char bytes[3];
        DWORD got = 0;
        // Reading first puts the position at 3, so a refused seek shows as "345" and not as "012".
        // The case without seeks skips the read in order to test the starting position.
        if (!c.seeks.empty()) {
            ASSERT_EQ(file->ReadFile(bytes, 3, &got), 1);
        }
        DWORD position = 0;
        for (const Seek& seek : c.seeks) position = file->SetFilePointer(seek.distance, seek.method);
        // Needs no test for an empty list: position then keeps its initial 0, which is also what
        // that case expects.
        EXPECT_EQ(position, c.lastSeekResult);
        // Reading at the end succeeds with a count of 0, as ReadFile does in Win32, so the "to the
        // end" case expects 1 here and an empty string below.
        ASSERT_EQ(file->ReadFile(bytes, 3, &got), 1);
        EXPECT_EQ(std::string(bytes, got), c.next3);

        // A nonzero start value shows that GetFileSize stores the high half even when it is 0.
        DWORD high = 7;
        EXPECT_EQ(file->GetFileSize(&high), 10u);
        EXPECT_EQ(high, 0u);
        // Writing to a read stream fails with ERROR_ACCESS_DENIED because of how it was opened. A
        // write stream that has left its end fails with ERROR_NOT_SUPPORTED instead, so callers
        // can tell the two refusals apart.
        EXPECT_EQ(file->WriteFile("x", 1, &got), 0);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(file->SetEndOfFile(), 0);
        EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
        EXPECT_EQ(m_cd.CloseHandle(file), 1);
    }
    EXPECT_EQ(ReadWhole("Q:\\BOOK\\a.wav"), "0123456789");
}

// The recorded fields are local time and the offset counts quarter hours east of UTC, so UTC is
// the fields minus offset times 15 minutes. Offset 36 is 9 hours, and 13:05:06 becomes 04:05:06;
// offset -20 is -5 hours, and 23:05:06 on February 2 becomes 04:05:06 on February 3. Offsets from
// -48 to 52 are accepted, both ends included, and one step beyond either end fails.
TEST_F(CdFileStreamTest, DiscTimesAreReadAsUtcByTheirQuarterHourOffset)
{
    // Scripted: disc times with offsets other than 0 and invalid fields, which this system
    // never records, so no disc it writes holds them.
    struct Case {
        const char* label;
        DATETIME_S recorded;
        bool ok;
        // Compared only when ok is true; the failing rows leave it zero.
        FILETIME utc;
    };
    const FILETIME instant = Utc(2001, 2, 3, 4, 5, 6);
    // The first seven rows write the same instant on different clocks. "Across the year" checks
    // the borrow through day, month and year: 02:00 on 2000-01-01 minus 9 hours is 17:00 on
    // 1999-12-31. A record with all fields zero counts as no date, which is a success with a zero
    // FILETIME and not an invalid month.
    const Case cases[] = {
        {"UTC", DiscTime(2001, 2, 3, 4, 5, 6, 0), true, instant},
        {"Tokyo, +9 h", DiscTime(2001, 2, 3, 13, 5, 6, 36), true, instant},
        {"New York, -5 h", DiscTime(2001, 2, 2, 23, 5, 6, -20), true, instant},
        {"India, +5:30", DiscTime(2001, 2, 3, 9, 35, 6, 22), true, instant},
        {"Nepal, +5:45", DiscTime(2001, 2, 3, 9, 50, 6, 23), true, instant},
        {"lowest offset, -12 h", DiscTime(2001, 2, 2, 16, 5, 6, -48), true, instant},
        {"highest offset, +13 h", DiscTime(2001, 2, 3, 17, 5, 6, 52), true, instant},
        {"across the year", DiscTime(2000, 1, 1, 2, 0, 0, 36), true, Utc(1999, 12, 31, 17, 0, 0)},
        {"leap day", DiscTime(2000, 2, 29, 0, 0, 0, 0), true, Utc(2000, 2, 29, 0, 0, 0)},
        {"last disc year", DiscTime(2155, 12, 31, 23, 59, 59, 0), true, Utc(2155, 12, 31, 23, 59, 59)},
        {"none recorded", DATETIME_S{}, true, FILETIME{0, 0}},
        {"offset too far east", DiscTime(2001, 2, 3, 4, 5, 6, 53), false, {}},
        {"offset too far west", DiscTime(2001, 2, 3, 4, 5, 6, -49), false, {}},
        {"month 13", DiscTime(2001, 13, 3, 4, 5, 6, 0), false, {}},
        {"February 29 of 2001", DiscTime(2001, 2, 29, 4, 5, 6, 0), false, {}},
        {"hour 24", DiscTime(2001, 2, 3, 24, 0, 0, 0), false, {}},
    };
    OpenDisc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_disc->AddFile("/t.wav", "x", c.recorded);
        IKelmFileStream* file = Create("Q:\\t.wav", GENERIC_READ, OPEN_EXISTING);
        ASSERT_TRUE(IsValidStream(file));
        // Three different nonzero values show that each output is written, even where the answer
        // is zero. The disc holds a single time per file, so all three must come back equal.
        FILETIME times[3] = {{1, 1}, {2, 2}, {3, 3}};
        EXPECT_EQ(file->GetFileTime(&times[0], &times[1], &times[2]), c.ok ? 1 : 0);
        if (c.ok) {
            for (const FILETIME& time : times) EXPECT_EQ(Ticks(time), Ticks(c.utc));
        } else {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
        }
        EXPECT_EQ(m_cd.CloseHandle(file), 1);
    }
}

// Only the creation time reaches the disc, cut to whole seconds and stored with offset 0. A year
// outside 1900 to 2155 is refused before anything is handed to the disc layer: ISO 9660 directory
// dates hold the year as one byte counted from 1900, and 1900 + 255 is 2155.
TEST_F(CdFileStreamTest, FileTimesAreRecordedAsUtcWithOffsetZero)
{
    // Scripted: the disc time as handed to the disc layer, offset included, which the
    // medium reads back only as an instant.
    struct Case {
        const char* label;
        FILETIME creation;
        bool ok;
        DATETIME_S recorded;
    };
    // In "fractions dropped" 9,999,999 ticks are added, one tick of 100 ns short of the next
    // second. Rounding would record second 7, so second 6 proves that the fraction is cut off.
    const Case cases[] = {
        {"whole seconds", Utc(2001, 2, 3, 4, 5, 6), true, DiscTime(2001, 2, 3, 4, 5, 6, 0)},
        {"fractions dropped", kelm::platform::FileTimeFromTicks(Ticks(Utc(2001, 2, 3, 4, 5, 6)) + 9'999'999), true,
         DiscTime(2001, 2, 3, 4, 5, 6, 0)},
        {"first disc year", Utc(1900, 1, 1, 0, 0, 0), true, DiscTime(1900, 1, 1, 0, 0, 0, 0)},
        {"last disc year", Utc(2155, 12, 31, 23, 59, 59), true, DiscTime(2155, 12, 31, 23, 59, 59, 0)},
        {"before the disc's years", Utc(1899, 12, 31, 23, 59, 59), false, {}},
        {"after the disc's years", Utc(2156, 1, 1, 0, 0, 0), false, {}},
    };
    OpenDisc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IKelmFileStream* file = Create("Q:\\t.wav", GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_TRUE(IsValidStream(file));
        // Creating the file already records a time. Without clearing it, the counts below would
        // include that entry and timesSet[0] would be the wrong one.
        m_disc->timesSet.clear();
        // A valid date in another year, so that recording the access or write time in place of the
        // creation time would show up in the comparison.
        const FILETIME other = Utc(1999, 1, 1, 0, 0, 0);
        EXPECT_EQ(file->SetFileTime(&c.creation, &other, &other), c.ok ? 1 : 0);
        if (c.ok) {
            ASSERT_EQ(m_disc->timesSet.size(), 1u);
            EXPECT_TRUE(SameTime(m_disc->timesSet[0], c.recorded));
        } else {
            EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
            EXPECT_TRUE(m_disc->timesSet.empty());
        }
        // A null creation time means success with nothing recorded, so the count stays what the
        // call above left: 1 after an accepted time, 0 after a refused one.
        EXPECT_EQ(file->SetFileTime(nullptr, &other, &other), 1);  // nothing the disc keeps
        EXPECT_EQ(m_disc->timesSet.size(), c.ok ? 1u : 0u);
        EXPECT_EQ(m_cd.CloseHandle(file), 1);
    }
}

// SetUTCDefHours takes whole hours from -12 to 13, and the disc gets them as quarter hours: -5 is
// recorded as -20. Only the clock reading changes with the setting; the instant it names must
// remain the moment of creation.
TEST_F(CdFileStreamTest, NewFilesAreDatedNowOnTheClockOfTheConfiguredOffset)
{
    // Scripted: the offset of the time a new file is given, which the medium reads back
    // only as an instant.
    struct Case {
        int hours;
        bool accepted;
    };
    // The refused values stand last on purpose. After -12 has been accepted, 14 and -13 must leave
    // it in force, so both files made after them carry offset -48.
    const Case cases[] = {{9, true}, {0, true}, {-5, true}, {13, true}, {-12, true}, {14, false}, {-13, false}};
    OpenDisc();
    int inForce = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hours);
        EXPECT_EQ(m_cd.SetUTCDefHours(c.hours), c.accepted ? 1 : 0);
        if (c.accepted) inForce = c.hours;
        // The system time is taken just before and just after the creation, and the recorded
        // instant has to fall between the two.
        FILETIME before{};
        GetSystemTimeAsFileTime(&before);
        m_disc->timesSet.clear();
        IKelmFileStream* file = Create("Q:\\new.wav", GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_TRUE(IsValidStream(file));
        FILETIME after{};
        GetSystemTimeAsFileTime(&after);
        ASSERT_EQ(m_disc->timesSet.size(), 1u);
        const DATETIME_S recorded = m_disc->timesSet[0];
        EXPECT_EQ(recorded.cUtcOffset, inForce * 4);

        // Read back, the recorded time is the moment of creation whatever the clock.
        FILETIME created{};
        ASSERT_EQ(file->GetFileTime(&created, nullptr, nullptr), 1);
        const uint64_t second = kelm::platform::kFileTimeTicksPerSecond;
        // The disc keeps no fractions, so the time read back may lie up to a second before the
        // first reading. Created at 10.7 s, a file is dated 10 s, hence the lower bound is cut to
        // its whole second too. The upper bound needs no such allowance, since cutting only makes
        // a time earlier.
        EXPECT_GE(Ticks(created), Ticks(before) - Ticks(before) % second);
        EXPECT_LE(Ticks(created), Ticks(after));
        EXPECT_EQ(m_cd.CloseHandle(file), 1);
    }
}

TEST_F(CdFileOnDriveTest, SearchEntriesNameTheFolderAndItsParentAndGiveLocalDatesAsUtc)
{
    OpenDisc();
    ASSERT_EQ(m_cd.CreateDirectoryA("Q:\\BOOK", nullptr), 1);
    ASSERT_EQ(m_cd.CreateDirectoryA("Q:\\BOOK\\SUB", nullptr), 1);
    // Recorded with offset 0: the disc times 2001-07-03 and 2001-01-03 13:05:06.
    const auto writeDated = [this](const char* name, const std::string& bytes, const FILETIME& time) {
        IKelmFileStream* file = Create(name, GENERIC_WRITE, CREATE_NEW);
        // ASSERT returns from the lambda only, not from the test, so the name is streamed into the
        // message to show which file could not be created.
        ASSERT_TRUE(IsValidStream(file)) << name;
        DWORD written = 0;
        EXPECT_EQ(file->WriteFile(bytes.data(), DWORD(bytes.size()), &written), 1);
        EXPECT_EQ(file->SetFileTime(&time, &time, &time), 1);
        EXPECT_EQ(m_cd.CloseHandle(file), 1);
    };
    // One date in July and one in January, so that the zone with summer time below is tried on
    // both sides of its change.
    writeDated("Q:\\BOOK\\a.wav", "12345", Utc(2001, 7, 3, 13, 5, 6));
    writeDated("Q:\\BOOK\\SUB\\b.wav", "", Utc(2001, 1, 3, 13, 5, 6));

    struct Entry {
        const char* name;
        DWORD attributes;
        DWORD size;
    };
    // The order matters: the loop compares entry by entry, with the folder itself first, then its
    // parent, then the subfolder and the file. In a search a folder carries the directory bit
    // alone, while files are marked read-only.
    const Entry expected[] = {{".", FILE_ATTRIBUTE_DIRECTORY, 0},
                              {"..", FILE_ATTRIBUTE_DIRECTORY, 0},
                              {"SUB", FILE_ATTRIBUTE_DIRECTORY, 0},
                              {"a.wav", FILE_ATTRIBUTE_READONLY, 5}};
    WIN32_FIND_DATAA data{};
    IKelmFileStream* search = m_cd.FindFirstFileA("Q:\\BOOK\\*.*", &data);
    ASSERT_TRUE(IsValidStream(search));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        // FindFirstFileA has already filled in the first entry, so only the later ones are fetched
        // here.
        if (i > 0) {
            ASSERT_EQ(search->FindNextFileA(&data), 1);
        }
        EXPECT_STREQ(data.cFileName, expected[i].name);
        EXPECT_EQ(data.dwFileAttributes, expected[i].attributes);
        EXPECT_EQ(data.nFileSizeLow, expected[i].size);
        EXPECT_EQ(data.nFileSizeHigh, 0u);
    }
    EXPECT_EQ(search->FindNextFileA(&data), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(m_cd.FindClose(search), 1);

    // The entry's date is local time of the machine's zone at that date.
    struct Zone {
        const char* tz;
        const char* pattern;
        FILETIME utc;
    };
    // The disc time 13:05:06 is taken as local time and turned into UTC. POSIX zone strings count
    // hours west of Greenwich, so "JST-9" is nine hours ahead and gives 04:05:06. "EST5EDT" is 4
    // hours behind in July and 5 in January, which gives 17:05:06 and 18:05:06: the rule applied
    // is the one valid at the entry's date, not at the time of the test.
    const Zone zones[] = {
        {"UTC0", "Q:\\BOOK\\a.wav", Utc(2001, 7, 3, 13, 5, 6)},
        {"JST-9", "Q:\\BOOK\\a.wav", Utc(2001, 7, 3, 4, 5, 6)},
        {"IST-5:30", "Q:\\BOOK\\a.wav", Utc(2001, 7, 3, 7, 35, 6)},
        {"EST5EDT,M4.1.0,M10.5.0", "Q:\\BOOK\\a.wav", Utc(2001, 7, 3, 17, 5, 6)},          // summer: -4 h
        {"EST5EDT,M4.1.0,M10.5.0", "Q:\\BOOK\\SUB\\b.wav", Utc(2001, 1, 3, 18, 5, 6)},     // winter: -5 h
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(std::string(zone.tz) + " " + zone.pattern);
        // Has to be in force before the search starts, because FindFirstFileA itself fills in the
        // dates checked below. The zone lasts for one round only.
        kelm::testing::ScopedTimeZone timeZone(zone.tz);
        search = m_cd.FindFirstFileA(zone.pattern, &data);
        ASSERT_TRUE(IsValidStream(search));
        EXPECT_EQ(Ticks(data.ftLastWriteTime), Ticks(zone.utc));
        EXPECT_EQ(Ticks(data.ftCreationTime), Ticks(zone.utc));
        EXPECT_EQ(Ticks(data.ftLastAccessTime), Ticks(zone.utc));
        EXPECT_EQ(m_cd.FindClose(search), 1);
    }

    struct Missing {
        const char* pattern;
        DWORD error;
    };
    // A pattern that matches nothing in an existing folder and a folder that does not exist give
    // different errors, as in Win32.
    const Missing missing[] = {{"Q:\\BOOK\\*.mp3", ERROR_FILE_NOT_FOUND}, {"Q:\\NONE\\*.*", ERROR_PATH_NOT_FOUND}};
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.pattern);
        EXPECT_EQ(m_cd.FindFirstFileA(m.pattern, &data), InvalidStream());
        EXPECT_EQ(GetLastError(), m.error);
    }
}

TEST_F(CdFileStreamTest, GivingAStreamBackReleasesItsDiscFileInEveryState)
{
    // Scripted: a drive time-out as the last error, a file close the disc layer refuses,
    // and the count of disc files and searches still open.
    struct Case {
        const char* label;
        // Brings the medium into the state under test while one file and one search are open. The
        // lambdas capture nothing, which is what lets them convert to plain function pointers.
        void (*before)(CKelmCdAccess&, ScriptedCDFile&);
        // What CloseHandle must return. In "disc closed, close failed" the disc layer refuses
        // during Close, and CloseHandle still has to report that earlier failure as 0.
        int closeResult;
    };
    const Case cases[] = {
        {"disc open", [](CKelmCdAccess&, ScriptedCDFile&) {}, 1},
        {"medium stopped",
         [](CKelmCdAccess& cd, ScriptedCDFile& disc) {
             disc.lastError = kelm::disc::kDriveTimeout;
             cd.CheckLastError();
         },
         1},
        {"disc closed", [](CKelmCdAccess& cd, ScriptedCDFile&) { (void)cd.Close(0); }, 1},
        {"disc closed, close failed",
         [](CKelmCdAccess& cd, ScriptedCDFile& disc) {
             disc.closeFileResult = 0;
             (void)cd.Close(0);
         },
         0},
        {"disc erased", [](CKelmCdAccess& cd, ScriptedCDFile&) { (void)cd.EraseCD(0); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The failing case leaves this at 0, so it is set back before the next round opens the
        // disc.
        m_disc->closeFileResult = 1;
        OpenDisc();
        IKelmFileStream* file = Create("Q:\\kept.wav", GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_TRUE(IsValidStream(file));
        DWORD written = 0;
        ASSERT_EQ(file->WriteFile("data", 4, &written), 1);
        WIN32_FIND_DATAA data{};
        IKelmFileStream* search = m_cd.FindFirstFileA("Q:\\*.*", &data);
        ASSERT_TRUE(IsValidStream(search));

        c.before(m_cd, *m_disc);
        if (!m_cd.IsOpenedDrive()) {
            // Closing the disc closed the file (entering it) and ended the search already.
            EXPECT_EQ(m_disc->liveFiles, 0);
            // After the disc is closed the stream still belongs to the caller and can be called;
            // it answers ERROR_NOT_READY until CloseHandle gives it back.
            EXPECT_EQ(file->WriteFile("more", 4, &written), 0);
            EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
        }
        EXPECT_EQ(m_cd.CloseHandle(file), c.closeResult);
        EXPECT_EQ(m_cd.FindClose(search), 1);
        EXPECT_EQ(m_disc->liveFiles, 0);
        EXPECT_EQ(m_disc->liveSearches, 0);
        // Exactly one close in the disc layer, whether Close, EraseCD or CloseHandle caused it.
        // None would mean a leaked disc file, two would mean one closed twice.
        EXPECT_EQ(m_disc->CallsStartingWith("CloseCDFile /kept.wav 1 1").size(), 1u);
        EXPECT_EQ(m_disc->files["/kept.wav"].bytes, "data");
        // A stream given back is gone: a second give-back is refused.
        EXPECT_EQ(m_cd.CloseHandle(file), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        (void)m_cd.Close(0);
        // The calls are counted per round, and the file has the same name in each, so the log has
        // to start empty.
        m_disc->calls.clear();
    }
}

// A move within the disc copies the data to a new file and removes the source only once the copy
// is complete. Every failure below must therefore leave the source whole and no destination that
// was not there before.
TEST_F(CdFileStreamTest, MovesOnTheDiscCopyThroughItsStreamsAndNeverLoseTheSource)
{
    // Scripted: a source recorded with an offset other than 0, and a write failing after a
    // counted number of writes whatever blocks they take.
    OpenDisc();
    const std::string bytes = PatternBytes(50000, 7);  // three copy blocks
    const DATETIME_S recorded = DiscTime(2003, 4, 5, 15, 7, 8, 36);

    m_disc->AddFile("/a.wav", bytes, recorded);
    EXPECT_EQ(m_cd.MoveFileA("Q:\\a.wav", "Q:\\BOOK\\b.wav"), 1);
    // Asked with count, because operator[] would itself add an empty entry for a name that is
    // gone.
    EXPECT_EQ(m_disc->files.count("/a.wav"), 0u);
    EXPECT_TRUE(m_disc->files["/BOOK/b.wav"].bytes == bytes);
    // The same instant, now recorded in UTC.
    EXPECT_TRUE(SameTime(m_disc->files["/BOOK/b.wav"].time, DiscTime(2003, 4, 5, 6, 7, 8, 0)));

    struct Case {
        const char* label;
        // Writes that succeed before one fails: 0 fails the first block, 2 lets two blocks through
        // and fails the last of three, and -1 makes none fail.
        int writesBeforeFailure;
        bool destinationThere;
        DWORD error;
    };
    const Case cases[] = {
        {"destination exists", -1, true, ERROR_ALREADY_EXISTS},
        {"first write fails", 0, false, ERROR_WRITE_FAULT},
        {"third write fails", 2, false, ERROR_WRITE_FAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Puts the source back, since the successful move above removed it.
        m_disc->AddFile("/a.wav", bytes, recorded);
        if (c.destinationThere) m_disc->AddFile("/c.wav", "other");
        m_disc->writesBeforeFailure = c.writesBeforeFailure;
        EXPECT_EQ(m_cd.MoveFileA("Q:\\a.wav", "Q:\\c.wav"), 0);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_TRUE(m_disc->files["/a.wav"].bytes == bytes);
        // The half-written destination is deleted again, but one that existed before the move
        // stays, with its own contents.
        EXPECT_EQ(m_disc->files.count("/c.wav"), c.destinationThere ? 1u : 0u);
        if (c.destinationThere) {
            EXPECT_EQ(m_disc->files["/c.wav"].bytes, "other");
        }
        // Later cases need the destination absent; otherwise they would stop at
        // ERROR_ALREADY_EXISTS and never reach the failing write.
        m_disc->files.erase("/c.wav");
        EXPECT_EQ(m_disc->liveFiles, 0);
        (void)m_cd.Open(0, nullptr);  // clears the error state the failure left
    }
}

// The medium registered for "Q:" beside local files, as a program would use it, on an
// emulated CD-RW.
class CdRoutingOnDriveTest : public MediaTestFixture {
protected:
    CdRoutingOnDriveTest()
    {
        std::filesystem::create_directories(m_work.File("work"));
        // EXPECT is used because the ASSERT macros return from the function, which GoogleTest does
        // not allow in a constructor.
        EXPECT_EQ(CKelmFile::RegisterAccess(&m_cd, "Q:"), 1);
        EXPECT_EQ(m_cd.Open(3, nullptr), 1);
    }

    // Members are built in this order and destroyed in reverse. The temporary folder has to exist
    // before the drive and the medium are given paths inside it, and the medium goes before the
    // drive it works on.
    kelm::disc::testing::IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    kelm::disc::testing::SwitchScope m_scope{kelm::disc::testing::Ini(0)};
    kelm::testing::ScopedEmulatedDrive m_drive{'Q', m_work.File("disc"), EmulatedCdRw()};
    CKelmCdAccess m_cd{"Q:", m_work.File("work").c_str()};
};

TEST_F(CdRoutingOnDriveTest, FilesCopyToTheDiscAndBackWholeUnderTheDiscsOwnPaths)
{
    const std::string bytes = PatternBytes(45000, 11);
    MakeFile(Local("take 1.wav"), bytes);
    ASSERT_TRUE(CKelmFile::CreateDirectoryA("Q:\\BOOK", nullptr));
    ASSERT_TRUE(CKelmFile::CopyFileA(Local("take 1.wav").c_str(), "Q:\\BOOK\\take 1.wav", TRUE));
    EXPECT_TRUE(Contents("Q:\\BOOK\\take 1.wav") == bytes);
    // A lower-case drive letter and forward slashes reach the same disc file, which is why the
    // copy fails as already existing.
    EXPECT_FALSE(CKelmFile::CopyFileA(Local("take 1.wav").c_str(), "q:/BOOK/take 1.wav", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    // Moving off the disc copies the data to the local file and then deletes the disc file, so its
    // attributes can no longer be found afterwards.
    ASSERT_TRUE(CKelmFile::MoveFileA("q:/BOOK/take 1.wav", Local("back.wav").c_str()));
    EXPECT_TRUE(Contents(Local("back.wav")) == bytes);
    EXPECT_EQ(CKelmFile::GetFileAttributesA("Q:\\BOOK\\take 1.wav"), INVALID_FILE_ATTRIBUTES);
}

// The medium over the scripted disc, registered for "Q:": the emulator cannot count the
// questions put to the disc file system, which show that the root's attributes need none.
class CdRoutingTest : public MediaTestFixture {
protected:
    CdRoutingTest() : m_disc(new ScriptedCDFile), m_cd("Q:", std::unique_ptr<CCDFile>(m_disc))
    {
        EXPECT_EQ(CKelmFile::RegisterAccess(&m_cd, "Q:"), 1);
        EXPECT_EQ(m_cd.Open(0, nullptr), 1);
    }

    // Not owned: the unique_ptr given to the medium owns the scripted disc. The pointer has to be
    // declared before m_cd, because members are initialised in declaration order and the medium's
    // initialiser reads it.
    ScriptedCDFile* m_disc;
    CKelmCdAccess m_cd;
};

TEST_F(CdRoutingTest, AttributesOfTheRootComeWithoutAskingTheDisc)
{
    m_disc->AddFile("/BOOK/\x95\x5C.wav", "x");  // a name whose trail byte is 0x5C
    struct Case {
        const char* path;
        // 0x11 is the read-only bit 0x01 together with the directory bit 0x10; a file has 0x01
        // alone.
        DWORD attributes;
        // Shows the path as the disc layer sees it: no drive, and separators turned into "/". The
        // 0x5C that follows 0x95 is half of a character and must stay as it is.
        const char* asked;  // the path the disc was asked about, if any
    };
    const Case cases[] = {
        {"Q:", 0x11, nullptr},
        {"Q:\\", 0x11, nullptr},
        {"q:/", 0x11, nullptr},
        {"Q:\\BOOK", 0x11, "/BOOK"},
        {"Q:\\BOOK\\\x95\x5C.wav", 0x01, "/BOOK/\x95\x5C.wav"},
        {"Q:\\BOOK\\none.wav", INVALID_FILE_ATTRIBUTES, "/BOOK/none.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        m_disc->calls.clear();
        EXPECT_EQ(CKelmFile::GetFileAttributesA(c.path), c.attributes);
        if (c.asked) {
            ASSERT_EQ(m_disc->calls.size(), 1u);
            EXPECT_EQ(m_disc->calls[0], std::string("GetCDFileAttributes ") + c.asked);
        } else {
            EXPECT_TRUE(m_disc->calls.empty());
        }
    }
    ULARGE_INTEGER freeToCaller{};
    ULARGE_INTEGER total{};
    EXPECT_TRUE(CKelmFile::GetDiskFreeSpaceExA("Q:\\", &freeToCaller, &total, nullptr));
    // Free space is counted in data sectors of 2048 bytes: 300000 of them make 614,400,000 bytes.
    EXPECT_EQ(freeToCaller.QuadPart, 300000ull * 2048);
    EXPECT_FALSE(CKelmFile::RemoveDirectoryA("Q:\\BOOK"));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    EXPECT_FALSE(CKelmFile::SetFileAttributesA("Q:\\BOOK\\\x95\x5C.wav", FILE_ATTRIBUTE_NORMAL));
}

}  // namespace
