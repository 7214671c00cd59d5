/*
 * Maps voice dictionary files read-only into memory, checks them in full once, and then serves
 * index lookups, pitch periods and decoded samples straight from the mapped bytes. Loads of one
 * resolved path share a single object through a locked registry that counts them, and the last
 * unload destroys it. A lookup goes from three neighbouring phoneme codes through three index
 * levels to a unit entry, whose parts point into the sample pool. The accessors check their own
 * arguments but rely on the load-time checks for every offset stored in the file, so a new field
 * needs its check there.
 */
#include "speech/driver/VoiceDictionary.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/ByteCodec.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/WinMemory.h"
#include "speech/driver/PostProcess.h"
#include "speech/driver/SampleDecode.h"

using kelm::platform::LoadLe16;
using kelm::platform::LoadLe32;

namespace kelm::driver {

namespace {

constexpr kelm::platform::TraceTag kTrace("@VSD");

// Header fields (docs/voice-dictionary.md).
constexpr size_t kFormatAt = 0;
constexpr size_t kFlagsAt = 1;
constexpr size_t kPoolBytesAt = 12;
// Section offsets count from the end of the 256-byte header, not from the start of the file.
constexpr size_t kSectionAt[2] = {16, 32};  // offset, then size at +4
constexpr size_t kRateAt = 48;
constexpr size_t kCodingAt = 86;
constexpr BYTE kCurrentFormat = 0x80;
constexpr BYTE kFlagValid = 0x80;
constexpr DWORD kMinRate = 1000;
constexpr DWORD kMaxRate = 192000;

// Section fields.
constexpr char kSectionMagic[4] = {'V', 'S', 'E', 'C'};
constexpr DWORD kSectionHeaderBytes = 20;
constexpr DWORD kRowBytes = 2 * kPhonemeCodes;
constexpr DWORD kLevelOneAt = kSectionHeaderBytes;
// Level one is a single row, so level two starts one row after it. These offsets count from the
// start of the section.
constexpr DWORD kLevelTwoAt = kLevelOneAt + kRowBytes;
constexpr DWORD kEntryBytes = 24;
// The 24 bytes of an entry hold three parts of 8 bytes each.
constexpr DWORD kPartBytes = 8;

// The name every load of one file maps it under: its resolved path.
std::string MappingName(LPCSTR path)
{
    std::string resolved;
    // When the path cannot be resolved the given spelling serves as the key, and two spellings of
    // one file then count as two dictionaries.
    if (!kelm::platform::GetRealPath(path, resolved)) resolved = path;
    return "QUODRV_WAVE_DIC:" + resolved;
}

}  // namespace

// Every dictionary mapped in the process, by mapping name; the lock serialises loads and
// unloads (accessors never take it).
struct DictionaryRegistry {
    std::mutex lock;
    std::map<std::string, VoiceDictionary*> loaded;

    static DictionaryRegistry& Get()
    {
        static DictionaryRegistry* registry = new DictionaryRegistry;  // outlives static destructors
        return *registry;
    }

    static VoiceDictionary* MakeDictionary() { return new VoiceDictionary; }
    static void DestroyDictionary(VoiceDictionary* dictionary) { delete dictionary; }
    // The number of loads not yet unloaded. The load and unload functions touch it with the
    // registry lock held, so it needs no atomic.
    static int& Loads(VoiceDictionary& dictionary) { return dictionary.m_nLoads; }

