/*
 * Reads and writes a book project's files by byte offset, keeping recently used blocks of the
 * three open files in memory. Record ids and text offsets are turned into file positions and go
 * through ReadAt and WriteAt, which serve or update those blocks under one access lock. A write
 * that falls short is taken back at once; between BeginJournal and EndJournal completed writes are
 * also remembered, so that a whole series can be undone. DropIfChanged and DropIfChangedByTick
 * empty the cache when the watch reports a change, so they belong before reads that need fresh
 * data.
 */
#include "lib/book/ProjectFiles.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/book/ImdMessages.h"
#include "platform/ByteCodec.h"
#include "platform/Trace.h"

namespace kelm::book {

namespace {

/// The project files this thread holds the access lock of through a Holding (the
/// innermost), else null. Only its own thread reads or writes it.
thread_local const ProjectFiles* t_holding = nullptr;

}  // namespace

// Holdings may nest: each remembers the one outside it in m_outer, so they must end in the reverse
// order of their creation, as scoped objects do.
ProjectFiles::Holding::Holding(ProjectFiles& files) noexcept : m_files(files), m_outer(t_holding)
{
    EnterCriticalSection(&m_files.m_csAccess);
    t_holding = &m_files;
}

ProjectFiles::Holding::~Holding()
{
    // Back to the outer holder, not to null: after an inner Holding of the same files ends, the
    // outer one still owns the lock and guards may go on skipping it.
    t_holding = m_outer;
    LeaveCriticalSection(&m_files.m_csAccess);
}

// Skips the lock when this thread's innermost Holding is on the same files. If it is on other
// files, the lock is entered again, which a critical section allows its owning thread. The choice
// is kept in m_taken so that the destructor leaves exactly what was entered.
ProjectFiles::AccessGuard::AccessGuard(ProjectFiles& files) noexcept
    : m_taken(t_holding == &files ? nullptr : &files.m_csAccess)
{
    if (m_taken) EnterCriticalSection(m_taken);
}

ProjectFiles::AccessGuard::~AccessGuard()
{
    if (m_taken) LeaveCriticalSection(m_taken);
}

bool SeekTo(HANDLE file, uint64_t offset) noexcept
{
    LONG high = static_cast<LONG>(offset >> 32);
    // 0xFFFFFFFF is also a valid low half of a position, so that return value means failure only
    // when the last error says so too.
    return SetFilePointer(file, static_cast<LONG>(offset & 0xFFFFFFFFu), &high, FILE_BEGIN) !=
               INVALID_SET_FILE_POINTER ||
           GetLastError() == NO_ERROR;
}

void ProjectFiles::Close() noexcept
{
    AccessGuard lock(*this);
    m_hNccFile.Reset();
    m_hPhraseFile.Reset();
    m_hTextFile.Reset();
    Forget();
}

// Empties the cache but keeps the block buffers for reuse: lastUse 0 marks a block as empty,
// whatever its bytes are. The caller must hold the lock.
void ProjectFiles::DropCached() noexcept
{
    ++m_generation;
    for (FileCache& cache : m_caches) {
        cache.sizeKnown = false;
        for (Block& block : cache.blocks) block.lastUse = 0;
    }
}

void ProjectFiles::Forget() noexcept
{
    AccessGuard lock(*this);
    DropCached();
    // With no handle noted, the next CacheOf takes the file up anew and adds it to the watch
    // again, which the Clear below makes necessary. It also keeps a later file that gets the same
    // handle value from passing for the old one.
    for (FileCache& cache : m_caches) cache.handle = nullptr;
    m_watch.Clear();
}

void ProjectFiles::DropIfChanged() noexcept
{
    AccessGuard lock(*this);
    ++m_generation;  // a whole operation begins: nothing read before is trusted to stand
    if (m_watch.Changed()) DropCached();
}

void ProjectFiles::DropIfChangedByTick() noexcept
{
    AccessGuard lock(*this);
    if (m_watch.ChangedByTick()) DropCached();
}

namespace {

constexpr char kNotTakenBackTrace[] = "project file: a failed write could not be taken back";

/// One positioned read: no seek, and the file pointer is nobody's business here.
bool ReadDirect(HANDLE file, uint64_t offset, void* buffer, DWORD size, DWORD* read) noexcept
{
    *read = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ReadFile(file, buffer, size, read, &at) != FALSE;
}

/// The text of an entry whose `length` bytes lie at `entry`: up to its NUL, or all of them
/// when a damaged table left it none (never a byte past them).
void TakeText(const char* entry, size_t length, CString& text)
{
    const void* const nul = std::memchr(entry, '\0', length);
    text = CString(entry, static_cast<int>(nul ? static_cast<const char*>(nul) - entry : length));
}

}  // namespace

// Finds the cache that belongs to a handle, or null for a handle that is not one of the three
// project files; such a file is read and written uncached.
ProjectFiles::FileCache* ProjectFiles::CacheOf(HANDLE file) noexcept
{
    if (!file || file == INVALID_HANDLE_VALUE) return nullptr;
    // The order here ties each file to its place in m_caches, so it must stay the same for as long
    // as the caches hold anything.
    const HANDLE owned[] = {m_hNccFile.Get(), m_hPhraseFile.Get(), m_hTextFile.Get()};
    for (size_t i = 0; i < m_caches.size(); ++i) {
        if (owned[i] != file) continue;
        FileCache& cache = m_caches[i];
        // First use of this handle: blocks and size left from an earlier handle describe another
        // file and must go before anything is served.
        if (cache.handle != file) {
            ++m_generation;
            cache.handle = file;
            cache.sizeKnown = false;
            for (Block& block : cache.blocks) block.lastUse = 0;
            (void)m_watch.Add(file);  // one that cannot be watched drops the cache at every check
        }
        return &cache;
    }
    return nullptr;
}

// Gives a pointer to the bytes only if one block holds the whole run; a run across two blocks
// counts as not cached. The pointer is good only under the lock and until the next block is loaded
// or dropped.
const BYTE* ProjectFiles::CachedRun(FileCache& cache, uint64_t offset, uint64_t size) noexcept
{
    for (Block& block : cache.blocks) {
        if (block.lastUse == 0 || offset < block.start || offset + size > block.start + block.valid) continue;
        block.lastUse = ++m_useClock;
        return block.bytes.get() + (offset - block.start);
    }
    return nullptr;
}

ProjectFiles::Block* ProjectFiles::BlockAt(HANDLE file, FileCache& cache, uint64_t offset)
{
    // Blocks start at multiples of kBlockSize; were it 100, offset 250 would belong to the block
    // starting at 200.
    const uint64_t start = offset - offset % kBlockSize;
    Block* victim = &cache.blocks[0];
    for (Block& block : cache.blocks) {
        if (block.lastUse != 0 && block.start == start) {
            block.lastUse = ++m_useClock;
            return &block;
        }
        // The smallest lastUse wins, so an empty block (0) is taken before the least recently used
        // one is given up.
        if (block.lastUse < victim->lastUse) victim = &block;
    }
    // Marked empty before its bytes are overwritten, so a failed read cannot leave a block that
    // claims its old contents.
    victim->lastUse = 0;
    // Only the bytes a read fills (up to valid) are ever looked at: no zeroing first.
    if (!victim->bytes) victim->bytes = std::make_unique_for_overwrite<BYTE[]>(kBlockSize);
    DWORD read = 0;
    if (!ReadDirect(file, start, victim->bytes.get(), kBlockSize, &read)) return nullptr;
    victim->start = start;
    victim->valid = read;
    victim->lastUse = ++m_useClock;
    return victim;
}

// Brings the cached blocks in line with a write just made. For example, a block at 0 with 88 valid
// bytes takes a 44-byte write at 88 and then has 132; a write at 132 would leave 88 to 131
// unknown, so the block is dropped.
void ProjectFiles::AfterWrite(FileCache& cache, uint64_t offset, const BYTE* data, DWORD size, bool whole) noexcept
{
    const uint64_t end = offset + size;
    for (Block& block : cache.blocks) {
        if (block.lastUse == 0 || end <= block.start || offset >= block.start + kBlockSize) continue;
        // A write that failed, or one that would leave a gap of unknown bytes in the block,
        // drops it; any other is copied in.
        if (!whole || offset > block.start + block.valid) {
            block.lastUse = 0;
            continue;
        }
        // Only the part of the write that lies in this block is copied, as a write may begin
        // before it or run on into the next.
        const uint64_t from = std::max(offset, block.start);
        const uint64_t to = std::min(end, block.start + kBlockSize);
        std::memcpy(block.bytes.get() + (from - block.start), data + (from - offset), to - from);
        block.valid = std::max<DWORD>(block.valid, static_cast<DWORD>(to - block.start));
    }
    if (!whole)
        cache.sizeKnown = false;
    else if (cache.sizeKnown)
        cache.size = std::max(cache.size, end);
}

// Returns true also when fewer bytes than asked were there, so callers must compare *read with
// size. A false return can follow some bytes already copied.
bool ProjectFiles::ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD size, DWORD* read)
{
    AccessGuard lock(*this);
    *read = 0;
    FileCache* cache = CacheOf(file);
    if (!cache) return ReadDirect(file, offset, buffer, size, read);
    BYTE* out = static_cast<BYTE*>(buffer);
    // Most reads are one record inside a block already cached: one look, no victim sought.
    if (const BYTE* cached = size != 0 ? CachedRun(*cache, offset, size) : nullptr) {
        std::memcpy(out, cached, size);
        *read = size;
        return true;
    }
    // Each turn copies what one block can give, so a run across a block end takes two turns; the
    // copy is made before the next BlockAt can reuse the buffer.
    while (*read < size) {
        const uint64_t at = offset + *read;
        const Block* block = BlockAt(file, *cache, at);
        if (!block) return false;
        const uint64_t inBlock = at - block->start;
        if (inBlock >= block->valid) break;  // the end of the file
        const DWORD count = static_cast<DWORD>(std::min<uint64_t>(size - *read, block->valid - inBlock));
        std::memcpy(out + *read, block->bytes.get() + inBlock, count);
        *read += count;
    }
    return true;
}

