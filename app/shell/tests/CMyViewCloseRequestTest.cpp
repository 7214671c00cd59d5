// The program asked to end by the system (a signal, posted to the frame as the program's
// listener posts it) while the build dialog's real workers run over the harness.
#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/dialogs/CBuildBookDlg.h"
#include "app/shell/MainFrm.h"
#include "app/shell/tests/EditFixture.h"
#include "app/shell/tests/ViewSession.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/testing/TestSupport.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

namespace fs = std::filesystem;
using namespace kelm::shell::viewtesting;
using namespace kelm::shell::edittesting;

}  // namespace

// The close request comes just as the build has started its workers: the build dialog goes
// as its Cancel would, its workers stopped and waited for, the book opened again; then the
// program closes without asking. The project is whole by the raw reader and no work file is
// left in its folder.
TEST(MyViewCloseRequestTest, DuringTheBuildItLeavesTheProjectWholeAndNoWorkFile)
{
    if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    ASSERT_NO_FATAL_FAILURE(MakeBookOfSections(folder, {2, 1}, 1000));
    // Every phrase plays from "title.wav": 3 s of tone.
    ASSERT_EQ(kelm::testing::RunCommand("sox -n -r 22050 -c 1 -b 16 " + kelm::testing::ShellQuote(folder + "/title.wav") +
                                        " synth 3 sine 440 vol 0.5")
                  .exitCode,
              0);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    const HWND frame = view.Frame();
    bool started = false;
    view.session.WhenModal({"", false, IDD_BUILD_BOOK}, [&](HWND) {
        // Started by itself, as after the CD write's build offer: the workers run by now.
        started = true;
        ::PostMessageA(frame, WM_FRAME_CLOSE_REQUEST, SIGTERM, 0);
    });
    Lines shown;
    AnswerNotices(view, &shown);
    EXPECT_EQ(v.BuildBook(TRUE), 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(v.GetBook()->IsMidstParse()) << "the book is open again";
    EXPECT_TRUE(::IsWindow(frame)) << "the close waits for the command";
    // The frame's voice closes after what it says: every text is let end.
    view.session.ReleaseSpeech();
    view.session.RunUntilIdle();
    EXPECT_FALSE(::IsWindow(frame));
    EXPECT_EQ(shown, Lines{});
    EXPECT_EQ(kelm::book::testing::WalkRawProject(folder).Faults(), "");
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".$$$") || name.ends_with(".tmp") || name.starts_with("~")) << name;
    }
}
