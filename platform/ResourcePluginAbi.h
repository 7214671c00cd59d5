// The resource plug-in contract: a "*.kvr" library in the program's folder carries the user
// interface of one language as resources (its KvrResourceTable, platform/res/ResourceTable.h)
// and tells its language through ResourceGetLangID. Four more entries are optional; the
// binder looks each up by name and uses a default when it is missing. The binder and every
// resource plug-in compile this one header.
//
// Design notes:
// (1) Every entry is extern "C" with the layer's pointer-sized handles. VoxentrySet is given
//     an edit window, so it takes an HWND, never an int that would cut the pointer.
// (2) A plug-in without ResourceGetLangID has language 0 and is chosen only when any
//     language will do.
// (3) The entries run on the program's UI thread.
#pragma once

#include "platform/Locale.h"
#include "platform/WinTypes.h"

static_assert(sizeof(HWND) == sizeof(void*), "a window handle must carry a whole pointer");
static_assert(sizeof(HMODULE) == sizeof(void*), "a module handle must carry a whole pointer");

extern "C" {

/// The language of the plug-in's texts (the English plug-in: 1033).
LANGID ResourceGetLangID(void);
/// Optional: starts the plug-in's voice entry for `window`, which receives `message`. A
/// text for the program to speak is posted as `message` with `param` and the text as the
/// queue's own copy (kelm::ui::PostMessageText), so the plug-in may free its buffer at once;
/// the window reads it only while it handles the message.
int VoxentryOpen(HWND window, int param, UINT message);
/// Optional: ends what VoxentryOpen started.
int VoxentryClose(void);
/// Optional: the edit window the voice entry writes into.
int VoxentrySet(HWND edit);
/// Optional: the id of the plug-in string that replaces `text` when spoken; 0 for none.
UINT GetReplaceID(const char* text);

}  // extern "C"

/// The binder's pointer type of each entry.
typedef decltype(&ResourceGetLangID) PFN_ResourceGetLangID;
typedef decltype(&VoxentryOpen) PFN_VoxentryOpen;
typedef decltype(&VoxentryClose) PFN_VoxentryClose;
typedef decltype(&VoxentrySet) PFN_VoxentrySet;
typedef decltype(&GetReplaceID) PFN_GetReplaceID;
