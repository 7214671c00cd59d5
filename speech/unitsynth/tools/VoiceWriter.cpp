/*
 * Turns a VoiceContent into the bytes of a unit voice database and a matching JSON manifest, and
 * puts finished files on disk. The index is a trie over phoneme contexts whose leaves are runs of
 * (unit, position) references; it must be built into the content beforehand, since WriteVoice only
 * copies it. WriteVoice gathers each area in its own buffer, because the offsets packed into the
 * unit strings and the header depend on the sizes of the areas before them. The manifest is
 * derived separately from the same content, so a change to what is stored has to be made in both
 * places.
 */
#include "speech/unitsynth/tools/VoiceWriter.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "platform/ByteCodec.h"
#include "speech/unitsynth/CVoiceDatabase.h"
#include "speech/unitsynth/PhonemeSequence.h"

namespace kelm::unitsynth::voicebuild {

namespace {

// Offsets stored in the header and in the unit strings count from the end of these bytes, not from
// the start of the file.
constexpr size_t kHeaderBytes = 256;
constexpr size_t kMaxUnits = 1025;
// Phoneme counts and the positions of references are stored in one byte each.
constexpr size_t kMaxPhonemes = 255;
constexpr WORD kRunEntry = CVoiceDatabase::kRunEntry;
constexpr WORD kPairRowEntry = CVoiceDatabase::kPairRowEntry;
constexpr WORD kConsonantRowEntry = CVoiceDatabase::kConsonantRowEntry;
// A row or run number shares its WORD with the bits that tell the kind of entry, so it must fit in
// this mask.
constexpr size_t kMaxRows = CVoiceDatabase::kEntryNumberMask;

using Reference = std::pair<DWORD, DWORD>;  // unit, position

// Builds the trie depth first, splitting the references of a context by their next phoneme until a
// group becomes a run. It keeps references to the caller's strings and index, which must outlive
// it.
class IndexBuilder {
public:
    // An entry is reached by a first phoneme (the row) and a second (the column), so a context is
    // never shorter than two.
    IndexBuilder(const std::vector<std::string>& strings, size_t depth, VoiceIndex& index)
        : m_strings(strings), m_depth(std::max<size_t>(depth, 2)), m_index(index)
    {
    }

    bool Build(std::string& error)
    {
        // The index is emptied before the strings are checked, so after a failure it holds nothing
        // usable.
        m_index = VoiceIndex{};
        // The rows for first phonemes are made before any other, so that their number follows
        // directly from the symbol; Fill appends deeper rows behind them.
        m_index.pairs.resize(symbol::kCount);
        m_index.consonants.resize(symbol::kLastConsonant - symbol::kFirstConsonant + 1);
        std::map<BYTE, std::vector<Reference>> first;
        for (DWORD u = 0; u < m_strings.size(); ++u) {
            const std::string& s = m_strings[u];
            for (const char c : s) {
                // Row and column numbers are differences from the first symbol, so a byte outside
                // the range would index past the tables.
                if (!symbol::IsSymbol(static_cast<BYTE>(c))) {
                    error = "unit " + std::to_string(u) + " holds a byte that is no phoneme symbol";
                    return false;
                }
            }
            // Leaving out the last phoneme guarantees that each reference has a next one for Fill
            // to read. Writing the test as p + 1 also keeps an empty string from wrapping around,
            // and a unit of one phoneme adds no reference.
            for (DWORD p = 0; p + 1 < s.size(); ++p) first[static_cast<BYTE>(s[p])].push_back({u, p});
        }
        for (const auto& [head, references] : first) {
            const bool consonant = symbol::IsConsonant(head);
            if (!Fill(consonant, consonant ? head - symbol::kFirstConsonant : head - symbol::kFirst, references, 1, error))
                return false;
        }
        m_index.wrap = static_cast<WORD>(m_index.bounds.size());  // no run wraps
        return true;
    }

private:
    BYTE At(const Reference& r, size_t offset) const { return static_cast<BYTE>(m_strings[r.first][r.second + offset]); }
    // True when no phoneme of the unit is left after the `taken` ones counted from the reference's
    // position.
    bool Ends(const Reference& r, size_t taken) const { return r.second + taken >= m_strings[r.first].size(); }

