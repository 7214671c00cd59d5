// The dictionary store: collecting, mapping and closing the dictionaries, and lookups in them.
#include "speech/textanalysis/DictStore.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/LockFile.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/WinMemory.h"
#include "speech/textanalysis/DictFile.h"
#include "speech/textanalysis/DictStoreShared.h"

namespace kelm::speech {
namespace {

constexpr platform::TraceTag kTrace("quolib");

constexpr std::string_view kBasicName = "VC1.DIC";
constexpr std::string_view kMainUserName = "VC2.DIC";
constexpr std::string_view kSymbolName = "KIGOU.DIC";
constexpr std::string_view kMappingPrefix = "Vellora_";
constexpr std::string_view kWriteLockPrefix = "Mute";
constexpr int kBrokenNamesMax = 9;

std::string CurrentFolder()
{
    char buffer[kDictPathBytes] = {};
    const DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
    return length > 0 && length < sizeof buffer ? std::string(buffer, length) : std::string();
}

// The "*.DIC" names of a folder, in name order (the file layer's), folders left out.
std::vector<std::string> ListDictNames(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    const platform::FindHandle search(FindFirstFileA(platform::JoinPath(folder, "*.DIC").c_str(), &entry));
    if (!search) return names;
    do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.emplace_back(entry.cFileName);
    } while (FindNextFileA(search.Get(), &entry));
    return names;
}

// The path of `name` in `folder` under the name the folder lists for it without regard to
// case (the exact spelling first), else under `name` itself.
std::string PathNoCase(const std::string& folder, const std::vector<std::string>& listed, std::string_view name)
{
    if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
        for (const std::string& candidate : listed) {
            if (platform::EqualsNoCase(candidate, name)) return platform::JoinPath(folder, candidate);
        }
    }
    return platform::JoinPath(folder, name);
}

bool Fits(const std::string& path) { return path.size() < kDictPathBytes; }

// Moves a user dictionary that fails the header check aside, under the first free name of
// "<path>.broken", "<path>.broken.2" ...; false when none is free or the move fails.
bool MoveAside(const std::string& path)
{
    for (int n = 1; n <= kBrokenNamesMax; ++n) {
        const std::string aside = path + ".broken" + (n == 1 ? std::string() : "." + std::to_string(n));
        if (platform::GetPathKind(aside.c_str()) != platform::PathKind::Missing) continue;
        if (!MoveFileA(path.c_str(), aside.c_str())) break;
        kTrace("%s is no user dictionary; moved to %s and made anew", path.c_str(), aside.c_str());
        return true;
    }
    kTrace("%s is no user dictionary and cannot be moved aside (%u); left unmapped", path.c_str(), GetLastError());
    return false;
}

// Makes sure VC2.DIC stands as a user dictionary (design note 4 of the header).
void PrepareMainUserDict(const std::string& path)
{
    switch (CheckUserDictFile(path.c_str())) {
    case UserDictFileState::Sound: return;
    case UserDictFileState::Unopenable:
        kTrace("%s cannot be opened; left alone and unmapped", path.c_str());
        return;
    case UserDictFileState::Broken:
        if (!MoveAside(path)) return;
        break;
    case UserDictFileState::Missing: break;
    }
    if (!CreateEmptyUserDict(path.c_str())) kTrace("%s cannot be created (%u)", path.c_str(), GetLastError());
}

// The dictionary files of the two folders in number order; empty when VC1.DIC cannot be
// opened for reading.
std::vector<std::string> CollectDictionaries(const std::string& basicFolder, const std::string& userFolder)
{
    std::vector<std::string> paths;
    const std::string basic = PathNoCase(basicFolder, ListDictNames(basicFolder), kBasicName);
    const platform::FileHandle readable(CreateFileA(basic.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!readable || !Fits(basic)) {
        kTrace("the basic dictionary %s cannot be opened (%u)", basic.c_str(), GetLastError());
        return paths;
    }
    paths.push_back(basic);

    const std::vector<std::string> listed = ListDictNames(userFolder);
    paths.push_back(PathNoCase(userFolder, listed, kMainUserName));
    paths.push_back(PathNoCase(userFolder, listed, kSymbolName));
    if (Fits(paths[kMainUserDict])) PrepareMainUserDict(paths[kMainUserDict]);
    for (const std::string& name : listed) {
        if (paths.size() == kDictCountMax) break;
        if (platform::EqualsNoCase(name, kBasicName) || platform::EqualsNoCase(name, kMainUserName) ||
            platform::EqualsNoCase(name, kSymbolName))
            continue;
        const std::string path = platform::JoinPath(userFolder, name);
        if (Fits(path) && IsUserDictFile(path.c_str())) paths.push_back(path);
    }
    for (std::string& path : paths) {
        if (!Fits(path)) path.clear();  // cannot be kept in the state: never mapped
    }
    return paths;
}

// The dictionaries a selector searches, first and last: 0 the basic one, any other the
// user ones.
std::pair<int, int> SelectedDicts(int selector) noexcept
{
    return selector == 0 ? std::pair{kBasicDict, kBasicDict} : std::pair{kMainUserDict, kDictCountMax - 1};
}

}  // namespace

