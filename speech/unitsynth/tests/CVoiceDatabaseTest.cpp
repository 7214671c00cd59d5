// The voice database reader against files of an independent writer (tests/voicedb.py):
// what it reads equals what the writer's own reader reads, every damaged twin and every
// cut is refused, coded samples decode as sox decodes them, and one file is one mapping.
#include "speech/unitsynth/CVoiceDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/WinMemory.h"
#include "platform/testing/TestSupport.h"

using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;
using kelm::unitsynth::VoicePiece;
using kelm::unitsynth::VoicePieceKind;

namespace {

// An absolute path, so the writer runs under one fixed interpreter whatever PATH holds.
constexpr const char* kPython = "/usr/bin/python3";

// Each test gets a fresh fixture and so its own m_dir, which lets several tests reuse names such
// as voice.bin and whole.bin. Voice files are made by running the writer as a separate process,
// never by the reader's own code.
class VoiceDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running, so the tests need no
        // interpreter check of their own.
        if (!kelm::testing::HaveProgram(kPython)) GTEST_SKIP() << "needs Debian's python3";
    }

    /// Runs the independent writer; its standard output.
    std::string VoiceDb(const std::string& arguments)
    {
        const kelm::testing::CommandResult result =
            RunCommand(std::string(kPython) + " " + ShellQuote(KELM_SOURCE_DIR "/speech/unitsynth/tests/voicedb.py") +
                       " " + arguments);
        // EXPECT, not ASSERT, because ASSERT can only be used in a function returning void. After
        // a failed run the caller therefore goes on with whatever was printed.
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    }
    std::string Path(const std::string& name) const { return m_dir.File(name); }
    std::string Write(const std::string& name, const std::string& options)
    {
        // The path is quoted but the options are not, so that one string such as "--coding 1
        // --small" reaches the writer as separate arguments.
        VoiceDb("sample " + ShellQuote(Path(name)) + " " + options);
        return Path(name);
    }

    TempDir m_dir;
};

const char* KindName(VoicePieceKind kind)
{
    switch (kind) {
    case VoicePieceKind::Silence: return "silence";
    case VoicePieceKind::Voiced: return "voiced";
    case VoicePieceKind::Unvoiced: return "unvoiced";
    case VoicePieceKind::PitchUnit: return "pitch";
    }
    // Reached only by a value outside the enumeration; the "?" then makes the dump differ from the
    // writer's text instead of hiding the value.
    return "?";
}

// The reader's view in the lines voicedb.py prints.
std::string Dump(CVoiceDatabase& db)
{
    std::ostringstream out;
    // The int conversions make the codes print as numbers; a byte-sized value would go to the
    // stream as a character.
    out << "type_code " << int{db.GetVoiceTypeCode()} << "\nrate " << db.GetSampleRate() << "\ncoding "
        << int{db.GetSampleCoding()} << "\nbase_pitch";
    for (int setting = 1; setting <= 5; ++setting) out << ' ' << db.GetBasePitchValue(setting);
    out << "\nvalue98 " << db.GetHeaderValue98() << "\nwork_area " << db.GetWorkAreaBytes() << "\npairs "
        << db.GetPairRowCount() << '\n';
    // Only non-zero cells get a line. A cell that wrongly reads 0 shows up as a missing line, and
    // one that wrongly reads non-zero as an extra line.
    for (DWORD r = 0; r < db.GetPairRowCount(); ++r)
        for (DWORD c = 0; c < CVoiceDatabase::kPairColumns; ++c)
            if (WORD v = db.GetPairEntry(r, c)) out << "pair " << r << ' ' << c << ' ' << v << '\n';
    out << "consonants " << db.GetConsonantRowCount() << '\n';
    for (DWORD r = 0; r < db.GetConsonantRowCount(); ++r)
        for (DWORD c = 0; c < CVoiceDatabase::kConsonantColumns; ++c)
            if (WORD v = db.GetConsonantEntry(r, c)) out << "consonant " << r << ' ' << c << ' ' << v << '\n';
    for (DWORD k = 0; k < db.GetRunCount(); ++k) {
        DWORD first = 0, end = 0;
        // Each index below the count must give a run. The bounds start from 0 each time, so no
        // earlier run's values can be printed for this one.
        EXPECT_TRUE(db.GetRun(k, first, end));
        out << "run " << k << ' ' << first << ' ' << end << '\n';
    }
    for (DWORD i = 0; i < db.GetReferenceCount(); ++i) {
        const kelm::unitsynth::UnitReference reference = db.GetReference(i);
        out << "reference " << i << ' ' << reference.unit << ' ' << int{reference.position} << '\n';
    }
    out << "units " << db.GetUnitCount() << '\n';
    // One vector serves all the calls, so GetPieces has to replace its contents; if it appended,
    // earlier pieces would be printed again and the comparison would fail.
    std::vector<VoicePiece> pieces;
    for (DWORD u = 0; u < db.GetUnitCount(); ++u) {
        const auto row = db.GetUnitString(u);
        // The text's length comes from GetUnitLength, not from a terminator in the row.
        out << "unit " << u << ' ' << std::string(reinterpret_cast<const char*>(row.data()), db.GetUnitLength(u))
            << '\n';
        for (DWORD p = 0; p < db.GetUnitLength(u); ++p) {
            out << "level " << u << ' ' << p << ' ' << db.GetLevel(u, p) << '\n';
            EXPECT_TRUE(db.GetPieces(u, p, pieces));
            for (const VoicePiece& piece : pieces)
                out << "piece " << u << ' ' << p << ' ' << KindName(piece.kind) << ' ' << piece.position << ' '
                    << piece.left << ' ' << piece.right << '\n';
        }
    }
    out << "sample_count " << db.GetSampleCount() << '\n';
    // Plain samples only: a coded range is limited by the work area, so asking for the whole
    // sample area at once could come back empty. Decoding has its own test against sox.
    if (db.GetSampleCoding() == 0) {
        out << "samples";
        for (SHORT sample : db.GetSamples(0, db.GetSampleCount())) out << ' ' << sample;
        out << '\n';
    }
    return out.str();
}

