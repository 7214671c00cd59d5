// The element writer, judged by xmllint on NCC- and SMIL-like documents in Shift_JIS.
#include "lib/book/CKELMMLWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/book/CKELMMLReader.h"
#include "lib/book/CKELMMLString.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::platform::FileHandle;
using kelm::testing::HaveProgram;
using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

using Attributes = std::vector<std::pair<std::string, std::string>>;

// 表示ソフト十能 in CP932: 表, ソ, 十 and 能 end in the byte of "\".
const std::string kJapanese = "\x95\x5C\x8E\xA6\x83\x5C\x83\x74\x83\x67\x8F\x5C\x94\x5C";

// Escapes a text as the project model stores it: the way every value reaches the writer.
std::string Escaped(const std::string& raw)
{
    std::vector<char> text(raw.begin(), raw.end());
    text.resize(raw.size() * 6 + 1, '\0');
    CKELMMLString::Replace(text.data(), "&", "&amp;");
    CKELMMLString::Replace(text.data(), "<", "&lt;");
    CKELMMLString::Replace(text.data(), ">", "&gt;");
    CKELMMLString::Replace(text.data(), "\"", "&quot;");
    return text.data();
}

// A new, empty file open for writing.
FileHandle CreateForWriting(const std::string& path)
{
    return FileHandle(CKELMMLReader::CreateFileA(path.c_str(), GENERIC_WRITE, CREATE_ALWAYS, 0));
}

// Writes one element with its attributes, as the DAISY writers do.
int Put(CKELMMLWriter& writer, HANDLE file, const char* name, int kind, const Attributes& attributes = {})
{
    writer.ClearAttrsList();
    for (const auto& [attributeName, value] : attributes) {
        CAttributes* record = writer.GetEmptyElement();
        if (!record) return -1000;
        record->Set(attributeName.c_str(), value.c_str());
        writer.AddAttrsList(record);
    }
    writer.SetElement(name, kind);
    return writer.WriteElement(file, attributes.empty() ? 0 : 1, 1, 0);
}

int Text(CKELMMLWriter& writer, HANDLE file, const std::string& text)
{
    writer.SetElement(text.c_str(), 4);
    return writer.WriteElement(file, 0, 1, 0);
}

const std::string kTitle = "A & B <C> \"" + kJapanese + "\"";