// Writes through to the file first and then updates the cache. The result is true also for a write
// that stopped short, so callers must check *written as well; in both cases of an incomplete write
// the old state is put back before returning.
bool ProjectFiles::WriteAt(HANDLE file, uint64_t offset, const void* data, DWORD size, DWORD* written)
{
    AccessGuard lock(*this);
    ++m_generation;
    *written = 0;
    FileCache* cache = CacheOf(file);
    // What the write is about to overwrite and where the file ends, to take it back by.
    uint64_t end = 0;
    const bool sized = FileSize(file, &end);
    std::vector<BYTE> old;
    if (sized && offset < end) {
        // Only bytes inside the present file can be saved: a write of 44 bytes at 80 in a file of
        // 100 saves 20, and the rest is undone by cutting.
        old.resize(static_cast<size_t>(std::min<uint64_t>(size, end - offset)));
        DWORD read = 0;
        if (!ReadAt(file, offset, old.data(), static_cast<DWORD>(old.size()), &read)) read = 0;
        old.resize(read);
    }
    const bool done = SeekTo(file, offset) && WriteFile(file, data, size, written, nullptr) != FALSE;
    const bool whole = done && *written == size;
    if (cache) AfterWrite(*cache, offset, static_cast<const BYTE*>(data), size, whole);
    if (!whole) {
        // Kept aside because the file calls in TakeBack would replace the error the caller needs
        // to see.
        const DWORD error = GetLastError();
        if (sized) TakeBack(file, offset, old, end, offset + size);
        SetLastError(error);
        return done;
    }
    if (m_journalDepth > 0) {
        const bool seen = std::any_of(m_sizesBefore.begin(), m_sizesBefore.end(),
                                      [&](const SizeBefore& before) { return before.file == file; });
        // Only the first write to a file in the journal notes its size; later ones would note a
        // size the series itself had already changed.
        if (!seen) m_sizesBefore.push_back({file, sized ? end : offset});
        if (!old.empty()) m_overwritten.push_back({file, offset, std::move(old)});
    }
    return true;
}

