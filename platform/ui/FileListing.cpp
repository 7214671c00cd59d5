// The open and save dialogs' folders, filters and paths (platform/ui/FileListing.h).
#include "platform/ui/FileListing.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "platform/WinFile.h"

namespace kelm::ui {

// Supplies the file dialogs with filters, folder listings and resolved paths, keeping no state
// between calls. The filter string is read as pairs of zero-terminated strings, description then
// patterns, up to an empty description, and at least one filter comes back, so callers may index
// the result without a check for empty. ListFolderEntries applies the chosen patterns to files
// only, so folders stay reachable under any filter. The path functions join a name to a folder and
// normalise the result, which lets the dialog pass what was typed straight on to the existence
// checks.
std::vector<FileFilter> ParseFileFilter(const char* filter)
{
    std::vector<FileFilter> filters;
    const char* at = filter;
    while (at && *at) {
        FileFilter entry;
        entry.description = at;
        at += entry.description.size() + 1;
        // A description with nothing after it gets "*". The pointer then stays on the closing
        // empty string, which ends the loop instead of stepping past it.
        entry.patterns = *at ? at : "*";
        if (*at) at += entry.patterns.size() + 1;
        filters.push_back(std::move(entry));
    }
    if (filters.empty()) filters.push_back(FileFilter{"*", "*"});
    return filters;
}

namespace {

/// The length of the CP932 character at `at`.
size_t CharAt(std::string_view text, size_t at) { return kelm::platform::Cp932CharLength(text, at); }

bool SameChar(std::string_view name, size_t at, size_t length, std::string_view pattern, size_t patternAt)
{
    // Whole characters are compared, so a single byte never matches half of a two-byte character.
    if (CharAt(pattern, patternAt) != length) return false;
    if (length == 1) return kelm::platform::AsciiLower(name[at]) == kelm::platform::AsciiLower(pattern[patternAt]);
    // Two-byte characters must match byte for byte; case is ignored for single-byte ones only.
    return name.substr(at, length) == pattern.substr(patternAt, length);
}

bool Matches(std::string_view name, std::string_view pattern)
{
    // Taken as "everything", so names without a dot, such as "Makefile", match too.
    if (pattern == "*.*") return true;
    // Greedy matching with one step back to the last "*".
    size_t at = 0, patternAt = 0;
    // The pattern position just after the last "*", and the name position where the text after
    // that star is currently tried.
    size_t starPattern = std::string_view::npos, starName = 0;
    while (at < name.size()) {
        const size_t length = CharAt(name, at);
        if (patternAt < pattern.size() && pattern[patternAt] == '*') {
            starPattern = ++patternAt;
            starName = at;
        } else if (patternAt < pattern.size() && (pattern[patternAt] == '?' || SameChar(name, at, length, pattern, patternAt))) {
            // A "?" is one byte in the pattern but takes a whole character of the name, be it one
            // byte or two.
            patternAt += pattern[patternAt] == '?' ? 1 : length;
            at += length;
        } else if (starPattern != std::string_view::npos) {
            // The star takes one more character and the rest is tried again. With "*.txt" and
            // "a.b.txt", the first dot matches but "b" is not "t", so the try moves on until the
            // dot at 3 fits and the name ends with the pattern.
            patternAt = starPattern;
            starName += CharAt(name, starName);
            at = starName;
        } else {
            return false;
        }
    }
    while (patternAt < pattern.size() && pattern[patternAt] == '*') ++patternAt;
    // Once the name is used up, only stars may be left over in the pattern, as they can stand for
    // nothing.
    return patternAt == pattern.size();
}

}  // namespace

bool MatchesFilePatterns(std::string_view name, std::string_view patterns)
{
    size_t start = 0;
    // The "<=" lets an empty last piece through harmlessly, and after the last piece start is size
    // + 1, which ends the loop.
    while (start <= patterns.size()) {
        size_t end = patterns.find(';', start);
        if (end == std::string_view::npos) end = patterns.size();
        std::string_view pattern = patterns.substr(start, end - start);
        while (!pattern.empty() && pattern.front() == ' ') pattern.remove_prefix(1);
        while (!pattern.empty() && pattern.back() == ' ') pattern.remove_suffix(1);
        // Empty pieces, as in "*.txt;;*.doc", match nothing, and an empty pattern list therefore
        // matches no file.
        if (!pattern.empty() && Matches(name, pattern)) return true;
        start = end + 1;
    }
    return false;
}

std::vector<FileEntry> ListFolderEntries(const std::string& folder, std::string_view patterns)
{
    std::vector<FileEntry> folders, files;
    WIN32_FIND_DATAA found{};
    // Asks for every name and filters below, because a pattern given here would drop folders as
    // well. A folder that cannot be opened gives an empty list.
    const HANDLE handle = FindFirstFileA(kelm::platform::JoinPath(folder, "*").c_str(), &found);
    if (handle != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                folders.push_back(FileEntry{name, true, 0, found.ftLastWriteTime});
            } else if (MatchesFilePatterns(name, patterns)) {
                // The size comes in two 32-bit halves; the cast before the shift keeps the high
                // one, so high 1 and low 0 give 4294967296.
                const uint64_t size = (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
                files.push_back(FileEntry{name, false, size, found.ftLastWriteTime});
            }
        } while (FindNextFileA(handle, &found));
        FindClose(handle);
    }
    // By name, the hidden ones (a leading ".") after the others, as Linux file choosers list
    // them: a user walking the list meets the folders they look for first.
    const auto byName = [](const FileEntry& left, const FileEntry& right) {
        const bool leftHidden = left.name.starts_with('.'), rightHidden = right.name.starts_with('.');
        // When only one name is hidden, left comes first exactly if right is the hidden one.
        if (leftHidden != rightHidden) return rightHidden;
        const int order = kelm::platform::CompareNoCase(left.name, right.name);
        // Names that differ only in case fall back to byte order, so their order does not depend
        // on how the folder was read.
        return order != 0 ? order < 0 : left.name < right.name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

std::string AbsoluteFolder(std::string_view folder)
{
    std::string path(folder);
    // An empty or relative folder is taken from the current directory.
    if (path.empty() || !kelm::platform::IsPathSeparator(path[0])) {
        char current[MAX_PATH * 4] = {};
        GetCurrentDirectoryA(sizeof current, current);
        path = kelm::platform::JoinPath(current, path);
    }
    return kelm::platform::NormalisePath(path);
}

std::string ResolvePath(const std::string& folder, std::string_view name)
{
    // A name that starts with a separator is already a full path, so the folder is ignored.
    if (!name.empty() && kelm::platform::IsPathSeparator(name[0])) return kelm::platform::NormalisePath(name);
    return kelm::platform::NormalisePath(kelm::platform::JoinPath(folder, name));
}

std::string ParentFolder(const std::string& folder)
{
    if (folder == "/") return folder;
    std::string parent(kelm::platform::FolderOfPath(folder));
    // A folder directly under the root, such as "/usr", has an empty folder part, which stands for
    // the root.
    return parent.empty() ? std::string("/") : kelm::platform::NormalisePath(parent);
}

std::vector<std::string> FolderLevels(const std::string& folder)
{
    // "/usr/lib" gives "/", "/usr" and "/usr/lib". Empty parts are skipped, so leading, doubled or
    // trailing separators add no level.
    std::vector<std::string> levels{"/"};
    std::string path;
    for (const std::string_view part : kelm::platform::SplitAtSeparators(folder)) {
        if (part.empty()) continue;
        path += "/";
        path += part;
        levels.push_back(path);
    }
    return levels;
}

// True for folders as well as files.
bool PathExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFolderPath(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit among them, so a missing path
    // must be ruled out first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace kelm::ui
