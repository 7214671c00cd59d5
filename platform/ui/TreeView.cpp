/*
 * Keeps a tree of folders as the window's state and reads a folder's children from disk when it is
 * opened. TreeProc hands keys to KeyDown, which opens or closes the selected folder or walks the
 * visible rows, and then moves the selection through Select, the one place that tells the parent.
 * FolderTreeSelect walks the same nodes along a path, and the other kelm::ui calls turn them back
 * into names, a path or text rows. Each list of children owns its nodes, so clearing one frees the
 * whole subtree; the selection must never lie inside a list being cleared.
 */
#include "platform/ui/TreeView.h"

#include <algorithm>
#include <memory>

#include "platform/CodePage.h"
#include "platform/KernelObject.h"
#include "platform/WinFile.h"
#include "platform/ui/ControlState.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/WindowCore.h"

using kelm::ui::detail::StateOf;
using kelm::ui::detail::TrackState;

namespace {

// A node is held by its parent's list, so the plain parent pointer stays valid as long as the node
// does. A closed folder has no items, while an open one may also have none.
struct Folder {
    std::string name;  // CP932; empty for the root
    Folder* parent = nullptr;
    std::vector<std::unique_ptr<Folder>> items;
    bool open = false;
};

struct TreeState {
    // Points into the object itself, so a TreeState must stay where it was built. The selection is
    // never null from here on, as Select ignores a null folder.
    TreeState() { selected = &root; }
    Folder root;
    Folder* selected;
};

std::string PathOf(const Folder& folder)
{
    if (!folder.parent) return "/";
    std::string path;
    // Climbs from the folder and puts each name in front: "/b", then "/a/b". The root ends the
    // loop, so its empty name adds nothing.
    for (const Folder* at = &folder; at->parent; at = at->parent) path.insert(0, "/" + at->name);
    return path;
}

/// Whether the folder can be listed now: every readable folder holds ".".
bool Listable(const std::string& path)
{
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(kelm::platform::JoinPath(path, "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return true;
}

/// Reads the folder's items again (design note 1); what cannot be read gives none.
void Open(Folder& folder)
{
    // Frees every node below this folder. Callers open either the selected folder, which is not
    // below itself, or a closed one, which has no items to lose.
    folder.items.clear();
    // Set before the read, so a folder that cannot be read still counts as open.
    folder.open = true;
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(kelm::platform::JoinPath(PathOf(folder), "*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> names;
    do {
        // Only a view into the search buffer, which the next FindNextFileA overwrites; the list
        // therefore stores a copy.
        const std::string_view name = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && name != "." && name != "..")
            names.emplace_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    for (std::string& name : names) {
        auto item = std::make_unique<Folder>();
        item->name = std::move(name);
        item->parent = &folder;
        folder.items.push_back(std::move(item));
    }
}

void Close(Folder& folder)
{
    // The nodes below are dropped with their open marks, so a folder opened again shows its
    // children closed.
    folder.open = false;
    folder.items.clear();
}

// Puts a folder before its children, and the root is in even when closed, so the rows are never
// empty.
void Visible(Folder& folder, std::vector<Folder*>& rows)
{
    rows.push_back(&folder);
    if (folder.open)
        for (const auto& item : folder.items) Visible(*item, rows);
}

void Select(HWND tree, TreeState& state, Folder* folder)
{
    // Left on the root passes its null parent and ends here, as does a move to the folder already
    // selected.
    if (!folder || folder == state.selected) return;
    // Stored before the notice goes out, so a handler that calls FolderTreePath gets the new
    // folder.
    state.selected = folder;
    InvalidateRect(tree, nullptr, FALSE);
    NMHDR header{};
    header.hwndFrom = tree;
    header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(tree));
    header.code = TVN_SELCHANGEDA;
    if (const HWND parent = GetParent(tree))
        SendMessageA(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

void KeyDown(HWND tree, TreeState& state, WPARAM key)
{
    Folder* const selected = state.selected;
    switch (key) {
    case VK_RIGHT:
        // Reads the items again even when the folder is open, so the first one is taken only after
        // this.
        Open(*selected);
        if (!selected->items.empty()) Select(tree, state, selected->items.front().get());
        return;
    case VK_LEFT:
        Close(*selected);
        InvalidateRect(tree, nullptr, FALSE);
        Select(tree, state, selected->parent);
        return;
    default:
        break;
    }
    std::vector<Folder*> rows;
    Visible(state.root, rows);
    // The selected folder is found among the rows because its ancestors are open: KeyDown closes
    // only the selected folder and then moves to its parent.
    const auto at = std::find(rows.begin(), rows.end(), selected) - rows.begin();
    switch (key) {
    case VK_UP:
        if (at > 0) Select(tree, state, rows[static_cast<size_t>(at - 1)]);
        break;
    case VK_DOWN:
        // With three rows and the last one selected, 3 < 3 fails and the selection stays.
        if (static_cast<size_t>(at + 1) < rows.size()) Select(tree, state, rows[static_cast<size_t>(at + 1)]);
        break;
    case VK_HOME:
        Select(tree, state, rows.front());
        break;
    case VK_END:
        Select(tree, state, rows.back());
        break;
    default:
        break;
    }
}

LRESULT CALLBACK TreeProc(HWND tree, UINT message, WPARAM wParam, LPARAM lParam)
{
    TreeState* state = TrackState<TreeState>(tree, message);
    if (!state) return DefWindowProcA(tree, message, wParam, lParam);
    switch (message) {
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_KEYDOWN:
        if (IsWindowEnabled(tree)) KeyDown(tree, *state, wParam);
        return 0;
    case WM_LBUTTONDOWN:
        if (IsWindowEnabled(tree)) SetFocus(tree);
        return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(tree, nullptr, FALSE);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(tree, message, wParam, lParam);
}

const bool g_registered = (kelm::ui::detail::RegisterControlClass(WC_TREEVIEWA, &TreeProc), true);

TreeState* TreeOf(HWND tree)
{
    // The class is checked first because the state is read as whatever type the caller names.
    return kelm::ui::detail::IsWindowClass(tree, WC_TREEVIEWA) ? StateOf<TreeState>(tree) : nullptr;
}

}  // namespace

BOOL kelm::ui::FolderTreeSelect(HWND tree, std::string_view cp932Path)
{
    (void)g_registered;
    TreeState* state = TreeOf(tree);
    if (!state) return FALSE;
    const kelm::platform::LexicalPath path = kelm::platform::ParseLexicalPath(cp932Path);
    Folder* at = &state->root;
    // With a non-zero climbs the result is FALSE even if every part is found.
    bool whole = path.climbs == 0;
    for (const std::string& part : path.parts) {
        // An open folder is searched as it was last read; only a closed one is read here.
        if (!at->open) Open(*at);
        const auto item = std::find_if(at->items.begin(), at->items.end(),
                                       [&](const std::unique_ptr<Folder>& folder) { return folder->name == part; });
        // Names must match byte for byte. For "/a/b/c" with no "b", the walk stops with "a"
        // selected and the result is FALSE.
        if (item == at->items.end() || !Listable(PathOf(**item))) {
            whole = false;
            break;
        }
        at = item->get();
    }
    // Opening folders can add rows even when the selection stays, and Select then returns without
    // repainting.
    InvalidateRect(tree, nullptr, FALSE);
    Select(tree, *state, at);
    return whole ? TRUE : FALSE;
}

std::vector<std::string> kelm::ui::FolderTreeSelection(HWND tree)
{
    std::vector<std::string> names;
    const TreeState* state = TreeOf(tree);
    if (!state) return names;
    for (const Folder* at = state->selected; at->parent; at = at->parent) names.insert(names.begin(), at->name);
    return names;
}

std::string kelm::ui::FolderTreePath(HWND tree)
{
    const TreeState* state = TreeOf(tree);
    return state ? PathOf(*state->selected) : std::string();
}

std::vector<std::string> kelm::ui::FolderTreeRows(HWND tree)
{
    std::vector<std::string> lines;
    TreeState* state = TreeOf(tree);
    if (!state) return lines;
    std::vector<Folder*> rows;
    Visible(state->root, rows);
    for (const Folder* row : rows) {
        size_t depth = 0;
        // Counts the steps up to the root: the root has depth 0, and "/a/b" has depth 2 and so
        // four spaces.
        for (const Folder* at = row; at->parent; at = at->parent) ++depth;
        std::string line(depth * 2, ' ');
        line += row->open ? "+" : "-";
        line += row->parent ? row->name : "/";
        if (row == state->selected) line += " *";
        lines.push_back(std::move(line));
    }
    return lines;
}
