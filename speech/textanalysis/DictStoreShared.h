// What the processes holding the dictionary store share: the lock files "busy" and "open"
// and the mapped state file, all in the runtime subfolder "quolib". Internal to the store.
//
// State file layout (little-endian, 8,192 bytes; written only under "busy", except the
// generation words and the edit counts, which are bumped atomically):
//   0     8  "QUOLIBST"
//   8     4  layout version 2
//   12    4  dictionaries found (0-10)
//   16  260  basic folder, zero-terminated
//   276 260  user folder
//   536      10 x 260: dictionary paths
//   3136     10 x 260: mapping names ("Vellora_" + file name)
//   5736     10 x 4: generation numbers
//   5776     10 x 4: edit counts: edits in place of each dictionary, bumped after each one
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/LockFile.h"
#include "platform/WinTypes.h"

namespace kelm::speech {

class StoreSharedState {
public:
    StoreSharedState();
    ~StoreSharedState();
    StoreSharedState(const StoreSharedState&) = delete;
    StoreSharedState& operator=(const StoreSharedState&) = delete;

    /// Takes "busy", trying every 1 ms for `timeoutMs`; false with ERROR_TIMEOUT when
    /// another process kept it, or with the reason the lock file cannot be used.
    [[nodiscard]] bool LockBusy(DWORD timeoutMs) noexcept;
    void UnlockBusy() noexcept;

    /// Under "busy", while this process does not hold "open": true in `first` when no
    /// process holds it. False when the lock file cannot be used.
    [[nodiscard]] bool ProbeFirst(bool& first) noexcept;
    /// Holds "open" shared from now on (under "busy"); false when it cannot.
    [[nodiscard]] bool HoldOpen() noexcept;
    void ReleaseOpen() noexcept;
    /// Under "busy", while holding "open": true when no other process holds it.
    [[nodiscard]] bool OnlyThisProcess() noexcept;

    /// Maps the state file (made when missing, its bytes written so that its blocks are
    /// there); false with a trace when it cannot be (a runtime folder that is full).
    [[nodiscard]] bool Map() noexcept;
    void Unmap() noexcept;
    bool IsMapped() const noexcept { return m_view != nullptr; }

    /// True when the mapped file carries the layout (a first opener writes it).
    bool IsValid() const noexcept;
    /// Writes the layout's mark and clears everything but the generation numbers.
    void Reset() noexcept;

    std::string BasicFolder() const { return Text(kBasicFolderAt); }
    std::string UserFolder() const { return Text(kUserFolderAt); }
    void SetBasicFolder(std::string_view folder) noexcept { SetText(kBasicFolderAt, folder); }
    void SetUserFolder(std::string_view folder) noexcept { SetText(kUserFolderAt, folder); }
    int DictCount() const noexcept;
    void SetDictCount(int count) noexcept;
    std::string PathOf(int dict) const { return Text(kPathsAt + static_cast<size_t>(dict) * kFieldBytes); }
    std::string MappingNameOf(int dict) const { return Text(kMappingNamesAt + static_cast<size_t>(dict) * kFieldBytes); }
    void SetDictionary(int dict, std::string_view path, std::string_view mappingName) noexcept;
    // Read here, inline: every conversion call reads both of each dictionary.
    DWORD Generation(int dict) const noexcept { return LoadWord(kGenerationsAt + static_cast<size_t>(dict) * 4); }
    void BumpGeneration(int dict) noexcept;
    DWORD EditCount(int dict) const noexcept { return LoadWord(kEditCountsAt + static_cast<size_t>(dict) * 4); }
    void BumpEditCount(int dict) noexcept;

private:
    static constexpr size_t kFieldBytes = 260;
    static constexpr size_t kVersionAt = 8;
    static constexpr size_t kCountAt = 12;
    static constexpr size_t kBasicFolderAt = 16;
    static constexpr size_t kUserFolderAt = kBasicFolderAt + kFieldBytes;
    static constexpr size_t kPathsAt = kUserFolderAt + kFieldBytes;
    static constexpr size_t kMappingNamesAt = kPathsAt + 10 * kFieldBytes;
    static constexpr size_t kGenerationsAt = kMappingNamesAt + 10 * kFieldBytes;
    static constexpr size_t kEditCountsAt = kGenerationsAt + 10 * 4;
    static constexpr size_t kStateBytes = 8192;

    // The generation words and edit counts are read by lookups of every process while another
    // one may bump them: machine words in a file that never leaves this machine, used atomically.
    DWORD LoadWord(size_t at) const noexcept
    {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m_view + at)).load(std::memory_order_acquire);
    }
    std::string Text(size_t at) const;
    void SetText(size_t at, std::string_view text) noexcept;

    platform::CrossProcessLock m_busy;
    platform::CrossProcessLock m_open;
    BYTE* m_view = nullptr;
};

}  // namespace kelm::speech