    // Looks the entry up by number each time: Fill grows both tables as it recurses, which can
    // move their rows, so a reference held across a push_back would dangle.
    WORD& Entry(bool consonantRow, size_t row, size_t column)
    {
        return consonantRow ? m_index.consonants[row][column] : m_index.pairs[row][column];
    }

    // Stores the group as the next run. A run's bound is the reference count after it, and its
    // start is the bound before it (0 for the first): groups of 3 and then 2 references give
    // bounds 3 and 5, and the second run covers references 3 and 4. Bounds are WORDs, hence the
    // limit on the total.
    bool NewRun(const std::vector<Reference>& group, WORD& entry, std::string& error)
    {
        if (m_index.references.size() + group.size() > 0xFFFF || m_index.bounds.size() >= kMaxRows) {
            error = "the index would need more than 65,535 references";
            return false;
        }
        for (const Reference& r : group) m_index.references.push_back({r.first, r.second});
        m_index.bounds.push_back(static_cast<WORD>(m_index.references.size()));
        entry = static_cast<WORD>(kRunEntry | (m_index.bounds.size() - 1));
        return true;
    }

    // The row `row` of a table holds the contexts of `references` after `consumed`
    // phonemes: one column per next phoneme.
    bool Fill(bool consonantRow, size_t row, const std::vector<Reference>& references, size_t consumed, std::string& error)
    {
        // Grouping keeps the incoming order, so the references of a run stay sorted by unit and
        // then position. Columns that no group reaches keep the zero their row was created with.
        std::map<BYTE, std::vector<Reference>> groups;
        for (const Reference& r : references) groups[At(r, consumed)].push_back(r);
        for (const auto& [next, group] : groups) {
            size_t column = 0;
            if (consonantRow) {
                if (!symbol::IsVowel(next)) continue;  // a consonant row has vowel columns only
                column = next - symbol::kFirstVowel;
            } else {
                column = next - symbol::kFirst;
            }
            const size_t taken = consumed + 1;
            // One reference at the end of its unit stops the whole group here, as there is no
            // phoneme left to sort it by. With a depth of 4, a two-phoneme context that closes one
            // unit becomes a run at once, even if its other occurrences go on.
            const bool ends = std::any_of(group.begin(), group.end(), [&](const Reference& r) { return Ends(r, taken); });
            if (taken >= m_depth || ends) {
                WORD entry = 0;
                if (!NewRun(group, entry, error)) return false;
                Entry(consonantRow, row, column) = entry;
                continue;
            }
            // The narrow consonant row has vowel columns only, so it is chosen only if each
            // reference of the group continues with a vowel; a single other follower calls for a
            // pair row. Reading the phoneme at `taken` is valid because the test above has ruled
            // out ended units.
            const bool vowelsNext = symbol::IsConsonant(next) &&
                                    std::all_of(group.begin(), group.end(), [&](const Reference& r) { return symbol::IsVowel(At(r, taken)); });
            size_t newRow = 0;
            if (vowelsNext) {
                newRow = m_index.consonants.size();
                m_index.consonants.push_back({});
            } else {
                newRow = m_index.pairs.size();
                m_index.pairs.push_back({});
            }
            if (newRow > kMaxRows) {
                error = "the index would need more than 16,383 rows";
                return false;
            }
            Entry(consonantRow, row, column) = static_cast<WORD>((vowelsNext ? kConsonantRowEntry : kPairRowEntry) | newRow);
            // The recursion can read one phoneme further in each reference, since none of this
            // group ends at `taken`.
            if (!Fill(vowelsNext, newRow, group, taken, error)) return false;
        }
        return true;
    }

