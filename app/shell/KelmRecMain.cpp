// kelmrec: the recording program, in the terminal it was started from. Its application
// object does the work; here it takes the terminal once the main frame exists, and says on
// the terminal why nothing will be heard (before the screen is taken and after it is
// given back), since a blind user otherwise meets a silent program with no clue. SIGTERM
// and SIGHUP then close it as the user would, after the dialog at work has stopped its
// workers, instead of ending it in the middle of a write to the project.
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/CMyStudioApp.h"
#include "app/shell/SilenceReasons.h"
#include "app/speakui/CVoiceGuidance.h"
#include "platform/Termination.h"
#include "platform/ui/terminal/FrontEnd.h"

namespace {

class CKelmRecApp : public CMyStudioApp {
public:
    int ExitInstance() override
    {
        // The windows are gone: the terminal is given back before the lock goes.
        const bool hadTerminal = m_pFrontEnd != nullptr;
        m_pTermination.reset();
        m_pFrontEnd.reset();
        if (hadTerminal) kelm::shell::PrintSilenceReasons(m_silenceReasons, m_strTitle, false);
        return CMyStudioApp::ExitInstance();
    }

protected:
    BOOL OnFrameReady(CMainFrame& frame) override
    {
        m_silenceReasons = kelm::shell::SilenceReasons(frame.GetGuidance());
        kelm::shell::PrintSilenceReasons(m_silenceReasons, m_strTitle, true);
        kelm::ui::terminal::FrontEnd::Options options;
        // A terminal too small for the window is said as well as shown: the notice on its last
        // row is no help to a user who cannot see it.
        options.tooSmall = [window = frame.GetSafeHwnd()] {
            auto* alive = dynamic_cast<CMainFrame*>(CWnd::FromHandlePermanent(window));
            if (CVoiceGuidance* guidance = alive ? alive->GetGuidance() : nullptr)
                guidance->SpeakNow(kelm::ui::terminal::kTooSmallNotice);
        };
        m_pFrontEnd = kelm::ui::terminal::FrontEnd::Start(frame.GetSafeHwnd(), options);
        if (m_pFrontEnd) {
            // After the terminal's own handlers, which give the terminal back on a fatal signal:
            // these two are taken over while the program runs.
            m_pTermination = kelm::platform::ListenForTermination([window = frame.GetSafeHwnd()](int signal) {
                ::PostMessageA(window, WM_FRAME_CLOSE_REQUEST, static_cast<WPARAM>(signal), 0);
            });
            return TRUE;
        }
        std::fprintf(stderr, "%s: this terminal cannot be used (standard input and output must be a terminal)\n",
                     static_cast<LPCSTR>(m_strTitle));
        return FALSE;
    }

private:
    std::unique_ptr<kelm::ui::terminal::FrontEnd> m_pFrontEnd;
    std::unique_ptr<kelm::platform::TerminationListener> m_pTermination;
    std::vector<std::string> m_silenceReasons;
};

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "");
    // The one application object lives in main, so it goes before the layer's own statics.
    CKelmRecApp app;
    return app.ExitStatus(AfxWinMain(argc, argv));
}