void ProjectFiles::TakeBack(HANDLE file, uint64_t offset, std::span<const BYTE> old, uint64_t end,
                            uint64_t writeEnd) noexcept
{
    DWORD put = 0;
    bool restored = old.empty() || (SeekTo(file, offset) &&
                                    WriteFile(file, old.data(), static_cast<DWORD>(old.size()), &put, nullptr) &&
                                    put == old.size());
    // The cut is tried even if putting the bytes back failed, which is why restored stands last in
    // the condition.
    if (writeEnd > end) restored = SeekTo(file, end) && SetEndOfFile(file) && restored;
    // The bytes were put back past the cache, so no block or size can be kept.
    DropCached();
    if (!restored) kelm::platform::TraceFormat("%s", kNotTakenBackTrace);
}

// Journals nest by depth; an inner one adds its writes to the same lists as the outer one.
void ProjectFiles::BeginJournal()
{
    AccessGuard lock(*this);
    ++m_journalDepth;
}

// Only the outermost call acts: an inner one returns false and undoes nothing, whatever putBack
// says. The result is true only if everything was asked to be put back and was; with putBack false
// the lists are simply forgotten.
bool ProjectFiles::EndJournal(bool putBack)
{
    AccessGuard lock(*this);
    if (m_journalDepth == 0 || --m_journalDepth > 0) return false;
    bool restored = putBack;
    if (putBack) {
        // Newest first, so that bytes overwritten twice end as they began: with A changed to B and
        // then to C, the journal holds A, B, and writing B and then A leaves A.
        for (auto kept = m_overwritten.rbegin(); kept != m_overwritten.rend(); ++kept) {
            DWORD put = 0;
            const DWORD size = static_cast<DWORD>(kept->bytes.size());
            if (!SeekTo(kept->file, kept->offset) ||
                !WriteFile(kept->file, kept->bytes.data(), size, &put, nullptr) || put != size)
                restored = false;
        }
        // Sizes come after the bytes, since a saved piece may lie in a part that was appended
        // during the journal and is now cut away.
        for (const SizeBefore& before : m_sizesBefore) {
            DWORD high = 0;
            const DWORD low = GetFileSize(before.file, &high);
            if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
                restored = false;
                continue;
            }
            if ((static_cast<uint64_t>(high) << 32 | low) > before.size &&
                !(SeekTo(before.file, before.size) && SetEndOfFile(before.file)))
                restored = false;
        }
        DropCached();
        if (!restored) kelm::platform::TraceFormat("%s", kNotTakenBackTrace);
    }
    m_overwritten.clear();
    m_sizesBefore.clear();
    return restored;
}

