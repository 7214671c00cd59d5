// The SMIL writer and its export holder: the files of two small books byte for byte, the
// SMIL 1.0 grammar, matching tags whatever order pars, clips and anchors come in, clip
// names and times, phrase ids, offsets, and nothing written while no file is open.
#include "lib/daisy/CPhrFileExport.h"
#include "lib/daisy/CSmilFileWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/GoldenBooks.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

using namespace kelm::testing;

namespace {

// Each golden book is written into its own temporary folder, and every SMIL file it names is then
// compared with the stored copy of that name. The two guards before the comparison matter, because
// a loop over no files, or an empty stored file, could otherwise pass without proving anything.
TEST(SmilWriterTest, GoldenBooksAreWrittenByteForByte)
{
    for (const GoldenBook& golden : GoldenBooks()) {
        SCOPED_TRACE(golden.name);
        TempDir dir;
        const WrittenBook book = WriteBook(golden.layout(), dir.Path(), dir.Path());
        ASSERT_EQ(book.result, 0);
        ASSERT_FALSE(book.smilNames.empty());
        for (const std::string& name : book.smilNames) {
            SCOPED_TRACE(name);
            const std::string expected = ReadFileBytes(GoldenFolder(golden.name) + "/" + name);
            ASSERT_FALSE(expected.empty());
            // Wrapping the comparison in EXPECT_TRUE keeps a mismatch from printing both whole
            // files; the traces already name the book and the file.
            EXPECT_TRUE(ReadFileBytes(dir.File(name)) == expected);
        }
        // The DTD check is an extra that runs just where xmllint is installed. The byte comparison
        // above does not depend on it.
        if (HaveProgram("xmllint")) {
            // SMIL 1.0 by its DTD, in both versions: the XML declaration names the charset.
            std::string files;
            // Each name brings its own leading space, so the list can be joined straight onto the
            // command and one run checks the whole book.
            for (const std::string& name : book.smilNames) files += " " + ShellQuote(dir.File(name));
            const CommandResult valid = RunCommand("xmllint --noout --valid --nonet" + files);
            EXPECT_EQ(valid.exitCode, 0) << valid.output;
        }
    }
}

// Runs calls on a fresh writer between the body's start and the tail; returns the file
// from the body's outer seq on, or the first failing call's index as "failed at n".
struct Call {
    // Used only in the trace, next to the call's index, to say which step failed.
    const char* what;
    // The arguments are already bound in. The writer and the handle come in as parameters because
    // BodyAfterCalls creates both after the list of calls has been built.
    std::function<int(CSmilFileWriter&, HANDLE)> run;
    // The return code the step must give: 0 when the writer accepts the call, -62 in the cases
    // below where it must refuse.
    int expected = 0;
};

// The lambda keeps the pointer, not a copy of the text, so the string must outlive the Call.
// String literals, as used below, do. The same holds for the src and href of the next two helpers.
Call ParCall(const char* element)
{
    return {"par", [element](CSmilFileWriter& w, HANDLE f) { return w.CreatePar(f, "ncc.html", element, "bookid_000001"); }};
}
// Times go in as milliseconds and are expected in the file as seconds with three decimals: 61005
// becomes npt=61.005s.
Call AudioCall(const char* src, DWORD beginMs, DWORD endMs, int expected = 0)
{
    return {"audio", [=](CSmilFileWriter& w, HANDLE f) { return w.CreateAudio(f, src, beginMs, endMs); }, expected};
}
Call OpenLink(const char* href, int expected = 0)
{
    return {"open a", [=](CSmilFileWriter& w, HANDLE f) { return w.CreateLink(f, href, 1); }, expected};
}
// The last argument of CreateLink chooses the direction, 1 to open and 0 to close, so closing
// needs no address.
Call CloseLink(int expected = 0)
{
    return {"close a", [](CSmilFileWriter& w, HANDLE f) { return w.CreateLink(f, nullptr, 0); }, expected};
}

// A call with the wrong result is recorded as a failure under its index and name, but the
// remaining calls and the tail still run. Every use makes a new writer and a new file, so ids and
// nesting never carry over from one list of calls to the next.
std::string BodyAfterCalls(const std::vector<Call>& calls, std::vector<DWORD>* offsets = nullptr,
                           std::string* whole = nullptr)
{
    TempDir dir;
    const std::string path = dir.File("kmv000001.smil");
    kelm::platform::FileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    CSmilFileWriter writer;
    writer.SetDaisyVersion(1);
    CSectionInformation info;
    info.SetCharset("utf-8");
    info.m_dwTotalElapsed = 0;
    // These 1000 milliseconds become the dur="1.000s" of the outer seq, which the expected bodies
    // below begin with.
    info.m_dwTimeInThis = 1000;
    EXPECT_EQ(writer.CreateHead(file.Get(), &info), 0);
    EXPECT_EQ(writer.CreateBodyHead(file.Get(), &info), 0);
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + " " + calls[i].what);
        EXPECT_EQ(calls[i].run(writer, file.Get()), calls[i].expected);
        // Taken after every call, refused ones too, so offsets[i] belongs to calls[i].
        if (offsets) offsets->push_back(writer.GetElementOffset());
    }
    // Nothing touches the writer after this, so the tail must also send whatever lines are still
    // gathered in its buffer, or the text read back would be cut short.
    EXPECT_EQ(writer.CreateTail(file.Get()), 0);
    // The handle was opened without sharing, so it is closed before the file is read back and
    // handed to xmllint.
    file.Reset();
    const std::string text = ReadFileBytes(path);
    if (whole) *whole = text;
    if (HaveProgram("xmllint")) {
        const CommandResult valid = RunCommand("xmllint --noout --valid --nonet " + ShellQuote(path));
        EXPECT_EQ(valid.exitCode, 0) << valid.output << text;
    }
    // Everything before the outer seq is cut off, so the expected bodies need not repeat the head.
    // If the seq is missing, find gives npos and substr throws std::out_of_range, which fails the
    // test.
    return text.substr(text.find("<seq dur="));
}

