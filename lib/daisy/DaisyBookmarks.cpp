/*
 * Carries two bookmark records through one run over a book's phrases and hands their converted
 * positions to the sink. Start fills both records, Offer tests them against each phrase and
 * refills the running one after a placement, and End closes the run. A mark put off at one phrase
 * is remembered for the next Offer, so the order in which phrases are offered decides where it
 * lands.
 */
#include "lib/daisy/DaisyBookmarks.h"

namespace kelm::daisy {

BookmarkCarrier::BookmarkCarrier() noexcept
{
    m_phrFirst.m_dwExtraNo = kNoBookmark;
    m_phrNext.m_dwExtraNo = kNoBookmark;
}

void BookmarkCarrier::Start(IDaisyConvert* sink, IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination)
{
    // Both records are cleared before the sink is asked, so Waiting is false after a refused
    // start.
    m_pSink = sink;
    m_dwCount = 0;
    m_bActive = false;
    m_bFirstDeferred = m_bNextDeferred = m_bPutOff = false;
    m_phrFirst.Delete();
    m_phrNext.Delete();
    m_phrFirst.m_dwExtraNo = kNoBookmark;
    m_phrNext.m_dwExtraNo = kNoBookmark;
    if (!m_pSink || m_pSink->OnBookmarkStart(source, destination) != 0) return;
    m_bActive = true;
    Refill(m_phrFirst);
    Refill(m_phrNext);
}

bool BookmarkCarrier::Waiting() const noexcept
{
    return m_phrFirst.m_dwExtraNo != kNoBookmark || m_phrNext.m_dwExtraNo != kNoBookmark;
}

void BookmarkCarrier::Refill(CPhraseInfo& record)
{
    // The number is used up even when the sink refuses it: the count is not taken back.
    record.m_dwExtraNo = ++m_dwCount;
    if (m_pSink->OnGetBookmark(&record, static_cast<int>(m_dwCount)) != 0) record.m_dwExtraNo = kNoBookmark;
}

void BookmarkCarrier::Place(const CPhraseInfo& phrase, const Convert& convert, DWORD number, int* answer)
{
    CPhraseInfo position = phrase;
    convert(position);
    const int result = m_pSink->OnSetBookmark(&position, static_cast<int>(number));
    if (answer) *answer = result;
}

void BookmarkCarrier::Offer(const CPhraseInfo& phrase, const Decide& decide, const Convert& convert)
{
    if (!m_bActive || !m_pSink) return;
    // Marks put off at the phrase before belong here now, and so does every later mark of
    // that same place.
    const bool putOffBefore = m_bPutOff;
    m_bPutOff = false;
    const auto where = [&](const CPhraseInfo& mark, bool deferred) {
        if (deferred) return Placement::Now;
        const Placement here = decide(phrase, mark);
        // If mark 2 was put off at phrase 5 and mark 3 belongs there too, mark 3 is loaded only at
        // phrase 6, where the rule alone would answer None; asking again about phrase 5 places it
        // right behind mark 2.
        if (here == Placement::None && putOffBefore && decide(m_phrPutOffAt, mark) != Placement::None)
            return Placement::Now;
        return here;
    };
    const auto putOff = [&] {
        if (m_bPutOff) return;
        m_phrPutOffAt = phrase;
        m_bPutOff = true;
    };
    if (m_phrFirst.m_dwExtraNo != kNoBookmark) {
        const Placement first = where(m_phrFirst, m_bFirstDeferred);
        m_bFirstDeferred = first == Placement::Next;
        if (first == Placement::Next) putOff();
        if (first == Placement::Now) {
            Place(phrase, convert, m_phrFirst.m_dwExtraNo, nullptr);
            m_phrFirst.m_dwExtraNo = kNoBookmark;
        }
    }
    while (m_phrNext.m_dwExtraNo != kNoBookmark) {
        const Placement next = where(m_phrNext, m_bNextDeferred);
        // Reset before Refill, so the mark loaded next is judged by the rule and does not inherit
        // this one's delay.
        m_bNextDeferred = next == Placement::Next;
        if (next == Placement::Next) putOff();
        if (next != Placement::Now) break;
        int answer = 0;
        Place(phrase, convert, m_phrNext.m_dwExtraNo, &answer);
        if (answer != 0) {
            m_phrNext.m_dwExtraNo = kNoBookmark;
            break;
        }
        Refill(m_phrNext);
    }
}

void BookmarkCarrier::End(IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination, int cancelled)
{
    // The records keep their numbers after the end; the cleared m_bActive is what stops a later
    // Offer.
    if (m_bActive && m_pSink) m_pSink->OnBookmarkEnd(source, destination, cancelled);
    m_bActive = false;
}

}  // namespace kelm::daisy
