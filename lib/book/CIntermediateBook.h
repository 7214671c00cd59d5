// The project model ("intermediate book"): a book in production kept in one directory of
// three project files and numbered audio files (record layouts in lib/book/ImdRecords.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/book/BookStatus.h"
#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"
#include "lib/book/ImdRecords.h"
#include "lib/book/NavCursor.h"
#include "lib/book/ProjectFiles.h"
#include "lib/book/UndoLog.h"
#include "platform/CString.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

namespace kelm::book {
class TextTableCompaction;
}  // namespace kelm::book

/// The editable project of one book: opens, creates, closes and deletes a project
/// directory, keeps its three files open while the project is open and reads and writes
/// single records on demand. There is no copy of the book in memory beyond the header,
/// the totals and two cursors.
///
/// On-disk guarantees:
/// (1) Records have fixed sizes and are rewritten in place; a new section or phrase always
///     appends a record and ids are never reused, so a record id stays valid for ever.
/// (2) Texts are appended to the text table; a rewrite reuses an entry only when the new
///     text fits inside it, otherwise it appends a new one (the old entry is garbage until
///     the table is compacted).
/// (3) Edits write neighbours first and the header last; there is no transaction, so an
///     edit interrupted by a failed write leaves records written so far (the caller's undo
///     step restores them). Every write hands the old record to the recording undo step.
/// (4) Nothing is written while the project is read-only, and a read never writes.
///
/// Results: -1 (or 0 for a count, an id or a flag) on failure, with the reason kept for
/// GetImdLastError together with the ids of the last section and phrase record asked for.
///
/// Threads: single file accesses (a seek with its read or write) are serialised by the
/// access lock, so a worker thread may read while the user interface thread edits; a
/// compound edit is not atomic. The main program derives its book class from this one.
class CIntermediateBook : public IKelmAnalyze {
public:
    /// Closed; undo depth 10, longest phrase 4,800,000 ms, last error 0.
    CIntermediateBook();
    /// Closes an open project (EndParseNcc).
    ~CIntermediateBook() override;

    // ---- Navigation slots (IKelmAnalyze; walks in CIntermediateBookNavigate.cpp) -----
    //
    // The book reads as one sequence of positions: the head, then for each section its
    // own position (0x40) and for each of its phrases, when the phrase carries group or
    // page marks, a position for the marks alone (0x80, 0x100, 0x200, 0x400) followed by
    // its audio (0x04); then the end ("Tail", 0x10). GetNextPhrase and GetPrevPhrase move
    // one position either way, so the two walks are mirrors; GetCurPhrase describes the
    // position and SetCurPhrase of that description returns to it. A section's first
    // phrase starts no group: the section start is the group boundary. While no project
    // is open every slot answers -1 with error 15, except 25 and 31 (their neutral values),
    // 26 (always -1) and 29 for the head and the end. Each holds the access lock, so two
    // threads navigating one book see whole steps.

    /// 0: opens or creates the project whose "Ncc.imdn" is path (ImdParseNcc(path, 0)).
    int ParseNcc(const char* path) override;
    /// 1: closes the three files; open, edited and editable become 0; undo is cleared.
    /// -1 when no project is open.
    int EndParseNcc() override;
    /// 2: level 1 .. the book's highest level makes levels 1..level count for SkipHeading;
    /// any other level changes nothing. Returns the level in force.
    int SetHeadingLevel(int level) override;
    /// 3: the level in force and the book's highest heading level.
    int GetHeadingLevel(int* level, int* maxDepth) override;
    /// 4: moves section by section (backward for count < 0; from inside a section its own
    /// start counts first) until |count| sections of a level in force were passed; lands
    /// on the section, or on the head or the end when they run out. The signed count.
    int SkipHeading(int count, int* reserved) override;
    /// 5: moves to the next (previous) group start or section start, |count| times, landing
    /// on the group's marks or the section; running off an end leaves the cursor there.
    /// The signed number of steps done.
    int SkipGroup(int count, int* reserved) override;
    /// 6: as SkipGroup over page marks of any kind (sections without pages are passed
    /// whole). -1 when the book has no page at all.
    int SkipPage(int count, int* reserved) override;
    /// 7: to the number-th section (1-based), 0 to the head, -1 to the end. The number, or
    /// -1 with the cursor unchanged when there is no such section.
    int JumpHeading(int number) override;
    /// 8: to the marks of the normal page numbered number, looked for in the first section
    /// whose highest page reaches it. The number, or -1 (0, above the book's highest, or
    /// not found) with the cursor unchanged.
    int JumpPage(int number) override;
    /// 9: cursor to the head of the book (section id 0), direction forward; -1 when closed.
    int JumpToHead() override;
    /// 10: cursor to the end of the book (section id -2), direction forward; -1 when closed.
    int JumpToTail() override;
    /// 11, 12: as JumpToHead and JumpToTail.
    int JumpToEffectiveHead() override;
    int JumpToEffectiveTail() override;
    /// 13: to the position phrase describes: 0x10 the end, 0x20 the head, 0x40 its section;
    /// otherwise its phrase (phrase id 0: the section's first, written back into phrase),
    /// on the marks when phrase carries mark flags, else after the audio. -1 with the
    /// cursor unchanged when the records cannot be read or the phrase is not the
    /// section's (error 25).
    int SetCurPhrase(CPhraseInfo* phrase) override;
    /// 14: describes the position: "Head" (0x20), "Tail" (0x10), "Section <id>" (0x40,
    /// level), the marks (their flags, ids, page number) or the audio (audio directory +
    /// name, clip, 0x04, ids, page number). -1 when closed.
    int GetCurPhrase(CPhraseInfo* phrase) override;
    /// 15, 16: one position forward or backward, described into phrase. -2 already at the
    /// end (head), phrase left alone; -1 when a record cannot be read.
    int GetNextPhrase(CPhraseInfo* phrase) override;
    int GetPrevPhrase(CPhraseInfo* phrase) override;
    /// 17: the first phrase of the first section (0x01), read afresh on every call. -1
    /// when there is none.
    int GetTitlePhrase(CPhraseInfo* phrase) override;
    /// 18: at the head or the end their description; else the first phrase of the cursor's
    /// section (0x02); -1 (error 25) for a section without phrases.
    int GetHeadingPhrase(CPhraseInfo* phrase) override;
    /// 19: heading text (as stored), duration, phrase count, level and the elapsed time
    /// before the section phrase names. -1 for the head, the end or a section not live.
    int GetHeadingInfo(IPA_HEADING_INFO* info, CPhraseInfo* phrase) override;
    /// 20: the number of sections and the 1-based position of the cursor's section (0 at
    /// the head, the number of sections at the end).
    int GetHeadingInfo(DWORD* current, DWORD* count) override;
    /// 21: level of the cursor's section; 0 and -1 at the head or the end.
    int GetCurHeadingLevel(DWORD* level) override;
    /// 22: the book's highest page and its front, special and normal page counts; current:
    /// the page in force at the cursor (the last page mark at or before it, in its section
    /// or the nearest earlier one with pages): its number, -2 front, -1 special, 0 none,
    /// -3 at the head or the end. Null pointers are skipped.
    int GetPageInfo(DWORD* current, DWORD* maxPage, DWORD* front, DWORD* special,
                    DWORD* count) override;
    /// 23: exists = 1 when a normal page numbered page is in the first section whose
    /// highest page reaches page, else 0.
    int CheckExistPage(DWORD page, int* exists) override;
    /// 24: the book's total time; the elapsed time before the cursor's phrase (or section),
    /// the time from its section's start and the section's duration; 0 at the head,
    /// elapsed = total at the end.
    int GetTimeInfo(DWORD* elapsed, DWORD* total, DWORD* inHeading, DWORD* headingLength) override;
    /// The volume of a set the project was imported from and the set's size (0, 0: none).
    int GetVolumeInfo(int* volume, int* volumes) override;
    /// 26: a project answers for itself only: -1, nothing filled.
    int GetTitleInfo(const char* path, IPA_TITLE_INFO* info) override;
    /// 27: the eleven project texts (as stored), total time, size of "Ncc.imdn", highest
    /// page, page counts, highest heading level, navigation items (sections, group starts
    /// and pages) and the creation time of "Ncc.imdn"; everything else empty.
    int GetTitleInfo(IPA_TITLE_INFO* info) override;
    /// 28: the title text (0x01), the heading (0x40), a normal page's number, a front or
    /// special page's label, or an audio phrase's audio file name; "" otherwise. The text
    /// lives in the book until the next call.
    const char* GetCharacters(CPhraseInfo* phrase) override;
    /// 29: (0, 0) at the head, (-1, -1) at the end, else the section's 1-based position and
    /// the phrase's 0-based position in it (0 on the section itself). -1 when not found.
    int GetPhraseAbsolutePos(CPhraseInfo* phrase, IPA_PHRASE_ABS_POS* pos) override;
    /// 30: creation time of "Ncc.imdn" as FILETIME words; -1 (and 0, 0) when closed.
    int GetNccCreatationFileTime(DWORD* high, DWORD* low) override;
    /// 31: the book's group starts (0 when closed). 0.
    int GetGroupInfo(DWORD* count) override;
    /// Editable: when a section write made them stale, writes every section's elapsed
    /// time (the sum of the durations before it). 0 / -1.
    int ModifyEllapsedMills();

