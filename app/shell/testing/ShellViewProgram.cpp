// kelm_shell_view_program: the main frame, document and view of template 102 on the
// terminal, opening the project named on the command line. It stands in for the program in
// end-to-end tests until the program's own start-up exists; it speaks through the voice
// plug-in beside it (KELM_SPEECH_LOG records what is spoken).
#include <clocale>
#include <cstdio>
#include <memory>

#include "app/shell/CMyDoc.h"
#include "app/shell/CMyView.h"
#include "app/shell/KelmRecIds.h"
#include "app/shell/MainFrm.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/terminal/FrontEnd.h"

namespace {

class CViewProgramApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        AddDocTemplate(new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CMyDoc), RUNTIME_CLASS(CMainFrame),
                                              RUNTIME_CLASS(CMyView)));
        CCommandLineInfo info;
        ParseCommandLine(info);
        if (!ProcessShellCommand(info) || !m_pMainWnd) {
            std::fprintf(stderr, "kelm_shell_view_program: the frame could not be made\n");
            return FALSE;
        }
        m_front = kelm::ui::terminal::FrontEnd::Start(m_pMainWnd->GetSafeHwnd(), {});
        if (!m_front) {
            std::fprintf(stderr, "kelm_shell_view_program: this terminal cannot be used\n");
            return FALSE;
        }
        return TRUE;
    }
    int ExitInstance() override
    {
        // The terminal is given back before the program ends, whatever closed the frame.
        m_front.reset();
        return CWinApp::ExitInstance();
    }

private:
    std::unique_ptr<kelm::ui::terminal::FrontEnd> m_front;
};

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "");
    CViewProgramApp app;
    return AfxWinMain(argc, argv);
}
