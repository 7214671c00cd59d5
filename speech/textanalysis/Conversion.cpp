/*
 * Turns CP932 text into the driver's reading strings. AnalyseChunk shrinks or grows a piece of
 * text until the analysis accepts it and then has its segments joined; RewriteReading takes the
 * joined text through four passes whose order matters, since later ones rely on spaces and marks
 * left by earlier ones. ConvertSentence repeats this and lets WalkRecords decide from the segment
 * table when to stop, while ReadingsWithKey and SkipReading use the same table to pair words with
 * their source bytes. A Chunk holds a pointer to that table and not a copy, so it is read or
 * copied before the next analysis is started.
 */
#include "speech/textanalysis/Conversion.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "speech/textanalysis/Characters.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/Numerals.h"

namespace kelm::speech {
namespace {

constexpr int kGroupsBytes = 256;
constexpr int kChunkStart = 6;
constexpr int kChunkContinue = 7;
constexpr int kJoinOnly = 0;
constexpr int kNoJoining = 1;
constexpr int kJoinedTable = 2;
constexpr int kSentenceContinueBytes = 64;
constexpr int kUnknownCharacterFlags = 0x820;  // the fallback reading of a character it cannot read

constexpr BYTE kHalfComma = 0xA4;     // ､
constexpr BYTE kHalfStop = 0xA1;      // ｡
constexpr BYTE kSmallFirst = 0xA7;    // ｧ
constexpr BYTE kU = 0xB3;             // ｳ
constexpr BYTE kI = 0xB2;             // ｲ

BYTE At(std::string_view s, size_t i) noexcept { return i < s.size() ? static_cast<BYTE>(s[i]) : 0; }

struct Chunk {
    // Source bytes consumed, counted from the start of the piece and not from the start of the
    // whole text.
    int taken = 0;
    std::string joined;
    // Not owned. Callers test it for null before they walk the records.
    const SegmentTable* table = nullptr;
};

// The chunk loop over the analysis; `flags` of the closing call: 0 joining (reading),
// kNoJoining or kJoinedTable for the raw variants.
Chunk AnalyseChunk(const char* text, int length, int closingFlags, std::string* groupsOut)
{
    const DictStore::CallScope dictionaries;  // their shared state read once for the chunk
    Chunk chunk;
    char groups[kGroupsBytes] = {};
    char reading[kAnalysisReadingBytes] = {};
    const std::string_view view(text, static_cast<size_t>(length));
    int n = length;
    int r = AnalyzeText(text, n, groups, kGroupsBytes, reading, &chunk.table, kChunkStart, kNoJoining);
    while (r == 0 && n > 0) {
        // The view spans the whole piece, so the half is cut back to a character boundary. Ten
        // double-byte characters are tried as 20, 10, 4 and 2 bytes; the next half is 1 byte,
        // which holds no whole character, so n becomes 0 and the loop ends.
        n = static_cast<int>(platform::Cp932PrefixLength(view, static_cast<size_t>(n / 2)));
        if (n > 0) r = AnalyzeText(text, n, groups, kGroupsBytes, reading, &chunk.table, kChunkStart, kNoJoining);
    }
    if (r == 0) {  // not even one character gives a segment: it is passed over
        // The joined reading stays empty here, but the count moves on, which keeps ConvertSentence
        // from looping forever on the same character. The minimum covers a character length that
        // would reach past the end of the piece.
        chunk.taken = std::min<int>(length, static_cast<int>(platform::Cp932CharLength(view, 0)));
        return chunk;
    }
    // Growth is bounded by n, which may have been halved above, and not by length. What lies past
    // n is left for the caller's next chunk.
    if (r < n) r = ContinueChunk(text, n, kGroupsBytes);
    r = std::min(r, n);
    // This call covers exactly the r bytes settled on above. The closing flags decide in what form
    // the reading buffer and the table come back, so it has to run before either is used.
    AnalyzeText(text, r, groups, kGroupsBytes, reading, &chunk.table, kJoinOnly, closingFlags);
    chunk.taken = r;
    chunk.joined = reading;
    // Without joining the groups are taken from their own buffer; in the joined variants the same
    // output comes from the reading buffer.
    if (groupsOut) *groupsOut = closingFlags == kNoJoining ? std::string(groups) : std::string(reading);
    return chunk;
}

// Pass 4's marks.
bool IsMark(BYTE b) noexcept
{
    // Asked of every byte of every reading: a table of the marks, made once.
    static constexpr std::array<bool, 256> kMarks = [] {
        std::array<bool, 256> marks{};
        // The space after \xA1 also ends the hex escape. A hex digit placed directly after it
        // would be read as part of the escape and change the table.
        for (const char c : std::string_view("():;^'#%,.\xA4\xA1 /FMSVTEP")) marks[static_cast<BYTE>(c)] = true;
        return marks;
    }();
    return kMarks[b];
}

// The first bytes of the rewritings of PassMarksAndParticles: "^", ":", "," and ｳ (of ｳﾞ).
bool BeginsMarkRule(char c) noexcept { return c == '^' || c == ':' || c == ',' || c == '\xB3'; }

// Looks ahead in the input but back in the output, so a rule sees what earlier rules left. A rule
// that writes "/" consumes just the first byte of its pattern; the kana and the closing mark are
// then visited in their own right, so ":ﾜ:" becomes "/ﾜ:" and the second ":" may begin a rule
// again.
std::string PassMarksAndParticles(std::string_view in)
{
    static constexpr std::string_view kSlashColon[] = {":\xDC:", ":\xB6\xDF:"};  // :ﾜ: :ｶﾟ:
    static constexpr std::string_view kSlashComma[] = {",\xDC ", ",\xB6\xDF ", ",\xD4 ", ",\xA6 ", ",\xC9 ", ",\xC6 "};
    static constexpr std::string_view kVu = "\xB3\xDE";  // ｳﾞ
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        // Bytes none of the rules below can begin are copied a run at a time.
        if (size_t end = i; !BeginsMarkRule(in[end])) {
            while (end < in.size() && !BeginsMarkRule(in[end])) ++end;
            out.append(in.substr(i, end - i));
            // One less than the end of the run, because the loop's own increment follows the
            // continue.
            i = end - 1;
            continue;
        }
        const std::string_view rest = in.substr(i);
        const char c = in[i];
        // Testing the output rather than the previous input byte lets a space swallow several
        // marks: in " ^^" the first is dropped, the output still ends in the space, and the second
        // goes too.
        if (c == '^' && ((!out.empty() && out.back() == ' ') || At(in, i + 1) == ' ')) continue;
        if (c == ':' && std::any_of(std::begin(kSlashColon), std::end(kSlashColon), [&](std::string_view p) { return rest.starts_with(p); })) {
            out += '/';
            continue;
        }
        if (c == ',' && std::any_of(std::begin(kSlashComma), std::end(kSlashComma), [&](std::string_view p) { return rest.starts_with(p); })) {
            out += '/';
            continue;
        }
        if (c == kVu[0] && rest.starts_with(kVu)) {
            const BYTE small = At(in, i + 2);
            static constexpr std::string_view kSmallVowels = "\xA7\xA8\xA9\xAA\xAB";  // ｧｨｩｪｫ
            static constexpr std::string_view kB = "\xCA\xCB\xCC\xCD\xCE";            // ﾊﾋﾌﾍﾎ
            // The index found is shared by both tables, so their orders must match. ｳﾞｧ gives
            // index 0 and becomes ﾊﾞ, taking three bytes; ｳﾞ before ﾅ finds nothing, becomes ﾌﾞ
            // and takes two, leaving ﾅ for the next round.
            const size_t v = small ? kSmallVowels.find(static_cast<char>(small)) : std::string_view::npos;
            out += v != std::string_view::npos ? kB[v] : '\xCC';
            out += '\xDE';
            i += v != std::string_view::npos ? 2 : 1;
            continue;
        }
        out += c;
    }
    return out;
}

// The morae from `at` (its first non-space byte) up to the next "｡" or "､".
int MoraeToPhraseEnd(std::string_view s, size_t at)
{
    while (at < s.size() && s[at] == ' ') ++at;
    // When neither mark follows, the end of the string closes the phrase.
    size_t end = at;
    while (end < s.size() && At(s, end) != kHalfStop && At(s, end) != kHalfComma) ++end;
    return CountMorae(s.substr(at, end - at));
}

std::string PassUnits(std::string_view in)
{
    static constexpr std::string_view kNoSpaceBefore = ":;/\xA4\xA1.,?";
    std::string out;
    out.reserve(in.size());
    // A run of spaces before one of these marks has already been dropped by the space case. The
    // space removed here is one that a preceding ";" turned into, as in ";:", which ends up as
    // ":".
    const auto takeBackSpace = [&out] {
        if (!out.empty() && out.back() == ' ') out.pop_back();
    };
    // Morae (kana, voicing marks, small kana), "､", "｡" and whatever is no mark stay as
    // they are: copied a run at a time.
    const auto kept = [](BYTE b) { return !IsMark(b) || b == kHalfComma || b == kHalfStop; };
    // The loop has no increment of its own: the run and space cases jump to their end, the others
    // advance by one at the bottom.
    for (size_t i = 0; i < in.size();) {
        const BYTE b = At(in, i);
        if (kept(b)) {
            size_t end = i + 1;
            while (end < in.size() && kept(At(in, end))) ++end;
            out.append(in.substr(i, end - i));
            i = end;
            continue;
        }
        switch (b) {
        case ' ': {
            size_t end = i;
            while (At(in, end) == ' ') ++end;
            // "ｱ  ｲ" keeps one space and "ｱ  /" none. A run at the very end also keeps one, so a
            // reading that ConvertSentence appends next stays apart.
            if (end < in.size() && kNoSpaceBefore.find(in[end]) == std::string_view::npos) out += ' ';
            else if (end >= in.size()) out += ' ';
            i = end;
            continue;
        }
        case ',':
        case ':':
            takeBackSpace();
            out += static_cast<char>(b);
            break;
        case '.':
            takeBackSpace();
            out += static_cast<char>(kHalfStop);
            break;
        case ';':
            takeBackSpace();
            // The count reads the input, not the output, so a "." further on, not yet rewritten to
            // "｡", does not end it. Five morae give a space, six give ":".
            out += MoraeToPhraseEnd(in, i + 1) > 5 ? ':' : ' ';
            break;
        default: out += static_cast<char>(b); break;
        }
        ++i;
    }
    return out;
}

// Step 5 of the sentence conversion: whether the chunk's records hold a sentence end, or
// (past 64 bytes done) a word the sentence may be cut after.
enum class Walk { Continue, StopSentence, Return };

// The offset adds up the source lengths so that each record can be matched with its text. The
// result applies to the chunk as a whole: ConvertSentence has already appended it and does not cut
// at the record that caused the stop.
Walk WalkRecords(const SegmentTable& table, const char* piece, int pieceBytes, int done)
{
    int offset = 0;
    for (const SegmentRecord& record : table) {
        if (record.state == 0 || offset > pieceBytes) break;
        const BYTE c = offset < pieceBytes ? static_cast<BYTE>(piece[offset]) : 0;
        if (record.flags == kSegPhraseFinal && record.sourceLength == 1 && static_cast<signed char>(c) < 33) return Walk::StopSentence;
        if (record.flags & kSegChunkEnd) {
            // Two bytes are either one double-byte character, which ends the sentence when it is a
            // symbol, or two single bytes such as CR LF, judged by the first.
            if (record.stemLength == 2 && offset + 2 <= pieceBytes) {
                int cls = 0;
                char half[kHalfWidthBytesMax];
                ReadCharacter(piece + offset, 2, &cls, half);
                if (cls == kCharSymbol || (cls == kCharSingleByte && (c == '\r' || c == '\n'))) return Walk::StopSentence;
            }
            if (record.stemLength == 1 && (c == ',' || c == '.' || c == kHalfComma || c == kHalfStop || c == '\r' || c == '\n'))
                return Walk::StopSentence;
            // done already includes this chunk, so the limit is measured at its end: 64 bytes go
            // on, 65 may stop here.
            if (done > kSentenceContinueBytes) return Walk::Return;
        }
        if ((record.flags & kSegPause) && done > kSentenceContinueBytes) return Walk::Return;
        offset += record.sourceLength;
    }
    return Walk::Continue;
}

}  // namespace

