// The navigation elements of one ncc.html as an in-memory list with a current position:
// built once per opened file by a thread of its own, then walked by heading, group, page
// and element, with level masks that hide headings deeper than the listener chose. Texts
// and links are read from the file when an element is visited, never kept for all.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/book/CBookList.h"
#include "lib/book/CCommonFlg.h"
#include "lib/book/IKelmAnalyze.h"
#include "lib/daisy/DaisyRecords.h"
#include "lib/daisy/ISecFileAnalyze.h"
#include "platform/CString.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// Results of the NCC object model beside the reader's own (which pass through unchanged).
inline constexpr int NCC_MODEL_NO_DETAILS = -2;         ///< no such element, or its details unreadable
inline constexpr int NCC_MODEL_NO_ELEMENT_TEXT = -27;   ///< GetCharacters: no such element
inline constexpr int NCC_MODEL_NO_THREAD = -32;         ///< the builder thread could not be started
inline constexpr int NCC_MODEL_TOO_MANY_ELEMENTS = -34; ///< the file holds more than kMaxElements
inline constexpr int NCC_MODEL_BUILD_STOPPED = -35;     ///< closed, cancelled or released while building
inline constexpr int NCC_MODEL_NO_MEMORY = -36;         ///< an element block could not be allocated
inline constexpr int NCC_MODEL_NO_PAGE = -37;           ///< JumpPage: no page of that number
inline constexpr int NCC_MODEL_NO_HEADING = -38;        ///< JumpHeading: no heading of that ordinal

/// The cursor on an element as the model describes it (not a marker): emptied, then path
/// := the element's fragment identifier, flags from its kind, element number, NCC
/// position, the heading level on a heading and the page number on a numbered normal
/// page; times, reserved word and phrase number 0.
void DaisyElementCursor(CPhraseInfo& cursor, const CDaisyInformation& element);

/// The element list of one ncc.html and a position in it: the head (before the first
/// element), an element, or the tail (after the last).
///
/// Ownership: the elements live in blocks of kBlockElements allocated as the list grows
/// (at most kMaxBlocks) and freed when the file is closed; the model owns the two NCC
/// readers and both file handles (one for the builder, one for the callers' detail reads,
/// so the two never share a file position). Records passed in are the caller's.
///
/// Threads. InitSecFileObjectModel starts the builder thread, which waits until an
/// OpenSecFile asks for a build; OpenSecFile returns when the list is complete (or the
/// build failed or was stopped). Every operation but the counters takes the model's lock,
/// so callers on several threads are served one at a time and never see a list being
/// built. CloseSecFile may come from another thread while an OpenSecFile builds: it stops
/// the build first, so the open returns NCC_MODEL_BUILD_STOPPED at once. The counters
/// (GetMaxDepth ...) belong to this model alone and may be read from any thread at any
/// time, also while the builder raises them.
///
/// Results: 0 or a positive count / number for success, negative codes for failures;
/// reader errors pass through unchanged. A skip returns the signed number of landmarks
/// moved over, 0 when none lay in that direction.
class CSecFileObjectModel : public virtual CCommonFlg {
public:
    /// Told, during a backward page skip with a mask, of each visible heading passed whose
    /// audio is not settled yet; called on the caller's thread with the model's lock held
    /// (the model may be called back). Its result is not used.
    using AudioCheckCallback = int (*)(DWORD elementNo, void* user);

    static constexpr DWORD kBlockElements = 1000;
    static constexpr DWORD kMaxBlocks = 100;
    static constexpr DWORD kMaxElements = kBlockElements * kMaxBlocks;

    CSecFileObjectModel();
    CSecFileObjectModel(AudioCheckCallback callback, void* user);
    /// Releases the model (stops and joins the builder, closes the file).
    ~CSecFileObjectModel() override;
    CSecFileObjectModel(const CSecFileObjectModel&) = delete;
    CSecFileObjectModel& operator=(const CSecFileObjectModel&) = delete;

    /// Starts the builder thread (waiting for a build); 0, or NCC_MODEL_NO_THREAD (the
    /// model is then released). A second call while the thread runs does nothing.
    int InitSecFileObjectModel();
    /// Sets the cancel flag, stops a running build and joins the builder thread, closes
    /// the file and frees every element. Bounded by one element read of the builder.
    void ReleaseSecFileObjectModel();

