/*
 * Serves Win32-style file calls over several media by sending each one to the medium that should
 * carry it out. Calls that take a path go through Route, which picks the medium and gives back the
 * path as that medium must see it. A stream opened or a search begun here is tagged with its
 * medium and returned as the handle, so later handle calls need no path and closing finds its way
 * back. The default medium and the registration list are static state shared by all callers:
 * Create has to run before registration or routing, and Delete ends both.
 */
#include "lib/media/CKelmFile.h"

#include <string_view>

#include "lib/book/CHrdList.h"
#include "lib/book/CProtoElement.h"
#include "lib/media/MediaCopy.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"

using kelm::media::IsValidStream;
using kelm::platform::FailWith;

namespace {

/// One registration: a routing prefix (lower case, "/" separators) and its medium.
class CMediaRegistration : public CProtoElement {
public:
    CMediaRegistration(const CString& prefix, IKelmMediaAccess* access) : m_strPrefix(prefix), m_pAccess(access) {}

    // Held in the RoutingKey form, so Route can compare it byte for byte with a path converted the
    // same way.
    CString m_strPrefix;
    // Borrowed: deleting the registration leaves the medium alive.
    IKelmMediaAccess* m_pAccess;
};

constexpr int kMaxPrefixBytes = 127;

/// The comparable form of a path or prefix: ASCII lower case, "\" as "/" (character-walking,
/// so a 0x5C trail byte stays).
CString RoutingKey(const CString& text)
{
    // For example "M:\Wave" becomes "m:/wave". Prefixes and paths must both pass through here, or
    // equal locations would compare as different.
    return CString(kelm::platform::AsciiLowerCase(kelm::platform::WithForwardSlashes(std::string_view(text))));
}

// Turns a handle back into its stream. The cast is right only because the opening calls return an
// IKelmFileStream pointer as the HANDLE; storing a pointer to a derived class there instead could
// give a wrong address here.
IKelmFileStream* StreamOf(HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<IKelmFileStream*>(handle);
}

/// call(stream) for a valid handle; `failure` (with ERROR_INVALID_HANDLE) otherwise.
template <class Result, class Call>
Result OnStream(HANDLE handle, Result failure, Call call)
{
    IKelmFileStream* stream = StreamOf(handle);
    // Result is deduced from the failure argument, so FALSE makes it an int and INVALID_FILE_SIZE
    // a DWORD, and what the call returns is converted to that type.
    return stream ? call(*stream) : failure;
}

/// Case-sensitive match with "*" as the only wildcard. A "*" first tries to match nothing
/// and, when the rest fails, one more character of the name (backtracking to the latest
/// "*" only, which is enough for a pattern whose only wildcard is "*").
bool MatchesPattern(std::string_view name, std::string_view pattern)
{
    size_t n = 0;
    size_t p = 0;
    size_t starPattern = std::string_view::npos;  // pattern index just after the latest "*" run
    size_t starName = 0;                          // name index that run is matched up to
    while (n < name.size()) {
        // p stands at the start of a character here, and "*" (0x2A) lies below the CP932 trail
        // byte range, so this is a real wildcard and not half of a character.
        if (p < pattern.size() && pattern[p] == '*') {
            while (p < pattern.size() && pattern[p] == '*') ++p;
            starPattern = p;
            starName = n;
            continue;
        }
        const size_t nameChar = kelm::platform::Cp932CharLength(name, n);
        if (p < pattern.size()) {
            const size_t patternChar = kelm::platform::Cp932CharLength(pattern, p);
            // Comparing the lengths first keeps a single byte from matching one half of a
            // double-byte character.
            if (nameChar == patternChar && name.substr(n, nameChar) == pattern.substr(p, patternChar)) {
                n += nameChar;
                p += patternChar;
                continue;
            }
        }
        if (starPattern == std::string_view::npos) return false;
        // Let the latest "*" swallow one more whole character and try again after it.
        starName += kelm::platform::Cp932CharLength(name, starName);
        // With name "abcb" and pattern "a*b", the "*" first matches nothing and "b" fits, but "cb"
        // is left over. The restart at "c" fails, the next one at the last "b" succeeds, and the
        // name is used up. Each restart moves starName forward, so the loop ends.
        n = starName;
        p = starPattern;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The name is used up, so the rest of the pattern may hold nothing but "*". An empty name thus
    // matches "" and "*", while "ab" does not match "abc".
    return p == pattern.size();
}

}  // namespace

IKelmMediaAccess* CKelmFile::m_pDefaultAccess = nullptr;
CHrdList* CKelmFile::m_pAccessList = nullptr;

// The object holds no state of its own. A second instance would replace the default medium of the
// first, and whichever is destroyed first clears the layer for both, so lifetimes must not
// overlap.
CKelmFile::CKelmFile(IKelmMediaAccess* defaultAccess)
{
    Create(defaultAccess);
}

CKelmFile::~CKelmFile()
{
    Delete();
}

void CKelmFile::Create(IKelmMediaAccess* defaultAccess)
{
    m_pDefaultAccess = defaultAccess;
    // Calling Create again changes the default medium but keeps the registrations made so far.
    if (!m_pAccessList) m_pAccessList = new CHrdList;
}

int CKelmFile::RegisterAccess(IKelmMediaAccess* access, LPCSTR prefix)
{
    if (!m_pAccessList || !access || !prefix) return 0;
    CString taken(prefix, static_cast<int>(kelm::platform::Cp932PrefixLength(prefix, kMaxPrefixBytes)));
    // The colon is looked for in the text already cut to the limit. "CDR:\Disc" is registered as
    // "cdr:", so what follows the colon plays no part in routing.
    const int colon = taken.Find(':');
    if (colon >= 0) taken = taken.Left(colon + 1);
    // Duplicates are accepted. Appending at the tail matters, because Route lets the earlier of
    // two equal prefixes win.
    m_pAccessList->AddTail(new CMediaRegistration(RoutingKey(taken), access));
    return 1;
}

void CKelmFile::Delete()
{
    if (m_pAccessList) {
        m_pAccessList->RemoveAll(1);  // deletes the registrations, never the media
        delete m_pAccessList;
        m_pAccessList = nullptr;
    }
    m_pDefaultAccess = nullptr;
}

IKelmMediaAccess* CKelmFile::Route(LPCSTR path, CString& routedPath)
{
    routedPath = path;
    // A missing list fails the call even for a path that the default medium would take, since the
    // list is what marks the layer as created.
    if (!m_pAccessList || !path) return FailWith(ERROR_PATH_NOT_FOUND, nullptr);
    // Drive A (and "0:") stand for drive D; ":" is never a CP932 trail byte.
    if (routedPath.GetLength() >= 2 && routedPath[1] == ':' &&
        (routedPath[0] == '0' || routedPath[0] == 'A' || routedPath[0] == 'a'))
        routedPath = "D" + routedPath.Mid(1);

    // Built after the drive has been replaced, so "A:\Song.wav" is compared as "d:/song.wav" and
    // finds a medium registered for "D:". The medium itself receives "D:\Song.wav" with its case
    // and separators unchanged.
    const CString routingKey = RoutingKey(routedPath);
    const std::string_view key(static_cast<LPCSTR>(routingKey));
    IKelmMediaAccess* best = nullptr;
    int bestLength = 0;
    for (CProtoElement* item = m_pAccessList->GetHead(); item; item = item->m_pNext) {
        const auto* entry = static_cast<CMediaRegistration*>(item);
        const int length = entry->m_strPrefix.GetLength();
        // The strict comparison keeps the first of two equally long prefixes and also means that
        // an empty prefix is not chosen. With "d" and "d:" registered, "d:/x" goes to "d:" (2
        // beats 1) in whatever order they were added.
        if (length > bestLength && key.starts_with(static_cast<LPCSTR>(entry->m_strPrefix))) {
            best = entry->m_pAccess;
            bestLength = length;
        }
    }
    if (!best) best = m_pDefaultAccess;
    return best ? best : FailWith(ERROR_PATH_NOT_FOUND, best);
}

template <class Result, class Call>
Result CKelmFile::OnRoutedMedium(LPCSTR path, Result failure, Call call)
{
    CString routedPath;
    IKelmMediaAccess* medium = Route(path, routedPath);
    // The path pointer refers to the local string, so it is valid only while the call runs.
    return medium ? call(*medium, static_cast<LPCSTR>(routedPath)) : failure;
}

// The rewritten path is dropped here. A caller that goes on to use the medium directly must allow
// for the drive replacement itself.
IKelmMediaAccess* CKelmFile::GetMediaAccess(LPCSTR path)
{
    CString routedPath;
    return Route(path, routedPath);
}

HANDLE CKelmFile::CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile)
{
    CString routedName;
    IKelmMediaAccess* medium = Route(name, routedName);
    // A path without a medium becomes a null stream, so both kinds of failure reach the same trace
    // below.
    IKelmFileStream* stream = medium ? medium->CreateFileA(routedName, access, share, security, disposition,
                                                           flagsAndAttributes, templateFile)
                                     : nullptr;
    if (!IsValidStream(stream)) {
        kelm::platform::TraceFormat("@CreateFileError %s", name ? name : "");
        return INVALID_HANDLE_VALUE;
    }
    // CloseHandle depends on this tag; without it the stream could not be handed back to its
    // medium and closing would fail.
    stream->SetParentMediaAccess(medium);
    return stream;
}

