// The user dictionary editor's second page, "ユーザ辞書の変換" (template 100): a user
// dictionary of the store written as a text file, and a text file of the user folder built
// into a user dictionary (DictText.h), each with its progress bar, save dialog and
// overwrite question. Internal to the editor (DictEditor.cpp).
//
// Design notes:
// (1) Text to dictionary runs only while no other process holds the store ("他のプログラムで
//     使用中です。" otherwise, nothing changed). This process's opens are closed around it and
//     made again with the folders in force before, however it ends, so the store maps the
//     new file.
// (2) The lists are filled when the page is made and after every conversion; the text
//     list holds the "*.txt" files (names matched without case) whose first line is the
//     dictionary text header, and its button is enabled only while it holds one.
// UI thread only.
#pragma once

#include <memory>

#include "platform/ui/PropertySheet.h"

namespace kelm::speech {

/// The page, for the editor's sheet.
std::unique_ptr<CPropertyPage> MakeDictConvertPage();

}  // namespace kelm::speech
