// The program's one view: a form over template 101 showing the book as two virtual lists
// (sections above, the phrases of the focused section below), the transport and editing
// buttons, the two volume sliders, the level meter, the record-state field and the audio
// format texts. It owns the audio objects (player, phrase recorder, level meter, mixer), the
// watcher thread and the locks that recording and playing share, binds the resource plug-in
// of the voice's language and lays its controls out.
//
// Design notes:
// (1) The frame hands the view its speaker while it is being created, before any first
//     update; a book opened from the command line shows notices then, so the view binds
//     the resource plug-in and makes the speaker the dialogs' speaker at once.
// (2) Fonts: SetControlsFont makes a font and gives it to the controls; the view owns every
//     font it made and deletes one only when neither the view nor any of its controls
//     holds it any longer (the view's own font is the section list's), and the rest when
//     it goes. Fonts it did not make (the form's own) are never deleted here.
// (3) The lists (CMyViewLists.cpp) are owner-data lists: a row is an id and the texts of
//     a row are computed from the book only when the list shows it. Each list keeps the
//     texts of the rows on screen in a cache; the range it caches never reaches past the
//     last row, and each row of a range is computed once.
// (4) A book without sections gets its first section ("Heading", level 1) when it is
//     loaded writable, before the undo list is emptied: a refresh never writes. A
//     read-only book without sections shows that row without a section behind it.
// (5) Play records: the player carries 32 bits of user data, so a play record is kept in a
//     table under a number that the player hands back; code 0 of the play messages
//     removes it (any thread, under its own lock).
// (6) Closing (CMyViewWindow.cpp): the player's call-backs use the play semaphore, so the
//     view's window, as it goes, stops the player, detaches itself and deletes it (its
//     threads end there) before it closes the semaphore and the stop event. No play
//     message can come after that.
// (7) Playing (CMyViewPlay.cpp): the player's call-backs never touch a window. They free
//     play records, release the play semaphore and queue what the window must show (the
//     rows and format of a file heard, a stop, a read error) as copies, posting one message
//     when the queue was empty; the UI thread drains it. Stop empties that queue and the
//     records left, and waits for the continuous-play worker only for a bounded time.
// UI thread, but the dispatcher call-backs (library threads) and the locks.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/shell/CMyDoc.h"
#include "app/shell/CdWriteDrive.h"
#include "app/shell/KelmRecIds.h"
#include "app/shell/MainFrm.h"
#include "app/shell/RecordStopWatcher.h"
#include "app/shellbase/CBookListCtrl.h"
#include "app/shellbase/CClipboardItem.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/DialogView.h"
#include "app/shellbase/ShellAudio.h"
#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CThemedButton.h"
#include "lib/audio/CRecordPhrase.h"
#include "lib/audio/IAudioPlayDispatcher.h"
#include "platform/WinSync.h"
#include "platform/ui/CView.h"
#include "platform/ui/ComboTrackbar.h"
#include "plugins/resources-en/KvrIds.h"

/// Sent by a panel control to its parent (the view) as it takes the focus: wParam its id.
inline constexpr UINT WM_VIEW_CONTROL_FOCUS = WM_USER + 4108;

/// A panel button that remembers which image it shows and tells the view when it takes the
/// focus, so its name is spoken.
class CPanelButton : public CThemedButtonEx {
public:
    BOOL SetImage(UINT id, BOOL sizeToContent = TRUE) override;
    /// The id of the image last set (0 before one loaded).
    UINT GetImageId() const noexcept { return m_nImageId; }

protected:
    afx_msg void OnSetFocus(CWnd* previous);
    DECLARE_MESSAGE_MAP()

private:
    UINT m_nImageId = 0;
};

/// A volume slider of the panel that tells the view when it takes the focus.
class CPanelSlider : public CSliderCtrl {
protected:
    afx_msg void OnSetFocus(CWnd* previous);
    DECLARE_MESSAGE_MAP()
};

class CStorageInfoDlg;

