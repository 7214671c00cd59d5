// What the two readers over an ncc.html - the DAISY book and the table of contents alone -
// answer from the NCC object model itself: heading levels, heading, page and group facts,
// title information, element texts and positions, and the cursor they share.
#pragma once

#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"
#include "lib/daisy/CSecFileObjectModel.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// The common part of CDaisyAnalyze and CDaisyTocAnalyze. Owns the NCC object model (its
/// builder thread started on construction, released on destruction), the cursor and the
/// reader's recursive lock, which every operation here takes. While no book is open the
/// operations answer -1 (GetCharacters null). A derived reader closes its book in its own
/// destructor.
class CNccAnalyzeBase : public IKelmAnalyze {
public:
    /// 1 <= level <= the book's depth: headings down to that level are visible to heading
    /// skips. Returns the level in force.
    int SetHeadingLevel(int level) override;
    /// The level in force and the book's depth; 0.
    int GetHeadingLevel(int* level, int* maxDepth) override;
    /// For a cursor on a heading: its text (at most 255 bytes), start = the cursor's
    /// elapsed time, level; duration 0 and phrase count -1. 0; -1 otherwise.
    int GetHeadingInfo(IPA_HEADING_INFO* info, CPhraseInfo* phrase) override;
    int GetHeadingInfo(DWORD* current, DWORD* count) override;
    /// Level of the heading at or before the cursor's element (the last one at the tail;
    /// 0 before the first heading).
    int GetCurHeadingLevel(DWORD* level) override;
    int GetPageInfo(DWORD* current, DWORD* maxPage, DWORD* front, DWORD* special, DWORD* count) override;
    int CheckExistPage(DWORD page, int* exists) override;
    int GetVolumeInfo(int* volume, int* volumes) override;
    int GetTitleInfo(IPA_TITLE_INFO* info) override;
    /// The text of the phrase's element (null phrase: the cursor's); "" at the head or
    /// tail or for an element without text; null while closed.
    const char* GetCharacters(CPhraseInfo* phrase) override;
    /// 0/0 at the head, -1/-1 at the tail, else the element number and the cursor's
    /// phrase number.
    int GetPhraseAbsolutePos(CPhraseInfo* phrase, IPA_PHRASE_ABS_POS* pos) override;
    /// Both words zeroed first; -1 while closed.
    int GetNccCreatationFileTime(DWORD* high, DWORD* low) override;
    int GetGroupInfo(DWORD* count) override;
    /// A copy of the cursor; -1 while closed or for a null phrase.
    int GetCurPhrase(CPhraseInfo* phrase) override;
    /// Whether the open book's navigation file is HTML rather than XML; false while closed.
    bool IsHtmlNcc();

protected:
    /// headingLevel: the level in force until SetHeadingLevel (0: every level visible).
    CNccAnalyzeBase(CSecFileObjectModel::AudioCheckCallback callback, void* user, int headingLevel);
    ~CNccAnalyzeBase() override;

    /// Makes `level` the level in force (1 to 6, or 0 for every level).
    void SetLevelInForce(int level) noexcept;

    CSecFileObjectModel m_model;
    CPhraseInfo m_phrCursor;
    CRITICAL_SECTION m_lock;
    bool m_bOpen = false;
    int m_iHeadingLevel = 0;
    WORD m_wLevelMask = 0;  ///< 0: every level visible
    char m_szText[256] = {};
};
