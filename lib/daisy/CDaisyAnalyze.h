// A DAISY 2.02 book - its ncc.html and the SMIL files the navigation elements point to -
// read as a book through IKelmAnalyze: the main program plays it, and the import and the
// export walk it, exactly as they walk a project.
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/book/CCommonFlg.h"
#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"
#include "lib/daisy/CNccAnalyzeBase.h"
#include "lib/daisy/CPhrFileObjectModel.h"
#include "lib/daisy/CSecFileObjectModel.h"
#include "lib/daisy/DaisyPath.h"
#include "lib/daisy/DaisyRecords.h"
#include "platform/CString.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// The DAISY book reader. Owns the NCC object model of the book's ncc.html
/// (CNccAnalyzeBase, which answers what the navigation file alone tells) and one SMIL
/// phrase model for the SMIL file the cursor stands in; lends out nothing but the
/// GetCharacters buffer, which the next call overwrites.
///
/// The cursor. Its three position numbers are the NCC element it belongs to (0 before the
/// first element's entry), that element's byte position in ncc.html, and the byte
/// position of the cursor's entry in its SMIL file. On an element (a heading 0x40, group
/// 0x80, page 0x100/0x200/0x400 or another marked element 0x800) the path is the element's
/// fragment identifier (its rel value when the element's link carries one, with bit 31);
/// on audio (0x04, the title 0x01, a heading's first phrase 0x02) the path is the audio
/// file, checked to lie inside the book folder; an anchor of a SMIL file gives 0x1000 or
/// 0x2000. The head (0x20) and the tail (0x10) carry no path. A clip whose src is refused
/// (outside the book, absolute, missing, not a regular file) is still a place of the walk,
/// with no path: the walk goes on past it, and GetRefusedAudio tells what was refused.
///
/// Skips and jumps move the NCC model, then find the element's entry in its SMIL file: the
/// cursor lands on the element itself (or, when its entry cannot be found, on the first
/// audio of its file). A skip that runs off an end leaves the cursor at the head or the
/// tail and answers what it moved, 0 when nothing lay in that direction.
///
/// Threads. One recursive lock guards the cursor, the records and both models for every
/// navigation operation, so a player thread and the user interface may share a reader.
/// ParseNcc holds it for the whole opening; EndParseNcc, from any thread, raises the cancel
/// flag and stops the NCC model's builder first, so an opening in progress gives up (-1)
/// and the book is closed only once it has left.
class CDaisyAnalyze : public CNccAnalyzeBase, public virtual CCommonFlg {
public:
    /// Closed; analyse mode 1; starts the NCC model's builder thread.
    CDaisyAnalyze();
    /// Ends an open book and stops the builder.
    ~CDaisyAnalyze() override;

    /// 1: heading skips keep to the heading level, other skips and jumps see every level;
    /// 2: every skip, jump and phrase step keeps to the headings the request mask shows.
    /// Other values are ignored.
    void SetAnalyzeMode(int mode);
    /// Elements of the navigation file the walks found linking to no place of their SMIL
    /// file (a wrong fragment): they were passed, the walk going on at the next element that
    /// can be found. Counted once each since the book was opened.
    DWORD GetUnmetElementCount();
    /// The heading levels mode 2 shows (bit 0 level 1 ... bit 5 level 6); returns the low
    /// 16 bits stored.
    unsigned int SetRequestPhraseMask(unsigned int mask);
    /// The NCC model's audio check (`user` is the reader): settles whether the element
    /// has audio of its own. Always 1.
    static int CheckAudioCallback(DWORD elementNo, void* user);

