/*
 * Adds up playing time phrase by phrase through a whole book and writes each side end back into
 * the phrases' mark words. Both public layouts share one walk and differ in who decides where a
 * side ends: the marks found in the book, or the time left on the side. The settings, the title
 * and the guide times must be in place first, because every side starts from the overhead they
 * give. The walk's state passes through a side change at each end and is turned into the counts or
 * an error code once the book is finished. A length problem is noted and the walk goes on, while a
 * mark that cannot be written stops it at once.
 */
#include "app/dialogs/CTapeLayout.h"

#include <algorithm>

#include "app/shellbase/CMyBook.h"
#include "app/shellbase/PhraseBits.h"
#include "app/shellbase/Settings.h"
#include "lib/book/CPhraseInfo.h"
#include "platform/Trace.h"

namespace reg = kelm::shell::reg;

namespace {

constexpr kelm::platform::TraceTag kTrace("TapeLayout");

constexpr int kDefaultTapeMinutes = 120;
constexpr int kDefaultSilenceSeconds = 10;
constexpr int kMaxTapeMinutes = 240;
// A mark word no one ever wrote.
constexpr DWORD kMarkNeverSet = 0xCCCCCCCCu;

// A stored value above 0x7FFFFFFF turns negative in the cast, so the range check that follows
// rejects it like any other bad value.
int ReadInt(const char* name, int fallback)
{
    return static_cast<int>(ReadUserRegDword(name, static_cast<DWORD>(fallback)));
}

/// `value` when it lies in [low, high]; else `fallback`, traced.
int InRangeOr(const char* name, int value, int low, int high, int fallback)
{
    if (value >= low && value <= high) return value;
    kTrace("%s %d is outside %d-%d: %d is used", name, value, low, high, fallback);
    return fallback;
}

// Clamped rather than masked, so an oversized time stays at the maximum and cannot spill into bits
// 30 and 31, which carry the side and the side end.
DWORD MarkTime(LONGLONG ms) noexcept
{
    return static_cast<DWORD>(std::clamp<LONGLONG>(ms, 0, MARK_VALUE_MASK));
}

}  // namespace

/// The state of one walk over the book.
struct CTapeLayout::Walk {
    bool sideA = true;
    DWORD aCount = 0, bCount = 0;
    ULONGLONG aSum = 0, bSum = 0;
    // Both problems are remembered side by side, each with its first phrase only, so the walk can
    // go on and the choice between them is left to Finish.
    bool tooLong = false, over = false;
    int tooLongPhrase = 0, overPhrase = 0;
    LONGLONG runningMs = 0;
    bool first = true;
    bool sideHasPhrase = false;  // a side ends only after a phrase of its own
    int lastPhrase = 0;
    DWORD lastMark = 0;  // the last phrase's mark as read, never-set read as 0

    void TooLong(int phraseId)
    {
        if (!tooLong) tooLong = true, tooLongPhrase = phraseId;
    }
    void Over(int phraseId)
    {
        if (!over) over = true, overPhrase = phraseId;
    }
};

void CTapeLayout::LoadSettings()
{
    m_iTapeSize = InRangeOr(reg::kTapeSize, ReadInt(reg::kTapeSize, kDefaultTapeMinutes), 1, kMaxTapeMinutes,
                            kDefaultTapeMinutes);
    // The tape size has to be settled before this, since it bounds the silences: 120 minutes give
    // 3,600 seconds for a side.
    const int sideSeconds = m_iTapeSize * 60 / 2;
    const auto silence = [sideSeconds](const char* name) {
        return InRangeOr(name, ReadInt(name, kDefaultSilenceSeconds), 0, sideSeconds, kDefaultSilenceSeconds);
    };
    m_iNoVocA1 = silence(reg::kTapeNoVocA1);
    m_iNoVocA2 = silence(reg::kTapeNoVocA2);
    m_iNoVocB1 = silence(reg::kTapeNoVocB1);
    m_iNoVocB2 = silence(reg::kTapeNoVocB2);
    // The settings store "on" while the members hold "off", so the test is inverted: an absent
    // value reads as 1 and leaves the feature on, and only a stored 0 turns it off.
    m_bAdjustBOff = ReadUserRegDword(reg::kTapeAdjustB, 1) == 0;
    m_bGuideTopOff = ReadUserRegDword(reg::kTapeGuideTop, 1) == 0;
    m_bGuideTailOff = ReadUserRegDword(reg::kTapeGuideTail, 1) == 0;
    m_bGuideTail2Off = ReadUserRegDword(reg::kTapeGuideTail2, 1) == 0;
    m_dwGuideTimeTop = m_bGuideTopOff ? 0 : ReadUserRegDword(reg::kTapeGuideTimeTop, 0);
    m_dwGuideTimeTail = m_bGuideTailOff ? 0 : ReadUserRegDword(reg::kTapeGuideTimeTail, 0);
    m_dwGuideTimeTail2 = m_bGuideTail2Off ? 0 : ReadUserRegDword(reg::kTapeGuideTimeTail2, 0);
}

