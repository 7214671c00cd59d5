// The inflection matcher over the compiled grammar.
#include "speech/textanalysis/Inflection.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <cstring>
#include <optional>

#include "platform/CodePage.h"
#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/DictEntry.h"

namespace kelm::speech {
namespace {

constexpr BYTE kProlongedMark = 0xB0;  // ｰ
constexpr BYTE kMoraicNasal = 0xDD;    // ﾝ
constexpr BYTE kSmallTsu = 0xAF;       // ｯ
constexpr int kAttributeTypeMask = 0x0F;
constexpr int kAttributeContinuative = 0x10;
constexpr int kAttributeEndingJoin = 0x20;
constexpr int kAttributePause = 0x80;
constexpr int kFlagVerb = 1;
constexpr int kFlagAdjectivalNoun = 4;
constexpr int kFlagAdjective = 8;
constexpr int kFlagSuruNoun = 16;
constexpr int kFlagNoun = 32;
// Words that may take the copula when no ending of their own is found, and what of their
// flags the result keeps.
constexpr int kFlagsTakingCopula = 0xE2;
constexpr int kFlagsKeptWithCopula = 0x4E2;
// The continuation search stops after this many steps: a bound on hostile text, far
// above what any real chain of auxiliaries needs.
constexpr int kSearchStepsMax = 4096;
// The grammar's irrealis row (data/inflection.txt): a verb's form of it is there only for
// what follows it (行か-ない) and ends no word.
constexpr int kIrrealisRow = 4;

using Row = std::array<BYTE, kConnectionRowBytes>;

struct Rule {
    std::string_view text;
    std::string_view reading;
    int row = 0;
    int attribute = 0;
};

// Calls `visit` for each rule of a list until it answers false or the list ends; a list
// cut short inside a rule ends there.
template <typename Visit>
void ForEachRule(std::span<const BYTE> list, bool stem, Visit visit)
{
    for (size_t at = 0; at < list.size();) {
        if (stem ? list[at] == kStemListEnd : list[at] == 0) return;
        if (at + 4 > list.size()) return;
        const size_t textBytes = list[at];
        const size_t readingBytes = list[at + 1];
        if (at + 4 + textBytes + readingBytes > list.size()) return;
        const char* bytes = reinterpret_cast<const char*>(list.data() + at + 4);
        const Rule rule{{bytes, textBytes}, {bytes + textBytes, readingBytes}, list[at + 2], list[at + 3]};
        if (!visit(rule)) return;
        at += 4 + textBytes + readingBytes;
    }
}

Row RowOf(const InflectionTables& tables, int number)
{
    Row row{};
    const size_t from = static_cast<size_t>(number) * kConnectionRowBytes;
    if (from + kConnectionRowBytes <= tables.rows.size()) std::copy_n(tables.rows.begin() + static_cast<ptrdiff_t>(from), kConnectionRowBytes, row.begin());
    return row;
}

int FlagsOfAttribute(int attribute)
{
    int flags = 0;
    if (attribute & kAttributeContinuative) flags |= kFlagContinuative;
    if (attribute & kAttributeEndingJoin) flags |= kFlagEndingJoin;
    if (attribute & kAttributePause) flags |= kFlagPauseAfter;
    return flags;
}

// A list's rules by the first two bytes of their text (a rule of one byte under its byte, one
// of no text under all), each start's rules in list order: a walk from text visits only the
// rules that may match it (most rules begin with the same lead byte of hiragana, so one byte
// would not do). Made only for a list by decreasing length, where the rules passed over,
// matching nothing, could only have ended the walk as the next rule visited ends it; other
// lists are walked whole.
class RulesByStart {
public:
    RulesByStart() = default;
    RulesByStart(std::span<const BYTE> list, bool stem)
    {
        struct Found {
            std::uint32_t offset;
            std::string_view text;
        };
        std::vector<Found> rules;
        size_t lastBytes = SIZE_MAX;
        bool decreasing = true;
        ForEachRule(list, stem, [&](const Rule& rule) {
            rules.push_back({static_cast<std::uint32_t>(reinterpret_cast<const BYTE*>(rule.text.data()) - 4 - list.data()), rule.text});
            decreasing = decreasing && rule.text.size() <= lastBytes;
            lastBytes = rule.text.size();
            return true;
        });
        if (!decreasing) return;
        const auto bucket = [&](auto mayMatch) {
            const auto from = static_cast<std::uint32_t>(m_offsets.size());
            for (const Found& rule : rules)
                if (mayMatch(rule.text)) m_offsets.push_back(rule.offset);
            return std::pair{from, static_cast<std::uint32_t>(m_offsets.size())};
        };
        for (int b = 0; b < 256; ++b) {
            m_oneByte[static_cast<size_t>(b)] = bucket([b](std::string_view text) {
                return text.empty() || (text.size() == 1 && static_cast<BYTE>(text[0]) == b);
            });
        }
        std::vector<std::uint16_t> starts;
        for (const Found& rule : rules)
            if (rule.text.size() >= 2) starts.push_back(StartOf(rule.text));
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
        for (const std::uint16_t start : starts) {
            m_twoBytes.emplace_back(start, bucket([start](std::string_view text) {
                return text.empty() || (text.size() == 1 && static_cast<BYTE>(text[0]) == start >> 8) ||
                       (text.size() >= 2 && StartOf(text) == start);
            }));
        }
        m_made = true;
    }

