// Navigation over a project (the IKelmAnalyze slots): the positions of the book in one
// sequence (head, each section, the marks and the audio of each phrase, end), the walks,
// skips and jumps over them, and what a position tells: times, pages, headings, texts and
// the book's title information.
//
// The cursor (m_Nav, lib/book/NavCursor.h) names one position of the sequence. Every slot reads the cursor's records afresh, so an edit of them (a mark, a time) is
// seen at once; only the position itself is kept.
#include "lib/book/CIntermediateBook.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "lib/book/ImdMessages.h"
#include "platform/Trace.h"

using kelm::book::BookStatus;
using kelm::book::ProjectFiles;
using kelm::platform::CriticalSectionGuard;

namespace {

// The three page attributes in one mask, so that a page stop in StepToStop and a text request in
// GetCharacters treat normal, front and special pages alike.
constexpr DWORD kPageMarks = PHRINFO_PAGE_NORMAL | PHRINFO_PAGE_FRONT | PHRINFO_PAGE_SPECIAL;
constexpr DWORD kPageFrontValue = static_cast<DWORD>(-2);    // GetPageInfo: a front page
constexpr DWORD kPageSpecialValue = static_cast<DWORD>(-1);  // a special page
constexpr DWORD kOutsideSections = static_cast<DWORD>(-3);   // the head or the end

/// How many steps a signed count asks for (INT_MIN included).
int64_t StepsAsked(int count) noexcept
{
    // The count is widened before it is negated: -2147483648 gives 2147483648, which an int cannot
    // hold.
    return count < 0 ? -static_cast<int64_t>(count) : count;
}

/// What GetPageInfo reports for a phrase's page mark; 0 for none.
DWORD PageValue(DWORD flags) noexcept
{
    // An automatic page that has not been numbered yet carries 0 in its number bits, so it reports
    // 0 just as an unmarked phrase does.
    if (flags & IMD_PAGE_NORMAL) return flags & IMD_PAGE_NUMBER_MASK;
    if (flags & IMD_PAGE_FRONT) return kPageFrontValue;
    if (flags & IMD_PAGE_SPECIAL) return kPageSpecialValue;
    return 0;
}

/// The numbers every description of a phrase carries: its section and phrase ids, the low
/// 16 bits of the phrase id in the heading level's place and, on a normal page, the low 16
/// bits of the page number.
void DescribePhraseNumbers(const IMD_SECTION_DATA& section, const IMD_PHRASE_DATA& phrase, CPhraseInfo* info) noexcept
{
    info->m_dwSectionNo = static_cast<DWORD>(section.iOwnID);
    info->m_dwPhraseNo = static_cast<DWORD>(phrase.iOwnID);
    info->m_wHeadingLevel = static_cast<WORD>(phrase.iOwnID & 0xFFFF);
    // On any other phrase the field is left alone, so callers call Delete on the record first.
    if (phrase.dwFlags & IMD_PAGE_NORMAL) info->m_wPageNo = static_cast<WORD>(phrase.dwFlags & 0xFFFF);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The cursor and the sequence of positions

DWORD CIntermediateBook::NavMarks(const IMD_PHRASE_DATA& phrase) const noexcept
{
    // Zero means that the phrase has no marks position at the moment, only its audio. Stepping,
    // stopping and describing all take the marks from here, so a change of m_dwAttrMask changes
    // the sequence itself, and a hidden mark can neither be walked to nor stopped at.
    return PhraseAttribute(phrase) & m_dwAttrMask;
}

// Keeps the records of a finished forward step together with everything that must still be equal
// for CurrentNavPosition to reuse them. It copies the key from m_Nav, so the cursor has to be
// moved to this position before the call. The head and the end are not kept, because finding them
// again takes no record read.
void CIntermediateBook::KeepWalkAhead(const NavPosition& position) noexcept
{
    using Kind = NavPosition::Kind;
    m_WalkAhead.valid = position.kind == Kind::Section || position.kind == Kind::Marks || position.kind == Kind::Audio;
    if (!m_WalkAhead.valid) return;
    m_WalkAhead.generation = m_Files.Generation();
    m_WalkAhead.attribute = m_Nav.at.dwAttribute;
    m_WalkAhead.reported = m_Nav.reported;
    m_WalkAhead.sectionId = m_Nav.at.section.iOwnID;
    m_WalkAhead.phraseId = m_Nav.at.phrase.iOwnID;
    m_WalkAhead.attrMask = m_dwAttrMask;
    m_WalkAhead.maxPhraseMills = m_dwMaxPhraseMills;
    m_WalkAhead.position = position;
}

// Rebuilds the full position from the little the cursor stores. The attribute bits are tested from
// the outside in: head, end, section start, then phrase. Only the last two need records, and a
// deleted or unreadable record fails here before any caller moves.
BookStatus CIntermediateBook::CurrentNavPosition(NavPosition& position)
{
    using Kind = NavPosition::Kind;
    // A walk's next step starts where the last one left the cursor: the records it read
    // then are what reading them again would give (the same bytes, repaired alike).
    const WalkAhead& ahead = m_WalkAhead;
    // Each part of the key covers another way for the kept records to go out of date: another file
    // generation, a cursor moved by a jump or skip, a changed attribute mask or a changed phrase
    // length limit. One difference is enough to fall through to the reads below.
    if (ahead.valid && ahead.generation == m_Files.Generation() && ahead.attribute == m_Nav.at.dwAttribute &&
        ahead.reported == m_Nav.reported && ahead.sectionId == m_Nav.at.section.iOwnID &&
        ahead.phraseId == m_Nav.at.phrase.iOwnID && ahead.attrMask == m_dwAttrMask &&
        ahead.maxPhraseMills == m_dwMaxPhraseMills) {
        position = ahead.position;
        // The record ids an error report names, as the reads would have left them.
        m_iLastSectionID = ahead.sectionId;
        // At a section start no phrase would have been read, so the last phrase id stays as it
        // was.
        if (position.kind != Kind::Section) m_iLastPhraseID = ahead.phraseId;
        return BookStatus::Ok;
    }
    // A fresh NavPosition stands at the head, which is why the head case below returns without
    // setting a kind.
    position = NavPosition{};
    const DWORD attribute = m_Nav.at.dwAttribute;
    if (attribute & PHRINFO_HEAD) return BookStatus::Ok;
    if (attribute & PHRINFO_TAIL) {
        position.kind = Kind::Tail;
        return BookStatus::Ok;
    }
    if (const BookStatus status = LoadSection(m_Nav.at.section.iOwnID, position.section); status != BookStatus::Ok)
        return status;
    if (attribute & PHRINFO_SECTION) {
        position.kind = Kind::Section;
        return BookStatus::Ok;
    }
    if (const BookStatus status = LoadPhrase(m_Nav.at.phrase.iOwnID, position.phrase); status != BookStatus::Ok)
        return status;
    // SetNavPosition passes ToPhrase two equal values for an audio position, but leaves
    // PHRINFO_AUDIO out of the second one for a marks position. Equality therefore tells the two
    // stops on the same phrase apart.
    position.kind = m_Nav.reported == attribute ? Kind::Audio : Kind::Marks;
    return BookStatus::Ok;
}

// Moves the cursor but carries its direction over, whatever the move itself does to it. A caller
// that wants a new direction has to set it after this call, as WalkOneStep, SkipToStops and
// JumpPage do.
void CIntermediateBook::SetNavPosition(const NavPosition& position) noexcept
{
    using Kind = NavPosition::Kind;
    const int direction = m_Nav.direction;
    switch (position.kind) {
    case Kind::Head:
        m_Nav.ToHead();
        break;
    case Kind::Tail:
        m_Nav.ToTail();
        break;
    case Kind::Section:
        m_Nav.ToSection(position.section);
        break;
    case Kind::Marks:
    case Kind::Audio: {
        // The marks are worked out again under the mask in force now, so the attribute stored in
        // the cursor matches what NavMarks will say at the next step.
        const DWORD marks = NavMarks(position.phrase);
        m_Nav.ToPhrase(position.section, position.phrase, PHRINFO_AUDIO | marks,
                       position.kind == Kind::Audio ? PHRINFO_AUDIO | marks : marks);
        break;
    }
    }
    m_Nav.direction = direction;
}

// Builds the position at a phrase. With marksFirst, as in a forward walk, it stands on the marks
// if any are shown, otherwise on the audio. Without it, as when a walk comes from behind, it
// stands on the audio, the phrase's last stop. The record is read into a local first, so a failed
// read leaves the position unchanged.
BookStatus CIntermediateBook::PhrasePosition(const IMD_SECTION_DATA& section, int phraseId, bool marksFirst,
                                             NavPosition& position)
{
    IMD_PHRASE_DATA phrase{};
    if (const BookStatus status = LoadPhrase(phraseId, phrase); status != BookStatus::Ok) return status;
    // Callers often pass position.section itself as the section, which makes this a
    // self-assignment. Clearing the position before this line would wipe the section they passed.
    position.section = section;
    position.phrase = phrase;
    position.kind = marksFirst && NavMarks(phrase) != 0 ? NavPosition::Kind::Marks : NavPosition::Kind::Audio;
    return BookStatus::Ok;
}

// The last stop inside a section is the audio of its last phrase. A section without phrases has
// only its start, so start and end are the same position.
BookStatus CIntermediateBook::SectionEnd(const IMD_SECTION_DATA& section, NavPosition& position)
{
    if (section.iLastPhrID > 0) return PhrasePosition(section, section.iLastPhrID, false, position);
    position.kind = NavPosition::Kind::Section;
    position.section = section;
    position.phrase = IMD_PHRASE_DATA{};
    return BookStatus::Ok;
}

bool CIntermediateBook::AtWalkEnd(const NavPosition& position, bool forward) noexcept
{
    return position.kind == (forward ? NavPosition::Kind::Tail : NavPosition::Kind::Head);
}

// Moves one place forward. With section 1 holding phrase 1 (a shown group mark) and phrase 2 (no
// marks), followed by an empty section 2, the sequence is head, section 1, marks of 1, audio of 1,
// audio of 2, section 2, end. When a read fails the position keeps its old value.
BookStatus CIntermediateBook::NextNavPosition(NavPosition& position)
{
    using Kind = NavPosition::Kind;
    // An id of 0 or less ends the chain and gives the end of the book. The id comes by value,
    // because callers take it from the position that is overwritten here.
    auto nextSection = [&](int id) {
        if (id <= 0) {
            position = NavPosition{};
            position.kind = Kind::Tail;
            return BookStatus::Ok;
        }
        IMD_SECTION_DATA section{};
        if (const BookStatus status = LoadSection(id, section); status != BookStatus::Ok) return status;
        position.kind = Kind::Section;
        position.section = section;
        position.phrase = IMD_PHRASE_DATA{};
        return BookStatus::Ok;
    };
    switch (position.kind) {
    case Kind::Head:
        return nextSection(m_Header.iFirstSecID);
    case Kind::Section:
        if (position.section.iFirstPhrID > 0)
            return PhrasePosition(position.section, position.section.iFirstPhrID, true, position);
        // An empty section has no phrase stops, so its start is followed directly by the next
        // section.
        return nextSection(position.section.iNextID);
    case Kind::Marks:
        position.kind = Kind::Audio;
        return BookStatus::Ok;
    case Kind::Audio:
        if (position.phrase.iNextID > 0) return PhrasePosition(position.section, position.phrase.iNextID, true, position);
        return nextSection(position.section.iNextID);
    case Kind::Tail:
        break;
    }
    return BookStatus::Ok;  // the end does not move
}

// The exact reverse of NextNavPosition: a section is entered at its last phrase and a phrase at
// its audio, with the marks after that. Both must be changed together, or walking forward and back
// would no longer visit the same positions.
BookStatus CIntermediateBook::PrevNavPosition(NavPosition& position)
{
    using Kind = NavPosition::Kind;
    auto endOfSection = [&](int id) {
        // The default position is the head, which lies before the first section.
        if (id <= 0) {
            position = NavPosition{};
            return BookStatus::Ok;
        }
        IMD_SECTION_DATA section{};
        if (const BookStatus status = LoadSection(id, section); status != BookStatus::Ok) return status;
        return SectionEnd(section, position);
    };
    // Before the first phrase of a section comes the section's own start, for which the record is
    // already at hand.
    auto beforePhrase = [&]() {
        if (position.phrase.iPrevID > 0)
            return PhrasePosition(position.section, position.phrase.iPrevID, false, position);
        position.kind = Kind::Section;
        position.phrase = IMD_PHRASE_DATA{};
        return BookStatus::Ok;
    };
    switch (position.kind) {
    case Kind::Tail:
        return endOfSection(m_Header.iLastSecID);
    case Kind::Section:
        return endOfSection(position.section.iPrevID);
    case Kind::Audio:
        // The marks stand before the audio of the same phrase. If the mask hides them, the step
        // goes straight to the previous phrase.
        if (NavMarks(position.phrase) != 0) {
            position.kind = Kind::Marks;
            return BookStatus::Ok;
        }
        return beforePhrase();
    case Kind::Marks:
        return beforePhrase();
    case Kind::Head:
        break;
    }
    return BookStatus::Ok;  // the head does not move
}

// Steps the given position until it reaches a stop of the kind asked for, without touching the
// cursor. ranOff is set when the head or the end comes first; the position then stands there and
// is no stop. The starting position is never counted, since a step is taken before the first test.
BookStatus CIntermediateBook::StepToStop(NavPosition& position, bool forward, NavStop stop, bool& ranOff)
{
    using Kind = NavPosition::Kind;
    ranOff = false;
    // Bounded by the number of positions the files can hold (each section, a phrase's
    // marks and its audio, the head and the end), so a looping chain ends.
    for (int steps = SectionRecordCount() + 2 * PhraseRecordCount() + 2; steps > 0; --steps) {
        // Forward, the position moves to the section's end so that the step below leaves the
        // section; backward, it moves to the section's start for the same reason. A forward skip
        // that begins in the middle of such a section is not shortened and passes its phrases one
        // by one.
        if (stop == NavStop::Page && position.section.iMaxPage == -1) {
            // A section without pages is passed whole.
            if (forward && position.kind == Kind::Section) {
                if (const BookStatus status = SectionEnd(position.section, position); status != BookStatus::Ok)
                    return status;
            } else if (!forward && (position.kind == Kind::Marks || position.kind == Kind::Audio)) {
                position.kind = Kind::Section;
                position.phrase = IMD_PHRASE_DATA{};
            }
        }
        // Covers a skip that begins at the end it is heading for. Without it the step would not
        // move, and the loop would run out and report a read error.
        if (AtWalkEnd(position, forward)) {
            ranOff = true;
            return BookStatus::Ok;
        }
        if (const BookStatus status = forward ? NextNavPosition(position) : PrevNavPosition(position);
            status != BookStatus::Ok)
            return status;
        if (position.kind == Kind::Head || position.kind == Kind::Tail) {
            ranOff = true;
            return BookStatus::Ok;
        }
        // Only the marks position can be a mark stop. If the audio counted as well, one marked
        // phrase would stop a skip twice.
        const DWORD marks = position.kind == Kind::Marks ? NavMarks(position.phrase) : 0;
        // A section start also bounds a group, so it stops a group skip whatever the attribute
        // mask shows.
        if (stop == NavStop::Group && (position.kind == Kind::Section || (marks & PHRINFO_GROUP))) return BookStatus::Ok;
        if (stop == NavStop::Page && (marks & kPageMarks)) return BookStatus::Ok;
    }
    return BookStatus::Read;  // more steps than positions: a chain that loops
}

// Makes up to count stops and reports in done how many were reached, negative when going backward.
// Asked for 3 with two stops left, it leaves the cursor at the end of the book with done at 2;
// asked for -3 in the mirrored case, at the head with -2.
BookStatus CIntermediateBook::SkipToStops(int count, NavStop stop, int& done)
{
    done = 0;
    NavPosition position;
    if (const BookStatus status = CurrentNavPosition(position); status != BookStatus::Ok) return status;
    const bool forward = count > 0;
    int stops = 0;
    for (int64_t n = StepsAsked(count); n > 0; --n) {
        bool ranOff = false;
        if (const BookStatus status = StepToStop(position, forward, stop, ranOff); status != BookStatus::Ok)
            return status;
        // The cursor follows after each stop, so if a later read fails it stays on the last stop
        // reached.
        SetNavPosition(position);
        if (ranOff) break;  // ran off the book: the cursor is at its end
        ++stops;
    }
    // 1 stands for forward and 2 for backward. It is set after the loop because SetNavPosition
    // restores the direction it found.
    m_Nav.direction = forward ? 1 : 2;
    done = forward ? stops : -stops;
    return BookStatus::Ok;
}

// ---------------------------------------------------------------------------------------
// Describing positions

void CIntermediateBook::DescribeAudio(const IMD_SECTION_DATA& section, const IMD_PHRASE_DATA& record, DWORD flags,
                                      CPhraseInfo* info)
{
    CString name;
    (void)ReadText(record.dwAudioNameOfs, name);  // "" when unreadable
    // Folder and name are joined without a separator, so m_strAudioDir has to end in one. The path
    // is built in a member that the next description overwrites.
    m_strAudioPath.assign(static_cast<const char*>(m_strAudioDir));
    m_strAudioPath += static_cast<const char*>(name);
    info->SetFilePath(m_strAudioPath.c_str());
    info->m_dwClipBegin = record.dwStart;
    info->m_dwClipEnd = record.dwEnd;
    info->m_dwFlags = flags;
    DescribePhraseNumbers(section, record, info);
}

// Fills the caller's record for any position. A marks position carries only ids, page number and
// flags; the file path and clip times come with the audio position that follows it in the walk.
void CIntermediateBook::DescribePosition(const NavPosition& position, CPhraseInfo* info)
{
    using Kind = NavPosition::Kind;
    info->Delete();
    switch (position.kind) {
    case Kind::Head:
        info->m_dwFlags = PHRINFO_HEAD;
        info->SetFilePath("Head");
        return;
    case Kind::Tail:
        info->m_dwFlags = PHRINFO_TAIL;
        info->SetFilePath("Tail");
        info->m_dwSectionNo = static_cast<DWORD>(-2);
        return;
    case Kind::Section: {
        // Room for the longest id: 8 characters of text, 11 for -2147483648 and the terminator
        // make exactly 20.
        char caption[20];
        std::snprintf(caption, sizeof caption, "Section %d", position.section.iOwnID);
        info->m_dwFlags = PHRINFO_SECTION;
        info->m_wHeadingLevel = static_cast<WORD>(position.section.iLevel);
        info->m_dwSectionNo = static_cast<DWORD>(position.section.iOwnID);
        info->SetFilePath(caption);
        return;
    }
    case Kind::Marks: {
        const DWORD marks = NavMarks(position.phrase);
        if (marks == 0) break;  // its marks were taken away meanwhile: the audio is next
        info->m_dwFlags = marks;
        DescribePhraseNumbers(position.section, position.phrase, info);
        return;
    }
    case Kind::Audio:
        break;
    }
    DescribeAudio(position.section, position.phrase, PHRINFO_AUDIO, info);
}

// ---------------------------------------------------------------------------------------
// Heading levels, skips and jumps

int CIntermediateBook::SetHeadingLevel(int level)
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    // Levels 7 and 8 count only through their mask bits, never through a level asked for.
    if (level >= 1 && level <= m_Totals.maxLevel && level <= 8) m_dwHeadingMask = (1u << level) - 1;
    // The answer is read back from the mask, so a level that was refused returns the one still in
    // force. Level 3 sets the mask to 7 (bits 0 to 2), which reads back as 3. GetHeadingLevel
    // takes the lock a second time, so the lock must allow its owner to enter again.
    int inForce = 0;
    GetHeadingLevel(&inForce, nullptr);
    return inForce;
}

int CIntermediateBook::GetHeadingLevel(int* level, int* maxDepth)
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    // The loop runs upward and the last hit wins, so the highest set bit gives the level: mask
    // 0x3F gives 6. An empty mask reports 1, the same as mask 1.
    int inForce = 1;
    for (int bit = 1; bit < 8; ++bit)
        if (m_dwHeadingMask & (1u << bit)) inForce = bit + 1;
    if (level) *level = inForce;
    if (maxDepth) *maxDepth = m_Totals.maxLevel;
    return 0;
}