    // Maps and checks a file not loaded yet; null (the status set) when it cannot be used.
    static VoiceDictionary* Map(LPCSTR path, const std::string& name, int* status)
    {
        kelm::platform::FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            kTrace("%s cannot be opened (%u)", path, GetLastError());
            *status = kDictCannotOpen;
            return nullptr;
        }
        // Made before the mapping so that its destructor gives back the handle and the view on
        // each failure path below.
        VoiceDictionary* dictionary = MakeDictionary();
        dictionary->m_hMapping = CreateFileMappingA(file.Get(), nullptr, PAGE_READONLY, 0, 0, name.c_str());
        // Taken at once, because a later call such as MapViewOfFile may overwrite the thread's
        // last error.
        const DWORD mappingError = GetLastError();
        if (dictionary->m_hMapping) {
            dictionary->m_pView =
                static_cast<const BYTE*>(MapViewOfFile(dictionary->m_hMapping, FILE_MAP_READ, 0, 0, 0));
        }
        if (!dictionary->m_pView) {
            // An empty file cannot be mapped at all: that is a file too short, not a lost open.
            const bool empty = mappingError == ERROR_FILE_INVALID;
            kTrace("%s cannot be mapped (%u)", path, empty ? mappingError : GetLastError());
            *status = empty ? kDictInvalid : kDictCannotOpen;
            DestroyDictionary(dictionary);
            return nullptr;
        }
        dictionary->m_nViewBytes = kelm::platform::GetViewSize(dictionary->m_pView);
        if (!dictionary->Check(path)) {
            *status = kDictInvalid;
            DestroyDictionary(dictionary);
            return nullptr;
        }
        *status = kDictOk;
        return dictionary;
    }
};

VoiceDictionary::~VoiceDictionary()
{
    // Either member can be null here, when Map gave up before it was set.
    if (m_pView) UnmapViewOfFile(m_pView);
    if (m_hMapping) CloseHandle(m_hMapping);
}

// Checks the whole file before anyone may use it, and fills in the coding, the rate, the pool size
// and both sections on the way. The order matters: the section checks at the end compare unit
// positions with the pool size and depend on the coding.
bool VoiceDictionary::Check(const char* path)
{
    const std::span<const BYTE> file(m_pView, m_nViewBytes);
    if (file.size() < kDictHeaderBytes) {
        kTrace("%s: %zu bytes, shorter than the 256-byte header", path, file.size());
        return false;
    }
    std::memcpy(m_header.data(), file.data(), kDictHeaderBytes);
    const BYTE format = m_header[kFormatAt];
    // The valid flag is demanded of the current format alone; files with another format byte go on
    // without it.
    if (format == kCurrentFormat && !(m_header[kFlagsAt] & kFlagValid)) {
        // The system's own words for a dictionary it refuses; traced, since a library
        // caller has nobody to answer a message box.
        kTrace("%s: \x95\x73\x93\x96\x82\xc8\x8e\xab\x8f\x91\x82\xc5\x82\xb7\x81\x42 (flag bit 7 clear)", path);
        return false;
    }
    // Format 0 takes coding 1 whatever its header holds at the coding byte.
    const BYTE coding = format == 0 ? BYTE{1} : m_header[kCodingAt];
    // Treats ImaAdpcm as the highest coding, so a coding numbered after it is refused until this
    // bound moves. The check has to come before the cast below.
    if (coding > static_cast<BYTE>(VoiceCoding::ImaAdpcm)) {
        kTrace("%s: unknown sample coding %u", path, coding);
        return false;
    }
    m_coding = static_cast<VoiceCoding>(coding);
    m_dwSampleRate = LoadLe32(&m_header[kRateAt]);
    if (m_dwSampleRate < kMinRate || m_dwSampleRate > kMaxRate) {
        kTrace("%s: sampling rate %u outside %u..%u", path, m_dwSampleRate, kMinRate, kMaxRate);
        return false;
    }
    const DWORD poolBytes = LoadLe32(&m_header[kPoolBytesAt]);
    // Added in 64 bits: a pool size of 0xFFFFFFFF plus 256 would wrap to 255 in 32 bits and pass.
    if (uint64_t{kDictHeaderBytes} + poolBytes > file.size()) {
        kTrace("%s: the sample pool (%u bytes) passes the end of the file", path, poolBytes);
        return false;
    }
    // Turns the pool size from bytes into samples, the unit that part positions and DecodeSamples
    // work in: two bytes per sample for linear, one for mu-law, half a byte for ADPCM.
    switch (m_coding) {
    case VoiceCoding::Linear16:
        if (poolBytes % 2 != 0) {
            kTrace("%s: a linear sample pool of an odd %u bytes", path, poolBytes);
            return false;
        }
        m_dwPoolSamples = poolBytes / 2;
        break;
    case VoiceCoding::MuLaw: m_dwPoolSamples = poolBytes; break;
    case VoiceCoding::ImaAdpcm:
        // The largest size whose double still fits a DWORD: 2 * 0x7FFFFFFF is 0xFFFFFFFE, while 2
        // * 0x80000000 would wrap to 0.
        if (poolBytes > 0x7FFFFFFFu) {
            kTrace("%s: an ADPCM pool of %u bytes", path, poolBytes);
            return false;
        }
        m_dwPoolSamples = 2 * poolBytes;
        break;
    }
    // An absent section passes, so a file with neither gets through here and is turned down by
    // LoadVoiceDictionary with kDictNoSection.
    for (int number = 1; number <= 2; ++number)
        if (!CheckSection(path, number, m_sections[number - 1])) return false;
    return true;
}

