// Disk, file, path and text functions the program's windows, dialogs and workers share, and
// the program's version texts. Texts and paths are CP932 and walked by characters, so the
// 0x5C or 0x7C trail byte of a double-byte character is never taken for a separator.
#pragma once

#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/WinTypes.h"

/// `name` in the program's folder (CP932); empty when the program's path is unknown.
std::string GetProgramFolderFile(const char* name);

/// 1 when the bytes free to the caller on the disk of `folder` are at most 11 MiB
/// (0xB00000), or when the disk cannot be asked; else 0.
int IsDiskFull(LPCSTR folder) noexcept;
/// The bytes free to the caller on the disk of `folder`; FALSE when the disk cannot be asked.
BOOL GetDiskFreeBytes(LPCSTR folder, ULONGLONG* freeBytes) noexcept;
/// The size of the first file matching `path` (wildcards allowed); FALSE when none matches.
BOOL GetFileSize64(LPCSTR path, ULONGLONG* size) noexcept;
/// 1 when opening the file exclusively fails with a sharing violation (someone has it open),
/// else 0 (also for a missing file).
int IsFileInUse(LPCSTR path) noexcept;
/// Creates every missing folder along `path` ("/" or "\" separated; a drive part such as
/// "C:" is skipped). TRUE when the whole path then exists as a folder.
BOOL CreateFolderPath(LPCSTR path) noexcept;

/// Drops one trailing `separator`, cuts after the last `separator` left and ends the path
/// with it ("a\b\c\" -> "a\b\"); a path without one becomes empty.
void CutLastPathElement(CString& path, char separator);
/// Replaces every character `from` by `to`; 0 with the path unchanged when the result would
/// exceed 260 bytes (MAX_PATH), else 1.
int ReplacePathChar(CString& path, char from, char to);
/// Splits `text` into `fields` (cleared first) at runs of `separator`; a field opening with a
/// double quote runs to the next double quote (to the end when none closes it), quotes not
/// kept. Returns the field count.
int SplitString(LPCSTR text, std::vector<CString>& fields, char separator);

/// "%d.%02d.%02d.%02d" of the program file's fixed file version; empty without a version
/// resource.
CString GetFileVersionText();
/// The application title (string 57344, at most 32 bytes, cut at a character boundary) and
/// the version text joined by a blank; the title alone without a version.
CString GetAppTitleVersion();

/// The resource id of the application title.
inline constexpr UINT IDS_APP_TITLE = 57344;