    /// Opens the ncc.html at path, builds its element list, reads the title phrase (the
    /// first audio of the first element's SMIL file) and puts the cursor at the head with
    /// heading level 1. 0; -1 when a book is open, on any failure (navigation file, first
    /// SMIL file) and when EndParseNcc cancelled it; a failed opening leaves it closed.
    int ParseNcc(const char* path) override;
    /// Closes the book (any thread; an opening in progress is abandoned first); 0.
    int EndParseNcc() override;
    /// The signed number of landmarks moved over; 0 when none lay in that direction, when
    /// count is 0, while closed, or when the element reached cannot be found in its SMIL
    /// file (the cursor then stays where it was).
    int SkipHeading(int count, int* reserved) override;
    int SkipGroup(int count, int* reserved) override;
    int SkipPage(int count, int* reserved) override;
    /// 0 the head (answers 0), -1 the tail (answers -1); heading `number` answers number.
    /// -1 when there is no such heading or its SMIL entry cannot be had (the cursor stays);
    /// 0 when the tail cannot be reached.
    int JumpHeading(int number) override;
    /// The first page numbered `number`; answers number (or, when a mask led to a heading,
    /// the page in force there); -1 when there is none or it cannot be had.
    int JumpPage(int number) override;
    int JumpToHead() override;
    int JumpToTail() override;
    int JumpToEffectiveHead() override;
    int JumpToEffectiveTail() override;
    /// Makes a cursor of this book current again: the head, the tail, or the entry it
    /// names, which must still be there (the element at its NCC position, an entry of the
    /// same kind at its SMIL position, the same clip for audio). 0; -1 otherwise (the
    /// cursor stays).
    int SetCurPhrase(CPhraseInfo* phrase) override;
    int GetNextPhrase(CPhraseInfo* phrase) override;
    int GetPrevPhrase(CPhraseInfo* phrase) override;
    /// The title phrase (flags 0x01); -1 when the first SMIL file has no audio.
    int GetTitlePhrase(CPhraseInfo* phrase) override;
    int GetHeadingPhrase(CPhraseInfo* phrase) override;
    int GetTimeInfo(DWORD* elapsed, DWORD* total, DWORD* inHeading, DWORD* headingLength) override;
    /// Title information of the ncc.html at path, read from its head alone, without
    /// touching the open book; -1 when it cannot be read.
    int GetTitleInfo(const char* path, IPA_TITLE_INFO* info) override;
    using CNccAnalyzeBase::GetTitleInfo;
    /// Why the last audio cursor the walk made has no path: its src as the SMIL file
    /// writes it into *reference (when given) and the reason; None when its audio was
    /// accepted.
    kelm::daisy::BookPathError GetRefusedAudio(std::string* reference);

private:
    /// Where the cursor of an element lands in its SMIL file.
    enum class Landing { FileStart, FileEnd, Element };
    /// A SMIL file of the book in the order the navigation file first names it, with the
    /// sum of its clips once counted.
    struct SmilFile {
        std::string reference;  ///< the href file part that first named it
        CString path;           ///< where it resolved
        DWORD lengthMs;         ///< 0xFFFFFFFF until counted, or when it cannot be counted
        bool counted;
    };

