#include "app/shell/ShellNotice.h"

#include "app/dialogs/MessageDialogs.h"
#include "platform/ui/CWinApp.h"
#include "plugins/resources-en/KvrIds.h"

namespace kelm::shell {

void ShowNotice(const NoticeText& text)
{
    CNoticeDlg notice(CMessageDlg::kModeError, AfxGetMainWnd());
    notice.SetMessage(static_cast<int>(text.speech), static_cast<int>(text.line1), static_cast<int>(text.line2),
                      IDS_CHECK);
    notice.DoModal();
}

}  // namespace kelm::shell