    // ---- Life cycle --------------------------------------------------------------------

    /// Opens the project whose "Ncc.imdn" is path, or creates one when the file is missing
    /// or empty. readOnly != 0, or a read-only "Ncc.imdn", opens it read-only. Result 0, or
    /// -1 with the last error: 14 already open, 7 a file cannot be opened or created,
    /// 17 an older project, 1 a header that cannot be read or is damaged (sizes other than
    /// 212/60/44, file names that are not plain names). A refused project is not changed.
    int ImdParseNcc(const char* path, int readOnly);
    /// 1 while a project is open, else 0.
    int IsMidstParse() const noexcept { return m_bOpen ? 1 : 0; }
    /// Opens through slot 0 (so a derived ParseNcc applies) and fills info when given.
    /// 2 when the project was created, 1 when opened, -1 on failure. An editable project's
    /// stored audio total is reset to 0 (it is known only after a clean-up).
    int OpenBook(const char* path, IMDBOOK_PRJ_INFO* info);
    /// -1 when nothing is open; resets an editable project's audio total, then closes. 0.
    int CloseBook();
    /// Deletes a project that is not open: with withAudio != 0 first every audio file its
    /// phrases name (each once), then "Ncc.imdn", the text table and the phrase file; the
    /// directory stays. Audio names that are not plain file names (holding "/" or "\", or
    /// "." or "..") are never deleted. 0 when everything went; -1 refused before anything
    /// was deleted (a project is open here, the files cannot be read, an older project);
    /// -2 when some file could not be deleted (last error 2).
    int DeleteBook(const char* path, int withAudio);
    /// Closes and reopens the three files as existing files with the access they had.
    /// 0 when nothing is open, 1 for a read-only project, else nonzero when all three
    /// reopened; a failed reopen closes the project (last error 7).
    int CloseBookAndCreateAgain();

    /// Fills info from the header and the text table (texts as stored: escaped). 0 / -1.
    int GetProjectInfo(IMDBOOK_PRJ_INFO* info);
    /// Editable: escapes the eleven texts of info in place, takes its eight numbers (not
    /// the section count and highest page), stores each text (in place when it fits) and
    /// writes the header. 0 / -1.
    int SetProjectInfo(IMDBOOK_PRJ_INFO* info);
    /// Editable: replaces the whole header with a copy of header and writes it. 0 / -1.
    int SetProjectInfo(const IMD_PROJECT_DATA* header);
    /// The header as last read or written.
    const IMD_PROJECT_DATA* GetProjectData() const noexcept { return &m_Header; }

    /// The audio directory, always ending with "/" (or "\"); the project directory unless
    /// one was set.
    const char* GetAudioDir() const noexcept { return m_strAudioDir; }
    /// Editable: null or "" goes back to the project directory and returns null; otherwise
    /// stores dir (a separator is added when it lacks one), writes the header and returns
    /// the new directory. Null on failure too (last error set).
    const char* SetAudioDir(const char* dir);
    /// Full paths of the phrase file and the text table of the project last opened (kept
    /// after closing).
    const char* GetPhraseFilePath() const noexcept { return m_strPhrasePath; }
    const char* GetTextTablePath() const noexcept { return m_strTextPath; }
    int IsCreateNewBook() const noexcept { return m_bCreated ? 1 : 0; }
    int IsEditedBook() const noexcept { return m_bEdited ? 1 : 0; }
    void SetEdit(int edited) noexcept { m_bEdited = edited != 0; }
    int IsEditableBook() const noexcept { return m_bEditable ? 1 : 0; }
    /// The book's totals; all 0 while no project is open.
    IMDBOOK_ITEM_INFO* GetItemInfo() noexcept { return &m_Totals.items; }