HANDLE CKelmFile::FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    CString routedPattern;
    IKelmMediaAccess* medium = Route(pattern, routedPattern);
    if (!medium) return INVALID_HANDLE_VALUE;
    // Checked after routing, so a path without a medium reports ERROR_PATH_NOT_FOUND even when
    // data is null as well.
    if (!data) return FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    IKelmFileStream* stream = medium->FindFirstFileA(routedPattern, data);
    if (!IsValidStream(stream)) return INVALID_HANDLE_VALUE;
    stream->SetParentMediaAccess(medium);
    return stream;
}

BOOL CKelmFile::ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED)
{
    return OnStream(file, FALSE, [&](IKelmFileStream& stream) {
        const int result = stream.ReadFile(buffer, count, read);
        // Success is exactly 1. A read at the end of a memory file also returns 1, with a count of
        // 0, and is not traced as an error.
        if (result != 1) kelm::platform::TraceFormat("@ReadError %s", static_cast<LPCSTR>(stream.GetFileName()));
        return result;
    });
}

BOOL CKelmFile::WriteFile(HANDLE file, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED)
{
    return OnStream(file, FALSE, [&](IKelmFileStream& stream) {
        const int result = stream.WriteFile(data, count, written);
        if (result != 1) kelm::platform::TraceFormat("@WriteError %s", static_cast<LPCSTR>(stream.GetFileName()));
        return result;
    });
}

