// Raw reading, walking, building and patching of project files for tests.
#include "lib/book/tests/RawProjectFiles.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/testing/TestSupport.h"

namespace kelm::book::testing {

using kelm::testing::ReadFileBytes;
using kelm::testing::WriteFileBytes;

// Reads four bytes, least significant first, so D4 00 00 00 gives 212. A read that would run past
// the end gives 0 instead of failing, so a missing or cut file shows up as zero fields that the
// walk can still judge.
uint32_t Le32(const std::string& bytes, size_t pos)
{
    if (pos + 4 > bytes.size()) return 0;
    uint32_t value = 0;
    // The inner cast to unsigned char matters where char is signed: a byte of 0x80 or more would
    // otherwise sign-extend and set all the higher bits of the value.
    for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
    return value;
}

// The inverse of Le32. A string too short for the word is grown with zero bytes, which lets
// TextEntry and PatchLe32 start from an empty string; inside a string of full record size it
// overwrites in place and shifts nothing.
void PutLe32(std::string& bytes, size_t pos, uint32_t value)
{
    if (bytes.size() < pos + 4) bytes.resize(pos + 4, '\0');
    for (int i = 0; i < 4; ++i) bytes[pos + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Builds one entry of the text table: a length word, the bytes, then a NUL. The length counts the
// NUL but not itself, so "en" becomes a length of 3 followed by three bytes, 7 bytes in all.
std::string TextEntry(const std::string& cp932)
{
    std::string entry;
    PutLe32(entry, 0, static_cast<uint32_t>(cp932.size() + 1));
    entry += cp932;
    entry += '\0';
    return entry;
}

std::string ProjectFile(const std::string& dir, const std::string& name)
{
    return dir + "/" + name;
}

std::string NccPath(const std::string& dir)
{
    return ProjectFile(dir, "Ncc.imdn");
}

// Maps file name to whole content for the regular files directly in dir; subdirectories are
// skipped and not entered. Two snapshots compare equal when the same names hold the same bytes, so
// a leftover work file makes them differ just as a changed byte does.
std::map<std::string, std::string> SnapshotDirectory(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
    }
    return files;
}

// Overwrites bytes in place and leaves the rest of the file as it was.
void PatchBytes(const std::string& path, uint32_t offset, const std::string& bytes)
{
    // Opening for both reading and writing keeps the existing content, where writing alone would
    // truncate it. This mode does not create a file either, so a wrong path ends in the exception
    // below.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) throw std::runtime_error("cannot patch " + path);
    file.seekp(offset);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void PatchLe32(const std::string& path, uint32_t offset, uint32_t value)
{
    std::string word;
    PutLe32(word, 0, value);
    PatchBytes(path, offset, word);
}

// Checks that files have at most grown: each file in before must still exist and begin with its
// old bytes. Going from "abc" to "abcd" reports nothing, while "abd" reports a difference at byte
// 2. Files found in after alone are not mentioned. An empty result means every old prefix
// survived.
std::string ChangedPrefixes(const std::map<std::string, std::string>& before,
                            const std::map<std::string, std::string>& after)
{
    std::string changes;
    for (const auto& [name, bytes] : before) {
        const auto found = after.find(name);
        std::string change;
        if (found == after.end()) {
            change = name + ": gone";
        } else if (found->second.size() < bytes.size()) {
            change = name + ": shorter";
        } else {
            // mismatch runs over the full length of the old bytes, so the size test in the branch
            // above must come first; without it a shorter new file would be read past its end.
            const auto differ = std::mismatch(bytes.begin(), bytes.end(), found->second.begin());
            if (differ.first != bytes.end())
                change = name + ": differs at byte " + std::to_string(differ.first - bytes.begin());
        }
        if (!change.empty()) changes += (changes.empty() ? "" : "; ") + change;
    }
    return changes;
}

// ---------------------------------------------------------------------------------------

bool RawProject::Text(uint32_t offset, std::string* text) const
{
    // Cleared first, so a caller that gets false is left with an empty string and not with the
    // text of an earlier call.
    text->clear();
    // The "no text" marker counts as a valid offset with empty text. It has to be handled before
    // the range test, because it is a marker and not a position in the table.
    if (offset == kNoText) return true;
    // The sum is made in 64 bits: with a 32-bit size_t, an offset of 0xFFFFFFFE plus 4 would wrap
    // to 2 and pass the test.
    if (static_cast<uint64_t>(offset) + 4 > texts.size()) return false;
    const uint32_t length = Le32(texts, offset);
    // The length includes the terminating NUL, so even an empty text has length 1 and a 0 is
    // refused. Lengths above 2048 are refused too, as is an entry that would end beyond the table.
    if (length == 0 || length > 2048 || static_cast<uint64_t>(offset) + 4 + length > texts.size()) return false;
    const std::string entry = texts.substr(offset + 4, length);
    const size_t nul = entry.find('\0');
    *text = entry.substr(0, nul);
    return true;
}

namespace {

// Takes a side file's name from its 32-byte header field. The usual name stands in when the header
// is incomplete, the field is empty, or no NUL ends it within the 32 bytes, so a damaged header
// still lets the side files be looked for.
std::string HeaderName(const std::string& ncc, uint32_t offset, const char* usual)
{
    if (ncc.size() < kHeaderSize) return usual;
    const std::string field = ncc.substr(offset, 32);
    const size_t nul = field.find('\0');
    if (nul == std::string::npos || nul == 0) return usual;
    return field.substr(0, nul);
}

// A file that is absent leaves *bytes untouched, which in ReadRawProject means empty. The
// error_code overload reports trouble through its result, so the missing file does not throw here.
bool ReadIfPresent(const std::string& path, std::string* bytes)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    *bytes = ReadFileBytes(path);
    return true;
}

}  // namespace

// Loads the three files without judging them; contradictions are left in place for WalkRawProject
// to report.
RawProject ReadRawProject(const std::string& dir)
{
    RawProject project;
    // The Ncc file has to be read first, because its header names the other two.
    ReadIfPresent(NccPath(dir), &project.ncc);
    ReadIfPresent(ProjectFile(dir, HeaderName(project.ncc, kHdrPhraseName, "ImdPhrInfo.imph")), &project.phrases);
    ReadIfPresent(ProjectFile(dir, HeaderName(project.ncc, kHdrTextName, "ImdTxtTabl.imtt")), &project.texts);
    const std::string& ncc = project.ncc;
    project.firstSection = static_cast<int>(Le32(ncc, kHdrFirstSec));
    project.lastSection = static_cast<int>(Le32(ncc, kHdrLastSec));
    project.sectionCount = Le32(ncc, kHdrSecCount);
    project.maxPage = Le32(ncc, kHdrMaxPage);
    project.lastAudio = Le32(ncc, kHdrLastAudio);
    // Le32 would give 0 for a missing header, and 0 is a real offset into the text table. A short
    // header therefore gets the "no text" marker explicitly.
    project.audioDir = ncc.size() >= kHeaderSize ? Le32(ncc, kHdrAudioDir) : kNoText;
    // Records are taken by position, deleted ones included, so that the record with id n is at
    // index n - 1. With a 212-byte header and 60-byte records, position 212 is id 1 and position
    // 272 is id 2. An incomplete record at the end is not loaded; the walk reports it from the
    // file size.
    for (size_t pos = kHeaderSize; pos + kSectionSize <= ncc.size(); pos += kSectionSize) {
        RawSection s;
        s.id = static_cast<int>((pos - kHeaderSize) / kSectionSize + 1);
        s.own = static_cast<int>(Le32(ncc, pos + kSecOwn));
        s.prev = static_cast<int>(Le32(ncc, pos + kSecPrev));
        s.next = static_cast<int>(Le32(ncc, pos + kSecNext));
        s.level = static_cast<int>(Le32(ncc, pos + kSecLevel));
        s.first = static_cast<int>(Le32(ncc, pos + kSecFirst));
        s.last = static_cast<int>(Le32(ncc, pos + kSecLast));
        s.count = Le32(ncc, pos + kSecCount);
        // The cast back to int turns a stored word of all ones into -1, the value for a section
        // without pages.
        s.maxPage = static_cast<int>(Le32(ncc, pos + kSecMaxPage));
        s.groups = Le32(ncc, pos + kSecGroups);
        s.duration = Le32(ncc, pos + kSecDuration);
        s.heading = Le32(ncc, pos + kSecHeading);
        s.second = Le32(ncc, pos + kSecSecond);
        s.third = Le32(ncc, pos + kSecThird);
        s.copyRight = Le32(ncc, pos + kSecCopyRight);
        s.elapsed = Le32(ncc, pos + kSecElapsed);
        project.sections.push_back(s);
    }
    const std::string& ph = project.phrases;
    // The phrase file has no header, so its first record starts at 0 and has id 1.
    for (size_t pos = 0; pos + kPhraseSize <= ph.size(); pos += kPhraseSize) {
        RawPhrase p;
        p.id = static_cast<int>(pos / kPhraseSize + 1);
        p.own = static_cast<int>(Le32(ph, pos + kPhrOwn));
        p.prev = static_cast<int>(Le32(ph, pos + kPhrPrev));
        p.next = static_cast<int>(Le32(ph, pos + kPhrNext));
        p.mark = Le32(ph, pos + kPhrMark);
        p.start = Le32(ph, pos + kPhrStart);
        p.inner = Le32(ph, pos + kPhrInner);
        p.end = Le32(ph, pos + kPhrEnd);
        p.flags = Le32(ph, pos + kPhrFlags);
        p.audio = Le32(ph, pos + kPhrAudio);
        p.pageText = Le32(ph, pos + kPhrPageText);
        p.phraseString = Le32(ph, pos + kPhrString);
        project.phraseRecords.push_back(p);
    }
    return project;
}

// ---------------------------------------------------------------------------------------

std::string WalkResult::Order() const
{
    std::ostringstream out;
    for (size_t i = 0; i < sectionOrder.size(); ++i) {
        if (i) out << ' ';
        const int id = sectionOrder[i];
        out << 'S' << id << '[';
        const auto found = phrases.find(id);
        if (found != phrases.end()) {
            for (size_t k = 0; k < found->second.size(); ++k) out << (k ? "," : "") << found->second[k];
        }
        out << ']';
    }
    return out.str();
}

// Joins the messages with "; ". No recorded fault gives an empty string, so a test that compares
// with "" prints the actual faults when it fails.
std::string WalkResult::Faults() const
{
    std::string all;
    for (const std::string& fault : faults) all += (all.empty() ? "" : "; ") + fault;
    return all;
}

// Follows the section chain from the header and each section's phrase chain, recomputes what the
// records store about them, and notes every disagreement. Most faults do not stop the walk, so one
// call can report several.
WalkResult WalkRawProject(const RawProject& project)
{
    WalkResult result;
    auto fault = [&](const std::string& text) { result.faults.push_back(text); };
    auto checkText = [&](uint32_t offset, const std::string& where) {
        std::string text;
        if (!project.Text(offset, &text)) fault(where + ": text offset " + std::to_string(offset) + " outside the table");
    };

    const std::string& ncc = project.ncc;
    // Without a full header the remaining checks would compare zeros from Le32 and bury the real
    // cause under follow-up messages.
    if (ncc.size() < kHeaderSize) {
        fault("Ncc.imdn shorter than its header");
        return result;
    }
    if (Le32(ncc, kHdrMagic) != kMagic) fault("bad magic");
    if (Le32(ncc, kHdrHeaderSize) != kHeaderSize || Le32(ncc, kHdrSectionSize) != kSectionSize ||
        Le32(ncc, kHdrPhraseSize) != kPhraseSize)
        fault("record sizes are not 212/60/44");
    if ((ncc.size() - kHeaderSize) % kSectionSize != 0) fault("Ncc.imdn ends inside a section record");
    if (project.phrases.size() % kPhraseSize != 0) fault("phrase file ends inside a phrase record");
    // These header words are text offsets and are checked as such, apart from the one skipped,
    // which is not treated as an offset.
    for (uint32_t offset = kHdrAudioDir; offset <= kHdrProducer; offset += 4) {
        if (offset == kHdrAudioSizeLow) continue;
        checkText(Le32(ncc, offset), "header word " + std::to_string(offset));
    }

    const int sectionRecords = static_cast<int>(project.sections.size());
    const int phraseRecords = static_cast<int>(project.phraseRecords.size());
    // An own id of 0 marks a deleted record. It must have no neighbours, otherwise a chain could
    // still lead through it.
    for (const RawSection& s : project.sections)
        if (s.own == 0 && (s.prev != 0 || s.next != 0)) fault("deleted section " + std::to_string(s.id) + " still linked");
    for (const RawPhrase& p : project.phraseRecords)
        if (p.own == 0 && (p.prev != 0 || p.next != 0)) fault("deleted phrase " + std::to_string(p.id) + " still linked");

    // The section chain.
    std::set<int> seenSections;
    // Kept for the whole book and not per section, so it catches a phrase shared by two sections
    // as well as a loop inside one chain.
    std::set<int> ownedPhrases;
    int previous = 0;
    int id = project.firstSection;
    // In an empty book first, last and count are all 0, and in any other none of them is. The two
    // comparisons with first cover all three values.
    if ((project.firstSection == 0) != (project.lastSection == 0) ||
        (project.firstSection == 0) != (project.sectionCount == 0))
        fault("header first/last/count disagree about an empty book");
    while (id != 0) {
        const std::string where = "section " + std::to_string(id);
        // Tested before id - 1 is used as an index. The break ends the chain here, and the
        // comparisons after the loop still run on the part that was walked.
        if (id < 0 || id > sectionRecords) {
            fault(where + ": id outside Ncc.imdn");
            break;
        }
        // insert reports false for an id already visited. That ends a chain such as 1, 2, 1 at its
        // third step, where following next would never reach 0.
        if (!seenSections.insert(id).second) {
            fault(where + ": the section chain loops");
            break;
        }
        const RawSection& s = project.sections[id - 1];
        if (s.own != id) fault(where + ": own id " + std::to_string(s.own));
        // previous is the section just left, or 0 at the start, so this checks the backward links
        // while the loop follows the forward ones.
        if (s.prev != previous) fault(where + ": previous " + std::to_string(s.prev) + ", expected " + std::to_string(previous));
        if (s.level < 0 || s.level > 6) fault(where + ": level " + std::to_string(s.level));
        checkText(s.heading, where + " heading");
        checkText(s.second, where + " second text");
        checkText(s.third, where + " third text");
        result.sectionOrder.push_back(id);

        // Its phrase chain.
        std::vector<int>& chain = result.phrases[id];
        int previousPhrase = 0;
        int phraseId = s.first;
        uint32_t duration = 0;
        uint32_t groups = 0;
        // The section's highest page has three kinds of value: -1 with no page at all, 0 with
        // front or special pages alone, and otherwise the largest normal page number.
        int maxPage = -1;
        if ((s.first == 0) != (s.last == 0) || (s.first == 0) != (s.count == 0))
            fault(where + ": first/last/count disagree about an empty section");
        while (phraseId != 0) {
            const std::string at = where + " phrase " + std::to_string(phraseId);
            if (phraseId < 0 || phraseId > phraseRecords) {
                fault(at + ": id outside the phrase file");
                break;
            }
            // The first section to reach a phrase owns it. A second arrival, from this chain or a
            // later one, is a fault and stops this chain, which also guarantees that the loop
            // ends.
            if (!ownedPhrases.insert(phraseId).second) {
                fault(at + ": phrase owned twice or chain loops");
                break;
            }
            const RawPhrase& p = project.phraseRecords[phraseId - 1];
            if (p.own != phraseId) fault(at + ": own id " + std::to_string(p.own));
            if (p.prev != previousPhrase)
                fault(at + ": previous " + std::to_string(p.prev) + ", expected " + std::to_string(previousPhrase));
            // inner is measured from the phrase's start: a phrase from 1000 to 3000 allows up to
            // 2000. The order of the tests matters, since end - start is unsigned and would wrap
            // to a huge limit if end came first.
            if (p.end < p.start) fault(at + ": ends before it starts");
            else if (p.inner > p.end - p.start) fault(at + ": inner position past its end");
            if (previousPhrase == 0 && (p.flags & kFlagGroup)) fault(at + ": first phrase starts a group");
            checkText(p.audio, at + " audio name");
            checkText(p.pageText, at + " page text");
            checkText(p.phraseString, at + " phrase string");
            duration += p.end - p.start;
            if (p.flags & kFlagGroup) ++groups;
            // A phrase counts as one kind of page at most, with normal taking precedence over
            // front and front over special. The page number is read for normal pages alone; the
            // other two merely lift -1 to 0. WriteFixtureProject follows the same precedence, so
            // its stored values agree with this.
            if (p.flags & kFlagNormal) {
                maxPage = std::max(maxPage, static_cast<int>(p.flags & kPageNumberMask));
                result.totals.maxPage = std::max(result.totals.maxPage, p.flags & kPageNumberMask);
                ++result.totals.normalPages;
            } else if (p.flags & kFlagFront) {
                maxPage = std::max(maxPage, 0);
                ++result.totals.frontPages;
            } else if (p.flags & kFlagSpecial) {
                maxPage = std::max(maxPage, 0);
                ++result.totals.specialPages;
            }
            chain.push_back(phraseId);
            previousPhrase = phraseId;
            phraseId = p.next;
        }
        // previousPhrase is the last phrase reached, or 0 if there was none, which matches the 0
        // an empty section stores. A chain cut short by a break usually shows up here too.
        if (previousPhrase != s.last)
            fault(where + ": chain ends at " + std::to_string(previousPhrase) + ", last is " + std::to_string(s.last));
        if (chain.size() != s.count)
            fault(where + ": chain holds " + std::to_string(chain.size()) + ", count is " + std::to_string(s.count));
        if (duration != s.duration)
            fault(where + ": chain lasts " + std::to_string(duration) + " ms, duration is " + std::to_string(s.duration));
        if (groups != s.groups)
            fault(where + ": chain holds " + std::to_string(groups) + " groups, count is " + std::to_string(s.groups));
        if (maxPage != s.maxPage)
            fault(where + ": highest page in chain " + std::to_string(maxPage) + ", stored " + std::to_string(s.maxPage));
        result.totals.phrases += static_cast<uint32_t>(chain.size());
        result.totals.groups += groups;
        result.totals.duration += duration;
        previous = id;
        id = s.next;
    }
    if (previous != project.lastSection)
        fault("section chain ends at " + std::to_string(previous) + ", header last is " + std::to_string(project.lastSection));
    if (result.sectionOrder.size() != project.sectionCount)
        fault("section chain holds " + std::to_string(result.sectionOrder.size()) + ", header count is " +
              std::to_string(project.sectionCount));

    // Live records that no chain reached go into lists of their own and are not added to faults,
    // so a test that cares about them has to look at these lists as well as at Faults().
    for (const RawSection& s : project.sections)
        if (s.own != 0 && !seenSections.count(s.id)) result.orphanSections.push_back(s.id);
    for (const RawPhrase& p : project.phraseRecords)
        if (p.own != 0 && !ownedPhrases.count(p.id)) result.orphanPhrases.push_back(p.id);
    return result;
}

WalkResult WalkRawProject(const std::string& dir)
{
    return WalkRawProject(ReadRawProject(dir));
}

// ---------------------------------------------------------------------------------------

void WriteFixtureProject(const std::string& dir, const FixtureBook& book)
{
    std::string texts;
    // Appends an entry and returns the offset where it starts, which is the table size before the
    // append. The order of calls therefore fixes the layout of the text file. Equal texts are not
    // shared: each call adds a new entry.
    auto addText = [&](const std::string& text) {
        const uint32_t offset = static_cast<uint32_t>(texts.size());
        texts += TextEntry(text);
        return offset;
    };
    std::string ncc(kHeaderSize, '\0');
    PutLe32(ncc, kHdrMagic, kMagic);
    PutLe32(ncc, kHdrHeaderSize, kHeaderSize);
    PutLe32(ncc, kHdrSectionSize, kSectionSize);
    PutLe32(ncc, kHdrPhraseSize, kPhraseSize);
    PutLe32(ncc, 16, 20);
    // Both names are 15 characters long and replace 15 zero bytes, so the header keeps its size
    // and later fields stay put. The zeros left in the field end the name for HeaderName.
    ncc.replace(kHdrTextName, 15, "ImdTxtTabl.imtt");
    ncc.replace(kHdrPhraseName, 15, "ImdPhrInfo.imph");
    // A word left at zero would be read as offset 0, which is where the title's entry lands.
    // Unused text words therefore need the marker.
    for (uint32_t offset = kHdrAudioDir; offset <= kHdrProducer; offset += 4)
        if (offset != kHdrAudioSizeLow) PutLe32(ncc, offset, kNoText);
    PutLe32(ncc, kHdrTitle, addText(book.title));
    PutLe32(ncc, kHdrLanguage, addText("en"));
    PutLe32(ncc, kHdrCharset, addText("iso-8859-1"));
    if (!book.audioDir.empty()) PutLe32(ncc, kHdrAudioDir, addText(book.audioDir));
    PutLe32(ncc, kHdrLastAudio, book.lastAudio);

    std::string phrases(kPhraseSize, '\0');  // record 1: deleted, texts none
    PutLe32(phrases, kPhrAudio, kNoText);
    PutLe32(phrases, kPhrPageText, kNoText);
    PutLe32(phrases, kPhrString, kNoText);

    const int sectionCount = static_cast<int>(book.sections.size());
    // Phrase ids are record positions, and record 1 is taken by the deleted phrase, so the first
    // live phrase is 2. A reader that confuses "first phrase" with "id 1" is caught by this.
    int nextPhraseId = 2;
    uint32_t bookMaxPage = 0;
    for (int index = 0; index < sectionCount; ++index) {
        const FixtureSection& fs = book.sections[index];
        const int id = index + 1;
        std::string record(kSectionSize, '\0');
        const int phraseCount = static_cast<int>(fs.phrases.size());
        // A section's phrases get consecutive ids: three phrases starting at 2 give first 2 and
        // last 4, and the next section starts at 5. An empty section stores 0 for both and uses up
        // no id.
        const int firstPhrase = phraseCount ? nextPhraseId : 0;
        const int lastPhrase = phraseCount ? nextPhraseId + phraseCount - 1 : 0;
        uint32_t duration = 0, groups = 0;
        int maxPage = -1;
        for (int k = 0; k < phraseCount; ++k) {
            const FixturePhrase& fp = fs.phrases[k];
            const int phraseId = nextPhraseId + k;
            std::string p(kPhraseSize, '\0');
            PutLe32(p, kPhrOwn, static_cast<uint32_t>(phraseId));
            // The links stay inside the section: the first phrase has no previous and the last no
            // next, even though the neighbouring records in the file belong to other sections.
            PutLe32(p, kPhrPrev, k ? static_cast<uint32_t>(phraseId - 1) : 0);
            PutLe32(p, kPhrNext, k + 1 < phraseCount ? static_cast<uint32_t>(phraseId + 1) : 0);
            PutLe32(p, kPhrMark, fp.mark);
            PutLe32(p, kPhrStart, fp.start);
            PutLe32(p, kPhrInner, fp.inner);
            PutLe32(p, kPhrEnd, fp.end);
            // The first phrase of a section may not start a group, which the walk reports as a
            // fault. The flag is dropped here, and the group count below uses the adjusted flags
            // so that both agree.
            const uint32_t flags = k == 0 ? fp.flags & ~kFlagGroup : fp.flags;
            PutLe32(p, kPhrFlags, flags);
            PutLe32(p, kPhrAudio, addText(fp.audio));
            // Page text is written for front and special pages alone. A normal page has its number
            // in the flags, so any pageText given for it is ignored.
            const bool labelled = (flags & kFlagNormal) == 0 && (flags & (kFlagFront | kFlagSpecial)) != 0;
            PutLe32(p, kPhrPageText, labelled && !fp.pageText.empty() ? addText(fp.pageText) : kNoText);
            PutLe32(p, kPhrString, fp.phraseString.empty() ? kNoText : addText(fp.phraseString));
            // Records are appended in id order, which is what makes a phrase's id match its place
            // in the file.
            phrases += p;
            duration += fp.end - fp.start;
            if (flags & kFlagGroup) ++groups;
            if (flags & kFlagNormal) {
                maxPage = std::max(maxPage, static_cast<int>(flags & kPageNumberMask));
                bookMaxPage = std::max(bookMaxPage, flags & kPageNumberMask);
            } else if (flags & (kFlagFront | kFlagSpecial)) {
                maxPage = std::max(maxPage, 0);
            }
        }
        nextPhraseId += phraseCount;
        PutLe32(record, kSecOwn, static_cast<uint32_t>(id));
        PutLe32(record, kSecPrev, index ? static_cast<uint32_t>(id - 1) : 0);
        PutLe32(record, kSecNext, index + 1 < sectionCount ? static_cast<uint32_t>(id + 1) : 0);
        PutLe32(record, kSecLevel, static_cast<uint32_t>(fs.level));
        PutLe32(record, kSecFirst, static_cast<uint32_t>(firstPhrase));
        PutLe32(record, kSecLast, static_cast<uint32_t>(lastPhrase));
        PutLe32(record, kSecCount, static_cast<uint32_t>(phraseCount));
        // The -1 of a section without pages is stored as all ones and comes back as -1 in
        // ReadRawProject.
        PutLe32(record, kSecMaxPage, static_cast<uint32_t>(maxPage));
        PutLe32(record, kSecGroups, groups);
        PutLe32(record, kSecDuration, duration);
        PutLe32(record, kSecHeading, fs.heading.empty() ? kNoText : addText(fs.heading));
        PutLe32(record, kSecSecond, kNoText);
        PutLe32(record, kSecThird, kNoText);
        PutLe32(record, kSecCopyRight, fs.copyRight);
        ncc += record;
    }
    // Sections are numbered from 1 without gaps, so the last id equals the count, and an empty
    // book gets 0 in all three words. The highest page is known only after the loop, so these
    // header words are filled in last.
    PutLe32(ncc, kHdrFirstSec, sectionCount ? 1u : 0u);
    PutLe32(ncc, kHdrLastSec, static_cast<uint32_t>(sectionCount));
    PutLe32(ncc, kHdrSecCount, static_cast<uint32_t>(sectionCount));
    PutLe32(ncc, kHdrMaxPage, bookMaxPage);
    WriteFileBytes(NccPath(dir), ncc);
    WriteFileBytes(ProjectFile(dir, "ImdPhrInfo.imph"), phrases);
    WriteFileBytes(ProjectFile(dir, "ImdTxtTabl.imtt"), texts);
}

// Shorthand for a fixture phrase; the fields not passed, such as mark and the texts, keep the
// defaults of FixturePhrase.
FixturePhrase Phrase(uint32_t start, uint32_t end, const std::string& audio, uint32_t flags, uint32_t inner)
{
    FixturePhrase phrase;
    phrase.start = start;
    phrase.end = end;
    phrase.audio = audio;
    phrase.flags = flags;
    phrase.inner = inner;
    return phrase;
}

// Makes one section per count, with one-second phrases laid end to end. Counts of 2 and 1 give H1
// with s1.wav at 0 to 1000 and 1000 to 2000, then H2 with s2.wav at 0 to 1000. Once written by
// WriteFixtureProject, the walk's order is "S1[2,3] S2[4]".
FixtureBook SimpleBook(const std::vector<int>& phraseCounts)
{
    FixtureBook book;
    for (size_t s = 0; s < phraseCounts.size(); ++s) {
        FixtureSection section;
        section.heading = "H" + std::to_string(s + 1);
        // A count of 0 skips the loop and leaves a section with a heading and no phrases, which is
        // how tests get an empty section.
        for (int k = 0; k < phraseCounts[s]; ++k) {
            FixturePhrase phrase;
            // Times start again at 0 in each section, because each section has an audio file of
            // its own.
            phrase.start = static_cast<uint32_t>(k) * 1000;
            phrase.end = phrase.start + 1000;
            phrase.audio = "s" + std::to_string(s + 1) + ".wav";
            section.phrases.push_back(phrase);
        }
        book.sections.push_back(section);
    }
    return book;
}

}  // namespace kelm::book::testing