    void SetImdLastError(int code) noexcept { m_iLastError = code; }
    /// The last error code; sectionId and phraseId (when given) receive the ids of the last
    /// section and phrase record asked for (-1: none since the last state check).
    int GetImdLastError(int* sectionId = nullptr, int* phraseId = nullptr) const noexcept;
    /// Starts every public operation: clears the error and both last ids; -1 with error 15
    /// when no project is open, with 16 when needWrite and the project is read-only; else 0.
    int FirstCheckState(int needWrite);
    /// 1 enters the access lock, anything else leaves it.
    void AccessLock(int enter) noexcept;

    // ---- Record access -----------------------------------------------------------------

    /// Reads section id into record. 1 on success; 0 with the record zeroed and error 12
    /// (id <= 0), 13 (beyond the file, with a message box), 1 (read failed), 3 (short
    /// read), or 26 when mustExist and the record is deleted or names another id (damaged).
    int ReadSectionData(int id, IMD_SECTION_DATA* record, int mustExist);
    /// As ReadSectionData for phrases (error 25 for a deleted or damaged one). A live phrase's
    /// impossible times are repaired in the returned copy (end before start, a phrase
    /// longer than the longest allowed, an inner position past the end); the file keeps
    /// them until the record is next written.
    int ReadPhraseData(int id, IMD_PHRASE_DATA* record, int mustExist);
    /// Writes section id (the undo step keeps the old record first). 1 on success; 0 with
    /// error 12 (id <= 0), 13 (id past the next new id), 15/16 (closed or read-only),
    /// 2 (write failed) or 4 (short write). Marks the book edited and elapsed times stale.
    int WriteSectionData(int id, const IMD_SECTION_DATA* record);
    /// As WriteSectionData for phrases.
    int WritePhraseData(int id, const IMD_PHRASE_DATA* record);
    /// Writes the header at offset 0 (the undo step keeps the old one first). 1 / 0.
    int WriteProjectData();
    /// The id a new section or phrase record gets (records append); -1 when the file size
    /// cannot be taken.
    int GetNewSecID();
    int GetNewPhrID();

    // ---- Texts -------------------------------------------------------------------------

    /// Reads the text at offset: 1 with the text (up to its first NUL, never past its
    /// entry); 1 and "" for offset -1; 0 and "" for an offset past the table, an entry
    /// longer than 2,048 bytes or a failed read (error 1).
    int GetTextFromTable(CString& text, DWORD offset);
    /// Stores text (cut to 2,047 bytes at a character boundary) at offset: in place when
    /// the entry there is below 2,048 bytes and the text is shorter than it, else appended
    /// (as for offset -1 or an offset past the table). Returns the entry's offset;
    /// 0xFFFFFFFF when the old entry cannot be read (error 1) or the write fails (error 2).
    DWORD SaveTextToTable(const CString& text, DWORD offset);
    /// Escapes "&", "<", ">", the double quote and "'" exactly once: earlier escapes are
    /// undone first, so raw and escaped input give the same result.
    void ReplaceTextToXMLSubstituteText(CString& text);

    // ---- Audio file names --------------------------------------------------------------

    /// Editable: advances the last audio number, writes the header and gives "a%06d". 0, or
    /// -1 with the number unchanged when the header cannot be written (a name handed out
    /// must never be handed out again).
    int GetNextAudioName(CString& name);
    /// Editable: stores n as the last audio number and writes the header. 0 / -1.
    int SetLastAudioNumber(int n);
    /// The last audio number handed out (0 when closed).
    int GetLastAudioNumber() const noexcept { return static_cast<int>(m_Header.dwLastAudioNo); }

    // ---- Sizes -------------------------------------------------------------------------

    /// The stored total size of the audio files (two 32-bit words). 1, 0 when closed.
    int GetTotalAudioSize(DWORD* low, DWORD* high);
    /// Editable: stores the total; writes the header only when it changes. 1 / 0.
    int SetTotalAudioSize(DWORD low, DWORD high);
    /// The longest phrase a read accepts before repairing its times.
    void SetMaxPhraseMills(DWORD ms) noexcept { m_dwMaxPhraseMills = ms; }

    // ---- Sections (book order) ---------------------------------------------------------

    /// Appends a section (level 0 leaves the level 0) with copyright marks; the cursor goes
    /// to it. The new id, or -1.
    int AppendSection(int level, DWORD marks);
    /// A new section in front of id (no section yet, or id 0: appended). New id or -1.
    int InsertSecFront(int id, int level, DWORD marks);
    /// A new section behind id (id 0: in front of the first). New id or -1.
    int InsertSecBehind(int id, int level, DWORD marks);
    /// Unlinks and clears the section; its phrase records stay, unreachable. The cursor
    /// goes to the next section, else to the end. 0 / -1.
    int RemoveSection(int id);
    /// Splits section id so that phraseId begins a new section behind it (same level and
    /// marks). At the first phrase: with allowAtFirst an empty section is inserted in front
    /// and returned, else error 8. A phrase of another section: error 25. The cursor goes
    /// to the new section; its id, or -1.
    int DivideSection(int id, int phraseId, int allowAtFirst);
    /// Merges the later of two neighbouring sections (either order, else error 21) into
    /// the earlier one; the cursor goes to it. Its id, or -1.
    int JointSection(int a, int b);
    /// Sets the level of the index-th section (1-based, book order). 0 / -1.
    int EditHeadingLevel(int index, int level);
    /// Sets the level of section id. 0 / -1.
    int SetLevelVal(int id, int level);
    /// Stores a non-null heading (escaped) and a non-null second text (as given): in place
    /// when it fits and asNew == 0, else appended. 0 / -1.
    int SetSectionString(int id, const char* heading, const char* second, int asNew);
    /// Fills record with the index-th section (1-based); index, or 0 when there is none.
    int GetSectionData(int index, IMD_SECTION_DATA* record, int mustExist);
    /// 1-based position of section id in book order; 0 when absent.
    int GetSecSequenceFromID(int id);
    /// Id of the index-th section; 0 when absent.
    int GetSecIDFromSequence(DWORD index);
    /// Iteration independent of the cursor: id < 0 opens the last section, id 0 resets so
    /// that RequestNextSection gives the first, id > 0 opens that section. info may be null.
    /// 0, or -1 when the section is not live.
    int OpenSection(int id, IMDBOOK_SEC_INFO* info);
    /// The section after the open one (the first when none is open); -2 after the last.
    /// A walk from one OpenSection takes at most as many steps as the file holds section
    /// records: a damaged chain that loops ends with -1 (error 1) there.
    int RequestNextSection(IMDBOOK_SEC_INFO* info);