    // Calls `visit` for the rules of `list` that may match `text`, in list order, until it
    // answers false; the whole list where no index was made or the text is empty.
    template <typename Visit>
    void ForEach(std::span<const BYTE> list, bool stem, std::string_view text, Visit visit) const
    {
        if (!m_made || text.empty()) {
            ForEachRule(list, stem, visit);
            return;
        }
        std::pair<std::uint32_t, std::uint32_t> range = m_oneByte[static_cast<BYTE>(text[0])];
        if (text.size() >= 2) {
            const std::uint16_t start = StartOf(text);
            const auto two = std::lower_bound(m_twoBytes.begin(), m_twoBytes.end(), start,
                                              [](const auto& entry, std::uint16_t key) { return entry.first < key; });
            if (two != m_twoBytes.end() && two->first == start) range = two->second;
        }
        for (std::uint32_t k = range.first; k < range.second; ++k) {
            const size_t at = m_offsets[k];  // checked whole when the index was made
            const size_t textBytes = list[at];
            const char* bytes = reinterpret_cast<const char*>(list.data() + at + 4);
            const Rule rule{{bytes, textBytes}, {bytes + textBytes, list[at + 1]}, list[at + 2], list[at + 3]};
            if (!visit(rule)) return;
        }
    }

private:
    static std::uint16_t StartOf(std::string_view text) noexcept
    {
        return static_cast<std::uint16_t>(static_cast<BYTE>(text[0]) << 8 | static_cast<BYTE>(text[1]));
    }

    bool m_made = false;
    std::vector<std::uint32_t> m_offsets;  // the buckets' rules, one bucket after another
    std::array<std::pair<std::uint32_t, std::uint32_t>, 256> m_oneByte{};  // where no rule of two bytes or more starts so
    std::vector<std::pair<std::uint16_t, std::pair<std::uint32_t, std::uint32_t>>> m_twoBytes;  // by start
};

struct ListMatch {
    size_t length = 0;
    std::string reading;  // joined to the reading before it
    int attribute = 0;
    Row allowed{};
    int row = 0;  // the row of the first rule read
};

// Rule (2): the longest rule of `list` that matches the start of `text` and whose reading
// fits the buffer after `reading`; the rows of every other match of its length added.
std::optional<ListMatch> MatchList(std::span<const BYTE> list, bool stem, std::string_view text, std::string_view reading,
                                   const InflectionTables& tables, const RulesByStart& rules)
{
    std::optional<ListMatch> match;
    rules.ForEach(list, stem, text, [&](const Rule& rule) {
        if (match && rule.text.size() < match->length) return false;  // by decreasing length
        if (!text.starts_with(rule.text)) return true;
        if (!match) {
            std::string joined = CombineAccent(reading, rule.reading, rule.attribute & kAttributeTypeMask);
            if (joined.size() > kReadingBufferBytes - 2) return true;  // skipped: no room
            match = ListMatch{rule.text.size(), std::move(joined), rule.attribute, RowOf(tables, rule.row), rule.row};
            return true;
        }
        const Row more = RowOf(tables, rule.row);
        for (size_t i = 0; i < more.size(); ++i) match->allowed[i] |= more[i];
        return true;
    });
    return match;
}

// The first bytes of every rule that reads text (stem lists and continuations): one byte
// for a rule of one byte, two for the others. Nothing matches a text whose start is none
// of them, since every match begins with a rule that reads text.
// Of the continuation lists, those with a rule that reads text beginning so: by the rules'
// first byte (a rule of one byte) or first two bytes.
struct ContinuationSet {
    static constexpr size_t kWords = (kContinuationListCount + 63) / 64;
    std::array<std::uint64_t, kWords> words{};