    const std::vector<std::string>& m_strings;
    const size_t m_depth;
    VoiceIndex& m_index;
};

// Appends the low `count` bytes of the value, lowest first. The address is taken after the resize,
// which may move the buffer.
void Append(std::vector<BYTE>& out, uint64_t value, size_t count)
{
    const size_t at = out.size();
    out.resize(at + count);
    kelm::platform::StoreLe(out.data() + at, value, count);
}

// Writes a phoneme's segments one after another. Each starts with a 32-bit word: bit 31 set if
// another segment follows, the kind in bits 29 and 30, and 29 bits of position, or of length for a
// silence. A voiced piece at sample 1000 with a successor gives 0xA00003E8, followed by its length
// in two bytes.
bool AppendChain(const std::vector<Segment>& segments, std::vector<BYTE>& out, std::string& error)
{
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        const DWORD more = i + 1 < segments.size() ? 0x80000000u : 0;
        const DWORD value = s.kind == Segment::Kind::Silence ? s.length : s.at;
        if (value >= (1u << 29)) {
            error = "a segment lies past 29 bits of samples";
            return false;
        }
        Append(out, more | static_cast<DWORD>(s.kind) << 29 | value, 4);
        switch (s.kind) {
        case Segment::Kind::Silence:
            break;
        case Segment::Kind::Voiced:
        case Segment::Kind::Unvoiced:
            if (s.length > 0xFFFF) {
                error = "a piece is longer than 65,535 samples";
                return false;
            }
            Append(out, s.length, 2);
            break;
        case Segment::Kind::PitchMarked:
            // The count is stored in one byte. At least two periods are needed because a mark has
            // one on either side.
            if (s.periods.size() < 2 || s.periods.size() > 255) {
                error = "a pitch-marked stretch needs 2 to 255 periods";
                return false;
            }
            Append(out, s.periods.size(), 1);
            for (const WORD period : s.periods) Append(out, period, 2);
            break;
        }
    }
    return true;
}

// Samples the longest piece spans: a coded voice expands each into its work area.
DWORD LongestPiece(const std::vector<VoiceUnit>& units)
{
    DWORD longest = 0;
    for (const VoiceUnit& unit : units)
        for (const VoicePhoneme& phoneme : unit.phonemes)
            for (const Segment& s : phoneme.segments) {
                if (s.kind == Segment::Kind::Voiced || s.kind == Segment::Kind::Unvoiced) longest = std::max(longest, s.length);
                // A pitch-marked piece spans the two periods around a mark, so periods 100, 110
                // and 105 give 215 samples. Comparing k + 1 with the size keeps an empty list from
                // wrapping around.
                for (size_t k = 0; k + 1 < s.periods.size(); ++k)
                    longest = std::max<DWORD>(longest, DWORD{s.periods[k]} + s.periods[k + 1]);
            }
    return longest;
}

std::string JsonSymbol(BYTE s)
{
    // The backslash lies between "6" and "^", so it can be a phoneme symbol and has to be escaped
    // in JSON.
    if (s == '\\' || s == '"') return std::string("\"\\") + static_cast<char>(s) + "\"";
    return std::string("\"") + static_cast<char>(s) + "\"";
}

template <typename Row>
void JsonRows(std::ostringstream& out, const std::vector<Row>& rows)
{
    out << "[";
    for (size_t r = 0; r < rows.size(); ++r) {
        out << (r ? ",\n  [" : "\n  [");
        for (size_t c = 0; c < rows[r].size(); ++c) out << (c ? "," : "") << rows[r][c];
        out << "]";
    }
    out << "]";
}

}  // namespace

std::string VoiceUnit::Symbols() const
{
    std::string symbols;
    for (const VoicePhoneme& p : phonemes) symbols += static_cast<char>(p.symbol);
    return symbols;
}

// References name units by their place in `unitStrings`, so the strings must stand in the order of
// the units that are written with this index.
bool BuildIndex(const std::vector<std::string>& unitStrings, size_t depth, VoiceIndex& index, std::string& error)
{
    return IndexBuilder(unitStrings, depth, index).Build(error);
}