    /// Opens the ncc.html at path (CP932), closing a file open before, and reads its head.
    /// build != 0 also builds the element list and returns when it is complete. 0; -1 when
    /// the file cannot be opened; the reader's error for a head or body it cannot read
    /// (a body error anywhere fails the open: no truncated list is kept);
    /// NCC_MODEL_TOO_MANY_ELEMENTS beyond kMaxElements elements; NCC_MODEL_BUILD_STOPPED
    /// when closed, cancelled or released meanwhile; NCC_MODEL_NO_THREAD without a builder.
    /// Every failure leaves the model closed.
    int OpenSecFile(const char* path, int build);
    /// Stops a running build, closes the file, frees every element; the position is the
    /// head and every counter 0. Any thread.
    void CloseSecFile();

    // Navigation. A `move` != 0 makes the element reached current (or the head or tail);
    // an `info` receives the element reached, with its link details read from the file,
    // or a marker: the head (kind DAISY_ELEMENT_FIRST, element number 0, elapsed 0) or the
    // tail (kind DAISY_ELEMENT_LAST, element number -1, elapsed = the book's playing time,
    // page number -1). `info` may be null where only the move is wanted.

    /// Element elementNo: 0 the head (returns 0), -1 the tail (returns -1); an element
    /// returns its number (NCC_MODEL_NO_DETAILS when its details cannot be read, nothing
    /// moved); a number beyond the list gives the tail and returns the number asked; with
    /// an empty list every number but -1 gives the head and returns 0.
    int JumpSpecifiedTocInfo(CDaisyInformation* info, DWORD elementNo, int move);
    /// The first (forward) or last element that carries audio of its own (its link has no
    /// rel), reading the details of the elements passed; a mask keeps to visible headings.
    /// Returns its number, or -1 when there is none.
    int JumpToEffectiveElement(CDaisyInformation* info, WORD mask, int forward, int move);
    /// Writes back into element elementNo what a caller learned: phrase-file offset and
    /// elapsed time when known (not -1) and the state byte. Returns elementNo; 0 when there
    /// is no such element.
    int SetSpecifiedTocInfo(const CDaisyInformation* info, DWORD elementNo);

    /// Non-zero when a heading of `level` passes `mask`: levels 1 and below test bit 0,
    /// 2 to 5 bit level - 1, 6 and deeper bit 5.
    static int CheckMaskLevel(WORD mask, int level) noexcept;
    /// The same test on the level of the nearest heading at or before the element; 0 when
    /// no heading precedes it or there is no such element.
    int CheckMaskLevel(const CDaisyInformation* info, WORD mask);
    int CheckMaskLevel(CDaisyElement* element, WORD mask);

    /// Moves over `count` headings (backward for count < 0) that pass `mask` (0: every
    /// level). The heading at or before the current element is where a walk starts and
    /// does not count; from the head the first heading counts, from the tail the last one
    /// backward. A walk that runs off the chain ends at the tail (forward) or the head
    /// (backward) and returns the headings passed. count 0 names the heading at or before
    /// the current element (at the tail the last one; none: the position's marker).
    /// An empty list moves nothing and returns 0.
    int SkipHeading(CDaisyInformation* info, int count, WORD mask, int move);
    /// The same over groups and visible headings; a group under a hidden heading is hidden
    /// too.
    int SkipGroup(CDaisyInformation* info, int count, WORD mask, int move);
    /// The same over pages; with a mask only pages under visible headings count, and going
    /// backward a page under a hidden heading counts (landing on that heading) when a
    /// visible heading with audio was passed since the last page counted.
    int SkipPage(CDaisyInformation* info, int count, WORD mask, int move);
    /// Moves `count` steps over the positions head, element 1 ... element n, tail (so the
    /// step from the last element onto the tail counts); returns the steps taken, 0 at
    /// the end in that direction.
    int SkipElementInfo(CDaisyInformation* info, int count, int move);
    /// The same, moving the position only (no details are read).
    int SkipCurElement(int count);