int CTapeLayout::LoadTitlePhrase(CMyBook& book)
{
    if (m_bGuideTopOff) return 0;
    CPhraseInfo title;
    if (book.GetTitlePhrase(&title) != 0 || title.m_dwClipEnd < title.m_dwClipBegin) {
        kTrace("no title phrase");
        return -1;
    }
    m_strTitleFile = title.GetFilePath();
    m_dwTitleStart = title.m_dwClipBegin;
    m_dwTitleEnd = title.m_dwClipEnd;
    m_dwTitleLength = m_dwTitleEnd - m_dwTitleStart;
    // Capped at the largest int so that a very long title cannot come out negative and be taken
    // for the -1 failure.
    return static_cast<int>(std::min<DWORD>(m_dwTitleLength, 0x7FFFFFFF));
}

int CTapeLayout::GetSideLength() const noexcept { return m_iTapeSize * 60 * 1000 / 2; }

// Guides that are off hold time 0, so they are added without a test. With silences of 10 and 10
// seconds, a title of 3,000 ms, a top guide of 2,500 and an end guide of 1,500, a side starts at
// 27,000 ms.
int CTapeLayout::GetSideOverhead(BOOL sideA) const noexcept
{
    const int silences = sideA ? m_iNoVocA1 + m_iNoVocA2 : m_iNoVocB1 + m_iNoVocB2;
    const DWORD endGuide = sideA ? m_dwGuideTimeTail : m_dwGuideTimeTail2;
    return static_cast<int>(static_cast<DWORD>(silences * 1000) + endGuide + m_dwTitleLength + m_dwGuideTimeTop);
}

int CTapeLayout::GetBStart(DWORD sideARunningMs) const noexcept
{
    if (m_bAdjustBOff) return 0;
    // The time passed in must include side A's overhead, or taking off the end silence would wrap
    // below zero. For a side of 3,600,000 ms ending at 3,000,000 with 10 seconds of end silence,
    // the content is 2,990,000 and side B starts at 610,000.
    const DWORD content = sideARunningMs - static_cast<DWORD>(m_iNoVocA2 * 1000);
    const DWORD side = static_cast<DWORD>(GetSideLength());
    if (side < content) return -1;
    return static_cast<int>(side - content);
}

BOOL CTapeLayout::IsGuideOff(Guide guide) const noexcept
{
    return guide == kGuideTop ? m_bGuideTopOff : guide == kGuideTail ? m_bGuideTailOff : m_bGuideTail2Off;
}

DWORD CTapeLayout::GetGuideTime(Guide guide) const noexcept
{
    return guide == kGuideTop ? m_dwGuideTimeTop : guide == kGuideTail ? m_dwGuideTimeTail : m_dwGuideTimeTail2;
}

void CTapeLayout::SetGuideTime(Guide guide, DWORD ms) noexcept
{
    (guide == kGuideTop ? m_dwGuideTimeTop : guide == kGuideTail ? m_dwGuideTimeTail : m_dwGuideTimeTail2) = ms;
}

