// The folder tree ("SysTreeView32"), headless: the folders of the file system from its root
// "/", for the folder browser. Only that dialog uses a tree, so this one knows folders and
// nothing else.
//
// Design notes:
// (1) Items are folders only, read through the file layer (FindFirstFileA, so names are
//     CP932 and a name CP932 cannot hold is left out) when a folder is opened, and read
//     again each time it is opened; they are sorted by their bytes. A folder that cannot
//     be read (or has vanished) opens with no items and stays in the tree as it is.
// (2) The visible items are the root, then each open folder's items below it, depth
//     first. One item is always selected; there is nothing else to select.
// (3) Keys, when enabled: Up and Down move to the visible item before or after, Home and
//     End to the first and the last; Right opens the selected folder and moves to its
//     first item (nothing when it has none); Left closes the selected folder and moves to
//     its parent (the root stays, closed). A move sends TVN_SELCHANGED (an NMHDR) to the
//     parent as WM_NOTIFY.
// (4) kelm::ui::FolderTreeSelect opens the folders down to a path and selects the deepest
//     one that could be listed: a missing part, or a last folder that cannot be read,
//     leaves its parent selected.
// Messages and the kelm::ui calls are handled on the tree's own thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/WinUser.h"

#define WC_TREEVIEWA "SysTreeView32"

#define TVN_FIRST (0u - 400u)
#define TVN_SELCHANGEDA (TVN_FIRST - 2u)
#define TVN_SELCHANGED TVN_SELCHANGEDA

namespace kelm::ui {

/// Selects `cp932Path` (absolute; "/" or "\" between names) or its deepest listable
/// ancestor (design note 4); TVN_SELCHANGED when the selection moved. TRUE when the path
/// itself is selected, FALSE when an ancestor was taken or the window is no folder tree.
BOOL FolderTreeSelect(HWND tree, std::string_view cp932Path);

/// The names from the root down to the selected folder, the root's own name not included
/// (the root gives none). Empty for a window that is no folder tree.
std::vector<std::string> FolderTreeSelection(HWND tree);

/// The selected folder as an absolute CP932 path ("/" for the root, else "/a/b"); empty
/// for a window that is no folder tree.
std::string FolderTreePath(HWND tree);

/// The visible items as text, one per item: two spaces per depth, "+" for an open folder,
/// "-" for a closed one, the name ("/" for the root), and " *" on the selected one.
std::vector<std::string> FolderTreeRows(HWND tree);

}  // namespace kelm::ui
