#include "lib/audio/CHrdListCtrl.h"

#include "platform/ui/Input.h"

BEGIN_MESSAGE_MAP(CHrdListCtrl, CListCtrl)
    ON_WM_LBUTTONDOWN()
    ON_WM_KEYDOWN()
END_MESSAGE_MAP()

void CHrdListCtrl::OnLButtonDown(UINT keys, POINT point)
{
    if (keys & MK_CONTROL) DisSelectAll();
    CListCtrl::OnLButtonDown(keys, point);
}

void CHrdListCtrl::OnKeyDown(UINT key, UINT repeatCount, UINT flags)
{
    if (GetKeyState(VK_CONTROL) < 0 && (key == VK_UP || key == VK_DOWN)) {
        DisSelectAll();
        // Without a focused row there is no row to start from; the list's own handling then
        // puts the focus on a row.
        const int focused = GetFocusedItem();
        if (focused >= 0) {
            int target = focused;
            if (key == VK_UP && focused > 0) target = focused - 1;
            if (key == VK_DOWN && focused < GetItemCount() - 1) target = focused + 1;
            SetItemState(target, LVIS_SELECTED, LVIS_SELECTED);
        }
    }
    CListCtrl::OnKeyDown(key, repeatCount, flags);
}

void CHrdListCtrl::DisSelectAll()
{
    // One change of every row rather than one per selected row: a list may hold a hundred
    // thousand.
    if (GetSelectedCount() > 0) SetItemState(-1, 0, LVIS_SELECTED);
}

int CHrdListCtrl::GetFocusedItem() const { return GetNextItem(-1, LVNI_FOCUSED); }

void CHrdListCtrl::SelectAll()
{
    if (GetSelectedCount() < 2) return;
    const int first = GetNextItem(-1, LVNI_SELECTED);
    const int last = GetNextItem(GetItemCount(), LVNI_SELECTED | LVNI_ABOVE);
    for (int item = first; item >= 0 && item <= last; ++item) SetItemState(item, LVIS_SELECTED, LVIS_SELECTED);
}