// Checks one section from the outside in: its extent, its tables, the mark lists, the index cells,
// then the entries. Each stage reads only what the stages before it have proved to lie inside the
// file. `section` is the member itself, so the accessors used on the way see it as it is filled.
bool VoiceDictionary::CheckSection(const char* path, int number, Section& section)
{
    const std::span<const BYTE> file(m_pView, m_nViewBytes);
    const DWORD offset = LoadLe32(&m_header[kSectionAt[number - 1]]);
    const DWORD bytes = LoadLe32(&m_header[kSectionAt[number - 1] + 4]);
    section = {};
    // A size of 0 means the file has no such section. The zeroed record then reads as absent in
    // SectionOf.
    if (bytes == 0) return true;
    const uint64_t at = uint64_t{kDictHeaderBytes} + offset;
    if (at + bytes > file.size()) {
        kTrace("%s: voice section %d (%u bytes at %llu) passes the end of the file", path, number, bytes,
               static_cast<unsigned long long>(at));
        return false;
    }
    // The minimum covers the section header and the level-one row, so the header fields below can
    // be read without further tests.
    if (bytes < kLevelTwoAt || std::memcmp(file.data() + at, kSectionMagic, 4) != 0) {
        kTrace("%s: voice section %d has no section header", path, number);
        return false;
    }
    const BYTE* head = file.data() + at;
    section.at = static_cast<DWORD>(at);
    section.levelTwoRows = LoadLe16(head + 4);
    section.levelThreeRows = LoadLe16(head + 6);
    section.entries = LoadLe16(head + 8);
    section.markLists = LoadLe16(head + 10);
    const DWORD marksAt = LoadLe32(head + 12);
    const DWORD marksBytes = LoadLe32(head + 16);
    // The row and entry counts come from the file, so the sum is made in 64 bits. The mark area is
    // placed by an offset of its own and is therefore tested against the section's end separately,
    // and it must at least hold its table of one 4-byte offset per list.
    const uint64_t tablesEnd = uint64_t{kLevelTwoAt} + uint64_t{kRowBytes} * (section.levelTwoRows +
                                                                                section.levelThreeRows) +
                               uint64_t{kEntryBytes} * section.entries;
    if (tablesEnd > bytes || uint64_t{marksAt} + marksBytes > bytes ||
        uint64_t{4} * section.markLists > marksBytes) {
        kTrace("%s: voice section %d: its tables (%llu bytes) or mark lists (%u at %u) pass its %u bytes", path,
               number, static_cast<unsigned long long>(tablesEnd), marksBytes, marksAt, bytes);
        return false;
    }
    // Until this is set SectionOf reports the section as absent, and CheckEntry would get neither
    // entries nor mark list counts. It has to come before the entry loop.
    section.bytes = bytes;
    section.marksAt = section.at + marksAt;

    // Mark lists: each inside the area, no longer than the unit buffers allow.
    const std::span<const BYTE> area = file.subspan(section.marksAt, marksBytes);
    for (DWORD list = 0; list < section.markLists; ++list) {
        const DWORD listAt = LoadLe32(area.data() + 4 * list);
        // The first test makes sure that the 16-bit count is inside the area before the second one
        // reads it.
        if (uint64_t{listAt} + 2 > area.size() || uint64_t{listAt} + 2 + LoadLe16(area.data() + listAt) > area.size()) {
            kTrace("%s: voice section %d: mark list %u passes its area", path, number, list);
            return false;
        }
        // A list stores the changes between periods, so a count of 3 describes 4 periods: the
        // part's own first one and three more.
        if (LoadLe16(area.data() + listAt) + 1u > kMaxMarks) {
            kTrace("%s: voice section %d: mark list %u holds %u periods, more than %u", path, number, list,
                   LoadLe16(area.data() + listAt) + 1u, kMaxMarks);
            return false;
        }
    }

    // Index rows, stored one level after the other: every cell names a row of the next
    // level, or an entry, that exists.
    struct Level {
        DWORD rows;
        DWORD limit;
    };
    const Level levels[] = {{1, section.levelTwoRows}, {section.levelTwoRows, section.levelThreeRows},
                            {section.levelThreeRows, section.entries}};
    // Runs on through all three levels, since their rows lie back to back. With 2 level-two rows,
    // row 0 is level one, rows 1 and 2 are level two, and level three starts at row 3, the same
    // place LevelThree computes.
    DWORD rowAt = 0;
    for (int level = 1; level <= 3; ++level) {
        for (DWORD row = 0; row < levels[level - 1].rows; ++row, ++rowAt)
            for (int code = 0; code < kPhonemeCodes; ++code) {
                const WORD cell = Cell(section, kLevelOneAt + kRowBytes * rowAt + 2 * static_cast<DWORD>(code));
                // kNoRow is a legal cell and marks a combination without a unit. Any other value
                // is followed by FindUnit, so it must be below the next table's count.
                if (cell != kNoRow && cell >= levels[level - 1].limit) {
                    kTrace("%s: voice section %d: level %d row %u cell %d names %u of %u", path, number, level, row,
                           code, cell, levels[level - 1].limit);
                    return false;
                }
            }
    }
    // Comes after the mark lists, because working out a part's length walks them.
    for (DWORD entry = 0; entry < section.entries; ++entry)
        if (!CheckEntry(path, number, section, entry)) return false;
    return true;
}

