// What the view's command files share: the questions they ask before a change, the rows a
// command takes from a list's selection and the recording lock. Internal to app/shell.
#pragma once

#include <utility>
#include <vector>

#include "app/shell/CMyView.h"
#include "app/shellbase/CBookListCtrl.h"

namespace kelm::shell::editing {

/// A question: spoken text, its two display lines and the text its OK button speaks
/// (string ids of the resource plug-in).
struct Question {
    int speech, line1, line2, ok;
};

/// Asks over the main window; true when the user answered OK. UI thread.
bool Ask(const Question& question);

/// (id, row) of the rows with an id from the first to the last selected one; the list's
/// range is left at them.
std::vector<std::pair<int, int>> SelectedIds(CBookListCtrl& list);

/// The recording lock held for a scope (re-entrant for its thread).
class RecordingLock {
public:
    explicit RecordingLock(CMyView& view) : m_view(view) { m_view.LockRecording(TRUE); }
    ~RecordingLock() { m_view.LockRecording(FALSE); }
    RecordingLock(const RecordingLock&) = delete;
    RecordingLock& operator=(const RecordingLock&) = delete;

private:
    CMyView& m_view;
};

}  // namespace kelm::shell::editing