struct DictStore::Mapped {
    std::string path;
    std::string mappingName;
    BYTE* view = nullptr;
    size_t bytes = 0;
    bool writable = false;
    DWORD generation = 0;
    std::optional<DictImage> image;  // over the view
    std::unique_ptr<platform::CrossProcessLock> writeLock;

    Mapped() = default;
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    ~Mapped()
    {
        if (view) UnmapViewOfFile(view);
    }
};

DictStore& DictStore::Instance()
{
    // Destroyed as the program ends or the library is unloaded: the detach.
    static DictStore store;
    return store;
}

DictStore::DictStore() = default;

DictStore::~DictStore() { CloseAll(); }

int DictStore::Open(LPCSTR basicFolder, LPCSTR userFolder) noexcept
{
    try {
        const Guard guard(*this);
        return OpenLocked(basicFolder ? basicFolder : "", userFolder ? userFolder : "");
    } catch (...) {  // no memory: nothing of this open stays
        return kDictMapFailed;
    }
}

int DictStore::OpenLocked(std::string_view basicArgument, std::string_view userArgument)
{
    if (basicArgument.size() >= kDictPathBytes || userArgument.size() >= kDictPathBytes) {
        kTrace("a dictionary folder of %zu bytes is too long", std::max(basicArgument.size(), userArgument.size()));
        return kDictNoBasic;
    }
    if (!m_shared) m_shared = std::make_unique<StoreSharedState>();
    StoreSharedState& shared = *m_shared;
    if (!shared.LockBusy(kStoreBusyTimeoutMs)) {
        const DWORD error = GetLastError();
        kTrace("the dictionary store stayed busy (%u)", error);
        return error == ERROR_TIMEOUT ? kDictBusy : kDictMapFailed;
    }
    struct BusyHold {
        StoreSharedState& shared;
        ~BusyHold() { shared.UnlockBusy(); }
    } busy{shared};

    if (m_openCount > 0) {
        ++m_openCount;
        return kDictAlreadyOpen;
    }
    bool first = false;
    if (!shared.Map() || !shared.ProbeFirst(first)) {
        shared.Unmap();
        return kDictMapFailed;
    }
    const auto fail = [&](int result) {
        UnmapAll();
        shared.ReleaseOpen();
        shared.Unmap();
        return result;
    };

    const std::string basicFolder = basicArgument.empty() ? CurrentFolder() : std::string(basicArgument);
    const std::string userFolder = userArgument.empty() ? CurrentFolder() : std::string(userArgument);
    if (first) {
        const std::vector<std::string> paths = CollectDictionaries(basicFolder, userFolder);
        if (paths.empty()) return fail(kDictNoBasic);
        shared.Reset();
        shared.SetBasicFolder(basicFolder);
        shared.SetUserFolder(userFolder);
        shared.SetDictCount(static_cast<int>(paths.size()));
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::string_view name = platform::NameOfPath(paths[i]);
            shared.SetDictionary(static_cast<int>(i), paths[i], name.empty() ? std::string() : std::string(kMappingPrefix) + std::string(name));
        }
    } else if (!shared.IsValid()) {
        kTrace("the store's state file is damaged");
        return fail(kDictMapFailed);
    } else if (shared.BasicFolder() != basicFolder || shared.UserFolder() != userFolder) {
        kTrace("the store is open elsewhere with %s and %s; %s and %s are not used", shared.BasicFolder().c_str(),
               shared.UserFolder().c_str(), basicFolder.c_str(), userFolder.c_str());
    }

    m_dictCount = shared.DictCount();
    ForgetKnownState();
    for (int dict = 0; dict < kDictCountMax; ++dict) {
        m_disabled[dict] = true;
        m_dicts[dict].reset();
        if (dict >= m_dictCount) continue;
        m_dicts[dict] = MapFromState(dict);
        if (!m_dicts[dict]) return fail(kDictMapFailed);
        m_disabled[dict] = !m_dicts[dict]->image;
    }
    if (!shared.HoldOpen()) {
        kTrace("the store's \"open\" lock cannot be held (%u)", GetLastError());
        return fail(kDictMapFailed);
    }
    m_openCount = 1;
    return kDictOpened;
}