    // ---- Phrases (inside one section) --------------------------------------------------

    /// Appends a phrase behind the section's last. The first phrase of a section never
    /// starts a group: the bit is cleared (also in info). The cursor goes to it; new id/-1.
    int AppendPhrase(int sectionId, IMDBOOK_PHR_INFO* info);
    /// A new phrase in front of phraseId (no phrase yet, or phraseId 0: appended). A
    /// phraseId of another section: error 25. New id or -1.
    int InsertPhrFront(int sectionId, int phraseId, IMDBOOK_PHR_INFO* info);
    /// A new phrase behind phraseId (phraseId 0: in front of the first). New id or -1.
    int InsertPhrBehind(int sectionId, int phraseId, IMDBOOK_PHR_INFO* info);
    /// Unlinks and clears the phrase and keeps the section's and book's totals. The cursor
    /// goes to the next phrase, else the next section, else the end. 0 / -1.
    int RemovePhrase(int sectionId, int phraseId);
    /// Splits the phrase ms after its start (0: nothing, returns phraseId; ms not below its
    /// length: error 20); the second part shares the audio name. The first part's id/-1.
    int DividePhrase(int sectionId, int phraseId, DWORD ms);
    /// Merges the later of two neighbouring phrases into the earlier one (error 11 unless
    /// neighbours with one audio name, the later starting at most 10 ms after the earlier
    /// ends; an overlap is accepted). The later phrase's page mark is deleted. The kept id/-1.
    int JointPhrase(int sectionId, int a, int b);
    /// Writes start, inner position (limited to the phrase) and end of phrase id; an end
    /// before the start is refused (error 20). The owning section's duration and the
    /// book's total time follow the change of length. 0 / -1.
    int ModifyPhraseTime(int id, DWORD start, DWORD inner, DWORD end);
    /// Stores the audio name of phrase id in place (inPlace != 0, when it fits) or as a new
    /// entry. 0 / -1.
    int ModifyPhraseAudioString(int id, const char* name, int ignored, int inPlace);
    /// 0-based position of phraseId in its section (consecutive: 0 .. count - 1); 0 for a
    /// section without phrases; -1 when the phrase is not in the section.
    int GetPhrSequenceFromID(int sectionId, int phraseId);
    /// Elapsed ms from the start of the book and from the start of the section to the
    /// phrase (phraseId 0: to the section's start). 0, or -1 when not found (error 26 for
    /// the section, 25 for the phrase).
    int GetElapsedTime(int sectionId, int phraseId, DWORD* fromStart, DWORD* inSection);
    /// Iteration inside the open section: id < 0 opens its last phrase, id 0 resets, id > 0
    /// opens that phrase. The section's first phrase reports no group bit. An unreadable
    /// phrase string reads as "" (the file is not touched). 0 / -1.
    int OpenPhrase(int id, IMDBOOK_PHR_INFO* info);
    /// The phrase after the open one (the section's first when none); -2 after the last.
    /// A walk from one OpenSection or OpenPhrase takes at most as many steps as the file
    /// holds phrase records: a damaged chain that loops ends with -1 (error 1) there.
    int RequestNextPhrase(IMDBOOK_PHR_INFO* info);

    // ---- Pages, groups, marks and texts (CIntermediateBookMarks.cpp) ------------------

    /// The phrase starts a normal page: number (its low 24 bits), or with automatic != 0
    /// the number 0 and the automatic bit, left for AssignPageNumber. A phrase that already
    /// starts a page: error 8. The group bit stays; counters and highest pages follow. 0/-1.
    int SetNormalPage(int sectionId, int phraseId, int automatic, DWORD number);
    /// The phrase starts a front (0x04000000) or special (0x02000000) page labelled label
    /// (escaped; null is ""); any other kind: error 20. An earlier page mark of the phrase
    /// is replaced and leaves the counters and the highest pages first. 0 / -1.
    int SetAbnormalPage(int sectionId, int phraseId, DWORD kind, const char* label);
    /// The phrase no longer starts a page (error 19 without one): the page-kind bits and
    /// the page label go (its phrase string stays), the counters follow, and when the
    /// book's highest page was in this section the book's highest page is brought up to
    /// date. 0 / -1.
    int DelPage(int sectionId, int phraseId);
    /// Numbers the automatic pages in book order after the explicit ones and recounts the
    /// totals. An explicit page not above the pages before it stops the pass with -1
    /// (error 20), *badPhraseId its id and *expected the number it should have; the header
    /// and totals in memory are then those before the pass. 0 / -1.
    int AssignPageNumber(int* badPhraseId, int* expected);
    /// The phrase starts a group: refused on the section's first phrase (error 27) and on
    /// a phrase that already starts one (error 8). 0 / -1.
    int SetGroup(int sectionId, int phraseId);
    /// The phrase no longer starts a group (error 19 without the bit). 0 / -1.
    int DelGroup(int sectionId, int phraseId);
    /// Stores the caller's mark value of a live phrase. 0 / -1.
    int SetPhraseMark(int phraseId, DWORD mark);
    /// Stores the phrase string as given: null changes nothing, "" is a new entry, any
    /// other text rewrites the old entry when it fits. 0 / -1.
    int SetPhraseString(int phraseId, const char* text);
    /// Copyright marks of a live section: add != 0 ORs marks in, else replaces them. 0/-1.
    int SetCopyRight(int sectionId, DWORD marks, int add);
    int GetCopyRight(int sectionId, DWORD* marks);

    // ---- Undo (CIntermediateBookUndo.cpp) ------------------------------------------------
    //
    // A step opened by SetNextUndo keeps every record (and every text entry rewritten in
    // place) just before it is overwritten; Undo writes them back newest first, so each
    // ends as it was when the step began, and restores the book's totals. Records and
    // texts appended meanwhile stay in the files, unreachable, and are never reused.

