// The user dictionary editor: the modal sheet "音声辞書編集" that VMDictEditEx runs, with
// its word page (template 101 of the library's own resources) and the text conversion page
// (DictConvertPage.h). The word page: look a word up in the open
// dictionaries, hear it, step through the headwords, learn it into a user dictionary with
// its part of speech, or delete it. Every message is shown and spoken by the page's own
// synthesis port in half-width katakana.
//
// Design notes:
// (1) The page works on the store as it is open (DictStore); it opens and closes nothing
//     of it. Words go in and out through the user dictionary API (UserDict.h); what the
//     fields mean as a word is DictEditorWord.h.
// (2) Learning keeps the word's other readings: the new reading goes first and replaces
//     one with the same text. Deleting removes the reading whose part of speech, kind and
//     text match, and the line with its last reading.
// (3) The page's port (VMOpen(page, 0)) is closed, the input method's state put back and
//     the bitmaps freed when the page's window goes, however the sheet ended.
// UI thread only.
#pragma once

#include "platform/WinTypes.h"

namespace kelm::speech {

/// Runs the editor modally over `owner` with `word` (CP932) in its headword field: IDOK or
/// IDCANCEL as the sheet ended, -1 when its templates are not in the module this code is
/// linked into (traced).
INT_PTR RunDictEditor(HWND owner, const char* word);

}  // namespace kelm::speech
