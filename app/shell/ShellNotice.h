// The spoken notices of the document and the view: a notice in error mode with one OK
// button that says "Check", filled from the resource plug-in's strings.
#pragma once

#include "platform/WinTypes.h"

namespace kelm::shell {

/// A notice's spoken text and its two display lines (string ids of the resource plug-in).
struct NoticeText {
    UINT speech, line1, line2;
};
inline constexpr NoticeText kAccessError{61435, 61436, 61437};
inline constexpr NoticeText kReadOnlyProject{61665, 61666, 61667};

/// Shows the notice over the main window and waits for OK. UI thread.
void ShowNotice(const NoticeText& text);

}  // namespace kelm::shell
