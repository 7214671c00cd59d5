// The one navigation interface over every readable book (a project, a DAISY book, a table
// of contents, an audio CD) and the records its operations fill.
#pragma once

#include "lib/book/CPhraseInfo.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

/// Title information of a book. Readers empty every text and zero every number first.
struct IPA_TITLE_INFO {
    CString strTitle;           // dc:title
    CString strAuthor;          // dc:creator
    CString strSource;          // the dc:identifier of scheme ISBN
    CString strPublisher;       // dc:publisher
    CString strGenerator;       // ncc:generator
    CString strLanguage;        // dc:language
    CString strCharset;         // ncc:charset
    CString strIdentifier;      // dc:identifier
    CString strNarrator;        // ncc:narrator
    CString strProgTextPath;    // content of prod:ProgTextPath
    CString strProgTextScheme;  // scheme of prod:ProgTextPath
    CString strGenre;           // content of dc:subject
    CString strGenreScheme;     // scheme of dc:subject
    CString strProducer;        // ncc:producer
    DWORD dwMaxDepth = 0;       // deepest heading level
    DWORD dwMaxPageNormal = 0;  // highest normal page number
    DWORD dwPageNormal = 0;
    DWORD dwPageFront = 0;
    DWORD dwPageSpecial = 0;
    DWORD dwNavFileSize = 0;    // bytes of the navigation file
    DWORD dwTocItems = 0;       // table-of-contents (navigation) items
    DWORD dwSectionCount = 0;
    DWORD dwGroupCount = 0;
    DWORD dwTotalMills = 0;     // playing time, ms
    DWORD dwScriptNum = 0;
    DWORD dwCreateTimeLow = 0;  // creation time of the navigation file (FILETIME halves)
    DWORD dwCreateTimeHigh = 0;
};

/// One heading's information.
struct IPA_HEADING_INFO {
    CString strCaption;         // the heading text
    DWORD dwDuration = 0;       // ms; 0 where not known
    DWORD dwStartMills = 0;     // elapsed ms at the heading's start
    DWORD dwPhraseCount = 0;    // phrases under the heading; -1 when unknown
    DWORD dwLevel = 0;          // heading level
};

/// A position that survives closing and reopening the book: (0, 0) at the head,
/// (-1, -1) at the tail, else the reader's position numbers.
struct IPA_PHRASE_ABS_POS {
    DWORD dwSectionPos = 0;
    DWORD dwPhrasePos = 0;
};

/// A cursor over a book's phrases, grouped under headings, with pages and groups as
/// landmarks. The 33 virtual operations keep this slot order (slot 32 is the destructor).
/// Results are 0 for success and -1 for failure or for what a reader does not offer,
/// unless an operation says otherwise; -2 means there is no further phrase. Nothing
/// throws. Each reader guards its cursor with its own lock, so a player thread and the
/// user interface may call one reader at the same time. The records passed in are the
/// caller's; a reader never keeps them.
class IKelmAnalyze {
public:
    IKelmAnalyze() noexcept = default;
    IKelmAnalyze(const IKelmAnalyze&) = delete;
    IKelmAnalyze& operator=(const IKelmAnalyze&) = delete;

    /// 0: opens the book at path and puts the cursor at the head; 0 or a negative error.
    virtual int ParseNcc(const char* path) = 0;
    /// 1: closes the book.
    virtual int EndParseNcc() = 0;
    /// 2: the deepest heading level navigation visits (1..6); returns the level in force.
    virtual int SetHeadingLevel(int level) = 0;
    /// 3: the level in force and the deepest level of the book.
    virtual int GetHeadingLevel(int* level, int* maxDepth) = 0;
    /// 4: moves count visible headings (backward for count < 0); returns the signed number
    /// moved. The second argument is not used.
    virtual int SkipHeading(int count, int* reserved) = 0;
    /// 5: the same over groups.
    virtual int SkipGroup(int count, int* reserved) = 0;
    /// 6: the same over pages.
    virtual int SkipPage(int count, int* reserved) = 0;
    /// 7: to heading number (1-based); returns the number reached or -1.
    virtual int JumpHeading(int number) = 0;
    /// 8: to the page numbered number; returns it or -1.
    virtual int JumpPage(int number) = 0;
    /// 9: cursor to the head.
    virtual int JumpToHead() = 0;
    /// 10: cursor to the tail.
    virtual int JumpToTail() = 0;
    /// 11: cursor to the first place that carries audio.
    virtual int JumpToEffectiveHead() = 0;
    /// 12: cursor to the last place that carries audio.
    virtual int JumpToEffectiveTail() = 0;
    /// 13: makes a cursor obtained earlier from the same book current.
    virtual int SetCurPhrase(CPhraseInfo* phrase) = 0;
    /// 14: copies the cursor.
    virtual int GetCurPhrase(CPhraseInfo* phrase) = 0;
    /// 15: advances one step and copies the new cursor; -2 already at the tail.
    virtual int GetNextPhrase(CPhraseInfo* phrase) = 0;
    /// 16: steps back one; -2 already at the head.
    virtual int GetPrevPhrase(CPhraseInfo* phrase) = 0;
    /// 17: the title phrase, without moving the cursor.
    virtual int GetTitlePhrase(CPhraseInfo* phrase) = 0;
    /// 18: the first phrase of the heading the cursor is under.
    virtual int GetHeadingPhrase(CPhraseInfo* phrase) = 0;
    /// 19: information on the heading that phrase marks.
    virtual int GetHeadingInfo(IPA_HEADING_INFO* info, CPhraseInfo* phrase) = 0;
    /// 20: number of the cursor's heading (0 at the head, count at the tail) and the count.
    virtual int GetHeadingInfo(DWORD* current, DWORD* count) = 0;
    /// 21: level of the heading the cursor is under.
    virtual int GetCurHeadingLevel(DWORD* level) = 0;
    /// 22: page landmarks; any pointer may be null.
    virtual int GetPageInfo(DWORD* current, DWORD* maxPage, DWORD* front, DWORD* special,
                            DWORD* count) = 0;
    /// 23: whether a page of that number exists.
    virtual int CheckExistPage(DWORD page, int* exists) = 0;
    /// 24: ms: the cursor's elapsed time, the book's length, the time from the heading's
    /// start and the heading's length.
    virtual int GetTimeInfo(DWORD* elapsed, DWORD* total, DWORD* inHeading, DWORD* headingLength) = 0;
    /// 25: this volume's number and the number of volumes; by default both 0, result 0.
    virtual int GetVolumeInfo(int* volume, int* volumes);
    /// 26: title information of another book, without touching the open one.
    virtual int GetTitleInfo(const char* path, IPA_TITLE_INFO* info) = 0;
    /// 27: title information of the open book.
    virtual int GetTitleInfo(IPA_TITLE_INFO* info) = 0;
    /// 28: the text of the element phrase belongs to, in a buffer of the reader's that the
    /// next call overwrites.
    virtual const char* GetCharacters(CPhraseInfo* phrase) = 0;
    /// 29: the phrase's position numbers.
    virtual int GetPhraseAbsolutePos(CPhraseInfo* phrase, IPA_PHRASE_ABS_POS* pos) = 0;
    /// 30: creation time of the navigation file as FILETIME high and low words.
    virtual int GetNccCreatationFileTime(DWORD* high, DWORD* low) = 0;
    /// 31: number of groups.
    virtual int GetGroupInfo(DWORD* count) = 0;
    /// 32.
    virtual ~IKelmAnalyze();
};
