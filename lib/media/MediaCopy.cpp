#include "lib/media/MediaCopy.h"

#include <vector>

#include "platform/CString.h"
#include "platform/Trace.h"

namespace kelm::media {
namespace {

constexpr kelm::platform::TraceTag kTrace("@media copy");
constexpr DWORD kCopyBlockBytes = 20480;

/// A stream opened on a medium, given back to it (closed and deleted) at the end of scope
/// unless Close was called first.
class OpenedStream {
public:
    OpenedStream(IKelmMediaAccess& access, IKelmFileStream* stream) : m_access(access), m_stream(stream) {}
    ~OpenedStream() { (void)Close(); }
    OpenedStream(const OpenedStream&) = delete;
    OpenedStream& operator=(const OpenedStream&) = delete;

    bool IsValid() const { return IsValidStream(m_stream); }
    IKelmFileStream* operator->() const { return m_stream; }
    IKelmFileStream& operator*() const { return *m_stream; }
    /// Closes now; false when the medium reports the close failed (or nothing was open).
    [[nodiscard]] bool Close()
    {
        if (!IsValid()) return false;
        IKelmFileStream* stream = m_stream;
        m_stream = nullptr;
        return m_access.CloseHandle(stream) != 0;
    }

private:
    IKelmMediaAccess& m_access;
    IKelmFileStream* m_stream;
};

/// Moves every byte of the source to the destination; false on a failed or short read or write.
bool CopyData(IKelmFileStream& source, IKelmFileStream& destination)
{
    std::vector<BYTE> block(kCopyBlockBytes);
    for (;;) {
        DWORD got = 0;
        if (!source.ReadFile(block.data(), kCopyBlockBytes, &got)) return false;
        if (got == 0) return true;
        DWORD put = 0;
        if (!destination.WriteFile(block.data(), got, &put)) return false;
        if (put != got) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
    }
}

}  // namespace

bool CopyThroughStreams(IKelmMediaAccess& fromAccess, LPCSTR from, IKelmMediaAccess& toAccess, LPCSTR to,
                        bool failIfExists)
{
    OpenedStream source(fromAccess, fromAccess.CreateFileA(from, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source.IsValid()) {
        kTrace("%s -> %s: the source cannot be opened (error %u)", from, to, static_cast<unsigned>(GetLastError()));
        return false;
    }
    FILETIME creation{};
    FILETIME lastAccess{};
    FILETIME lastWrite{};
    const bool haveTimes = source->GetFileTime(&creation, &lastAccess, &lastWrite) != 0;

    // Sharing nothing, the destination cannot be the open source under another name on a
    // medium that enforces share modes: that open fails before anything is truncated.
    OpenedStream destination(toAccess, toAccess.CreateFileA(to, GENERIC_WRITE, 0, nullptr,
                                                            failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!destination.IsValid()) {
        kTrace("%s -> %s: the destination cannot be created (error %u)", from, to,
               static_cast<unsigned>(GetLastError()));
        return false;
    }

    bool copied = CopyData(*source, *destination);
    // A medium that cannot keep a time still holds the data, so the copy stands.
    if (copied && haveTimes) (void)destination->SetFileTime(&creation, &lastAccess, &lastWrite);
    DWORD error = copied ? NO_ERROR : GetLastError();
    if (!destination.Close() && copied) {
        copied = false;
        error = GetLastError();
    }
    (void)source.Close();
    if (copied) return true;

    // Only a whole copy may be left behind (with the source's times).
    kTrace("%s -> %s: the data cannot be copied (error %u)", from, to, static_cast<unsigned>(error));
    (void)toAccess.DeleteFileA(to);
    SetLastError(error);
    return false;
}

bool MoveThroughStreams(IKelmMediaAccess& fromAccess, LPCSTR from, IKelmMediaAccess& toAccess, LPCSTR to)
{
    if (!CopyThroughStreams(fromAccess, from, toAccess, to, true)) {
        if (GetLastError() == ERROR_FILE_EXISTS) SetLastError(ERROR_ALREADY_EXISTS);  // as a rename reports it
        return false;
    }
    if (fromAccess.DeleteFileA(from)) return true;
    const DWORD error = GetLastError();
    (void)toAccess.DeleteFileA(to);
    SetLastError(error);
    return false;
}

}  // namespace kelm::media