// Checks that an entry's parts are present from the first on without gaps, and that each takes its
// samples from inside the pool. The tests stand in a chain, so a part's mark list is walked only
// once its number is known to exist.
bool VoiceDictionary::CheckEntry(const char* path, int number, const Section&, DWORD entryNumber) const
{
    UnitEntry entry;
    Entry(number, entryNumber, entry);
    if (entry.Kind() == PartKind::Absent) {
        kTrace("%s: voice section %d: entry %u has no first part", path, number, entryNumber);
        return false;
    }
    bool absentSeen = false;
    for (size_t p = 0; p < entry.parts.size(); ++p) {
        const UnitPart& part = entry.parts[p];
        const unsigned kind = static_cast<unsigned>(part.kind);
        if (part.kind == PartKind::Absent) {
            absentSeen = true;
            continue;
        }
        const char* fault = nullptr;
        DWORD span = 0;
        if (kind > static_cast<unsigned>(PartKind::PitchMarked)) {
            fault = "an unknown kind";
        } else if (absentSeen) {
            fault = "a part after an absent one";
        } else if (part.a == 0) {
            fault = "a length or first period of 0";
        } else if (part.kind != PartKind::PitchMarked && part.b != 0) {
            fault = "a mark list on a part that is not pitch-marked";
        } else if (part.b != 0 && part.b > MarkListCount(number)) {
            fault = "a mark list that does not exist";
        } else {
            std::vector<DWORD> periods;
            Periods(number, part.a, part.b, periods);
            for (DWORD period : periods) {
                // Periods turns a negative period into 0, so this test catches lists that run
                // below zero as well as those that grow too large.
                if (period < 1 || period > 0xFFFF) fault = "a period outside 1..65535";
                span += period;
            }
        }
        if (!fault) {
            // Each part needs kJoinSamples further samples on both sides, inside the pool and
            // inside the unit buffer alike. A part at the very start of the pool therefore fails
            // even when its own samples are there. ADPCM packs two samples into a byte, so its
            // parts must begin at an even position.
            if (part.position < kJoinSamples || uint64_t{part.position} + span + kJoinSamples > m_dwPoolSamples)
                fault = "samples outside the pool";
            else if (span + 2 * kJoinSamples > kUnitBufferSamples)
                fault = "more samples than a unit buffer holds";
            else if (m_coding == VoiceCoding::ImaAdpcm && part.position % 2 != 0)
                fault = "an ADPCM part starting inside a byte";
        }
        if (fault) {
            kTrace("%s: voice section %d: entry %u part %zu (kind %u, position %u, %u, %u): %s", path, number,
                   entryNumber, p, kind, part.position, part.a, part.b, fault);
            return false;
        }
    }
    return true;
}