DWORD CKelmFile::SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method)
{
    return OnStream(file, INVALID_SET_FILE_POINTER, [&](IKelmFileStream& stream) {
        const DWORD position = stream.SetFilePointer(distance, method);
        // 0xFFFFFFFF is both the failure value and a possible position, so the last error decides.
        // This needs each stream to set NO_ERROR on success, as CHeapFileStream does.
        const bool failed = position == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR;
        if (distanceHigh && !failed) *distanceHigh = 0;
        return position;
    });
}

BOOL CKelmFile::SetEndOfFile(HANDLE file)
{
    return OnStream(file, FALSE, [](IKelmFileStream& stream) { return stream.SetEndOfFile(); });
}

DWORD CKelmFile::GetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    return OnStream(file, INVALID_FILE_SIZE, [&](IKelmFileStream& stream) { return stream.GetFileSize(sizeHigh); });
}

BOOL CKelmFile::GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    return OnStream(file, FALSE,
                    [&](IKelmFileStream& stream) { return stream.GetFileTime(creation, lastAccess, lastWrite); });
}

BOOL CKelmFile::SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                            const FILETIME* lastWrite)
{
    return OnStream(file, FALSE,
                    [&](IKelmFileStream& stream) { return stream.SetFileTime(creation, lastAccess, lastWrite); });
}

BOOL CKelmFile::CloseHandle(HANDLE file)
{
    return OnStream(file, FALSE, [](IKelmFileStream& stream) {
        // The medium is taken from the stream because a handle carries no path to route. The
        // handle must not be used again once the medium has accepted it.
        IKelmMediaAccess* medium = stream.GetParentMediaAccess();
        return medium ? medium->CloseHandle(&stream) : FALSE;
    });
}