// Moves by headings along the section chain alone, without reading a phrase. The switch picks the
// first section that can count for the direction, then the loop counts the sections whose level is
// set in m_dwHeadingMask. The result is signed like the count, and the cursor moves only at the
// very end, so a failed read leaves it in place.
int CIntermediateBook::SkipHeading(int count, int* /*reserved*/)
{
    using Kind = NavPosition::Kind;
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    if (count == 0) return 0;
    NavPosition position;
    if (!KeepError(CurrentNavPosition(position))) return -1;
    const bool forward = count > 0;
    int sectionId = 0;
    switch (position.kind) {
    case Kind::Head:
        sectionId = forward ? m_Header.iFirstSecID : 0;
        break;
    case Kind::Tail:
        sectionId = forward ? 0 : m_Header.iLastSecID;
        break;
    case Kind::Section:
        sectionId = forward ? position.section.iNextID : position.section.iPrevID;
        break;
    case Kind::Marks:
    case Kind::Audio:
        // Backward from inside a section, its own start is the first heading passed.
        sectionId = forward ? position.section.iNextID : position.section.iOwnID;
        break;
    }
    const int64_t wanted = StepsAsked(count);
    int counted = 0;
    for (int steps = SectionRecordCount(); sectionId > 0 && steps > 0; --steps) {
        IMD_SECTION_DATA section{};
        if (!KeepError(LoadSection(sectionId, section))) return -1;
        // The range test comes first because the level is used as a shift count; level 2 tests bit
        // 1. Sections of other levels are passed without being counted.
        if (section.iLevel >= 1 && section.iLevel <= 8 && (m_dwHeadingMask & (1u << (section.iLevel - 1)))) {
            if (++counted == wanted) {
                m_Nav.ToSection(section);
                m_Nav.direction = forward ? 1 : 2;
                return forward ? counted : -counted;
            }
        }
        sectionId = forward ? section.iNextID : section.iPrevID;
    }
    // Fewer headings than asked for: the cursor goes to the end of the book in the direction of
    // travel, and the result is how many were passed. Asked for 5 with two left, the call returns
    // 2. From the head backward or from the end forward it returns 0.
    if (forward)
        m_Nav.ToTail();
    else
        m_Nav.ToHead();
    return forward ? counted : -counted;
}

