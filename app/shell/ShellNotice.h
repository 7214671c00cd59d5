// The spoken notices of the document and the view: a notice in error mode with one OK
// button that says "Check", filled from the resource plug-in's strings.
#pragma once

#include "platform/WinTypes.h"
#include "plugins/resources-en/KvrIds.h"

namespace kelm::shell {

/// A notice's spoken text and its two display lines (string ids of the resource plug-in).
struct NoticeText {
    UINT speech, line1, line2;
};
inline constexpr NoticeText kAccessError{IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2, IDS_ACCESS_ERROR_3};
inline constexpr NoticeText kReadOnlyProject{IDS_PROJECT_OF_READ_ONLY_ATTRIBUTE, IDS_READ_ONLY_PROJECT_LINE1,
                                             IDS_READ_ONLY_PROJECT_LINE2};

/// Shows the notice over the main window and waits for OK. UI thread.
void ShowNotice(const NoticeText& text);
/// As ShowNotice, the number put where the spoken text and the lines ask for it ("%d").
void ShowNotice(const NoticeText& text, int number);

}  // namespace kelm::shell
