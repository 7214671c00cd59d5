// The bookmarks a caller keeps on a book, carried over to their places in the book that the
// DAISY export or import makes of it. Included only by this folder's sources.
#pragma once

#include <functional>

#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"
#include "lib/daisy/IDaisyConvert.h"
#include "platform/WinTypes.h"

namespace kelm::daisy {

/// The two bookmark records of a run: the first bookmark (placed once) and the next one of
/// the running sequence. A record's m_dwExtraNo holds its bookmark number, kNoBookmark when
/// it holds none. The sink is lent for the run; the records are the carrier's own.
///
/// A run: Start (InitBookmk) asks the sink whether to carry bookmarks and for numbers 1 and
/// 2; every phrase of the source is offered while a record waits (SetBookmk), and the
/// caller's rule says whether a mark belongs there; End (ReleseBookmk) closes the sequence.
class BookmarkCarrier {
public:
    static constexpr DWORD kNoBookmark = 0xFFFFFFFFu;

    /// Where a mark goes when a phrase is offered.
    enum class Placement {
        None,  ///< not here
        Now,   ///< at this phrase
        Next,  ///< at the next phrase offered, whatever it is (a mark on a page or group element)
    };
    using Decide = std::function<Placement(const CPhraseInfo& phrase, const CPhraseInfo& mark)>;
    /// Turns a copy of the phrase into the position handed to OnSetBookmark.
    using Convert = std::function<void(CPhraseInfo& position)>;

    BookmarkCarrier() noexcept;

    /// Without a sink, or when OnBookmarkStart answers non-zero, nothing is carried;
    /// otherwise the records take numbers 1 and 2, each filled by OnGetBookmark (non-zero:
    /// the record holds none).
    void Start(IDaisyConvert* sink, IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination);
    /// True while a record holds a number.
    bool Waiting() const noexcept;
    /// Places the marks that belong at phrase: the first bookmark once, then the next ones
    /// in number order (several at one phrase together) until OnSetBookmark answers non-zero
    /// or OnGetBookmark has no further one. A mark put off to the next phrase is placed there,
    /// and so are the marks after it that belong where it was put off.
    void Offer(const CPhraseInfo& phrase, const Decide& decide, const Convert& convert);
    /// OnBookmarkEnd when bookmarks were carried; then nothing is carried until Start.
    void End(IPA_TITLE_INFO* source, IPA_TITLE_INFO* destination, int cancelled);

private:
    void Place(const CPhraseInfo& phrase, const Convert& convert, DWORD number, int* answer);
    void Refill(CPhraseInfo& record);

    IDaisyConvert* m_pSink = nullptr;
    CPhraseInfo m_phrFirst;
    CPhraseInfo m_phrNext;
    bool m_bFirstDeferred = false;
    bool m_bNextDeferred = false;
    CPhraseInfo m_phrPutOffAt;  ///< where a mark was put off, during the next Offer
    bool m_bPutOff = false;
    bool m_bActive = false;
    DWORD m_dwCount = 0;
};

}  // namespace kelm::daisy