int CIntermediateBook::SkipGroup(int count, int* /*reserved*/)
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    int done = 0;
    return KeepError(SkipToStops(count, NavStop::Group, done)) ? done : -1;
}

int CIntermediateBook::SkipPage(int count, int* /*reserved*/)
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    // Front and special pages are pages to move to as well as normal ones.
    const IMDBOOK_ITEM_INFO& items = m_Totals.items;
    // Without any page in the book the call is refused and the cursor stays. The skip itself would
    // have walked through the whole book and left the cursor at its end.
    if (items.dwNormalPages + items.dwFrontPages + items.dwSpecialPages == 0) return -1;
    int done = 0;
    return KeepError(SkipToStops(count, NavStop::Page, done)) ? done : -1;
}

// Returns the number asked for on success: 0 for the head, -1 for the end, otherwise the section's
// number. A refused jump gives -1 as well but leaves the cursor where it was.
int CIntermediateBook::JumpHeading(int number)
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    if (number == 0) {
        m_Nav.ToHead();
        return 0;
    }
    if (number == -1) {
        m_Nav.ToTail();
        return -1;
    }
    IMD_SECTION_DATA section{};
    bool found = false;
    if (number < 0 || !KeepError(SectionAt(number, true, section, found)) || !found) return -1;
    m_Nav.ToSection(section);
    return number;
}

