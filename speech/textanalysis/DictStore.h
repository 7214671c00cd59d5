// The dictionary store: the basic, user and symbol dictionaries of the text analysis,
// mapped from their files by every process that converts text, so that one copy serves
// them all and a word one process adds is seen by the others at once.
//
// Design notes:
// (1) State shared by the processes of one user lives in the runtime subfolder "quolib"
//     (platform/LockFile.h): the mapped state file "state" (the two folders, the
//     dictionaries' paths and mapping names, a generation number per dictionary) and lock
//     files. "busy" is held exclusively while a process opens or closes the store (tried
//     every 1 ms for 10 s). "open" is held shared by every process that holds the store,
//     so "the first open anywhere" and "only this process" are questions to the kernel,
//     never a count that a killed process leaves wrong. "Mute" + mapping name is held
//     while a process writes into that dictionary (tried every 1 ms for 5 s).
// (2) The first opener (no other process holds "open") stores the folders, collects the
//     files and rewrites the state; later openers map what the state names, whatever
//     folders they pass (both are traced when they differ). Each process opens and maps
//     the files itself; they share the page cache, so a write through one view is in every
//     other at once.
// (3) A process counts its own opens: the first maps, later ones only count (2), and only
//     the close that brings the count back to 0 unmaps. A close at 0 does nothing.
// (4) Dictionary numbers: 0 "VC1.DIC" of the basic folder; 1 "VC2.DIC", 2 "KIGOU.DIC" and
//     3-9 the further "*.DIC" of the user folder that pass the user header check, in name
//     order. Names are matched without regard to ASCII case. "VC1.DIC" must open for
//     reading, else the open gives 0. A missing "VC2.DIC" is created empty; one that fails
//     the header check is moved aside to "VC2.DIC.broken" (traced) and a new one made; one
//     that exists but cannot be opened is left alone, unmapped. Any file that cannot be
//     opened for writing is mapped read-only: it is searched, never edited.
// (5) When a file is replaced on disk (a rewrite by the user dictionary API), its
//     generation number goes up; every process maps the new file before its next lookup in
//     that dictionary. Every edit in place (Edit) bumps the dictionary's edit count in the
//     state; while it stays the same, an image takes its bytes as unchanged (DictImage).
// (6) A mapping failure rolls back: nothing of that open stays mapped or locked.
// (7) A child of fork() must not use the store it inherits: it shares the parent's lock
//     files. The store is closed as the program ends (a static destructor).
// (8) A conversion call holds a CallScope: while one lives, the generations and edit counts
//     of note 5 are read once, at its first lookup, and again only after this process
//     changes the store (Open, Close, SetDisabled, Edit, Rewrite); an edit by another
//     process shows at the next call. Edit and Rewrite always read them first. The scope
//     holds the store's lock for the call, so its lookups take no lock of their own.
//
// Thread use: every member may be called from any thread; one lock of the process
// serialises them (the conversion serves one caller at a time anyway), held by a call scope
// (note 8) for the whole call.
#pragma once

#include <array>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/WinTypes.h"
#include "speech/textanalysis/DictImage.h"

namespace kelm::speech {

inline constexpr int kDictCountMax = 10;
inline constexpr int kBasicDict = 0;
inline constexpr int kMainUserDict = 1;
inline constexpr int kSymbolDict = 2;
/// Folders and paths are kept in 260-byte fields with their terminating zero.
inline constexpr size_t kDictPathBytes = 260;
inline constexpr DWORD kStoreBusyTimeoutMs = 10'000;
inline constexpr DWORD kDictWriteTimeoutMs = 5'000;

/// Results of DictStore::Open, as VMDictSet returns them.
enum DictOpenResult : int {
    kDictOpened = 1,
    kDictAlreadyOpen = 2,
    kDictNoBasic = 0,
    kDictMapFailed = -1,
    kDictBusy = -2,
};

/// A lookup hit and the dictionary it came from.
/// A callable borrowed for the length of one call: one indirect call where std::function
/// takes two (the word search asks LongestHit's filters at every length of every word).
/// Holds no copy, so the callable must outlive the call it is passed to.
template <typename Signature>
class CallbackRef;

template <typename Result, typename... Args>
class CallbackRef<Result(Args...)> {
public:
    template <typename Callable>
        requires(!std::is_same_v<std::remove_cvref_t<Callable>, CallbackRef> && std::is_invocable_r_v<Result, Callable&, Args...>)
    CallbackRef(Callable&& callable) noexcept  // implicit: passed where the callable is
        : m_callable(const_cast<void*>(static_cast<const void*>(std::addressof(callable)))),
          m_call([](void* object, Args... args) -> Result {
              return std::invoke(*static_cast<std::remove_reference_t<Callable>*>(object), std::forward<Args>(args)...);
          })
    {
    }
    Result operator()(Args... args) const { return m_call(m_callable, std::forward<Args>(args)...); }

private:
    void* m_callable;
    Result (*m_call)(void*, Args...);
};

struct DictStoreHit {
    int dict = 0;
    DictHit hit;
};

class StoreSharedState;

/// The process's dictionary store (design notes above).
class DictStore {
public:
    /// The one store of the process.
    static DictStore& Instance();