    // Below: m_lock held.
    int OpenLocked(const char* path);
    void CloseLocked();
    int ReadTitlePhrase();
    /// The mask of a skip or jump: heading skips use the level mask in mode 1; in mode 2
    /// everything uses the request mask; otherwise every level is visible.
    WORD SkipMask(bool headingSkip) const noexcept;
    int SkipLandmarks(int (CSecFileObjectModel::*skip)(CDaisyInformation*, int, WORD, int), int count,
                      bool headingSkip);
    /// Puts the cursor where the NCC model now stands: the head, the tail, or `reached`.
    int FollowModel(const CDaisyInformation& reached);
    int GoHead();
    int GoTail();
    /// Makes element (a record of the model) the cursor's element and lands in its file.
    int GoElement(const CDaisyInformation& element, Landing landing);
    /// m_infoNext := the element after the current one (or the tail marker).
    void ReadNext();
    /// True when the open file holds element's fragment ahead of the phrase model's current
    /// entry (forward) or at or behind it (backward); true too for what cannot be checked
    /// (a rel link, another file). False for an element without a place (no link, no file
    /// or no fragment; backward, unless the forward walk leaves it current on entering the
    /// open file), and backward for one the forward walk passes (MetInItsVisit).
    bool FragmentReachable(const CDaisyInformation& element, bool forward);
    /// True when the forward walk, passing elements at a file's end, leaves element current
    /// as it opens the open file: the nearest element before it that names a file names
    /// another one (or there is none). Such an element, even without a place, holds the
    /// clips before the open file's first element met, so the backward walk keeps it.
    bool CurrentOnEnteringOpenFile(const CDaisyInformation& element);
    /// True when the forward walk meets element (of the open file) at its place: going
    /// through the element's visit of its file (from the nearest element before it that
    /// names another file), each element is met at its first place when that lies after the
    /// place of the one met before it, or on that same entry as its met neighbour. One whose
    /// place lies behind the walk is passed (only the first place bearing an id counts), so
    /// the backward walk must pass it too. Known for every element of the visit at once.
    bool MetInItsVisit(const CDaisyInformation& element);
    /// offset := where the open file's walked body first bears element's id; the status of
    /// FindIdEntry from its start (1 found, 0 none, -1 unreadable), kept per file.
    int FirstPlace(const CDaisyInformation& element, DWORD& offset);
    /// found := the first entry at or after byte `from` of the open file's walked body whose
    /// id is element's fragment; 1, 0 when there is none, -1 when the file cannot be read.
    /// Only after FirstPlace has taken in the open file.
    int FindIdEntry(const CDaisyInformation& element, LONG from, CPhraseInformation& found);
    /// True unless an entry of the walked body before `entry` bears element's id (a copied
    /// block): only the first place bearing an id is the element's.
    bool IsFirstPlaceOf(const CPhraseInformation& entry, const CDaisyInformation& element);
    /// Notes an element passed because its fragment is not where the walk goes (traced).
    void PassUnmet(CDaisyInformation& awaited);
    /// Forward: when `entry` names an element after the awaited one and the elements from
    /// the awaited one up to it link to no place ahead in the open file, passes them and
    /// leaves that element awaited, so that it and the ones after it are still met.
    void PassUnreachableBefore(const CPhraseInformation& entry);
    /// Backward: passes the elements awaited in the open file whose fragments lie at no
    /// place behind the current entry, before a step, the mirror of the forward pass.
    void PassUnreachableBehind();
    /// Opens element's SMIL file unless it is open already; 0 or -1 (traced).
    int OpenPhraseFileOf(const CDaisyInformation& element);
    /// Opens element's SMIL file at its start (SMIL_KIND_FILE_START) or end; 0 or -1.
    int OpenAtFileEdge(const CDaisyInformation& element, BYTE kind);
    bool IsOpenFile(const CDaisyInformation& element);
    /// True when the two elements link into one SMIL file.
    bool SameFile(const CDaisyInformation& a, const CDaisyInformation& b);
    /// True when two elements point to one entry of one file (neither leading elsewhere
    /// through rel): the second follows the first without an entry of its own.
    bool SharesEntry(const CDaisyInformation& first, const CDaisyInformation& second);
    /// The entry of model's open file that carries element's identifier, the model on it;
    /// false when there is none.
    static bool FindElementEntry(CPhrFileObjectModel& model, const CDaisyInformation& element,
                                 CPhraseInformation& entry);
    /// The element's learnt SMIL position written back to the model.
    void LearnEntry(CDaisyInformation& element, const CPhraseInformation& entry);
    /// The audio file an entry names, inside the book folder; the reason (traced) when
    /// refused, with path emptied.
    kelm::daisy::BookPathError AudioPath(const CPhraseInformation& entry, CString& path);
    /// The cursor on element at its entry.
    void MakeElementCursor(CPhraseInfo& cursor, const CDaisyInformation& element, const CPhraseInformation& entry);
    /// The cursor on an audio or anchor entry that belongs to element. A refused audio file
    /// leaves a walk's clip (0x04) without a path and is noted for GetRefusedAudio; for
    /// the title or a heading's first phrase it gives false.
    bool MakeEntryCursor(CPhraseInfo& cursor, const CDaisyInformation& element, const CPhraseInformation& entry,
                         DWORD flags);
    int SetCurPhraseLocked(const CPhraseInfo& phrase);
    /// The audio or anchor entry a cursor of element names, in the file the walk had open
    /// there; the phrase model on it. False when it is not there any more.
    bool SeekEntryOf(const CPhraseInfo& phrase, const CDaisyInformation& element, CPhraseInformation& entry);
    /// The entry at the cursor's SMIL position of the open file, when it is what the
    /// cursor says (the same kind, clip and audio file).
    bool EntryAt(const CPhraseInfo& phrase, CPhraseInformation& entry);
    /// Puts the cursor back where it was before a move that failed.
    void Restore(const CPhraseInfo& saved);