// Finds the section first and the phrase second, which works because normal page numbers rise
// along the book. With highest pages of 4, -1 and 9 in three sections, page 7 is looked for only
// in the third, the first one whose highest page reaches it.
int CIntermediateBook::JumpPage(int number)
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    if (number <= 0 || static_cast<DWORD>(number) > m_Header.dwMaxPage) return -1;
    const int phraseRecords = PhraseRecordCount();
    int sectionId = m_Header.iFirstSecID;
    for (int steps = SectionRecordCount(); sectionId > 0 && steps > 0; --steps) {
        IMD_SECTION_DATA section{};
        if (!KeepError(LoadSection(sectionId, section))) return -1;
        if (section.iMaxPage >= number) {
            int phraseId = section.iFirstPhrID;
            for (int k = 0; phraseId > 0 && k < phraseRecords; ++k) {
                NavPosition position;
                // Stands on the marks, so that the next step plays the phrase's audio; if the mask
                // hides the page mark, it stands on the audio itself.
                if (!KeepError(PhrasePosition(section, phraseId, true, position))) return -1;
                const DWORD flags = position.phrase.dwFlags;
                if ((flags & IMD_PAGE_NORMAL) && (flags & IMD_PAGE_NUMBER_MASK) == static_cast<DWORD>(number)) {
                    SetNavPosition(position);
                    m_Nav.direction = 1;
                    return number;
                }
                phraseId = position.phrase.iNextID;
            }
            // Later sections hold only higher numbers, so a page that is not here is nowhere in
            // the book.
            return -1;
        }
        sectionId = section.iNextID;
    }
    return -1;
}