class CMyView : public CFormView,
               public IAudioPlayDispatcher,
               public IRecordPhraseDispatcher,
               public IMainView,
               public IDialogView {
    DECLARE_DYNCREATE(CMyView)

public:
    static constexpr UINT kTemplateId = IDD_MAIN_VIEW;
    /// OnUpdate hints besides the document's (CMyDoc::kHintLoadBook, kHintEmptyLists).
    static constexpr LPARAM kHintRefreshTexts = 1;
    static constexpr LPARAM kHintBindResources = 2;
    static constexpr LPARAM kHintLayout = 3;
    /// Values the player's SetPlaySpeed takes for the play-speed steps 0-4.
    static constexpr std::array<int, 5> kPlaySpeedValues{1, 2, 4, 6, 10};
    /// The play-speed button's image of each step, from the resource plug-in.
    static constexpr std::array<UINT, 5> kPlaySpeedImages{201, 203, 202, 204, 205};
    /// Mixer lines (CMixerCtrl's ids): the recording sources, the line input, the
    /// microphone, the wave output.
    static constexpr UINT kFirstRecordLine = 4096;
    static constexpr UINT kLastRecordLine = 4106;
    static constexpr UINT kLineInput = 4098;
    static constexpr UINT kMicrophone = 4099;
    static constexpr UINT kWaveOutLine = 4104;
    /// Controls of the form that more than one part of the view handles.
    static constexpr UINT kSectionListId = IDC_VIEW_SECTION_LIST;
    static constexpr UINT kPhraseListId = IDC_VIEW_PHRASE_LIST;
    static constexpr UINT kRecordStateId = IDC_VIEW_RECORD_STATE;
    static constexpr UINT kRecordVolumeId = IDC_VIEW_RECORD_VOLUME;
    static constexpr UINT kWaveOutVolumeId = IDC_VIEW_WAVE_OUT_VOLUME;
    /// The smallest client of the full layout; a smaller one (a terminal of 80 x 24) is laid
    /// out compactly in whole 8 x 16 cells, down to kCompactMinWidth x kCompactMinHeight.
    static constexpr int kMinLayoutWidth = 784;
    static constexpr int kMinLayoutHeight = 408;
    static constexpr int kCompactCellWidth = 8;
    static constexpr int kCompactCellHeight = 16;
    static constexpr int kCompactMinWidth = 76 * kCompactCellWidth;
    static constexpr int kCompactMinHeight = 16 * kCompactCellHeight;

    /// Column of a list: default width, alignment, heading string.
    struct ColumnSpec {
        int width;
        int format;
        UINT heading;
    };
    static const std::array<ColumnSpec, 7> kSectionColumns;
    static const std::array<ColumnSpec, 9> kPhraseColumns;

    /// Builds the members in order (design notes in the source); sets the global view.
    CMyView();
    /// Ends the watcher, deletes the audio objects, the locks, the brushes and the fonts.
    ~CMyView() override;

    // IMainView
    void SetGuidance(CVoiceGuidance* guidance) override;
    kelm::shell::IShellPlayer* GetPlayer() override { return m_pPlayer.get(); }
    BOOL IsForcedClose() const override { return m_bForcedClose; }
    /// With a record state: the recording ends (StopRecording). Else the
    /// continuous-play worker is stopped (bounded wait, traced), the player's list emptied,
    /// its file closed and every play record and queued play event dropped.
    void StopPlayOrRecord() override;
    BOOL IsBookOpen() const override;

    // Accessors of the dialogs and workers.
    /// The book the view shows; null before one was loaded.
    CMyBook* GetBook() const noexcept { return m_pBook; }
    /// Closes the view's book when there is one; the book (closed), or null.
    CMyBook* CloseBook();
    /// The sound format of the open book: 1, or 0 without a book or when it cannot be read.
    int GetSoundInfo(KELMSOUNDINFO* sound);
    CMyDoc* GetDocument() const;

    void OnInitialUpdate() override;
    /// Hint 4 empties both lists, 3 lays out, 2 binds the resource plug-in and refreshes the
    /// texts, 1 refreshes the texts; any other loads the book when the document says a new
    /// one is loaded.
    void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject) override;

    /// Gives the controls `ids` the system's icon-title font, with `weight` when above 0,
    /// `height` when above 0, or scaled by p percent when `height` is -p (design note 2).
    void SetControlsFont(int count, const UINT* ids, int height, int weight);
    /// The three state-field brushes made again from the system colours: all the window
    /// colour in high contrast, else the window-text colour XOR 0xFFFFA2, 0x00FFFF, 0xFFAAFF.
    void RemakeStateBrushes();
    HBRUSH GetStateBrush(int index) const { return m_hStateBrush[static_cast<size_t>(index)]; }

    // The lists (CMyViewLists.cpp).
    /// Refills the section list and selects `row` (clamped to the rows).
    void DispSectionList(int row);
    /// Refills the phrase list of the current section; with `rowChanged` the list starts at
    /// its top.
    void DispPhraseList(BOOL rowChanged);
    /// Marks the document changed, sets the next undo point, stores the section through the
    /// book and redraws its row.
    void SetSectionInfo(IMDBOOK_SEC_INFO* info) override;
    void SetBookChanged() override;
    void SetBusy(BOOL busy) override { m_bBusy = busy; }
    /// TRUE while a dialog's run works on the book (SetBusy).
    BOOL IsBusy() const noexcept { return m_bBusy; }
    /// Recomputes the cached texts of one row and redraws it.
    void RedrawSectionRow(int row);
    void RedrawPhraseRow(int row);
    /// Focus to the record-state field while recording, else to the list last focused.
    void SetFocus();
    /// The main window's text: application title, " - ", the document's path.
    void UpdateTitle();
    /// Plays the focused phrase; on the end row speaks where the focus is.
    void PlayCurrentPhrase();
    /// Two spaces per level below `level` for levels up to 6; none for deeper levels.
    static CString GetLevelIndent(int level);
    /// The page a phrase starts: "<label>", "[label]", "*", "12" (automatic) or "(12)".
    static CString GetPageText(const IMDBOOK_PHR_INFO& phrase);
    /// The position texts 1036/1038 and 1037/1039; a number is written only when it changed.
    void UpdateSectionCounter();
    void UpdatePhraseCounter();
    /// A cell's text as the list shows it (column 7 of a section, 9 of a phrase: the id).
    CString SectionCellText(int row, int column);
    CString PhraseCellText(int row, int column);
    /// Rows computed for the lists: (list 0 sections or 1 phrases, row), appended while a
    /// log is set (the tests count them).
    void SetRowLog(std::vector<std::pair<int, int>>* log) noexcept { m_pRowLog = log; }
    /// The phrase being recorded, shown as the "REC" row in record states 2 and 3.
    IMDBOOK_PHR_INFO& LivePhrase() noexcept { return m_livePhrase[0]; }
    void SetRecordState(int state) noexcept { m_nRecordState = state; }
    /// The phrase row DispPhraseList shows next (then 0 again).
    void SetPhraseRowToShow(int row) noexcept { m_nPhraseRowToShow = row; }
    int GetSectionRow() const noexcept { return m_nSectionRow; }
    int GetPhraseRow() const noexcept { return m_nPhraseRow; }
    int GetSectionId() const noexcept { return m_nSectionId; }
    int GetPhraseId() const noexcept { return m_nPhraseId; }
    BOOL GetSectionFocusFlag() const noexcept { return m_bSectionFocus; }
    /// Play records not yet released by the player.
    size_t PendingPlayRecords();

    /// Lays the controls out over a client of `width` x `height`.
    void LayoutControls(int width, int height);
    /// LayoutControls for a client below the full layout's smallest: each control in whole
    /// cells of its own, all inside the client (see kCompactMinWidth).
    void LayoutCompact(int width, int height, const std::function<void(UINT, int, int, int, int)>& place);

    // Window handling (CMyViewWindow.cpp).
    /// Called first by every command that changes the book: 0 when it may go on (no book,
    /// no read-only file, or the user had the attributes cleared and the book reopened),
    /// nonzero when it must not (a folder that cannot be written, Cancel, a failed reopen;
    /// the user was told).
    int CheckReadOnly() override;
    // The rest of what the dialogs ask of the view (IDialogView; GetPlayer is IMainView's).
    /// The phrase of a row of the current section into `phrase` (may be null): 0, or -1 for
    /// the end row, a row outside the list or a record that cannot be read (CMyViewEdit.cpp).
    int OpenPhraseAt(int row, IMDBOOK_PHR_INFO* phrase) override;
    CString GetAudioFolder() override;
    void PostPlayControl(int mode) override;
    IAudioPlayDispatcher* GetPlayDispatcher() override { return this; }
    int GetCurrentSectionRow() override { return m_nSectionRow; }
    int GetSectionRowCount() override { return m_lstSection.GetRowCount(); }
    /// SelectPrev or SelectNext of the section list, kept above the end row (CMyViewEdit.cpp).
    void MoveSectionSelection(int step) override;
    /// The flag the play-message handler raises while it selects the playing rows; any
    /// thread, under the play-state lock.
    void SetPlayerSelecting(BOOL selecting);
    BOOL IsPlayerSelecting();
    /// TRUE enters, FALSE leaves the recording lock around a change of the book by the
    /// recording call-backs; any thread, paired on one thread.
    void LockRecording(BOOL lock);
    /// Status hooks of the recording control and a handler nothing calls; they do nothing.
    void OnRecordStatusStart() {}
    void OnRecordStatusEnd() {}
    void OnStatusIdle() {}
    /// A volume slider moved (`code` TB_*; `position` its new place): every place sets the
    /// volume; the end of the scroll announces it and gives the view the focus.
    void OnInputVolumeScroll(UINT code, int position);
    void OnOutputVolumeScroll(UINT code, int position);
    /// The view became active: the input method of the frame's context closes.
    void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView) override;

    // State the later parts and the tests read.
    CBookListCtrl& SectionList() noexcept { return m_lstSection; }
    CBookListCtrl& PhraseList() noexcept { return m_lstPhrase; }
    CSliderCtrl& RecordVolume() noexcept { return m_sldRecordVolume; }
    CSliderCtrl& WaveOutVolume() noexcept { return m_sldWaveOutVolume; }
    CPanelButton* PanelButton(UINT id);
    int GetPlaySpeedIndex() const noexcept { return m_nPlaySpeed; }
    void SetPlaySpeedIndex(int index) noexcept { m_nPlaySpeed = index; }
    int GetRecordMode() const noexcept { return m_nRecordMode; }
    void SetRecordMode(int mode) noexcept { m_nRecordMode = mode; }
    int GetRecordState() const noexcept { return m_nRecordState; }
    BOOL GetCharCountFlag() const noexcept { return m_bCharCount; }
    LANGID GetResourceLangID() const noexcept { return m_langResource; }
    UINT GetStatusStringId() const noexcept { return m_nStatusStringId; }
    CVoiceGuidance* GetGuidance() const noexcept { return m_pGuidance; }

    // Status speech, keys and panel (CMyViewStatus.cpp).
    /// The key filter: Alt+F4 while recording, the input method's width keys, key
    /// announcements, Tab, the held movement keys, the status keys and the section keys.
    BOOL PreTranslateMessage(MSG* message) override;
    /// F9/F12 in the test recording: "Prepare for recording." and the test counter.
    void SpeakTestStatus();
    /// F9/F12 without a recording: where the user is, by the list last active, or with
    /// `shift` the position and attributes in short. Everything queued after a stop.
    void SpeakFullStatus(BOOL shift);
    /// Shift+F1 while recording or idle: the volumes at once, then position and formats.
    void SpeakRecordStatus();
    /// Every panel button and both sliders enabled.
    void EnableAllControls();
    /// One play-speed step up or down; past an end it wraps with `wrap`, else stays. The
    /// player, the button's image and the spoken name follow.
    void ChangePlaySpeed(BOOL up, BOOL wrap);
    /// The test recording's phrase counter the test status speaks.
    void SetTestCount(int count) noexcept { m_nTestCount = count; }

    /// Watcher threads running in the process (0 once every view is gone).
    static int RunningWatchers() noexcept { return CRecordStopWatcher::Running(); }

    // Playing (CMyViewPlay.cpp).
    /// Plays from the focused phrase to the end of the book (or before the first empty
    /// section after it) through the continuous-play worker.
    afx_msg void OnPlay();
    /// Guidance, playing or recording stops; the trace log closes; the view takes the focus.
    afx_msg void OnStop();
    void StopAndFocus();
    /// Asks the recording control (WM_USER+4098, wParam 1 with Shift held).
    afx_msg void OnRecord();
    /// Overwrite and punch-in change places; nothing while recording.
    afx_msg void OnRecordMode();
    afx_msg void OnInputVolumeUp();
    afx_msg void OnInputVolumeDown();
    afx_msg void OnOutputVolumeUp();
    afx_msg void OnOutputVolumeDown();
    /// Shows the current source's name, sets the volume of `line` (-1: the wave output) to
    /// `percent` (held to 0-100) and speaks "<line> Volume n%." (`now`: at once).
    void AnnounceVolume(int line, int percent, BOOL now);
    /// The recording line selected in the mixer, else the one the source menu marks, else
    /// 4096; 0 without a mixer.
    UINT GetRecordSource();
    /// Selects `line` alone among the recording lines, clears its record mute and reads its
    /// volume into the input slider, announcing it; nothing without a mixer.
    void SelectRecordSource(UINT line);
    afx_msg void OnRecordSource(UINT id);
    afx_msg void OnPlayMute(UINT id);
    /// The next multiple of 5 above `percent` (up, at most 100) or below it (down, at least 0).
    static int StepVolume(int percent, bool up) noexcept;
    /// Whether a continuous-play worker exists (it may have queued everything already).
    bool HasPlayWorker() const noexcept { return m_hPlayThread != nullptr; }
    /// Entries of the play array the last Play continuously built.
    size_t PlayArraySize() const noexcept { return m_playArray.size(); }

    // Editing (CMyViewEdit.cpp). Each command acts on the list last focused; a changing
    // one asks CheckReadOnly first and sets one undo point only once it will change the book.
    afx_msg void OnEditUndo();
    afx_msg void OnEditCut();
    afx_msg void OnEditCopy();
    afx_msg void OnEditPaste();
    afx_msg void OnEditClear();
    afx_msg void OnEditClearAll();
    afx_msg void OnEditSelectAll();
    afx_msg void OnInsertSection();
    // Shaping the book (CMyViewShape.cpp), by the same rules: join, split, heading levels,
    // the phrase flags (page, group, mark: while recording those of the phrase being
    // recorded), the properties (also a list's double click) and the book-wide deletes.
    afx_msg void OnJoin();
    afx_msg void OnSplitSection();
    afx_msg void OnSplitPhrase();
    afx_msg void OnLevelUp();
    afx_msg void OnLevelDown();
    afx_msg void OnPage();
    afx_msg void OnGroup();
    afx_msg void OnMark();
    afx_msg void OnProperty();
    afx_msg void OnDeleteAllPages();
    afx_msg void OnDeleteAllMarks();
    afx_msg void OnDeleteAllComments();
    afx_msg void OnListDoubleClick(NMHDR* header, LRESULT* result);
    /// The update rules: each only ever disables its commands.
    afx_msg void OnUpdateNeedBook(CCmdUI* command);
    afx_msg void OnUpdateNotRecording(CCmdUI* command);
    afx_msg void OnUpdateBookIdle(CCmdUI* command);
    afx_msg void OnUpdateFlagCommand(CCmdUI* command);
    afx_msg void OnUpdateUndo(CCmdUI* command);
    afx_msg void OnUpdateVoiceGuidance(CCmdUI* command);
    afx_msg void OnUpdateTtsEngine(CCmdUI* command);
    /// The section (phrase of the current section) of a row into `info` (may be null): 0,
    /// or -1 for the end row, a row outside the list or a record that cannot be read.
    int OpenSectionAt(int row, IMDBOOK_SEC_INFO* info) override;
    /// A level-1 "Heading" section in front of the current section (`after` FALSE) or
    /// behind it, where an existing empty section on the next row is taken as it is; with
    /// its own undo point. The lists show the current (before) or the next row (after) and
    /// the section list takes the focus. The new or reused section's id, or -1.
    int InsertHeadingSection(BOOL after);
    /// Removes the phrases of rows `first` to `last` of the current section with one undo
    /// point (nothing when last < first); stops at a removal that fails. The phrases removed.
    int RemovePhraseRange(int first, int last);
    /// What the last copy or cut took.
    CClipboardList& Clipboard() noexcept { return m_clipboard; }

    // Navigation (CMyViewMove.cpp). A move selects its target through the list redisplay,
    // gives the phrase list the focus and says where it went; a move that finds nothing
    // shows "Unable to move.". Without a book they do nothing.
    afx_msg void OnMoveTop();
    afx_msg void OnMoveBottom();
    afx_msg void OnPrevEvent();
    afx_msg void OnNextEvent();
    afx_msg void OnPrevGroup();
    afx_msg void OnNextGroup();
    afx_msg void OnPrevPage();
    afx_msg void OnNextPage();
    afx_msg void OnPrevMark();
    afx_msg void OnNextMark();
    afx_msg void OnFindHeading();
    /// Whether a phrase record is a target of a search.
    using PhrasePredicate = bool (*)(const IMDBOOK_PHR_INFO& phrase);
    /// Moves to the last phrase matching `matches` before the current position (with
    /// `sectionStarts` a section start before it counts as a match too), or to the first
    /// one after it. 1 when it moved; 0 when there is none or the book could not be walked
    /// (nothing moved).
    int SearchBackward(PhrasePredicate matches, BOOL sectionStarts);
    int SearchForward(PhrasePredicate matches, BOOL sectionStarts);
    /// Starts a heading search: every section may be examined once from here on.
    void BeginFindHeading() override;
    /// Selects the next section after the current one, wrapping, whose heading contains
    /// `text` (ASCII case ignored; an empty text finds an empty heading): 0, or -1 when none
    /// is left to examine in this search.
    int FindNextHeading(LPCSTR text) override;

    // Tool commands (CMyViewTools.cpp). A check that fails has said what to fix and selected
    // where; none of them changes the book then.
    afx_msg void OnBuildBook();
    afx_msg void OnRefresh();
    afx_msg void OnStorageInfo();
    afx_msg void OnBookInfo();
    afx_msg void OnRecordingSetting();
    afx_msg void OnCdDrive();
    afx_msg void OnVoiceGuidanceSetting();
    /// The voice plug-in's own setting dialog over a cover of the view's client area, the
    /// main window disabled while it runs and enabled again however it ends.
    afx_msg void OnTtsEngine();
    /// Nothing without a document path or when the book may not be written; "No recorded
    /// contents." for a book of no time; else the checks, then the build dialog (`autoStart`:
    /// it starts at once). 1 when the dialog ended with OK. The undo steps and the
    /// clipboard are emptied after a run.
    int BuildBook(BOOL autoStart);
    /// The empty-section, heading-level and page-number checks in order, stopping at the
    /// first that fails; then playing or recording stops. 1 when all pass.
    int CheckBeforeBuild();
    /// Empty sections, after the user's OK, removed with one undo point: 1; Cancel selects
    /// the first of them: 0.
    int CheckEmptySections();
    /// 1, or 0 with the first section whose level jumps selected and named.
    int CheckSectionLevels();
    /// Numbers the automatic pages: 1, or 0 with the page out of order or past 999,999
    /// selected and named ("Unknown error." when the book cannot be walked).
    int CheckPageNumbers();
    /// Whether the book's bounded walks pass every section and phrase chain to its end.
    bool BookChainsWhole();
    /// Unless the book is read-only, the page check and the tape layout; then both lists
    /// shown again at the current rows.
    void RefreshBook();
    /// Each phrase's tape side and running time written into its mark word.
    void RefreshTapeLayout();
    /// The storage information dialog's five texts from the book and its folder's disk.
    void FillStorageInfo(CStorageInfoDlg& dialog);
    // The imports and exports (CMyViewTools.cpp). Each worker changes the book outside the
    // undo record: the undo steps and the clipboard are emptied whenever one has run.
    afx_msg void OnDaisyImport();
    afx_msg void OnAudioImport();
    afx_msg void OnTextImport();
    afx_msg void OnTocImport();
    afx_msg void OnAudioExport();
    afx_msg void OnDetectPauseTime();
    /// Tape export: the sides laid out again by the user's marks, the tape settings, then the
    /// export with the folder, prefix and format they chose; afterwards the lists at the
    /// current rows, or at the phrase whose side did not fit when the export did not end
    /// with OK.
    afx_msg void OnTapeExport();
    /// Before an audio, text or ToC import: the book may be written, playing and recording
    /// stop, (`askSettings`) the recording settings end with OK, and on the end row the user
    /// agrees to a new "Heading" section the import fills. 1 when the import may start.
    int PrepareImport(BOOL askSettings);
    /// The book's sound format shown in the format text, the recorded format's emptied.
    void ShowSoundFormat();
    // The CD write command (CMyViewCdWrite.cpp). Whatever way it ends, the drive is
    // unlocked and released and the writer deleted.
    afx_msg void OnCdWrite();
    /// The drive's write speeds into `table`: 1, or 0 (the table empty) when they cannot be
    /// read or the drive names none.
    int GetWriteSpeeds(kelm::shell::ICdWriteDrive& drive, std::vector<WRITESPEED>& table);
    /// Opens the drive of "CdDriveLetter" (its text "E:" into `driveText`) with `sink`, loads,
    /// locks (`*locked`) and checks it, opens the disc for a session and reads the speeds.
    /// 0, or the code of the notice to show: a CheckDrive code, -3 (no drive setting, or a
    /// drive that does not open), -998 (the disc takes no session; ejected), -100.
    int OpenCdWriteDrive(kelm::shell::ICdWriteDrive& drive, INormalCDWrite* sink, char (&driveText)[4], int* locked,
                         std::vector<WRITESPEED>& speeds);

    // Recording control (CMyViewRecord.cpp): the record states, the test recording and the
    // ends of a recording. The call-backs run on the recorder's threads (design notes there).
    static constexpr int REC_NON = 0;
    static constexpr int REC_TEST = 1;
    static constexpr int REC_PAUSE = 2;
    static constexpr int REC_PROG = 3;
    /// WM_USER+4098 (wParam: start at once): one step of the Record button by record state.
    afx_msg LRESULT OnRecordButton(WPARAM immediate, LPARAM);
    afx_msg void OnRecordButtonDblClk();
    /// Stops playing; in punch-in mode asks what to replace (Cancel: nothing starts); posts
    /// the test recording's start.
    void PrepareTestRecord(BOOL immediate);
    /// WM_USER+4099 (wParam: go straight on to the real recording).
    afx_msg LRESULT OnTestRecordStart(WPARAM immediate, LPARAM);
    /// WM_USER+4100: the real recording after the test.
    afx_msg LRESULT OnRecordStart(WPARAM, LPARAM);
    /// 0 recording; above 0 an import (its settings rule).
    void InitRecordParam(int mode) override;
    /// The detection parameters, the tail margin and the automatic stop from the settings.
    void SetDetectParamFromRegistry();
    /// The controls, menus, state field and guidance of the record state. UI thread.
    void ControlEnableSetRecord();
    /// Stops the recorder once per recording (later calls stop nothing); gives back an audio
    /// number reserved and not used. Returns 1.
    int RecordFinish() override;
    void PostRecTimeup();
    void RecordErrAudioDemand(int kind);
    /// WM_USER+4104: wParam 1 a time-up or size limit, else the error kind in lParam.
    afx_msg LRESULT OnRecTimeup(WPARAM timeup, LPARAM kind);
    /// Ends the recording with the notice of a start's failure code.
    void OnRecordError(int code) override;
    /// The end of a recording's stream: the state, the book, the log and the controls. UI
    /// thread. 1 when an import goes on in a new section, else -1.
    int GetRecordMassagePhraseEnd() override;
    /// TRUE once a time-up or a size or space limit ended the recording (its notice given).
    BOOL GetRecordTimeupMark() override;
    /// The largest audio file the free space allows (free less 10 MiB, at most 2^31 - 1),
    /// or 0 at 11 MiB free or less.
    ULONG GetRecordMaxFileSize();
    /// The reserved audio file's path, reserving the book's next name when none is.
    CString GetRecordFilePath();
    /// After the test: the phrases to replace removed (one undo point), the recording
    /// started and "Recording." said.
    void PrepareRecordStart();
    /// The common start of a recording (null arguments) or an import (its demand, encoder
    /// and sink): 1, -4 no room on the disk, or the failure code of the start.
    int RecordStart(CAudioDemand* demand, CKelmAudioEncoder* encoder, IAudioDemandDispatcher* sink) override;
    /// A phrase message of a recording or an import (UI thread): the kind, or for
    /// PHRASE_STATE_END what GetRecordMassagePhraseEnd answers; -2 the book could not be
    /// written (a recording ends with "Access error."), -3 no room for a new file.
    int OnRecordPhraseMessage(int startMs, int endMs, int kind, LPCSTR comment) override;
    /// A new section while recording or importing (`reason` nonzero: said), with a new
    /// audio file; a request already under way is not made again. 0 when there is no room
    /// for the file (the recording ends), else 1.
    int AutoSecAdd(int reason) override;
    /// The recording settings dialog (the program's, with the MP3 quality and the start
    /// timing), modal: 1 when it closed with OK, else 0.
    int DoRecordSetting();
    /// WM_USER+4102: AutoSecAdd(1); returns 1.
    afx_msg LRESULT OnAutoSecAddMessage(WPARAM, LPARAM);
    /// The New section button: a new section while recording, else Insert section.
    afx_msg void OnNewSectionButton();
    /// The recording's pending start (0 or WM_USER+4100) and the test's level so far.
    int GetPendingStart();
    float GetPeakLevel();

    // IAudioPlayDispatcher, IRecordPhraseDispatcher: the recording parts answer the latter.
    void OnPlayMessage(int kind, AS_AUDIOINFO* info) override;
    void OnPlayData(UCHAR* data, ULONG length) override;
    void OnPhraseMessage(ULONG startMs, ULONG endMs, int kind) override;
    int OnRecordData(UCHAR* data, ULONG length) override;

