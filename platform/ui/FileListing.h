// What the open and save dialogs share: the caller's filter split into its entries, a
// folder listed (folders first, then the files the entry's patterns match) and the paths
// the dialogs walk. The plain dialogs (GetOpenFileNameA, GetSaveFileNameA) and the
// program's speaking file dialog both list through here. Paths are "/"-separated CP932.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WinTime.h"

namespace kelm::ui {

/// One entry of an OPENFILENAMEA filter: what the types list shows and its patterns
/// (";"-separated, "?" one character, "*" any run; case ignored).
struct FileFilter {
    std::string description;
    std::string patterns;
};

/// The entries of a filter: pairs of texts each ending in a NUL, the list ending at the
/// first empty text (a missing double NUL ends it at the first empty one); a description
/// without patterns shows every file. Never empty: no entry gives one showing every file.
std::vector<FileFilter> ParseFileFilter(const char* filter);

/// Whether `name` matches one of `patterns` (";"-separated, blanks around each ignored),
/// case ignored, a CP932 pair one character; "*.*" matches every name.
bool MatchesFilePatterns(std::string_view name, std::string_view patterns);

/// A folder's entry.
struct FileEntry {
    std::string name;  // CP932
    bool folder = false;
    uint64_t size = 0;
    FILETIME lastWrite{};
};

/// The folders of `folder`, then its files matching `patterns`, each sorted by name (case
/// ignored, names beginning with "." after the others); "." and ".." are left out. A
/// folder that cannot be read lists nothing.
std::vector<FileEntry> ListFolderEntries(const std::string& folder, std::string_view patterns);

/// An absolute, normalised folder: a relative one is taken from the current folder.
std::string AbsoluteFolder(std::string_view folder);
/// `name` (absolute, or relative to `folder`) as a normalised path.
std::string ResolvePath(const std::string& folder, std::string_view name);
/// The folder holding `folder`; the root for the root.
std::string ParentFolder(const std::string& folder);
/// The folders from the root down to `folder` ("/", "/home", "/home/user").
std::vector<std::string> FolderLevels(const std::string& folder);
bool PathExists(const std::string& path);
bool IsFolderPath(const std::string& path);

}  // namespace kelm::ui
