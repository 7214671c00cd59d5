// The program's application object cut down for tests: one single-document template of the
// shell's document and frame over a view the test chooses, opened as the program opens, with
// an optional command-line path.
#pragma once

#include <string>
#include <utility>

#include "app/shell/CMyDoc.h"
#include "app/shell/MainFrm.h"
#include "platform/ui/CWinApp.h"

namespace kelm::shell::testing {

class ShellTestApp : public CWinApp {
public:
    ShellTestApp(UINT templateId, CRuntimeClass* viewClass, std::string path = {})
        : m_templateId(templateId), m_viewClass(viewClass), m_path(std::move(path))
    {
    }
    BOOL InitInstance() override
    {
        m_template = new CSingleDocTemplate(m_templateId, RUNTIME_CLASS(CMyDoc), RUNTIME_CLASS(CMainFrame),
                                            m_viewClass);
        AddDocTemplate(m_template);
        CCommandLineInfo info;
        if (!m_path.empty()) info.ParseParam(m_path.c_str(), FALSE, TRUE);
        return ProcessShellCommand(info);
    }
    CMainFrame* Frame() const { return dynamic_cast<CMainFrame*>(m_pMainWnd); }
    CMyDoc* Document() const { return m_template ? dynamic_cast<CMyDoc*>(m_template->GetOnlyDocument()) : nullptr; }

private:
    UINT m_templateId;
    CRuntimeClass* m_viewClass;
    std::string m_path;
    CSingleDocTemplate* m_template = nullptr;
};

}  // namespace kelm::shell::testing