    // The phrase walk (CDaisyAnalyzeWalk.cpp). Each step: 0 with the cursor set, -1.
    int StepForward();
    int StepBackward();
    /// Mode 2: a step that landed under a heading the request mask hides goes on to where
    /// the visible headings go on.
    int KeepToVisible(bool forward);
    bool HiddenAtCursor();
    /// The next element becomes the current one at its entry.
    void EnterNext(const CPhraseInformation& entry);
    /// The element before the current one becomes current (the head marker before the
    /// first); the current one becomes the next.
    void LeaveCurrent();
    void EnterTail();
    /// At the end (start) of a file: on into the next (previous) element's file, passing
    /// the elements whose entries the walk did not meet. 0 opened, 1 at the tail (head)
    /// with the cursor there, -1.
    int OpenNextFile();
    int OpenPreviousFile();
    int CheckAudioMain(DWORD elementNo);

    // Times (CDaisyAnalyzeWalk.cpp): every SMIL file starts where the clips of the files
    // before it end, whatever its head says.
    /// The open file's times from the book's clips given to the phrase model; false when
    /// they cannot be known (a file before it cannot be read).
    bool ApplyFileTimes();
    /// The entry's elapsed time when the open file's times are known.
    void FillElapsed(CPhraseInformation& entry);
    /// Index of the SMIL file at path in m_smilFiles, naming more of them as needed; -1.
    int SmilFileIndex(const CString& path);
    DWORD FileLengthMs(size_t index);
    DWORD FileStartMs(size_t index);
    DWORD BookLengthMs();

    CPhrFileObjectModel m_phrase;
    CDaisyInformation m_infoHeading;  ///< lookups that do not move the cursor
    CDaisyInformation m_infoCurrent;  ///< the element the cursor belongs to (head marker: none yet)
    CDaisyInformation m_infoNext;     ///< the element after it: where the cursor leaves it
    CPhraseInformation m_phrRecord;   ///< the phrase model's answer
    CPhraseInfo m_phrTitle;
    CString m_strBookFolder;     ///< absolute folder of ncc.html, with its final "/"
    CString m_strPhrFilePath;    ///< the open SMIL file; empty while none is open
    std::string m_strPhrFileRef; ///< the href file part it was opened by
    std::string m_strAudioRef;   ///< the last audio src resolved ...
    CString m_strAudioPath;      ///< ... and where it led
    std::string m_strRefusedAudio;  ///< the src of the clip last handed out, when refused ...
    kelm::daisy::BookPathError m_eRefusedWhy = kelm::daisy::BookPathError::None;  ///< ... and why
    std::vector<SmilFile> m_smilFiles;
    DWORD m_dwListedElements = 0;  ///< elements whose SMIL files are in m_smilFiles
    bool m_bFileTimesKnown = false;  ///< the open file's times are the clips'
    int m_iAnalyzeMode = 1;
    WORD m_wRequestMask = 0;
    bool m_bTitleFound = false;
    DWORD m_dwReachableNext = 0xFFFFFFFF;     ///< the awaited element last found ahead
    DWORD m_dwReachableCurrent = 0xFFFFFFFF;  ///< ... and behind
    std::set<DWORD> m_unmetElements;          ///< numbers of the elements passed unmet
    std::map<DWORD, bool> m_metInVisit;       ///< element number -> met by the forward walk
    /// What FirstPlace knows of one file (the open one when last asked).
    struct PlacesOfFile {
        CString path;
        CPhrFileObjectModel model;  ///< searched by FindIdEntry
        bool readable = false;
        bool hasBody = false;                              ///< the walked body has entries ...
        DWORD firstOffset = 0;                             ///< ... from this one
        DWORD lastOffset = 0;                              ///< ... to this one
        std::map<std::string, std::pair<int, DWORD>> first;  ///< fragment -> FirstPlace
        std::unordered_map<std::string, DWORD> firstReadAt;  ///< id -> where a step first reads it
    };
    PlacesOfFile m_places;
};