protected:
    afx_msg void OnContextMenu(CWnd* window, POINT screen);
    afx_msg void OnHScroll(UINT code, UINT position, CWnd* bar);
    afx_msg LRESULT OnPreClose(WPARAM, LPARAM);
    afx_msg void OnDestroy();
    afx_msg LRESULT OnSpeakReaderText(WPARAM, LPARAM text);
    afx_msg LRESULT OnSetColors(WPARAM, LPARAM);
    afx_msg BOOL OnToolTipText(UINT id, NMHDR* header, LRESULT* result);
    afx_msg void OnSize(UINT type, int cx, int cy);
    afx_msg void OnSettingChange(UINT flags, LPCSTR section);
    afx_msg LRESULT OnCtlColorStatic(WPARAM dc, LPARAM control);
    afx_msg LRESULT OnListKeyReleased(WPARAM key, LPARAM list);
    afx_msg void OnSectionChanged(NMHDR* header, LRESULT* result);
    afx_msg void OnPhraseChanged(NMHDR* header, LRESULT* result);
    afx_msg void OnPhraseClick(NMHDR* header, LRESULT* result);
    afx_msg void OnSectionSetFocus(NMHDR* header, LRESULT* result);
    afx_msg void OnPhraseSetFocus(NMHDR* header, LRESULT* result);
    afx_msg void OnListKillFocus(NMHDR* header, LRESULT* result);
    afx_msg void OnListKeyDown(NMHDR* header, LRESULT* result);
    afx_msg void OnSectionCacheHint(NMHDR* header, LRESULT* result);
    afx_msg void OnPhraseCacheHint(NMHDR* header, LRESULT* result);
    afx_msg void OnSectionDispInfo(NMHDR* header, LRESULT* result);
    afx_msg void OnPhraseDispInfo(NMHDR* header, LRESULT* result);
    afx_msg void OnListFindItem(NMHDR* header, LRESULT* result);
    /// WM_USER+4096: the start-up choice of operation, when no book is open.
    afx_msg LRESULT OnSelectOperation(WPARAM, LPARAM);
    /// WM_USER+4097 (string id, number): the record-state field's text.
    afx_msg LRESULT OnSetStatusText(WPARAM id, LPARAM number);
    /// WM_USER+4103 (mode): 0 stop, 1 play the current phrase, else toggle.
    afx_msg LRESULT OnPlayControl(WPARAM mode, LPARAM);
    /// WM_USER+4105 (window): focus there; the phrase list also plays.
    afx_msg LRESULT OnFocusPlay(WPARAM window, LPARAM);
    /// A panel button or slider took the focus (WM_VIEW_CONTROL_FOCUS): its name, and a
    /// slider's value, are spoken at once.
    afx_msg LRESULT OnControlFocus(WPARAM id, LPARAM);
    afx_msg void OnPhrasePrevButton();
    afx_msg void OnPhraseFirstButton();
    afx_msg void OnPhraseNextButton();
    afx_msg void OnPhraseLastButton();
    afx_msg void OnPlaySpeedButton();
    afx_msg void OnSpeedUp();
    afx_msg void OnSpeedDown();

    DECLARE_MESSAGE_MAP()