    /// Sets the depth (the steps kept) and destroys the oldest steps while the list holds
    /// depth or more; the step being recorded survives unless depth is 0 (no undo).
    void SetMaxUndoSize(DWORD depth);
    /// The number of steps held.
    DWORD GetCurUndoSize();
    /// Opens a step that returns to (sectionId, phraseId): 0 the head, (DWORD)-2 the end.
    /// The oldest steps go first so that at most depth are held (depth 0: none is kept).
    /// 1; 0 when no project is open (read-only is enough).
    int SetNextUndo(DWORD sectionId, DWORD phraseId);
    /// Undoes the newest step and puts the cursor at its position, which the outputs
    /// receive. 1 when every record was restored, 0 when some were not or when no project
    /// is open or no step was opened since the last clearing; 2 when there is nothing to
    /// undo (the outputs then receive the cursor's position, section id 0 at the head,
    /// (DWORD)-2 at the end, phrase id 0 on a section).
    int Undo(DWORD* sectionId, DWORD* phraseId);
    /// Stops recording undo and destroys every undo step.
    void ClearUndo();

    // ---- Consistency check, repair and sizes (CIntermediateBookRepair.cpp) -------------
    //
    // Every opening of an existing project walks both chains and recounts the book's
    // totals from what they hold. An editable project is repaired on the way, so that a
    // crash or a full disk in the middle of an edit costs nothing that can still be read:
    // (1) a chain is followed by its links from its first record; a link that leads
    //     outside the file, to a deleted or damaged record, back into the chain or into
    //     another section's chain, or to the first phrase another section of the chain
    //     names, ends it there (a crash inside a division or a join of sections leaves
    //     two sections sharing one run of links), so a loop is cut by the ids already
    //     seen, never by a stored count (a crash between a record write and the header or
    //     section write leaves that count too low);
    // (2) where the forward links broke, the chain is taken up again from its stored last
    //     record backwards along the previous links, until that walk meets the part
    //     already found or a gap, and the two parts are joined;
    // (3) links, counts, durations, group counts and highest pages are then written as
    //     the chains hold them (phrases first, then their section, the header last); an
    //     empty section is an ordinary section of zero phrases; a phrase file or
    //     "Ncc.imdn" that ends inside a record is cut back to its whole records.
    // A read-only project is recounted the same way but never written.

    /// 1 when the book may be built: every chain and total is as the opening pass would
    /// leave it, no section is empty, no phrase needs its times repaired and every audio
    /// name lies inside the text table (a book without sections is legal). 0 otherwise, or
    /// when no project is open. Writes nothing; every finding is traced.
    int CheckBookLegal();
    /// 1 when the first section has level 1 and no section's level rises by more than one
    /// over the previous section's (it may fall by any amount), also for a book without
    /// sections; 0 with *badSectionId the first section that breaks the rule; -1 when the
    /// first section cannot be read or no project is open.
    int CheckSectionLevel(int* badSectionId);
    /// Editable: emergency rebuild of the section chain in file order from every section
    /// record that is not deleted (own id 0 stays deleted: a section emptied by a join
    /// still names phrases that another section owns now), each getting its position as
    /// its own id; then the opening pass settles the phrase chains and totals. 1, or -1
    /// (closed, read-only, a failed write).
    int RestructSection();
    /// Editable: deletes every file of the audio directory that no phrase names and whose
    /// name this project can have given it ("a", an audio number from 1 to the last one
    /// handed out in at least six digits, and at most one extension; any ASCII case), each
    /// deletion traced: other files, and so every project file, stay; names are compared as the files they
    /// denote (links and "." or ".." parts resolved, "\" taken as "/", ASCII case not
    /// told apart), so no spelling of a referenced file loses it. The stored audio total
    /// becomes the size of the referenced files found there, and undo is cleared when a
    /// file went. 0 with *deletedCount the files deleted; -1 with nothing deleted when no
    /// project is open, it is read-only, or a chain or an audio name cannot be read.
    int CleanUpBookAudio(int* deletedCount);
    /// The stored audio total plus the three project files' sizes. 1, 0 when closed.
    int GetTotalBookSize(DWORD* low, DWORD* high);
    /// The sum of the three project files' sizes (one that cannot be taken counts 0;
    /// saturates at 0xFFFFFFFF). 1, 0 when closed.
    int GetBookNccSize(DWORD* size);
    /// Editable: adds to the stored audio total (saturating) and writes the header. 1 / 0.
    int AddAudioSize(DWORD low, DWORD high);
    /// Sections (counts) and their durations (times, ms) by copyright class, as the last
    /// opening counted them: c1/t1 no mark, c2/t2 mark 0x2, c3/t3 mark 0x4, c4/t4 mark 0x8
    /// (a section counts in its highest class). Any pointer may be null. 0, -1 when closed.
    int GetCopyRightCount(DWORD* c1, DWORD* c2, DWORD* c3, DWORD* c4);
    int GetCopyRightTime(DWORD* t1, DWORD* t2, DWORD* t3, DWORD* t4);

    // ---- Text table compaction (TextTableCompaction.cpp) --------------------------

    /// Copies every text the chains reference, byte for byte, into a fresh text table and
    /// drops the old one with its garbage; texts shared by several records stay shared.
    /// Works on a closed object and leaves it closed; path is the project's "Ncc.imdn".
    /// The new project is written under work names (the names without their extension,
    /// "Ncc" and "ImdPhrInfo", and the text table's name with the extension "txt") and put
    /// in place by the project writer only when all three are whole (TextTableCompaction.h).
    /// 0 when done. -1 with the project unchanged: an object with a project open (14), a
    /// missing (7) or read-only (16) project, an older one (17), a damaged header (1), a
    /// work or backup name that already exists (7: it may be all that is left of an
    /// earlier compaction), chains that are not legal (as CheckBookLegal, without the
    /// audio name test, so also a book with an empty section) (25), or any failed read,
    /// write or rename.
    int CreateNewTextTable(const char* path);

private:
    // ---- The public edge -------------------------------------------------------------
    //
    // Every private step answers in kelm::book::BookStatus: Ok, or the last-error code of
    // what stopped it (a value a step produces goes to an out parameter; a text entry that
    // may be absent is a std::optional). A public call turns the status into its own result
    // and the last error once, at its edge (KeepError, RunEdit); no step below writes the
    // last error.