    void set(size_t list) noexcept { words[list / 64] |= std::uint64_t{1} << (list % 64); }
    ContinuationSet& operator|=(const ContinuationSet& other) noexcept
    {
        for (size_t w = 0; w < kWords; ++w) words[w] |= other.words[w];
        return *this;
    }
    // Calls `visit` for each list in the set that `row` (a connection row: bit 0 the high
    // bit of its first byte) allows, in ascending order.
    template <typename Visit>
    void ForEachAllowed(const std::array<BYTE, kConnectionRowBytes>& row, Visit visit) const
    {
        std::array<std::uint64_t, kWords> allowed{};
        for (size_t byte = 0; byte < row.size(); ++byte) {
            for (BYTE bits = row[byte]; bits != 0; bits = static_cast<BYTE>(bits & (bits - 1))) {
                const size_t bit = byte * 8 + 7 - static_cast<size_t>(std::countr_zero(bits));
                if (bit < kContinuationListCount) allowed[bit / 64] |= std::uint64_t{1} << (bit % 64);
            }
        }
        for (size_t w = 0; w < kWords; ++w) {
            for (std::uint64_t both = allowed[w] & words[w]; both != 0; both &= both - 1)
                visit(w * 64 + static_cast<size_t>(std::countr_zero(both)));
        }
    }
};

struct RuleStarts {
    std::bitset<256> oneByte;
    std::bitset<0x10000> twoBytes;
    std::array<ContinuationSet, 256> continuationsOfOneByte{};
    std::unordered_map<std::uint16_t, ContinuationSet> continuationsOfTwoBytes;
    std::vector<RulesByStart> stemRules;          // by stem list
    std::vector<RulesByStart> continuationRules;  // by continuation list
    // What the rules' texts hold, for telling where no chain can run past a point: every
    // double-byte character of a rule, and each two characters that follow each other in a
    // chain (inside one rule, or the last of a rule and the first of a continuation its row
    // lets follow). A rule holding a single-byte character leaves that question open.
    std::bitset<0x10000> ruleCharacters;
    std::unordered_set<std::uint32_t> pairsInChains;
    bool singleByteInRules = false;

    static std::uint32_t CharacterAt(std::string_view text, size_t at)
    {
        return static_cast<std::uint32_t>(static_cast<BYTE>(text[at]) << 8 | static_cast<BYTE>(text[at + 1]));
    }

    void AddCharacters(std::string_view text)
    {
        for (size_t at = 0; at < text.size(); at += 2) {
            if (at + 1 >= text.size() || !IsDBCSLeadByte(static_cast<BYTE>(text[at])) || text[at + 1] == '\0') {
                singleByteInRules = true;
                return;
            }
            ruleCharacters.set(CharacterAt(text, at));
            if (at > 0) pairsInChains.insert(CharacterAt(text, at - 2) << 16 | CharacterAt(text, at));
        }
    }

    // The last character of `rule` and the first of each rule of the continuations its row allows.
    void AddJoins(const InflectionTables& tables, const Rule& rule)
    {
        if (rule.text.size() < 2 || rule.text.size() % 2 != 0) return;  // single bytes leave the question open anyway
        const std::uint32_t last = CharacterAt(rule.text, rule.text.size() - 2);
        const Row row = RowOf(tables, rule.row);
        for (size_t k = 0; k < tables.continuationLists.size(); ++k) {
            if (!(row[k / 8] & (0x80 >> (k % 8)))) continue;
            ForEachRule(tables.continuationLists[k], false, [&](const Rule& next) {
                if (next.text.size() >= 2) pairsInChains.insert(last << 16 | CharacterAt(next.text, 0));
                return true;
            });
        }
    }

