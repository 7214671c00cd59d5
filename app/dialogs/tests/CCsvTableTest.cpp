// The delimited text table on files the test writes: where rows and fields are cut, what
// stays in a field's text, what a failed load leaves, and a file of random bytes read
// within its buffer.
#include "app/dialogs/CCsvTable.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

namespace {

using Field = std::optional<std::string>;
using Table = std::vector<std::vector<Field>>;
// A field the table reports as a null pointer, kept apart from an empty string: a table that gave
// "" for an empty field would not compare equal to it.
const Field null = std::nullopt;

// Walks the table through its public accessors and copies each text, so the result stays valid
// when the table is loaded again. It relies on GetRow giving a row for each index below
// GetRowCount, since the pointer is used unchecked.
Table Read(const CCsvTable& table)
{
    Table rows;
    for (int r = 0; r < table.GetRowCount(); ++r) {
        const CCsvTable::Row* row = table.GetRow(r);
        std::vector<Field> fields;
        for (int f = 0; f < static_cast<int>(row->size()); ++f) {
            const char* text = table.GetField(row, f);
            fields.push_back(text ? Field(text) : null);
        }
        rows.push_back(fields);
    }
    return rows;
}

// Puts each row on its own line for failure messages. Text is bracketed and a null is bare, so
// {"a", null} shows as [<a>null], and a trailing CR or a field holding the word null can be told
// apart.
std::string Show(const Table& table)
{
    std::string text;
    for (const auto& row : table) {
        text += "[";
        for (const Field& field : row) text += field ? "<" + *field + ">" : std::string("null");
        text += "]\n";
    }
    return text;
}

}  // namespace

TEST(CCsvTableTest, RowsAndFieldsAreCutWhereTheTextSays)
{
    struct Case {
        const char* name;
        std::string bytes;
        char separator;
        Table rows;
    };
    // The final LF is dropped before rows are cut. "a\n\n" becomes "a\n", which gives the row "a"
    // and then an empty row, held as one null field rather than no fields. The same drop explains
    // the unclosed quote: its field runs over the inner line feed and the comma but ends at "d",
    // without the last LF.
    const Case cases[] = {
        {"a quoted comma stays with its quotes", "Chapter 1,\"3,4\",12\n", ',', {{"Chapter 1", "\"3,4\"", "12"}}},
        {"a leading separator gives a null first field", ",x,y\n", ',', {{null, "x", "y"}}},
        {"empty fields inside and at the end are null", "a,,b,\n", ',', {{"a", null, "b", null}}},
        {"a quoted line feed stays inside one row", "h1,\"two\nlines\",p\nnext,1\n", ',',
         {{"h1", "\"two\nlines\"", "p"}, {"next", "1"}}},
        {"a CR stays at the end of each line", "a,b\r\nc,d\r\n", ',', {{"a", "b\r"}, {"c", "d\r"}}},
        {"a tab separator leaves commas alone", "a\tb,c\td\n", '\t', {{"a", "b,c", "d"}}},
        {"a last line without LF", "x\ny", ',', {{"x"}, {"y"}}},
        {"only one final LF is dropped: the empty line before it stays", "a\n\n", ',', {{"a"}, {null}}},
        {"a blank line between rows", "a\n\nb\n", ',', {{"a"}, {null}, {"b"}}},
        {"an unclosed quote runs to the end", "a,\"b\nc,d\n", ',', {{"a", "\"b\nc,d"}}},
    };
    TempDir folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(folder.File("toc.csv"), c.bytes);
        // A new table for each case, so rows left from the case before cannot satisfy the
        // comparison.
        CCsvTable table(c.separator);
        ASSERT_EQ(table.Load(folder.File("toc.csv").c_str()), 1);
        const Table rows = Read(table);
        EXPECT_EQ(rows, c.rows) << Show(rows);
    }
}