// The first pass must precede the second, because a space made from ")" can remove a "^". "(ｱ)^"
// becomes "ｱ ^", then "ｱ ", and the last two passes leave the closing space in place.
std::string RewriteReading(std::string_view joined)
{
    // Written in place, a byte at a time, and cut to what was written.
    std::string first(joined.size(), '\0');
    size_t firstBytes = 0;
    for (const char c : joined) {
        if (c == '(') continue;
        first[firstBytes++] = c == ')' ? ' ' : c;
    }
    first.resize(firstBytes);
    const std::string second = PassMarksAndParticles(first);
    std::string third(second.size(), '\0');
    size_t thirdBytes = 0;
    for (size_t i = 0; i < second.size(); ++i) {
        const BYTE next = At(second, i + 1);
        // The small kana and "ｰ" lie next to each other in the code page, so one range covers
        // both. At the end of the text the next byte reads as 0 and the space is kept.
        if (second[i] == ' ' && (next == '-' || (next >= kSmallFirst && next <= kHalfProlongedMark))) continue;
        third[thirdBytes++] = second[i];
    }
    third.resize(thirdBytes);
    return PassUnits(third);
}

// Each rule looks at the kana already written, not at the input, so accent marks dropped in
// between do not hide the kana a long mark belongs to. The 32-byte limit counts input bytes,
// dropped marks included.
std::string PlainKana(std::string_view reading)
{
    static constexpr std::string_view kIRow = "\xB2\xB7\xBC\xC1\xC6\xCB\xD0\xD8\xA8";      // ｲｷｼﾁﾆﾋﾐﾘｨ
    static constexpr std::string_view kERow = "\xB4\xB9\xBE\xC3\xC8\xCD\xD2\xDA\xAA";      // ｴｹｾﾃﾈﾍﾒﾚｪ
    static constexpr std::string_view kURow = "\xB3\xB8\xBD\xC2\xC7\xCC\xD1\xD5\xD9\xAD\xA9";  // ｳｸｽﾂﾇﾌﾑﾕﾙｭｩ
    static constexpr std::string_view kORow = "\xB5\xBA\xBF\xC4\xC9\xCE\xD3\xD6\xDB\xAE\xAB";  // ｵｺｿﾄﾉﾎﾓﾖﾛｮｫ
    std::string out;
    for (const char c : reading.substr(0, kPlainKanaBytes)) {
        const BYTE b = static_cast<BYTE>(c);
        // Leaves out ASCII and also the half-width punctuation from 0xA1 to 0xA5, which lies just
        // below ｦ.
        if (b < 0xA6 || b > 0xDF) continue;
        if (b == kHalfSemiVoicedMark && !out.empty() && At(out, out.size() - 1) >= 0xB6 && At(out, out.size() - 1) <= 0xBA) {  // ｶ-ｺ
            out += static_cast<char>(kHalfVoicedMark);
            continue;
        }
        if (b == kHalfProlongedMark && !out.empty()) {
            size_t k = out.size() - 1;
            // The row is that of the kana under its voicing mark: for ｷﾞｰ this steps from "ﾞ" back
            // to ｷ, which is in the i-row, giving ｷﾞｲ.
            if ((At(out, k) == kHalfVoicedMark || At(out, k) == kHalfSemiVoicedMark) && k > 0) --k;
            const char kana = out[k];
            if (kIRow.find(kana) != std::string_view::npos || kERow.find(kana) != std::string_view::npos) {
                out += static_cast<char>(kI);
                continue;
            }
            if (kURow.find(kana) != std::string_view::npos || kORow.find(kana) != std::string_view::npos) {
                out += static_cast<char>(kU);
                continue;
            }
        }
        out += c;
    }
    return out;
}