TEST_F(VoiceDatabaseTest, ReadsWhatTheIndependentReaderReads)
{
    struct Case {
        const char* options;
        int voiceType;
    };
    // The cases that give no type code expect voice type 1; type code 1 gives voice type 2, so
    // code and type are different numbers.
    const Case cases[] = {
        {"--coding 0", 1},  {"--coding 1", 1},  {"--coding 3", 1},   {"--coding 1 --small", 1},
        {"--type-code 1", 2}, {"--type-code 0 --small", 0}, {"--type-code 3 --small", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string path = Write("voice.bin", c.options);
        CVoiceDatabase db;
        ASSERT_EQ(db.Open(path.c_str()), CVoiceDatabase::kOk);
        EXPECT_EQ(db.GetVoiceType(), c.voiceType) << "type codes 0 and 3 name no voice type";
        EXPECT_EQ(Dump(db), VoiceDb("dump " + ShellQuote(path)));

        // Whatever is asked past the file's limits answers empty.
        std::vector<VoicePiece> pieces;
        // An index equal to the count is the first invalid one, so these calls catch a bound that
        // is off by one.
        EXPECT_FALSE(db.GetPieces(db.GetUnitCount(), 0, pieces));
        EXPECT_FALSE(db.GetPieces(0, db.GetUnitLength(0), pieces));
        EXPECT_TRUE(pieces.empty());
        EXPECT_EQ(db.GetPairEntry(db.GetPairRowCount(), 0), 0);
        EXPECT_EQ(db.GetPairEntry(0, CVoiceDatabase::kPairColumns), 0);
        EXPECT_EQ(db.GetLevel(0, db.GetUnitLength(0)), 0);
        // Even for a missing unit the row must have a readable first byte, which is 0.
        EXPECT_EQ(db.GetUnitString(db.GetUnitCount())[0], 0);
        EXPECT_TRUE(db.GetSamples(db.GetSampleCount(), 1).empty());
        // The counterpart of the line above: the last sample itself is still within the limit.
        EXPECT_EQ(db.GetSamples(db.GetSampleCount() - 1, 1).size(), 1u);
        DWORD first = 0, end = 0;
        EXPECT_FALSE(db.GetRun(db.GetRunCount(), first, end));
    }
}

TEST_F(VoiceDatabaseTest, RefusesEveryDamagedTwinAndKeepsNothingOpen)
{
    const std::string control = Write("control.bin", "");
    CVoiceDatabase db;
    ASSERT_EQ(db.Open(control.c_str()), CVoiceDatabase::kOk) << "the twins' original opens";
    db.Close();

    // The writer puts the twins into the test's folder and prints one file name per line.
    std::istringstream names(VoiceDb("hostile " + ShellQuote(m_dir.Path())));
    int count = 0;
    for (std::string name; std::getline(names, name);) {
        SCOPED_TRACE(name);
        ++count;
        const std::string path = Path(name);
        // The same object takes every twin in turn, so a refusal must also leave it fit for the
        // next Open.
        EXPECT_EQ(db.Open(path.c_str()), CVoiceDatabase::kNotVoiceDatabase);
        EXPECT_FALSE(db.IsOpen());
        // The object is still alive here, so it is Open itself, not the destructor, that has to
        // release the file.
        EXPECT_TRUE(DeleteFileA(path.c_str())) << "no mapping or file handle is left behind";
    }
    // Without this, a writer that printed no names would let the loop pass having checked nothing.
    EXPECT_GT(count, 30) << "the writer made its twins";
}

TEST_F(VoiceDatabaseTest, RefusesTheFileCutAtAnyPlace)
{
    const std::string whole = ReadFileBytes(Write("whole.bin", "--small"));
    const std::string cut = Path("cut.bin");
    // Cuts run from the empty file upwards in steps of 16 bytes; the strict bound leaves out the
    // whole file, which would open.
    for (size_t length = 0; length < whole.size(); length += 16) {
        SCOPED_TRACE(length);
        WriteFileBytes(cut, whole.substr(0, length));
        CVoiceDatabase db;
        EXPECT_EQ(db.Open(cut.c_str()), CVoiceDatabase::kNotVoiceDatabase);
    }
}

TEST_F(VoiceDatabaseTest, RefusesWhatIsNoVoiceFile)
{
    const std::string whole = ReadFileBytes(Write("whole.bin", "--small"));
    WriteFileBytes(Path("empty.bin"), "");
    // A true prefix of a valid file, so its length is the only thing wrong with it.
    WriteFileBytes(Path("short.bin"), whole.substr(0, 255));
    ASSERT_TRUE(CreateDirectoryA(Path("folder").c_str(), nullptr));
    for (const char* name : {"missing.bin", "empty.bin", "short.bin", "folder"}) {
        SCOPED_TRACE(name);
        CVoiceDatabase db;
        EXPECT_EQ(db.Open(Path(name).c_str()), CVoiceDatabase::kNotVoiceDatabase);
        EXPECT_FALSE(db.IsOpen());
    }
    EXPECT_TRUE(DeleteFileA(Path("short.bin").c_str())) << "nothing left open";
    CVoiceDatabase db;
    EXPECT_EQ(db.Open(nullptr), CVoiceDatabase::kNotVoiceDatabase);
}

TEST_F(VoiceDatabaseTest, ReadsAtMostTheUnitLimit)
{
    // The two files differ only in the last argument, 1024 against 1025, which puts them on either
    // side of the limit.
    VoiceDb("many-units " + ShellQuote(Path("1024.bin")) + " 1026 1024");
    VoiceDb("many-units " + ShellQuote(Path("1025.bin")) + " 1026 1025");
    CVoiceDatabase db;
    ASSERT_EQ(db.Open(Path("1024.bin").c_str()), CVoiceDatabase::kOk);
    EXPECT_EQ(db.GetUnitCount(), CVoiceDatabase::kMaxUnits);
    // There is no Close before this call: Open on an object that already holds a file must judge
    // the new file.
    EXPECT_EQ(db.Open(Path("1025.bin").c_str()), CVoiceDatabase::kNotVoiceDatabase)
        << "a reference to the unit past the limit";
}

TEST_F(VoiceDatabaseTest, CodedSamplesDecodeAsSoxDecodes)
{
    if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "needs sox";
    std::string codes(256, '\0');
    // Byte i holds code i, so a sample's index in the comparison below is also its code.
    for (int i = 0; i < 256; ++i) codes[i] = static_cast<char>(i);
    for (const int coding : {1, 3}) {
        SCOPED_TRACE(coding);
        // For coding 3 sox is given each code with its two halves exchanged, 0x12 becoming 0x21.
        // The reader must thus decode byte 0x12 as sox decodes 0x21.
        std::string soxInput = codes;
        if (coding == 3)
            for (char& code : soxInput) code = static_cast<char>((code & 0x0F) << 4 | (code & 0xF0) >> 4);
        WriteFileBytes(Path("codes.ul"), soxInput);
        const auto sox = RunCommand("sox -t ul -r 8000 -c 1 " + ShellQuote(Path("codes.ul")) +
                                    " -t raw -e signed-integer -b 16 -L " + ShellQuote(Path("linear.raw")));
        ASSERT_EQ(sox.exitCode, 0) << sox.output;
        const std::string linear = ReadFileBytes(Path("linear.raw"));
        // 256 codes at two bytes a sample.
        ASSERT_EQ(linear.size(), 512u);

        VoiceDb("mulaw " + ShellQuote(Path("mulaw.bin")) + " --coding " + std::to_string(coding));
        CVoiceDatabase db;
        ASSERT_EQ(db.Open(Path("mulaw.bin").c_str()), CVoiceDatabase::kOk);
        const std::span<const SHORT> samples = db.GetSamples(0, 256);
        ASSERT_EQ(samples.size(), 256u);
        for (size_t i = 0; i < 256; ++i) {
            // Joins sox's little-endian pair: bytes 0x84 0x82 give 0x8284, which is -32124 as a
            // SHORT. The BYTE casts matter where char is signed, since a low byte of 0x84 would
            // otherwise extend its sign over the high byte.
            const auto expected = static_cast<SHORT>(static_cast<BYTE>(linear[2 * i]) | static_cast<BYTE>(linear[2 * i + 1]) << 8);
            EXPECT_EQ(samples[i], expected) << "code " << i;
        }
        // One sample too many empties the whole answer; it is not shortened to the 256 that exist.
        EXPECT_TRUE(db.GetSamples(0, 257).empty()) << "past the sample area";
    }
}

TEST_F(VoiceDatabaseTest, CodedPieceLongerThanTheWorkAreaIsNotExpanded)
{
    const std::string path = Write("voice.bin", "--small");
    CVoiceDatabase db;
    ASSERT_EQ(db.Open(path.c_str()), CVoiceDatabase::kOk);
    // The work area is measured in bytes and a decoded sample takes two, so an area of 1,000 bytes
    // would hold 500 samples.
    const DWORD fits = db.GetWorkAreaBytes() / 2;
    EXPECT_EQ(db.GetSamples(0, fits).size(), fits);
    EXPECT_TRUE(db.GetSamples(0, fits + 1).empty());
}

TEST_F(VoiceDatabaseTest, TwoObjectsOverOneFileShareOneMapping)
{
    // With coding 0 Dump prints the samples too, so the comparisons below read the sample area
    // through the mapping as well as the tables.
    const std::string path = Write("voice.bin", "--coding 0 --small");
    // The folder has to exist for a path that goes through "sub/.." to resolve.
    ASSERT_TRUE(CreateDirectoryA(Path("sub").c_str(), nullptr));
    const std::string otherSpelling = Path("sub/../voice.bin");

    // Held by pointer so that it can be destroyed in mid-test while the second object is still
    // open.
    auto first = std::make_unique<CVoiceDatabase>();
    CVoiceDatabase second;
    ASSERT_EQ(first->Open(path.c_str()), CVoiceDatabase::kOk);
    EXPECT_FALSE(first->SharesMapping());
    ASSERT_EQ(second.Open(otherSpelling.c_str()), CVoiceDatabase::kOk);
    EXPECT_TRUE(second.SharesMapping()) << "the second open found the mapping by name";
    const std::string before = Dump(second);

    first.reset();  // closing one leaves the other reading
    EXPECT_EQ(Dump(second), before);
    // Must come before the third Open, which would otherwise find the mapping still in use and
    // share it.
    second.Close();

    CVoiceDatabase third;
    ASSERT_EQ(third.Open(path.c_str()), CVoiceDatabase::kOk);
    EXPECT_FALSE(third.SharesMapping()) << "the name died with its last user";
}

TEST_F(VoiceDatabaseTest, WorkAreaThatCannotBeHadRefusesTheFile)
{
    const std::string path = Write("voice.bin", "--small");
    CVoiceDatabase db;
    {
        // The inner block limits the failure to this Open; the object outlives it, so the deletion
        // below tests what the refusal itself released.
        kelm::platform::FailNthAllocation failure(1);
        EXPECT_EQ(db.Open(path.c_str()), CVoiceDatabase::kNotVoiceDatabase);
        // Shows that an allocation was really attempted and failed, so the refusal is not put down
        // to the wrong cause.
        EXPECT_TRUE(failure.Fired());
    }
    EXPECT_TRUE(DeleteFileA(path.c_str())) << "nothing left open";
}

}  // namespace