// A load that fails leaves the table it had; one that succeeds replaces it.
TEST(CCsvTableTest, AFailedLoadKeepsThePreviousTable)
{
    TempDir folder;
    WriteFileBytes(folder.File("good.csv"), "1,one\n2,two\n");
    WriteFileBytes(folder.File("empty.csv"), "");
    // Well-formed content: this load fails only because of the injected read failure, as the load
    // at the end of the test confirms.
    WriteFileBytes(folder.File("unread.csv"), "x,y\n");
    ASSERT_TRUE(CreateDirectoryA(folder.File("folder.csv").c_str(), nullptr));
    // Larger than the table can hold; sparse, so it takes no room.
    WriteFileBytes(folder.File("huge.csv"), "a,b\n");
    // One byte over the limit, to test the boundary and not just some very large size.
    std::filesystem::resize_file(folder.File("huge.csv"), CCsvTable::kMaxFileBytes + 1);
    // The link's target is never created, so the name is in the folder but there is nothing to
    // open behind it.
    std::filesystem::create_symlink(folder.File("gone.csv"), folder.File("dangling.csv"));

    struct Case {
        const char* name;
        std::string file;
        bool failRead;
    };
    const Case cases[] = {
        {"a missing file", "missing.csv", false},
        {"an empty file", "empty.csv", false},
        {"a folder", "folder.csv", false},
        {"a dangling link", "dangling.csv", false},
        {"a file too large to hold", "huge.csv", false},
        {"a read that yields nothing", "unread.csv", true},
    };
    const Table good = {{"1", "one"}, {"2", "two"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCsvTable table(',');
        ASSERT_EQ(table.Load(folder.File("good.csv").c_str()), 1);
        // Armed only after good.csv has loaded, so the first read it counts belongs to the load
        // under test, and dropped before the table is checked.
        std::optional<kelm::platform::FailNthRead> failure;
        if (c.failRead) failure.emplace(1);
        EXPECT_EQ(table.Load(folder.File(c.file).c_str()), 0);
        failure.reset();
        // Compares the texts as well as the row count, so a load that overwrote the old buffer
        // before failing would show up here.
        EXPECT_EQ(Read(table), good) << Show(Read(table));
    }

    // Two good loads into one table: the result is the one row of the second file, not three rows
    // from both.
    CCsvTable table(',');
    ASSERT_EQ(table.Load(folder.File("good.csv").c_str()), 1);
    ASSERT_EQ(table.Load(folder.File("unread.csv").c_str()), 1);
    EXPECT_EQ(Read(table), (Table{{"x", "y"}}));
}

TEST(CCsvTableTest, OutsideTheTableIsNull)
{
    TempDir folder;
    // Rows of unequal length, two fields and one, so field index 1 is valid in the first row and
    // outside the second.
    WriteFileBytes(folder.File("t.csv"), "a,b\nc\n");
    CCsvTable table(',');
    EXPECT_EQ(table.GetRow(0), nullptr);  // nothing loaded
    ASSERT_EQ(table.Load(folder.File("t.csv").c_str()), 1);
    const CCsvTable::Row* first = table.GetRow(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(table.GetRow(-1), nullptr);
    EXPECT_EQ(table.GetRow(2), nullptr);
    // A null row is accepted, so the result of GetRow can be passed straight on. As empty fields
    // are null too, only the row's size tells an empty field from one past the end.
    EXPECT_EQ(table.GetField(nullptr, 0), nullptr);
    EXPECT_EQ(table.GetField(first, -1), nullptr);
    EXPECT_EQ(table.GetField(first, 2), nullptr);
    EXPECT_STREQ(table.GetField(table.GetRow(1), 0), "c");
    EXPECT_EQ(table.GetField(table.GetRow(1), 1), nullptr);
    table.Clear();
    EXPECT_EQ(table.GetRowCount(), 0);
    EXPECT_EQ(table.GetRow(0), nullptr);
}

// Random bytes hold quotes, separators, line feeds and zeros anywhere: every field is read to
// its end, which AddressSanitizer checks stays inside the buffer, and every byte that is not
// a cut reappears in some field.
TEST(CCsvTableTest, RandomBytesAreReadWithinTheBuffer)
{
    TempDir folder;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The 10 MiB
    // must stay within kMaxFileBytes, or Load would refuse the file.
    std::mt19937 random(151);
    std::string bytes(10 * 1024 * 1024, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    WriteFileBytes(folder.File("noise.csv"), bytes);
    CCsvTable table(',');
    ASSERT_EQ(table.Load(folder.File("noise.csv").c_str()), 1);
    ASSERT_GT(table.GetRowCount(), 0);
    size_t fields = 0;
    size_t textBytes = 0;
    for (int r = 0; r < table.GetRowCount(); ++r) {
        const CCsvTable::Row* row = table.GetRow(r);
        ASSERT_NE(row, nullptr);
        for (int f = 0; f < static_cast<int>(row->size()); ++f) {
            ++fields;
            // strlen has to find a terminator for each field, so one missing at the end of the
            // buffer would make it read past the end.
            if (const char* text = table.GetField(row, f)) textBytes += std::strlen(text);
        }
    }
    // More fields than rows means that at least one row was cut at a separator.
    EXPECT_GT(fields, static_cast<size_t>(table.GetRowCount()));
    // Separators and line feeds used as cuts belong to no field, so the total stays below the
    // file's size; fields that ran into one another would be counted twice and could push it over.
    EXPECT_LT(textBytes, bytes.size());
}
