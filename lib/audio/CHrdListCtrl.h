// The report list of the main view's lists whose Ctrl+click and Ctrl+Up/Down start a new
// selection instead of adding to the old one.
#pragma once

#include "platform/ui/ListView.h"

class CHrdListCtrl : public CListCtrl {
protected:
    /// With Ctrl held, the selection is cleared first (Ctrl does not add to a selection);
    /// then the list's own handling.
    afx_msg void OnLButtonDown(UINT keys, POINT point);
    /// With Ctrl held, Up or Down clears the selection and selects the row above the focused
    /// one (not above the first) or below it (the focused one when it is the last); then the
    /// list's own handling moves the focus. With no focused row nothing is selected here.
    afx_msg void OnKeyDown(UINT key, UINT repeatCount, UINT flags);

    /// Every selected row loses its selection.
    void DisSelectAll();
    /// The focused row, or -1 when no row has the focus.
    int GetFocusedItem() const;

private:
    /// With two or more rows selected, selects every row from the first selected one to the
    /// last.
    void SelectAll();

    DECLARE_MESSAGE_MAP()
};