// Sections are numbered from 1. Null stands for a number out of range and for a section the file
// lacks, and the public accessors turn it into 0, false or kNoRow.
const VoiceDictionary::Section* VoiceDictionary::SectionOf(int section) const noexcept
{
    if (section < 1 || section > 2 || m_sections[section - 1].bytes == 0) return nullptr;
    return &m_sections[section - 1];
}

bool VoiceDictionary::HasSection(int section) const noexcept { return SectionOf(section) != nullptr; }

// Has no bounds check of its own: callers pass offsets built from row and code numbers they have
// already tested.
WORD VoiceDictionary::Cell(const Section& section, DWORD offset) const noexcept
{
    return LoadLe16(m_pView + section.at + offset);
}

DWORD VoiceDictionary::LevelTwoRows(int section) const noexcept
{
    const Section* s = SectionOf(section);
    return s ? s->levelTwoRows : 0;
}
DWORD VoiceDictionary::LevelThreeRows(int section) const noexcept
{
    const Section* s = SectionOf(section);
    return s ? s->levelThreeRows : 0;
}
DWORD VoiceDictionary::EntryCount(int section) const noexcept
{
    const Section* s = SectionOf(section);
    return s ? s->entries : 0;
}
DWORD VoiceDictionary::MarkListCount(int section) const noexcept
{
    const Section* s = SectionOf(section);
    return s ? s->markLists : 0;
}

// Gives kNoRow for a bad section or code too, so a caller cannot tell that from an empty cell and
// needs no separate error path.
WORD VoiceDictionary::LevelOne(int section, int previous) const noexcept
{
    const Section* s = SectionOf(section);
    if (!s || previous < 0 || previous >= kPhonemeCodes) return kNoRow;
    return Cell(*s, kLevelOneAt + 2 * static_cast<DWORD>(previous));
}

WORD VoiceDictionary::LevelTwo(int section, DWORD row, int current) const noexcept
{
    const Section* s = SectionOf(section);
    if (!s || row >= s->levelTwoRows || current < 0 || current >= kPhonemeCodes) return kNoRow;
    return Cell(*s, kLevelTwoAt + kRowBytes * row + 2 * static_cast<DWORD>(current));
}

WORD VoiceDictionary::LevelThree(int section, DWORD row, int next) const noexcept
{
    const Section* s = SectionOf(section);
    if (!s || row >= s->levelThreeRows || next < 0 || next >= kPhonemeCodes) return kNoRow;
    // Level-three rows follow the level-two rows directly, hence the row number is raised by their
    // count.
    return Cell(*s, kLevelTwoAt + kRowBytes * (s->levelTwoRows + row) + 2 * static_cast<DWORD>(next));
}

