/*
 * Folds a chunk's records from left to right into accent phrases. The group string is cut into
 * items by each record's reading length, and the last item of the output list is the left side of
 * the next pair, so a merged phrase can grow further. For each accepted pair the join type picks
 * how the two accents combine, the records are merged, and the inflection matcher may then take in
 * records that follow. Records and groups must stay in step throughout, because only the byte
 * counts in the records tell where a group ends.
 */
#include "speech/textanalysis/PhraseJoining.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/Numerals.h"

namespace kelm::speech {
namespace {

constexpr int32_t kPosBits = 0x1FF;
constexpr int32_t kPhraseBits = 0xF000;
constexpr int32_t kLeftJoinBits = 0x570;
constexpr int32_t kRightJoinBits = 0x4B0;
constexpr int32_t kPhraseFinalPair = 0x820;
constexpr int32_t kJoinableBits = 0x35FF;
constexpr int32_t kAccentedLeftBits = 0x560;
constexpr int32_t kCompoundRightBits = 0x4F0;
constexpr int32_t kOtherPos = 0x02;
constexpr int32_t kNounPos = 0x20;
constexpr int32_t kSuffixClass = 0x400;
constexpr int32_t kEndingJoinBits = 0x3000;
constexpr size_t kLongJoinBytes = 128;
constexpr BYTE kSmallFirst = 0xA7;  // ｧ
constexpr BYTE kSmallTsu = 0xAF;    // ｯ

std::string WithoutAccent(std::string_view reading)
{
    std::string out;
    out.reserve(reading.size());
    for (const char c : reading)
        if (c != kAccentMark) out += c;
    return out;
}

bool Accented(std::string_view reading) noexcept { return reading.find(kAccentMark) != std::string_view::npos; }

// Half-width katakana take one byte each in CP932, so a one-byte view holds a whole character.
bool CountsAsMora(char c) noexcept { return CountMorae(std::string_view(&c, 1)) == 1; }

// The reading without its "^", the fall put after its first mora (and the marks that go
// with that mora).
std::string FallAfterFirstMora(std::string_view reading)
{
    const std::string plain = WithoutAccent(reading);
    size_t at = 0;
    while (at < plain.size() && !CountsAsMora(plain[at])) ++at;
    // A reading without a single mora comes back with no fall at all.
    if (at == plain.size()) return plain;
    // Voicing marks and small kana stay with their mora, so ｶﾞｯｺｳ gives ｶﾞ^ｯｺｳ and ｷｮｳﾄ gives
    // ｷｮ^ｳﾄ. A space is no mora either and needs its own test, or the fall would land behind it.
    ++at;
    while (at < plain.size() && !CountsAsMora(plain[at]) && plain[at] != ' ') ++at;
    return plain.substr(0, at) + kAccentMark + plain.substr(at);
}

// The reading of a word group "(" reading ")"; false for groups that are no word.
bool WordReading(const SegmentRecord& record, std::string_view group, std::string_view& reading) noexcept
{
    if ((record.state & kSegmentPause) || group.size() < 2 || group.front() != '(' || group.back() != ')') return false;
    reading = group.substr(1, group.size() - 2);
    return true;
}

// Group and reading are views of the pass's groups, or of a joined group kept aside.
struct Item {
    SegmentRecord record;
    std::string_view group;    // as the pass wrote it
    std::string_view reading;  // of a word group
    bool word = false;
};

// The whole left word belongs to the stem of the compound: a left of 4 bytes and a right of 6 with
// a stem of 4 give a source of 10 and a stem of 8.
SegmentRecord Merged(const SegmentRecord& left, const SegmentRecord& right, size_t readingBytes)
{
    SegmentRecord merged;
    merged.sourceLength = left.sourceLength + right.sourceLength;
    merged.stemLength = left.sourceLength + right.stemLength;
    // Counts the two parentheses of the group, while the mark count below leaves them out.
    merged.readingLength = static_cast<int32_t>(readingBytes + 2);
    merged.markCount = static_cast<int32_t>(readingBytes);
    // Such a right side hands over only its phrase bits: left flags 0x0020 and right flags 0x1080
    // give 0x1020.
    if (right.flags & kSegEndAfterLonger) {
        merged.flags = (left.flags & ~kPhraseBits) | (right.flags & kPhraseBits);
        merged.kind = left.kind;
    } else {
        merged.flags = right.flags;
        merged.kind = right.kind;
    }
    merged.candidateCount = 1;
    merged.candidateIndex = 0;
    merged.state = kSegmentFilled | ((merged.flags & kSegPhraseFinal) ? kSegmentPhraseFinal : 0);
    return merged;
}

}  // namespace

bool PhrasesJoin(const SegmentRecord& left, const SegmentRecord& right) noexcept
{
    if (!(left.flags & kPosBits) || !(right.flags & kPosBits)) return false;
    // A merged record carries the phrase bits of its right side, so joining a record that has them
    // normally ends the chain there.
    if (left.flags & kPhraseBits) return false;
    if (!(left.flags & kLeftJoinBits) || !(right.flags & kRightJoinBits)) return false;
    if ((left.flags & kPhraseFinalPair) == kPhraseFinalPair && (right.flags & kPhraseFinalPair) == kPhraseFinalPair) return false;
    if ((left.flags & kSegPrefix) && (left.kind & 3) == 2) return false;
    if ((left.flags & kNounPos) && (left.kind & 15) == kKindNumeral) return false;
    if ((left.flags & kSegContinuation) && (right.flags & kNounPos) && (right.kind & 0x9)) return false;
    return true;
}

// The length matters only when both sides have 0x400, and only after the two earlier tests have
// failed.
int PhraseJoinType(const SegmentRecord& left, const SegmentRecord& right, size_t joinedBytes) noexcept
{
    if ((left.flags & kSegPrefix) && (left.kind & 3) == 1) return kJoinLeadingFall;
    if ((right.flags & kSegEndAfterLonger) && (right.kind & 3) == 1) return kJoinUnaccentedRight;
    if ((left.flags & kSuffixClass) && (right.flags & kSuffixClass))
        return joinedBytes >= kLongJoinBytes ? kJoinUnaccentedRight : kJoinLeadingFall;
    return kJoinPlain;
}

std::string JoinedReading(const SegmentRecord& left, std::string_view leftReading, const SegmentRecord& right,
                          std::string_view rightReading, int type)
{
    const std::string l(leftReading);
    const std::string r(rightReading);
    if (!(left.flags & kJoinableBits) || !(right.flags & kJoinableBits)) return l + r;
    if (!(left.flags & kAccentedLeftBits)) return WithoutAccent(l) + (Accented(r) ? r : FallAfterFirstMora(r));
    if (right.flags & kCompoundRightBits) {
        if (type == kJoinUnaccentedRight || type == kJoinKeepLeft) return l + WithoutAccent(r);
        std::string out;
        // JoinReading drops the accent of L and places the leading "^" of R itself, so R is passed
        // with its mark.
        if (type == kJoinLeadingFall && !r.empty() && r.front() == kAccentMark) {
            JoinReading(out, kAnalysisReadingBytes, l, r);
            return out;
        }
        // With L ﾃﾞﾝｷ, the two morae of ｶｻ give ﾃﾞﾝｷ^ｶｻ, and L ﾃﾞﾝ gives ﾃﾞ^ﾝｶｻ because the fall
        // moves off "ﾝ". A flat ｶｲｼｬ has three morae, as the small kana does not count, and gives
        // ﾃﾞﾝｷｶ^ｲｼｬ.
        const AccentShape shape = AccentClass(r);
        if (shape.morae <= 2 || shape.accentClass > 2) {
            // The mark is removed first because R may begin with "^". The cast to BYTE matters
            // because kana bytes are negative where char is signed.
            const BYTE first = r.empty() ? 0 : static_cast<BYTE>(WithoutAccent(r).front());
            if (first >= kSmallFirst && first <= kSmallTsu) return WithoutAccent(l) + WithoutAccent(r);
            JoinReading(out, kAnalysisReadingBytes, l, std::string(1, kAccentMark) + WithoutAccent(r));
            return out;
        }
        return WithoutAccent(l) + FallAfterFirstMora(r);
    }
    if (right.flags & kOtherPos) return l + WithoutAccent(r);
    return l + " " + r;
}

void JoinPhrases(const char* text, int length, const SegmentTable& table, std::string_view groups, SegmentTable& joined,
                 std::string& reading, size_t capacity, const InflectionWordAt* wordAt)
{
    // Items, their joined groups and the strings of those on the stack: called at every chunk.
    std::array<std::byte, 2 * kSegmentCount * sizeof(Item) + 2048> arenaBuffer;
    // Must be declared before the containers that use it, so that it outlives them; when the
    // buffer is full it takes further blocks from the default resource.
    std::pmr::monotonic_buffer_resource arena(arenaBuffer.data(), arenaBuffer.size());
    std::pmr::vector<Item> items(&arena);
    items.reserve(table.size());
    size_t groupAt = 0;
    for (const SegmentRecord& record : table) {
        if (!record.Filled()) break;
        // Clamped at both ends, so a negative length gives an empty group and the offset never
        // passes the end of the groups.
        const size_t bytes = std::min(static_cast<size_t>(std::max(record.readingLength, 0)), groups.size() - groupAt);
        Item& item = items.emplace_back(Item{record, groups.substr(groupAt, bytes), {}, false});
        item.word = WordReading(record, item.group, item.reading);
        groupAt += bytes;
    }

    std::pmr::vector<Item> out(&arena);
    out.reserve(items.size());
    // Items hold views into these strings. A growing vector would move them, and a short string
    // keeps its characters inside the object, so its views would dangle.
    std::pmr::deque<std::pmr::string> joinedGroups(&arena);  // the groups of joined items, which stay where they are
    int textAt = 0;  // where the last item of `out` starts
    for (size_t i = 0; i < items.size(); ++i) {
        Item& right = items[i];
        if (out.empty() || !out.back().word || !right.word || !PhrasesJoin(out.back().record, right.record)) {
            // The old last item is now final, so the start moves past it; a merge leaves the start
            // alone because the left item keeps its place.
            if (!out.empty()) textAt += out.back().record.sourceLength;
            out.push_back(right);
            continue;
        }
        Item& left = out.back();
        // The joined length is not known yet, so the type is first taken for 0 bytes and asked
        // again with the real length. If that changes it, as for two 0x400 sides reaching 128
        // bytes, the reading is built anew from the unchanged sides.
        int type = PhraseJoinType(left.record, right.record, 0);
        std::string reading = JoinedReading(left.record, left.reading, right.record, right.reading, type);
        if (const int longType = PhraseJoinType(left.record, right.record, reading.size()); longType != type) {
            type = longType;
            reading = JoinedReading(left.record, left.reading, right.record, right.reading, type);
        }
        // The 2 is for the parentheses, and equality already fails because the terminating zero
        // needs a byte too.
        if (reading.size() + 2 >= kAnalysisReadingBytes) {  // no room: the pair stays apart
            textAt += left.record.sourceLength;
            out.push_back(right);
            continue;
        }
        SegmentRecord merged = Merged(left.record, right.record, reading.size());
        // The compound is matched once more; an ending that covers whole records after it
        // takes them in.
        const int after = textAt + merged.sourceLength;
        if (text && after < length && (merged.flags & 0x3F)) {
            const InflectionMatch match = MatchInflection(text + after, length - after, reading, merged.flags & ~kEndingJoinBits,
                                                          merged.kind, GrammarTables(), wordAt);
            // The match counts only if it ends exactly on a record boundary and crosses word
            // groups alone. A match of 6 bytes over records of 2 and 4 is taken; over records of 4
            // and 4 the sum is 8, and the merged pair stays as it was.
            int covered = 0;
            size_t next = i + 1;
            while (match.length > 0 && covered < match.length && next < items.size() && items[next].word)
                covered += items[next++].record.sourceLength;
            if (match.length > 0 && covered == match.length && match.reading.size() + 2 < kAnalysisReadingBytes) {
                reading = match.reading;
                merged.sourceLength += covered;
                merged.flags = match.flags;
                merged.kind = match.kind;
                merged.readingLength = static_cast<int32_t>(reading.size() + 2);
                merged.markCount = static_cast<int32_t>(reading.size());
                // The loop's own increment then goes on with the first record not covered.
                i = next - 1;
            }
        }
        // Overwrites the left item in place, which makes the compound the left side of the next
        // pair.
        left.record = merged;
        std::pmr::string& group = joinedGroups.emplace_back();
        group.reserve(reading.size() + 2);
        group += '(';
        group += reading;
        group += ')';
        left.group = group;
        left.reading = std::string_view(group).substr(1, reading.size());
    }

    // The output parameters are first written here; inside the loop above, a local of the same
    // name hides `reading`. Items that were not joined still view `groups`, so `groups` must not
    // be a view of the string cleared here.
    joined = SegmentTable{};
    reading.clear();
    for (size_t i = 0; i < out.size() && i < joined.size(); ++i) {
        // Stops at the first group that does not fit whole, before its record is stored, so the
        // table never lists a record whose group is absent.
        if (reading.size() + out[i].group.size() + 1 > capacity) break;
        joined[i] = out[i].record;
        reading += out[i].group;
    }
}

}  // namespace kelm::speech