// Closes the side that ended at `endMs` and sets the running time for the next one. The side's
// mark is written by the caller beforehand, while `walk.sideA` still names the side being closed.
void CTapeLayout::ChangeSide(Walk& walk, LONGLONG endMs, int phraseId, bool checkSideB) const
{
    const LONGLONG side = GetSideLength();
    // A side that ends over its length is reported, however it came to be filled.
    if (side < endMs) walk.Over(phraseId);
    // Without this reset the automatic layout could end the new side before it held anything,
    // writing a second mark on the phrase that ended the previous side.
    walk.sideHasPhrase = false;
    if (walk.sideA) {
        ++walk.aCount;
        walk.aSum += static_cast<ULONGLONG>(endMs);
        int bStart = GetBStart(static_cast<DWORD>(std::min<LONGLONG>(endMs, 0xFFFFFFFF)));
        if (bStart == -1) {
            walk.TooLong(phraseId);
            bStart = 0;  // side B then starts without the adjustment
        }
        walk.sideA = false;
        walk.runningMs = LONGLONG{bStart} + GetSideOverhead(FALSE);
        // Only the marks layout asks for this check: a B start and overhead that already fill the
        // side are blamed on the phrase ending side A. The automatic layout finds such a side too
        // long when it closes.
        if (checkSideB && walk.runningMs >= side) walk.Over(phraseId);
    } else {
        ++walk.bCount;
        walk.bSum += static_cast<ULONGLONG>(endMs);
        walk.sideA = true;
        walk.runningMs = GetSideOverhead(TRUE);
    }
}

void CTapeLayout::CountLastSide(Walk& walk, int phraseId) const
{
    (walk.sideA ? walk.aCount : walk.bCount) += 1;
    (walk.sideA ? walk.aSum : walk.bSum) += static_cast<ULONGLONG>(walk.runningMs);
    if (GetSideLength() < walk.runningMs) walk.Over(phraseId);
}