// Asks the system once and then answers from the cache; AfterWrite keeps the kept size in step
// with growing writes.
bool ProjectFiles::FileSize(HANDLE file, uint64_t* size)
{
    AccessGuard lock(*this);
    FileCache* cache = CacheOf(file);
    if (cache && cache->sizeKnown) {
        *size = cache->size;
        return true;
    }
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
    *size = static_cast<uint64_t>(high) << 32 | low;
    if (cache) {
        cache->size = *size;
        cache->sizeKnown = true;
    }
    return true;
}

bool ProjectFiles::CutAt(HANDLE file, uint64_t size)
{
    AccessGuard lock(*this);
    const bool done = SeekTo(file, size) && SetEndOfFile(file);
    // Done even when the cut failed, as blocks and sizes may no longer match the file.
    Forget();
    return done;
}

uint64_t ProjectFiles::OffsetOf(Record kind, int id) noexcept
{
    switch (kind) {
    case Record::Header: return 0;
    // Section 3 lies at 212 + 2 * 60 = 332. The id must be 1 or more: 0 would wrap round to 152,
    // inside the header.
    case Record::Section: return IMD_PROJECT_DATA_SIZE + static_cast<uint64_t>(id - 1) * IMD_SECTION_DATA_SIZE;
    case Record::Phrase: break;
    }
    return static_cast<uint64_t>(id - 1) * IMD_PHRASE_DATA_SIZE;
}

DWORD ProjectFiles::SizeOf(Record kind) noexcept
{
    switch (kind) {
    case Record::Header: return IMD_PROJECT_DATA_SIZE;
    case Record::Section: return IMD_SECTION_DATA_SIZE;
    case Record::Phrase: break;
    }
    return IMD_PHRASE_DATA_SIZE;
}

// The span must have room for SizeOf(kind) bytes, which is not checked here. *fileSize is set only
// along with IdBeyondEnd, and is 0 when the size cannot be had.
BookStatus ProjectFiles::ReadRecord(Record kind, int id, std::span<BYTE> out, uint64_t* fileSize)
{
    const HANDLE file = FileOf(kind);
    const uint64_t offset = OffsetOf(kind, id);
    const DWORD size = SizeOf(kind);
    // Nothing read at the offset is a record past the end; only then is the size asked.
    DWORD read = 0;
    if (!ReadAt(file, offset, out.data(), size, &read)) return BookStatus::Read;
    if (read == 0) {
        if (fileSize && !FileSize(file, fileSize)) *fileSize = 0;
        return BookStatus::IdBeyondEnd;
    }
    return read == size ? BookStatus::Ok : BookStatus::ShortRead;
}

BookStatus ProjectFiles::WriteRecord(Record kind, int id, std::span<const BYTE> data)
{
    const HANDLE file = FileOf(kind);
    const uint64_t offset = OffsetOf(kind, id);
    const DWORD size = SizeOf(kind);
    uint64_t end = 0;
    if (!FileSize(file, &end)) return BookStatus::Write;
    // A record may be replaced or added right at the end, but no gap may arise: in a phrase file
    // of 88 bytes, id 3 (offset 88) is appended and id 4 (offset 132) is refused.
    if (offset > end) return BookStatus::IdBeyondEnd;
    DWORD written = 0;
    if (!WriteAt(file, offset, data.data(), size, &written))
        return written == 0 ? BookStatus::Write : BookStatus::ShortWrite;
    return written == size ? BookStatus::Ok : BookStatus::ShortWrite;
}

