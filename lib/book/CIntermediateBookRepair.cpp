// The project model's consistency pass (recount and repair on every opening), the legality
// and heading-level checks before building, the emergency rebuild of the section chain,
// elapsed times, the audio clean-up and the size totals.
#include "lib/book/CIntermediateBook.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/book/CIntermediateBookDetail.h"
#include "lib/book/ImdMessages.h"
#include "lib/book/RecordChain.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"

namespace detail = kelm::book::detail;
using detail::RaiseMaxPage;
using kelm::book::PhraseFlagsInChain;
using kelm::platform::LexicalPathKey;
using kelm::platform::CriticalSectionGuard;
using kelm::book::BookStatus;
using kelm::book::ProjectFiles;

namespace {

constexpr kelm::platform::TraceTag kTrace("@repair");

/// Why a walk along stored links stopped taking records.
enum class ChainStop {
    End,             ///< a link of 0: the chain is closed
    OutsideFile,     ///< a negative id or one past the last whole record
    NotLive,         ///< a deleted or damaged record, or one that cannot be read
    Loop,            ///< a record this chain already holds
    Doubtful,        ///< a record that names another record as its previous
    OwnedElsewhere,  ///< a record another chain holds
};

/// One record of a rebuilt chain, as read (a phrase with its times repaired).
template <class Record>
struct ChainLink {
    Record record;
    bool timesRepaired = false;
};

/// What rebuilding one chain did, for the traces.
struct ChainReport {
    ChainStop forwardStop = ChainStop::End;
    int stopId = 0;          ///< the id the forward walk could not take
    size_t taken = 0;        ///< records taken up again from the stored last end
};

/// Rebuilds one chain (design notes (1) and (2) in CIntermediateBook.h). owner holds, for
/// each record id 1..n of the file, the tag of the chain that holds it (0: none); the
/// records taken are marked with tag. readLive reads one live record into a link.
/// startsOther(id) is true for a record another chain starts with: the walk ends before it.
template <class Record, class ReadLive, class StartsOther>
std::vector<ChainLink<Record>> RebuildChain(int first, int last, std::vector<int>& owner, int tag,
                                            ReadLive&& readLive, StartsOther&& startsOther, ChainReport& report)
{
    const int records = static_cast<int>(owner.size()) - 1;
    auto classify = [&](int id) {
        if (id < 0 || id > records) return ChainStop::OutsideFile;
        if (owner[id] == tag) return ChainStop::Loop;
        if (owner[id] != 0 || (id != first && startsOther(id))) return ChainStop::OwnedElsewhere;
        return ChainStop::End;  // free to take
    };
    std::vector<ChainLink<Record>> chain;
    // Takes records along the next links from id. With checkPrevious, a record that does
    // not name the one before it as its previous is doubtful: the walk stops before it and
    // returns its id (a damaged link may skip records, or lead into another chain).
    auto walkForward = [&](int id, bool checkPrevious) {
        while (id != 0) {
            ChainStop stop = classify(id);
            ChainLink<Record> link;
            if (stop == ChainStop::End && !readLive(id, link)) stop = ChainStop::NotLive;
            if (stop == ChainStop::End && checkPrevious && !chain.empty() &&
                link.record.iPrevID != chain.back().record.iOwnID)
                stop = ChainStop::Doubtful;
            if (stop != ChainStop::End) {
                report.forwardStop = stop;
                report.stopId = id;
                return stop == ChainStop::Doubtful ? id : 0;
            }
            owner[id] = tag;
            id = link.record.iNextID;
            chain.push_back(link);
        }
        return 0;
    };
    const int doubtful = walkForward(first, true);

    const int reachedLast = chain.empty() ? 0 : chain.back().record.iOwnID;
    if (last == 0 || last == reachedLast) return chain;  // a doubtful record past the end goes
    // The stored last record names the chain's end: walk back from it along the previous
    // links. The records found belong here when that walk meets this chain or a gap (a
    // record lost in between), or when nothing came forward and it reaches a chain start.
    // A walk that ends at another chain, or at a start while the front part is whole, is
    // not this chain's and is given back; the doubtful record is then taken after all,
    // with what follows it.
    std::vector<ChainLink<Record>> tail;
    bool joins = false;
    for (int id = last;;) {
        if (id == 0) {
            joins = chain.empty();
            break;
        }
        const ChainStop stop = classify(id);
        if (stop == ChainStop::OwnedElsewhere) break;
        if (stop == ChainStop::Loop) {
            joins = true;
            break;
        }
        ChainLink<Record> link;
        if (stop == ChainStop::OutsideFile || !readLive(id, link)) {
            joins = true;
            break;
        }
        owner[id] = tag;
        id = link.record.iPrevID;
        tail.push_back(link);
    }
    if (!joins) {
        for (const ChainLink<Record>& link : tail) owner[link.record.iOwnID] = 0;
        if (doubtful != 0) (void)walkForward(doubtful, false);
        return chain;
    }
    report.taken = tail.size();
    chain.insert(chain.end(), tail.rbegin(), tail.rend());
    return chain;
}

const char* StopText(ChainStop stop)
{
    switch (stop) {
    case ChainStop::End: return "closed";
    case ChainStop::OutsideFile: return "leads outside the file";
    case ChainStop::NotLive: return "leads to a deleted, damaged or unreadable record";
    case ChainStop::Loop: return "loops back";
    case ChainStop::Doubtful: return "leads to a record naming another as its previous";
    case ChainStop::OwnedElsewhere: return "leads into another section's chain";
    }
    return "";
}

/// The copyright class of a section: 3 for mark 0x8, else 2 for 0x4, else 1 for 0x2, else 0.
int CopyRightClass(DWORD marks) noexcept
{
    return (marks & 0x8) ? 3 : (marks & 0x4) ? 2 : (marks & 0x2) ? 1 : 0;
}

bool SameLinks(const IMD_SECTION_DATA& a, const IMD_SECTION_DATA& b) noexcept
{
    return a.iPrevID == b.iPrevID && a.iNextID == b.iNextID;
}

bool SameCounts(const IMD_SECTION_DATA& a, const IMD_SECTION_DATA& b) noexcept
{
    return a.iFirstPhrID == b.iFirstPhrID && a.iLastPhrID == b.iLastPhrID && a.dwPhraseCount == b.dwPhraseCount &&
           a.dwGroupCount == b.dwGroupCount && a.iMaxPage == b.iMaxPage;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The survey behind the opening pass, the legality test and the compaction

/// One survey of both chains (design notes (1) to (3) in CIntermediateBook.h): the walk of
/// the section chain, and for each section the walk and repair of its phrase chain. What
/// differs from the chains counts as a fault and is written, kept as the read-only view,
/// or only counted, as the use says.
class CIntermediateBook::Survey {
public:
    Survey(CIntermediateBook& book, SurveyUse use, SurveyFindings& findings) noexcept
        : m_book(book), m_use(use), m_findings(findings)
    {
    }

    /// The walk of the section chain. Ok; Read when nothing of it can be read; Write when a
    /// repair write failed.
    BookStatus Run();

private:
    /// A file that ends inside a record (a write cut short by a crash or a full disk)
    /// holds bytes no read can use: they are a fault, and a repair cuts them off, so that
    /// the next record appends whole.
    void CutPartialRecords();
    /// The walk and repair of the phrase chain section names (its stored ends), as the
    /// tag-th chain of the survey: each phrase gets the links, group bit and times of its
    /// place; section gets the chain's ends and totals, and the book's pages are counted.
    void WalkPhraseChain(int tag, IMD_SECTION_DATA& section);
    /// A record that differs from its chain: written, kept as the view, or only counted.
    template <class Record>
    void Keep(const Record& record);

    CIntermediateBook& m_book;
    SurveyUse m_use;
    SurveyFindings& m_findings;
    std::vector<int> m_phraseOwner;  ///< for each phrase id, the tag of the chain that holds it
    /// For each phrase id, whether a section of the chain names it as its first: looked up
    /// at every phrase taken, so a flag by id rather than a tree.
    std::vector<bool> m_firstPhrases;
    uint64_t m_textSize = 0;
    bool m_keptRecords = false;
};

BookStatus CIntermediateBook::SurveyBook(SurveyUse use, SurveyFindings& findings)
{
    return Survey(*this, use, findings).Run();
}

void CIntermediateBook::Survey::CutPartialRecords()
{
    ProjectFiles& files = m_book.m_Files;
    struct Cut {
        const kelm::platform::FileHandle& file;
        uint64_t base;
        uint64_t size;
        const char* name;
    };
    const Cut cuts[] = {{files.m_hNccFile, IMD_PROJECT_DATA_SIZE, IMD_SECTION_DATA_SIZE, "Ncc.imdn"},
                        {files.m_hPhraseFile, 0, IMD_PHRASE_DATA_SIZE, "the phrase file"}};
    bool found = false;
    for (const Cut& cut : cuts) {
        uint64_t size = 0;
        if (!files.FileSize(cut.file.Get(), &size) || size < cut.base || (size - cut.base) % cut.size == 0) continue;
        found = true;
        const uint64_t whole = size - (size - cut.base) % cut.size;
        kTrace("%s ends inside a record: %u bytes past the last whole one", cut.name,
               static_cast<unsigned>(size - whole));
        if (m_use != SurveyUse::Repair) continue;
        if (!files.CutAt(cut.file.Get(), whole))
            kTrace("the partial record cannot be cut off");
        else
            m_book.m_bEdited = true;
    }
    if (found) ++m_findings.faults;
}

template <class Record>
void CIntermediateBook::Survey::Keep(const Record& record)
{
    constexpr bool isSection = std::is_same_v<Record, IMD_SECTION_DATA>;
    m_keptRecords = true;
    if (m_use == SurveyUse::Repair) {
        BookStatus status = BookStatus::Ok;
        if constexpr (isSection)
            status = m_book.StoreSection(record.iOwnID, record);
        else
            status = m_book.StorePhrase(record.iOwnID, record);
        if (status != BookStatus::Ok) m_findings.writeFailed = true;
    } else if (m_use == SurveyUse::View) {
        const RecordKind kind = isSection ? RecordKind::Section : RecordKind::Phrase;
        std::vector<BYTE> bytes(ProjectFiles::SizeOf(kind));
        if constexpr (isSection)
            kelm::book::EncodeSectionData(record, std::span<BYTE, IMD_SECTION_DATA_SIZE>(bytes.data(), bytes.size()));
        else
            kelm::book::EncodePhraseData(record, std::span<BYTE, IMD_PHRASE_DATA_SIZE>(bytes.data(), bytes.size()));
        m_book.m_ReadOnlyView[{kind, record.iOwnID}] = std::move(bytes);
        m_book.m_WalkAhead.valid = false;  // read past the view
    }
}

BookStatus CIntermediateBook::Survey::Run()
{
    m_findings = SurveyFindings{};
    CutPartialRecords();
    IMD_PROJECT_DATA& header = m_book.m_Header;
    std::vector<int> sectionOwner(static_cast<size_t>(m_book.SectionRecordCount()) + 1, 0);
    m_phraseOwner.assign(static_cast<size_t>(m_book.PhraseRecordCount()) + 1, 0);
    if (!m_book.m_Files.FileSize(m_book.m_Files.m_hTextFile.Get(), &m_textSize)) m_textSize = 0;

    auto readSection = [&](int id, ChainLink<IMD_SECTION_DATA>& link) {
        return m_book.LoadSection(id, link.record) == BookStatus::Ok;
    };
    ChainReport report;
    std::vector<ChainLink<IMD_SECTION_DATA>> sections = RebuildChain<IMD_SECTION_DATA>(
        header.iFirstSecID, header.iLastSecID, sectionOwner, 1, readSection, [](int) { return false; }, report);
    if (report.forwardStop != ChainStop::End) {
        if (report.forwardStop == ChainStop::Loop) kelm::platform::TraceFormat("%s", detail::kSectionLoopTrace);
        kTrace("the section chain %s at %d; %u sections taken up again from its last", StopText(report.forwardStop),
               report.stopId, static_cast<unsigned>(report.taken));
    }
    if (sections.empty() && (header.iFirstSecID != 0 || header.iLastSecID != 0)) {
        // Nothing of the chain can be read: an empty book written now would hide every
        // section for good. The records stay for RestructSection.
        kelm::platform::TraceFormat("%s", detail::kSectionReadErrorTrace);
        ++m_findings.faults;
        return BookStatus::Read;
    }
    // A first phrase past the file's records is never asked about: the chain walk stops
    // at such an id before it looks.
    m_firstPhrases.assign(m_phraseOwner.size(), false);
    for (const ChainLink<IMD_SECTION_DATA>& link : sections) {
        const int first = link.record.iFirstPhrID;
        if (first > 0 && static_cast<size_t>(first) < m_firstPhrases.size()) m_firstPhrases[first] = true;
    }

    BookTotals& totals = m_findings.totals;
    for (size_t i = 0; i < sections.size(); ++i) {
        IMD_SECTION_DATA& section = sections[i].record;
        const IMD_SECTION_DATA stored = section;
        section.iPrevID = i > 0 ? sections[i - 1].record.iOwnID : 0;
        section.iNextID = i + 1 < sections.size() ? sections[i + 1].record.iOwnID : 0;
        WalkPhraseChain(static_cast<int>(i) + 1, section);
        if (section.dwDuration != stored.dwDuration)
            kelm::platform::TraceFormat("%s", m_use == SurveyUse::Repair ? detail::kDurationFixedTrace : detail::kDurationWrongTrace);
        if (!SameLinks(section, stored) || !SameCounts(section, stored) || section.dwDuration != stored.dwDuration) {
            ++m_findings.faults;
            kTrace("section %d: links or totals differ from its chains", section.iOwnID);
            Keep(section);
        }
        totals.maxLevel = std::max(totals.maxLevel, section.iLevel);
        const int copyRightClass = CopyRightClass(section.dwCopyRight);
        ++totals.copyRightCount[copyRightClass];
        totals.copyRightTime[copyRightClass] += section.dwDuration;
        totals.items.dwTotalTime += section.dwDuration;
        totals.items.dwGroupStarts += section.dwGroupCount;
        totals.items.dwPhrases += section.dwPhraseCount;
    }

    const int first = sections.empty() ? 0 : sections.front().record.iOwnID;
    const int last = sections.empty() ? 0 : sections.back().record.iOwnID;
    const DWORD count = static_cast<DWORD>(sections.size());
    const bool chainDiffers = header.iFirstSecID != first || header.iLastSecID != last || header.dwSectionCount != count;
    if (chainDiffers) {
        ++m_findings.faults;
        kTrace("header: sections %d..%d, %u, the chain holds %d..%d, %u", header.iFirstSecID, header.iLastSecID,
               static_cast<unsigned>(header.dwSectionCount), first, last, static_cast<unsigned>(count));
    }
    // The highest page may lag behind on disk (a page mark raises it in memory first), so
    // it is no fault; it is written with any repair.
    if (m_use == SurveyUse::View && (chainDiffers || m_keptRecords)) {
        header.iFirstSecID = first;
        header.iLastSecID = last;
        header.dwSectionCount = count;
        m_book.m_bViewRepaired = true;
        kTrace("the book is read-only: it is read as its repair would leave it, nothing is written");
    }
    if (m_use == SurveyUse::Repair && (chainDiffers || m_keptRecords || header.dwMaxPage != m_findings.maxPage)) {
        const IMD_PROJECT_DATA before = header;
        header.iFirstSecID = first;
        header.iLastSecID = last;
        header.dwSectionCount = count;
        header.dwMaxPage = m_findings.maxPage;
        if (m_book.StoreHeader() == BookStatus::Ok) {
            if (chainDiffers || m_keptRecords) kelm::platform::TraceFormat("%s", detail::kBookRepairedTrace);
        } else {
            m_findings.writeFailed = true;
            header = before;
        }
    }
    if (m_findings.writeFailed) {
        kTrace("the repair could not write everything: the next opening tries again");
        return BookStatus::Write;
    }
    return BookStatus::Ok;
}

void CIntermediateBook::Survey::WalkPhraseChain(int tag, IMD_SECTION_DATA& section)
{
    auto readPhrase = [&](int id, ChainLink<IMD_PHRASE_DATA>& link) {
        if (m_book.LoadPhraseAsStored(id, link.record, true) != BookStatus::Ok) return false;
        link.timesRepaired = m_book.RepairPhraseTimes(link.record);
        return true;
    };
    ChainReport report;
    std::vector<ChainLink<IMD_PHRASE_DATA>> phrases;
    {
        // A chain's records are read in one run: the access lock is taken once for them,
        // not once a record.
        kelm::book::ProjectFiles::Holding held(m_book.m_Files);
        phrases = RebuildChain<IMD_PHRASE_DATA>(
            section.iFirstPhrID, section.iLastPhrID, m_phraseOwner, tag, readPhrase,
            [&](int id) { return id > 0 && static_cast<size_t>(id) < m_firstPhrases.size() && m_firstPhrases[id]; },
            report);
    }
    if (report.forwardStop != ChainStop::End) {
        kelm::platform::TraceFormat("%s", report.forwardStop == ChainStop::Loop ? detail::kPhraseLoopTrace
                                                                 : detail::kPhraseNextBadTrace);
        kTrace("section %d: the phrase chain %s at %d; %u phrases taken up again from its last", section.iOwnID,
               StopText(report.forwardStop), report.stopId, static_cast<unsigned>(report.taken));
    }

    IMDBOOK_ITEM_INFO& items = m_findings.totals.items;
    const uint64_t textSize = m_textSize;
    const size_t count = phrases.size();
    DWORD duration = 0;
    DWORD groups = 0;
    int maxPage = -1;
    for (size_t k = 0; k < count; ++k) {
        IMD_PHRASE_DATA& phrase = phrases[k].record;
        const IMD_PHRASE_DATA stored = phrase;
        phrase.iPrevID = k > 0 ? phrases[k - 1].record.iOwnID : 0;
        phrase.iNextID = k + 1 < count ? phrases[k + 1].record.iOwnID : 0;
        phrase.dwFlags = PhraseFlagsInChain(phrase.dwFlags, k == 0);
        if (phrase.dwAudioNameOfs != IMD_NO_TEXT && phrase.dwAudioNameOfs >= textSize) {
            kelm::platform::TraceFormat("%s", detail::kTextTableSizeTrace);
            ++m_findings.badAudioNames;
        }
        if (phrases[k].timesRepaired || phrase.iPrevID != stored.iPrevID || phrase.iNextID != stored.iNextID ||
            phrase.dwFlags != stored.dwFlags) {
            ++m_findings.faults;
            kTrace("phrase %d: links, group bit or times differ from its chain", phrase.iOwnID);
            Keep(phrase);
        }
        duration += phrase.dwEnd - phrase.dwStart;
        if (phrase.dwFlags & IMD_PHRASE_GROUP) ++groups;
        maxPage = RaiseMaxPage(maxPage, phrase.dwFlags);
        if (phrase.dwFlags & IMD_PAGE_NORMAL) {
            ++items.dwNormalPages;
            m_findings.maxPage = std::max(m_findings.maxPage, phrase.dwFlags & IMD_PAGE_NUMBER_MASK);
        } else if (phrase.dwFlags & IMD_PAGE_FRONT) {
            ++items.dwFrontPages;
        } else if (phrase.dwFlags & IMD_PAGE_SPECIAL) {
            ++items.dwSpecialPages;
        }
    }
    section.iFirstPhrID = phrases.empty() ? 0 : phrases.front().record.iOwnID;
    section.iLastPhrID = phrases.empty() ? 0 : phrases.back().record.iOwnID;
    section.dwPhraseCount = static_cast<DWORD>(count);
    section.dwGroupCount = groups;
    section.dwDuration = duration;
    section.iMaxPage = maxPage;
    if (phrases.empty()) {
        if (m_use != SurveyUse::Repair) kelm::platform::TraceFormat("%s", detail::kPhraseReadErrorTrace);
        ++m_findings.emptySections;
    }
}

BookStatus CIntermediateBook::SearchBookData()
{
    SurveyFindings findings;
    DropReadOnlyView();
    const BookStatus status = SurveyBook(m_bEditable ? SurveyUse::Repair : SurveyUse::View, findings);
    m_Totals = findings.totals;
    m_Header.dwMaxPage = findings.maxPage;
    return status;
}

BookStatus CIntermediateBook::WalkChains(const std::function<BookStatus(IMD_SECTION_DATA&)>& onSection,
                                         const std::function<BookStatus(IMD_SECTION_DATA&, IMD_PHRASE_DATA&)>& onPhrase)
{
    // Bounded by the records the files hold, so even a chain that became unsound since
    // it was surveyed ends.
    const int sectionRecords = SectionRecordCount();
    const int phraseRecords = PhraseRecordCount();
    int sectionId = m_Header.iFirstSecID;
    for (int steps = 0; sectionId != 0; ++steps) {
        if (steps >= sectionRecords) return BookStatus::Read;
        IMD_SECTION_DATA section{};
        if (const BookStatus status = LoadSection(sectionId, section); status != BookStatus::Ok) return status;
        if (const BookStatus status = onSection(section); status != BookStatus::Ok) return status;
        int phraseId = section.iFirstPhrID;
        for (int phraseSteps = 0; phraseId != 0; ++phraseSteps) {
            if (phraseSteps >= phraseRecords) return BookStatus::Read;
            IMD_PHRASE_DATA phrase{};
            if (const BookStatus status = LoadPhrase(phraseId, phrase); status != BookStatus::Ok) return status;
            if (const BookStatus status = onPhrase(section, phrase); status != BookStatus::Ok) return status;
            phraseId = phrase.iNextID;
        }
        sectionId = section.iNextID;
    }
    return BookStatus::Ok;
}

// ---------------------------------------------------------------------------------------
// Checks before building

int CIntermediateBook::CheckBookLegal()
{
    if (FirstCheckState(0) != 0) return 0;
    // A read-only book read as its repair would leave it is still damaged on disk.
    if (m_bViewRepaired) return 0;
    SurveyFindings findings;
    if (SurveyBook(SurveyUse::Check, findings) != BookStatus::Ok) return 0;
    return findings.faults == 0 && findings.emptySections == 0 && findings.badAudioNames == 0 ? 1 : 0;
}

int CIntermediateBook::CheckSectionLevel(int* badSectionId)
{
    if (FirstCheckState(0) != 0) return -1;
    const int sectionRecords = SectionRecordCount();
    std::vector<char> seen(static_cast<size_t>(sectionRecords) + 1, 0);
    int previousLevel = 0;
    bool first = true;
    for (int id = m_Header.iFirstSecID; id != 0;) {
        IMD_SECTION_DATA section{};
        const BookStatus read =
            id > 0 && id <= sectionRecords && !seen[id] ? LoadSection(id, section) : BookStatus::Read;
        if (read != BookStatus::Ok) {
            if (!first) break;  // the chain ends here (a loop ends it too)
            (void)KeepError(read);
            return -1;
        }
        seen[id] = 1;
        // The first section opens the book at level 1; later ones may rise by one step.
        if (first ? section.iLevel != 1 : section.iLevel > previousLevel + 1) {
            if (badSectionId) *badSectionId = id;
            return 0;
        }
        first = false;
        previousLevel = section.iLevel;
        id = section.iNextID;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------
// Repairs on request

int CIntermediateBook::RestructSection()
{
    if (FirstCheckState(1) != 0) return -1;
    const int sectionRecords = SectionRecordCount();
    std::vector<IMD_SECTION_DATA> stored;  // the records kept, as they are on disk
    std::vector<int> live;                 // their ids
    for (int id = 1; id <= sectionRecords; ++id) {
        IMD_SECTION_DATA section{};
        if (LoadSection(id, section, false) != BookStatus::Ok) break;
        if (section.iOwnID == 0) continue;  // deleted: its phrase fields may name others' phrases
        stored.push_back(section);
        live.push_back(id);
    }
    for (size_t i = 0; i < live.size(); ++i) {
        IMD_SECTION_DATA section = stored[i];
        section.iOwnID = live[i];
        section.iPrevID = i > 0 ? live[i - 1] : 0;
        section.iNextID = i + 1 < live.size() ? live[i + 1] : 0;
        if (section.iOwnID == stored[i].iOwnID && SameLinks(section, stored[i])) continue;
        if (!KeepError(StoreSection(section.iOwnID, section))) return -1;
    }
    const IMD_PROJECT_DATA before = m_Header;
    m_Header.iFirstSecID = live.empty() ? 0 : live.front();
    m_Header.iLastSecID = live.empty() ? 0 : live.back();
    m_Header.dwSectionCount = static_cast<DWORD>(live.size());
    if (!KeepError(StoreHeader())) {
        m_Header = before;
        return -1;
    }
    // The phrase chains of the sections taken back, and every total, follow the new chain.
    if (!KeepError(SearchBookData() == BookStatus::Ok ? BookStatus::Ok : BookStatus::Write)) return -1;
    m_Nav.ToHead();
    return 1;
}

// ---------------------------------------------------------------------------------------
// Audio clean-up

namespace {

/// The file a path resolves to (links, "." and ".." followed), or "" when it does not exist.
std::string RealKey(const char* path)
{
    std::string real;
    return kelm::platform::GetRealPath(path, real) ? real : std::string();
}

/// True for a name this project can have given one of its audio files: "a" and its audio
/// number in at least six digits (one the project has handed out: 1 to lastNumber), with
/// or without one extension of letters and digits; ASCII case is not told apart. Any
/// other file of the audio folder is none of the project's business.
bool IsProjectAudioName(std::string_view name, DWORD lastNumber)
{
    if (name.size() < 7 || (name[0] != 'a' && name[0] != 'A')) return false;
    size_t end = 1;
    uint64_t number = 0;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') {
        number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(name[end] - '0'), UINT32_MAX + uint64_t{1});
        ++end;
    }
    if (end < 7 || number == 0 || number > lastNumber) return false;
    if (end == name.size()) return true;
    if (name[end] != '.' || end + 1 == name.size()) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(end) + 1, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

}  // namespace

int CIntermediateBook::CleanUpBookAudio(int* deletedCount)
{
    if (deletedCount) *deletedCount = 0;
    if (FirstCheckState(1) != 0) return -1;

    struct Candidate {
        CString path;
        uint64_t size = 0;
        bool referenced = false;
    };
    std::vector<Candidate> candidates;
    WIN32_FIND_DATAA found{};
    {
        kelm::platform::FindHandle search(FindFirstFileA(m_strAudioDir + "*.*", &found));
        for (bool more = search.IsValid(); more; more = FindNextFileA(search.Get(), &found) != FALSE) {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            if (kelm::platform::AsciiLowerCase(found.cFileName).find(".im") != std::string::npos) continue;  // any case
            candidates.push_back({m_strAudioDir + found.cFileName,
                                  static_cast<uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow, false});
        }
    }

    // Only a book whose chains are sound is walked: a phrase left out of the walk would
    // lose its audio.
    SurveyFindings findings;
    if (SurveyBook(SurveyUse::Check, findings) != BookStatus::Ok || findings.faults != 0) {
        kTrace("audio clean-up: the chains are not sound, nothing is deleted");
        (void)KeepError(BookStatus::DeletedPhrase);
        return -1;
    }
    std::set<std::string> realKeys;
    std::set<std::string> lexicalKeys;
    CString previous;
    const BookStatus walked = WalkChains([](IMD_SECTION_DATA&) { return BookStatus::Ok; },
                                         [&](IMD_SECTION_DATA&, IMD_PHRASE_DATA& phrase) {
                                             if (phrase.dwAudioNameOfs == IMD_NO_TEXT) return BookStatus::Ok;
                                             CString name;
                                             // An entry outside the table is as unreadable.
                                             if (const BookStatus read = ReadText(phrase.dwAudioNameOfs, name);
                                                 read != BookStatus::Ok)
                                                 return read == BookStatus::BadId ? BookStatus::Read : read;
                                             if (name.IsEmpty() || name == previous) return BookStatus::Ok;
                                             previous = name;
                                             const CString path = m_strAudioDir + name;
                                             if (std::string real = RealKey(path); !real.empty())
                                                 realKeys.insert(std::move(real));
                                             lexicalKeys.insert(LexicalPathKey(std::string_view(path)));
                                             return BookStatus::Ok;
                                         });
    if (walked != BookStatus::Ok) {
        kTrace("audio clean-up: a phrase or its audio name cannot be read, nothing is deleted");
        (void)KeepError(walked);
        return -1;
    }

    uint64_t total = 0;
    std::set<std::string> counted;
    int deleted = 0;
    for (Candidate& candidate : candidates) {
        const std::string real = RealKey(candidate.path);
        candidate.referenced = (!real.empty() && realKeys.count(real) != 0) ||
                               lexicalKeys.count(LexicalPathKey(std::string_view(candidate.path))) != 0;
        if (candidate.referenced) {
            if (counted.insert(real.empty() ? std::string(candidate.path) : real).second) total += candidate.size;
            continue;
        }
        const std::string_view name = kelm::platform::NameOfPath(std::string_view(candidate.path));
        if (!IsProjectAudioName(name, m_Header.dwLastAudioNo)) continue;
        SetFileAttributesA(candidate.path, FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileA(candidate.path)) {
            kTrace("audio clean-up: %s deleted: no phrase names it", static_cast<const char*>(candidate.path));
            ++deleted;
        } else {
            kTrace("audio clean-up: a file cannot be deleted (error %u)",
                        static_cast<unsigned>(GetLastError()));
        }
    }
    if (deleted > 0) ClearUndo();  // an undo step could bring back a phrase of a deleted file
    // The files are gone whether or not the total reaches the header: the next clean-up counts again.
    (void)StoreAudioTotal(total);
    if (deletedCount) *deletedCount = deleted;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Sizes and copyright totals

int CIntermediateBook::GetBookNccSize(DWORD* size)
{
    if (FirstCheckState(0) != 0) return 0;
    uint64_t total = 0;
    for (const kelm::platform::FileHandle* file : {&m_Files.m_hNccFile, &m_Files.m_hPhraseFile, &m_Files.m_hTextFile}) {
        uint64_t one = 0;
        if (m_Files.FileSize(file->Get(), &one)) total += one;
    }
    if (size) *size = static_cast<DWORD>(std::min<uint64_t>(total, 0xFFFFFFFFu));
    return 1;
}

int CIntermediateBook::GetTotalBookSize(DWORD* low, DWORD* high)
{
    DWORD projectFiles = 0;
    if (!GetBookNccSize(&projectFiles)) return 0;
    const uint64_t audio = static_cast<uint64_t>(m_Header.dwAudioSizeHigh) << 32 | m_Header.dwAudioSizeLow;
    const uint64_t total = audio > UINT64_MAX - projectFiles ? UINT64_MAX : audio + projectFiles;
    if (low) *low = static_cast<DWORD>(total);
    if (high) *high = static_cast<DWORD>(total >> 32);
    return 1;
}

int CIntermediateBook::AddAudioSize(DWORD low, DWORD high)
{
    if (FirstCheckState(1) != 0) return 0;
    const uint64_t audio = static_cast<uint64_t>(m_Header.dwAudioSizeHigh) << 32 | m_Header.dwAudioSizeLow;
    const uint64_t added = static_cast<uint64_t>(high) << 32 | low;
    const uint64_t total = audio > UINT64_MAX - added ? UINT64_MAX : audio + added;
    return KeepError(StoreAudioTotal(total)) ? 1 : 0;
}

int CIntermediateBook::GetCopyRightCount(DWORD* c1, DWORD* c2, DWORD* c3, DWORD* c4)
{
    if (FirstCheckState(0) != 0) return -1;
    DWORD* const outputs[] = {c1, c2, c3, c4};
    for (int i = 0; i < 4; ++i)
        if (outputs[i]) *outputs[i] = m_Totals.copyRightCount[i];
    return 0;
}

int CIntermediateBook::GetCopyRightTime(DWORD* t1, DWORD* t2, DWORD* t3, DWORD* t4)
{
    if (FirstCheckState(0) != 0) return -1;
    DWORD* const outputs[] = {t1, t2, t3, t4};
    for (int i = 0; i < 4; ++i)
        if (outputs[i]) *outputs[i] = m_Totals.copyRightTime[i];
    return 0;
}
