// The trace sink behind OutputDebugStringA and the notifier behind message boxes.
#include "platform/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::ScopedEnvironment;

// "trace 表示" in CP932: the second byte of 表 is the code of "\".
const char kCp932Line[] = "trace \x95\x5C\x8E\xA6";

void TraceAndExit()
{
    OutputDebugStringA(kCp932Line);
    std::fflush(stderr);
    std::_Exit(0);
}

TEST(TraceTest, KelmTraceSendsLinesToStandardErrorAsUtf8AndNothingElseDoes)
{
    // The switch is read once per process, so each case runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        ScopedEnvironment on("KELM_TRACE", "1");
        EXPECT_EXIT(TraceAndExit(), testing::ExitedWithCode(0), "^trace 表示\n$");
    }
    ScopedEnvironment off("KELM_TRACE", nullptr);
    EXPECT_EXIT(TraceAndExit(), testing::ExitedWithCode(0), "^$");
}

TEST(TraceTest, EveryCallIsOneRecordThatTheSinkEndsOnce)
{
    std::vector<std::string> records;
    kelm::platform::TraceSink previous =
        kelm::platform::SetTraceSink([&records](std::string_view text) { records.emplace_back(text); });
    constexpr kelm::platform::TraceTag kTrace("@unit");
    {
        kelm::platform::TraceCapture capture;
        OutputDebugStringA("crlf\r\n");
        OutputDebugStringA("lf\n");
        OutputDebugStringA("bare");
        OutputDebugStringA("two\r\nlines\r\n");
        OutputDebugStringA("blank\r\n\r\n");  // only the last ending is the sink's
        kelm::platform::TraceFormat("%s %d\r\n", kCp932Line, 7);
        kTrace("%s at %u", "seek", 12u);
        EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"crlf\r\n", "lf\r\n", "bare\r\n", "two\r\nlines\r\n",
                                                              "blank\r\n\r\n", std::string(kCp932Line) + " 7\r\n",
                                                              "@unit: seek at 12\r\n"}));
    }
    // Any other sink gets the records without their endings.
    OutputDebugStringA("crlf\r\n");
    kTrace("bare");
    EXPECT_EQ(records, (std::vector<std::string>{"crlf", "@unit: bare"}));
    kelm::platform::SetTraceSink(std::move(previous));
}

TEST(TraceTest, MessageBoxesNeverWaitForAnAnswer)
{
    // Without a notifier the box is traced and answered OK, whatever buttons it offers.
    std::vector<std::string> lines;
    kelm::platform::TraceSink previousSink =
        kelm::platform::SetTraceSink([&lines](std::string_view text) { lines.emplace_back(text); });
    kelm::platform::MessageBoxNotifier previousNotifier = kelm::platform::SetMessageBoxNotifier(nullptr);
    EXPECT_EQ(MessageBoxA(nullptr, kCp932Line, "Caption", MB_YESNO | MB_ICONQUESTION), IDOK);
    EXPECT_EQ(lines, std::vector<std::string>{std::string("[Caption] ") + kCp932Line});

    // An installed notifier answers; a capture takes every box and gives the notifier back.
    kelm::platform::SetMessageBoxNotifier([](std::string_view, std::string_view, UINT) { return IDNO; });
    {
        kelm::platform::TraceCapture capture;
        EXPECT_EQ(MessageBoxA(nullptr, "text", nullptr, MB_OK), IDOK);
        EXPECT_EQ(capture.MessageBoxes(), std::vector<std::string>{": text"});
    }
    EXPECT_EQ(MessageBoxA(nullptr, "again", "Caption", MB_YESNO), IDNO);

    // A sink that throws never takes the tracing caller down.
    kelm::platform::SetTraceSink([](std::string_view) { throw std::runtime_error("sink failed"); });
    OutputDebugStringA("still running");

    kelm::platform::SetMessageBoxNotifier(std::move(previousNotifier));
    kelm::platform::SetTraceSink(std::move(previousSink));
}

}  // namespace