int ProjectFiles::RecordCount(Record kind)
{
    uint64_t size = 0;
    const HANDLE file = FileOf(kind);
    if (!file || file == INVALID_HANDLE_VALUE || !FileSize(file, &size)) return 0;
    const uint64_t base = kind == Record::Section ? IMD_PROJECT_DATA_SIZE : 0;
    if (size < base) return 0;
    // An incomplete record at the end is not counted: a section file of 362 bytes has (362 - 212)
    // / 60 = 2. Deleted records do count, as they keep their place.
    const uint64_t count = (size - base) / SizeOf(kind);
    // The limit lies one below the largest int, so the count plus 1, the id after the last, still
    // fits.
    return count > 0x7FFFFFFE ? 0x7FFFFFFE : static_cast<int>(count);
}

// The text is emptied first, so any failure leaves it empty. No text is a success, not an error.
BookStatus ProjectFiles::ReadTextEntry(HANDLE file, DWORD offset, CString& text)
{
    text.Empty();
    if (offset == IMD_NO_TEXT) return BookStatus::Ok;
    // A walk reads a name for every step, nearly always from a block already cached: an
    // entry whose length and text are both cached is taken from there, the lock taken
    // once. Any other (not cached, across a block end, a bad length)
    // goes the way below, which reads, traces and fails as ever, its traces outside the
    // lock.
    {
        AccessGuard lock(*this);
        FileCache* cache = CacheOf(file);
        if (const BYTE* lengthAt = cache ? CachedRun(*cache, offset, IMD_TEXT_LENGTH_SIZE) : nullptr) {
            const DWORD length = kelm::platform::LoadLe32(lengthAt);
            const BYTE* textAt = length != 0 && length <= IMD_TEXT_ENTRY_MAX
                                     ? CachedRun(*cache, uint64_t{offset} + IMD_TEXT_LENGTH_SIZE, length)
                                     : nullptr;
            if (textAt) {
                TakeText(reinterpret_cast<const char*>(textAt), length, text);
                return BookStatus::Ok;
            }
        }
    }
    BYTE lengthBytes[IMD_TEXT_LENGTH_SIZE] = {};
    DWORD read = 0;
    if (!ReadAt(file, offset, lengthBytes, IMD_TEXT_LENGTH_SIZE, &read)) return BookStatus::Read;
    if (read == 0) {  // the offset lies at or past the table's end
        kelm::platform::TraceFormat("%s", detail::kTextBeyondTableTrace);
        return BookStatus::BadId;
    }
    if (read != IMD_TEXT_LENGTH_SIZE) return BookStatus::Read;
    const DWORD length = kelm::platform::LoadLe32(lengthBytes);
    if (length > IMD_TEXT_ENTRY_MAX) {
        kelm::platform::TraceFormat("%s", detail::kTextTooLongTrace);
        return BookStatus::BadId;
    }
    // Even an empty text is stored with its NUL, so a valid length is at least 1.
    if (length == 0) return BookStatus::BadId;
    const uint64_t textAt = static_cast<uint64_t>(offset) + IMD_TEXT_LENGTH_SIZE;
    // Only the bytes read are looked at: no zero fill for the one text of each walk step.
    std::array<char, IMD_TEXT_ENTRY_MAX> buffer;
    if (!ReadAt(file, textAt, buffer.data(), length, &read))
        return BookStatus::Read;
    if (read == 0) return BookStatus::BadId;
    // Made from the bytes really read, which may be fewer than the length promised.
    TakeText(buffer.data(), read, text);
    return BookStatus::Ok;
}

// Adds the text at the table's end and gives its offset; *offset stays "no text" on every failure.
// In a table of 100 bytes, "abc" is written as a length of 4 and 4 bytes, gets offset 100, and the
// table grows to 108.
BookStatus ProjectFiles::AppendTextTo(HANDLE file, std::string_view text, DWORD* offset)
{
    *offset = IMD_NO_TEXT;
    std::array<BYTE, IMD_TEXT_LENGTH_SIZE + IMD_TEXT_ENTRY_MAX> entry{};
    const DWORD entrySize = EncodeTextEntry(text, entry);

    AccessGuard lock(*this);  // the end of the table must not move meanwhile
    uint64_t size = 0;
    // The bound keeps every offset within 32 bits and below 0xFFFFFFFF, which would read back as
    // "no text".
    if (!FileSize(file, &size) || size + entrySize >= IMD_NO_TEXT) return BookStatus::Write;
    DWORD written = 0;
    if (!WriteAt(file, size, entry.data(), entrySize, &written) || written != entrySize) return BookStatus::Write;
    *offset = static_cast<DWORD>(size);
    return BookStatus::Ok;
}

}  // namespace kelm::book