BOOL CKelmFile::FindNextFileA(HANDLE search, LPWIN32_FIND_DATAA data)
{
    return OnStream(search, FALSE, [&](IKelmFileStream& stream) { return stream.FindNextFileA(data); });
}

BOOL CKelmFile::FindClose(HANDLE search)
{
    // Searches need their own closing call: the memory medium refuses a search in CloseHandle and
    // an open file in FindClose.
    return OnStream(search, FALSE, [](IKelmFileStream& stream) {
        IKelmMediaAccess* medium = stream.GetParentMediaAccess();
        return medium ? medium->FindClose(&stream) : FALSE;
    });
}

BOOL CKelmFile::CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security)
{
    return OnRoutedMedium(name, FALSE, [&](IKelmMediaAccess& medium, LPCSTR routed) {
        return medium.CreateDirectoryA(routed, security);
    });
}

BOOL CKelmFile::RemoveDirectoryA(LPCSTR name)
{
    return OnRoutedMedium(name, FALSE,
                          [](IKelmMediaAccess& medium, LPCSTR routed) { return medium.RemoveDirectoryA(routed); });
}

BOOL CKelmFile::GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                                    PULARGE_INTEGER totalFreeBytes)
{
    return OnRoutedMedium(directory, FALSE, [&](IKelmMediaAccess& medium, LPCSTR routed) {
        return medium.GetDiskFreeSpaceExA(routed, freeToCaller, totalBytes, totalFreeBytes);
    });
}

BOOL CKelmFile::DeleteFileA(LPCSTR name)
{
    return OnRoutedMedium(name, FALSE,
                          [](IKelmMediaAccess& medium, LPCSTR routed) { return medium.DeleteFileA(routed); });
}

DWORD CKelmFile::GetFileAttributesA(LPCSTR name)
{
    return OnRoutedMedium(name, INVALID_FILE_ATTRIBUTES,
                          [](IKelmMediaAccess& medium, LPCSTR routed) { return medium.GetFileAttributesA(routed); });
}

BOOL CKelmFile::SetFileAttributesA(LPCSTR name, DWORD attributes)
{
    return OnRoutedMedium(name, FALSE, [&](IKelmMediaAccess& medium, LPCSTR routed) {
        return medium.SetFileAttributesA(routed, attributes);
    });
}

BOOL CKelmFile::MoveFileA(LPCSTR from, LPCSTR to)
{
    CString routedFrom;
    CString routedTo;
    IKelmMediaAccess* fromMedium = Route(from, routedFrom);
    IKelmMediaAccess* toMedium = Route(to, routedTo);
    if (!fromMedium || !toMedium) return FALSE;
    // Media are compared after routing and by address. "A:\x" to "D:\y" is therefore a plain
    // rename, as is a move between two prefixes registered for the same medium.
    if (fromMedium == toMedium) return fromMedium->MoveFileA(routedFrom, routedTo);
    return kelm::media::MoveThroughStreams(*fromMedium, routedFrom, *toMedium, routedTo) ? TRUE : FALSE;
}

BOOL CKelmFile::CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists)
{
    CString routedFrom;
    CString routedTo;
    IKelmMediaAccess* fromMedium = Route(from, routedFrom);
    IKelmMediaAccess* toMedium = Route(to, routedTo);
    if (!fromMedium || !toMedium) return FALSE;
    // Streams are used even when both paths lie on one medium, so a medium whose own CopyFileA is
    // unsupported can still take part. The comparison with FALSE turns any nonzero BOOL into true.
    return kelm::media::CopyThroughStreams(*fromMedium, routedFrom, *toMedium, routedTo, failIfExists != FALSE)
               ? TRUE
               : FALSE;
}

int CKelmFile::CheckMatchString(LPCSTR name, LPCSTR pattern)
{
    // Null counts as empty text: a null name matches "*" or a null pattern, but not "a".
    return MatchesPattern(name ? name : "", pattern ? pattern : "") ? 1 : 0;
}