int CIntermediateBook::JumpToHead()
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    m_Nav.ToHead();
    return 0;
}

int CIntermediateBook::JumpToTail()
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    m_Nav.ToTail();
    return 0;
}

int CIntermediateBook::JumpToEffectiveHead()
{
    return JumpToHead();
}

int CIntermediateBook::JumpToEffectiveTail()
{
    return JumpToTail();
}

// ---------------------------------------------------------------------------------------
// The walk

int CIntermediateBook::SetCurPhrase(CPhraseInfo* phrase)
{
    using Kind = NavPosition::Kind;
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0 || phrase == nullptr) return -1;
    // The ends are handled before any record is loaded, since their section number names no
    // section: DescribePosition gives the end -2.
    if (phrase->m_dwFlags & PHRINFO_TAIL) {
        m_Nav.ToTail();
        return 0;
    }
    if (phrase->m_dwFlags & PHRINFO_HEAD) {
        m_Nav.ToHead();
        return 0;
    }
    const int sectionId = static_cast<int>(phrase->m_dwSectionNo);
    NavPosition position;
    if (!KeepError(LoadSection(sectionId, position.section))) return -1;
    if (phrase->m_dwFlags & PHRINFO_SECTION) {
        m_Nav.ToSection(position.section);
        return 0;
    }
    // Phrase number 0 asks for the first phrase of the section. An empty section has none and is
    // refused as a deleted phrase.
    int phraseId = static_cast<int>(phrase->m_dwPhraseNo);
    if (phraseId == 0) {
        if (!KeepError(position.section.iFirstPhrID > 0 ? BookStatus::Ok : BookStatus::DeletedPhrase)) return -1;
        phraseId = position.section.iFirstPhrID;
    }
    if (!KeepError(PhrasePosition(position.section, phraseId, false, position))) return -1;
    // A phrase of another section: the cursor's walk would leave its section.
    if (!KeepError(PhraseInSection(position.section, phraseId) ? BookStatus::Ok : BookStatus::DeletedPhrase))
        return -1;
    // A record that reports marks stands on them; any other stands after the audio.
    if (phrase->m_dwFlags & NavMarks(position.phrase)) position.kind = Kind::Marks;
    // Tells the caller which phrase a 0 turned into. It is written after all checks, so a refused
    // call leaves the caller's record as it was.
    phrase->m_dwPhraseNo = static_cast<DWORD>(phraseId);
    SetNavPosition(position);
    return 0;
}

int CIntermediateBook::GetCurPhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0 || phrase == nullptr) return -1;
    NavPosition position;
    if (!KeepError(CurrentNavPosition(position))) return -1;
    DescribePosition(position, phrase);
    return 0;
}

// One step of the walk: find the position, move it, store it in the cursor, then describe it.
// Arriving at the end is a normal step that gets a description; only the call after that finds the
// cursor already there and sets atEnd, leaving the caller's record untouched.
BookStatus CIntermediateBook::WalkOneStep(CPhraseInfo* phrase, bool forward, bool& atEnd)
{
    atEnd = false;
    NavPosition position;
    if (const BookStatus status = CurrentNavPosition(position); status != BookStatus::Ok) return status;
    if (AtWalkEnd(position, forward)) {
        atEnd = true;
        return BookStatus::Ok;
    }
    if (const BookStatus status = forward ? NextNavPosition(position) : PrevNavPosition(position);
        status != BookStatus::Ok)
        return status;
    // The cursor is moved before KeepWalkAhead runs, because that copies its key from the cursor.
    // In the other order the kept records would be filed under the previous position.
    SetNavPosition(position);
    m_Nav.direction = forward ? 1 : 2;
    // Only a forward walk reuses its records. A backward step drops whatever was kept.
    if (forward)
        KeepWalkAhead(position);
    else
        m_WalkAhead.valid = false;
    DescribePosition(position, phrase);
    return BookStatus::Ok;
}

int CIntermediateBook::GetNextPhrase(CPhraseInfo* phrase)
{
    // The step's reads (the change check, its records and names) take the lock no
    // second time.
    ProjectFiles::Holding lock(m_Files);
    bool atEnd = false;
    if (!KeepError(BeginCall(Access::Step)) || phrase == nullptr || !KeepError(WalkOneStep(phrase, true, atEnd)))
        return -1;
    // -2 means that the walk was already at the end before this call; -1 is a refused call or a
    // failed read. The step that reaches the end still returns 0.
    return atEnd ? -2 : 0;
}

int CIntermediateBook::GetPrevPhrase(CPhraseInfo* phrase)
{
    ProjectFiles::Holding lock(m_Files);
    bool atEnd = false;
    if (!KeepError(BeginCall(Access::Step)) || phrase == nullptr || !KeepError(WalkOneStep(phrase, false, atEnd)))
        return -1;
    return atEnd ? -2 : 0;
}

int CIntermediateBook::GetTitlePhrase(CPhraseInfo* phrase)
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0 || phrase == nullptr) return -1;
    // Read afresh every time: any edit of the first section or its first phrase (a new
    // time, a division, a removal, another audio file) shows at once.
    IMD_SECTION_DATA section{};
    IMD_PHRASE_DATA first{};
    // The conditions depend on their order: the section has to be loaded before its first phrase
    // id means anything. The cursor is neither used nor moved.
    if (m_Header.iFirstSecID > 0 && KeepError(LoadSection(m_Header.iFirstSecID, section)) &&
        section.iFirstPhrID > 0 && KeepError(LoadPhrase(section.iFirstPhrID, first))) {
        phrase->Delete();
        DescribeAudio(section, first, PHRINFO_TITLE, phrase);
        return 0;
    }
    kelm::platform::TraceFormat("[[ No phrase ]]%s", static_cast<const char*>(m_strNccPath));
    return -1;
}

