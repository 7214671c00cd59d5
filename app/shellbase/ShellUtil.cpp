/*
 * Helpers for the program's own file, disk state, folders, path text, field splitting and version
 * texts. They share no mutable state, so no order of calls is needed, and failures come back as
 * FALSE, 0 or 1, or an empty text. The character walks advance by Cp932CharLength, so their
 * comparisons see only the first byte of each character. IsDiskFull interprets the number
 * GetDiskFreeBytes reads, and GetAppTitleVersion puts the title before what GetFileVersionText
 * formats.
 */
#include "app/shellbase/ShellUtil.h"

#include <algorithm>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/WinFile.h"
#include "platform/res/Resource.h"

namespace {

constexpr ULONGLONG kDiskFullBytes = 0xB00000;  // 11 MiB
constexpr size_t kMaxPath = 260;

// The test against INVALID_FILE_ATTRIBUTES must stay: that value has all bits set, so a missing
// path would otherwise seem to carry the directory bit.
bool IsFolder(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::string GetProgramFolderFile(const char* name)
{
    std::vector<char> path(1024);
    for (;;) {
        const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A result that reaches the last byte may have been cut, so it is asked for again with
        // twice the room: with 1024 bytes a length of 1022 is accepted, while 1023 or 1024 leads
        // to a try with 2048.
        if (length < path.size() - 1)
            return kelm::platform::JoinPath(kelm::platform::FolderOfPath(std::string_view(path.data(), length)), name);
        path.resize(path.size() * 2);
    }
}

BOOL GetDiskFreeBytes(LPCSTR folder, ULONGLONG* freeBytes) noexcept
{
    ULARGE_INTEGER toCaller{};
    if (!GetDiskFreeSpaceExA(folder, &toCaller, nullptr, nullptr)) return FALSE;
    if (freeBytes) *freeBytes = toCaller.QuadPart;
    return TRUE;
}

// A failed query counts as full, so callers stop writing rather than go on blindly. The limit
// itself is full too: 11534336 bytes give 1, 11534337 give 0.
int IsDiskFull(LPCSTR folder) noexcept
{
    ULONGLONG freeBytes = 0;
    if (!GetDiskFreeBytes(folder, &freeBytes)) return 1;
    return freeBytes <= kDiskFullBytes ? 1 : 0;
}

BOOL GetFileSize64(LPCSTR path, ULONGLONG* size) noexcept
{
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA(path, &found);
    if (search == INVALID_HANDLE_VALUE) return FALSE;
    FindClose(search);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    if (size) *size = (static_cast<ULONGLONG>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    return TRUE;
}

int IsFileInUse(LPCSTR path) noexcept
{
    // Share mode 0 asks for sole access, so the open fails while another handle to the file
    // exists. The answer holds just for this moment, since the handle is closed again at once.
    const HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return 0;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
}

// Builds the path up one element at a time, with "/" between elements: "C:\a\b" goes through "C:",
// "C:/a" and "C:/a/b". Empty elements from doubled or trailing separators are skipped. Folders
// made before a failure are left in place.
BOOL CreateFolderPath(LPCSTR path) noexcept
{
    if (path == nullptr || *path == '\0') return FALSE;
    const std::string_view text(path);
    std::string built;
    size_t start = 0;
    if (kelm::platform::IsPathSeparator(text[0])) {
        built = "/";
        start = 1;
    }
    for (const std::string_view element : kelm::platform::SplitAtSeparators(text.substr(start))) {
        if (element.empty()) continue;
        const bool drive = element.size() == 2 && element[1] == ':' && built.empty();
        if (!built.empty() && built.back() != '/') built += '/';
        built += element;
        if (drive || IsFolder(built)) continue;
        // Creation also fails when another thread or process made the folder after the first test,
        // so a second look decides whether it is a real failure.
        if (!CreateDirectoryA(built.c_str(), nullptr) && !IsFolder(built)) return FALSE;
    }
    return IsFolder(built) ? TRUE : FALSE;
}

void CutLastPathElement(CString& path, char separator)
{
    std::string text(static_cast<LPCSTR>(path), path.GetLength());
    // The last separator that starts a character, and whether one ends the text.
    size_t last = std::string::npos, before = std::string::npos;
    // The walk has to go forward from the start, because a byte can be told to be a trail byte
    // only from the characters before it.
    for (size_t i = 0; i < text.size(); i += kelm::platform::Cp932CharLength(text, i)) {
        if (text[i] == separator) {
            before = last;
            last = i;
        }
    }
    // With "a\" the one separator is also the trailing one, so `before` is still npos and the path
    // becomes empty.
    if (last != std::string::npos && last + 1 == text.size()) last = before;  // drop one trailing separator
    text = last == std::string::npos ? std::string() : text.substr(0, last + 1);
    path = CString(text.c_str());
}

int ReplacePathChar(CString& path, char from, char to)
{
    // One byte replaces one byte, so the length before the change is also the length after it; 260
    // bytes pass, 261 do not.
    if (static_cast<size_t>(path.GetLength()) > kMaxPath) return 0;
    std::string text(static_cast<LPCSTR>(path), path.GetLength());
    for (size_t i = 0; i < text.size(); i += kelm::platform::Cp932CharLength(text, i))
        if (text[i] == from) text[i] = to;
    path = CString(text.c_str());
    return 1;
}

int SplitString(LPCSTR text, std::vector<CString>& fields, char separator)
{
    fields.clear();
    if (text == nullptr) return 0;
    const std::string_view all(text);
    auto next = [&](size_t i) { return i + kelm::platform::Cp932CharLength(all, i); };
    size_t i = 0;
    while (i < all.size()) {
        if (all[i] == separator) {
            i = next(i);
            continue;
        }
        // A quote counts only at the start of a field. With ',' as separator, a,,"b,c",d gives a |
        // b,c | d, while a"b,c gives a"b | c. An empty pair of quotes yields an empty field, which
        // a run of separators does not.
        const bool quoted = all[i] == '"';
        const char end = quoted ? '"' : separator;
        if (quoted) i = next(i);
        const size_t start = i;
        while (i < all.size() && all[i] != end) i = next(i);
        fields.emplace_back(std::string(all.substr(start, std::min(i, all.size()) - start)).c_str());
        if (quoted && i < all.size()) i = next(i);  // past the closing quote
    }
    return static_cast<int>(fields.size());
}

CString GetFileVersionText()
{
    std::vector<char> path(1024);
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size() - 1) return CString();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.data(), &handle);
    if (size == 0) return CString();
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA(path.data(), handle, size, block.data())) return CString();
    LPVOID value = nullptr;
    UINT valueLength = 0;
    // The root block "\" holds the fixed version record. `value` points into `block`, so the block
    // must live until the text is formatted.
    if (!VerQueryValueA(block.data(), "\\", &value, &valueLength) || valueLength < sizeof(VS_FIXEDFILEINFO))
        return CString();
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    CString text;
    text.Format("%d.%02d.%02d.%02d", static_cast<int>(HIWORD(fixed->dwFileVersionMS)),
                static_cast<int>(LOWORD(fixed->dwFileVersionMS)), static_cast<int>(HIWORD(fixed->dwFileVersionLS)),
                static_cast<int>(LOWORD(fixed->dwFileVersionLS)));
    return text;
}

CString GetAppTitleVersion()
{
    // 32 bytes and the terminator; the zeros make the title an empty text if nothing is loaded.
    char title[33] = {};
    LoadStringA(nullptr, IDS_APP_TITLE, title, sizeof title);
    const CString version = GetFileVersionText();
    if (version.IsEmpty()) return CString(title);
    CString text;
    text.Format("%s %s", title, static_cast<LPCSTR>(version));
    return text;
}