private:
    void BindControls();
    void InsertColumns();
    /// Binding of the resource plug-in of the voice's language (hint 2).
    void BindResourcePlugin();
    /// Texts of the bound plug-in: menu, headings, labels, bitmaps (hints 1 and 2).
    void RefreshTexts();
    void RefreshMenuChecks(HMENU menu);
    /// The recording line selected in the mixer (4096-4106), or 0.
    UINT SelectedRecordLine();
    void ReadMixerVolumes();
    void GrayTopMenus(BOOL gray);
    /// Deletes the fonts the view made that nothing of it holds (all with `all`).
    void ReleaseFonts(bool all);
    /// Hint 0: the document's new book into the view.
    void LoadBook();
    /// Both lists shown again from the book at the current section and phrase rows.
    void RedisplayAtCurrentRows();
    /// After a dialog that closed the book for its work: the book open again (opened here
    /// when the dialog left it closed, only an existing project) with its format shown;
    /// true. False when it does not open: "Access error." and ShowBookClosed.
    bool ReopenAfterBookWork();
    /// A book that could not be opened again: both lists empty, the clipboard emptied and
    /// only the File menu left, so no command reaches the closed book.
    void ShowBookClosed();
    /// A file started to be heard (play message 2): continuous play may queue the next.
    void ReleasePlaySlot();
    /// A play record for the player's user data; 0 when the table has no room.
    ULONG NewPlayRecord(int sectionRow, int phraseRow);
    /// The book's audio folder followed by the phrase's file name.
    CString PhrasePath(const IMDBOOK_PHR_INFO& phrase) const;
    /// Fills the play array from (section row, phrase row): false when nothing can play.
    bool BuildPlayArray(int sectionRow, int phraseRow);
    static DWORD WINAPI ContinuousPlayThread(LPVOID parameter);
    /// Ends the continuous-play worker within a bounded wait (traced when it does not).
    void EndPlayWorker();
    /// The play events queued by the call-backs (WM_USER+4109).
    afx_msg LRESULT OnPlayEvents(WPARAM, LPARAM);
    /// Sets a panel button's image from the resource plug-in and redraws it at once.
    void SetPanelImage(UINT button, UINT image);
    bool MixerReady() const noexcept { return m_pMixer && m_bMixerOpen && m_nMixerCount != 0; }
    /// "<line> Volume n%." for a recording line, or -1 the wave output.
    CString VolumeText(int line, int percent);

    /// One entry of the play array.
    struct PlayEntry {
        int sectionRow;
        int phraseRow;
        DWORD startMs;
        DWORD endMs;
        CString path;
    };
    /// What a call-back saw, for the UI thread: kind 2 a file heard (its rows and format
    /// text), 1 an end, -1 the list empty, -2 a read error.
    struct PlayEvent {
        int kind;
        int sectionRow;
        int phraseRow;
        CString format;
    };

    /// A phrase message of a recording, queued by the recorder's thread for the UI thread.
    struct PhraseEvent {
        ULONG startMs;
        ULONG endMs;
        int kind;
    };

    /// Texts of the rows a list shows (design note 3).
    struct CellCache {
        int first = -1;
        int last = -1;
        int columns = 0;
        std::vector<CString> texts;
        bool Holds(int row) const noexcept { return first >= 0 && row >= first && row <= last; }
        CString* Row(int row) { return &texts[static_cast<size_t>((row - first) * columns)]; }
        void Clear() noexcept
        {
            first = last = -1;
            texts.clear();
        }
    };
    /// Every text of a row into `texts` (8 of a section row, 10 of a phrase row).
    void ComputeSectionRow(int row, CString* texts);
    void ComputePhraseRow(int row, CString* texts);
    /// The page column of a section: its normal pages "3-7 (5)", or empty.
    CString SectionPageText(int sectionId);
    /// The normal pages of a section: their count, the first's and the last's number text
    /// ("*" for a page not numbered).
    int SectionPages(int sectionId, CString& first, CString& last);
    void FillCache(CBookListCtrl& list, CellCache& cache, int listIndex);
    /// A list refill: starts it (the top row kept, or 0 `fromTop`), stores the ids and
    /// the end row (the row to show, clamped), then shows and selects that row.
    int BeginRefill(CBookListCtrl& list, CellCache& cache, bool fromTop);
    static int StoreRows(CBookListCtrl& list, const std::vector<int>& ids, int row);
    void EndRefill(CBookListCtrl& list, int row, int top);
    void AnswerDispInfo(NMHDR* header, CellCache& cache, bool sections);
    /// Whether continuous play runs (under the play-state lock).
    BOOL IsContinuousPlaying();
    /// Ends fast play: pause, rewind and forward off, restart.
    void EndFastPlay();
    void SpeakString(UINT id, bool now);
    /// The phrase list's move for a phrase button, only without a record state.
    void MovePhraseByButton(void (*move)(CBookListCtrl& list));
    /// The held movement keys' pause of the player, through the frame's pause reasons.
    void HoldPlayerForKeys();
    void ReleasePlayerAfterKeys();
    /// The status keys' report by record state (key-up of F9, F12 or Shift+F1).
    void SpeakStatusKey(bool recordStatus, BOOL shift);

    /// Recording helpers (CMyViewRecord.cpp).
    /// The recording's events posted by the call-backs (WM_USER+4110: event, value).
    afx_msg LRESULT OnRecordEvent(WPARAM event, LPARAM value);
    void PostRecordEvent(int event, LPARAM value);
    /// A phrase message of the test recording; under the recording lock.
    void OnTestPhraseMessage(ULONG startMs, ULONG endMs, int kind);
    /// Stop while recording: the recorder stopped and waited for (bounded); a stream whose
    /// end never came is ended here.
    void StopRecording();
    /// The state, the book and the log at the end of a stream, without the controls: 1
    /// when an import goes on in a new section, else -1.
    int EndRecordPhrases();
    /// Ends the recording: the recorder stopped, REC_NON, the notice, the controls.
    void EndRecordingWithNotice(UINT speech, UINT line1, UINT line2);
    /// The watcher's request to stop (its thread): posted with the silence's generation.
    void PostAutoStop(uint32_t generation);
    /// The phrase messages queued by the recorder's thread, in order (UI thread).
    void DrainPhraseEvents();
    /// A phrase begins: its row (or, pending, a new section); `takeFile` the reserved file.
    void GetRecordMassagePhraseStart(BOOL takeFile, LPCSTR comment);
    /// Stores the phrase recorded (`startMs` to `endMs`) at the anchor: 1, or 0 when the
    /// book could not be written.
    int AddRecordedPhrase(ULONG startMs, ULONG endMs);
    /// Both lists shown again at the current rows while recording.
    void RedisplayRecordingRows();
    /// The book at the end of a recording: taken back when nothing was recorded, else the
    /// clipboard and the undo steps emptied; the lists shown again.
    void EndRecordingBook(BOOL recording);
    /// After a write error of the audio file: the phrase the last message stored is taken
    /// out of the book again.
    void DropTrailingPhrase();
    /// The automatic stop's silence timed from now (nothing when it is 0).
    void ArmAutoRecordStop();

    /// Editing helpers (CMyViewEdit.cpp).
    /// One undo point at the current rows: the end row of the book as the end.
    void SetUndoPoint();
    /// The rows of a section id and a phrase id of it (the end rows when not found).
    void RowsOfIds(DWORD sectionId, DWORD phraseId, int* sectionRow, int* phraseRow);
    /// Copies the selected sections (phrases of the current section): FALSE when nothing
    /// was selected or a record could not be read (the clipboard then empty).
    BOOL CopySelectedSections();
    BOOL CopySelectedPhrases();
    /// Pastes the clipboard's sections in front of the focused section row (its phrases
    /// in front of the focused phrase row); FALSE when nothing was pasted.
    BOOL PasteSections();
    BOOL PastePhrases();
    /// Removes rows `first` to `last` of the section list (phrase list) with one undo
    /// point; stops at a removal that fails. The lists are shown again.
    void RemoveSectionRows(int first, int last);
    /// Delete on the section list or the phrase list: the selection, after the user's OK.
    void DeleteSelected(bool sections);
    void RemovePhraseRows(int first, int last);
    /// The program's own spoken words (its string table), at once or queued.
    void SpeakOwnWord(UINT id, bool now);
    /// "Empty section." queued when the current section has no phrase.
    void SpeakIfSectionEmpty();

    /// Shaping helpers (CMyViewShape.cpp): levels one step up (-1) or down (+1); one phrase
    /// flag (0 page, 1 group, 2 mark) toggled; every page (0), mark (1) or comment (2) of
    /// the book deleted; the property dialog of a list.
    void StepLevels(int step);
    void TogglePhraseFlag(int flag);
    void DeleteAllOf(int what);
    void RunProperty(bool sections);
    void EditPhraseProperty();

    /// Navigation helpers (CMyViewMove.cpp).
    /// Guidance stops, the lists show section row `section` and its phrase row `phrase`,
    /// and the phrase list takes the focus.
    void GoToRows(int section, int phrase);
    /// The section ids of the book in order, by the book's bounded walk: false when the
    /// walk failed (a damaged chain).
    bool SectionIdsInOrder(std::vector<int>& ids);
    /// One search command: the move, then its spoken result or its notice.
    void RunSearch(int kind, bool forward);

    // Controls of template 101.
    CBookListCtrl m_lstSection;
    CBookListCtrl m_lstPhrase;
    CSpeakStatic m_stRecordState;
    CPanelSlider m_sldRecordVolume;
    CPanelSlider m_sldWaveOutVolume;
    std::array<CStatic, 6> m_stPosition;  // 1036, 1037, 1038, 1039, 1085, 1086
    std::array<CStatic, 4> m_stLabel;     // 1070, 1071, 1115, 1116
    std::array<CPanelButton, 14> m_btnPanel;  // the buttons of kPanelButtonIds
    CPanelButton m_btnRecord;                // 1005

    // Members in order of construction.
    std::unique_ptr<kelm::shell::IShellMixer> m_pMixer;
    std::unique_ptr<kelm::shell::IShellPlayer> m_pPlayer;
    kelm::shell::IShellPlayer* m_pCallbackPlayer = nullptr;  // the call-backs' view of it, never rewritten
    std::vector<BYTE> m_workBlock;
    std::unique_ptr<kelm::shell::IShellRecorder> m_pRecorder;
    std::unique_ptr<kelm::shell::IShellLevelMeter> m_pLevelMeter;
    CRITICAL_SECTION m_csPlayState{};
    CRITICAL_SECTION m_csRecording{};
    std::unique_ptr<CRecordStopWatcher> m_pWatcher;  // the automatic stop
    HANDLE m_hPlayEvent = nullptr;
    HANDLE m_hPlaySemaphore = nullptr;
    std::array<HBRUSH, 3> m_hStateBrush{};
    std::vector<HFONT> m_ownedFonts;
    CVoiceGuidance* m_pGuidance = nullptr;  // the frame's
    CMyBook* m_pBook = nullptr;             // the document's
    BOOL m_bMixerOpen = FALSE;
    UINT m_nMixerCount = 0;
    std::atomic<int> m_nRecordState{0};  // written by the recorder's call-backs too
    int m_nRecordMode = 1;
    int m_nPlaySpeed = 1;
    int m_nSectionRow = 0;
    int m_nPhraseRow = 0;
    int m_nSectionId = 0;
    int m_nPhraseId = 0;
    BOOL m_bSectionFocus = FALSE;
    std::array<int, 2> m_nLastSelected{};
    UINT m_nStatusStringId = IDS_STATUS_STOP;
    LANGID m_langResource = 0;
    BOOL m_bCharCount = FALSE;
    BOOL m_bBookLoaded = FALSE;
    BOOL m_bControlsBound = FALSE;
    BOOL m_bForcedClose = FALSE;
    BOOL m_bInitialUpdateDone = FALSE;
    BOOL m_bListRefreshing = FALSE;
    BOOL m_bPlaceholderSection = FALSE;  // design note 4
    BOOL m_bContinuousPlay = FALSE;      // under m_csPlayState
    BOOL m_bPlayerSelecting = FALSE;     // under m_csPlayState
    BOOL m_bPhraseCacheStale = FALSE;
    int m_nPhraseRowToShow = 0;
    int m_nTestCount = 0;
    std::array<int, 4> m_nShownCounter{-1, -1, -1, -1};
    std::array<IMDBOOK_PHR_INFO, 2> m_livePhrase{};
    CellCache m_sectionCache;
    CellCache m_phraseCache;
    std::vector<std::pair<int, int>>* m_pRowLog = nullptr;
    std::mutex m_playRecordLock;
    std::map<ULONG, std::pair<int, int>> m_playRecords;  // design note 5
    ULONG m_nNextPlayRecord = 0;
    std::vector<PlayEvent> m_playEvents;  // design note 7; under m_playRecordLock
    HWND m_hPlayEventWindow = nullptr;    // under m_playRecordLock; null once the window goes
    std::vector<PlayEntry> m_playArray;   // read by the worker while it runs
    HANDLE m_hPlayThread = nullptr;
    std::atomic<bool> m_bPlayFormatPending{true};
    CClipboardList m_clipboard;
    int m_nFindWindow = 0;  // sections a heading search may examine
    int m_nFindCount = 0;   // sections it has examined

    // The recording's members (CMyViewRecord.cpp); under m_csRecording unless said.
    KELMSOUNDINFO m_recFormat{};
    VOICELESSINFO m_recDetect{400, 0, -31.0F};
    int m_nTailMargin = 100;
    float m_fPeakLevel = -31.0F;
    int m_nPendingStart = 0;
    BOOL m_bNewSectionPending = FALSE;
    ULONG m_nSilenceStart = 0;
    int m_nPunchInChoice = 0;
    int m_nStartSectionRow = 0;
    int m_nStartPhraseRow = 0;
    DWORD m_dwAutoSectionMs = 0;
    BOOL m_bNewFilePerSection = TRUE;
    DWORD m_dwAutoStopMs = 0;
    BOOL m_bTimeupMark = FALSE;
    BOOL m_bBusy = FALSE;  // UI thread
    BOOL m_bErrorPosted = FALSE;     // a time-up or an error is on its way to the UI thread
    BOOL m_bRecorderToStop = FALSE;  // RecordFinish's once
    BOOL m_bGuidanceSaved = FALSE;   // UI thread
    BOOL m_bSavedGuidance = FALSE;   // UI thread
    CString m_strReservedFile;       // UI thread
    HWND m_hRecordWindow = nullptr;  // where the call-backs post
    std::vector<BYTE> m_meterBlock;  // the last block for the level meter
    BOOL m_bMeterPosted = FALSE;
    // Recording into the book (UI thread, but the queue and the flags said).
    std::vector<PhraseEvent> m_phraseEvents;  // queued by the call-backs
    BOOL m_bPhraseEventsPosted = FALSE;
    BOOL m_bSectionRequested = FALSE;  // an AutoSecAdd waits for its new section
    BOOL m_bAutoSectionDone = FALSE;   // this silence made its automatic section
    int m_nAutoSectionReason = 0;
    int m_nAnchor = 0;                 // 0 append, -id before that phrase, +id after it
    int m_nPhrasesStored = 0;          // by this recording
    int m_nTrailingPhraseId = 0;       // stored by the last message, which ended a stream
    BOOL m_bRecordUndoPoint = FALSE;   // this recording's removal made an undo point
    BOOL m_bBookWriteFailed = FALSE;
    CString m_strRecordingFile;
    CAudioDemand* m_pImportDemand = nullptr;
    CKelmAudioEncoder* m_pImportEncoder = nullptr;
    IAudioDemandDispatcher* m_pImportSink = nullptr;
};

/// The view, set by its constructor and cleared by its destructor; UI thread.
extern CMyView* g_pMyView;
