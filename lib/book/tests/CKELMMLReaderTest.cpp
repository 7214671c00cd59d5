// The file wrappers and tag movers of the XML layer, judged by offsets found outside it.
#include "lib/book/CKELMMLReader.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::testing::WriteFileBytes;

constexpr DWORD kNone = CKELMMLReader::kNotFound;

TEST(CKELMMLReaderTest, CopyComparesNamesExactlyAndNeverCopiesOntoItself)
{
    TempDir dir;
    const std::string upper = dir.File("A.wav");
    const std::string lower = dir.File("a.wav");
    WriteFileBytes(upper, "upper case data");

    EXPECT_EQ(CKELMMLReader::CopyFileA(upper.c_str(), upper.c_str()), TRUE);  // already there
    EXPECT_EQ(ReadFileBytes(upper), "upper case data");

    ASSERT_EQ(CKELMMLReader::CopyFileA(upper.c_str(), lower.c_str()), TRUE);  // two files on Linux
    EXPECT_EQ(ReadFileBytes(lower), "upper case data");

    // Another name for the same file is refused and the file stays whole.
    const std::string alias = dir.Path() + "/./A.wav";
    EXPECT_EQ(CKELMMLReader::CopyFileA(upper.c_str(), alias.c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadFileBytes(upper), "upper case data");

    EXPECT_EQ(CKELMMLReader::CopyFileA(dir.File("missing").c_str(), lower.c_str()), FALSE);
    EXPECT_EQ(CKELMMLReader::CopyFileA(nullptr, lower.c_str()), FALSE);
}

// A file of tags and text whose items cross the 256-byte blocks of the movers, with a
// "<" exactly at offset 256 and a ">" exactly at offset 511.
std::string MoverFixture()
{
    std::string text = "<?xml version=\"1.0\"?>\r\n<smil>";
    while (text.size() < 256) text += 'x';
    text += "<seq dur=\"1.0s\">";
    while (text.size() < 500) text += "<par/>";
    text.resize(500);
    text += "<audio src=\"a.mp3\" clip-begin=\"npt=0s\"/>";
    text[511] = '>';
    text += "text run > with a greater-than sign";
    for (int i = 0; i < 40; ++i) text += "<text src=\"ncc.html#id" + std::to_string(i) + "\"/>\r\n";
    text += "</seq></smil>";
    return text;
}

// Offsets of every "<" as `grep -bo` reports them: an independent reading of the file.
std::vector<DWORD> OpeningsByGrep(const std::string& path)
{
    const auto result = RunCommand("grep -abo '<' " + ShellQuote(path));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<DWORD> offsets;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) offsets.push_back(static_cast<DWORD>(std::stoul(line)));
    return offsets;
}

TEST(CKELMMLReaderTest, TagMoversAgreeWithIndependentOffsets)
{
    TempDir dir;
    const std::string path = dir.File("fixture.smil");
    const std::string text = MoverFixture();
    WriteFileBytes(path, text);
    const std::vector<DWORD> openings = OpeningsByGrep(path);
    ASSERT_EQ(text[256], '<');
    ASSERT_EQ(text[511], '>');
    ASSERT_GT(openings.size(), 40u);

    const DWORD size = static_cast<DWORD>(text.size());
    const auto nextOpening = [&](DWORD offset) {
        for (DWORD at : openings)
            if (at > offset) return at;
        return kNone;
    };
    const auto previousOpening = [&](DWORD offset) {
        DWORD found = kNone;
        for (DWORD at : openings)
            if (at < offset) found = at;
        return found;
    };
    const auto find = [&](char c, DWORD from) {
        const size_t at = text.find(c, from);
        return at == std::string::npos ? kNone : static_cast<DWORD>(at);
    };
    const auto rfind = [&](char c, DWORD before) {
        if (before == 0) return kNone;
        const size_t at = text.rfind(c, before - 1);
        return at == std::string::npos ? kNone : static_cast<DWORD>(at);
    };

    const kelm::platform::FileHandle file(
        CKELMMLReader::CreateFileA(path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ));
    ASSERT_NE(file.Get(), INVALID_HANDLE_VALUE);
    CKELMMLReader reader;
    for (DWORD offset = 0; offset <= size; ++offset) {
        SCOPED_TRACE(offset);
        int status = -99;
        DWORD expected = offset < size ? nextOpening(offset) : kNone;
        EXPECT_EQ(reader.MoveNextTag(file.Get(), offset, 0, &status), expected);
        EXPECT_EQ(status, expected == kNone ? 1 : 0);
        EXPECT_EQ(CKELMMLReader::GetFilePointer(file.Get()), expected == kNone ? offset : expected);

        expected = previousOpening(offset);
        EXPECT_EQ(reader.MovePrevTag(file.Get(), offset, 0, &status), expected);
        EXPECT_EQ(status, expected == kNone ? 2 : 0);

        // The next item: after the tag's ">" or at the next "<" of a text run.
        if (offset < size) {
            const DWORD close = find('>', offset + 1);
            expected = text[offset] == '<' ? (close == kNone || close + 1 >= size ? kNone : close + 1)
                                           : nextOpening(offset);
            EXPECT_EQ(reader.MoveNextElement(file.Get(), offset, &status), expected);
            EXPECT_EQ(status, expected == kNone ? 1 : 0);

            const DWORD length = reader.GetElementLength(file.Get(), offset, &status);
            if (text[offset] == '<') {
                EXPECT_EQ(length, close - offset + 1);
            } else {
                const DWORD open = nextOpening(offset);
                EXPECT_EQ(length, (open == kNone ? size : open) - offset);
            }
            EXPECT_EQ(CKELMMLReader::GetFilePointer(file.Get()), offset);
        }

        // The item before: the "<" of a tag that ends there, else just after a ">".
        if (offset > 0) {
            if (text[offset - 1] == '>') {
                expected = previousOpening(offset - 1);
            } else {
                const DWORD close = rfind('>', offset - 1);
                expected = close == kNone ? 0 : close + 1;
            }
            EXPECT_EQ(reader.MovePrevElement(file.Get(), offset, &status), expected);
            EXPECT_EQ(status, 0);
        }
    }
    int status = 0;
    EXPECT_EQ(reader.MovePrevElement(file.Get(), 0, &status), kNone);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(reader.MoveNextTag(file.Get(), 255, 0, &status), 256u);  // first byte of block 2
}

TEST(CKELMMLReaderTest, MoversReportFailuresWithTheirStatus)
{
    CKELMMLReader reader;
    int status = 0;
    const HANDLE closed = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x7FFF0000));
    EXPECT_EQ(reader.MoveNextTag(closed, 0, 0, &status), kNone);
    EXPECT_EQ(status, -2);
    EXPECT_EQ(reader.MoveNextTag(closed, 0, 1, &status), kNone);  // no seek: the read fails
    EXPECT_EQ(status, -4);
    EXPECT_EQ(reader.GetElementLength(closed, 3, &status), kNone);
    EXPECT_EQ(status, -2);

    const int before = CKELMMLReader::m_iObjectCnt;
    {
        CKELMMLReader second;
        EXPECT_EQ(CKELMMLReader::m_iObjectCnt, before + 1);
    }
    EXPECT_EQ(CKELMMLReader::m_iObjectCnt, before);
}

}  // namespace
