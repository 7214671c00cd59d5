// Paths of DAISY books: joining with "/", the file-name part, the identity test and the
// resolution of references read from a hostile book against a real folder with links, a
// FIFO, a device link and Shift-JIS names.
#include "lib/daisy/DaisyPath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

using kelm::daisy::BookPathError;
using kelm::testing::WriteFileBytes;

namespace {

// A scan for separators byte by byte would cut this character in two, so paths that hold it tell
// walking by characters from walking by bytes.
const std::string kTrail5C = "\x95\x5C";  // 表: its trail byte is the byte of "\"

// A separator goes in only where the folder does not already end in one, and an empty folder gives
// the bare name rather than "/ncc.html", which would point at the root. The last two cases sit on
// either side of the limit: 250 + 1 + 8 = 259 bytes leave room for the closing NUL in 260, while
// 251 + 1 + 8 = 260 do not.
TEST(DaisyPathTest, JoinAddsOneSlashAndRefusesWhatDoesNotFit)
{
    struct Case {
        std::string folder;
        const char* name;
        bool ok;
        std::string expected;
    };
    const Case cases[] = {
        {"/books/proj", "ncc.html", true, "/books/proj/ncc.html"},  // as the build dialog passes it
        {"/books/proj/", "ncc.html", true, "/books/proj/ncc.html"},
        {"D:\\book", "ncc.html", true, "D:\\book/ncc.html"},        // "\" is no separator on Linux
        {"book\\", "ncc.html", true, "book\\ncc.html"},             // ... but ends a folder as given
        {"/books/" + kTrail5C, "ncc.html", true, "/books/" + kTrail5C + "/ncc.html"},
        {"", "ncc.html", true, "ncc.html"},
        {std::string(250, 'f'), "ncc.html", true, std::string(250, 'f') + "/ncc.html"},  // 259 bytes
        {std::string(251, 'f'), "ncc.html", false, ""},                                 // 260: refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // The old content proves that a refused join empties the buffer: the 251-byte folder
        // expects "", so neither "stale" nor a cut-off path may remain.
        char out[MAX_PATH] = "stale";
        EXPECT_EQ(kelm::daisy::JoinPath(c.folder.c_str(), c.name, out, sizeof out), c.ok);
        EXPECT_EQ(std::string(out), c.expected);
    }
}

// Both separators count here, unlike the slash that joining adds. A path that ends in a separator
// yields an empty name, not a null pointer, since the result is turned straight into a
// std::string.
TEST(DaisyPathTest, FileNamePartWalksCharacters)
{
    struct Case {
        std::string path;
        std::string name;
    };
    const Case cases[] = {
        {"C:\\audio\\0001.mp3", "0001.mp3"},
        {"/book/audio/0002.wav", "0002.wav"},
        {"0003.wav", "0003.wav"},
        {"/book/" + kTrail5C + ".wav", kTrail5C + ".wav"},
        {"/book/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(std::string(kelm::daisy::FileNamePart(c.path.c_str())), c.name);
    }
}

// Both paths are compared step by step after "." , ".." and doubled slashes are folded:
// "/disc/./x/../" becomes "/disc", and "/disc//book/./ncc.html" then leaves "book/ncc.html".
// Comparing whole steps is what keeps "/disc2" out of "/disc". The reference comes back with "/"
// even when the input used "\".
TEST(DaisyPathTest, ReferenceInsideFolderLeadsDownFromTheFolderOnly)
{
    struct Case {
        std::string folder;
        std::string path;
        bool ok;
        std::string reference;
    };
    const Case cases[] = {
        {"/disc/", "/disc/book/ncc.html", true, "book/ncc.html"},
        {"/disc", "/disc/a/b/ncc.html", true, "a/b/ncc.html"},
        {"/disc/", "/disc/ncc.html", true, "ncc.html"},
        {"\\disc\\", "\\disc\\book\\ncc.html", true, "book/ncc.html"},
        {"/disc/./x/../", "/disc//book/./ncc.html", true, "book/ncc.html"},
        {"/disc/", "/disc/" + kTrail5C + "/ncc.html", true, kTrail5C + "/ncc.html"},
        {"/", "/ncc.html", true, "ncc.html"},
        {"/disc/", "/disc", false, ""},                  // the folder itself
        {"/disc/", "/disc2/ncc.html", false, ""},        // a name that only begins alike
        {"/disc/", "/disc/../etc/passwd", false, ""},
        {"/disc/", "/../disc/ncc.html", false, ""},      // climbs above the root
        {"/Disc/", "/disc/ncc.html", false, ""},         // Linux names keep their case
        {"disc/", "disc/ncc.html", false, ""},           // both must be absolute
        {"/disc/", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " " + c.path);
        // A refusal has to clear the reference, so a caller can't go on with the one from an
        // earlier call.
        std::string reference = "stale";
        EXPECT_EQ(kelm::daisy::ReferenceInsideFolder(c.folder, c.path, reference), c.ok);
        EXPECT_EQ(reference, c.reference);
    }
}

class BookReferenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        // The book gets a folder of its own inside the temporary one, so that secret.txt can lie
        // beside it, outside the book but within reach of "..".
        m_book = m_dir.File("book");
        fs::create_directories(m_book + "/sub");
        fs::create_directory(m_book + "/folder");
        WriteFileBytes(m_book + "/ncc.html", "<html/>");
        WriteFileBytes(m_book + "/NCC.html", "<html/>");
        WriteFileBytes(m_book + "/sub/0001.wav", "RIFF");
        // The name on disk is UTF-8 while references carry Shift-JIS, so finding this file takes a
        // conversion and not just a join.
        WriteFileBytes(kelm::platform::Cp932ToUtf8(m_book + "/" + kTrail5C + ".wav"), "RIFF");
        WriteFileBytes(m_dir.File("secret.txt"), "outside");
        // A relative link target counts from the folder that holds the link, so this one leads to
        // the secret.txt next to the book.
        fs::create_symlink("../secret.txt", m_book + "/link-out");
        fs::create_symlink("ncc.html", m_book + "/link-in");
        fs::create_symlink("/dev/zero", m_book + "/zero.wav");
        fs::create_hard_link(m_book + "/ncc.html", m_book + "/hard.html");
        // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so the
        // file type has to be settled without such an open. A failed ASSERT in SetUp also keeps
        // the test body from running.
        ASSERT_EQ(kelm::testing::RunCommand("mkfifo " + kelm::testing::ShellQuote(m_book + "/fifo.smil")).exitCode, 0);
    }