    /// What a public call needs: a project open (Read), one it may write (Write), or a
    /// project open for one step of a walk, which looks for other processes' changes at
    /// most once per millisecond (Step; this process's own are seen at once).
    enum class Access { Read, Write, Step };
    /// Begins a public call: clears the last error and both ids asked for and drops what
    /// others changed in the files. NotOpen, ReadOnly (Write on a read-only project) or Ok.
    [[nodiscard]] kelm::book::BookStatus BeginCall(Access access);
    /// The edge: keeps a failure as the last error. True for Ok.
    bool KeepError(kelm::book::BookStatus status) noexcept
    {
        if (status == kelm::book::BookStatus::Ok) return true;
        m_iLastError = kelm::book::ErrorCode(status);
        return false;
    }
    /// A changing public call: BeginCall(Write), then edit() (a BookStatus). When it fails
    /// after the state check, the header in memory is read back from "Ncc.imdn" and the
    /// totals restored, so that no later header write carries half of it; the failure is
    /// kept as the last error. True when the edit succeeded (CIntermediateBookEditing.h).
    template <class Edit>
    bool RunEdit(Edit&& edit);
    /// Runs the writes of one call: when a write of body fails, every byte body wrote goes
    /// back (the files' journal, lib/book/ProjectFiles.h) and the undo copies it took are
    /// dropped, so the files are as before the call.
    kelm::book::BookStatus AllOrNothing(const std::function<kelm::book::BookStatus()>& body);
    /// RunEdit of an edit of one live phrase of a live section: edit(section, phrase) gets
    /// both as read (a phrase of another section: DeletedPhrase).
    template <class Edit>
    bool RunPhraseEdit(int sectionId, int phraseId, Edit&& edit);

    using BookTotals = kelm::book::BookTotals;

    // Opening and closing.
    /// Begins an opening, a deletion or a compaction as BeginCall begins a call (the last
    /// error cleared): no project open here (AlreadyOpen) and a path given (Open).
    [[nodiscard]] kelm::book::BookStatus MayStartOn(const char* path) noexcept;
    void ResetState(const char* path);
    [[nodiscard]] kelm::book::BookStatus ManageCreateNcc();
    [[nodiscard]] kelm::book::BookStatus ManageOpenNcc();
    /// Reads and checks the header of an open "Ncc.imdn": Ok, Read (unreadable or damaged)
    /// or OldVersion (another first word: an older project, or bytes of no project; no
    /// message box, the caller tells the user).
    [[nodiscard]] kelm::book::BookStatus ReadProjectHeader(HANDLE file, IMD_PROJECT_DATA& header);
    /// Reads the header of the open "Ncc.imdn" and opens the text table and phrase file it
    /// names beside it, as existing files with the access in force; the header and the
    /// paths are kept. Ok, or as ReadProjectHeader, or Open.
    [[nodiscard]] kelm::book::BookStatus OpenFilesOfHeader();
    /// The opening survey: recounts the totals and repairs an editable book (design notes
    /// above). Ok; Read when no section of the chain can be read, Write when a repair
    /// write failed (the totals are counted all the same).
    [[nodiscard]] kelm::book::BookStatus SearchBookData();
    /// Forgets the records a read-only open repaired in memory.
    void DropReadOnlyView() noexcept;
    [[nodiscard]] kelm::book::BookStatus OpenSideFile(kelm::platform::FileHandle& file, const CString& path,
                                                      DWORD disposition);
    void LoadAudioDir();
    /// The stored total size of the audio files; the header is written when it changes.
    [[nodiscard]] kelm::book::BookStatus StoreAudioTotal(uint64_t total);
    /// The header in memory read back from "Ncc.imdn".
    [[nodiscard]] kelm::book::BookStatus ReloadHeader();

    // Record and text access through the project files (m_Files).
    using RecordKind = kelm::book::ProjectFiles::Record;
    /// The checks every record access makes (id, open, editable for writes) around the
    /// project files' record read and write; a write also marks the book edited and feeds
    /// undo. A read past the end shows its message box here.
    [[nodiscard]] kelm::book::BookStatus ReadRecordChecked(RecordKind kind, int id, BYTE* out);
    [[nodiscard]] kelm::book::BookStatus WriteRecordChecked(RecordKind kind, int id, const BYTE* data);
    /// The record steps behind ReadSectionData, ReadPhraseData, WriteSectionData and
    /// WritePhraseData, with the same checks (the ids asked for are kept for
    /// GetImdLastError). A phrase read repairs impossible times in the copy it gives.
    [[nodiscard]] kelm::book::BookStatus LoadSection(int id, IMD_SECTION_DATA& record, bool mustExist = true);
    [[nodiscard]] kelm::book::BookStatus LoadPhrase(int id, IMD_PHRASE_DATA& record, bool mustExist = true)
    {
        const kelm::book::BookStatus status = LoadPhraseAsStored(id, record, mustExist);
        if (status == kelm::book::BookStatus::Ok && record.iOwnID != 0) (void)RepairPhraseTimes(record);
        return status;
    }
    /// LoadPhrase without the repair of its times (the survey repairs them itself, to know
    /// which phrases need writing).
    [[nodiscard]] kelm::book::BookStatus LoadPhraseAsStored(int id, IMD_PHRASE_DATA& record, bool mustExist);
    [[nodiscard]] kelm::book::BookStatus StoreSection(int id, const IMD_SECTION_DATA& record);
    [[nodiscard]] kelm::book::BookStatus StorePhrase(int id, const IMD_PHRASE_DATA& record);
    /// The header in memory written at offset 0 (WriteProjectData's step).
    [[nodiscard]] kelm::book::BookStatus StoreHeader();
    /// The text at offset (GetTextFromTable's step): Ok ("" for IMD_NO_TEXT); BadId for an
    /// offset past the table or an entry too long (traced: no error of the book, the caller
    /// decides); Read, NotOpen.
    [[nodiscard]] kelm::book::BookStatus ReadText(DWORD offset, CString& text);
    /// Appends one entry to the open text table; offset receives where it lies.
    [[nodiscard]] kelm::book::BookStatus AppendText(std::string_view text, DWORD& offset);
    /// Stores text (cut to 2,047 bytes at a character boundary) in place of entry when it
    /// fits there, else appends it (no entry: always appended); offset receives where it
    /// lies. NotOpen, ReadOnly, Read (the old entry), Write.
    [[nodiscard]] kelm::book::BookStatus StoreText(const CString& text, std::optional<DWORD> entry, DWORD& offset);
    /// StoreText of the text escaped once.
    [[nodiscard]] kelm::book::BookStatus StoreEscapedText(CString text, std::optional<DWORD> entry, DWORD& offset);

