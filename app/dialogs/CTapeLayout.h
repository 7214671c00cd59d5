// Which phrases of a book go on which side of which cassette: the tape export settings, the
// two layouts (by the user's side marks, or filling each side automatically) and the counts
// the export and its disk check need.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

class CMyBook;

/// The tape export settings and the side layout of one book. Owns nothing but its numbers and
/// the title file name; the book is lent to each call. One thread at a time (the export
/// dialog's, or the view's).
///
/// A layout rewrites every phrase's mark word (MakeMarkValue):
/// (1) a phrase that ends a side: bit 31 (by the marks layout only where the user set it, the
///     book's last phrase then keeping bit 31 clear), bit 30 = side A, bits 0-29 = the side's
///     running time at the end of the phrase, overhead included (0x3FFFFFFF at most);
/// (2) every other phrase: 0. A mark never written (0xCCCCCCCC) counts as 0, never as a
///     user's side end.
/// The running time of a side starts at its overhead (silences, guides and the title when it
/// is counted there); side B starts at its overhead plus the B start. When the top guide is
/// on, the book's first phrase is the title and adds nothing (it is in the overheads); when
/// it is off, the first phrase is played as any other and counts.
/// Results of both layouts: 0 done, -1 the book could not be read or its marks written (the
/// marks written so far stay), -2 a phrase longer than a side or side B cannot be adjusted,
/// -3 a side runs over its length. -2 wins over -3; both come only after the whole book has
/// been walked, and the overflow phrase names the first phrase of the problem reported.
class CTapeLayout {
public:
    CTapeLayout() = default;
    virtual ~CTapeLayout() = default;

    /// Reads the tape export settings (absent: their defaults). A tape length outside 1-240
    /// minutes or a silence outside 0 to a side's seconds is taken as its default and traced.
    /// A guide's time is read only while that guide is on; a guide that is off keeps time 0.
    void LoadSettings();
    /// With the top guide off: 0, nothing changed. Else the book's title phrase (its audio
    /// path, start and end): its length; -1 when it cannot be read (or ends before it starts).
    int LoadTitlePhrase(CMyBook& book);
    /// The layout by the user's side marks (bit 31); see the class comment for results.
    int LayoutSides(CMyBook& book);
    /// The automatic layout: a side ends before the phrase that would not fit; the user's
    /// marks are cleared. A walk that cannot step further ends quietly.
    int LayoutSidesAuto(CMyBook& book);

    /// TapeSize minutes x 60,000 / 2.
    int GetSideLength() const noexcept;
    /// Silences, the side's end guide, the title and the top guide, in ms.
    int GetSideOverhead(BOOL sideA) const noexcept;
    /// The time side B is fed before its content, given side A's running time at its end:
    /// 0 with the adjustment off; -1 when side A's content (its time less its end silence)
    /// is longer than a side.
    int GetBStart(DWORD sideARunningMs) const noexcept;

    DWORD GetTapeCount() const noexcept { return m_dwTapeCount; }
    DWORD GetFileCount() const noexcept { return m_dwFileCount; }
    /// The sum of every side's running time, ms.
    ULONGLONG GetTotalTime() const noexcept { return m_ullTotalTime; }
    /// The phrase of the problem the last layout reported (0: none); the caller may clear it.
    int GetOverflowPhrase() const noexcept { return m_iOverflowPhrase; }
    void ClearOverflowPhrase() noexcept { m_iOverflowPhrase = 0; }
    /// The phrases the last layout walked.
    DWORD GetPhraseCount() const noexcept { return m_dwPhraseCount; }

    const CString& GetTitleFile() const noexcept { return m_strTitleFile; }
    DWORD GetTitleStart() const noexcept { return m_dwTitleStart; }
    DWORD GetTitleEnd() const noexcept { return m_dwTitleEnd; }
    DWORD GetTitleLength() const noexcept { return m_dwTitleLength; }

    /// Guide kinds as the settings name them: top of each side, end of side A, end of side B.
    enum Guide { kGuideTop, kGuideTail, kGuideTail2 };
    BOOL IsGuideOff(Guide guide) const noexcept;
    DWORD GetGuideTime(Guide guide) const noexcept;
    /// The measured length of a guide's announcement, ms.
    void SetGuideTime(Guide guide, DWORD ms) noexcept;
    BOOL IsAdjustBOff() const noexcept { return m_bAdjustBOff; }
    /// Silence at the beginning or end of a side, whole seconds.
    int GetSilenceBegin(BOOL sideA) const noexcept { return sideA ? m_iNoVocA1 : m_iNoVocB1; }
    int GetSilenceEnd(BOOL sideA) const noexcept { return sideA ? m_iNoVocA2 : m_iNoVocB2; }

private:
    struct Walk;
    int RunLayout(CMyBook& book, bool automatic);
    void ChangeSide(Walk& walk, LONGLONG endMs, int phraseId, bool checkSideB) const;
    void CountLastSide(Walk& walk, int phraseId) const;
    int Finish(const Walk& walk);

    int m_iTapeSize = 0;
    int m_iNoVocA1 = 0;
    int m_iNoVocB1 = 0;
    int m_iNoVocA2 = 0;
    int m_iNoVocB2 = 0;
    BOOL m_bAdjustBOff = FALSE;
    BOOL m_bGuideTopOff = FALSE;
    BOOL m_bGuideTailOff = FALSE;
    BOOL m_bGuideTail2Off = FALSE;
    DWORD m_dwTapeCount = 0;
    DWORD m_dwFileCount = 0;
    ULONGLONG m_ullTotalTime = 0;
    CString m_strTitleFile;
    DWORD m_dwTitleStart = 0;
    DWORD m_dwTitleEnd = 0;
    DWORD m_dwTitleLength = 0;
    DWORD m_dwGuideTimeTop = 0;
    DWORD m_dwGuideTimeTail = 0;
    DWORD m_dwGuideTimeTail2 = 0;
    int m_iOverflowPhrase = 0;
    DWORD m_dwPhraseCount = 0;
};
