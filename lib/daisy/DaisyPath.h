// Paths of DAISY books on Linux. Books name their files relative to their own folder, and
// a book may come from anywhere (a disc, a download), so every reference read from one is
// checked before it is opened: it must stay inside the book folder and name a regular
// file. Names are CP932 bytes; the text rules (separators found by walking characters, so
// the 0x5C trail byte of 表 or ソ is never taken for "\"; "." and "..") are those of
// platform/CodePage.h, on which these add what needs the disk.
//
// Whether two names are one file is decided by identity (device and inode), never by
// comparing text: kelm::platform::IsSameFile in platform/WinFile.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/CString.h"
#include "platform/WinFile.h"
#include "platform/WinTypes.h"

namespace kelm::daisy {

/// Why a reference read from a book was refused.
enum class BookPathError {
    None,
    Empty,           ///< no name, or a name that is only the folder itself ("", ".", "a/..")
    Absolute,        ///< starts with "/" or "\"
    DrivePrefix,     ///< "C:", "c:x" or a scheme such as "http:" before the first separator
    OutsideBook,     ///< climbs out with "..", or a link leads outside the book folder
    NotFound,        ///< the book folder or the named file does not exist
    NotRegularFile,  ///< a folder, FIFO, socket or device
    TooLong,         ///< the joined path would not fit MAX_PATH bytes: refused, never cut
};

/// A short English description of an error, for traces.
LPCSTR DescribeBookPathError(BookPathError error) noexcept;

/// kelm::platform::JoinPath into a fixed buffer: out (outSize bytes with the NUL) gets
/// folder + "/" + name. Returns false, with out emptied (when outSize > 0), when the
/// result does not fit: never a cut path.
[[nodiscard]] bool JoinPath(LPCSTR folder, LPCSTR name, LPSTR out, size_t outSize) noexcept;

/// The part after the last "/" or "\" of a CP932 path (all of it when there is none), as a
/// pointer into the path: kelm::platform::NameOfPath for C strings.
LPCSTR FileNamePart(LPCSTR path) noexcept;

/// The folder part of a file's path (up to its last "/" or "\", kept), made absolute: a
/// relative path is taken from the current folder, as the file layer would open it.
std::string AbsoluteFolderOf(std::string_view path);

/// Resolves a reference read from a book (an NCC href or SMIL src without its "#"
/// fragment, a disc-page link) against the book's folder. "\" counts as "/"; "." parts
/// are dropped and ".." may not climb above the folder. The result, folder + "/" + the
/// cleaned reference, must exist, lie inside the folder once every link is followed, and
/// be a regular file. On success resolved holds it; otherwise resolved is emptied. The
/// check and a later open are two steps: a book folder that changes in between is not
/// guarded against.
[[nodiscard]] BookPathError ResolveBookReference(LPCSTR bookFolder, LPCSTR reference, CString& resolved);

/// The reference that leads from an absolute folder to an absolute path inside it: the
/// path's parts below the folder joined with "/" ("a/b/ncc.html"). Both are read as text
/// ("\" as "/", "." parts dropped, ".." removing the part before it, names compared
/// exactly); nothing is looked up on disk. False, with reference emptied, when either is
/// not absolute, ".." climbs above the root, or the path is the folder itself or lies
/// outside it.
[[nodiscard]] bool ReferenceInsideFolder(std::string_view folder, std::string_view path, std::string& reference);

}  // namespace kelm::daisy