// Describes the first phrase of the section the cursor is in, whichever phrase it stands on, and
// leaves the cursor alone. At the head or the end there is no section, so that position itself is
// described.
int CIntermediateBook::GetHeadingPhrase(CPhraseInfo* phrase)
{
    using Kind = NavPosition::Kind;
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0 || phrase == nullptr) return -1;
    NavPosition position;
    if (!KeepError(CurrentNavPosition(position))) return -1;
    if (position.kind == Kind::Head || position.kind == Kind::Tail) {
        DescribePosition(position, phrase);
        return 0;
    }
    IMD_PHRASE_DATA first{};
    const int firstId = position.section.iFirstPhrID;
    // A section without phrases has no heading audio and is refused as a deleted phrase.
    if (!KeepError(firstId > 0 ? LoadPhrase(firstId, first) : BookStatus::DeletedPhrase)) return -1;
    phrase->Delete();
    DescribeAudio(position.section, first, PHRINFO_HEADING, phrase);
    return 0;
}

// ---------------------------------------------------------------------------------------
// What a position tells

int CIntermediateBook::GetHeadingInfo(IPA_HEADING_INFO* info, CPhraseInfo* phrase)
{
    ProjectFiles::Holding lock(m_Files);
    if (!KeepError(BeginCall(Access::Step)) || info == nullptr || phrase == nullptr) return -1;
    // The head and the end belong to no section, so there is no heading to report.
    if (phrase->m_dwFlags & PHRINFO_ENDS_MASK) return -1;
    const int sectionId = static_cast<int>(phrase->m_dwSectionNo);
    IMD_SECTION_DATA section{};
    if (!KeepError(LoadSection(sectionId, section))) return -1;
    (void)ReadText(section.dwHeadingOfs, info->strCaption);  // "" when unreadable
    info->dwDuration = section.dwDuration;
    info->dwPhraseCount = section.dwPhraseCount;
    info->dwLevel = static_cast<DWORD>(section.iLevel);
    // The stored elapsed time when it can be brought up to date, else the sum of the
    // durations before the section (a read-only book). A read-only book cannot change, so
    // a walk through it carries the sum from one section to the next instead of adding up
    // the chain from its start at every heading.
    DWORD start = 0;
    // The section is loaded a second time because UpdateElapsedTimes may just have rewritten its
    // elapsed time; the copy read above can still hold the old value.
    if (m_bEditable && UpdateElapsedTimes() == BookStatus::Ok && LoadSection(sectionId, section) == BookStatus::Ok) {
        start = section.dwElapsed;
    } else if (!m_bEditable && m_LastStart.sectionId != 0 && m_LastStart.sectionId == sectionId) {
        start = m_LastStart.start;
    } else if (!m_bEditable && m_LastStart.sectionId != 0 && m_LastStart.sectionId == section.iPrevID) {
        // If the section before started at 60000 and lasts 15000, this one starts at 75000. The
        // test for 0 matters for the first section: its previous id is 0 and would otherwise match
        // an empty m_LastStart.
        start = m_LastStart.start + m_LastStart.duration;
    } else {
        // Phrase id 0 asks for the start of the section. The status is dropped, so a sum that
        // cannot be made does not cost the caller the other fields.
        DWORD inSection = 0;
        (void)ElapsedBefore(sectionId, 0, start, inSection);
    }
    if (!m_bEditable) m_LastStart = {sectionId, start, section.dwDuration};
    info->dwStartMills = start;
    return 0;
}

int CIntermediateBook::GetHeadingInfo(DWORD* current, DWORD* count)
{
    using Kind = NavPosition::Kind;
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    const DWORD sections = m_Header.dwSectionCount;
    NavPosition position;
    if (!KeepError(CurrentNavPosition(position))) return -1;
    DWORD index = 0;
    // The head reports 0 and the end the full section count; only a position inside a section
    // needs its place in the chain looked up.
    if (position.kind == Kind::Tail)
        index = sections;
    else if (position.kind != Kind::Head)
        index = static_cast<DWORD>(GetSecSequenceFromID(position.section.iOwnID));
    if (current) *current = index;
    if (count) *count = sections;
    return 0;
}

int CIntermediateBook::GetCurHeadingLevel(DWORD* level)
{
    using Kind = NavPosition::Kind;
    // Cleared before the checks, so a refused call and a cursor at the head or the end leave 0
    // rather than the caller's old value.
    if (level) *level = 0;
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    NavPosition position;
    if (!KeepError(CurrentNavPosition(position))) return -1;
    if (position.kind == Kind::Head || position.kind == Kind::Tail) return -1;
    if (level) *level = static_cast<DWORD>(position.section.iLevel);
    return 0;
}

// The counts come straight from the header and the running totals. Only the current page needs a
// search: the last page mark at or before the cursor, first in its own section and then backward
// through earlier ones. A caller that passes null for current saves that search and every record
// read.
int CIntermediateBook::GetPageInfo(DWORD* current, DWORD* maxPage, DWORD* front, DWORD* special, DWORD* count)
{
    using Kind = NavPosition::Kind;
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    if (maxPage) *maxPage = m_Header.dwMaxPage;
    if (front) *front = m_Totals.items.dwFrontPages;
    if (special) *special = m_Totals.items.dwSpecialPages;
    if (count) *count = m_Totals.items.dwNormalPages;
    if (current == nullptr) return 0;
    NavPosition position;
    if (!KeepError(CurrentNavPosition(position))) return -1;
    if (position.kind == Kind::Head || position.kind == Kind::Tail) {
        *current = kOutsideSections;
        return 0;
    }
    // The last page mark of a section's chain, up to stopId (0: the whole chain).
    const int phraseRecords = PhraseRecordCount();
    // Walks forward and lets each later page mark replace the earlier one, since the last one
    // wins. The test for stopId comes after the mark is taken, so a page that begins at the
    // cursor's own phrase counts as the current page.
    auto lastPageIn = [&](const IMD_SECTION_DATA& section, int stopId, DWORD& flags) {
        flags = 0;
        int phraseId = section.iFirstPhrID;
        for (int k = 0; phraseId > 0 && k < phraseRecords; ++k) {
            IMD_PHRASE_DATA phrase{};
            if (const BookStatus status = LoadPhrase(phraseId, phrase); status != BookStatus::Ok) return status;
            if (phrase.dwFlags & IMD_PAGE_KIND_MASK) flags = phrase.dwFlags;
            if (phraseId == stopId) break;
            phraseId = phrase.iNextID;
        }
        return BookStatus::Ok;
    };
    DWORD flags = 0;
    // At a section start none of its phrases has been reached, so its own pages do not count yet
    // and the search begins with the section before.
    if (position.kind != Kind::Section && !KeepError(lastPageIn(position.section, position.phrase.iOwnID, flags)))
        return -1;
    int sectionId = position.section.iPrevID;
    // Stops at the first section, going back, that yields a mark. If none does, flags stays 0 and
    // the current page is reported as 0.
    for (int steps = SectionRecordCount(); flags == 0 && sectionId > 0 && steps > 0; --steps) {
        IMD_SECTION_DATA section{};
        if (!KeepError(LoadSection(sectionId, section))) return -1;
        if (section.iMaxPage != -1 && !KeepError(lastPageIn(section, 0, flags))) return -1;
        sectionId = section.iPrevID;
    }
    *current = PageValue(flags);
    return 0;
}