// Unpacks an entry's parts from the file. On a bad section or number it returns false and leaves
// `entry` as it was.
bool VoiceDictionary::Entry(int section, DWORD number, UnitEntry& entry) const noexcept
{
    const Section* s = SectionOf(section);
    if (!s || number >= s->entries) return false;
    const BYTE* at = m_pView + s->at + kLevelTwoAt + kRowBytes * (s->levelTwoRows + s->levelThreeRows) +
                     kEntryBytes * number;
    for (UnitPart& part : entry.parts) {
        part.kind = static_cast<PartKind>(at[0]);
        // The position shares its four bytes with the kind and has 24 bits, so a part can start no
        // later than sample 16777215.
        part.position = static_cast<DWORD>(kelm::platform::LoadLe(at + 1, 3));
        part.a = LoadLe16(at + 4);
        part.b = LoadLe16(at + 6);
        at += kPartBytes;
    }
    return true;
}

// Each step's cell is the row to use in the next one, and the last cell is the entry number. An
// empty cell at any level ends the search; there is no fallback to a similar context here.
bool VoiceDictionary::FindUnit(int section, int previous, int current, int next, UnitEntry& entry) const noexcept
{
    const WORD two = LevelOne(section, previous);
    if (two == kNoRow) return false;
    const WORD three = LevelTwo(section, two, current);
    if (three == kNoRow) return false;
    const WORD number = LevelThree(section, three, next);
    return number != kNoRow && Entry(section, number, entry);
}

// `list` counts from 0 and is not checked. The bytes returned lie in the mapped view and last as
// long as the dictionary does.
std::span<const BYTE> VoiceDictionary::MarkList(const Section& section, DWORD list) const noexcept
{
    const BYTE* area = m_pView + section.marksAt;
    const DWORD at = LoadLe32(area + 4 * list);
    return {area + at + 2, LoadLe16(area + at)};
}

// Builds the lengths of a part's periods from its first one, `a`, and the signed changes in mark
// list `b`. Lists are numbered from 1, and 0 means no list, which leaves `a` as the single length.
// With a = 100 and changes of +5 and -3 the result is 100, 105, 102. On a bad list it returns
// false with `periods` empty.
bool VoiceDictionary::Periods(int section, WORD a, WORD b, std::vector<DWORD>& periods) const
{
    periods.clear();
    const Section* s = SectionOf(section);
    if (b != 0 && (!s || b > s->markLists)) return false;
    periods.push_back(a);
    if (b == 0) return true;
    int64_t period = a;
    for (const BYTE delta : MarkList(*s, b - 1u)) {
        period += static_cast<int8_t>(delta);
        // The stored value stops at 0 but the running sum does not: from 2, changes of -5 and +4
        // give 0 and then 1.
        periods.push_back(period < 0 ? 0 : static_cast<DWORD>(period));
    }
    return true;
}

// Adds up the periods, so 100, 105 and 102 make 307 samples. A result of 0 also stands for a mark
// list that does not exist.
DWORD VoiceDictionary::PartSpan(int section, WORD a, WORD b) const
{
    std::vector<DWORD> periods;
    if (!Periods(section, a, b, periods)) return 0;
    DWORD span = 0;
    for (DWORD period : periods) span += period;
    return span;
}

