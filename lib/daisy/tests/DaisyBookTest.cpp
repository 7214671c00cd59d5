// A whole book written by the NCC and SMIL writers together - two heading levels, the
// three page kinds, a group, several clips per audio file, WAV files made by sox - judged
// by the DAISY 2.02 checker, with its times added up from the clips it holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "lib/book/CKELMMLString.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/DaisyCheck.h"
#include "lib/daisy/tests/GoldenBooks.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

using namespace kelm::testing;

namespace {

// The value of the first `attribute="..."` after `from` in text.
std::string AttributeAfter(const std::string& text, const std::string& from, const std::string& attribute, size_t* at)
{
    const size_t start = text.find(from, *at);
    if (start == std::string::npos) return "";
    const size_t value = text.find(attribute + "=\"", start) + attribute.size() + 2;
    *at = text.find('"', value);
    return text.substr(value, *at - value);
}

DWORD Ms(const std::string& clock) { return CKELMMLString::ConvertTimeString(clock.c_str()); }

TEST(DaisyBookTest, ABookWrittenByBothWritersPassesTheCheckerAndItsTimesAreTheSumsOfItsClips)
{
    TempDir dir;
    const BookLayout layout = JapaneseBook202();
    const WrittenBook book = WriteBook(layout, dir.Path(), dir.Path());
    ASSERT_EQ(book.result, 0);
    ASSERT_EQ(book.smilNames.size(), 4u);

    DWORD elapsedMs = 0;
    for (const std::string& name : book.smilNames) {
        SCOPED_TRACE(name);
        const std::string smil = ReadFileBytes(dir.File(name));
        DWORD clipsMs = 0;
        size_t at = 0;
        for (;;) {
            const std::string begin = AttributeAfter(smil, "<audio ", "clip-begin", &at);
            if (begin.empty()) break;
            clipsMs += Ms(AttributeAfter(smil, "clip-end", "clip-end", &at)) - Ms(begin);
        }
        EXPECT_GT(clipsMs, 0u);
        size_t from = 0;
        EXPECT_EQ(Ms(AttributeAfter(smil, "<seq dur", "dur", &from)), clipsMs);
        from = 0;
        EXPECT_EQ(Ms(AttributeAfter(smil, "\"ncc:timeInThisSmil\"", "content", &from)), clipsMs);
        from = 0;
        EXPECT_EQ(Ms(AttributeAfter(smil, "\"ncc:totalElapsedTime\"", "content", &from)), elapsedMs);
        elapsedMs += clipsMs;
    }
    EXPECT_EQ(elapsedMs, layout.title.dwTotalMills);

    if (!MakeClipAudio(layout, dir.Path())) GTEST_SKIP() << "sox is needed to make the book's audio";
    KELM_EXPECT_DAISY_BOOK_VALID(dir.Path());
}

TEST(DaisyBookTest, AFailedWriteIsReportedAndNeverLeavesAnUnfinishedNavigationFile)
{
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        TempDir dir;
        const std::string bookFolder = dir.File("book");
        const std::string workFolder = dir.File("work");
        std::filesystem::create_directory(bookFolder);
        std::filesystem::create_directory(workFolder);
        kelm::platform::FailNthWrite failure(n);
        const WrittenBook book = WriteBook(JapaneseBook202(), bookFolder, workFolder);
        const bool failed = book.result != 0 || book.nccClosed == 0;
        if (!failure.Fired()) {
            EXPECT_FALSE(failed);
            break;
        }
        EXPECT_TRUE(failed);
        // The book's ncc.html is there only when it was finished and moved.
        const std::string finalNcc = ReadFileBytes(bookFolder + "/ncc.html");
        if (book.nccClosed != 0) {
            EXPECT_TRUE(finalNcc.ends_with("</html>\r\n"));
        } else {
            EXPECT_TRUE(finalNcc.empty());
        }
    }
}

}  // namespace
