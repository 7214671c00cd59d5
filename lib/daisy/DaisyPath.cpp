/*
 * Builds and checks paths between a book's folder and its files, leaving the splitting of CP932
 * text to the platform layer. ResolveBookReference goes from cheap to costly: it judges the
 * reference as text, joins it to the folder through JoinPath, and only then asks the disk where
 * the result really ends and what kind of file it is. ReferenceInsideFolder goes the other way,
 * from two absolute paths to a relative reference, by text alone.
 */
#include "lib/daisy/DaisyPath.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "platform/CodePage.h"

namespace kelm::daisy {

bool ReferenceInsideFolder(std::string_view folder, std::string_view path, std::string& reference)
{
    reference.clear();
    const kelm::platform::LexicalPath from = kelm::platform::ParseLexicalPath(folder);
    const kelm::platform::LexicalPath to = kelm::platform::ParseLexicalPath(path);
    if (!from.absolute || !to.absolute || from.climbs != 0 || to.climbs != 0) return false;
    // Whole parts are compared, so "/a/bc/x" is not inside "/a/b", while "/a/b/c/ncc.html" gives
    // "c/ncc.html". The size test must come first, as std::equal reads as many parts of the path
    // as the folder has.
    if (to.parts.size() <= from.parts.size() || !std::equal(from.parts.begin(), from.parts.end(), to.parts.begin()))
        return false;
    reference = *kelm::platform::RelativeReference(folder, path);  // both absolute: always a way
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

bool JoinPath(LPCSTR folder, LPCSTR name, LPSTR out, size_t outSize) noexcept
{
    if (!out) return false;
    try {
        const std::string joined = kelm::platform::JoinPath(folder ? folder : "", name ? name : "");
        // Strictly less, to leave room for the NUL: a buffer of 10 bytes takes a path of 9.
        // Running out of memory ends like a path that does not fit, since no exception may leave a
        // noexcept function.
        if (joined.size() < outSize) {
            std::memcpy(out, joined.c_str(), joined.size() + 1);
            return true;
        }
    } catch (const std::bad_alloc&) {
    }
    if (outSize > 0) out[0] = '\0';
    return false;
}

LPCSTR FileNamePart(LPCSTR path) noexcept
{
    if (!path) return "";
    return path + kelm::platform::FolderOfPath(path).size();
}

std::string AbsoluteFolderOf(std::string_view path)
{
    std::string absolute(path);
    if (absolute.empty() || !kelm::platform::IsPathSeparator(absolute[0])) {
        char current[MAX_PATH] = "";
        const DWORD length = GetCurrentDirectoryA(sizeof current, current);
        // GetCurrentDirectoryA answers 0 on failure and the size it needs when the buffer is too
        // small; both fall back to the root. In "/home", "book/ncc.html" becomes
        // "/home/book/ncc.html" and the result is "/home/book/".
        absolute = (length > 0 && length < sizeof current ? std::string(current) + "/" : std::string("/")) + absolute;
    }
    return std::string(kelm::platform::FolderOfPath(absolute));
}

BookPathError ResolveBookReference(LPCSTR bookFolder, LPCSTR reference, CString& resolved)
{
    resolved.Empty();
    const std::string_view given = reference ? reference : "";
    if (given.empty()) return BookPathError::Empty;
    if (kelm::platform::IsPathSeparator(given[0])) return BookPathError::Absolute;
    // Only the first part is searched, so "c:x" is refused here but "a/b:c" goes on.
    if (kelm::platform::SplitAtSeparators(given).front().find(':') != std::string_view::npos)
        return BookPathError::DrivePrefix;

    const kelm::platform::LexicalPath parsed = kelm::platform::ParseLexicalPath(given);
    // Tested before the empty check, so ".." is reported as leaving the book, while "a/.." names
    // the folder itself and counts as Empty.
    if (parsed.climbs != 0) return BookPathError::OutsideBook;
    if (parsed.parts.empty()) return BookPathError::Empty;
    const std::string relative = kelm::platform::NormalisePath(given);

    char joined[MAX_PATH];
    if (!JoinPath(bookFolder, relative.c_str(), joined, sizeof joined)) return BookPathError::TooLong;

    std::string realFolder;
    std::string realTarget;
    if (!kelm::platform::GetRealPath(bookFolder, realFolder) || !kelm::platform::GetRealPath(joined, realTarget))
        return BookPathError::NotFound;
    // A link inside the book may lead anywhere; only where it ends counts.
    if (realFolder != "/") realFolder += '/';
    // The closing slash keeps "/books/ab/x" from passing as inside "/books/a". The root already
    // ends in one, and a second would match no real path.
    if (realTarget.compare(0, realFolder.size(), realFolder) != 0) return BookPathError::OutsideBook;
    // Never opened to find out: a FIFO would block the reader for ever.
    if (kelm::platform::GetPathKind(joined) != kelm::platform::PathKind::File) return BookPathError::NotRegularFile;
    resolved = joined;
    return BookPathError::None;
}

}  // namespace kelm::daisy