    explicit RuleStarts(const InflectionTables& tables)
    {
        for (const std::span<const BYTE> list : tables.stemLists) stemRules.emplace_back(list, true);
        for (const std::span<const BYTE> list : tables.continuationLists) continuationRules.emplace_back(list, false);
        const auto add = [&](const Rule& rule, std::optional<size_t> continuation) {
            if (rule.text.empty()) return;
            AddCharacters(rule.text);
            AddJoins(tables, rule);
            const BYTE first = static_cast<BYTE>(rule.text[0]);
            if (rule.text.size() == 1) {
                oneByte.set(first);
                if (continuation) continuationsOfOneByte[first].set(*continuation);
                return;
            }
            const std::uint16_t start = static_cast<std::uint16_t>(first << 8 | static_cast<BYTE>(rule.text[1]));
            twoBytes.set(start);
            if (continuation) continuationsOfTwoBytes[start].set(*continuation);
        };
        for (const std::span<const BYTE> list : tables.stemLists) ForEachRule(list, true, [&](const Rule& rule) {
            add(rule, std::nullopt);
            return true;
        });
        for (size_t k = 0; k < tables.continuationLists.size(); ++k) {
            ForEachRule(tables.continuationLists[k], false, [&](const Rule& rule) {
                add(rule, k);
                return true;
            });
        }
    }

    bool MayStart(std::string_view text) const noexcept
    {
        if (text.empty()) return false;
        if (oneByte.test(static_cast<BYTE>(text[0]))) return true;
        return text.size() >= 2 && twoBytes.test(static_cast<size_t>(static_cast<BYTE>(text[0])) << 8 | static_cast<BYTE>(text[1]));
    }

    // Whether a chain could run past `at` of `text`, having begun before it: the characters
    // either side of `at` follow each other in some chain, or two characters in a row before
    // `at` could be a chain that a dictionary word starting inside it overlaps (that word
    // may run on past `at`).
    bool MayCross(std::string_view text, size_t at) const
    {
        if (singleByteInRules) return true;
        const auto character = [&](size_t from) -> std::optional<std::uint32_t> {
            if (from + 1 >= text.size() || !IsDBCSLeadByte(static_cast<BYTE>(text[from])) || text[from + 1] == '\0')
                return std::nullopt;
            return CharacterAt(text, from);
        };
        std::optional<std::uint32_t> last;
        size_t from = 0;
        while (from < at && from < text.size()) {
            const std::optional<std::uint32_t> here = character(from);
            if (here && last && ruleCharacters.test(*last) && ruleCharacters.test(*here)) return true;
            last = here;
            from += here ? 2 : 1;
        }
        if (from != at) return true;  // `at` splits a character: nothing to tell
        const std::optional<std::uint32_t> next = character(at);
        if (!last || !next) return false;
        return pairsInChains.contains(*last << 16 | *next);
    }

