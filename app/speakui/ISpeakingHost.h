// What the speaking user interface asks of the main frame and view. The frame implements it
// and hands it to the speaker; tests give a stand-in.
#pragma once

#include "platform/res/Resource.h"
#include "platform/ui/WinUser.h"

/// PauseForGuidance is called on the thread whose text the voice accepted (the UI thread,
/// in practice); the rest on the UI thread only, by the speaking dialogs. The speaker
/// borrows the host; the host outlives it or is taken away first. Every call but
/// PauseForGuidance has a neutral default, for hosts that have no view or frame (yet).
class ISpeakingHost {
public:
    virtual ~ISpeakingHost() = default;
    /// Guidance is about to speak: the view's player pauses so the two do not overlap.
    virtual void PauseForGuidance() = 0;

    /// A dialog opens: the view stops playing or recording.
    virtual void StopPlayOrRecord() {}
    /// Whether a book is open in the view.
    virtual BOOL IsBookOpen() const { return FALSE; }
    /// The view's window (its status display is told to update), or null.
    virtual HWND GetViewWindow() const { return nullptr; }
    /// The frame's accelerator table, and putting one in its place (null: none), so a
    /// modal dialog can switch the frame's keys off and back on.
    virtual HACCEL GetAccelerators() const { return nullptr; }
    virtual void SetAccelerators(HACCEL) {}
    /// A menu of a dialog closed: no menu is open now.
    virtual void OnNoMenuOpen() {}
    /// The message-font size choice of the settings (0 largest ... 3 smallest).
    virtual int GetMessageFontChoice() const { return 2; }
    /// Whether edit controls count caret positions in UTF-16 units (TRUE, as this window
    /// layer's edits do) or in bytes.
    virtual BOOL UsesWidePositions() const { return TRUE; }
    /// An edit got the focus: its window goes to the resource plug-in's VoxentrySet.
    virtual void OnEditFocus(HWND) {}
};