    // The functions under test take Shift-JIS paths, while std::filesystem worked on the UTF-8
    // form in m_book.
    std::string Book() const { return kelm::platform::Utf8ToCp932(m_book); }

    kelm::testing::TempDir m_dir;
    std::string m_book;
};

// The order of the checks shows in the expected errors. "a/../../x" goes down one step and up two,
// and is OutsideBook although "a" does not exist, so the climb is judged before the disk is asked.
// "sub/../../book/ncc.html" is refused for leaving the book, even though it ends inside again.
TEST_F(BookReferenceTest, ReferencesStayInsideTheBookAndNameRegularFiles)
{
    struct Case {
        std::string reference;
        BookPathError error;
        // An accepted link keeps its own name: "link-in" resolves to "link-in", not to the file it
        // leads to.
        std::string resolvedName;  // relative to the book folder, for the accepted ones
    };
    const Case cases[] = {
        {"ncc.html", BookPathError::None, "ncc.html"},
        {"./sub/../ncc.html", BookPathError::None, "ncc.html"},
        {"sub\\0001.wav", BookPathError::None, "sub/0001.wav"},
        {kTrail5C + ".wav", BookPathError::None, kTrail5C + ".wav"},
        {"link-in", BookPathError::None, "link-in"},  // a link that stays inside is fine
        {"../x", BookPathError::OutsideBook, ""},
        {"..\\secret.txt", BookPathError::OutsideBook, ""},
        {"a/../../x", BookPathError::OutsideBook, ""},
        {"sub/../../book/ncc.html", BookPathError::OutsideBook, ""},
        {"link-out", BookPathError::OutsideBook, ""},
        {"zero.wav", BookPathError::OutsideBook, ""},  // a device, reached through a link
        {"../../../../../../dev/zero", BookPathError::OutsideBook, ""},
        {"/etc/passwd", BookPathError::Absolute, ""},
        {"\\etc\\passwd", BookPathError::Absolute, ""},
        {"C:\\book\\ncc.html", BookPathError::DrivePrefix, ""},
        {"c:ncc.html", BookPathError::DrivePrefix, ""},
        {"http://example.org/a.mp3", BookPathError::DrivePrefix, ""},
        {"fifo.smil", BookPathError::NotRegularFile, ""},
        {"folder", BookPathError::NotRegularFile, ""},
        {"missing.smil", BookPathError::NotFound, ""},
        {"", BookPathError::Empty, ""},
        {"sub/..", BookPathError::Empty, ""},
        {std::string(300, 'a') + ".smil", BookPathError::TooLong, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        // Every rejected reference must leave this empty, whatever the error, so no path survives
        // that could be opened by mistake.
        CString resolved = "stale";
        const BookPathError error = kelm::daisy::ResolveBookReference(Book().c_str(), c.reference.c_str(), resolved);
        EXPECT_EQ(error, c.error) << kelm::daisy::DescribeBookPathError(error);
        EXPECT_EQ(std::string(resolved), c.resolvedName.empty() ? "" : Book() + "/" + c.resolvedName);
    }
}

TEST_F(BookReferenceTest, AMissingBookFolderResolvesNothing)
{
    CString resolved;
    EXPECT_EQ(kelm::daisy::ResolveBookReference((Book() + "/none").c_str(), "ncc.html", resolved),
              BookPathError::NotFound);
    // A null folder is reported like a missing one instead of being read.
    EXPECT_EQ(kelm::daisy::ResolveBookReference(nullptr, "ncc.html", resolved), BookPathError::NotFound);
}

// Links are followed and hard links count as one file, while a missing file is not even the same
// as itself, because there is nothing to identify.
TEST_F(BookReferenceTest, SameFileIsDecidedByIdentityNotByText)
{
    struct Case {
        const char* first;
        const char* second;
        bool same;
    };
    const Case cases[] = {
        {"ncc.html", "hard.html", true},         // one file under two names
        {"ncc.html", "sub/../ncc.html", true},
        {"ncc.html", "link-in", true},
        {"ncc.html", "NCC.html", false},         // two files on Linux
        {"missing", "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + c.second);
        EXPECT_EQ(kelm::platform::IsSameFile((Book() + "/" + c.first).c_str(), (Book() + "/" + c.second).c_str()),
                  c.same);
    }
}

}  // namespace