TEST(SmilWriterTest, EveryEndTagMatchesItsStartTagWhateverTheOrderOfCalls)
{
    struct Case {
        const char* label;
        std::vector<Call> calls;
        std::string body;
    };
    const std::string head = "<seq dur=\"1.000s\">\r\n";
    const std::string tail = "</seq>\r\n</body>\r\n</smil>\r\n";
    const std::string par = "\t<par endsync=\"last\">\r\n\t\t<text src=\"ncc.html#heading_000001\" id=\"bookid_000001\"/>\r\n";
    // tabs is the nesting depth of the clip. The id has five fixed zeros before n, so n must stay
    // a single digit here: n = 2 gives phrase_000002.
    const auto audio = [](int tabs, const char* begin, const char* end, int n) {
        return std::string(tabs, '\t') + "<audio src=\"a.wav\" clip-begin=\"npt=" + begin + "s\" clip-end=\"npt=" + end +
               "s\" id=\"phrase_00000" + std::to_string(n) + "\"/>\r\n";
    };
    // The depth of a clip follows from what is open. A plain clip sits in the par's seq at three
    // tabs. An anchor opened with no seq open gets one of its own, putting its clips at four tabs;
    // opened inside a running seq it nests another, putting them at five. Closing the anchor also
    // closes the seq made for it, and clip ids count on through all of this.
    const Case cases[] = {
        {"a par closed by the tail, no inner seq", {ParCall("heading_000001")}, head + par + "\t</par>\r\n" + tail},
        {"an anchor in a par without clips",
         {ParCall("heading_000001"), OpenLink("x.html#p1"), AudioCall("a.wav", 0, 500), CloseLink(),
          AudioCall("a.wav", 500, 1000)},
         head + par + "\t\t<seq>\r\n\t\t\t<a href=\"x.html#p1\">\r\n" + audio(4, "0.000", "0.500", 1) +
             "\t\t\t</a>\r\n\t\t</seq>\r\n\t\t<seq>\r\n" + audio(3, "0.500", "1.000", 2) + "\t\t</seq>\r\n\t</par>\r\n" +
             tail},
        {"an anchor after clips nests in the open seq and leaves it open",
         {ParCall("heading_000001"), AudioCall("a.wav", 0, 500), OpenLink("x.html#p2"), AudioCall("a.wav", 500, 700),
          CloseLink(), AudioCall("a.wav", 700, 1000)},
         head + par + "\t\t<seq>\r\n" + audio(3, "0.000", "0.500", 1) + "\t\t\t<seq>\r\n\t\t\t\t<a href=\"x.html#p2\">\r\n" +
             audio(5, "0.500", "0.700", 2) + "\t\t\t\t</a>\r\n\t\t\t</seq>\r\n" + audio(3, "0.700", "1.000", 3) +
             "\t\t</seq>\r\n\t</par>\r\n" + tail},
        {"an anchor left open is closed by the tail",
         {ParCall("heading_000001"), OpenLink("x.html#p3"), AudioCall("a.wav", 0, 1000)},
         head + par + "\t\t<seq>\r\n\t\t\t<a href=\"x.html#p3\">\r\n" + audio(4, "0.000", "1.000", 1) +
             "\t\t\t</a>\r\n\t\t</seq>\r\n\t</par>\r\n" + tail},
        {"a stray close writes nothing",
         {ParCall("heading_000001"), CloseLink(-62), AudioCall("a.wav", 0, 1000), CloseLink(-62)},
         head + par + "\t\t<seq>\r\n" + audio(3, "0.000", "1.000", 1) + "\t\t</seq>\r\n\t</par>\r\n" + tail},
        {"clips and anchors need a par", {AudioCall("a.wav", 0, 1000, -62), OpenLink("x", -62), CloseLink(-62)},
         head + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(BodyAfterCalls(c.calls), c.body);
    }
}

// Both kinds of path separator are covered, and so is a clip of one millisecond, 61.005 to 61.006,
// which rounding to fewer decimals would lose.
TEST(SmilWriterTest, ClipsKeepOnlyTheFileNameAndCountTheirIdsInHex)
{
    std::vector<Call> calls = {ParCall("heading_000001"), AudioCall("C:\\audio\\0001.mp3", 0, 61005),
                               AudioCall("/book/audio/0002.wav", 61005, 61006)};
    // Two clips are already in the list, so these eight bring the count to ten, and the tenth id
    // must read 00000a instead of 000010.
    for (int i = 3; i <= 10; ++i) calls.push_back(AudioCall("0003.wav", 0, 1));
    std::vector<DWORD> offsets;
    std::string whole;
    const std::string body = BodyAfterCalls(calls, &offsets, &whole);
    EXPECT_NE(body.find("<audio src=\"0001.mp3\" clip-begin=\"npt=0.000s\" clip-end=\"npt=61.005s\" id=\"phrase_000001\"/>"),
              std::string::npos);
    EXPECT_NE(body.find("<audio src=\"0002.wav\" clip-begin=\"npt=61.005s\" clip-end=\"npt=61.006s\" id=\"phrase_000002\"/>"),
              std::string::npos);
    EXPECT_NE(body.find("id=\"phrase_000009\"/>"), std::string::npos);
    EXPECT_NE(body.find("id=\"phrase_00000a\"/>"), std::string::npos);

    // The par reports its text element, every clip its audio element.
    ASSERT_EQ(offsets.size(), calls.size());
    // The offset points at the opening bracket itself, past the tabs that indent the line.
    EXPECT_EQ(whole.substr(offsets[0], 6), "<text ");
    for (size_t i = 1; i < offsets.size(); ++i) EXPECT_EQ(whole.substr(offsets[i], 7), "<audio ") << i;
}

// The offsets are the file's, kept by the writer's own count: past several fills of its
// buffer, in a file that held bytes before the writer began, and in a second file.
TEST(SmilWriterTest, OffsetsPointAtTheirTagsPastBufferFillsAndInEveryFile)
{
    TempDir dir;
    // One writer serves both files with no Restart between them, so the second file's offsets come
    // out right only if the count starts afresh with each file.
    CSmilFileWriter writer;
    writer.SetDaisyVersion(1);
    CSectionInformation info;
    info.SetCharset("utf-8");
    info.m_dwTimeInThis = 1000;
    // The first prefix is 24 bytes long, so a writer that counted from zero would report every
    // offset 24 too low. The empty prefix then checks a file that starts at zero after one that
    // did not.
    for (const std::string prefix : {"<!-- already there -->\r\n", ""}) {
        SCOPED_TRACE(prefix);
        const std::string path = dir.File(prefix.empty() ? "second.smil" : "first.smil");
        kelm::platform::FileHandle file(
            CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        ASSERT_TRUE(file);
        DWORD written = 0;
        // These bytes go straight to the handle, past the writer, which therefore has to find out
        // for itself where in the file it begins.
        ASSERT_TRUE(WriteFile(file.Get(), prefix.data(), static_cast<DWORD>(prefix.size()), &written, nullptr));
        ASSERT_EQ(writer.CreateHead(file.Get(), &info), 0);
        ASSERT_EQ(writer.CreateBodyHead(file.Get(), &info), 0);
        std::vector<DWORD> offsets;
        ASSERT_EQ(writer.CreatePar(file.Get(), "ncc.html", "heading_000001", "bookid_000001"), 0);
        offsets.push_back(writer.GetElementOffset());
        // A clip line here is 90 bytes with its three tabs and line end, and stays so for all 500,
        // since times and hex ids keep their width: 500 times 90 is 45,000.
        for (DWORD ms = 0; ms < 500; ++ms) {  // some 45,000 bytes: four fills of the buffer
            ASSERT_EQ(writer.CreateAudio(file.Get(), "a.wav", ms, ms + 1), 0);
            offsets.push_back(writer.GetElementOffset());
        }
        ASSERT_EQ(writer.CreateTail(file.Get()), 0);
        file.Reset();
        const std::string whole = ReadFileBytes(path);
        // Keeps the test honest if the default buffer grows: with too few clips to fill it four
        // times, this fails and the loop above needs more.
        ASSERT_GT(whole.size(), 4u * CKELMMLWriter::kDefaultBufferSize);
        EXPECT_EQ(whole.substr(offsets[0], 6), "<text ");
        // ASSERT stops at the first wrong offset, as one miscount would shift all those after it.
        for (size_t i = 1; i < offsets.size(); ++i) ASSERT_EQ(whole.substr(offsets[i], 7), "<audio ") << i;
    }
}

// A file given up half way (a failed export) is dropped whole when the writer restarts:
// none of its lines, sent or still gathered, reaches the next file, which comes out as a
// new writer would write it.
TEST(SmilWriterTest, AFileGivenUpHalfWayLeavesNothingInTheNext)
{
    TempDir dir;
    CSectionInformation info;
    info.SetCharset("utf-8");
    info.m_dwTimeInThis = 1000;
    // Holding the handles here keeps the abandoned file open while the next one is written, so the
    // two never share a handle value.
    std::vector<kelm::platform::FileHandle> files;
    // The lambda has to return void, because a failing ASSERT inside it leaves by a plain return.
    // That ends only this helper; the test itself goes on.
    const auto write = [&](CSmilFileWriter& writer, const std::string& name, const char* clip, int clips, bool finish) {
        files.emplace_back(CreateFileA(dir.File(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        const HANDLE file = files.back().Get();
        ASSERT_TRUE(file != INVALID_HANDLE_VALUE);
        writer.SetDaisyVersion(1);
        ASSERT_EQ(writer.CreateHead(file, &info), 0);
        ASSERT_EQ(writer.CreateBodyHead(file, &info), 0);
        ASSERT_EQ(writer.CreatePar(file, "ncc.html", "heading_000001", "bookid_000001"), 0);
        for (int ms = 0; ms < clips; ++ms) ASSERT_EQ(writer.CreateAudio(file, clip, ms, ms + 1), 0);
        // Without the tail the file is left as a failed export leaves it, with par and seq open
        // and lines possibly still in the buffer.
        if (finish) {
            ASSERT_EQ(writer.CreateTail(file), 0);
        }
    };
    // The reference comes from a writer that has never seen another file.
    CSmilFileWriter fresh;
    write(fresh, "fresh.smil", "kept.wav", 3, true);
    // Two clips of 93 bytes stay in the buffer with the head, while 200 of them make 18,600 bytes,
    // more than one buffer, so part of the file has already been sent.
    for (const int leftClips : {2, 200}) {  // lines still gathered; lines already sent too
        SCOPED_TRACE(leftClips);
        CSmilFileWriter reused;
        write(reused, "left.smil", "left.wav", leftClips, false);
        reused.Restart();
        write(reused, "next.smil", "kept.wav", 3, true);
        files.clear();  // every handle closed, the files whole on disk
        EXPECT_EQ(ReadFileBytes(dir.File("next.smil")), ReadFileBytes(dir.File("fresh.smil")));
        // The equality above covers this too, but a failure here says at once that lines of the
        // abandoned file leaked through.
        EXPECT_EQ(ReadFileBytes(dir.File("next.smil")).find("left.wav"), std::string::npos);
    }
}

TEST(SmilWriterTest, NothingIsWrittenWhileNoFileIsOpenAndIdsRestartInEveryFile)
{
    TempDir dir;
    CPhrFileExport smil;
    CPhraseInfo page;
    page.m_dwFlags = PHRINFO_PAGE_NORMAL;
    CPhraseInfo clip;
    clip.m_dwFlags = PHRINFO_AUDIO;
    // A name used nowhere else, so that finding it in a finished file proves a refused clip was
    // kept and written later.
    clip.SetFilePath("early.wav");
    clip.m_dwClipBegin = 0;
    clip.m_dwClipEnd = 100;
    // Before the first heading: refused, and kept out of the first file.
    EXPECT_EQ(smil.WritePar("ncc.html", &page, "page_000001", "bookid_000001"), -61);
    EXPECT_EQ(smil.WritePhrase(&clip), -61);
    // Closing with no file open is not an error and gives 0; closing a real file below gives 1.
    EXPECT_EQ(smil.CloseFile(), 0);

    IPA_TITLE_INFO title;
    title.strCharset = "utf-8";
    IPA_HEADING_INFO heading;
    heading.strCaption = "One";
    // Matches the two clips of 100 written under the heading.
    heading.dwDuration = 200;
    CPhraseInfo section;
    section.m_dwFlags = PHRINFO_SECTION;
    clip.SetFilePath("a.wav");
    // The second round uses the same export object, so leftovers of the first file, such as its
    // clip count, would show in the second.
    for (int number = 1; number <= 2; ++number) {
        SCOPED_TRACE(number);
        char name[MAX_PATH] = "";
        ASSERT_EQ(smil.OpenFile(dir.Path().c_str(), dir.Path().c_str(), name, number, 1), 0);
        EXPECT_EQ(std::string(name), number == 1 ? "kmv000001.smil" : "kmv000002.smil");
        ASSERT_EQ(smil.WriteHead(&title, &heading), 0);
        ASSERT_EQ(smil.WritePar("ncc.html", &section, "heading_000001", "bookid_000001"), 0);
        ASSERT_EQ(smil.WritePhrase(&clip), 0);
        ASSERT_EQ(smil.WritePhrase(&clip), 0);
        // With no flags set the phrase is neither a clip nor a heading or page. Both calls must
        // refuse it with -62, a different code from the -61 given while no file is open.
        CPhraseInfo nothing;
        EXPECT_EQ(smil.WritePhrase(&nothing), -62);
        EXPECT_EQ(smil.WritePar("ncc.html", &nothing, "x", "y"), -62);
        EXPECT_EQ(smil.CloseFile(), 1);
        EXPECT_FALSE(std::filesystem::exists(dir.File(name))) << "its name only once the book is written";
        EXPECT_EQ(smil.CommitFiles(), 1);
        const std::string written = ReadFileBytes(dir.File(name));
        // rfind with start position 0 can match only at the very beginning, which makes this a
        // test for how the file starts.
        EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n", 0), 0u);
        EXPECT_EQ(written.find("early.wav"), std::string::npos);
        // Two clips were accepted, so id 2 must exist and id 3 must not. This also shows that the
        // refused phrase used up no id and that the second file counted from one again.
        EXPECT_NE(written.find("id=\"phrase_000002\""), std::string::npos);
        EXPECT_EQ(written.find("id=\"phrase_000003\""), std::string::npos);
    }
}

// In both texts the second byte is 0x5C, the ASCII backslash. Code that treated the text byte by
// byte as ASCII could take it for an escape or a path separator and damage the character.
TEST(SmilWriterTest, DaisyTwoZeroFileCarriesAnXmlDeclarationInItsCharset)
{
    TempDir dir;
    CPhrFileExport smil;
    IPA_TITLE_INFO title;
    title.strCharset = "Shift_JIS";
    title.strTitle = "\x95\x5C";  // 表
    IPA_HEADING_INFO heading;
    heading.strCaption = "\x83\x5C";  // ソ
    // The name buffer may be null when the caller does not want the name back; the file is still
    // called kmv000001.smil.
    ASSERT_EQ(smil.OpenFile(dir.Path().c_str(), dir.Path().c_str(), nullptr, 1, 0), 0);
    ASSERT_EQ(smil.WriteHead(&title, &heading), 0);
    EXPECT_EQ(smil.CloseFile(), 1);
    EXPECT_EQ(smil.CommitFiles(), 1);
    const std::string written = ReadFileBytes(dir.File("kmv000001.smil"));
    EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<!DOCTYPE smil", 0), 0u);
    // The title entry carries the caption of the heading, not the title of the book, which is why
    // the two texts differ.
    EXPECT_NE(written.find("<meta name=\"title\" content=\"\x83\x5C\"/>"), std::string::npos);
    EXPECT_NE(written.find("<region id=\"txt-view\"/>"), std::string::npos);
    if (HaveProgram("xmllint")) {
        const CommandResult valid = RunCommand("xmllint --noout --valid --nonet " + ShellQuote(dir.File("kmv000001.smil")));
        EXPECT_EQ(valid.exitCode, 0) << valid.output;
    }
}

}  // namespace