int ConvertChunk(const char* text, int length, std::string& out)
{
    out.clear();
    if (!text || length <= 0) return 0;
    // A NUL inside the given length ends the text early.
    length = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
    if (length == 0) return 0;
    const Chunk chunk = AnalyseChunk(text, length, 0, nullptr);
    out = RewriteReading(chunk.joined);
    // The cut shortens the reading alone; the bytes reported as taken still cover the whole chunk.
    if (out.size() > static_cast<size_t>(kReadingStringLimit)) out.resize(kReadingStringLimit);
    return chunk.taken;
}

int ConvertSentence(const char* text, std::string& out)
{
    out.clear();
    if (!text) return 0;
    const int length = static_cast<int>(strlen(text));
    const DictStore::CallScope dictionaries;  // their shared state read once for the sentence
    int done = 0;
    while (done < length) {
        const char* piece = text + done;
        const Chunk chunk = AnalyseChunk(piece, length - done, 0, nullptr);
        std::string reading = RewriteReading(chunk.joined);
        // The piece is converted before its size is known. With 200 bytes held and 50 new ones the
        // limit of 240 is passed, so the new reading is thrown away and done still points at its
        // text, where the next call can start.
        if (out.size() + reading.size() > static_cast<size_t>(kReadingStringLimit)) {
            if (done > 0) return done;
            reading.resize(kReadingStringLimit);  // a first piece never goes unread
        }
        out += reading;
        // Must come before the walk, which compares done with its 64-byte threshold.
        done += chunk.taken;
        if (!chunk.table) return done;
        const Walk walk = WalkRecords(*chunk.table, piece, chunk.taken, done);
        if (walk != Walk::Continue) return done;
    }
    return done;
}