// A small NCC: heading, page, metadata with a meta tag far longer than 1,024 bytes.
void WriteNcc(CKELMMLWriter& writer, HANDLE file)
{
    const std::string title = Escaped(kTitle);
    ASSERT_EQ(Text(writer, file, "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"), 0);
    ASSERT_EQ(Text(writer, file,
                   "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                   "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\r\n"),
              0);
    ASSERT_EQ(Put(writer, file, "html", 1, {{"xmlns", "http://www.w3.org/1999/xhtml"}}), 0);
    ASSERT_EQ(Put(writer, file, "head", 1), 0);
    ASSERT_EQ(Put(writer, file, "meta", 3, {{"http-equiv", "Content-type"}, {"content", "text/html; charset=Shift_JIS"}}), 0);
    ASSERT_EQ(Put(writer, file, "title", 1), 0);
    ASSERT_EQ(Text(writer, file, title), 0);
    ASSERT_EQ(Put(writer, file, "title", 2), 0);
    ASSERT_EQ(Put(writer, file, "meta", 3, {{"name", "dc:title"}, {"content", title}}), 0);
    Attributes many;
    for (int i = 0; i < 8; ++i) many.emplace_back("data-" + std::to_string(i), std::string(250, 'a' + i));
    ASSERT_EQ(Put(writer, file, "meta", 3, many), 0);
    ASSERT_EQ(Put(writer, file, "meta", 3, {{"name", "ncc:totalTime"}, {"content", "1:02:03"}}), 0);
    ASSERT_EQ(Put(writer, file, "head", 2), 0);
    ASSERT_EQ(Put(writer, file, "body", 1), 0);
    ASSERT_EQ(Put(writer, file, "h1", 1, {{"class", "title"}, {"id", "kelm_0001"}}), 0);
    ASSERT_EQ(Put(writer, file, "a", 1, {{"href", "kelm_0001.smil#t1"}}), 0);
    ASSERT_EQ(Text(writer, file, title), 0);
    ASSERT_EQ(Put(writer, file, "a", 2), 0);
    ASSERT_EQ(Put(writer, file, "h1", 2), 0);
    ASSERT_EQ(Put(writer, file, "span", 1, {{"class", "page-normal"}, {"id", "p1"}}), 0);
    ASSERT_EQ(Text(writer, file, "1"), 0);
    ASSERT_EQ(Put(writer, file, "span", 2), 0);
    ASSERT_EQ(Put(writer, file, "body", 2), 0);
    ASSERT_EQ(Put(writer, file, "html", 2), 0);
    ASSERT_EQ(Text(writer, file, "\r\n"), 0);
}

// A small SMIL: one par with text and audio clips.
void WriteSmil(CKELMMLWriter& writer, HANDLE file)
{
    ASSERT_EQ(Text(writer, file, "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"), 0);
    ASSERT_EQ(Put(writer, file, "smil", 1), 0);
    ASSERT_EQ(Put(writer, file, "head", 1), 0);
    ASSERT_EQ(Put(writer, file, "meta", 3, {{"name", "dc:title"}, {"content", Escaped(kTitle)}}), 0);
    ASSERT_EQ(Put(writer, file, "meta", 3, {{"name", "ncc:timeInThisSmil"}, {"content", "0:00:01.500"}}), 0);
    ASSERT_EQ(Put(writer, file, "layout", 1), 0);
    ASSERT_EQ(Put(writer, file, "region", 3, {{"id", "txtView"}}), 0);
    ASSERT_EQ(Put(writer, file, "layout", 2), 0);
    ASSERT_EQ(Put(writer, file, "head", 2), 0);
    ASSERT_EQ(Put(writer, file, "body", 1), 0);
    ASSERT_EQ(Put(writer, file, "seq", 1, {{"dur", "1.500s"}}), 0);
    ASSERT_EQ(Put(writer, file, "par", 1, {{"endsync", "last"}}), 0);
    ASSERT_EQ(Put(writer, file, "text", 3, {{"src", "ncc.html#kelm_0001"}, {"id", "t1"}}), 0);
    ASSERT_EQ(Put(writer, file, "audio", 3,
                  {{"src", kJapanese + ".mp3"}, {"clip-begin", "npt=0.000s"}, {"clip-end", "npt=1.500s"}, {"id", "a1"}}),
              0);
    ASSERT_EQ(Put(writer, file, "par", 2), 0);
    ASSERT_EQ(Put(writer, file, "seq", 2), 0);
    ASSERT_EQ(Put(writer, file, "body", 2), 0);
    ASSERT_EQ(Put(writer, file, "smil", 2), 0);
}

std::string WriteWith(void (*document)(CKELMMLWriter&, HANDLE), int bufferSize, const std::string& path)
{
    FileHandle file = CreateForWriting(path);
    EXPECT_NE(file.Get(), INVALID_HANDLE_VALUE);
    CKELMMLWriter writer(bufferSize);
    document(writer, file.Get());
    DWORD flushed = 0;
    EXPECT_EQ(writer.WriteFile(file.Get(), nullptr, 0, &flushed), TRUE);
    EXPECT_EQ(writer.GetFilePointer(file.Get()), writer.GetTotalWritten());
    file.Reset();
    return ReadFileBytes(path);
}

TEST(CKELMMLWriterTest, NccAndSmilPassXmllintWithTheSameBytesForEveryBufferSize)
{
    if (!HaveProgram("xmllint")) GTEST_SKIP() << "xmllint is not installed (libxml2-utils)";
    TempDir dir;
    struct Document {
        const char* name;
        void (*write)(CKELMMLWriter&, HANDLE);
        const char* titleQuery;
    };
    const Document documents[] = {
        {"ncc.html", WriteNcc, "string(//*[local-name()='meta'][@name='dc:title']/@content)"},
        {"kelm_0001.smil", WriteSmil, "string(//meta[@name='dc:title']/@content)"},
    };
    for (const Document& document : documents) {
        SCOPED_TRACE(document.name);
        const std::string path = dir.File(document.name);
        const std::string reference = WriteWith(document.write, -1, path);
        const auto lint = RunCommand("xmllint --noout " + ShellQuote(path));
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
        // The parser reads back exactly what was escaped: "&", "<", quotes and Shift-JIS.
        auto title = RunCommand("xmllint --xpath " + ShellQuote(document.titleQuery) + " " + ShellQuote(path));
        if (!title.output.empty() && title.output.back() == '\n') title.output.pop_back();
        EXPECT_EQ(title.output, "A & B <C> \"表示ソフト十能\"");
        for (int size : {0, 1, 7, 64, 1000, 10240, 1 << 20}) {
            SCOPED_TRACE(size);
            EXPECT_EQ(WriteWith(document.write, size, dir.File("again")), reference);
        }
    }
}

TEST(CKELMMLWriterTest, AttributeRangesAndErrors)
{
    TempDir dir;
    FileHandle file = CreateForWriting(dir.File("out.xml"));
    CKELMMLWriter writer(0);
    Attributes seven;
    for (int i = 1; i <= 7; ++i) seven.emplace_back("a" + std::to_string(i), std::to_string(i));
    ASSERT_EQ(Put(writer, file.Get(), "e", 3, seven), 0);
    EXPECT_EQ(ReadFileBytes(dir.File("out.xml")), "<e a1=\"1\" a2=\"2\" a3=\"3\" a4=\"4\" a5=\"5\" a6=\"6\" a7=\"7\"/>");

    struct Case {
        int first;
        int count;
        int result;
        const char* written;
    };
    const Case cases[] = {
        {1, 0, 0, "<e a1=\"1\" a2=\"2\" a3=\"3\" a4=\"4\" a5=\"5\" a6=\"6\" a7=\"7\">"},
        {3, 2, 0, "<e a3=\"3\" a4=\"4\">"},
        {6, 5, 0, "<e a6=\"6\" a7=\"7\">"},
        {7, 1, 0, "<e a7=\"7\">"},
        {8, 0, -63, ""},
        {0, 1, -63, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first * 100 + c.count);
        const std::string path = dir.File("case.xml");
        FileHandle out = CreateForWriting(path);
        writer.SetElement("e", 1);
        EXPECT_EQ(writer.WriteElement(out.Get(), 1, c.first, c.count), c.result);
        out.Reset();
        EXPECT_EQ(ReadFileBytes(path), c.written);
    }
    writer.SetElement("e", 5);
    EXPECT_EQ(writer.WriteElement(file.Get(), 0, 1, 0), -62);
    CKELMMLWriter fresh;
    EXPECT_EQ(fresh.WriteElement(file.Get(), 0, 1, 0), -62);
}

TEST(CKELMMLWriterTest, FailedWritesAreReported)
{
    TempDir dir;
    {
        FileHandle file = CreateForWriting(dir.File("direct.xml"));
        CKELMMLWriter direct(0);
        kelm::platform::FailNthWrite failure(1);
        EXPECT_EQ(Put(direct, file.Get(), "smil", 1), -61);
        EXPECT_TRUE(failure.Fired());
    }
    FileHandle file = CreateForWriting(dir.File("buffered.xml"));
    CKELMMLWriter buffered(16);
    EXPECT_EQ(Put(buffered, file.Get(), "smil", 1), 0);  // still in the buffer
    kelm::platform::FailNthWrite failure(1);
    EXPECT_EQ(Put(buffered, file.Get(), "head-element-name", 1), -61);
    DWORD written = 1;
    EXPECT_EQ(buffered.WriteFile(file.Get(), nullptr, 0, &written), TRUE);  // the retry works
    EXPECT_EQ(buffered.GetBufferedLength(), 0u);
    file.Reset();
    EXPECT_EQ(ReadFileBytes(dir.File("buffered.xml")), "<smil>");  // no half element
}

}  // namespace
