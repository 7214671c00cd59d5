#include "lib/daisy/DaisyPath.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace kelm::daisy {

std::string WithSlashes(std::string_view cp932)
{
    std::string result(cp932);
    for (size_t i = 0; i < result.size(); i += kelm::platform::Cp932CharLength(result, i)) {
        if (result[i] == '\\') result[i] = '/';
    }
    return result;
}

std::string FolderPart(std::string_view path)
{
    const size_t separator = kelm::platform::FindLastPathSeparator(path);
    return separator == std::string_view::npos ? std::string() : std::string(path.substr(0, separator + 1));
}

namespace {

// Splits a relative reference into its parts, dropping "." and empty parts and letting
// ".." remove the part before it; false when ".." would climb above the start.
bool CleanParts(const std::string& reference, std::vector<std::string>& parts)
{
    size_t start = 0;
    while (start <= reference.size()) {
        size_t end = reference.find('/', start);
        if (end == std::string::npos) end = reference.size();
        const std::string part = reference.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return true;
}

}  // namespace

bool ReferenceInsideFolder(std::string_view folder, std::string_view path, std::string& reference)
{
    reference.clear();
    const std::string folderText = WithSlashes(folder);
    const std::string pathText = WithSlashes(path);
    if (folderText.empty() || pathText.empty() || folderText[0] != '/' || pathText[0] != '/') return false;
    std::vector<std::string> folderParts;
    std::vector<std::string> pathParts;
    if (!CleanParts(folderText, folderParts) || !CleanParts(pathText, pathParts)) return false;
    if (pathParts.size() <= folderParts.size() ||
        !std::equal(folderParts.begin(), folderParts.end(), pathParts.begin()))
        return false;
    for (size_t i = folderParts.size(); i < pathParts.size(); ++i) {
        if (!reference.empty()) reference += '/';
        reference += pathParts[i];
    }
    return true;
}

LPCSTR DescribeBookPathError(BookPathError error) noexcept
{
    switch (error) {
    case BookPathError::None:
        return "no error";
    case BookPathError::Empty:
        return "no file name";
    case BookPathError::Absolute:
        return "an absolute path";
    case BookPathError::DrivePrefix:
        return "a drive or scheme prefix";
    case BookPathError::OutsideBook:
        return "a path outside the book folder";
    case BookPathError::NotFound:
        return "not found";
    case BookPathError::NotRegularFile:
        return "not a regular file";
    case BookPathError::TooLong:
        return "a path that is too long";
    }
    return "unknown error";
}

bool EndsWithSeparator(std::string_view cp932) noexcept
{
    const size_t last = kelm::platform::FindLastPathSeparator(cp932);
    return !cp932.empty() && last == cp932.size() - 1;
}

bool JoinPath(LPCSTR folder, LPCSTR name, LPSTR out, size_t outSize) noexcept
{
    const std::string_view folderText = folder ? folder : "";
    const std::string_view nameText = name ? name : "";
    const bool addSeparator = !folderText.empty() && !EndsWithSeparator(folderText);
    const size_t length = folderText.size() + (addSeparator ? 1 : 0) + nameText.size();
    if (!out || length >= outSize) {
        if (out && outSize > 0) out[0] = '\0';
        return false;
    }
    std::memcpy(out, folderText.data(), folderText.size());
    size_t at = folderText.size();
    if (addSeparator) out[at++] = '/';
    std::memcpy(out + at, nameText.data(), nameText.size());
    out[length] = '\0';
    return true;
}

LPCSTR FileNamePart(LPCSTR path) noexcept
{
    if (!path) return "";
    const size_t separator = kelm::platform::FindLastPathSeparator(path);
    return separator == std::string_view::npos ? path : path + separator + 1;
}

std::string AbsoluteFolderOf(std::string_view path)
{
    std::string absolute(path);
    if (absolute.empty() || (absolute[0] != '/' && absolute[0] != '\\')) {
        char current[MAX_PATH] = "";
        const DWORD length = GetCurrentDirectoryA(sizeof current, current);
        absolute = (length > 0 && length < sizeof current ? std::string(current) + "/" : std::string("/")) + absolute;
    }
    const size_t separator = kelm::platform::FindLastPathSeparator(absolute);
    return absolute.substr(0, separator + 1);
}

BookPathError ResolveBookReference(LPCSTR bookFolder, LPCSTR reference, CString& resolved)
{
    resolved.Empty();
    const std::string cleaned = WithSlashes(reference ? reference : "");
    if (cleaned.empty()) return BookPathError::Empty;
    if (cleaned[0] == '/') return BookPathError::Absolute;
    if (cleaned.substr(0, cleaned.find('/')).find(':') != std::string::npos) return BookPathError::DrivePrefix;

    std::vector<std::string> parts;
    if (!CleanParts(cleaned, parts)) return BookPathError::OutsideBook;
    if (parts.empty()) return BookPathError::Empty;
    std::string relative;
    for (const std::string& part : parts) relative += (relative.empty() ? "" : "/") + part;

    char joined[MAX_PATH];
    if (!JoinPath(bookFolder, relative.c_str(), joined, sizeof joined)) return BookPathError::TooLong;

    std::string realFolder;
    std::string realTarget;
    if (!kelm::platform::GetRealPath(bookFolder, realFolder) || !kelm::platform::GetRealPath(joined, realTarget))
        return BookPathError::NotFound;
    // A link inside the book may lead anywhere; only where it ends counts.
    if (realFolder != "/") realFolder += '/';
    if (realTarget.compare(0, realFolder.size(), realFolder) != 0) return BookPathError::OutsideBook;
    // Never opened to find out: a FIFO would block the reader for ever.
    if (kelm::platform::GetPathKind(joined) != kelm::platform::PathKind::File) return BookPathError::NotRegularFile;
    resolved = joined;
    return BookPathError::None;
}

}  // namespace kelm::daisy