BYTE MuLawCode(SHORT sample) noexcept
{
    constexpr int kBias = 0x21;
    constexpr int kClip = 8159;
    // The sum is computed as int and cannot overflow; the top samples would round to 8192, so they
    // are held at 8191.
    int value = std::min((sample + 2) >> 2, 8191);  // to 14 bits, rounded
    int mask = 0xFF;
    if (value < 0) {
        value = -value;
        mask = 0x7F;
    }
    // The bias makes the value at least 33, so there is a leading one bit for the segment search
    // to find.
    value = std::min(value, kClip) + kBias;
    // Finds the segment by doubling bounds 63, 127, 255 and so on. Sample 1000 becomes 250, with
    // the bias 283, which falls in segment 3; the four bits below its leading one are 1, giving
    // 0x31 and, after the mask, 0xCE. Sample -1000 gives 0x4E.
    int segment = 0;
    while (segment < 8 && value > (0x40 << segment) - 1) ++segment;
    // A clipped value plus the bias is 8192, just past the last bound, and takes the largest code.
    const int code = segment == 8 ? 0x7F : segment << 4 | (value >> (segment + 1) & 0x0F);
    return static_cast<BYTE>(code ^ mask);
}

// All checks come before `bytes` is assigned, so a failure leaves the caller's buffer as it was.
bool WriteVoice(const VoiceContent& voice, std::vector<BYTE>& bytes, std::string& error)
{
    if (voice.units.size() > kMaxUnits) {
        error = "more than 1,025 units";
        return false;
    }
    // Segment chains and levels, unit by unit.
    std::vector<BYTE> segments, levels, index, unitStrings;
    // Chain offsets within the segment area, by unit and phoneme; the start of that area is added
    // once the sizes before it are known.
    std::vector<std::vector<DWORD>> chainAt;
    for (const VoiceUnit& unit : voice.units) {
        if (unit.phonemes.size() > kMaxPhonemes) {
            error = "a unit of more than 255 phonemes";
            return false;
        }
        chainAt.emplace_back();
        Append(levels, unit.phonemes.size(), 1);
        for (const VoicePhoneme& phoneme : unit.phonemes) {
            chainAt.back().push_back(static_cast<DWORD>(segments.size()));
            if (!AppendChain(phoneme.segments, segments, error)) return false;
            Append(levels, phoneme.level, 2);
        }
    }
    const VoiceIndex& ix = voice.index;
    // Both row counts precede the rows, and the later counts precede their lists, so the block can
    // be walked from its start. BuildIndex's limits keep the counts within two bytes.
    Append(index, ix.pairs.size(), 2);
    Append(index, ix.consonants.size(), 2);
    for (const auto& row : ix.pairs)
        for (const WORD entry : row) Append(index, entry, 2);
    for (const auto& row : ix.consonants)
        for (const WORD entry : row) Append(index, entry, 2);
    Append(index, ix.bounds.size(), 2);
    Append(index, ix.wrap, 2);
    for (const WORD bound : ix.bounds) Append(index, bound, 2);
    Append(index, ix.references.size(), 4);
    // Units and positions form two separate lists, first all units in two bytes each, then all
    // positions in one.
    for (const auto& r : ix.references) Append(index, r[0], 2);
    for (const auto& r : ix.references) Append(index, r[1], 1);

    std::vector<BYTE> samples;
    for (const SHORT s : voice.samples) {
        if (voice.coding == 0) {
            Append(samples, static_cast<WORD>(s), 2);
        } else {
            const BYTE code = MuLawCode(s);
            // Coding 3 swaps the halves of the mu-law byte: 0xCE is stored as 0xEC.
            samples.push_back(voice.coding == 3 ? static_cast<BYTE>((code & 0x0F) << 4 | code >> 4) : code);
        }
    }

    // Areas: index, unit strings, levels, segments, samples (at an even offset).
    size_t unitsBytes = 0;
    // A count byte and four bytes per phoneme; this must match what the unit string loop below
    // appends, since the later areas are placed by it.
    for (const VoiceUnit& unit : voice.units) unitsBytes += 1 + 4 * unit.phonemes.size();
    const size_t indexAt = kHeaderBytes;
    const size_t unitsAt = indexAt + index.size();
    const size_t levelsAt = unitsAt + unitsBytes;
    const size_t segmentsAt = levelsAt + levels.size();
    // Rounds up to an even offset: an end at 1001 moves to 1002, while 1000 stays.
    const size_t samplesAt = (segmentsAt + segments.size() + 1) / 2 * 2;
    // A chain offset shares 32 bits with the 6-bit symbol number in the unit strings, which leaves
    // it 26.
    if (segmentsAt - kHeaderBytes + segments.size() >= (size_t{1} << 26)) {
        error = "the segment area lies past 26 bits of offset";
        return false;
    }
    for (size_t u = 0; u < voice.units.size(); ++u) {
        Append(unitStrings, voice.units[u].phonemes.size(), 1);
        for (size_t p = 0; p < voice.units[u].phonemes.size(); ++p) {
            const DWORD symbolBits = static_cast<DWORD>(voice.units[u].phonemes[p].symbol - symbol::kFirst);
            Append(unitStrings, symbolBits << 26 | static_cast<DWORD>(segmentsAt - kHeaderBytes + chainAt[u][p]), 4);
        }
    }

    // The zero fill also supplies the padding byte before the samples and the header bytes not set
    // below.
    bytes.assign(samplesAt + samples.size(), 0);
    BYTE* header = bytes.data();
    using kelm::platform::StoreLe16;
    using kelm::platform::StoreLe32;
    header[0] = 0x80;
    header[1] = static_cast<BYTE>(0x80 | (voice.typeCode & 3));
    header[2] = 3;
    header[3] = 4;
    StoreLe32(header + 8, static_cast<DWORD>(indexAt - kHeaderBytes));
    StoreLe32(header + 16, static_cast<DWORD>(unitsAt - kHeaderBytes));
    StoreLe32(header + 20, static_cast<DWORD>(unitsBytes));
    StoreLe32(header + 24, static_cast<DWORD>(levelsAt - kHeaderBytes));
    StoreLe32(header + 28, static_cast<DWORD>(levels.size()));
    StoreLe32(header + 32, static_cast<DWORD>(segmentsAt - kHeaderBytes));
    StoreLe32(header + 36, static_cast<DWORD>(segments.size()));
    StoreLe32(header + 40, static_cast<DWORD>(samplesAt - kHeaderBytes));
    StoreLe32(header + 48, voice.rate);
    header[84] = 2;
    header[85] = 5;
    header[86] = voice.coding;
    for (size_t k = 0; k < 5; ++k) StoreLe16(header + 88 + 2 * k, voice.basePitch[k]);
    StoreLe16(header + 98, voice.value98);
    // Linear samples need no work area; otherwise it holds the longest piece at two bytes a
    // sample, so 215 samples ask for 430 bytes.
    StoreLe32(header + 100, voice.coding == 0 ? 0 : 2 * LongestPiece(voice.units));
    std::copy(index.begin(), index.end(), bytes.begin() + static_cast<std::ptrdiff_t>(indexAt));
    std::copy(unitStrings.begin(), unitStrings.end(), bytes.begin() + static_cast<std::ptrdiff_t>(unitsAt));
    std::copy(levels.begin(), levels.end(), bytes.begin() + static_cast<std::ptrdiff_t>(levelsAt));
    std::copy(segments.begin(), segments.end(), bytes.begin() + static_cast<std::ptrdiff_t>(segmentsAt));
    std::copy(samples.begin(), samples.end(), bytes.begin() + static_cast<std::ptrdiff_t>(samplesAt));
    return true;
}