int CIntermediateBook::CheckExistPage(DWORD page, int* exists)
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (exists) *exists = 0;
    if (!KeepError(m_bOpen ? BookStatus::Ok : BookStatus::NotOpen)) return -1;
    if (page == 0 || page > IMD_PAGE_NUMBER_MASK) return 0;  // no normal page has it
    const int phraseRecords = PhraseRecordCount();
    int sectionId = m_Header.iFirstSecID;
    for (int steps = SectionRecordCount(); sectionId > 0 && steps > 0; --steps) {
        IMD_SECTION_DATA section{};
        if (!KeepError(LoadSection(sectionId, section))) return -1;
        // As in JumpPage, rising numbers let the first section that reaches the page decide alone.
        // With highest pages 4 and 9, page 6 can only be in the second section. The cast keeps its
        // value because the page was limited to the number mask above.
        if (section.iMaxPage >= static_cast<int>(page)) {
            // The section's highest page belongs to one of its phrases, so an exact match needs no
            // phrase read.
            bool found = section.iMaxPage == static_cast<int>(page);
            int phraseId = section.iFirstPhrID;
            for (int k = 0; !found && phraseId > 0 && k < phraseRecords; ++k) {
                IMD_PHRASE_DATA phrase{};
                if (!KeepError(LoadPhrase(phraseId, phrase))) return -1;
                found = (phrase.dwFlags & IMD_PAGE_NORMAL) && (phrase.dwFlags & IMD_PAGE_NUMBER_MASK) == page;
                phraseId = phrase.iNextID;
            }
            if (exists) *exists = found ? 1 : 0;
            return 0;
        }
        sectionId = section.iNextID;
    }
    return 0;
}

int CIntermediateBook::GetTimeInfo(DWORD* elapsed, DWORD* total, DWORD* inHeading, DWORD* headingLength)
{
    using Kind = NavPosition::Kind;
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    NavPosition position;
    if (!KeepError(CurrentNavPosition(position))) return -1;
    const DWORD totalMs = m_Totals.items.dwTotalTime;
    DWORD fromStart = 0;
    DWORD inSection = 0;
    DWORD length = 0;
    // At the end all of the time has elapsed and no section is current, so the two section values
    // stay 0. At the head all but the total are 0.
    if (position.kind == Kind::Tail) {
        fromStart = totalMs;
    } else if (position.kind != Kind::Head) {
        // Phrase id 0 asks for the time at the section's start. The marks and the audio of one
        // phrase give the same time.
        const int phraseId = position.kind == Kind::Section ? 0 : position.phrase.iOwnID;
        if (!KeepError(ElapsedBefore(position.section.iOwnID, phraseId, fromStart, inSection))) return -1;
        length = position.section.dwDuration;
    }
    if (elapsed) *elapsed = fromStart;
    if (total) *total = totalMs;
    if (inHeading) *inHeading = inSection;
    if (headingLength) *headingLength = length;
    return 0;
}

int CIntermediateBook::GetVolumeInfo(int* volume, int* volumes)
{
    // A closed project, like any book that is no volume of a set, answers 0 and 0.
    CriticalSectionGuard lock(m_Files.Lock());
    const bool open = m_bOpen;
    // The header holds unsigned values. The limit keeps a large one from turning negative in the
    // int: 0x80000000 is reported as 0x7FFFFFFF.
    if (volume) *volume = open ? static_cast<int>(std::min<DWORD>(m_Header.dwVolume, 0x7FFFFFFF)) : 0;
    if (volumes) *volumes = open ? static_cast<int>(std::min<DWORD>(m_Header.dwVolumes, 0x7FFFFFFF)) : 0;
    return 0;
}

// A project answers only for itself: the title information of another book is refused.
int CIntermediateBook::GetTitleInfo(const char* /*path*/, IPA_TITLE_INFO* /*info*/)
{
    return -1;
}

int CIntermediateBook::GetTitleInfo(IPA_TITLE_INFO* info)
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0 || info == nullptr) return -1;
    *info = IPA_TITLE_INFO{};
    IMDBOOK_PRJ_INFO project;
    if (GetProjectInfo(&project) != 0) return -1;
    info->strTitle = project.strTitle;
    info->strAuthor = project.strAuthor;
    info->strSource = project.strSource;
    info->strPublisher = project.strPublisher;
    info->strLanguage = project.strLanguage;
    info->strCharset = project.strCharset;
    info->strIdentifier = project.strIdentifier;
    info->strNarrator = project.strNarrator;
    info->strGenre = project.strGenre;
    info->strGenreScheme = project.strGenreScheme;
    info->strProducer = project.strProducer;
    const IMDBOOK_ITEM_INFO& items = m_Totals.items;
    info->dwMaxDepth = static_cast<DWORD>(m_Totals.maxLevel);
    info->dwMaxPageNormal = m_Header.dwMaxPage;
    info->dwPageNormal = items.dwNormalPages;
    info->dwPageFront = items.dwFrontPages;
    info->dwPageSpecial = items.dwSpecialPages;
    uint64_t nccSize = 0;
    // If the size cannot be read, the field keeps its cleared value and the call goes on. The
    // field takes only the low 32 bits of the size.
    if (m_Files.FileSize(m_Files.m_hNccFile.Get(), &nccSize)) info->dwNavFileSize = static_cast<DWORD>(nccSize);
    // Each section, group start and page counts as one item: 10 sections, 3 group starts, 20
    // normal, 2 front pages and 1 special page give 36.
    info->dwTocItems = m_Header.dwSectionCount + items.dwGroupStarts + items.dwNormalPages + items.dwFrontPages +
                       items.dwSpecialPages;
    info->dwTotalMills = items.dwTotalTime;
    (void)GetNccCreatationFileTime(&info->dwCreateTimeHigh, &info->dwCreateTimeLow);
    return 0;
}