    /// The dictionaries as one conversion call sees them (design note 8), the store's lock
    /// held by this thread throughout; scopes may nest, the outermost one counts.
    class CallScope {
    public:
        explicit CallScope(DictStore& store = Instance());
        ~CallScope();
        CallScope(const CallScope&) = delete;
        CallScope& operator=(const CallScope&) = delete;

    private:
        DictStore& m_store;
    };

    /// Opens the store: kDictOpened, kDictAlreadyOpen (counted, nothing else changes),
    /// kDictNoBasic (VC1.DIC cannot be opened for reading, or a folder of 260 bytes or
    /// more: nothing stored or mapped), kDictMapFailed (nothing left mapped or locked),
    /// kDictBusy (another process kept "busy" for 10 s). Null folders are empty; an empty
    /// folder means the current one.
    [[nodiscard]] int Open(LPCSTR basicFolder, LPCSTR userFolder) noexcept;
    /// Closes one open (design note 3); nothing while "busy" stays held for 10 s.
    void Close() noexcept;
    /// Closes every open of this process (the library's detach).
    void CloseAll() noexcept;
    /// This process's opens.
    int OpenCount() const noexcept;
    /// True when this process holds the store and no other process does (asked under "busy",
    /// tried for 10 s); false while closed here, held elsewhere, or when it cannot be told.
    bool OnlyThisProcessHolds() noexcept;

    /// Copies the basic or user folder in use, with its zero, into `buffer` (at least 260
    /// bytes); returns the bytes copied (length + 1). Empty while the store is not open.
    DWORD CopyBasicFolder(LPSTR buffer) const noexcept;
    DWORD CopyUserFolder(LPSTR buffer) const noexcept;

    /// Sets the disabled flag of dictionary `dict` (0-9; others do nothing).
    void SetDisabled(int dict, bool disabled) noexcept;
    /// 0 enabled, 1 disabled, -1 for a number outside 0-9.
    int DisabledFlag(int dict) const noexcept;
    /// Dictionaries found by the open in force (3-10), 0 while closed.
    int DictCount() const noexcept;
    /// True when dictionary `dict` is mapped (enabled or not).
    bool IsMapped(int dict) const noexcept;
    /// True when it is mapped for writing.
    bool IsWritable(int dict) const noexcept;
    /// The path of dictionary `dict` (empty when there is none).
    std::string PathOf(int dict) const;

    /// Looks a headword up in one dictionary; null when it is not there, or the dictionary
    /// is disabled, unmapped or out of range.
    std::optional<DictHit> Lookup(int dict, std::string_view word);
    /// Searches asked of the store by Lookup, LookupSelected and Read since the process began.
    unsigned long long LookupCount() const noexcept { return m_lookupCount; }
    /// Selector 0: dictionary 0 only; any other: the enabled dictionaries 1, 2, ... in
    /// order, the first hit.
    std::optional<DictStoreHit> LookupSelected(int selector, std::string_view word);
    /// For selector 0 and for the others: the bytes of the longest headword starting with
    /// the first two bytes of `word` that LookupSelected can find now (DictImage::
    /// HeadwordBytesBound over the dictionaries it searches), so a caller trying several
    /// lengths of a word skips those that cannot be found; SIZE_MAX when no bound is known.
    /// Counts no lookup.
    std::array<size_t, 2> HeadwordBytesBounds(std::string_view word);
    /// Whether a headword of the dictionaries LongestHit asks may start with `start`: false
    /// only where each of them knows none does (DictImage::StartsAny). Counts no lookup.
    bool AnyHeadwordStarts(std::string_view start);
    /// Decides on one hit of LongestHit: the dictionary, the bytes of the key that hit and
    /// the entry (valid during the call). Called under the store's lock: it must not call
    /// the store.
    using HitFilter = CallbackRef<bool(int dict, size_t length, std::string_view entry)>;
    /// Which lengths of the key LongestHit may try (asked only of those a headword may have).
    using LengthFilter = CallbackRef<bool(size_t length)>;
    /// The longest start of `key` the dictionaries hold among the lengths `tried` lets
    /// through (bytes of the key, asked from the longest down), under one lock: at each
    /// length LookupSelected(1) and then LookupSelected(0) as the word search asks them, each
    /// hit handed to `accept` (a hit it refuses counts as none). The dictionary of the hit
    /// `accept` took; null when no length hits. The entry is not copied: `accept` keeps what
    /// it needs of it.
    std::optional<int> LongestHit(std::string_view key, LengthFilter tried, HitFilter accept);
    /// The walks of DictImage in one enabled, mapped dictionary; null otherwise.
    std::optional<std::string> NextHeadword(std::string_view word, int dict);
    std::optional<std::string> PreviousHeadword(std::string_view word, int dict);
    std::optional<std::string> FirstHeadwordOfBlock(int dict, int block);
    /// The number of the last block; -1 when the dictionary is not mapped.
    int LastBlock(int dict);

