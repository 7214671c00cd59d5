// A DAISY navigation file read alone, as a book through IKelmAnalyze: the cursor stands on
// NCC elements (headings, pages, groups), never on audio, and no phrase file is opened.
// The table-of-contents import walks its headings and their levels and texts.
#pragma once

#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"
#include "lib/daisy/CNccAnalyzeBase.h"
#include "lib/daisy/CSecFileObjectModel.h"
#include "lib/daisy/DaisyRecords.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// The table-of-contents reader. Owns one NCC object model (no audio check) and its
/// cursor (CNccAnalyzeBase); lends out nothing but the GetCharacters buffer, which the
/// next call overwrites. Every operation takes the reader's lock, so several threads may
/// share it.
///
/// Cursor (CPhraseInfo): an element gives file path = its link's fragment, flags from its
/// kind (0x40 heading, 0x80 group, 0x100/0x200/0x400 the page kinds, 0x800 a script
/// element or a note span), m_dwElementNo = element number, m_dwSectionNo = the element's
/// byte position in the NCC, heading level on a heading, page number on a numbered normal
/// page, times and phrase number 0. The head (0x20) and the tail (0x10) carry nothing.
///
/// Skips and jumps move the model and the cursor together: wherever the model ends (an
/// element, the head or the tail), the cursor says so. Skips return what the model moved,
/// 0 when nothing lay in that direction, so a "while a next heading exists" walk ends.
/// Until SetHeadingLevel is called every level is visible; a new book keeps the level.
class CDaisyTocAnalyze : public CNccAnalyzeBase {
public:
    CDaisyTocAnalyze();
    ~CDaisyTocAnalyze() override;

    /// Does nothing; returns mask.
    unsigned int SetRequestPhraseMask(unsigned int mask);

    /// Opens the ncc.html at path and builds its element list; the cursor at the head.
    /// -1 when a book is open already or the file cannot be opened or read whole (the
    /// reader then stays closed).
    int ParseNcc(const char* path) override;
    /// Closes the book; 0.
    int EndParseNcc() override;
    /// Over visible headings, groups and pages; the signed number moved, 0 when none (and
    /// while closed).
    int SkipHeading(int count, int* reserved) override;
    int SkipGroup(int count, int* reserved) override;
    int SkipPage(int count, int* reserved) override;
    /// Heading `number` at level 1 (a deeper heading gives the next level-1 heading): 0
    /// the head (0), -1 the tail (-1); returns number, or -1 when there is no such heading
    /// or it cannot be read.
    int JumpHeading(int number) override;
    /// The page numbered `number` (under a deeper heading: the next level-1 heading);
    /// returns number, or -1 when there is no such page or it cannot be read.
    int JumpPage(int number) override;
    int JumpToHead() override;
    int JumpToTail() override;
    /// The head and the tail: a navigation file alone has no audio to look for.
    int JumpToEffectiveHead() override;
    int JumpToEffectiveTail() override;
    /// Makes a cursor of this book current: the head, the tail, or the element it names
    /// (by number, which must still stand at the cursor's NCC position). 0; -1 otherwise.
    int SetCurPhrase(CPhraseInfo* phrase) override;
    /// Head -> element 1 -> ... -> last element -> tail; -2 at the tail (the tail is
    /// copied); -1 while closed. phrase may be null.
    int GetNextPhrase(CPhraseInfo* phrase) override;
    /// The reverse walk; -2 at the head.
    int GetPrevPhrase(CPhraseInfo* phrase) override;
    /// No audio: -1.
    int GetTitlePhrase(CPhraseInfo* phrase) override;
    int GetHeadingPhrase(CPhraseInfo* phrase) override;
    /// No times: -1.
    int GetTimeInfo(DWORD* elapsed, DWORD* total, DWORD* inHeading, DWORD* headingLength) override;
    /// -1: only the open book is read.
    int GetTitleInfo(const char* path, IPA_TITLE_INFO* info) override;
    using CNccAnalyzeBase::GetTitleInfo;

private:
    /// The cursor from what the model reached: an element, or its head or tail marker.
    void SetCursorFrom(const CDaisyInformation& record);
    void SetCursorEnd(DWORD flags);
    int SkipLandmarks(int (CSecFileObjectModel::*skip)(CDaisyInformation*, int, WORD, int), int count);
    int JumpLandmark(int (CSecFileObjectModel::*jump)(CDaisyInformation*, DWORD, WORD, int), int number);
};