    // The undo log sees every record, and every text entry rewritten in place, before it
    // is overwritten.
    void KeepUndoCopyOfRecord(RecordKind kind, int id);
    void KeepUndoCopyOfText(DWORD offset, DWORD size);
    void KeepUndoCopy(kelm::book::UndoLog::CopyKind kind, DWORD position, HANDLE file, uint64_t offset, DWORD size);
    /// The cursor to a step's position; a section that is no longer live puts it at the
    /// head (its read's failure).
    [[nodiscard]] kelm::book::BookStatus PlaceCursorAt(DWORD sectionId, DWORD phraseId);

    /// Repairs impossible times of a live phrase in place (end before start, longer than
    /// the longest allowed, inner position past the end). True when it changed them.
    bool RepairPhraseTimes(IMD_PHRASE_DATA& phrase);
    bool SameAudioName(const IMD_PHRASE_DATA& a, const IMD_PHRASE_DATA& b);

    // Section and phrase upkeep.
    class ChainStore;
    struct SectionChain;
    struct PhraseChain;
    /// Links a new section behind previous or in front of next (the caller's copies; both
    /// null: as the only one), counts it and writes the header; newId is its id.
    [[nodiscard]] kelm::book::BookStatus AddSection(IMD_SECTION_DATA* previous, IMD_SECTION_DATA* next, int level,
                                                    DWORD marks, int& newId);
    /// Makes a phrase of a new id (newId) from info, links it behind previous
    /// or in front of next (the caller's copies; both null: as the only one) into the
    /// section's chain, counts it in the section and the book, writes the section (and the
    /// header for a higher page) and leaves the cursor on it. info learns the flags the
    /// phrase has at its place (a first phrase starts no group).
    [[nodiscard]] kelm::book::BookStatus SetNewPhrase(IMD_SECTION_DATA& section, IMD_PHRASE_DATA* previous,
                                                      IMD_PHRASE_DATA* next, IMDBOOK_PHR_INFO& info, int& newId);
    /// Recounts the section from its chain, up to lastId (0: the whole chain); the book's
    /// totals follow. A phrase's read failure.
    [[nodiscard]] kelm::book::BookStatus ModifySectionData(IMD_SECTION_DATA& section, int lastId = 0);
    /// True when phraseId is on the section's chain (the last phrase id asked for stays).
    bool PhraseInSection(const IMD_SECTION_DATA& section, int phraseId);
    /// Reads a live section and a live phrase of it (DeletedPhrase for a phrase of another
    /// section).
    [[nodiscard]] kelm::book::BookStatus LoadLiveSectionAndPhrase(int sectionId, IMD_SECTION_DATA& section,
                                                                  int phraseId, IMD_PHRASE_DATA& phrase);
    /// The index-th section of the chain (1-based) into section; found tells whether the
    /// chain has one.
    [[nodiscard]] kelm::book::BookStatus SectionAt(int index, bool mustExist, IMD_SECTION_DATA& section,
                                                   bool& found);
    /// The section whose chain holds phraseId (DeletedPhrase when none does).
    [[nodiscard]] kelm::book::BookStatus FindSectionOfPhrase(int phraseId, IMD_SECTION_DATA& section);
    int SectionRecordCount();
    int PhraseRecordCount();
    void FillSectionInfo(const IMD_SECTION_DATA& section, IMDBOOK_SEC_INFO* info);
    void FillPhraseInfo(const IMD_PHRASE_DATA& phrase, IMDBOOK_PHR_INFO* info);
    void CountPageIn(DWORD flags) noexcept;
    void CountPageOut(DWORD flags) noexcept;
    /// After a section lost a normal page: when it held the book's highest page, the
    /// book's highest page is found again (a full numbering when the section has no
    /// normal page left) and the header written.
    [[nodiscard]] kelm::book::BookStatus SettleBookMaxPage(const IMD_SECTION_DATA& section, bool heldBookMax);
    /// AssignPageNumber's pass; badPhraseId and expected describe an explicit page out of
    /// order (OutOfRange).
    [[nodiscard]] kelm::book::BookStatus NumberPages(int& badPhraseId, int& expected);
    /// GetElapsedTime's walk (DeletedPhrase when the section or phrase is not found).
    [[nodiscard]] kelm::book::BookStatus ElapsedBefore(int sectionId, int phraseId, DWORD& fromStart,
                                                       DWORD& inSection);
    /// ModifyEllapsedMills' pass.
    [[nodiscard]] kelm::book::BookStatus UpdateElapsedTimes();
    /// The navigation attributes of a phrase at its place in its chain.
    static DWORD PhraseAttribute(const IMD_PHRASE_DATA& phrase) noexcept;

    // The navigation cursor.
    void CursorToPhrase(const IMD_SECTION_DATA& section, const IMD_PHRASE_DATA& phrase) noexcept;
    void CursorAfterRemoval(const IMD_SECTION_DATA& section, int nextPhraseId);

