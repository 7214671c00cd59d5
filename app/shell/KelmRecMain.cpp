// kelmrec: the recording program, in the terminal it was started from. Its application
// object does the work; here it takes the terminal once the main frame exists.
#include <clocale>
#include <cstdio>
#include <memory>

#include "app/shell/CMyStudioApp.h"
#include "platform/ui/terminal/FrontEnd.h"

namespace {

class CKelmRecApp : public CMyStudioApp {
public:
    int ExitInstance() override
    {
        // The windows are gone: the terminal is given back before the lock goes.
        m_pFrontEnd.reset();
        return CMyStudioApp::ExitInstance();
    }

protected:
    BOOL OnFrameReady(CMainFrame& frame) override
    {
        m_pFrontEnd = kelm::ui::terminal::FrontEnd::Start(frame.GetSafeHwnd(), {});
        if (m_pFrontEnd) return TRUE;
        std::fprintf(stderr, "%s: this terminal cannot be used (standard input and output must be a terminal)\n",
                     static_cast<LPCSTR>(m_strTitle));
        return FALSE;
    }

private:
    std::unique_ptr<kelm::ui::terminal::FrontEnd> m_pFrontEnd;
};

}  // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "");
    // The one application object lives in main, so it goes before the layer's own statics.
    CKelmRecApp app;
    return app.ExitStatus(AfxWinMain(argc, argv));
}