const char* CIntermediateBook::GetCharacters(CPhraseInfo* phrase)
{
    ProjectFiles::Holding lock(m_Files);
    // The returned text lies in this member, so it holds only until the next call that changes it.
    // It is emptied first, so that each early return below gives an empty text and not that of the
    // previous call.
    m_strCharacters.Empty();
    if (!KeepError(BeginCall(Access::Step)) || phrase == nullptr) return m_strCharacters;
    const DWORD flags = phrase->m_dwFlags;
    if (flags & PHRINFO_TITLE) {
        (void)GetTextFromTable(m_strCharacters, m_Header.dwTitleOfs);
        return m_strCharacters;
    }
    if (flags & PHRINFO_SECTION) {
        IMD_SECTION_DATA section{};
        if (KeepError(LoadSection(static_cast<int>(phrase->m_dwSectionNo), section)))
            (void)GetTextFromTable(m_strCharacters, section.dwHeadingOfs);
        return m_strCharacters;
    }
    // The head, the end and a phrase that reports only a group mark have no text of their own.
    if ((flags & (kPageMarks | PHRINFO_AUDIO | PHRINFO_HEADING)) == 0) return m_strCharacters;
    IMD_PHRASE_DATA record{};
    if (!KeepError(LoadPhrase(static_cast<int>(phrase->m_dwPhraseNo), record))) return m_strCharacters;
    // The caller's flags say that a page was reported, but the record as it is now decides which
    // text it has. Normal page 12 gives "12", a front or special page its stored label, and a mark
    // removed meanwhile an empty text. Audio and heading descriptions give the audio file name.
    if (flags & kPageMarks) {
        if (record.dwFlags & IMD_PAGE_NORMAL)
            m_strCharacters.Format("%d", static_cast<int>(record.dwFlags & IMD_PAGE_NUMBER_MASK));
        else if (record.dwFlags & (IMD_PAGE_FRONT | IMD_PAGE_SPECIAL))
            (void)GetTextFromTable(m_strCharacters, record.dwPageTextOfs);
    } else {
        (void)GetTextFromTable(m_strCharacters, record.dwAudioNameOfs);
    }
    return m_strCharacters;
}

int CIntermediateBook::GetPhraseAbsolutePos(CPhraseInfo* phrase, IPA_PHRASE_ABS_POS* pos)
{
    if (phrase == nullptr || pos == nullptr) return -1;
    // The ends are answered from the flags alone, even for a closed project. Their values, 0 and
    // 0xFFFFFFFF, sort before and after the position of every phrase, so positions can be compared
    // directly.
    if (phrase->m_dwFlags & PHRINFO_HEAD) {
        pos->dwSectionPos = pos->dwPhrasePos = 0;
        return 0;
    }
    if (phrase->m_dwFlags & PHRINFO_TAIL) {
        pos->dwSectionPos = pos->dwPhrasePos = 0xFFFFFFFFu;
        return 0;
    }
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(0) != 0) return -1;
    const int sectionId = static_cast<int>(phrase->m_dwSectionNo);
    const int sectionPos = GetSecSequenceFromID(sectionId);
    if (sectionPos <= 0) return -1;
    int phrasePos = 0;
    // A section start keeps phrase position 0, as does a description without a phrase number.
    if ((phrase->m_dwFlags & PHRINFO_SECTION) == 0 && phrase->m_dwPhraseNo != 0) {
        phrasePos = GetPhrSequenceFromID(sectionId, static_cast<int>(phrase->m_dwPhraseNo));
        if (phrasePos < 0) return -1;
    }
    pos->dwSectionPos = static_cast<DWORD>(sectionPos);
    pos->dwPhrasePos = static_cast<DWORD>(phrasePos);
    return 0;
}

int CIntermediateBook::GetNccCreatationFileTime(DWORD* high, DWORD* low)
{
    CriticalSectionGuard lock(m_Files.Lock());
    // Cleared before the checks, because GetTitleInfo ignores the result and passes on whatever
    // these hold.
    if (high) *high = 0;
    if (low) *low = 0;
    if (!KeepError(m_bOpen && m_Files.m_hNccFile ? BookStatus::Ok : BookStatus::NotOpen)) return -1;
    FILETIME created{};
    if (!GetFileTime(m_Files.m_hNccFile.Get(), &created, nullptr, nullptr)) return -1;
    if (high) *high = created.dwHighDateTime;
    if (low) *low = created.dwLowDateTime;
    return 0;
}

int CIntermediateBook::GetGroupInfo(DWORD* count)
{
    CriticalSectionGuard lock(m_Files.Lock());
    // Answers from the running total without checking that a project is open, and returns 0 in
    // every case.
    if (count) *count = m_Totals.items.dwGroupStarts;
    return 0;
}

// ---------------------------------------------------------------------------------------
// Elapsed times

int CIntermediateBook::ModifyEllapsedMills()
{
    CriticalSectionGuard lock(m_Files.Lock());
    if (FirstCheckState(1) != 0) return -1;
    return KeepError(UpdateElapsedTimes()) ? 0 : -1;
}

// Gives each section the sum of the durations before it, in one pass along the chain. Durations of
// 5000, 3000 and 4000 give elapsed times of 0, 5000 and 8000. A failed read or write returns with
// the stale flag still set, so the next call starts over from the first section.
BookStatus CIntermediateBook::UpdateElapsedTimes()
{
    if (!m_bElapsedStale) return BookStatus::Ok;
    DWORD elapsed = 0;
    int sectionId = m_Header.iFirstSecID;
    for (int steps = SectionRecordCount(); sectionId > 0 && steps > 0; --steps) {
        IMD_SECTION_DATA section{};
        if (const BookStatus status = LoadSection(sectionId, section); status != BookStatus::Ok) return status;
        // Only records whose time really changes are written, so a late edit leaves the sections
        // before it untouched on disk.
        if (section.dwElapsed != elapsed) {
            section.dwElapsed = elapsed;
            if (const BookStatus status = StoreSection(sectionId, section); status != BookStatus::Ok) return status;
        }
        // Added after the store, since a section's own duration counts only for the sections
        // behind it.
        elapsed += section.dwDuration;
        sectionId = section.iNextID;
    }
    m_bElapsedStale = false;  // the writes above marked them stale again
    return BookStatus::Ok;
}