// The counts are cleared first and the tape, file and time totals are filled in only on success,
// so after any error they read 0.
int CTapeLayout::RunLayout(CMyBook& book, bool automatic)
{
    m_dwTapeCount = m_dwFileCount = 0;
    m_ullTotalTime = 0;
    m_iOverflowPhrase = 0;
    m_dwPhraseCount = 0;
    Walk walk;
    walk.runningMs = GetSideOverhead(TRUE);
    const LONGLONG side = GetSideLength();
    // The title is in the overheads only while the top guide plays it.
    const bool titleCounted = !m_bGuideTopOff;

    IMDBOOK_PRJ_INFO project;
    if (book.GetProjectInfo(&project) != 0 || book.OpenSection(0, nullptr) != 0) {
        kTrace("the book cannot be read");
        return -1;
    }
    const auto writeMark = [&book](int phraseId, DWORD mark) {
        if (book.SetPhraseMark(phraseId, mark) == 0) return true;
        kTrace("phrase %d: the mark cannot be written", phraseId);
        return false;
    };

    for (DWORD s = 0; s < project.dwSectionCount; ++s) {
        IMDBOOK_SEC_INFO section;
        if (const int step = book.RequestNextSection(&section); step != 0) {
            // The automatic layout takes a chain shorter than its count as the book's end;
            // a record that cannot be read stops both.
            if (automatic && step == -2) break;
            kTrace("section %u of %u cannot be read", s + 1, project.dwSectionCount);
            return -1;
        }
        m_dwPhraseCount += section.dwPhraseCount;
        if (book.OpenPhrase(0, nullptr) != 0) continue;
        // A break in the phrase loop leaves only that loop; this flag carries the end of the book
        // out to the section loop.
        bool walkEnded = false;
        for (DWORD p = 0; p < section.dwPhraseCount; ++p) {
            IMDBOOK_PHR_INFO phrase;
            if (const int step = book.RequestNextPhrase(&phrase); step != 0) {
                if (automatic && step == -2) {
                    walkEnded = true;
                    break;
                }
                kTrace("section %d: phrase %u cannot be read", section.iSectionID, p + 1);
                return -1;
            }
            // 0xCCCCCCCC has bit 31 set, so without this substitution an unwritten mark would read
            // as a side end set by the user.
            const DWORD mark = phrase.dwMark == kMarkNeverSet ? 0 : phrase.dwMark;
            // The subtraction is unsigned: a phrase that ends before it starts gives a value near
            // 2^32 ms, which is longer than any side and is reported as too long.
            const LONGLONG length = static_cast<LONGLONG>(phrase.dwEnd - phrase.dwStart);
            if (side < length) walk.TooLong(phrase.iPhraseID);
            const LONGLONG added = walk.first && titleCounted ? 0 : length;
            if (!automatic) {
                walk.first = false;
                // The phrase is added before its mark is looked at, because a marked phrase still
                // belongs to the side it ends.
                walk.runningMs += added;
                if (mark & MARK_SET) {
                    // Side A ending at 1,800,000 ms (0x1B7740) is stored as 0xC01B7740: side end,
                    // side A and the time.
                    if (!writeMark(phrase.iPhraseID, MakeMarkValue(TRUE, walk.sideA, MarkTime(walk.runningMs))))
                        return -1;
                    if (side < walk.runningMs) walk.Over(phrase.iPhraseID);
                    ChangeSide(walk, walk.runningMs, phrase.iPhraseID, true);
                } else if (phrase.dwMark != 0 && !writeMark(phrase.iPhraseID, 0)) {
                    // A mark already clear is not written again: the view lays a whole book
                    // out each time it loads it.
                    return -1;
                }
            } else {
                // The automatic layout owns every mark: what an earlier layout or the user
                // left is cleared, so only the side ends found now remain.
                if (phrase.dwMark != 0 && !writeMark(phrase.iPhraseID, 0)) return -1;
                // A phrase that fits on no side is put on a side of its own (reported).
                if (side < walk.runningMs + added && walk.sideHasPhrase) {
                    // The end goes on the previous phrase, whose mark was cleared when it was
                    // visited. With a side of 3,600,000 ms, 3,590,000 used and a phrase of 15,000
                    // coming, the previous phrase closes the side at 3,590,000 and the new one
                    // opens the next side. An exact fit stays on the side.
                    if (!writeMark(walk.lastPhrase, MakeMarkValue(TRUE, walk.sideA, MarkTime(walk.runningMs))))
                        return -1;
                    ChangeSide(walk, walk.runningMs, walk.lastPhrase, false);
                }
                walk.first = false;
                walk.runningMs += added;
            }
            walk.sideHasPhrase = true;
            walk.lastPhrase = phrase.iPhraseID;
            walk.lastMark = automatic ? 0 : mark;
        }
        if (walkEnded) break;
    }

    // A last phrase the user marked was already counted by ChangeSide, so counting it here would
    // add a side too many. A book without phrases skips this and ends with zero counts.
    if (walk.lastPhrase != 0 && !(walk.lastMark & MARK_SET)) {
        // The book's last phrase always ends the last side.
        if (!writeMark(walk.lastPhrase, MakeMarkValue(automatic, walk.sideA, MarkTime(walk.runningMs)))) return -1;
        CountLastSide(walk, walk.lastPhrase);
    }
    return Finish(walk);
}

int CTapeLayout::Finish(const Walk& walk)
{
    if (walk.tooLong) {
        m_iOverflowPhrase = walk.tooLongPhrase;
        return -2;
    }
    if (walk.over) {
        m_iOverflowPhrase = walk.overPhrase;
        return -3;
    }
    // Every tape begins with its side A, so the A sides count the tapes: sides A, B, A make 2
    // tapes and 3 files.
    m_dwTapeCount = walk.aCount;
    m_dwFileCount = walk.aCount + walk.bCount;
    // Each side's running time already holds its overhead (and side B's start).
    m_ullTotalTime = walk.aSum + walk.bSum;
    return 0;
}

int CTapeLayout::LayoutSides(CMyBook& book) { return RunLayout(book, false); }

int CTapeLayout::LayoutSidesAuto(CMyBook& book) { return RunLayout(book, true); }