// Decodes `out.size()` samples starting at sample `first` and applies the gain. It returns false
// with `out` untouched when the range passes the end of the pool, or when an ADPCM range starts at
// an odd sample.
bool VoiceDictionary::DecodeSamples(DWORD first, std::span<SHORT> out, int gainQ14) const noexcept
{
    if (uint64_t{first} + out.size() > m_dwPoolSamples) return false;
    const BYTE* pool = m_pView + kDictHeaderBytes;
    switch (m_coding) {
    case VoiceCoding::Linear16:
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<SHORT>(LoadLe16(pool + 2 * (first + i)));
        break;
    case VoiceCoding::MuLaw:
        DecodeMuLaw(std::span<const BYTE>(pool + first, out.size()), out);
        break;
    case VoiceCoding::ImaAdpcm:
        if (first % 2 != 0) return false;
        // Rounded up, since an odd number of samples ends half-way through a byte: 5 samples need
        // 3 bytes.
        DecodeImaNibbles(std::span<const BYTE>(pool + first / 2, (out.size() + 1) / 2), out);
        break;
    }
    // The gain has 14 fraction bits: 8192 turns 1000 into 500, and 32768 turns 20000 into 40000,
    // which is held at 32767. The product is 64-bit so that a large gain cannot overflow it.
    if (gainQ14 != kUnityGainQ14)
        for (SHORT& sample : out)
            sample = static_cast<SHORT>(std::clamp((int64_t{sample} * gainQ14) >> 14, int64_t{-32768}, int64_t{32767}));
    return true;
}

// Bit 0 of `choice` asks for section 1 and bit 1 for section 2. Each pointer returned needs one
// UnloadVoiceDictionary call and stays valid until then, even if other callers unload the same
// file.
const VoiceDictionary* LoadVoiceDictionary(LPCSTR path, int choice, int* status)
{
    int ignored = 0;
    if (!status) status = &ignored;
    if ((choice & 3) == 0) {
        kTrace("choice %d asks for no voice section", choice);
        *status = kDictNoChoice;
        return nullptr;
    }
    if (!path || !*path) {
        kTrace("no built-in voice dictionary in this build; a dictionary path is needed");
        *status = kDictCannotOpen;
        return nullptr;
    }
    DictionaryRegistry& registry = DictionaryRegistry::Get();
    // Held from the lookup to the count, so that two threads loading one file cannot both map it,
    // and an unload cannot destroy the dictionary between being found and being counted.
    std::lock_guard<std::mutex> guard(registry.lock);
    const std::string name = MappingName(path);
    VoiceDictionary* dictionary = nullptr;
    if (const auto found = registry.loaded.find(name); found != registry.loaded.end()) {
        dictionary = found->second;
    } else {
        dictionary = DictionaryRegistry::Map(path, name, status);
        if (!dictionary) return nullptr;
        registry.loaded.emplace(name, dictionary);
    }
    // One of the requested sections is enough: choice 3 accepts a file that has section 2 alone.
    if (!((choice & 1) && dictionary->HasSection(1)) && !((choice & 2) && dictionary->HasSection(2))) {
        kTrace("%s: no voice section for choice %d", path, choice);
        // A count of 0 means this call has just mapped the file, since unloading removes an entry
        // at 0. A dictionary with other holders must stay.
        if (DictionaryRegistry::Loads(*dictionary) == 0) {
            registry.loaded.erase(name);
            DictionaryRegistry::DestroyDictionary(dictionary);
        }
        *status = kDictNoSection;
        return nullptr;
    }
    ++DictionaryRegistry::Loads(*dictionary);
    // Runs for a repeated load too, so the rate handed over last is that of the latest successful
    // load.
    SetOutputRate(dictionary->SampleRate());
    *status = kDictOk;
    return dictionary;
}

// Finds the dictionary by comparing addresses, without reading through the pointer first, so one
// that is not registered is ignored. Null is ignored as well.
void UnloadVoiceDictionary(const VoiceDictionary* dictionary) noexcept
{
    if (!dictionary) return;
    DictionaryRegistry& registry = DictionaryRegistry::Get();
    std::lock_guard<std::mutex> guard(registry.lock);
    for (auto it = registry.loaded.begin(); it != registry.loaded.end(); ++it) {
        if (it->second != dictionary) continue;
        if (--DictionaryRegistry::Loads(*it->second) <= 0) {
            DictionaryRegistry::DestroyDictionary(it->second);
            registry.loaded.erase(it);
        }
        // Leaves the loop at once, because the iterator is no longer valid after the erase.
        return;
    }
}

}  // namespace kelm::driver