    /// Runs `read` over the image of one enabled, mapped dictionary and returns its result;
    /// -1 without running it otherwise.
    int Read(int dict, const std::function<int(DictImage& image)>& read);

    enum class RewriteResult {
        Done,
        InUse,    ///< another process holds the store, or kept it busy for 10 s
        Busy,     ///< the dictionary's write lock stayed held elsewhere for 5 s
        Refused,  ///< `make` refused: nothing written
        Failed,   ///< not mapped for writing, or the new file could not be written
    };
    /// Replaces dictionary `dict`'s file by the image `make` builds from the mapped one,
    /// only while no other process holds the store ("busy" and the write lock are held
    /// throughout). The image is written to "<path>.$$$", flushed and renamed over the
    /// file, so the file on disk is at every moment the old or the new one whole; then this
    /// process maps the new file (all its opens share the one mapping) and the generation
    /// goes up (design note 5). After any failure the old file stays mapped and in place.
    RewriteResult Rewrite(int dict,
                          const std::function<bool(std::span<const BYTE> file, DictImage& image, std::vector<BYTE>& out)>& make);

    /// Runs `edit` over the mapped bytes of dictionary `dict` (its whole file) and its image,
    /// holding the dictionary's write lock (tried every 1 ms for 5 s): the only way to
    /// change a mapped dictionary in place. Returns edit's result; -2 when the lock stayed
    /// held elsewhere (nothing run), -1 when the dictionary is not mapped for writing.
    int Edit(int dict, const std::function<int(std::span<BYTE> file, DictImage& image)>& edit);

    ~DictStore();

private:
    struct Mapped;
    DictStore();
    DictStore(const DictStore&) = delete;
    DictStore& operator=(const DictStore&) = delete;

    int OpenLocked(std::string_view basicFolder, std::string_view userFolder);
    void UnmapAll();
    std::unique_ptr<Mapped> MapFromState(int dict);
    bool WriteWorkFile(const std::string& path, const std::vector<BYTE>& image);
    // As the call scope read it (note 8), else CurrentImage.
    DictImage* Image(int dict)
    {
        if (!m_callChecked && !CallStateKnown()) return CurrentImage(dict);
        return dict >= 0 && dict < kDictCountMax ? m_callImages[static_cast<size_t>(dict)] : nullptr;
    }
    DictImage* CurrentImage(int dict);  // refreshed (note 5); null when unusable
    bool CallStateKnown();              // in a call scope: the state read (note 8)
    // After a change of this process to dictionary `dict` (every one: -1).
    void ForgetKnownState(int dict = -1) noexcept;

    mutable std::mutex m_lock;
    // The thread whose call scope holds m_lock (none: the default id). Only that thread
    // writes its own id here, so reading it without the lock tells a thread whether it is
    // the holder.
    std::atomic<std::thread::id> m_scopeThread{};
    bool HeldHere() const noexcept { return m_scopeThread.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    // m_lock for one member's work, unless this thread's call scope holds it already.
    class Guard {
    public:
        explicit Guard(const DictStore& store) : m_hold(store.m_lock, std::defer_lock)
        {
            if (!store.HeldHere()) m_hold.lock();
        }

    private:
        std::unique_lock<std::mutex> m_hold;
    };
    // Counted under m_lock, so a plain load and store suffice (no locked add per lookup);
    // atomic for LookupCount, which reads it without the lock.
    void CountLookup() noexcept { m_lookupCount.store(m_lookupCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    std::atomic<unsigned long long> m_lookupCount{0};
    int m_openCount = 0;
    int m_dictCount = 0;
    std::array<bool, kDictCountMax> m_disabled{};
    std::array<std::unique_ptr<Mapped>, kDictCountMax> m_dicts;
    // AnyHeadwordStarts's answers for starts of up to seven bytes (asked at nearly every
    // word, of few different starts: a marker and one or two characters), kept while every dictionary is as it was when they
    // were given: its generation, its edit count and its switch. Forgotten at Open, Close
    // and SetDisabled.
    // The basic dictionary's answers: the user dictionaries change with every registration
    // and switch, and are asked each time.
    struct StartsAnswers {
        static constexpr unsigned kSlotBits = 12;  // kanji starts are many: room for them
        static constexpr size_t kSlots = size_t{1} << kSlotBits;
        static constexpr size_t kStartBytesMax = 7;  // the key's other byte holds the length
        bool valid = false;
        DWORD generation = 0;
        DWORD edits = 0;
        bool disabled = false;
        std::array<std::uint64_t, kSlots> keys{};  // the start's length and bytes; 0: none
        std::array<bool, kSlots> answers{};
    };
    StartsAnswers m_startsAnswers;
    bool StartsAnswersHold();
    // The call scopes open (design note 8), and what the outermost read of the state.
    int m_callScopes = 0;
    bool m_callChecked = false;
    std::array<DictImage*, kDictCountMax> m_callImages{};
    std::unique_ptr<StoreSharedState> m_shared;
};

}  // namespace kelm::speech