// Both outputs are cleared before the text is checked, so an empty text leaves a table of zeros,
// which ReadingsWithKey reads as having no records.
int ConvertRaw(const char* text, bool joined, std::string& groups, std::array<uint8_t, kSegmentTableBytes>& table)
{
    groups.clear();
    table.fill(0);
    if (!text || !*text) return 0;
    const int length = static_cast<int>(strlen(text));
    const Chunk chunk = AnalyseChunk(text, length, joined ? kJoinedTable : kNoJoining, &groups);
    if (chunk.table) table = SegmentTableBytes(*chunk.table);
    return chunk.taken;
}

std::string ReadingsWithKey(const char* text, const char* key)
{
    constexpr int kWordReadings = 3;
    constexpr int kSurfaceMinBytes = 3;
    const std::string source = text ? text : "";
    std::string reading;
    ConvertSentence(source.c_str(), reading);
    std::string result = PlainKana(reading);
    std::string groups;
    std::array<uint8_t, kSegmentTableBytes> table{};
    // The table is copied into a local array because the ConvertSentence calls in the loop below
    // run new analyses. It describes one chunk, so the words come from the first chunk even when
    // the sentence conversion went further.
    ConvertRaw(source.c_str(), false, groups, table);
    const auto field = [&table](int record, int index) {
        return static_cast<int>(platform::LoadLe32(table.data() + (record * kSegmentFields + index) * 4));
    };
    const bool several = field(1, 2) != 0;  // a second record is filled
    size_t at = 0;
    for (int record = 0, made = 0; several && record < kSegmentCount && made < kWordReadings; ++record) {
        if (field(record, 2) == 0) break;
        // A negative length would turn into a huge unsigned number; it counts as 0 instead.
        const size_t bytes = static_cast<size_t>(std::max(field(record, 0), 0));
        if (at + bytes > source.size()) break;
        // A shorter word, such as a single double-byte character, is skipped without using up one
        // of the three places, but the position still moves past it.
        if (bytes >= static_cast<size_t>(kSurfaceMinBytes)) {
            const std::string surface = source.substr(at, bytes);
            ConvertSentence(surface.c_str(), reading);
            result += PlainKana(reading);
            ++made;
        }
        at += bytes;
    }
    result += '=';
    result += key && *key ? std::string(key) : source;
    return result;
}