    /// One position of the navigation sequence, with its records as the files hold them.
    struct NavPosition {
        enum class Kind { Head, Section, Marks, Audio, Tail };
        Kind kind = Kind::Head;
        IMD_SECTION_DATA section;
        IMD_PHRASE_DATA phrase;
    };
    /// Where the last forward walk step left the cursor, as CurrentNavPosition would read
    /// it again: the next step starts from it instead of reading its records anew, while
    /// the files have not moved on (ProjectFiles::Generation) and the cursor and the
    /// settings its records were read under are as they were.
    struct WalkAhead {
        bool valid = false;
        uint64_t generation = 0;
        DWORD attribute = 0;
        DWORD reported = 0;
        int sectionId = 0;
        int phraseId = 0;
        DWORD attrMask = 0;
        DWORD maxPhraseMills = 0;
        NavPosition position;
    };
    WalkAhead m_WalkAhead;
    /// Keeps position, just set as the cursor, for the next step's start.
    void KeepWalkAhead(const NavPosition& position) noexcept;
    enum class NavStop { Group, Page };
    DWORD NavMarks(const IMD_PHRASE_DATA& phrase) const noexcept;
    [[nodiscard]] kelm::book::BookStatus CurrentNavPosition(NavPosition& position);
    void SetNavPosition(const NavPosition& position) noexcept;
    [[nodiscard]] kelm::book::BookStatus PhrasePosition(const IMD_SECTION_DATA& section, int phraseId, bool marksFirst,
                                                        NavPosition& position);
    [[nodiscard]] kelm::book::BookStatus SectionEnd(const IMD_SECTION_DATA& section, NavPosition& position);
    /// True at the end a walk in that direction cannot pass (the tail forward, the head back).
    static bool AtWalkEnd(const NavPosition& position, bool forward) noexcept;
    /// One position on (back); the end of the walk stays where it is.
    [[nodiscard]] kelm::book::BookStatus NextNavPosition(NavPosition& position);
    [[nodiscard]] kelm::book::BookStatus PrevNavPosition(NavPosition& position);
    /// Walks to the next stop of its kind; ranOff when the walk reached the head or the end
    /// first. Read for a walk longer than the positions the files can hold.
    [[nodiscard]] kelm::book::BookStatus StepToStop(NavPosition& position, bool forward, NavStop stop, bool& ranOff);
    /// SkipGroup and SkipPage: done receives the signed number of stops reached.
    [[nodiscard]] kelm::book::BookStatus SkipToStops(int count, NavStop stop, int& done);
    /// GetNextPhrase and GetPrevPhrase: one position on (back), described into phrase;
    /// atEnd (nothing moved) at the end (head).
    [[nodiscard]] kelm::book::BookStatus WalkOneStep(CPhraseInfo* phrase, bool forward, bool& atEnd);
    void DescribePosition(const NavPosition& position, CPhraseInfo* phrase);
    void DescribeAudio(const IMD_SECTION_DATA& section, const IMD_PHRASE_DATA& record, DWORD flags,
                       CPhraseInfo* info);
    std::string m_strAudioPath;  ///< DescribeAudio's path, put together in a buffer kept from step to step

    // Consistency check and repair (CIntermediateBookRepair.cpp).
    /// What one walk along both chains found and counted.
    struct SurveyFindings {
        int faults = 0;           ///< records or header fields that differ from the chains
        int emptySections = 0;
        int badAudioNames = 0;    ///< audio name offsets outside the text table
        bool writeFailed = false;
        BookTotals totals;
        DWORD maxPage = 0;        ///< highest normal page in the chains
    };
    /// What a survey does with what differs from the chains: nothing (a check), writes it
    /// (the repair of an editable book), or keeps it in memory as the book's view (a book
    /// that cannot be written: m_ReadOnlyView).
    enum class SurveyUse { Check, Repair, View };
    /// One survey: the walk of the section chain and, for each section, the walk and
    /// repair of its phrase chain (CIntermediateBookRepair.cpp).
    class Survey;
    /// Walks both chains by rules (1) to (3) of the repair notes above, bounded by the
    /// records the files hold. Ok; Read when the section chain cannot be read at all;
    /// Write when a repair write failed.
    [[nodiscard]] kelm::book::BookStatus SurveyBook(SurveyUse use, SurveyFindings& findings);
    /// Calls the visitors for each section and, after it, each of its phrases, along the
    /// stored links of chains known to be sound. Ok; else the first failure: a visitor's
    /// own, a record's read, or Read when a chain runs past the records the files hold.
    [[nodiscard]] kelm::book::BookStatus WalkChains(
        const std::function<kelm::book::BookStatus(IMD_SECTION_DATA&)>& onSection,
        const std::function<kelm::book::BookStatus(IMD_SECTION_DATA&, IMD_PHRASE_DATA&)>& onPhrase);

    // Text table compaction (TextTableCompaction.cpp).
    friend class kelm::book::TextTableCompaction;
    void InitParam(const char* path);
    /// Opens the three files of m_strNccPath for reading while no one else writes them.
    [[nodiscard]] kelm::book::BookStatus GetFilesHandle();

    // Members.
    kelm::book::ProjectFiles m_Files;  ///< the three files and the access lock
    kelm::book::NavCursor m_Nav;       ///< navigation cursor
    IMD_SECPHR_DATA m_Iteration;       ///< OpenSection/OpenPhrase iteration
    int m_iSectionSteps = 0;           ///< RequestNextSection steps since OpenSection
    int m_iPhraseSteps = 0;            ///< RequestNextPhrase steps since OpenSection/OpenPhrase
    IMD_PROJECT_DATA m_Header;
    /// The book's totals (GetItemInfo), sections and durations by copyright class and the
    /// highest heading level, as an undo step keeps them.
    BookTotals m_Totals;
    DWORD m_dwDesiredAccess = 0;       ///< how the project files were opened
    DWORD m_dwShareMode = 0;
    DWORD m_dwCreationDisposition = 0;
    int m_iLastError = IMDERR_NONE;
    int m_iLastSectionID = -1;         ///< last section record asked for
    int m_iLastPhraseID = -1;          ///< last phrase record asked for
    bool m_bOpen = false;
    bool m_bCreated = false;
    bool m_bEdited = false;
    bool m_bEditable = false;
    bool m_bElapsedStale = true;
    struct SectionStart {
        int sectionId = 0;   ///< 0: none known
        DWORD start = 0;     ///< ms before the section
        DWORD duration = 0;  ///< the section's own ms
    };
    SectionStart m_LastStart;          ///< the heading start last told of a read-only book
    DWORD m_dwHeadingMask = 1;         ///< levels counted by SkipHeading (bit 0: level 1)
    CString m_strProjectDir;           ///< with its final separator ("" : current folder)
    CString m_strAudioDir;             ///< with its final separator
    CString m_strNccPath;
    CString m_strPhrasePath;
    CString m_strTextPath;
    DWORD m_dwAttrMask = PHRINFO_GROUP | PHRINFO_PAGE_NORMAL | PHRINFO_PAGE_FRONT | PHRINFO_PAGE_SPECIAL;
    DWORD m_dwMaxPhraseMills = 4800000;
    CString m_strCharacters;           ///< the text GetCharacters hands out
    kelm::book::UndoLog m_Undo;       ///< undo steps
    /// A damaged book that cannot be written is read as its repair would leave it: the
    /// records the opening survey would have rewritten are kept here (by kind and id, as
    /// stored bytes) and every record read takes them in place of the files' own, and the
    /// header in memory holds the repaired chain ends and count. So the walks of such a
    /// book are bounded, mirror each other and count what the repaired book would hold,
    /// while not a byte is written.
    std::map<std::pair<RecordKind, int>, std::vector<BYTE>> m_ReadOnlyView;
    bool m_bViewRepaired = false;      ///< the opening survey of a read-only book found faults
};