    ContinuationSet ContinuationsAt(std::string_view text) const
    {
        ContinuationSet lists;
        if (text.empty()) return lists;
        lists = continuationsOfOneByte[static_cast<BYTE>(text[0])];
        if (text.size() >= 2) {
            const auto two = continuationsOfTwoBytes.find(
                static_cast<std::uint16_t>(static_cast<BYTE>(text[0]) << 8 | static_cast<BYTE>(text[1])));
            if (two != continuationsOfTwoBytes.end()) lists |= two->second;
        }
        return lists;
    }
};

// The starts of the grammar's rules, made once; those of other tables (tests) each time.
template <typename Ask>
auto AskRuleStarts(const InflectionTables& tables, Ask ask)
{
    if (&tables == &GrammarTables()) {
        static const RuleStarts grammar(tables);
        return ask(grammar);
    }
    return ask(RuleStarts(tables));
}

bool SomeRuleMayStart(const InflectionTables& tables, std::string_view text)
{
    return AskRuleStarts(tables, [&](const RuleStarts& starts) { return starts.MayStart(text); });
}

// Hiragana, or a lengthening mark, at the start of `text`: a chain goes on only there.
bool ChainGoesOn(std::string_view text)
{
    if (text.size() < 2) return false;
    int cls = 0;
    int taken = 0;
    char half[kHalfWidthBytesMax];
    ReadCharacter(text.data(), static_cast<int>(text.size()), &cls, half, &taken);
    if (taken != 2) return false;
    return cls == kCharHiragana || text.starts_with("\x81\x5B") || text.starts_with("\x81\x60");  // ー ～
}

struct Search {
    std::string_view text;
    const InflectionTables& tables;
    int steps = 0;
    InflectionMatch best;
};

// Rule (3): every path from `at` with the lists `allowed` lets follow.
// `mayEnd` false: the rule read last ends no word (an irrealis form with nothing after it
// would cut a noun and a particle short: 行から read as 行か and ら).
void Continue(Search& search, size_t at, const Row& allowed, std::string_view reading, int flags, bool mayEnd = true)
{
    if (++search.steps > kSearchStepsMax) return;
    if (mayEnd && static_cast<int>(at) > search.best.length) {
        search.best.length = static_cast<int>(at);
        search.best.reading = reading;
        search.best.flags = flags;
    }
    const std::string_view rest = search.text.substr(at);
    if (!ChainGoesOn(rest)) return;
    // Only the lists with a rule that can read the text here are walked (a bit past the
    // last list names none).
    AskRuleStarts(search.tables, [&](const RuleStarts& starts) {
        starts.ContinuationsAt(rest).ForEachAllowed(allowed, [&](size_t bit) {
            const std::optional<ListMatch> match = MatchList(search.tables.continuationLists[bit], false, rest, reading, search.tables,
                                                             starts.continuationRules[bit]);
            if (!match || match->length == 0) return;
            Continue(search, at + match->length, match->allowed, match->reading, flags | FlagsOfAttribute(match->attribute));
        });
        return true;
    });
}

int StemListOf(int flags, int kind)
{
    if (flags & kFlagAdjectivalNoun) return kStemListAdjectivalNoun;
    if (flags & kFlagAdjective) return kStemListAdjective;
    if (flags & kFlagSuruNoun) return kStemListSuruNoun;
    if ((flags & kFlagVerb) && kind >= 1 && kind <= 12) return kind - 1;
    return -1;
}

bool IsSpecialMora(BYTE b) { return b == kProlongedMark || b == kMoraicNasal || b == kSmallTsu; }

// The start of the last double-byte character of the first `length` bytes of `text`.
std::optional<size_t> LastDoubleByteStart(std::string_view text, size_t length)
{
    std::optional<size_t> last;
    for (size_t at = 0; at < length;) {
        const int boundary = CharBoundary(text.data(), static_cast<int>(text.size()), static_cast<int>(at));
        const size_t taken = boundary == 2 ? 2 : 1;
        if (taken == 2) last = at;
        at += taken;
    }
    return last;
}

// Rule (5).
std::optional<InflectionMatch> Overlap(std::string_view text, std::string_view stemReading, int flags, int kind,
                                       const InflectionTables& tables, const InflectionWordAt& wordAt, const InflectionMatch& best)
{
    constexpr size_t kOverlapMinBytes = 3;
    constexpr size_t kWordWindowBytes = 16;
    constexpr size_t kWordMinBytes = 4;
    constexpr int kWordClasses = kFlagVerb | kFlagAdjectivalNoun | kFlagAdjective | kFlagSuruNoun;
    const size_t matched = static_cast<size_t>(best.length);
    if (matched < kOverlapMinBytes) return std::nullopt;
    const std::optional<size_t> start = LastDoubleByteStart(text, matched);
    if (!start || *start == 0) return std::nullopt;
    std::string wordReading;
    int wordFlags = 0;
    int wordKind = 0;
    const std::string_view window = text.substr(*start, kWordWindowBytes);
    const int wordBytes = wordAt(window, wordReading, wordFlags, wordKind);
    if (wordBytes < static_cast<int>(kWordMinBytes) || wordBytes > static_cast<int>(window.size()) || !(wordFlags & kWordClasses))
        return std::nullopt;
    const size_t wordEnd = *start + static_cast<size_t>(wordBytes);
    const InflectionMatch word = MatchInflection(text.data() + wordEnd, static_cast<int>(text.size() - wordEnd), wordReading,
                                                 wordFlags, wordKind, tables);
    const size_t reach = wordEnd + static_cast<size_t>(word.length);
    if (reach <= matched) return std::nullopt;
    // The inflection up to the word, read alone.
    const InflectionMatch before = MatchInflection(text.data(), static_cast<int>(*start), stemReading, flags, kind, tables);
    if (before.length != static_cast<int>(*start)) return std::nullopt;
    std::string reading = before.reading + (word.length > 0 ? word.reading : wordReading);
    if (reading.size() > kReadingBufferBytes - 2) return std::nullopt;
    return InflectionMatch{static_cast<int>(reach), std::move(reading), word.length > 0 ? word.flags : wordFlags,
                           word.length > 0 ? word.kind : wordKind};
}

}  // namespace

std::string CombineAccent(std::string_view stem, std::string_view ending, int type)
{
    if (type < 1 || type > 4) type = 1;
    const size_t space = stem.rfind(' ');
    const std::string_view prefix = space == std::string_view::npos ? std::string_view() : stem.substr(0, space + 1);
    const std::string_view part = stem.substr(prefix.size());
    const bool stemAccent = part.find(kAccentMark) != std::string_view::npos;
    const bool endingAccent = ending.find(kAccentMark) != std::string_view::npos;
    bool dropPart = false;
    bool dropTail = false;
    bool markAfterPart = false;
    if (stemAccent) {
        dropPart = type == 4 && endingAccent;
        dropTail = !dropPart;
    } else if (type == 1) {
        dropTail = true;
    } else if (type == 2) {
        dropTail = true;
        markAfterPart = !part.empty();
    }
    // Written into one string: the prefix, then the part and the ending joined.
    std::string joined;
    joined.reserve(stem.size() + ending.size() + 1);
    joined.append(prefix);
    const size_t partAt = joined.size();
    const auto append = [&joined](std::string_view text, bool dropAccent) {
        if (!dropAccent) {
            joined.append(text);
            return;
        }
        for (const char c : text)
            if (c != kAccentMark) joined += c;
    };
    append(part, dropPart);
    if (markAfterPart) joined += kAccentMark;
    append(ending, dropTail);
    // The fall never comes right after a special mora: it moves one mora to the front.
    for (size_t i = partAt + 1; i < joined.size(); ++i) {
        if (joined[i] == kAccentMark && IsSpecialMora(static_cast<BYTE>(joined[i - 1]))) std::swap(joined[i - 1], joined[i]);
    }
    return joined;
}

bool EndingMayCross(std::string_view text, size_t at, const InflectionTables& tables)
{
    return AskRuleStarts(tables, [&](const RuleStarts& starts) { return starts.MayCross(text, at); });
}

InflectionMatch MatchInflection(const char* text, int length, std::string_view stemReading, int flags, int kind,
                                const InflectionTables& tables, const InflectionWordAt* wordAt)
{
    std::string_view bounded;
    if (text && length > 0) {
        const void* nul = std::memchr(text, '\0', static_cast<size_t>(length));
        bounded = {text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : static_cast<size_t>(length)};
    }
    if (!SomeRuleMayStart(tables, bounded)) return InflectionMatch{0, std::string(stemReading), flags, kind};
    const int list = flags & kFlagNoun ? -1 : StemListOf(flags, kind);
    const int resultKind = list == kStemListSuruNoun ? ((kind & ~7) ? 1 : (kind & 7)) : kind;
    Search search{bounded, tables, 0, InflectionMatch{0, std::string(stemReading), flags, kind}};

    if (flags & kFlagNoun) {
        Continue(search, 0, RowOf(tables, kNounRow), stemReading, flags & ~kFlagChunkEnd);
    } else if (list >= 0) {
        const std::optional<ListMatch> match = AskRuleStarts(tables, [&](const RuleStarts& starts) {
            return MatchList(tables.stemLists[static_cast<size_t>(list)], true, bounded, stemReading, tables,
                             starts.stemRules[static_cast<size_t>(list)]);
        });
        if (match)
            Continue(search, match->length, match->allowed, match->reading, flags | FlagsOfAttribute(match->attribute),
                     match->row != kIrrealisRow);
    } else if ((flags & kFlagsTakingCopula) && ChainGoesOn(bounded)) {
        Continue(search, 0, RowOf(tables, kNounRow), stemReading, flags & kFlagsKeptWithCopula);
    }
    // Moved out, not copied: a reading is often too long for a string's own room.
    if (search.best.length == 0) return InflectionMatch{0, std::string(stemReading), flags, kind};
    search.best.kind = resultKind;
    if (wordAt && *wordAt) {
        if (std::optional<InflectionMatch> overlap = Overlap(bounded, stemReading, flags, kind, tables, *wordAt, search.best))
            return std::move(*overlap);
    }
    return std::move(search.best);
}

}  // namespace kelm::speech