std::string ManifestJson(const VoiceContent& voice, const std::string& extra)
{
    std::ostringstream out;
    // The BYTE fields are widened to int because a stream would print them as characters.
    out << "{\"type_code\": " << int{voice.typeCode} << ", \"rate\": " << voice.rate << ", \"coding\": " << int{voice.coding}
        << ", \"base_pitch\": [";
    for (size_t k = 0; k < 5; ++k) out << (k ? ", " : "") << voice.basePitch[k];
    out << "], \"value98\": " << voice.value98 << ", \"work_area\": " << (voice.coding == 0 ? 0 : 2 * LongestPiece(voice.units))
        << ", \"sample_count\": " << voice.samples.size() << ",\n\"pairs\": ";
    JsonRows(out, voice.index.pairs);
    out << ",\n\"consonants\": ";
    JsonRows(out, voice.index.consonants);
    out << ",\n\"bounds\": [";
    for (size_t k = 0; k < voice.index.bounds.size(); ++k) out << (k ? "," : "") << voice.index.bounds[k];
    out << "], \"wrap\": " << voice.index.wrap << ",\n\"references\": ";
    JsonRows(out, voice.index.references);
    out << ",\n\"units\": [";
    for (size_t u = 0; u < voice.units.size(); ++u) {
        out << (u ? ",\n " : "\n ") << "{\"phonemes\": [";
        const auto& phonemes = voice.units[u].phonemes;
        for (size_t p = 0; p < phonemes.size(); ++p) {
            out << (p ? ", " : "") << "{\"symbol\": " << JsonSymbol(phonemes[p].symbol) << ", \"level\": " << phonemes[p].level
                << ", \"segments\": [";
            for (size_t s = 0; s < phonemes[p].segments.size(); ++s) {
                const Segment& g = phonemes[p].segments[s];
                out << (s ? ", " : "");
                switch (g.kind) {
                // Each kind lists only the fields that AppendChain stores for it, so a silence
                // shows no position and a pitch-marked stretch no length.
                case Segment::Kind::Silence: out << "[\"silence\", " << g.length << "]"; break;
                case Segment::Kind::Voiced: out << "[\"voiced\", " << g.at << ", " << g.length << "]"; break;
                case Segment::Kind::Unvoiced: out << "[\"unvoiced\", " << g.at << ", " << g.length << "]"; break;
                case Segment::Kind::PitchMarked:
                    out << "[\"pitch\", " << g.at << ", [";
                    for (size_t k = 0; k < g.periods.size(); ++k) out << (k ? ", " : "") << g.periods[k];
                    out << "]]";
                    break;
                }
            }
            out << "]}";
        }
        out << "]}";
    }
    out << "]";
    // The comma goes in only with extra members, since JSON allows none before the closing brace.
    if (!extra.empty()) out << ",\n" << extra;
    out << "}\n";
    return out.str();
}

bool WriteFilesWhole(const std::vector<std::pair<std::string, std::string>>& files)
{
    namespace fs = std::filesystem;
    std::error_code failure;
    bool ok = true;
    for (const auto& [path, bytes] : files) {
        std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // The flush brings out write errors before any rename; a file that could not be opened
        // fails here too. The stream closes at the end of each pass, so no file is still open when
        // it is renamed.
        ok = ok && static_cast<bool>(out.flush());
    }
    for (const auto& [path, bytes] : files)
        if (ok) {
            // Renaming starts only when each temporary file is complete, and stops at the first
            // failure.
            fs::rename(path + ".tmp", path, failure);
            ok = !failure;
        }
    // Removing a path that does not exist is no error, so the cleanup need not know how far the
    // steps above came. A file that stood at one of the paths before the call is removed as well.
    if (!ok)
        for (const auto& [path, bytes] : files) {
            fs::remove(path + ".tmp", failure);
            fs::remove(path, failure);
        }
    return ok;
}

}  // namespace kelm::unitsynth::voicebuild