std::unique_ptr<DictStore::Mapped> DictStore::MapFromState(int dict)
{
    auto mapped = std::make_unique<Mapped>();
    Mapped& m = *mapped;
    m.path = m_shared->PathOf(dict);
    m.mappingName = m_shared->MappingNameOf(dict);
    m.generation = m_shared->Generation(dict);
    if (m.path.empty()) return mapped;

    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    platform::FileHandle file(CreateFileA(m.path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    m.writable = file.IsValid();
    if (!file && GetLastError() == ERROR_ACCESS_DENIED)
        file.Reset(CreateFileA(m.path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        if (dict != kSymbolDict || GetLastError() != ERROR_FILE_NOT_FOUND)
            kTrace("dictionary %d, %s, cannot be opened (%u); not searched", dict, m.path.c_str(), GetLastError());
        return mapped;
    }
    const DWORD bytes = GetFileSize(file.Get(), nullptr);
    if (bytes == 0 || bytes == INVALID_FILE_SIZE) {
        kTrace("dictionary %d, %s, is empty; not searched", dict, m.path.c_str());
        return mapped;
    }
    const HANDLE mapping = CreateFileMappingA(file.Get(), nullptr, m.writable ? PAGE_READWRITE : PAGE_READONLY, 0, 0, nullptr);
    if (!mapping) {
        kTrace("dictionary %d, %s, cannot be mapped (%u)", dict, m.path.c_str(), GetLastError());
        return nullptr;
    }
    m.view = static_cast<BYTE*>(MapViewOfFile(mapping, m.writable ? FILE_MAP_ALL_ACCESS : FILE_MAP_READ, 0, 0, 0));
    const DWORD error = GetLastError();
    CloseHandle(mapping);
    if (!m.view) {
        kTrace("dictionary %d, %s, cannot be mapped (%u)", dict, m.path.c_str(), error);
        return nullptr;
    }
    m.bytes = bytes;
    m.image.emplace(std::span<const BYTE>(m.view, m.bytes), DictKindOf(dict));
    m.writeLock = std::make_unique<platform::CrossProcessLock>("quolib", (std::string(kWriteLockPrefix) + m.mappingName).c_str());
    return mapped;
}

void DictStore::UnmapAll()
{
    for (std::unique_ptr<Mapped>& mapped : m_dicts) mapped.reset();
}

void DictStore::Close() noexcept
{
    const Guard guard(*this);
    if (m_openCount == 0) return;
    if (!m_shared->LockBusy(kStoreBusyTimeoutMs)) {
        kTrace("the dictionary store stayed busy; not closed (%u)", GetLastError());
        return;
    }
    if (--m_openCount == 0) {
        UnmapAll();
        m_dictCount = 0;
        ForgetKnownState();
        m_shared->ReleaseOpen();
        m_shared->Unmap();
    }
    m_shared->UnlockBusy();
}

void DictStore::CloseAll() noexcept
{
    while (OpenCount() > 0) {
        const int before = OpenCount();
        Close();
        if (OpenCount() == before) return;  // busy for good: the kernel drops the locks at exit
    }
}

int DictStore::OpenCount() const noexcept
{
    const Guard guard(*this);
    return m_openCount;
}

namespace {

DWORD CopyFolder(const std::string& folder, LPSTR buffer) noexcept
{
    if (!buffer) return 0;
    const size_t bytes = std::min(folder.size(), kDictPathBytes - 1);
    std::copy_n(folder.data(), bytes, buffer);
    buffer[bytes] = '\0';
    return static_cast<DWORD>(bytes + 1);
}

}  // namespace

DWORD DictStore::CopyBasicFolder(LPSTR buffer) const noexcept
{
    const Guard guard(*this);
    return CopyFolder(m_openCount > 0 ? m_shared->BasicFolder() : std::string(), buffer);
}

DWORD DictStore::CopyUserFolder(LPSTR buffer) const noexcept
{
    const Guard guard(*this);
    return CopyFolder(m_openCount > 0 ? m_shared->UserFolder() : std::string(), buffer);
}

void DictStore::SetDisabled(int dict, bool disabled) noexcept
{
    if (dict < 0 || dict >= kDictCountMax) return;
    const Guard guard(*this);
    m_disabled[dict] = disabled;
    ForgetKnownState(dict);
}

int DictStore::DisabledFlag(int dict) const noexcept
{
    if (dict < 0 || dict >= kDictCountMax) return -1;
    const Guard guard(*this);
    return m_disabled[dict] ? 1 : 0;
}

int DictStore::DictCount() const noexcept
{
    const Guard guard(*this);
    return m_openCount > 0 ? m_dictCount : 0;
}

bool DictStore::IsMapped(int dict) const noexcept
{
    const Guard guard(*this);
    return m_openCount > 0 && dict >= 0 && dict < kDictCountMax && m_dicts[dict] && m_dicts[dict]->image;
}

bool DictStore::IsWritable(int dict) const noexcept
{
    const Guard guard(*this);
    return m_openCount > 0 && dict >= 0 && dict < kDictCountMax && m_dicts[dict] && m_dicts[dict]->image && m_dicts[dict]->writable;
}

std::string DictStore::PathOf(int dict) const
{
    const Guard guard(*this);
    if (m_openCount == 0 || dict < 0 || dict >= kDictCountMax || !m_dicts[dict]) return {};
    return m_dicts[dict]->path;
}

DictStore::CallScope::CallScope(DictStore& store) : m_store(store)
{
    if (!m_store.HeldHere()) {
        m_store.m_lock.lock();
        m_store.m_scopeThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    ++m_store.m_callScopes;
}

DictStore::CallScope::~CallScope()
{
    if (--m_store.m_callScopes > 0) return;
    m_store.m_callChecked = false;
    m_store.m_scopeThread.store(std::thread::id(), std::memory_order_relaxed);
    m_store.m_lock.unlock();
}

void DictStore::ForgetKnownState(int dict) noexcept
{
    if (dict < 0 || dict == kBasicDict) m_startsAnswers.valid = false;
    m_callChecked = false;
}

// In a call scope, every dictionary's image and the kept answers of AnyHeadwordStarts are
// checked against the shared state once; later lookups of the call take them as they are.
bool DictStore::CallStateKnown()
{
    if (m_callScopes == 0) return false;
    if (!m_callChecked) {
        for (int dict = 0; dict < kDictCountMax; ++dict) m_callImages[static_cast<size_t>(dict)] = CurrentImage(dict);
        if (m_openCount > 0) StartsAnswersHold();
        m_callChecked = true;
    }
    return true;
}

DictImage* DictStore::CurrentImage(int dict)
{
    if (m_openCount == 0 || dict < 0 || dict >= m_dictCount || !m_dicts[dict]) return nullptr;
    if (const DWORD generation = m_shared->Generation(dict); generation != m_dicts[dict]->generation) {
        if (std::unique_ptr<Mapped> remapped = MapFromState(dict)) {
            m_dicts[dict] = std::move(remapped);
        } else {  // the old file stays mapped: still whole, if no longer current
            m_dicts[dict]->generation = generation;
        }
    }
    if (m_disabled[dict] || !m_dicts[dict]->image) return nullptr;
    DictImage& image = *m_dicts[dict]->image;
    image.SetEditStamp(m_shared->EditCount(dict));
    return &image;
}

std::optional<DictHit> DictStore::Lookup(int dict, std::string_view word)
{
    const Guard guard(*this);
    CountLookup();
    DictImage* image = Image(dict);
    return image ? image->Lookup(word) : std::nullopt;
}

std::optional<DictStoreHit> DictStore::LookupSelected(int selector, std::string_view word)
{
    const Guard guard(*this);
    CountLookup();
    const auto [first, last] = SelectedDicts(selector);
    for (int dict = first; dict <= last; ++dict) {
        DictImage* image = Image(dict);
        if (!image) continue;
        if (std::optional<DictHit> hit = image->Lookup(word)) return DictStoreHit{dict, std::move(*hit)};
    }
    return std::nullopt;
}

namespace {

// Bits `from` to `to` of a mask of lengths, none past `most` (all below 64); none when `from`
// is past either.
std::uint64_t LengthBits(size_t from, size_t to, size_t most) noexcept
{
    const size_t last = std::min(to, most);
    if (from > last) return 0;
    const std::uint64_t upTo = last >= 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (last + 1)) - 1;
    return upTo & ~((std::uint64_t{1} << from) - 1);
}

// The highest bit set in a mask, as a length; 0 for none.
size_t HighestBit(std::uint64_t mask) noexcept { return mask == 0 ? 0 : 63 - static_cast<size_t>(std::countl_zero(mask)); }

}  // namespace

std::optional<int> DictStore::LongestHit(std::string_view key, LengthFilter tried, HitFilter accept)
{
    const Guard guard(*this);
    // The dictionaries asked, in order (the user ones, then the basic one). An image with an
    // index of its headwords' starts names the lengths that hit at once; any other is asked
    // length by length within the bounds of its headwords' lengths (of the key's first two
    // bytes for a start of three bytes or less, else of its first four). For a key shorter
    // than 64 bytes each image's lengths that may hit are bits of a mask.
    constexpr size_t kStartsMax = 24;
    constexpr size_t kMaskBytes = 64;
    struct Asked {
        int dict;
        DictImage* image;
        bool indexed;  // its starts are known: `starts` of them in `start`
        size_t starts;
        size_t boundShort, boundLong;
        std::uint64_t mayHit;  // bit n: a start of n bytes may hit (keys shorter than kMaskBytes)
        DictImage::HeadwordStart start[kStartsMax];
    };
    Asked asked[kDictCountMax];  // filled as far as `count`
    size_t count = 0;
    const bool masked = key.size() < kMaskBytes;
    std::uint64_t anyMayHit = 0;
    for (const int selector : {1, 0}) {
        const auto [first, last] = SelectedDicts(selector);
        for (int dict = first; dict <= last && dict < m_dictCount; ++dict) {
            DictImage* image = Image(dict);
            if (!image) continue;
            Asked& a = asked[count++];
            a.dict = dict;
            a.image = image;
            const std::optional<size_t> starts = image->HeadwordStarts(key, a.start);
            a.indexed = starts.has_value();
            a.starts = starts.value_or(0);
            a.mayHit = 0;
            if (a.indexed) {
                for (size_t k = 0; k < a.starts; ++k) a.mayHit |= std::uint64_t{1} << (a.start[k].bytes % kMaskBytes);
            } else {
                a.boundShort = image->HeadwordBytesBound(key.substr(0, std::min<size_t>(key.size(), 3)));
                a.boundLong = image->HeadwordBytesBound(key);
                // One byte, then two or three within the short bound, then four and more within
                // the long one: as runs of bits.
                if (masked) {
                    a.mayHit = LengthBits(1, 1, key.size()) | LengthBits(2, std::min<size_t>(3, a.boundShort), key.size()) |
                               LengthBits(4, a.boundLong, key.size());
                }
            }
            anyMayHit |= a.mayHit;
        }
    }
    // Masked, only the lengths some dictionary may hit are visited, longest first.
    for (size_t length = masked ? HighestBit(anyMayHit) : key.size(); length > 0;
         length = masked ? HighestBit(anyMayHit & ((std::uint64_t{1} << length) - 1)) : length - 1) {
        if (!tried(length)) continue;
        const std::string_view word = key.substr(0, length);
        // A hit of a user dictionary ends the user ones; a refused one leaves the basic one.
        bool userHit = false;
        for (size_t k = 0; k < count; ++k) {
            const Asked& a = asked[k];
            const bool user = a.dict != kBasicDict;
            if (user && userHit) continue;
            if (masked && !(a.mayHit >> length & 1)) continue;
            if (a.indexed) {
                const DictImage::HeadwordStart* end = a.start + a.starts;
                const DictImage::HeadwordStart* at =
                    std::find_if(a.start, end, [&](const DictImage::HeadwordStart& s) { return s.bytes == length; });
                if (at == end) continue;
                CountLookup();
                // The entry is read in place; `accept` copies what it keeps.
                const std::optional<std::string_view> entry = a.image->EntryAt(*at, word);
                if (!entry) continue;
                userHit = user;
                if (accept(a.dict, length, *entry)) return a.dict;
                continue;
            }
            if (length >= 2 && length > (length < 4 ? a.boundShort : a.boundLong)) continue;
            CountLookup();
            std::optional<DictHit> hit = a.image->Lookup(word);
            if (!hit) continue;
            userHit = user;
            if (accept(a.dict, length, hit->entry)) return a.dict;
        }
    }
    return std::nullopt;
}

std::array<size_t, 2> DictStore::HeadwordBytesBounds(std::string_view word)
{
    const Guard guard(*this);
    std::array<size_t, 2> bounds{};
    for (int selector = 0; selector < 2; ++selector) {
        const auto [first, last] = SelectedDicts(selector);
        for (int dict = first; dict <= last && bounds[selector] != SIZE_MAX; ++dict) {
            if (DictImage* image = Image(dict)) bounds[selector] = std::max(bounds[selector], image->HeadwordBytesBound(word));
        }
    }
    return bounds;
}

// Whether the kept answers of AnyHeadwordStarts still hold; when not, they are forgotten and
// the basic dictionary's state they will hold for is taken now.
bool DictStore::StartsAnswersHold()
{
    StartsAnswers& kept = m_startsAnswers;
    const DWORD generation = m_shared->Generation(kBasicDict);
    const DWORD edits = m_shared->EditCount(kBasicDict);
    const bool disabled = m_disabled[kBasicDict];
    const bool hold = kept.valid && generation == kept.generation && edits == kept.edits && disabled == kept.disabled;
    if (!hold) {
        kept.keys.fill(0);
        kept.valid = true;
        kept.generation = generation;
        kept.edits = edits;
        kept.disabled = disabled;
    }
    return hold;
}

bool DictStore::AnyHeadwordStarts(std::string_view start)
{
    const Guard guard(*this);
    // The user dictionaries first, each asked at once (a user dictionary is small).
    const auto [first, last] = SelectedDicts(1);
    for (int dict = first; dict <= last && dict < m_dictCount; ++dict) {
        DictImage* image = Image(dict);
        if (image && image->StartsAny(start).value_or(true)) return true;
    }
    const bool keep = m_openCount > 0 && !start.empty() && start.size() <= StartsAnswers::kStartBytesMax;
    std::uint64_t key = 0;
    size_t slot = 0;
    if (keep) {
        // The bytes and, last, the length: one key per start (its byte order does not matter).
        std::array<BYTE, sizeof key> bytes{};
        std::memcpy(bytes.data(), start.data(), start.size());
        bytes.back() = static_cast<BYTE>(start.size());
        std::memcpy(&key, bytes.data(), sizeof key);
        slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - StartsAnswers::kSlotBits));
        if ((CallStateKnown() || StartsAnswersHold()) && m_startsAnswers.keys[slot] == key) return m_startsAnswers.answers[slot];
    }
    DictImage* basic = Image(kBasicDict);
    const bool any = basic && basic->StartsAny(start).value_or(true);
    if (keep) {
        m_startsAnswers.keys[slot] = key;
        m_startsAnswers.answers[slot] = any;
    }
    return any;
}

std::optional<std::string> DictStore::NextHeadword(std::string_view word, int dict)
{
    const Guard guard(*this);
    DictImage* image = Image(dict);
    return image ? image->NextHeadword(word) : std::nullopt;
}

std::optional<std::string> DictStore::PreviousHeadword(std::string_view word, int dict)
{
    const Guard guard(*this);
    DictImage* image = Image(dict);
    return image ? image->PreviousHeadword(word) : std::nullopt;
}

std::optional<std::string> DictStore::FirstHeadwordOfBlock(int dict, int block)
{
    const Guard guard(*this);
    DictImage* image = Image(dict);
    return image ? image->FirstHeadwordOfBlock(block) : std::nullopt;
}

int DictStore::LastBlock(int dict)
{
    const Guard guard(*this);
    DictImage* image = Image(dict);
    return image ? image->LastBlock() : -1;
}

int DictStore::Read(int dict, const std::function<int(DictImage& image)>& read)
{
    const Guard guard(*this);
    CountLookup();
    DictImage* image = Image(dict);
    return image ? read(*image) : -1;
}

bool DictStore::WriteWorkFile(const std::string& path, const std::vector<BYTE>& image)
{
    const platform::FileHandle file(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    const bool whole = file && WriteFile(file.Get(), image.data(), static_cast<DWORD>(image.size()), &written, nullptr) &&
                       written == image.size() && FlushFileBuffers(file.Get());
    if (!whole) kTrace("%s cannot be written (%u)", path.c_str(), GetLastError());
    return whole;
}

bool DictStore::OnlyThisProcessHolds() noexcept
{
    const Guard guard(*this);
    if (m_openCount == 0 || !m_shared || !m_shared->LockBusy(kStoreBusyTimeoutMs)) return false;
    const bool only = m_shared->OnlyThisProcess();
    m_shared->UnlockBusy();
    return only;
}

DictStore::RewriteResult DictStore::Rewrite(
    int dict, const std::function<bool(std::span<const BYTE> file, DictImage& image, std::vector<BYTE>& out)>& make)
{
    const Guard guard(*this);
    ForgetKnownState(dict);  // the image must be the current one, and the edit is seen next
    DictImage* image = CurrentImage(dict);
    if (!image || !m_dicts[dict]->writable) return RewriteResult::Failed;
    if (!m_shared->LockBusy(kStoreBusyTimeoutMs)) return RewriteResult::InUse;
    struct BusyHold {
        StoreSharedState& shared;
        ~BusyHold() { shared.UnlockBusy(); }
    } busy{*m_shared};
    if (!m_shared->OnlyThisProcess()) return RewriteResult::InUse;
    Mapped& mapped = *m_dicts[dict];
    if (!mapped.writeLock->Lock(platform::LockMode::Exclusive, kDictWriteTimeoutMs)) return RewriteResult::Busy;
    std::unique_ptr<Mapped> retired;  // the old mapping, ended after its write lock is let go
    struct WriteHold {
        platform::CrossProcessLock& lock;
        ~WriteHold() { lock.Unlock(); }
    } hold{*mapped.writeLock};

    std::vector<BYTE> out;
    if (!make(std::span<const BYTE>(mapped.view, mapped.bytes), *image, out)) return RewriteResult::Refused;
    const std::string work = mapped.path + ".$$$";
    if (!WriteWorkFile(work, out) || !MoveFileExA(work.c_str(), mapped.path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        kTrace("%s not replaced (%u)", mapped.path.c_str(), GetLastError());
        DeleteFileA(work.c_str());
        return RewriteResult::Failed;
    }
    m_shared->BumpGeneration(dict);
    std::unique_ptr<Mapped> remapped = MapFromState(dict);
    if (!remapped || !remapped->image) {
        kTrace("the new %s cannot be mapped; the old one stays in use", mapped.path.c_str());
        return RewriteResult::Failed;
    }
    retired = std::exchange(m_dicts[dict], std::move(remapped));
    return RewriteResult::Done;
}

int DictStore::Edit(int dict, const std::function<int(std::span<BYTE> file, DictImage& image)>& edit)
{
    const Guard guard(*this);
    ForgetKnownState(dict);  // the image must be the current one, and the edit is seen next
    DictImage* image = CurrentImage(dict);
    if (!image || !m_dicts[dict]->writable) return -1;
    Mapped& mapped = *m_dicts[dict];
    if (!mapped.writeLock->Lock(platform::LockMode::Exclusive, kDictWriteTimeoutMs)) {
        kTrace("dictionary %d is being written elsewhere (%u)", dict, GetLastError());
        return -2;
    }
    // Every process's image learns of the edit by the count, before the lock is let go.
    struct WriteHold {
        platform::CrossProcessLock& lock;
        StoreSharedState& shared;
        int dict;
        ~WriteHold()
        {
            shared.BumpEditCount(dict);
            lock.Unlock();
        }
    } hold{*mapped.writeLock, *m_shared, dict};
    image->SetEditStamp(std::nullopt);  // the edit may look words up again after changing bytes
    return edit(std::span<BYTE>(mapped.view, mapped.bytes), *image);
}

}  // namespace kelm::speech
