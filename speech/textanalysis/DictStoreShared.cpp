// The lock files and the mapped state file of the dictionary store.
#include "speech/textanalysis/DictStoreShared.h"

#include <atomic>
#include <cstring>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/WinMemory.h"

namespace kelm::speech {
namespace {

constexpr platform::TraceTag kTrace("quolib");
constexpr char kSubfolder[] = "quolib";
constexpr std::string_view kMagic = "QUOLIBST";
constexpr DWORD kLayoutVersion = 2;

// A generation word or edit count, bumped atomically as LoadWord reads it.
std::atomic_ref<uint32_t> SharedWord(BYTE* view, size_t at) noexcept
{
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(view + at));
}

}  // namespace

StoreSharedState::StoreSharedState() : m_busy(kSubfolder, "busy"), m_open(kSubfolder, "open") {}

StoreSharedState::~StoreSharedState() { Unmap(); }

bool StoreSharedState::LockBusy(DWORD timeoutMs) noexcept { return m_busy.Lock(platform::LockMode::Exclusive, timeoutMs); }

void StoreSharedState::UnlockBusy() noexcept { m_busy.Unlock(); }

bool StoreSharedState::ProbeFirst(bool& first) noexcept
{
    first = m_open.TryLock(platform::LockMode::Exclusive);
    return first || GetLastError() == ERROR_LOCK_VIOLATION;
}

bool StoreSharedState::HoldOpen() noexcept { return m_open.TryLock(platform::LockMode::Shared); }

void StoreSharedState::ReleaseOpen() noexcept { m_open.Unlock(); }

bool StoreSharedState::OnlyThisProcess() noexcept
{
    // Other processes change their holds of "open" only under "busy", which this process
    // holds, or by ending: the shared hold given up for the probe is taken back at once.
    const bool alone = m_open.TryLock(platform::LockMode::Exclusive);
    if (!m_open.TryLock(platform::LockMode::Shared)) {
        kTrace("the store's \"open\" lock cannot be taken back (%u)", GetLastError());
        return false;
    }
    return alone;
}

bool StoreSharedState::Map() noexcept
{
    if (m_view) return true;
    std::string folder;
    if (!platform::GetRuntimeSubfolder(kSubfolder, folder)) {
        kTrace("no runtime folder for the store (%u)", GetLastError());
        return false;
    }
    bool converted = false;
    const std::string path = platform::Utf8ToCp932(folder + "/state", &converted);
    if (!converted) {
        kTrace("the runtime folder %s has no CP932 name", folder.c_str());
        return false;
    }
    const platform::FileHandle file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    bool sized = file.IsValid();
    if (sized && GetFileSize(file.Get(), nullptr) != kStateBytes) {
        // Only a process holding "busy" gets here, so nobody maps it meanwhile. The bytes are
        // written, never left to a sparse end: a store on a full runtime folder fails here
        // with the disk full, instead of killing every process at its first store through
        // the mapping.
        const std::vector<BYTE> zeros(kStateBytes, 0);
        DWORD written = 0;
        sized = SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN) == 0 &&
                WriteFile(file.Get(), zeros.data(), kStateBytes, &written, nullptr) && written == kStateBytes &&
                SetEndOfFile(file.Get());
    }
    HANDLE mapping = sized ? CreateFileMappingA(file.Get(), nullptr, PAGE_READWRITE, 0, 0, nullptr) : nullptr;
    if (mapping) {
        m_view = static_cast<BYTE*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
        CloseHandle(mapping);
    }
    if (!m_view) kTrace("the state file %s cannot be mapped (%u)", path.c_str(), GetLastError());
    return m_view != nullptr;
}

void StoreSharedState::Unmap() noexcept
{
    if (m_view) UnmapViewOfFile(m_view);
    m_view = nullptr;
}

bool StoreSharedState::IsValid() const noexcept
{
    return m_view && std::memcmp(m_view, kMagic.data(), kMagic.size()) == 0 &&
           platform::LoadLe32(m_view + kVersionAt) == kLayoutVersion;
}

void StoreSharedState::Reset() noexcept
{
    std::memset(m_view, 0, kGenerationsAt);
    std::memcpy(m_view, kMagic.data(), kMagic.size());
    platform::StoreLe32(m_view + kVersionAt, kLayoutVersion);
}

int StoreSharedState::DictCount() const noexcept
{
    const DWORD count = platform::LoadLe32(m_view + kCountAt);
    return count <= 10 ? static_cast<int>(count) : 0;
}

void StoreSharedState::SetDictCount(int count) noexcept { platform::StoreLe32(m_view + kCountAt, static_cast<DWORD>(count)); }

void StoreSharedState::SetDictionary(int dict, std::string_view path, std::string_view mappingName) noexcept
{
    SetText(kPathsAt + static_cast<size_t>(dict) * kFieldBytes, path);
    SetText(kMappingNamesAt + static_cast<size_t>(dict) * kFieldBytes, mappingName);
}

void StoreSharedState::BumpGeneration(int dict) noexcept
{
    SharedWord(m_view, kGenerationsAt + static_cast<size_t>(dict) * 4).fetch_add(1, std::memory_order_acq_rel);
}

void StoreSharedState::BumpEditCount(int dict) noexcept
{
    SharedWord(m_view, kEditCountsAt + static_cast<size_t>(dict) * 4).fetch_add(1, std::memory_order_acq_rel);
}

std::string StoreSharedState::Text(size_t at) const
{
    const char* field = reinterpret_cast<const char*>(m_view + at);
    return std::string(field, strnlen(field, kFieldBytes - 1));
}

void StoreSharedState::SetText(size_t at, std::string_view text) noexcept
{
    const size_t bytes = std::min(text.size(), kFieldBytes - 1);
    std::memset(m_view + at, 0, kFieldBytes);
    std::memcpy(m_view + at, text.data(), bytes);
}

}  // namespace kelm::speech
