// The index pages of a folder or disc of books: "discinfo.html" for DAISY books and the
// program's own list page "KVRInfo.html" for projects. The library's page writer writes
// them; this decides which books go in, in which order and with which titles.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

class CDiscinfoAnalyze;
class CNormalCDWrite;
class IKelmAnalyze;

/// Writes one index page into the folder above the book folder that holds `path`.
/// `path` in: a path inside the book folder; out: the page written. `value` is the creator
/// flag of the page, `language` and `charset` go into its head. Entries:
/// - with `discBase` (the disc's drive text and ":/", read through `writer`): the books of
///   the folder and those on the disc, DAISY page (navigation file "ncc.html");
/// - else with `pageName`: the projects of the folder, project list page ("Ncc.imdn");
/// - else only this book, DAISY page.
/// A read-only page is made writable first. 1 when the page was written, 0 when not.
int WriteDiscInfo(CString& path, LPCSTR title, int value, LPCSTR pageName, LPCSTR language, LPCSTR charset,
                  LPCSTR discBase, CNormalCDWrite* writer);
/// WriteDiscInfo with the default page name "discinfo.html".
int WriteDiscInfoHtml(CString& path, LPCSTR title, int value, LPCSTR language, LPCSTR charset, LPCSTR discBase,
                      CNormalCDWrite* writer);
/// After a book is built: "KVRInfo.html" (the projects of the parent folder), then
/// "discinfo.html" for the book. 1 when both were written.
int WriteBookInfoPages(LPCSTR bookPath, LPCSTR title, LPCSTR language, LPCSTR charset);

/// Adds to `page` every book of `baseFolder` (ending in "/") whose navigation file
/// `navigationName` gives a title: the folders an existing page `pageName` there lists,
/// then every subfolder, in the order of name length, then name without case; with
/// `discBase` and `writer`, then the folders of the disc's root that were not listed yet.
/// Only a folder name one level below the base is taken; anything else an old page names
/// is left out, traced. A folder whose book gives no title is left out.
void CollectDiscInfoTitles(CDiscinfoAnalyze& page, LPCSTR bookFolder, LPCSTR baseFolder, LPCSTR pageName,
                           LPCSTR navigationName, LPCSTR discBase, CNormalCDWrite* writer);
/// A book's title from its navigation file (for ".html" and ".htm" both endings are tried):
/// read through `writer` from the disc when one is given (the first 1,024 bytes only),
/// else parsed by `analyser`. The title is the system's text (CP932), its references
/// decoded. TRUE when a title was found.
BOOL GetNccTitle(IKelmAnalyze& analyser, LPCSTR path, CString& title, CNormalCDWrite* writer);