    /// Heading `number` (1-based ordinal): 0 the head (returns 0), -1 the tail (returns
    /// -1). With a mask the first heading at or after it that passes is taken (none: the
    /// tail with move, -1). Returns `number` (also when a later heading was taken);
    /// NCC_MODEL_NO_HEADING when there is no heading of that ordinal (or no list);
    /// NCC_MODEL_NO_DETAILS when the heading's details cannot be read (nothing moved).
    int JumpHeading(CDaisyInformation* info, DWORD number, WORD mask, int move);
    /// The first page numbered pageNo; with a mask, a page under a hidden heading gives the
    /// next visible heading instead (none: the tail with move, -1). Returns pageNo;
    /// NCC_MODEL_NO_PAGE when no page has that number; NCC_MODEL_NO_DETAILS as above.
    int JumpPage(CDaisyInformation* info, DWORD pageNo, WORD mask, int move);

    /// count := headings; current := ordinal of the heading at or before the current
    /// element, the heading count at the tail, else 0. Null pointers skipped; 0.
    int GetHeadingInfo(DWORD* current, DWORD* count);
    /// maxPage := the highest page number met; current := the nearest page at or before
    /// the current element: -2 a front page, -1 a special page, else its number; without
    /// one: 0 at the head, the highest page at the tail, else -3. front, special := the
    /// head's page-front and page-special counts; pageCount := page elements. 0.
    int GetPageInfo(DWORD* current, DWORD* maxPage, DWORD* front, DWORD* special, DWORD* pageCount);
    /// For a cursor on a heading (PHRINFO_SECTION): its text (at most 255 bytes), start =
    /// the cursor's elapsed time, level; duration 0 and phrase count -1, which the
    /// navigation file does not tell. 0; -1 for another cursor or an element that is no
    /// longer a heading.
    int DescribeHeading(const CPhraseInfo& phrase, IPA_HEADING_INFO* info);
    /// Level of the heading at or before the current element (the last heading at the
    /// tail); 0 at the head or before the first heading.
    DWORD GetCurHeadingLevel();
    /// The two numbers of "ncc:setinfo" (this volume, volumes); 0.
    int GetVolumeInfo(int* volume, int* volumes);
    /// The element's text (at most size - 1 bytes and a NUL); NCC_MODEL_NO_ELEMENT_TEXT
    /// when there is no such element, else the reader's result.
    int GetCharacters(DWORD elementNo, char* buffer, DWORD size);
    /// Creation time of the open file as FILETIME halves; 0, or -1 (both 0) with no file.
    int GetNccCreatationFileTime(DWORD* high, DWORD* low);
    /// 1 when a page element carries that number, else 0.
    int CheckExistPage(DWORD pageNo);
    /// The book's title information: every text and number from the head, the deepest
    /// level and highest normal page raised to what the list holds, the heading and group
    /// counts of the list, and the file's creation time. 0; -1 for null.
    int GetTitleInfo(IPA_TITLE_INFO* info);

    // This model's counters: any thread, any time (the builder raises them as it reads).
    /// Deepest heading level in the list.
    int GetMaxDepth() const noexcept { return m_iMaxDepth.load(); }
    DWORD GetSectionCount() const noexcept { return m_dwSectionCount.load(); }
    DWORD GetGroupCount() const noexcept { return m_dwGroupCount.load(); }
    /// Highest page number in the list (0 with none).
    DWORD GetRealMaxPageNo() const noexcept { return m_dwRealMaxPageNo.load(); }
    /// The highest normal page the head declares (0 when it declares no normal pages),
    /// and whether the head settled it (else -1 and 0).
    DWORD GetMaxPageNo() const noexcept { return m_dwMaxPageNo.load(); }
    int GetMaxPageFixFlg() const noexcept { return m_blMaxPageFixFlg.load(); }
    /// Number of elements in the list.
    DWORD GetElementCount();

    /// The head's metadata of the open file (valid until it is closed); with the lock.
    CBookInformation GetBookInformation();
    /// Folder of the open file with its final "/" (CP932); empty while none is open.
    CString GetNccFolder();

private:
    enum class Landmark { Heading, Group, Page };
    struct Walk {
        int steps = 0;
        CDaisyElement* reached = nullptr;
        bool ranOff = false;  ///< fewer landmarks than asked lay in that direction
    };
    enum class BuildPhase { Waiting, Requested, Running };

