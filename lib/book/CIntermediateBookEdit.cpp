// Editing the two record chains of a project: sections in book order and the phrases of
// each section, with the section totals, the book's totals (IMDBOOK_ITEM_INFO) and the
// page counters kept in step, and the navigation cursor left on the result.
//
// Every link goes through the record chains (lib/book/RecordChain.h), which own the order
// of the writes. A failed write stops the edit; what was written stays (the undo step
// restores it), and RunEdit reads the header in memory back from the file so that the
// next header write cannot carry half an edit.
#include "lib/book/CIntermediateBook.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "lib/book/CIntermediateBookDetail.h"
#include "lib/book/CIntermediateBookEditing.h"
#include "lib/book/ImdMessages.h"
#include "platform/Trace.h"

namespace detail = kelm::book::detail;

using kelm::book::BookStatus;
using kelm::book::PhraseFlagsInChain;
using kelm::book::detail::EntryAt;
using kelm::book::detail::Lower;
using kelm::book::detail::RaiseMaxPage;

namespace {

/// A new section record of id, not yet linked: no phrases, no page, no texts (level 0
/// leaves the level 0).
IMD_SECTION_DATA NewSection(int id, int level, DWORD marks) noexcept
{
    // Value initialisation zeroes every field not set below, so the links, phrase ids and totals
    // start at 0. ModifySectionData and SetNewPhrase build on those zeros when they add to the
    // section's figures.
    IMD_SECTION_DATA section{};
    section.iOwnID = id;
    section.iLevel = level;
    // RaiseMaxPage reads -1 as no page at all. A 0 here would claim that the section already holds
    // a front or special page.
    section.iMaxPage = -1;
    section.dwHeadingOfs = section.dwSecondOfs = section.dwThirdOfs = IMD_NO_TEXT;
    section.dwCopyRight = marks;
    return section;
}

/// A record as it is written when it leaves its chain: own, previous and next id 0.
template <class Record>
Record Deleted(Record record) noexcept
{
    // Works on a copy, so the caller's record keeps its ids and links. RemoveSection and
    // RemovePhrase still need iNextID from it afterwards to place the cursor.
    record.iOwnID = record.iPrevID = record.iNextID = 0;
    return record;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Walking helpers

int CIntermediateBook::SectionRecordCount()
{
    // The id the next new record would get, less one, serves as the upper bound for walks over the
    // section chain: a next id of 8 allows 7 steps. An id of 0 or less, which AddSection treats as
    // a failed read, becomes 0 and the walks end at once.
    return std::max(GetNewSecID() - 1, 0);
}

int CIntermediateBook::PhraseRecordCount()
{
    // Bounds the walks over phrase chains in the same way. The figure is for the whole file, not
    // for one section, so it is generous for a single chain but still ends a loop.
    return std::max(GetNewPhrID() - 1, 0);
}

// Answers false both when the chain ends without the phrase and when a record on the way cannot be
// loaded. Callers therefore see an unreadable chain as a missing phrase, not as a read error.
bool CIntermediateBook::PhraseInSection(const IMD_SECTION_DATA& section, int phraseId)
{
    // Walks the section's chain; bounded by the records the file holds (not by the stored
    // count, which may be damaged too), so a looping chain ends.
    const int lastPhraseAsked = m_iLastPhraseID;
    bool found = false;
    const int phraseRecords = PhraseRecordCount();
    int id = section.iFirstPhrID;
    for (int steps = 0; id > 0 && steps < phraseRecords; ++steps) {
        // Compared before the record is loaded, so the wanted phrase itself is not read here.
        // LoadLiveSectionAndPhrase has already loaded it by then.
        if (id == phraseId) {
            found = true;
            break;
        }
        IMD_PHRASE_DATA phrase{};
        if (LoadPhrase(id, phrase) != BookStatus::Ok) break;
        id = phrase.iNextID;
    }
    // The id saved before the walk is put back, so that m_iLastPhraseID still names the phrase the
    // caller asked about and not one this check passed through.
    m_iLastPhraseID = lastPhraseAsked;
    return found;
}

// Loads both records and then proves that they belong together, at the cost of a walk from the
// section's first phrase. Both output records are filled even when the answer is DeletedPhrase, so
// callers must go by the status.
BookStatus CIntermediateBook::LoadLiveSectionAndPhrase(int sectionId, IMD_SECTION_DATA& section, int phraseId,
                                                      IMD_PHRASE_DATA& phrase)
{
    if (const BookStatus status = LoadSection(sectionId, section); status != BookStatus::Ok) return status;
    if (const BookStatus status = LoadPhrase(phraseId, phrase); status != BookStatus::Ok) return status;
    // A phrase of another section would relink both chains into one.
    return PhraseInSection(section, phraseId) ? BookStatus::Ok : BookStatus::DeletedPhrase;
}

// A phrase is traced to its section in two walks: back along iPrevID to the first phrase of its
// chain, then along the section chain for the section whose iFirstPhrID is that phrase. Phrases
// left behind by RemoveSection end in DeletedPhrase, because their section is no longer in the
// chain. On failure, section may hold the last section looked at.
BookStatus CIntermediateBook::FindSectionOfPhrase(int phraseId, IMD_SECTION_DATA& section)
{
    IMD_PHRASE_DATA phrase{};
    int firstId = phraseId;
    const int phraseRecords = PhraseRecordCount();
    // One load more than there are records, so a chain that contains every record still reaches
    // its first phrase with a step to spare.
    for (int steps = 0; steps <= phraseRecords; ++steps) {
        if (const BookStatus status = LoadPhrase(firstId, phrase); status != BookStatus::Ok) return status;
        if (phrase.iPrevID == 0) break;
        firstId = phrase.iPrevID;
    }
    // Still having a predecessor here means that the steps ran out before a first phrase was
    // found, so the back links form a loop.
    if (phrase.iPrevID != 0) return BookStatus::DeletedPhrase;
    const int sectionRecords = SectionRecordCount();
    int id = m_Header.iFirstSecID;
    for (int steps = 0; id > 0 && steps < sectionRecords; ++steps) {
        if (const BookStatus status = LoadSection(id, section); status != BookStatus::Ok) return status;
        if (section.iFirstPhrID == firstId) return BookStatus::Ok;
        id = section.iNextID;
    }
    return BookStatus::DeletedPhrase;
}

// Changes the section in memory and m_Totals, but writes nothing: the caller must store the
// section. If a phrase cannot be loaded, it returns before either is touched. A lastId found in
// the chain ends the count after that phrase; otherwise the count runs to the chain's end.
BookStatus CIntermediateBook::ModifySectionData(IMD_SECTION_DATA& section, int lastId)
{
    // Recounts the section from its chain; the book's totals follow the difference.
    DWORD count = 0;
    DWORD groups = 0;
    DWORD duration = 0;
    int maxPage = -1;
    const int phraseRecords = PhraseRecordCount();
    int id = section.iFirstPhrID;
    for (int steps = 0; id > 0 && steps < phraseRecords; ++steps) {
        IMD_PHRASE_DATA phrase{};
        if (const BookStatus status = LoadPhrase(id, phrase); status != BookStatus::Ok) return status;
        ++count;
        // Whether a phrase starts a group is judged at its place in the chain, with the first
        // phrase marked as such, and not from the stored flag alone.
        if (PhraseFlagsInChain(phrase.dwFlags, steps == 0) & IMD_PHRASE_GROUP) ++groups;
        // Adds up the phrase lengths, so silence between phrases does not count: 0 to 400 and 500
        // to 900 give 800, not 900.
        duration += phrase.dwEnd - phrase.dwStart;
        maxPage = RaiseMaxPage(maxPage, phrase.dwFlags);
        id = id == lastId ? 0 : phrase.iNextID;
    }
    IMDBOOK_ITEM_INFO& items = m_Totals.items;
    // The section's old figures are taken out of the book's totals and the new ones put in, so
    // this must come before the section's fields are overwritten below. With 100 phrases in the
    // book and a section that goes from 10 to 9, the total becomes 100 - 10 + 9 = 99.
    items.dwPhrases = items.dwPhrases - section.dwPhraseCount + count;
    items.dwGroupStarts = items.dwGroupStarts - section.dwGroupCount + groups;
    items.dwTotalTime = items.dwTotalTime - section.dwDuration + duration;
    section.dwPhraseCount = count;
    section.dwGroupCount = groups;
    section.dwDuration = duration;
    section.iMaxPage = maxPage;
    return BookStatus::Ok;
}

// A phrase raises at most one counter, even if several page bits are set: normal comes before
// front, and front before special. A phrase without a page mark changes nothing.
void CIntermediateBook::CountPageIn(DWORD flags) noexcept
{
    if (flags & IMD_PAGE_NORMAL)
        ++m_Totals.items.dwNormalPages;
    else if (flags & IMD_PAGE_FRONT)
        ++m_Totals.items.dwFrontPages;
    else if (flags & IMD_PAGE_SPECIAL)
        ++m_Totals.items.dwSpecialPages;
}

// Tests the bits in the same order as CountPageIn, so a phrase leaves the counter it entered.
// Lower holds a damaged counter at 0 where a plain subtraction would wrap to a huge value.
void CIntermediateBook::CountPageOut(DWORD flags) noexcept
{
    if (flags & IMD_PAGE_NORMAL)
        Lower(m_Totals.items.dwNormalPages, 1);
    else if (flags & IMD_PAGE_FRONT)
        Lower(m_Totals.items.dwFrontPages, 1);
    else if (flags & IMD_PAGE_SPECIAL)
        Lower(m_Totals.items.dwSpecialPages, 1);
}

// ---------------------------------------------------------------------------------------
// The cursor after an edit

DWORD CIntermediateBook::PhraseAttribute(const IMD_PHRASE_DATA& phrase) noexcept
{
    // An iPrevID of 0 marks the first phrase of a chain, so the cursor shows the group state the
    // phrase has at its place, as ModifySectionData counts it.
    const DWORD flags = PhraseFlagsInChain(phrase.dwFlags, phrase.iPrevID == 0);
    DWORD attribute = PHRINFO_AUDIO;
    if (flags & IMD_PHRASE_GROUP) attribute |= PHRINFO_GROUP;
    if (flags & IMD_PAGE_NORMAL)
        attribute |= PHRINFO_PAGE_NORMAL;
    else if (flags & IMD_PAGE_FRONT)
        attribute |= PHRINFO_PAGE_FRONT;
    else if (flags & IMD_PAGE_SPECIAL)
        attribute |= PHRINFO_PAGE_SPECIAL;
    return attribute;
}

void CIntermediateBook::CursorToPhrase(const IMD_SECTION_DATA& section, const IMD_PHRASE_DATA& phrase) noexcept
{
    const DWORD attribute = PhraseAttribute(phrase);
    m_Nav.ToPhrase(section, phrase, attribute, attribute);
}

// Tries the phrase after the removed one, then the section after this one, then the tail of the
// book. A record that fails to load is passed over without an error, since the removal is already
// written by then. The section handed in must still carry its iNextID.
void CIntermediateBook::CursorAfterRemoval(const IMD_SECTION_DATA& section, int nextPhraseId)
{
    IMD_PHRASE_DATA phrase{};
    if (nextPhraseId > 0 && LoadPhrase(nextPhraseId, phrase) == BookStatus::Ok) {
        CursorToPhrase(section, phrase);
        return;
    }
    IMD_SECTION_DATA next{};
    if (section.iNextID > 0 && LoadSection(section.iNextID, next) == BookStatus::Ok) {
        m_Nav.ToSection(next);
        return;
    }
    m_Nav.ToTail();
}

// ---------------------------------------------------------------------------------------
// Sections

BookStatus CIntermediateBook::AddSection(IMD_SECTION_DATA* previous, IMD_SECTION_DATA* next, int level, DWORD marks,
                                         int& newId)
{
    // The id is handed out before anything is written. Callers return it only if the whole edit
    // succeeds, so an id from a failed edit does not get out.
    newId = GetNewSecID();
    if (newId <= 0) return BookStatus::Read;
    IMD_SECTION_DATA section = NewSection(newId, level, marks);
    SectionChain chain(*this);
    // With next given, the section goes in front of it; otherwise it goes behind previous. Both
    // are null when AppendSection adds the first section of an empty book.
    if (const BookStatus status = next ? chain.LinkBefore(*next, section) : chain.LinkAfter(previous, section);
        status != BookStatus::Ok)
        return status;
    ++m_Header.dwSectionCount;
    // maxLevel is only raised here: adding a level 2 section to a book at level 4 leaves 4.
    m_Totals.maxLevel = std::max(m_Totals.maxLevel, section.iLevel);
    // Written after the link has succeeded, so that the count in the file takes in the new
    // section. The cursor moves last, once nothing more can fail.
    if (const BookStatus status = StoreHeader(); status != BookStatus::Ok) return status;
    m_Nav.ToSection(section);
    return BookStatus::Ok;
}

int CIntermediateBook::AppendSection(int level, DWORD marks)
{
    int newId = 0;
    return RunEdit([&] {
        IMD_SECTION_DATA last{};
        // The last section has to be loaded because linking the new one behind it changes its
        // record. In an empty book there is none, and AddSection gets a null pointer.
        if (m_Header.iLastSecID > 0)
            if (const BookStatus status = LoadSection(m_Header.iLastSecID, last); status != BookStatus::Ok)
                return status;
        return AddSection(m_Header.iLastSecID > 0 ? &last : nullptr, nullptr, level, marks, newId);
    }) ? newId : -1;
}

// An id of 0 does not mean the front of the book: it appends at the end. With sections 5 and 7, an
// id of 7 gives 5, new, 7, while 0 gives 5, 7, new. Returns the new id, or -1 on failure.
int CIntermediateBook::InsertSecFront(int id, int level, DWORD marks)
{
    if (m_Header.iFirstSecID <= 0 || id == 0) return AppendSection(level, marks);
    int newId = 0;
    return RunEdit([&] {
        IMD_SECTION_DATA target{};
        if (const BookStatus status = LoadSection(id, target); status != BookStatus::Ok) return status;
        return AddSection(nullptr, &target, level, marks, newId);
    }) ? newId : -1;
}

// The mirror of InsertSecFront: an id of 0 puts the section before the first one, so sections 5
// and 7 become new, 5, 7. The two delegating calls stand outside RunEdit, because the methods they
// reach start an edit of their own.
int CIntermediateBook::InsertSecBehind(int id, int level, DWORD marks)
{
    if (m_Header.iFirstSecID <= 0) return AppendSection(level, marks);
    if (id == 0) return InsertSecFront(m_Header.iFirstSecID, level, marks);
    int newId = 0;
    return RunEdit([&] {
        IMD_SECTION_DATA target{};
        if (const BookStatus status = LoadSection(id, target); status != BookStatus::Ok) return status;
        return AddSection(&target, nullptr, level, marks, newId);
    }) ? newId : -1;
}

int CIntermediateBook::RemoveSection(int id)
{
    return RunEdit([&] {
        IMD_SECTION_DATA section{};
        if (const BookStatus status = LoadSection(id, section); status != BookStatus::Ok) return status;
        // Unlinked before its record is blanked further down, so the chain does not lead through a
        // record whose ids are 0.
        if (const BookStatus status = SectionChain(*this).Unlink(section); status != BookStatus::Ok) return status;
        Lower(m_Header.dwSectionCount, 1);
        // The phrases stay in the file, unreachable; the book's totals lose them now.
        IMDBOOK_ITEM_INFO& items = m_Totals.items;
        // The section's stored figures are used without a recount. Lower keeps a damaged figure
        // from wrapping the book's totals.
        Lower(items.dwTotalTime, section.dwDuration);
        Lower(items.dwPhrases, section.dwPhraseCount);
        Lower(items.dwGroupStarts, section.dwGroupCount);
        (void)PhraseChain(*this, section).Walk([&](IMD_PHRASE_DATA& phrase) {
            // The page counters cannot be lowered from the section's figures above, so the phrases
            // are visited one by one and their flags decide which counter goes down. Returning
            // true carries the walk on.
            CountPageOut(phrase.dwFlags);
            return true;
        });
        if (const BookStatus status = StoreSection(id, Deleted(section)); status != BookStatus::Ok) return status;
        if (const BookStatus status = StoreHeader(); status != BookStatus::Ok) return status;
        // A phrase id of 0 skips the search for a following phrase, so the cursor goes to the next
        // section or to the tail.
        CursorAfterRemoval(section, 0);
        return BookStatus::Ok;
    }) ? 0 : -1;
}

// Cuts in front of phraseId: phrases 1 2 3 4 divided at 3 leave 1 2 here and put 3 4 into a new
// section behind, with the same level and marks. At the first phrase there is nothing to leave
// behind, so the call fails with MarkExists, or, with allowAtFirst, puts an empty section in
// front. Returns the new section's id or -1.
int CIntermediateBook::DivideSection(int id, int phraseId, int allowAtFirst)
{
    // Kept outside the edit because its level and marks are needed for the insertion after RunEdit
    // has returned.
    IMD_SECTION_DATA section{};
    bool atFirst = false;
    int newId = 0;
    const bool divided = RunEdit([&] {
        IMD_PHRASE_DATA phrase{};
        if (const BookStatus status = LoadSection(id, section); status != BookStatus::Ok) return status;
        if (section.iFirstPhrID <= 0) return BookStatus::DeletedPhrase;
        if (const BookStatus status = LoadLiveSectionAndPhrase(id, section, phraseId, phrase);
            status != BookStatus::Ok)
            return status;
        if (phraseId == section.iFirstPhrID) {
            atFirst = allowAtFirst != 0;
            // Returning Ok here ends the edit with nothing written. atFirst then tells the code
            // after RunEdit to insert the empty section.
            return atFirst ? BookStatus::Ok : BookStatus::MarkExists;
        }
        IMD_PHRASE_DATA previous{};
        // The phrase is not the first of its section, so it has a predecessor, which becomes the
        // last phrase of the part that stays.
        if (const BookStatus status = LoadPhrase(phrase.iPrevID, previous); status != BookStatus::Ok) return status;
        newId = GetNewSecID();
        if (newId <= 0) return BookStatus::Read;
        IMD_SECTION_DATA added = NewSection(newId, section.iLevel, section.dwCopyRight);
        PhraseChain kept(*this, section);
        PhraseChain moved(*this, added);
        const BookStatus split = kept.SplitAfter(previous, moved, [&] {
            // Each part counted up to its last phrase: the links between them are cut later.
            if (const BookStatus status = ModifySectionData(section, section.iLastPhrID); status != BookStatus::Ok)
                return status;
            // The new section starts with figures of 0, so its count is simply added to the
            // totals. For 10 phrases in a book of 100, divided into 6 and 4, the first recount
            // gives 96 and this one brings back 100.
            if (const BookStatus status = ModifySectionData(added, added.iLastPhrID); status != BookStatus::Ok)
                return status;
            // The new section is linked directly behind the old one, which keeps the phrases in
            // book order.
            return SectionChain(*this).LinkAfter(&section, added);
        });
        if (split != BookStatus::Ok) return split;
        ++m_Header.dwSectionCount;
        if (const BookStatus status = StoreHeader(); status != BookStatus::Ok) return status;
        m_Nav.ToSection(added);
        return BookStatus::Ok;
    });
    // InsertSecFront runs an edit of its own, so it is called after the first one has ended and
    // not from inside it.
    if (divided && atFirst) return InsertSecFront(id, section.iLevel, section.dwCopyRight);
    return divided ? newId : -1;
}

// Takes two neighbouring sections in either order and keeps the one that comes first in the book.
// Its id is the result, so it may be a or b.
int CIntermediateBook::JointSection(int a, int b)
{
    int joinedId = 0;
    return RunEdit([&] {
        IMD_SECTION_DATA earlier{};
        IMD_SECTION_DATA later{};
        if (const BookStatus status = LoadSection(a, earlier); status != BookStatus::Ok) return status;
        if (const BookStatus status = LoadSection(b, later); status != BookStatus::Ok) return status;
        // Swapped only when both links show b directly before a. Other pairs are left as given for
        // the next test to judge.
        if (later.iNextID == a && earlier.iPrevID == b) std::swap(earlier, later);
        // Both directions must agree: a pair linked on one side only is refused, as is a section
        // paired with itself.
        if (a == b || earlier.iNextID != later.iOwnID || later.iPrevID != earlier.iOwnID)
            return BookStatus::NotNeighbours;
        // Copied before the chains work on later, so the record is blanked under the id it was
        // loaded with, whatever the splice changes in the working copy.
        const IMD_SECTION_DATA laterAsStored = later;
        PhraseChain receiving(*this, earlier);
        PhraseChain moved(*this, later);
        const BookStatus spliced = receiving.Splice(moved, [&] {
            // Added up from the two records without walking the phrases. The book's phrase and
            // time totals stay as they are, because the phrases only change section; the section
            // count alone goes down.
            earlier.dwPhraseCount += later.dwPhraseCount;
            earlier.dwGroupCount += later.dwGroupCount;
            earlier.dwDuration += later.dwDuration;
            // The marks of both sections are united, so a bit set in either one survives the join.
            earlier.dwCopyRight |= later.dwCopyRight;
            earlier.iMaxPage = std::max(earlier.iMaxPage, later.iMaxPage);
            // The earlier section takes the later one's place in the section chain with its
            // phrases: the later one is passed over.
            return SectionChain(*this).Unlink(later, &earlier, [&] { return StoreHeader(); });
        });
        if (spliced != BookStatus::Ok) return spliced;
        Lower(m_Header.dwSectionCount, 1);
        // Blanked after the splice, when neither the earlier section nor the one behind leads to
        // this record any more.
        if (const BookStatus status = StoreSection(laterAsStored.iOwnID, Deleted(laterAsStored));
            status != BookStatus::Ok)
            return status;
        if (const BookStatus status = StoreHeader(); status != BookStatus::Ok) return status;
        m_Nav.ToSection(earlier);
        joinedId = earlier.iOwnID;
        return BookStatus::Ok;
    }) ? joinedId : -1;
}

// Counts positions from 1. An index of 0 or less, or one past the end, gives Ok with found false;
// an error status means a record could not be loaded. Callers must therefore test both the status
// and found.
BookStatus CIntermediateBook::SectionAt(int index, bool mustExist, IMD_SECTION_DATA& section, bool& found)
{
    found = false;
    const int sectionRecords = SectionRecordCount();
    int id = m_Header.iFirstSecID;
    for (int position = 1; index > 0 && id > 0 && position <= sectionRecords; ++position) {
        if (const BookStatus status = LoadSection(id, section, mustExist); status != BookStatus::Ok) return status;
        if (position == index) {
            found = true;
            return BookStatus::Ok;
        }
        id = section.iNextID;
    }
    return BookStatus::Ok;
}

// The section is chosen by its position in the book, counted from 1, and not by its id as in
// SetLevelVal.
int CIntermediateBook::EditHeadingLevel(int index, int level)
{
    return RunEdit([&] {
        IMD_SECTION_DATA section{};
        bool found = false;
        if (const BookStatus status = SectionAt(index, true, section, found); status != BookStatus::Ok) return status;
        if (!found) return BookStatus::DeletedSection;
        // An unchanged level succeeds without a write.
        if (section.iLevel == level) return BookStatus::Ok;
        section.iLevel = level;
        if (const BookStatus status = StoreSection(section.iOwnID, section); status != BookStatus::Ok) return status;
        // Raised only once the section is stored. Lowering a heading from 4 to 2 leaves maxLevel
        // at 4, as the other sections are not examined here.
        m_Totals.maxLevel = std::max(m_Totals.maxLevel, level);
        return BookStatus::Ok;
    }) ? 0 : -1;
}

int CIntermediateBook::SetLevelVal(int id, int level)
{
    return RunEdit([&] {
        IMD_SECTION_DATA section{};
        if (const BookStatus status = LoadSection(id, section); status != BookStatus::Ok) return status;
        section.iLevel = level;
        return StoreSection(id, section);
    }) ? 0 : -1;
}

// A null pointer leaves that text as it is, while "" is stored as a text like others. A non-zero
// asNew asks for new text entries instead of rewriting the current ones.
int CIntermediateBook::SetSectionString(int id, const char* heading, const char* second, int asNew)
{
    return RunEdit([&] {
        IMD_SECTION_DATA section{};
        if (const BookStatus status = LoadSection(id, section); status != BookStatus::Ok) return status;
        if (heading != nullptr)
            if (const BookStatus status = StoreEscapedText(CString(heading), EntryAt(section.dwHeadingOfs, asNew != 0),
                                                           section.dwHeadingOfs);
                status != BookStatus::Ok)
                return status;
        if (second != nullptr)
            if (const BookStatus status =
                    StoreText(CString(second), EntryAt(section.dwSecondOfs, asNew != 0), section.dwSecondOfs);
                status != BookStatus::Ok)
                return status;
        // The record comes last because storing a text can change the offset kept in it. If a text
        // fails, the record in the file still names its old offsets.
        return StoreSection(id, section);
    }) ? 0 : -1;
}

// Returns the index itself on success and 0 otherwise. A position past the end gives 0 without an
// error being kept, so a caller can count upwards until it gets 0.
int CIntermediateBook::GetSectionData(int index, IMD_SECTION_DATA* record, int mustExist)
{
    if (FirstCheckState(0) != 0) return 0;
    IMD_SECTION_DATA section{};
    bool found = false;
    if (!KeepError(SectionAt(index, mustExist != 0, section, found)) || !found) return 0;
    if (record) *record = section;
    return index;
}

// Positions count from 1 here, leaving 0 free for a section that is not found.
// GetPhrSequenceFromID counts from 0 instead.
int CIntermediateBook::GetSecSequenceFromID(int id)
{
    if (FirstCheckState(0) != 0 || id <= 0) return 0;
    const int sectionRecords = SectionRecordCount();
    int current = m_Header.iFirstSecID;
    for (int position = 1; current > 0 && position <= sectionRecords; ++position) {
        if (current == id) return position;
        IMD_SECTION_DATA section{};
        if (!KeepError(LoadSection(current, section))) return 0;
        current = section.iNextID;
    }
    return 0;
}

int CIntermediateBook::GetSecIDFromSequence(DWORD index)
{
    IMD_SECTION_DATA section{};
    // The position is passed on as an int, so values above 0x7FFFFFFF, which would not fit, are
    // turned away before the cast.
    if (index == 0 || index > 0x7FFFFFFFu) return 0;
    return GetSectionData(static_cast<int>(index), &section, 1) > 0 ? section.iOwnID : 0;
}

void CIntermediateBook::FillSectionInfo(const IMD_SECTION_DATA& section, IMDBOOK_SEC_INFO* info)
{
    if (info == nullptr) return;
    info->iSectionID = section.iOwnID;
    info->iLevel = section.iLevel;
    info->dwPhraseCount = section.dwPhraseCount;
    info->dwDuration = section.dwDuration;
    info->dwGroupCount = section.dwGroupCount;
    info->iMaxPage = section.iMaxPage;
    info->dwCopyRight = section.dwCopyRight;
    // A text that cannot be read reads as "".
    (void)ReadText(section.dwHeadingOfs, info->strHeading);
    (void)ReadText(section.dwSecondOfs, info->strSecond);
}

// Sets where RequestNextSection goes on from: 0 stands before the first section, a negative id on
// the last one, and a positive id on that section. The phrase position is reset too.
int CIntermediateBook::OpenSection(int id, IMDBOOK_SEC_INFO* info)
{
    if (FirstCheckState(0) != 0) return -1;
    // Cleared before the section is loaded, so after a failed open the iteration stands before the
    // first section and not at its former place.
    m_Iteration = IMD_SECPHR_DATA{};
    m_iSectionSteps = 0;
    m_iPhraseSteps = 0;
    m_Iteration.section.dwHeadingOfs = m_Iteration.section.dwSecondOfs = m_Iteration.section.dwThirdOfs =
        IMD_NO_TEXT;
    if (id == 0) {
        FillSectionInfo(m_Iteration.section, info);
        return 0;
    }
    const int target = id < 0 ? m_Header.iLastSecID : id;
    IMD_SECTION_DATA section{};
    // A negative id in an empty book gives a target of 0, which is reported as DeletedSection
    // without a load.
    if (!KeepError(target > 0 ? LoadSection(target, section) : BookStatus::DeletedSection)) return -1;
    m_Iteration.section = section;
    FillSectionInfo(section, info);
    return 0;
}

// Returns 0 after moving on, -2 at the end of the chain and -1 on an error. At the end the
// position stays on the last section, so asking again gives -2 again.
int CIntermediateBook::RequestNextSection(IMDBOOK_SEC_INFO* info)
{
    if (FirstCheckState(0) != 0) return -1;
    const int next = m_Iteration.section.iOwnID > 0 ? m_Iteration.section.iNextID : m_Header.iFirstSecID;
    if (next <= 0) return -2;
    // A live chain visits each record once; more steps than records means a damaged loop.
    const bool looping = ++m_iSectionSteps > SectionRecordCount();
    IMD_SECTION_DATA section{};
    if (!KeepError(looping ? BookStatus::Read : LoadSection(next, section))) return -1;
    m_Iteration.section = section;
    // With no current phrase, the next RequestNextPhrase starts at this section's first phrase.
    m_Iteration.phrase = IMD_PHRASE_DATA{};
    FillSectionInfo(section, info);
    return 0;
}

// ---------------------------------------------------------------------------------------
// Phrases

BookStatus CIntermediateBook::SetNewPhrase(IMD_SECTION_DATA& section, IMD_PHRASE_DATA* previous,
                                           IMD_PHRASE_DATA* next, IMDBOOK_PHR_INFO& info, int& newId)
{
    // Callers pass the phrase to link behind, or the one to link in front of, or neither for an
    // empty section. Texts are stored first, then the record is linked, then the figures follow.
    newId = GetNewPhrID();
    if (newId <= 0) return BookStatus::Read;
    // The caller learns the flags the phrase has at its place.
    info.dwFlags = PhraseFlagsInChain(info.dwFlags, next ? next->iPrevID <= 0 : previous == nullptr);
    DWORD end = info.dwEnd;
    // An end before the start is traced and the phrase given no length: start 1000 and end 900
    // become 1000 and 1000. Without this the unsigned subtraction below would wrap.
    if (end < info.dwStart) {
        kelm::platform::TraceFormat(detail::kPhraseTimeFormat, static_cast<int>(info.dwStart), static_cast<int>(end));
        end = info.dwStart;
    }
    const DWORD length = end - info.dwStart;
    IMD_PHRASE_DATA phrase{};
    phrase.iOwnID = newId;
    phrase.dwMark = info.dwMark;
    phrase.dwStart = info.dwStart;
    // The inner position is an offset from the start, held within the phrase: with start 1000, end
    // 1500 and inner 700 it becomes 500.
    phrase.dwInner = std::min(info.dwInner, length);
    phrase.dwEnd = end;
    phrase.dwFlags = info.dwFlags;
    phrase.dwPageTextOfs = IMD_NO_TEXT;
    // Stored before the record is linked, since the record carries the offsets of its texts.
    // Passing no existing entry makes these new entries, so texts of other phrases are not
    // rewritten.
    if (const BookStatus status = StoreText(info.strAudioName, std::nullopt, phrase.dwAudioNameOfs);
        status != BookStatus::Ok)
        return status;
    if (const BookStatus status = StoreText(info.strPhraseString, std::nullopt, phrase.dwPhraseStrOfs);
        status != BookStatus::Ok)
        return status;
    // A page text is kept for front and special pages only. A normal page carries its number in
    // the flags, so a text given with it is not stored.
    if (!(phrase.dwFlags & IMD_PAGE_NORMAL) && (phrase.dwFlags & (IMD_PAGE_FRONT | IMD_PAGE_SPECIAL)) &&
        !info.strPageText.IsEmpty())
        if (const BookStatus status = StoreEscapedText(info.strPageText, std::nullopt, phrase.dwPageTextOfs);
            status != BookStatus::Ok)
            return status;

    PhraseChain chain(*this, section);
    if (const BookStatus status = next ? chain.LinkBefore(*next, phrase) : chain.LinkAfter(previous, phrase);
        status != BookStatus::Ok)
        return status;

    // Counted only after the link has succeeded. One phrase is added, so the figures are stepped
    // up directly, without the walk ModifySectionData would make.
    if (phrase.dwFlags & IMD_PHRASE_GROUP) {
        ++section.dwGroupCount;
        ++m_Totals.items.dwGroupStarts;
    }
    const DWORD maxPageBefore = m_Header.dwMaxPage;
    if (phrase.dwFlags & IMD_PAGE_NORMAL)
        m_Header.dwMaxPage = std::max(m_Header.dwMaxPage, phrase.dwFlags & IMD_PAGE_NUMBER_MASK);
    CountPageIn(phrase.dwFlags);
    section.iMaxPage = RaiseMaxPage(section.iMaxPage, phrase.dwFlags);
    ++section.dwPhraseCount;
    section.dwDuration += length;
    ++m_Totals.items.dwPhrases;
    m_Totals.items.dwTotalTime += length;
    if (const BookStatus status = StoreSection(section.iOwnID, section); status != BookStatus::Ok) return status;
    // A higher page reaches the header now, so that the file (and an undo step) holds it.
    if (m_Header.dwMaxPage != maxPageBefore)
        if (const BookStatus status = StoreHeader(); status != BookStatus::Ok) return status;
    CursorToPhrase(section, phrase);
    return BookStatus::Ok;
}

int CIntermediateBook::AppendPhrase(int sectionId, IMDBOOK_PHR_INFO* info)
{
    // The assert stops a debug build; where asserts are compiled out, the test below returns -1
    // before info is used.
    assert(info != nullptr && "AppendPhrase needs the phrase's record");
    if (FirstCheckState(1) != 0 || info == nullptr) return -1;
    int newId = 0;
    return RunEdit([&] {
        IMD_SECTION_DATA section{};
        if (const BookStatus status = LoadSection(sectionId, section); status != BookStatus::Ok) return status;
        IMD_PHRASE_DATA last{};
        if (section.iLastPhrID > 0)
            if (const BookStatus status = LoadPhrase(section.iLastPhrID, last); status != BookStatus::Ok) return status;
        return SetNewPhrase(section, section.iLastPhrID > 0 ? &last : nullptr, nullptr, *info, newId);
    }) ? newId : -1;
}

// As with sections, a phraseId of 0 appends at the end, and so does a section without phrases. The
// caller's info is changed on the way: its flags become those the phrase has at its place.
int CIntermediateBook::InsertPhrFront(int sectionId, int phraseId, IMDBOOK_PHR_INFO* info)
{
    assert(info != nullptr && "InsertPhrFront needs the phrase's record");
    if (FirstCheckState(1) != 0 || info == nullptr) return -1;
    IMD_SECTION_DATA section{};
    // This first load only serves to choose the way. Inside the edit the section is loaded again
    // together with the target, and that record is the one changed.
    if (!KeepError(LoadSection(sectionId, section))) return -1;
    if (section.iFirstPhrID <= 0 || phraseId == 0) return AppendPhrase(sectionId, info);
    int newId = 0;
    return RunEdit([&] {
        IMD_PHRASE_DATA target{};
        if (const BookStatus status = LoadLiveSectionAndPhrase(sectionId, section, phraseId, target);
            status != BookStatus::Ok)
            return status;
        return SetNewPhrase(section, nullptr, &target, *info, newId);
    }) ? newId : -1;
}

// A phraseId of 0 means before the first phrase, so the call goes to InsertPhrFront with that
// phrase's id. Phrases 3 and 4 become new, 3, 4.
int CIntermediateBook::InsertPhrBehind(int sectionId, int phraseId, IMDBOOK_PHR_INFO* info)
{
    assert(info != nullptr && "InsertPhrBehind needs the phrase's record");
    if (FirstCheckState(1) != 0 || info == nullptr) return -1;
    IMD_SECTION_DATA section{};
    if (!KeepError(LoadSection(sectionId, section))) return -1;
    if (section.iFirstPhrID <= 0) return AppendPhrase(sectionId, info);
    if (phraseId == 0) return InsertPhrFront(sectionId, section.iFirstPhrID, info);
    int newId = 0;
    return RunEdit([&] {
        IMD_PHRASE_DATA target{};
        if (const BookStatus status = LoadLiveSectionAndPhrase(sectionId, section, phraseId, target);
            status != BookStatus::Ok)
            return status;
        return SetNewPhrase(section, &target, nullptr, *info, newId);
    }) ? newId : -1;
}

int CIntermediateBook::RemovePhrase(int sectionId, int phraseId)
{
    return RunPhraseEdit(sectionId, phraseId, [&](IMD_SECTION_DATA& section, IMD_PHRASE_DATA& phrase) {
        if (const BookStatus status =
                PhraseChain(*this, section).Unlink(phrase, nullptr, [&] { return StoreSection(sectionId, section); });
            status != BookStatus::Ok)
            return status;
        // Deleted blanks a copy, so phrase.iNextID below still names the phrase the cursor should
        // move to.
        if (const BookStatus status = StorePhrase(phraseId, Deleted(phrase)); status != BookStatus::Ok) return status;
        // Recounting keeps the group count and highest page true along with count and time.
        CountPageOut(phrase.dwFlags);
        // Must follow the unlinking, because the recount walks the chain and would otherwise still
        // count the removed phrase. The second store then carries the new figures, which the store
        // during the unlinking did not have.
        if (const BookStatus status = ModifySectionData(section); status != BookStatus::Ok) return status;
        if (const BookStatus status = StoreSection(sectionId, section); status != BookStatus::Ok) return status;
        CursorAfterRemoval(section, phrase.iNextID);
        return BookStatus::Ok;
    }) ? 0 : -1;
}

// Cuts ms after the phrase's start, not at a position in the audio file. The first part keeps its
// id, text and page, and that id is returned; the second part is a new record behind it.
int CIntermediateBook::DividePhrase(int sectionId, int phraseId, DWORD ms)
{
    return RunPhraseEdit(sectionId, phraseId, [&](IMD_SECTION_DATA& section, IMD_PHRASE_DATA& phrase) {
        // A cut at 0 leaves the phrase whole and counts as success, so the call still returns
        // phraseId.
        if (ms == 0) return BookStatus::Ok;
        // Refusing a cut at or past the end means that both parts have a length above 0.
        if (ms >= phrase.dwEnd - phrase.dwStart) return BookStatus::OutOfRange;
        const int newId = GetNewPhrID();
        if (newId <= 0) return BookStatus::Read;
        // The flags start at 0, so the second part brings no group start and no page. That is why
        // the group, page and time figures need no change below.
        IMD_PHRASE_DATA second{};
        second.iOwnID = newId;
        second.dwStart = phrase.dwStart + ms;
        second.dwEnd = phrase.dwEnd;
        // The inner position is shared out between the parts. For 1000 to 3000 with inner 1200, a
        // cut at 500 gives 1000 to 1500 with inner 500 and 1500 to 3000 with inner 700; a cut at
        // 1500 leaves 1200 in the first part and 0 in the second.
        second.dwInner = ms < phrase.dwInner ? phrase.dwInner - ms : 0;
        second.dwAudioNameOfs = phrase.dwAudioNameOfs;  // both parts name one audio file entry
        second.dwPageTextOfs = second.dwPhraseStrOfs = IMD_NO_TEXT;
        // Shortened only now, as the second part took its end from the old value. The shortened
        // record is handed to LinkAfter below, so its new times go out with its new link.
        phrase.dwEnd = phrase.dwStart + ms;
        phrase.dwInner = std::min(phrase.dwInner, ms);
        if (const BookStatus status = PhraseChain(*this, section).LinkAfter(&phrase, second);
            status != BookStatus::Ok)
            return status;
        ++section.dwPhraseCount;
        ++m_Totals.items.dwPhrases;
        if (const BookStatus status = StoreSection(sectionId, section); status != BookStatus::Ok) return status;
        CursorToPhrase(section, phrase);
        return BookStatus::Ok;
    }) ? phraseId : -1;
}

// Accepts the two phrases in either order, keeps the earlier one and returns its id. They must be
// direct neighbours in the section and name the same audio.
int CIntermediateBook::JointPhrase(int sectionId, int a, int b)
{
    int keptId = 0;
    return RunEdit([&] {
        IMD_SECTION_DATA section{};
        IMD_PHRASE_DATA earlier{};
        IMD_PHRASE_DATA later{};
        if (const BookStatus status = LoadLiveSectionAndPhrase(sectionId, section, a, earlier);
            status != BookStatus::Ok)
            return status;
        if (const BookStatus status = LoadLiveSectionAndPhrase(sectionId, section, b, later); status != BookStatus::Ok)
            return status;
        if (later.iNextID == a && earlier.iPrevID == b) std::swap(earlier, later);
        // Signed: a later phrase that starts before the earlier one ends (an overlap) is
        // joinable; one that starts more than 10 ms after it is not.
        const int64_t gap = static_cast<int64_t>(later.dwStart) - static_cast<int64_t>(earlier.dwEnd);
        // With the earlier phrase ending at 2000, a later one starting at 2010 can be joined and
        // one starting at 2011 cannot. The audio names are compared last, after the cheaper tests.
        if (a == b || earlier.iNextID != later.iOwnID || later.iPrevID != earlier.iOwnID || gap > 10 ||
            !SameAudioName(earlier, later))
            return BookStatus::NotJoinable;
        // The merged phrase's page goes with its record; the kept phrase keeps its own.
        const bool heldBookMax =
            (later.dwFlags & IMD_PAGE_NORMAL) && section.iMaxPage == static_cast<int>(m_Header.dwMaxPage);
        // For 1000 to 2000 joined with 2005 to 3000 and inner 300, the new inner position is 2005
        // + 300 - 1000 = 1305. An inner position of 0 in the later phrase leaves the earlier one's
        // alone. The signed sum can fall below 0 if the later phrase starts first, and is then
        // held at 0.
        if (later.dwInner > 0) {
            // The inner position counts from the kept phrase's start, across the gap.
            const int64_t inner = static_cast<int64_t>(later.dwStart) + later.dwInner - earlier.dwStart;
            earlier.dwInner = static_cast<DWORD>(std::max<int64_t>(inner, 0));
        }
        // With an overlap the later phrase may end inside the earlier one, so the larger end
        // counts. The inner position is then limited to the merged length, which is known only
        // now.
        earlier.dwEnd = std::max(earlier.dwEnd, later.dwEnd);
        earlier.dwInner = std::min(earlier.dwInner, earlier.dwEnd - earlier.dwStart);
        // Only the group bit is taken from the later phrase, so its page bits and number do not
        // mix with those of the kept one.
        earlier.dwFlags =
            PhraseFlagsInChain(earlier.dwFlags | (later.dwFlags & IMD_PHRASE_GROUP), earlier.iPrevID == 0);
        // The kept phrase takes over the merged one's sound as it passes it over.
        if (const BookStatus status = PhraseChain(*this, section).Unlink(
                later, &earlier, [&] { return StoreSection(sectionId, section); });
            status != BookStatus::Ok)
            return status;
        if (const BookStatus status = StorePhrase(later.iOwnID, Deleted(later)); status != BookStatus::Ok) return status;
        CountPageOut(later.dwFlags);
        // A recount is needed because the merged length is not the sum of the two: 1000 to 2000
        // and 2005 to 3000 counted 1995 before and count 2000 now, gap included.
        if (const BookStatus status = ModifySectionData(section); status != BookStatus::Ok) return status;
        if (const BookStatus status = StoreSection(sectionId, section); status != BookStatus::Ok) return status;
        // heldBookMax was worked out before the recount, which may have lowered section.iMaxPage;
        // afterwards the comparison could no longer show that this section held the book's highest
        // page.
        if (const BookStatus status = SettleBookMaxPage(section, heldBookMax); status != BookStatus::Ok) return status;
        CursorToPhrase(section, earlier);
        keptId = earlier.iOwnID;
        return BookStatus::Ok;
    }) ? keptId : -1;
}

int CIntermediateBook::ModifyPhraseTime(int id, DWORD start, DWORD inner, DWORD end)
{
    return RunEdit([&] {
        if (end < start) return BookStatus::OutOfRange;
        IMD_PHRASE_DATA phrase{};
        if (const BookStatus status = LoadPhrase(id, phrase); status != BookStatus::Ok) return status;
        // Totals depend on the length alone, so moving a phrase from 1000-2000 to 1500-2500 needs
        // no search for its section.
        const bool lengthChanges = end - start != phrase.dwEnd - phrase.dwStart;
        phrase.dwStart = start;
        phrase.dwInner = std::min(inner, end - start);
        phrase.dwEnd = end;
        // Stored before the recount, which loads the phrases again and would otherwise add up the
        // old length.
        if (const BookStatus status = StorePhrase(id, phrase); status != BookStatus::Ok) return status;
        IMD_SECTION_DATA section{};
        // A phrase no section reaches has no totals to follow.
        if (!lengthChanges || FindSectionOfPhrase(id, section) != BookStatus::Ok) return BookStatus::Ok;
        if (const BookStatus status = ModifySectionData(section); status != BookStatus::Ok) return status;
        return StoreSection(section.iOwnID, section);
    }) ? 0 : -1;
}

int CIntermediateBook::ModifyPhraseAudioString(int id, const char* name, int /*ignored*/, int inPlace)
{
    return RunEdit([&] {
        IMD_PHRASE_DATA phrase{};
        if (const BookStatus status = LoadPhrase(id, phrase); status != BookStatus::Ok) return status;
        // inPlace works the other way round from asNew in SetSectionString: 0 asks for a new
        // entry. This matters after DividePhrase, whose two parts share one entry: rewriting it in
        // place changes the name for both.
        if (const BookStatus status =
                StoreText(CString(name), EntryAt(phrase.dwAudioNameOfs, inPlace == 0), phrase.dwAudioNameOfs);
            status != BookStatus::Ok)
            return status;
        return StorePhrase(id, phrase);
    }) ? 0 : -1;
}

// Counts from 0, with -1 for a failure. A section without phrases also gives 0, so that result
// alone does not prove that the phrase is there.
int CIntermediateBook::GetPhrSequenceFromID(int sectionId, int phraseId)
{
    if (FirstCheckState(0) != 0) return -1;
    IMD_SECTION_DATA section{};
    if (!KeepError(LoadSection(sectionId, section))) return -1;
    if (section.iFirstPhrID <= 0) return 0;
    const int phraseRecords = PhraseRecordCount();
    int id = section.iFirstPhrID;
    for (int position = 0; id > 0 && position < phraseRecords; ++position) {
        if (id == phraseId) return position;
        IMD_PHRASE_DATA phrase{};
        if (!KeepError(LoadPhrase(id, phrase))) return -1;
        id = phrase.iNextID;
    }
    (void)KeepError(BookStatus::DeletedPhrase);
    return -1;
}

// Whole sections before the wanted one add their stored duration; inside it the phrases are walked
// one by one. After a section of 5000 ms, with phrases of 800 and 700 ms before the wanted one,
// fromStart is 6500 and inSection 1500.
BookStatus CIntermediateBook::ElapsedBefore(int sectionId, int phraseId, DWORD& fromStart, DWORD& inSection)
{
    fromStart = inSection = 0;
    const int sectionRecords = SectionRecordCount();
    const int phraseRecords = PhraseRecordCount();
    int id = m_Header.iFirstSecID;
    for (int steps = 0; id > 0 && steps < sectionRecords; ++steps) {
        IMD_SECTION_DATA section{};
        if (const BookStatus status = LoadSection(id, section); status != BookStatus::Ok) return status;
        if (id != sectionId) {
            fromStart += section.dwDuration;
            id = section.iNextID;
            continue;
        }
        int current = section.iFirstPhrID;
        // A phraseId of 0 skips the walk and gives the time at the section's start.
        for (int k = 0; phraseId != 0 && current != phraseId; ++k) {
            if (current <= 0 || k >= phraseRecords) return BookStatus::DeletedPhrase;
            IMD_PHRASE_DATA phrase{};
            if (const BookStatus status = LoadPhrase(current, phrase); status != BookStatus::Ok) return status;
            fromStart += phrase.dwEnd - phrase.dwStart;
            inSection += phrase.dwEnd - phrase.dwStart;
            current = phrase.iNextID;
        }
        return BookStatus::Ok;
    }
    return BookStatus::DeletedSection;
}

int CIntermediateBook::GetElapsedTime(int sectionId, int phraseId, DWORD* fromStart, DWORD* inSection)
{
    DWORD fromStartMs = 0;
    DWORD inSectionMs = 0;
    const bool found =
        FirstCheckState(0) == 0 && KeepError(ElapsedBefore(sectionId, phraseId, fromStartMs, inSectionMs));
    // Written on failure as well, with 0 or the sum reached so far, so the return value must be
    // checked before the times are used.
    if (fromStart) *fromStart = fromStartMs;
    if (inSection) *inSection = inSectionMs;
    return found ? 0 : -1;
}

void CIntermediateBook::FillPhraseInfo(const IMD_PHRASE_DATA& phrase, IMDBOOK_PHR_INFO* info)
{
    if (info == nullptr) return;
    info->iPhraseID = phrase.iOwnID;
    info->dwMark = phrase.dwMark;
    info->dwStart = phrase.dwStart;
    info->dwInner = phrase.dwInner;
    info->dwEnd = phrase.dwEnd;
    // Reports the flags for the phrase's place in the chain, which can differ from the stored
    // ones.
    info->dwFlags = PhraseFlagsInChain(phrase.dwFlags, phrase.iPrevID == 0);
    // A text that cannot be read reads as ""; the record is left for the repair pass.
    (void)ReadText(phrase.dwAudioNameOfs, info->strAudioName);
    (void)ReadText(phrase.dwPageTextOfs, info->strPageText);
    if (ReadText(phrase.dwPhraseStrOfs, info->strPhraseString) != BookStatus::Ok) info->strPhraseString.Empty();
}

// An id of 0 stands before the first phrase of the current section and a negative id on its last
// one, so OpenSection or RequestNextSection comes first for these. A positive id is not checked
// against the current section; the iteration then follows that phrase's own chain.
int CIntermediateBook::OpenPhrase(int id, IMDBOOK_PHR_INFO* info)
{
    if (FirstCheckState(0) != 0) return -1;
    m_iPhraseSteps = 0;
    if (id == 0) {
        m_Iteration.phrase = IMD_PHRASE_DATA{};
        m_Iteration.phrase.dwAudioNameOfs = m_Iteration.phrase.dwPageTextOfs = m_Iteration.phrase.dwPhraseStrOfs =
            IMD_NO_TEXT;
        if (info) *info = IMDBOOK_PHR_INFO{};
        return 0;
    }
    const int target = id < 0 ? m_Iteration.section.iLastPhrID : id;
    IMD_PHRASE_DATA phrase{};
    if (!KeepError(target > 0 ? LoadPhrase(target, phrase) : BookStatus::DeletedPhrase)) return -1;
    m_Iteration.phrase = phrase;
    FillPhraseInfo(phrase, info);
    return 0;
}

int CIntermediateBook::RequestNextPhrase(IMDBOOK_PHR_INFO* info)
{
    if (FirstCheckState(0) != 0) return -1;
    // Without a current phrase the walk starts at the current section's first one. As with
    // sections, -2 means the end and leaves the position where it is.
    const int next = m_Iteration.phrase.iOwnID > 0 ? m_Iteration.phrase.iNextID : m_Iteration.section.iFirstPhrID;
    if (next <= 0) return -2;
    // The step count runs on when RequestNextSection moves to another section; OpenSection and
    // OpenPhrase reset it. One pass through sections of 3 and 4 phrases takes 7 steps, within the
    // 7 records such a file holds at least.
    const bool looping = ++m_iPhraseSteps > PhraseRecordCount();
    IMD_PHRASE_DATA phrase{};
    if (!KeepError(looping ? BookStatus::Read : LoadPhrase(next, phrase))) return -1;
    m_Iteration.phrase = phrase;
    FillPhraseInfo(phrase, info);
    return 0;
}
