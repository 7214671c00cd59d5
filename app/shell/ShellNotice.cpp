/*
 * Puts up an error notice by loading three strings into one modal dialog; when a number is given,
 * the strings are formatted after SetMessage has set them and before DoModal shows them.
 */
#include "app/shell/ShellNotice.h"

#include "app/dialogs/MessageDialogs.h"
#include "platform/ui/CWinApp.h"
#include "plugins/resources-en/KvrIds.h"

namespace kelm::shell {

namespace {

void RunNotice(const NoticeText& text, const int* number)
{
    CNoticeDlg notice(CMessageDlg::kModeError, AfxGetMainWnd());
    notice.SetMessage(static_cast<int>(text.speech), static_cast<int>(text.line1), static_cast<int>(text.line2),
                      IDS_CHECK);
    if (number) {
        for (CString* part : {&notice.m_strMessage, &notice.m_strLine1, &notice.m_strLine2}) {
            // With 5, "Page %d" becomes "Page 5"; a part without a percent sign stays as it is.
            // Format gets one int, so a string may ask for no more.
            if (part->Find('%') < 0) continue;
            CString filled;
            filled.Format(*part, *number);
            *part = filled;
        }
    }
    notice.DoModal();
}

}  // namespace

void ShowNotice(const NoticeText& text) { RunNotice(text, nullptr); }

void ShowNotice(const NoticeText& text, int number) { RunNotice(text, &number); }

}  // namespace kelm::shell