    // Below: m_lock held.
    void CloseLocked();
    CDaisyElement* ElementAt(DWORD elementNo);
    CDaisyElement* Next(CDaisyElement* element);
    CDaisyElement* Prev(CDaisyElement* element);
    CDaisyElement* NextInChain(CDaisyElement* element);
    CDaisyElement* PrevInChain(CDaisyElement* element);
    CDaisyElement* HeadingAtOrBefore(CDaisyElement* element);
    CDaisyElement* PageAtOrBefore(CDaisyElement* element);
    static bool IsLandmark(Landmark landmark, const CDaisyElement* element) noexcept;
    bool IsVisibleHeading(const CDaisyElement* heading, WORD mask) const noexcept;
    /// The first heading at or after `heading` along the chain that passes the mask.
    CDaisyElement* VisibleHeadingAtOrAfter(CDaisyElement* heading, WORD mask);
    /// The first page numbered pageNo; null for none and for "no number".
    CDaisyElement* FirstPageNumbered(DWORD pageNo);
    Walk WalkLandmarks(Landmark landmark, int count, WORD mask);
    int FinishSkip(CDaisyInformation* info, const Walk& walk, int count, int move);
    int Skip(Landmark landmark, CDaisyInformation* info, int count, WORD mask, int move);
    /// Steps over the positions head, elements, tail; the target (null at the ends).
    int StepPositions(int count, CDaisyElement*& target, BYTE& state);
    /// The element into info with its details; the reader's error when they cannot be read
    /// (the numbers are filled all the same).
    int Describe(CDaisyInformation* info, CDaisyElement* element);
    void DescribeMarker(CDaisyInformation* info, BYTE state);
    /// The head or tail marker into info; with move, the position goes there.
    void ReachMarker(CDaisyInformation* info, BYTE state, int move);
    void SetPosition(BYTE state, CDaisyElement* element) noexcept;

    // Builder thread.
    void BuilderMain();
    int BuildList(unsigned generation);
    bool StopRequested(unsigned generation) const noexcept;
    CDaisyElement* TakePoolElement();
    void LinkElement(CDaisyElement* element);
    void ResetCounters() noexcept;

    CRITICAL_SECTION m_lock;  ///< taken by every caller operation
    std::array<std::unique_ptr<CDaisyElement[]>, kMaxBlocks> m_blocks;
    DWORD m_dwPoolUsed = 0;   ///< elements handed out of the blocks, in file order
    HANDLE m_hFile = INVALID_HANDLE_VALUE;       ///< callers' detail reads
    HANDLE m_hBuildFile = INVALID_HANDLE_VALUE;  ///< the builder's scan
    CBookList m_listElements;
    std::unique_ptr<ISecFileAnalyze> m_pReader;       ///< the callers' reader
    std::unique_ptr<ISecFileAnalyze> m_pBuildReader;  ///< the builder's reader
    CDaisyElement* m_pCurrent = nullptr;
    CBookInformation m_bookInfo;
    CString m_strNccFolder;
    BYTE m_cPosState = 0;  ///< kPosHead, kPosTail or kPosElement
    AudioCheckCallback m_pCallback = nullptr;
    void* m_pCallbackUser = nullptr;

    // Builder control: phase, quit and result under m_buildMutex.
    std::thread m_builder;
    std::mutex m_buildMutex;
    std::condition_variable m_buildChanged;
    BuildPhase m_buildPhase = BuildPhase::Waiting;
    unsigned m_uBuildGeneration = 0;  ///< the close generation the requested build belongs to
    int m_iBuildResult = 0;
    std::atomic<bool> m_bQuit{false};
    std::atomic<unsigned> m_uCloseGeneration{0};  ///< raised by every CloseSecFile

    std::atomic<DWORD> m_dwMaxPageNo{0xFFFFFFFF};
    std::atomic<int> m_blMaxPageFixFlg{0};
    std::atomic<DWORD> m_dwRealMaxPageNo{0};
    std::atomic<int> m_iMaxDepth{0};
    std::atomic<DWORD> m_dwSectionCount{0};
    std::atomic<DWORD> m_dwGroupCount{0};
};