int SkipReading(const char* text, int mask, std::string& readings, std::string& surfaces)
{
    readings.clear();
    surfaces.clear();
    if (!text || !*text) return 0;
    const int length = static_cast<int>(strlen(text));
    // The joined table is needed here because the reading lengths of its records are used to cut
    // up chunk.joined.
    const Chunk chunk = AnalyseChunk(text, length, kJoinedTable, nullptr);
    if (!chunk.table) return chunk.taken;
    std::string groups;
    size_t groupAt = 0;
    int at = 0;
    for (const SegmentRecord& record : *chunk.table) {
        if (!record.Filled()) break;
        // The start is clamped because substr throws when it lies past the end; a length that is
        // too long is cut by substr itself.
        const std::string_view group = std::string_view(chunk.joined).substr(std::min(groupAt, chunk.joined.size()),
                                                                             static_cast<size_t>(std::max(record.readingLength, 0)));
        groupAt += group.size();
        const bool unread = record.flags == 0 || record.flags == kSegKeepScanning || record.flags == kSegPhraseFinal ||
                            record.flags == kUnknownCharacterFlags;
        // Such a record is chosen by the kSegPhraseFinal bit of the mask. The default mask 0x71
        // does not contain 0x800, so by default these words are left out.
        const int flags = unread ? kSegPhraseFinal : record.flags;
        const int bytes = std::min(record.sourceLength, chunk.taken - at);
        const char* surface = text + at;
        // Like groupAt, this advances before any record is skipped; otherwise later groups would
        // be paired with the wrong text.
        at += std::max(bytes, 0);
        if (!(flags & mask) || bytes <= 0) continue;
        int cls = 0;
        char half[kHalfWidthBytesMax];
        ReadCharacter(surface, bytes, &cls, half);
        if ((cls >= kCharSpace && cls <= kCharSymbol) || cls == kCharGreekCyrillic) continue;
        // All groups kept so far are rewritten again together with the new one, since the passes
        // act across word borders, for example on a space before a small kana.
        const std::string reading = RewriteReading(groups + std::string(group));
        const std::string words = surfaces.empty() ? std::string(surface, static_cast<size_t>(bytes))
                                                   : surfaces + " " + std::string(surface, static_cast<size_t>(bytes));
        // Nothing has been stored yet at this point, so stopping leaves both outputs at the last
        // word that fitted and still in step with each other.
        if (reading.size() > static_cast<size_t>(kReadingStringLimit) || words.size() > static_cast<size_t>(kReadingStringLimit)) break;
        groups += group;
        readings = reading;
        surfaces = words;
    }
    return chunk.taken;
}

}  // namespace kelm::speech
