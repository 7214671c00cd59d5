/*
 * Sets up the main form view and keeps its texts, fonts, menu marks and layout in step with the
 * resource plug-in, the mixer, the stored settings and the window's size. The constructor makes
 * the audio objects before there is a window; BindControls then attaches the control objects, and
 * OnInitialUpdate fills in fonts, columns, sliders and buttons in an order its steps depend on.
 * From then on the document's news comes through OnUpdate, sizes through OnSize and system changes
 * through OnSettingChange. Several id tables share their index with member arrays, so the order of
 * their rows is part of the logic.
 */
#include "app/shell/CMyView.h"

#include <algorithm>
#include <cstdio>

#include "app/shellbase/Settings.h"
#include "app/speakui/CDialogFont.h"
#include "app/speakui/CResourcePlugin.h"
#include "app/speakui/CSpeakDialog.h"
#include "platform/Locale.h"
#include "platform/RuntimeHelpers.h"
#include "platform/res/Menu.h"
#include "platform/res/Resource.h"
#include "platform/ui/ControlColors.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Font.h"
#include "platform/ui/SystemParameters.h"
#include "platform/ui/ToolTips.h"
#include "platform/ui/WinUI.h"

namespace {

// The resource plug-ins' content the view takes.
constexpr UINT kPluginMainMenu = IDM_MAIN;
constexpr UINT kStringStop = IDS_STATUS_STOP;
constexpr UINT kStringWaveOut = IDS_WAVE_OUT;
constexpr UINT kStringSection = IDS_SECTION;
constexpr UINT kStringPhrase = IDS_PHRASE;
constexpr UINT kStringRecordingFormat = IDS_RECORDING_FORMAT_2;
constexpr UINT kStringRecordedFormat = IDS_RECORDED_FORMAT;
constexpr UINT kStringLineIn = IDS_LINE_IN_2;
constexpr UINT kStringMicIn = IDS_MIC_IN;
constexpr UINT kStringOtherIn = IDS_OTHER_IN_2;
// The two pairs below are the ends of radio groups: RefreshMenuChecks passes them to
// CheckMenuRadioItem as first and last id, and the message map uses the same ids as command
// ranges, so the first of a pair must stay the lower one.
constexpr UINT kCommandSourceLine = ID_RECORD_LINE;
constexpr UINT kCommandSourceMic = ID_RECORD_MICROPHONE;
constexpr UINT kCommandPlayMuteOff = ID_PLAY_MUTE_OFF;
constexpr UINT kCommandPlayMuteOn = ID_PLAY_MUTE_ON;
// Play the selected phrase: the plug-in names this command only by its prompt string.
constexpr UINT kCommandPlayPhrase = IDS_PROMPT_PLAY_PHRASE;


// Private messages posted at the first update.
constexpr UINT kMsgSelectOperation = WM_USER + 4096;
// The message map also takes WM_USER + 4098 to 4105, 4109 and 4110, partly as plain numbers; a new
// private message needs a number outside these.
constexpr UINT kMsgSetStatusText = WM_USER + 4097;
// Handed to the plug-in by BindResourcePlugin together with this window, so that the reader's
// texts come back as a message to OnSpeakReaderText.
constexpr UINT kMsgReaderText = WM_USER + 4101;
constexpr int kReaderParam = 2000;

/// The panel buttons in the order of their images (first eight: the upper row; then the
/// transport row without REC) with their image ids.
struct PanelButtonSpec {
    UINT id;
    // 0 marks a button whose image depends on the current state; RefreshTexts chooses it each time
    // it sets the images.
    UINT image;
};
// Row i belongs to m_btnPanel[i], and both layouts place rows 0 to 7 as the upper row by index
// alone. Moving a row therefore moves the button on screen, and a new row needs room in
// m_btnPanel.
constexpr std::array<PanelButtonSpec, 14> kPanelButtons{{
    {IDC_VIEW_LEVEL_UP, 209},
    {IDC_VIEW_LEVEL_DOWN, 208},
    {IDC_VIEW_NEW_SECTION, 216},
    {IDC_VIEW_GROUP, 211},
    {IDC_VIEW_PAGE, 213},
    {IDC_VIEW_MARK, 221},
    {IDC_VIEW_RECORD_MODE, 0},  // record mode: by the mode
    {IDC_VIEW_PLAY_SPEED, 0},   // play speed: by the step
    {IDC_VIEW_FIRST, 207},
    {IDC_VIEW_BACK, 206},
    {IDC_VIEW_PLAY, 219},
    {IDC_VIEW_FORWARD, 210},
    {IDC_VIEW_LAST, 212},
    {IDC_VIEW_STOP, 217},
}};
// REC stays out of the table and has its own object, m_btnRecord, so loops over kPanelButtons pass
// it by and it is bound, placed and given its image separately.
constexpr UINT kRecordButton = IDC_VIEW_RECORD;
constexpr UINT kRecordButtonImage = 215;
// RefreshTexts takes this image when m_nRecordMode is not 0 and the punch-in image when it is 0.
constexpr UINT kRecordModeOverwriteImage = 214;
constexpr UINT kRecordModePunchInImage = 218;

// Entry i is attached to m_stPosition[i] by BindControls; code that uses that array by index
// relies on this order.
constexpr std::array<UINT, 6> kPositionIds{IDC_VIEW_SECTION_NUMBER, IDC_VIEW_PHRASE_NUMBER, IDC_VIEW_SECTION_COUNT,
                                           IDC_VIEW_PHRASE_COUNT,   IDC_VIEW_SECTION_SLASH, IDC_VIEW_PHRASE_SLASH};
// Entry i is attached to m_stLabel[i], in the same way as the position texts.
constexpr std::array<UINT, 4> kLabelIds{IDC_VIEW_SECTION_LABEL, IDC_VIEW_PHRASE_LABEL, IDC_VIEW_SOURCE_LABEL,
                                        IDC_VIEW_WAVE_OUT_LABEL};
constexpr UINT kSourceLabel = IDC_VIEW_SOURCE_LABEL;

/// The texts whose font the first update sets.
constexpr std::array<UINT, 15> kFontedTexts{
    IDC_VIEW_SOURCE_LABEL,           IDC_VIEW_WAVE_OUT_LABEL,        IDC_VIEW_SECTION_LABEL,  IDC_VIEW_PHRASE_LABEL,
    IDC_VIEW_RECORDING_FORMAT_LABEL, IDC_VIEW_RECORDED_FORMAT_LABEL, IDC_VIEW_SECTION_NUMBER, IDC_VIEW_SECTION_SLASH,
    IDC_VIEW_SECTION_COUNT,          IDC_VIEW_PHRASE_NUMBER,         IDC_VIEW_PHRASE_SLASH,   IDC_VIEW_PHRASE_COUNT,
    IDC_VIEW_RECORD_STATE,           IDC_VIEW_AUDIO_FORMAT,          IDC_VIEW_RECORDED_FORMAT};

// 0 is what BindResourcePlugin passes when the guidance has no voice; 0xFFFF is likewise taken as
// no usable language, so neither is used for a plug-in search by voice.
bool IsLanguage(LANGID language) { return language != 0 && language != 0xFFFF; }

}  // namespace

// Set by the constructor; the destructor clears it only while it still points to the view being
// destroyed, so a newer view's entry survives.
CMyView* g_pMyView = nullptr;

// Each row holds default width, alignment and heading string. The row's index is also the column's
// index in the list and the number in the setting that stores its width, so reordering rows gives
// stored widths to other columns. InsertColumns tests for index 6, the last of these seven.
const std::array<CMyView::ColumnSpec, 7> CMyView::kSectionColumns{{
    {75, LVCFMT_RIGHT, IDS_SECTION},
    {70, LVCFMT_CENTER, IDS_LEVEL},
    {162, LVCFMT_LEFT, IDS_HEADING_2},
    {70, LVCFMT_RIGHT, IDS_PHRASE},
    {95, LVCFMT_CENTER, IDS_LENGTH},
    {120, LVCFMT_LEFT, IDS_PAGE},
    {150, LVCFMT_LEFT, IDS_COMMENT},
}};
// The same layout as the section columns, stored under the phrase list's own width names; columns
// 0 to 8.
const std::array<CMyView::ColumnSpec, 9> CMyView::kPhraseColumns{{
    {75, LVCFMT_RIGHT, IDS_PHRASE},
    {70, LVCFMT_RIGHT, IDS_LENGTH},
    {60, LVCFMT_RIGHT, IDS_PAUSE_3},
    {67, LVCFMT_CENTER, IDS_GROUP},
    {60, LVCFMT_CENTER, IDS_PAGE},
    {60, LVCFMT_CENTER, IDS_MARK},
    {120, LVCFMT_LEFT, IDS_AUDIO_FILE_2},
    {60, LVCFMT_RIGHT, IDS_TOTAL},
    {150, LVCFMT_LEFT, IDS_COMMENT},
}};

// Lets a panel button report that it took the focus, which the view handles as
// WM_VIEW_CONTROL_FOCUS with the control's id in wParam.
BEGIN_MESSAGE_MAP(CPanelButton, CThemedButtonEx)
    ON_WM_SETFOCUS()
END_MESSAGE_MAP()

void CPanelButton::OnSetFocus(CWnd* previous)
{
    // The base goes first so that its focus handling is complete when the parent hears of it;
    // SendMessageA returns only after the parent has handled the report.
    CThemedButtonEx::OnSetFocus(previous);
    if (const HWND parent = ::GetParent(m_hWnd)) ::SendMessageA(parent, WM_VIEW_CONTROL_FOCUS, GetDlgCtrlID(), 0);
}

// Gives the volume sliders the same focus report as the buttons, so the view's one handler serves
// both kinds of control.
BEGIN_MESSAGE_MAP(CPanelSlider, CSliderCtrl)
    ON_WM_SETFOCUS()
END_MESSAGE_MAP()

void CPanelSlider::OnSetFocus(CWnd* previous)
{
    CSliderCtrl::OnSetFocus(previous);
    // The parent is looked up at each focus change, and without one nothing is sent.
    if (const HWND parent = ::GetParent(m_hWnd)) ::SendMessageA(parent, WM_VIEW_CONTROL_FOCUS, GetDlgCtrlID(), 0);
}

BOOL CPanelButton::SetImage(UINT id, BOOL sizeToContent)
{
    // Loads from the current resource handle's module, which RefreshTexts switches to the plug-in
    // around its calls.
    const BOOL loaded = CThemedButtonEx::SetImage(id, sizeToContent);
    // Holds the id of the image on the button, or 0 after a failed load, so it does not name an
    // image that was not loaded.
    m_nImageId = loaded ? id : 0;
    return loaded;
}

// Lets the document template create the view from its runtime class, which is why the constructor
// takes no arguments.
IMPLEMENT_DYNCREATE(CMyView, CFormView)

BEGIN_MESSAGE_MAP(CMyView, CFormView)
    ON_WM_CONTEXTMENU()
    ON_WM_HSCROLL()
    ON_WM_DESTROY()
    ON_MESSAGE(WM_VIEW_BEFORE_CLOSE, OnPreClose)
    ON_MESSAGE(kMsgReaderText, OnSpeakReaderText)
    ON_MESSAGE(WM_VIEW_COLORS_CHANGED, OnSetColors)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTA, 0, 0xFFFFFFFFu, OnToolTipText)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTW, 0, 0xFFFFFFFFu, OnToolTipText)
    ON_WM_SIZE()
    ON_WM_SETTINGCHANGE()
    ON_MESSAGE(WM_CTLCOLORSTATIC, OnCtlColorStatic)
    ON_MESSAGE(WM_LIST_KEY_RELEASED, OnListKeyReleased)
    ON_NOTIFY(LVN_ITEMCHANGED, kSectionListId, OnSectionChanged)
    ON_NOTIFY(LVN_ITEMCHANGED, kPhraseListId, OnPhraseChanged)
    ON_NOTIFY(NM_CLICK, kPhraseListId, OnPhraseClick)
    ON_NOTIFY(NM_SETFOCUS, kSectionListId, OnSectionSetFocus)
    ON_NOTIFY(NM_SETFOCUS, kPhraseListId, OnPhraseSetFocus)
    ON_NOTIFY(NM_KILLFOCUS, kSectionListId, OnListKillFocus)
    ON_NOTIFY(NM_KILLFOCUS, kPhraseListId, OnListKillFocus)
    ON_NOTIFY(LVN_KEYDOWN, kSectionListId, OnListKeyDown)
    ON_NOTIFY(LVN_KEYDOWN, kPhraseListId, OnListKeyDown)
    ON_NOTIFY(LVN_ODCACHEHINT, kSectionListId, OnSectionCacheHint)
    ON_NOTIFY(LVN_ODCACHEHINT, kPhraseListId, OnPhraseCacheHint)
    ON_NOTIFY(LVN_GETDISPINFO, kSectionListId, OnSectionDispInfo)
    ON_NOTIFY(LVN_GETDISPINFO, kPhraseListId, OnPhraseDispInfo)
    ON_NOTIFY(LVN_ODFINDITEM, kSectionListId, OnListFindItem)
    ON_NOTIFY(LVN_ODFINDITEM, kPhraseListId, OnListFindItem)
    ON_MESSAGE(kMsgSelectOperation, OnSelectOperation)
    ON_MESSAGE(kMsgSetStatusText, OnSetStatusText)
    ON_MESSAGE(WM_USER + 4103, OnPlayControl)
    ON_MESSAGE(WM_USER + 4105, OnFocusPlay)
    ON_MESSAGE(WM_VIEW_CONTROL_FOCUS, OnControlFocus)
    ON_BN_CLICKED(IDC_VIEW_BACK, OnPhrasePrevButton)
    ON_BN_CLICKED(IDC_VIEW_FIRST, OnPhraseFirstButton)
    ON_BN_CLICKED(IDC_VIEW_FORWARD, OnPhraseNextButton)
    ON_BN_CLICKED(IDC_VIEW_LAST, OnPhraseLastButton)
    ON_BN_CLICKED(IDC_VIEW_PLAY_SPEED, OnPlaySpeedButton)
    ON_COMMAND(ID_SPEED_UP, OnSpeedUp)
    ON_COMMAND(ID_SPEED_DOWN, OnSpeedDown)
    ON_COMMAND(ID_PLAY, OnPlay)
    ON_BN_CLICKED(IDC_VIEW_PLAY, OnPlay)
    ON_COMMAND(ID_STOP, OnStop)
    ON_BN_CLICKED(IDC_VIEW_STOP, OnStop)
    ON_COMMAND(ID_RECORD, OnRecord)
    ON_BN_CLICKED(IDC_VIEW_RECORD, OnRecord)
    ON_CONTROL(BN_DOUBLECLICKED, IDC_VIEW_RECORD, OnRecordButtonDblClk)
    ON_MESSAGE(WM_USER + 4098, OnRecordButton)
    ON_MESSAGE(WM_USER + 4099, OnTestRecordStart)
    ON_MESSAGE(WM_USER + 4100, OnRecordStart)
    ON_MESSAGE(WM_USER + 4102, OnAutoSecAddMessage)
    ON_MESSAGE(WM_USER + 4104, OnRecTimeup)
    ON_BN_CLICKED(IDC_VIEW_NEW_SECTION, OnNewSectionButton)
    ON_MESSAGE(WM_USER + 4110, OnRecordEvent)
    ON_COMMAND(ID_RECORD_MODE, OnRecordMode)
    ON_BN_CLICKED(IDC_VIEW_RECORD_MODE, OnRecordMode)
    ON_COMMAND(ID_INPUT_VOLUME_UP, OnInputVolumeUp)
    ON_COMMAND(ID_INPUT_VOLUME_DOWN, OnInputVolumeDown)
    ON_COMMAND(ID_OUTPUT_VOLUME_UP, OnOutputVolumeUp)
    ON_COMMAND(ID_OUTPUT_VOLUME_DOWN, OnOutputVolumeDown)
    ON_COMMAND_RANGE(ID_RECORD_LINE, ID_RECORD_MICROPHONE, OnRecordSource)
    ON_COMMAND_RANGE(ID_PLAY_MUTE_OFF, ID_PLAY_MUTE_ON, OnPlayMute)
    ON_MESSAGE(WM_USER + 4109, OnPlayEvents)
    // Editing (CMyViewEdit.cpp).
    ON_COMMAND(ID_EDIT_UNDO, OnEditUndo)
    ON_COMMAND(ID_EDIT_CUT, OnEditCut)
    ON_COMMAND(ID_EDIT_COPY, OnEditCopy)
    ON_COMMAND(ID_EDIT_PASTE, OnEditPaste)
    ON_COMMAND(ID_EDIT_CLEAR, OnEditClear)
    ON_COMMAND(ID_EDIT_CLEAR_ALL, OnEditClearAll)
    ON_COMMAND(ID_EDIT_SELECT_ALL, OnEditSelectAll)
    ON_COMMAND(ID_INSERT_SECTION, OnInsertSection)
    ON_COMMAND(ID_JOIN, OnJoin)
    ON_COMMAND(ID_SPLIT_SECTION, OnSplitSection)
    ON_COMMAND(ID_SPLIT_PHRASE, OnSplitPhrase)
    ON_COMMAND(ID_LEVEL_UP, OnLevelUp)
    ON_BN_CLICKED(IDC_VIEW_LEVEL_UP, OnLevelUp)
    ON_COMMAND(ID_LEVEL_DOWN, OnLevelDown)
    ON_BN_CLICKED(IDC_VIEW_LEVEL_DOWN, OnLevelDown)
    ON_COMMAND(ID_PAGE, OnPage)
    ON_BN_CLICKED(IDC_VIEW_PAGE, OnPage)
    ON_COMMAND(ID_GROUP, OnGroup)
    ON_BN_CLICKED(IDC_VIEW_GROUP, OnGroup)
    ON_COMMAND(ID_MARK, OnMark)
    ON_BN_CLICKED(IDC_VIEW_MARK, OnMark)
    ON_COMMAND(ID_PROPERTY, OnProperty)
    ON_COMMAND(ID_DELETE_ALL_PAGES, OnDeleteAllPages)
    ON_COMMAND(ID_DELETE_ALL_MARKS, OnDeleteAllMarks)
    ON_COMMAND(ID_DELETE_ALL_COMMENTS, OnDeleteAllComments)
    ON_NOTIFY(NM_DBLCLK, kSectionListId, OnListDoubleClick)
    ON_NOTIFY(NM_DBLCLK, kPhraseListId, OnListDoubleClick)
    ON_COMMAND(ID_MOVE_TOP, OnMoveTop)
    ON_COMMAND(ID_MOVE_BOTTOM, OnMoveBottom)
    ON_COMMAND(ID_PREVIOUS_EVENT, OnPrevEvent)
    ON_COMMAND(ID_NEXT_EVENT, OnNextEvent)
    ON_COMMAND(ID_PREVIOUS_GROUP, OnPrevGroup)
    ON_COMMAND(ID_NEXT_GROUP, OnNextGroup)
    ON_COMMAND(ID_PREVIOUS_PAGE, OnPrevPage)
    ON_COMMAND(ID_NEXT_PAGE, OnNextPage)
    ON_COMMAND(ID_PREVIOUS_MARK, OnPrevMark)
    ON_COMMAND(ID_NEXT_MARK, OnNextMark)
    ON_COMMAND(ID_FIND_HEADING, OnFindHeading)
    // Tool commands (CMyViewTools.cpp).
    ON_COMMAND(ID_BUILD_BOOK, OnBuildBook)
    ON_COMMAND(ID_REFRESH, OnRefresh)
    ON_COMMAND(ID_STORAGE_INFORMATION, OnStorageInfo)
    ON_COMMAND(ID_BOOK_INFORMATION, OnBookInfo)
    ON_COMMAND(ID_RECORDING_SETTING, OnRecordingSetting)
    ON_COMMAND(ID_CD_DRIVE, OnCdDrive)
    ON_COMMAND(ID_CD_WRITE, OnCdWrite)
    ON_COMMAND(ID_VOICE_GUIDANCE, OnVoiceGuidanceSetting)
    ON_COMMAND(ID_TTS_ENGINE, OnTtsEngine)
    ON_COMMAND(ID_DAISY_IMPORT, OnDaisyImport)
    ON_COMMAND(ID_AUDIO_IMPORT, OnAudioImport)
    ON_COMMAND(ID_TEXT_IMPORT, OnTextImport)
    ON_COMMAND(ID_TOC_IMPORT, OnTocImport)
    ON_COMMAND(ID_AUDIO_EXPORT, OnAudioExport)
    ON_COMMAND(ID_DETECT_PAUSE_TIME, OnDetectPauseTime)
    ON_COMMAND(ID_TAPE_EXPORT, OnTapeExport)
    // The update rules, over every command they govern, the ones handled later included.
    ON_UPDATE_COMMAND_UI(ID_RECORD, OnUpdateNeedBook)
    ON_UPDATE_COMMAND_UI_RANGE(ID_RECORD_LINE, ID_RECORD_MICROPHONE, OnUpdateNeedBook)
    ON_UPDATE_COMMAND_UI_RANGE(ID_PLAY_MUTE_OFF, ID_PLAY_MUTE_ON, OnUpdateNeedBook)
    ON_UPDATE_COMMAND_UI(ID_FILE_NEW, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_FILE_OPEN, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_EXIT, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_APP_ABOUT, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_HELP_MANUAL, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_EDIT_CLEAR_ALL, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_EDIT_SELECT_ALL, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_EDIT_CLEAR, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_JOIN, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_SPLIT_SECTION, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_SPLIT_PHRASE, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_INSERT_SECTION, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_LEVEL_UP, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_LEVEL_DOWN, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_DELETE_ALL_PAGES, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_DELETE_ALL_MARKS, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_DELETE_ALL_COMMENTS, OnUpdateNotRecording)
    ON_UPDATE_COMMAND_UI(ID_EDIT_CUT, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_EDIT_COPY, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_EDIT_PASTE, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_MOVE_TOP, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_MOVE_BOTTOM, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI_RANGE(ID_PREVIOUS_GROUP, ID_NEXT_GROUP, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI_RANGE(ID_PREVIOUS_MARK, ID_NEXT_MARK, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI_RANGE(ID_PREVIOUS_PAGE, ID_NEXT_PAGE, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_FIND_HEADING, OnUpdateBookIdle)
    // Property is Enter's command: without a book it could do nothing, and enabled it would
    // keep Enter from the focused panel button.
    ON_UPDATE_COMMAND_UI(ID_PROPERTY, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(kCommandPlayPhrase, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_PLAY, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_RECORD_MODE, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_SPEED_UP, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_SPEED_DOWN, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_REFRESH, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_BUILD_BOOK, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_CD_WRITE, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_DAISY_IMPORT, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_AUDIO_IMPORT, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_TEXT_IMPORT, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_TOC_IMPORT, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_AUDIO_EXPORT, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_DETECT_PAUSE_TIME, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_STORAGE_INFORMATION, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_RECORDING_SETTING, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_CD_DRIVE, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_BOOK_INFORMATION, OnUpdateBookIdle)
    ON_UPDATE_COMMAND_UI(ID_GROUP, OnUpdateFlagCommand)
    ON_UPDATE_COMMAND_UI(ID_PAGE, OnUpdateFlagCommand)
    ON_UPDATE_COMMAND_UI(ID_MARK, OnUpdateFlagCommand)
    ON_UPDATE_COMMAND_UI(ID_EDIT_UNDO, OnUpdateUndo)
    ON_UPDATE_COMMAND_UI(ID_VOICE_GUIDANCE, OnUpdateVoiceGuidance)
    ON_UPDATE_COMMAND_UI(ID_TTS_ENGINE, OnUpdateTtsEngine)
END_MESSAGE_MAP()

CMyView::CMyView() : CFormView(kTemplateId), m_pMixer(kelm::shell::GetShellAudioFactory().CreateMixer())
{
    // The three registrations below make this view reachable from code that has no pointer to it.
    // The destructor withdraws each one, provided it still names this view.
    g_pMyView = this;
    g_pMainView = this;
    kelm::shell::SetDialogView(this);

    // Both locks are ready before the player and the recorder are made, because those receive a
    // pointer to this view; the destructor deletes the locks after both are gone.
    InitializeCriticalSection(&m_csPlayState);
    InitializeCriticalSection(&m_csRecording);

    auto& factory = kelm::shell::GetShellAudioFactory();
    m_pPlayer = factory.CreatePlayer(this);
    // A plain second pointer to the player that m_pPlayer owns; it is valid only as long as
    // m_pPlayer holds that object.
    m_pCallbackPlayer = m_pPlayer.get();
    m_workBlock.assign(16, 0);
    m_pRecorder = factory.CreateRecorder(this, 0, 0);
    m_pLevelMeter = factory.CreateLevelMeter();

    // The watcher only posts: the UI thread checks the silence again before it stops.
    m_pWatcher = std::make_unique<CRecordStopWatcher>([this](uint32_t generation) { PostAutoStop(generation); });

    // No mixer, or one that does not open, leaves the volume controls idle.
    char name[260] = {};
    if (m_pMixer) {
        // The name buffer starts zeroed and is offered one byte short, so its last byte remains a
        // terminator. The opened state is kept because every later mixer read tests it first.
        m_bMixerOpen = m_pMixer->OpenMixerControls(0, name, sizeof name - 1) ? TRUE : FALSE;
        // A failed count is stored as 0, which SelectedRecordLine and ReadMixerVolumes treat like
        // a closed mixer.
        if (!m_pMixer->GetMixerCount(&m_nMixerCount)) m_nMixerCount = 0;
    }

    // Needs only system colours and no window, so the brushes can be made this early.
    RemakeStateBrushes();
}

CMyView::~CMyView()
{
    // The watcher goes first: its callback captures this view and posts through it, so it must not
    // outlive the members released below.
    m_pWatcher.reset();

    // Meter, recorder and player are released while the locks, events and work block they or their
    // callbacks may touch still exist.
    m_pLevelMeter.reset();
    m_pRecorder.reset();
    m_pPlayer.reset();
    m_workBlock.clear();
    if (m_pMixer) m_pMixer->CloseMixerControls();

    // Deleted only now, since a lock must not be deleted while another thread could still enter
    // it.
    DeleteCriticalSection(&m_csPlayState);
    DeleteCriticalSection(&m_csRecording);
    for (HBRUSH& brush : m_hStateBrush) {
        if (brush) DeleteObject(brush);
        brush = nullptr;
    }
    if (m_hPlayEvent) CloseHandle(m_hPlayEvent);
    if (m_hPlaySemaphore) CloseHandle(m_hPlaySemaphore);
    if (m_hPlayThread) CloseHandle(m_hPlayThread);  // a worker that outran Stop's wait
    // With true no window is asked which font it holds; every font this view made is deleted.
    ReleaseFonts(true);

    // The speaker is withdrawn only if it is still this view's guidance, so one that another owner
    // has set since stays in place.
    if (m_pGuidance && kelm::speakui::GetDialogSpeaker() == m_pGuidance) kelm::speakui::SetDialogSpeaker(nullptr);
    if (kelm::shell::GetDialogView() == this) kelm::shell::SetDialogView(nullptr);
    if (g_pMyView == this) g_pMyView = nullptr;
    if (g_pMainView == this) g_pMainView = nullptr;
}

// Attaches the guidance, or detaches it when null. The view keeps a plain pointer and does not
// delete the object, so the owner must pass null here before destroying it.
void CMyView::SetGuidance(CVoiceGuidance* guidance)
{
    // Compared before m_pGuidance is overwritten, because afterwards there would be nothing left
    // to recognise the registered speaker by.
    if (!guidance && m_pGuidance && kelm::speakui::GetDialogSpeaker() == m_pGuidance)
        kelm::speakui::SetDialogSpeaker(nullptr);
    m_pGuidance = guidance;
    if (!guidance) return;
    // Design note 1: notices may come before the first update.
    BindResourcePlugin();
    // Registered after the plug-in is bound, so the first notice spoken already finds its texts.
    kelm::speakui::SetDialogSpeaker(guidance);
}

BOOL CMyView::IsBookOpen() const
{
    // The tests run from left to right on purpose: GetBook is used only after the document has
    // said that its book is open.
    const CMyDoc* document = GetDocument();
    // A book that a dialog closed, or that did not open again after one, is no book to
    // work on.
    return document && document->IsBookOpen() && document->GetBook()->IsMidstParse() ? TRUE : FALSE;
}

// Gives null both without a document and for a document of another class, so callers test the
// result before they use it.
CMyDoc* CMyView::GetDocument() const { return dynamic_cast<CMyDoc*>(m_pDocument); }

CMyBook* CMyView::CloseBook()
{
    // The pointer is returned after closing too, and is null only when the view has no book; a
    // result that is not null does not mean an open book.
    if (m_pBook) m_pBook->CloseBook();
    return m_pBook;
}

int CMyView::GetSoundInfo(KELMSOUNDINFO* sound)
{
    // 0 stands for no book or no buffer, besides whatever the book itself returns.
    return m_pBook && sound ? m_pBook->GetSoundInfo(sound) : 0;
}

// Finds the button object by its row in kPanelButtons. REC has no row there, so its id gives null
// like an unknown one.
CPanelButton* CMyView::PanelButton(UINT id)
{
    for (size_t i = 0; i < kPanelButtons.size(); ++i)
        if (kPanelButtons[i].id == id) return &m_btnPanel[i];
    return nullptr;
}

void CMyView::BindControls()
{
    // A control object may be attached to a window only once, so a second call must do nothing.
    if (m_bControlsBound) return;
    // A control absent from the form is passed over and its object stays without a window; that is
    // why later code asks GetSafeHwnd before using one.
    const auto bind = [this](UINT id, CWnd& control) {
        if (const HWND window = ::GetDlgItem(m_hWnd, static_cast<int>(id))) control.SubclassWindow(window);
    };
    bind(kSectionListId, m_lstSection);
    bind(kPhraseListId, m_lstPhrase);
    bind(kRecordStateId, m_stRecordState);
    bind(kRecordVolumeId, m_sldRecordVolume);
    bind(kWaveOutVolumeId, m_sldWaveOutVolume);
    for (size_t i = 0; i < kPositionIds.size(); ++i) bind(kPositionIds[i], m_stPosition[i]);
    for (size_t i = 0; i < kLabelIds.size(); ++i) bind(kLabelIds[i], m_stLabel[i]);
    // From here OnSize lays out by itself; it ignores sizes that arrive earlier, and the layout
    // just below makes up for them.
    m_bControlsBound = TRUE;
    // The sizes that came before were not laid out: the frame may already be as small as
    // its terminal.
    RECT client{};
    GetClientRect(&client);
    LayoutControls(client.right - client.left, client.bottom - client.top);
}

void CMyView::OnInitialUpdate()
{
    // 1. Whether an edit counts a double-byte character as one position.
    const HWND probe = CreateWindowExA(0, "EDIT", "\x91\x53", WS_CHILD, 0, 0, 100, 100, m_hWnd,
                                       reinterpret_cast<HMENU>(static_cast<intptr_t>(1)), nullptr, nullptr);
    // The probe holds two bytes forming one double-byte character. If the probe cannot be made,
    // m_bCharCount keeps the value it had.
    if (probe) {
        ::SendMessageA(probe, EM_SETSEL, 0, -1);
        DWORD start = 0;
        DWORD end = 0;
        ::SendMessageA(probe, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        // After everything is selected, the selection runs from 0 to 1 where the edit counts
        // characters and from 0 to 2 where it counts bytes; only the first gives TRUE.
        m_bCharCount = end - start == 1 ? TRUE : FALSE;
        ::DestroyWindow(probe);
    }

    // 2. The form's own update, then the frame sized to the form.
    BindControls();
    // The base's update may call OnUpdate; m_bInitialUpdateDone is still FALSE, so a book that is
    // already waiting is not loaded into lists that have no columns yet.
    CFormView::OnInitialUpdate();
    m_nStatusStringId = kStringStop;
    if (CFrameWnd* frame = GetParentFrame()) frame->RecalcLayout();
    ResizeParentToFit();

    // 3. Only the File menu until a book is loaded.
    GrayTopMenus(TRUE);

    // 4, 5. Fonts of the texts, then of the lists.
    SetControlsFont(static_cast<int>(kFontedTexts.size()), kFontedTexts.data(), 0, 0);
    // Calls OnSettingChange directly rather than through the queue, so the lists have their font
    // before the columns are inserted. It needs the list objects bound above.
    SendMessage(WM_SETTINGCHANGE, 0, 0);

    // 6. Columns.
    InsertColumns();

    // 7, 8. Level meter and sliders.
    if (m_pLevelMeter) {
        // The meter starts with an empty rectangle; the layout functions give it its place through
        // SetPaintRect.
        CRect none(0, 0, 0, 0);
        m_pLevelMeter->Create(m_hWnd, &none, 1, 22050, 2);
        m_pLevelMeter->SetColorType(1);
    }
    for (CSliderCtrl* slider : {&m_sldRecordVolume, &m_sldWaveOutVolume}) {
        if (!slider->GetSafeHwnd()) continue;
        // The range is in percent, matching what ReadMixerVolumes sets; both sliders start
        // disabled.
        slider->SetRange(0, 100);
        slider->SetPageSize(5);
        slider->EnableWindow(FALSE);
    }

    // 9. Status "STOP".
    PostMessage(kMsgSetStatusText, kStringStop, 0);

    // 10, 11. Buttons and tooltips.
    for (size_t i = 0; i < kPanelButtons.size(); ++i)
        if (const HWND window = ::GetDlgItem(m_hWnd, static_cast<int>(kPanelButtons[i].id)))
            m_btnPanel[i].SubclassWindow(window);
    // REC is attached on its own, as it is not among the panel's rows.
    if (const HWND window = ::GetDlgItem(m_hWnd, static_cast<int>(kRecordButton))) m_btnRecord.SubclassWindow(window);
    if (CPanelButton* last = PanelButton(IDC_VIEW_LAST)) last->SetDrawFrame(FALSE);
    if (CPanelButton* stop = PanelButton(IDC_VIEW_STOP)) stop->SetDrawFrame(FALSE);
    m_btnRecord.SetDrawFrame(FALSE);
    EnableToolTips(TRUE);

    // 12. Play speed and record mode; a stored step outside the table is not used.
    DWORD stored = 0;
    // The stored value is unsigned, so this one comparison also turns away a negative number that
    // was written as a DWORD. On refusal m_nPlaySpeed keeps its present value.
    if (ReadUserRegValue(kelm::shell::reg::kPlaySpeed, &stored, sizeof stored, REG_DWORD) == 0 &&
        stored < kPlaySpeedValues.size())
        m_nPlaySpeed = static_cast<int>(stored);
    if (m_pPlayer) m_pPlayer->SetPlaySpeed(kPlaySpeedValues[static_cast<size_t>(m_nPlaySpeed)], 0);
    // Here the stored value is taken as it is; RefreshTexts distinguishes only 0 from the rest.
    if (ReadUserRegValue(kelm::shell::reg::kRecordMode, &stored, sizeof stored, REG_DWORD) == 0)
        m_nRecordMode = static_cast<int>(stored);

    // 13-16.
    OnUpdate(nullptr, kHintBindResources, nullptr);
    // Follows the slider set-up, because a position can be set properly only once the 0 to 100
    // range is in place.
    ReadMixerVolumes();
    // A manual-reset event, not signalled at first: once set it stays set until it is reset
    // explicitly. The test keeps an existing handle from being overwritten and lost.
    if (!m_hPlayEvent) m_hPlayEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Starts with no permits and can hold ten, so a first wait blocks until something releases it.
    if (!m_hPlaySemaphore) m_hPlaySemaphore = CreateSemaphoreA(nullptr, 0, 10, nullptr);
    {
        // The window handle is published under the lock, so code that reads it while holding
        // m_playRecordLock sees either the old value or the complete new one.
        const std::lock_guard<std::mutex> lock(m_playRecordLock);
        m_hPlayEventWindow = m_hWnd;
    }
    // A book opened from the command line came before the view was whole; it loads now.
    m_bInitialUpdateDone = TRUE;
    // The flag above must already be TRUE, or OnUpdate would leave without loading. The load
    // itself happens only if the document has a book marked as loaded.
    OnUpdate(nullptr, CMyDoc::kHintLoadBook, nullptr);
    // Posted, not sent, so the selection is handled from the message loop after this function has
    // returned.
    PostMessage(kMsgSelectOperation, 0, 0);
}

// Gives both lists their columns with the stored widths, first writing the default widths if none
// seem to be stored. Headings are left empty here, and RefreshTexts fills them whenever the
// language may have changed.
void CMyView::InsertColumns()
{
    char name[32];
    DWORD width = 0;
    // The last section column, index 6, stands for the whole set: if its width cannot be read, the
    // defaults of all 7 section and 9 phrase columns are written, replacing any that were there.
    std::snprintf(name, sizeof name, kelm::shell::reg::kSectionWidthFormat, 6);
    if (ReadUserRegValue(name, &width, sizeof width, REG_DWORD) != 0) {
        for (size_t i = 0; i < kSectionColumns.size(); ++i) {
            // The number in the setting's name is the column's index, so both lists' names must be
            // built from the same index that the reading below uses.
            std::snprintf(name, sizeof name, kelm::shell::reg::kSectionWidthFormat, static_cast<int>(i));
            (void)WriteUserRegDword(name, static_cast<DWORD>(kSectionColumns[i].width));
        }
        for (size_t i = 0; i < kPhraseColumns.size(); ++i) {
            std::snprintf(name, sizeof name, kelm::shell::reg::kPhraseWidthFormat, static_cast<int>(i));
            (void)WriteUserRegDword(name, static_cast<DWORD>(kPhraseColumns[i].width));
        }
    }
    const auto insert = [&](CBookListCtrl& list, const auto& columns, const char* format) {
        if (!list.GetSafeHwnd()) return;
        for (size_t i = 0; i < columns.size(); ++i) {
            std::snprintf(name, sizeof name, format, static_cast<int>(i));
            // The default is given again as the fallback, so a width that could not be written
            // above still comes out right.
            const int stored = static_cast<int>(ReadUserRegDword(name, static_cast<DWORD>(columns[i].width)));
            list.InsertColumn(static_cast<int>(i), "", columns[i].format, stored);
        }
    };
    insert(m_lstSection, kSectionColumns, kelm::shell::reg::kSectionWidthFormat);
    insert(m_lstPhrase, kPhraseColumns, kelm::shell::reg::kPhraseWidthFormat);
}

// One entry for the document's hints and the view's own. A hint without a case of its own is taken
// as a possible book to load.
void CMyView::OnUpdate(CView*, LPARAM hint, CObject*)
{
    switch (hint) {
    case CMyDoc::kHintEmptyLists:
        // Rows and caches are emptied together; a cache left behind could supply texts of the
        // former book for new rows. The window tests allow the hint before the controls are bound.
        if (m_lstSection.GetSafeHwnd()) m_lstSection.DeleteAllRows();
        if (m_lstPhrase.GetSafeHwnd()) m_lstPhrase.DeleteAllRows();
        m_sectionCache.Clear();
        m_phraseCache.Clear();
        break;
    case kHintLayout: {
        RECT client{};
        GetClientRect(&client);
        LayoutControls(client.right - client.left, client.bottom - client.top);
        break;
    }
    case kHintBindResources:
        // RefreshTexts follows even when the plug-in stays the same or none is found, because it
        // also renews the menu marks and the greying.
        BindResourcePlugin();
        RefreshTexts();
        break;
    case kHintRefreshTexts:
        RefreshTexts();
        break;
    default:
        // Until the first update is finished a loaded book simply waits; OnInitialUpdate repeats
        // the call at its end.
        if (!m_bInitialUpdateDone) break;
        if (CMyDoc* document = GetDocument(); document && document->IsBookLoaded()) {
            // The mark is cleared before the load, so an update that arrives during LoadBook does
            // not start the same load again.
            document->SetBookLoaded(FALSE);
            LoadBook();
        }
        break;
    }
}

// Chooses the plug-in whose texts fit the voice, hands it to the guidance and opens its reader for
// this window. Nothing changes when there is no guidance or no plug-in at all.
void CMyView::BindResourcePlugin()
{
    if (!m_pGuidance) return;
    const LANGID voice = m_pGuidance->GetVoice() ? m_pGuidance->GetLangID() : 0;
    if (IsLanguage(voice)) {
        // Skips the search when the bound plug-in already has the voice's language. Without a
        // usable voice language neither shortcut applies, and each call searches afresh.
        if (voice == m_langResource) return;
        // Every Japanese voice reads the Japanese plug-in's texts: keep the one bound.
        if (PRIMARYLANGID(voice) == 0x11 && PRIMARYLANGID(m_langResource) == 0x11) return;
    }
    // The search goes from the voice's language to the user's default language and last to
    // FindPlugin(0), stopping at the first one found.
    std::unique_ptr<CResourcePlugin> found;
    if (IsLanguage(voice)) found = CResourcePlugin::FindPlugin(voice);
    if (!found) found = CResourcePlugin::FindPlugin(GetUserDefaultLangID());
    if (!found) found = CResourcePlugin::FindPlugin(0);
    if (!found) return;  // the application reports the missing resources
    // The plain pointer is taken before the move, since found is empty afterwards; from then on
    // the guidance holds the plug-in.
    CResourcePlugin* bound = found.get();
    m_pGuidance->SetResourcePlugin(std::move(found));
    // Records the plug-in's language, not the voice's. With voice 0x0409 and only a 0x0411 plug-in
    // found by the user's language, this becomes 0x0411, so the next call does not match the voice
    // and searches again.
    m_langResource = bound->GetLangID();
    bound->VoxentryOpen(m_hWnd, kReaderParam, kMsgReaderText);
}

// Greys or enables the top menus at positions 1 to 4 and leaves position 0 alone, so File stays
// usable without a book. It does not redraw the bar; RefreshTexts does that with DrawMenuBar.
void CMyView::GrayTopMenus(BOOL gray)
{
    CFrameWnd* frame = GetParentFrame();
    const HMENU menu = frame ? ::GetMenu(frame->GetSafeHwnd()) : nullptr;
    if (!menu) return;
    for (UINT position = 1; position <= 4; ++position)
        EnableMenuItem(menu, position, MF_BYPOSITION | (gray ? MF_GRAYED : MF_ENABLED));
}

// Gives the first recording line that the mixer reports as selected. 0 means none, which covers a
// missing or closed mixer and a count of 0; a line whose query fails is passed over.
UINT CMyView::SelectedRecordLine()
{
    if (!m_pMixer || !m_bMixerOpen || m_nMixerCount == 0) return 0;
    for (UINT line = kFirstRecordLine; line <= kLastRecordLine; ++line) {
        LONG selected = 0;
        if (m_pMixer->GetRecSelect(line, &selected) && selected) return line;
    }
    return 0;
}

void CMyView::RefreshMenuChecks(HMENU menu)
{
    const UINT line = SelectedRecordLine();
    // Another line, or none, leaves the source marks as they stand, since the menu has items for
    // these two only.
    if (line == kLineInput || line == kMicrophone)
        CheckMenuRadioItem(menu, kCommandSourceLine, kCommandSourceMic,
                           line == kLineInput ? kCommandSourceLine : kCommandSourceMic, MF_BYCOMMAND);
    // A line other than 0 also proves that the mixer exists and is open, so m_pMixer needs no test
    // of its own here.
    if (line != 0) {
        LONG mute = 0;
        if (m_pMixer->GetPlayMute(line, &mute))
            CheckMenuRadioItem(menu, kCommandPlayMuteOff, kCommandPlayMuteOn,
                               mute ? kCommandPlayMuteOn : kCommandPlayMuteOff, MF_BYCOMMAND);
    }
}

// Renews everything that depends on language or state: menu, marks, headings, labels and button
// images. It may run before the controls are bound, so each part tests for its window.
void CMyView::RefreshTexts()
{
    const CResourcePlugin* plugin = m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr;
    if (plugin) m_langResource = plugin->GetLangID();

    // Menu of the plug-in on the frame; the frame's own first menu is kept for later.
    CFrameWnd* frame = GetParentFrame();
    if (frame && plugin) {
        // If the plug-in has no such menu, the frame keeps the one it shows.
        if (const HMENU menu = CResourcePlugin::LoadMenu(plugin, kPluginMainMenu)) {
            const HMENU previous = ::GetMenu(frame->GetSafeHwnd());
            ::SetMenu(frame->GetSafeHwnd(), menu);
            // SetMenu does not destroy the menu it replaces, so each replaced plug-in menu must be
            // destroyed here or its handle would leak. The frame's default menu is the exception.
            if (previous && previous != frame->m_hMenuDefault) DestroyMenu(previous);
            // A newly loaded menu carries no marks from the old one, so the font choice has to be
            // marked again.
            if (auto* mainFrame = dynamic_cast<CMainFrame*>(frame)) mainFrame->CheckFontItems();
        }
    }
    // The greying belonged to the replaced menu too, and is applied again according to whether a
    // book is loaded.
    GrayTopMenus(m_bBookLoaded ? FALSE : TRUE);
    if (frame)
        if (const HMENU menu = ::GetMenu(frame->GetSafeHwnd())) RefreshMenuChecks(menu);

    // Headings and labels.
    const auto heading = [&](CBookListCtrl& list, const auto& columns) {
        if (!list.GetSafeHwnd()) return;
        for (size_t i = 0; i < columns.size(); ++i) {
            CString text = CResourcePlugin::LoadString(plugin, columns[i].heading);
            // The list's structure wants a writable buffer, hence GetBuffer and the matching
            // ReleaseBuffer after the call. With LVCF_TEXT alone, width and alignment stay
            // untouched, so a width the user has dragged survives.
            LVCOLUMN column{LVCF_TEXT, 0, 0, text.GetBuffer(text.GetLength()), 0, 0};
            list.SetColumn(static_cast<int>(i), &column);
            text.ReleaseBuffer();
        }
    };
    heading(m_lstSection, kSectionColumns);
    heading(m_lstPhrase, kPhraseColumns);
    const auto label = [&](UINT id, UINT string) {
        if (const HWND window = ::GetDlgItem(m_hWnd, static_cast<int>(id)))
            ::SetWindowTextA(window, CResourcePlugin::LoadString(plugin, string));
    };
    label(IDC_VIEW_WAVE_OUT_LABEL, kStringWaveOut);
    label(IDC_VIEW_SECTION_LABEL, kStringSection);
    label(IDC_VIEW_PHRASE_LABEL, kStringPhrase);
    label(IDC_VIEW_RECORDING_FORMAT_LABEL, kStringRecordingFormat);
    label(IDC_VIEW_RECORDED_FORMAT_LABEL, kStringRecordedFormat);
    const UINT line = SelectedRecordLine();
    // Any line other than these two gets the third text, and so does 0, when no line is known.
    label(kSourceLabel, line == kLineInput ? kStringLineIn : line == kMicrophone ? kStringMicIn : kStringOtherIn);

    // Button images from the plug-in.
    const HINSTANCE own = AfxGetResourceHandle();
    // Without a plug-in module the buttons keep the images they have.
    if (const HMODULE module = CResourcePlugin::GetSafeHandle(plugin)) {
        // SetImage looks in the current resource module, so that is switched to the plug-in for
        // the loop and set back right after. Leaving out the way back would send later resource
        // loads to the plug-in.
        AfxSetResourceHandle(module);
        for (size_t i = 0; i < kPanelButtons.size(); ++i) {
            if (!m_btnPanel[i].GetSafeHwnd()) continue;
            // The table's image stands except for the two rows with 0: record mode goes by
            // m_nRecordMode, and play speed by a step held within 0 to 4 so that it cannot index
            // past the images.
            UINT image = kPanelButtons[i].image;
            if (kPanelButtons[i].id == IDC_VIEW_RECORD_MODE)
                image = m_nRecordMode ? kRecordModeOverwriteImage : kRecordModePunchInImage;
            else if (kPanelButtons[i].id == IDC_VIEW_PLAY_SPEED)
                image = kPlaySpeedImages[static_cast<size_t>(std::clamp(m_nPlaySpeed, 0, 4))];
            m_btnPanel[i].SetImage(image);
        }
        if (m_btnRecord.GetSafeHwnd()) m_btnRecord.SetImage(kRecordButtonImage);
        AfxSetResourceHandle(own);
    }
    // A changed menu bar is not repainted by itself; one call at the end covers the new menu and
    // the greying.
    if (frame) frame->DrawMenuBar();
}

void CMyView::ReadMixerVolumes()
{
    if (!m_pMixer || !m_bMixerOpen || m_nMixerCount == 0) return;
    // Maps the mixer's 0 to 65535 onto 0 to 100, rounding down: 32768 gives 3276800 / 65535 = 50,
    // and 65534 gives 99. Larger values are cut to 65535 first, which also keeps the product
    // within a UINT.
    const auto percent = [](UINT value) { return static_cast<int>(std::min<UINT>(value, 65535) * 100 / 65535); };
    // The recording volume belongs to the selected line, so without one the slider keeps its
    // position.
    if (const UINT line = SelectedRecordLine(); line != 0 && m_sldRecordVolume.GetSafeHwnd()) {
        UINT volume = 0;
        if (m_pMixer->GetRecVolume(line, &volume)) m_sldRecordVolume.SetPos(percent(volume));
    }
    // Read separately from the recording side, so the output slider is set even when no recording
    // line is selected.
    UINT volume = 0;
    if (m_sldWaveOutVolume.GetSafeHwnd() && m_pMixer->GetPlayVolume(kWaveOutLine, &volume))
        m_sldWaveOutVolume.SetPos(percent(volume));
}

void CMyView::LayoutControls(int width, int height)
{
    if (!m_hWnd) return;
    const auto place = [this](UINT id, int x, int y, int cx, int cy) {
        if (const HWND window = ::GetDlgItem(m_hWnd, static_cast<int>(id))) ::MoveWindow(window, x, y, cx, cy, TRUE);
    };
    // One dimension below its minimum is enough for the compact layout, which counts in character
    // cells instead of pixels.
    if (width < kMinLayoutWidth || height < kMinLayoutHeight) {
        LayoutCompact(width, height, place);
        return;
    }
    const int w = width;
    const int h = height;
    // Height of each list: what remains of h after margins and two button rows, halved. With h =
    // 536, a is 200: sections 8 to 208, upper buttons 216 to 264, phrases 272 to 472, transport
    // 480 to 528, then 8 free.
    const int a = (h - 136) / 2;
    // Ends at w - 46, leaving the right edge to the level meter, which starts at w - 38.
    place(kSectionListId, 8, 8, w - 54, a);
    // Ends at w - 236, 8 before the state panel, which starts at w - 228.
    place(kPhraseListId, 8, a + 72, w - 244, a);
    // Steps of 68 for buttons 64 wide leave gaps of 4; the eighth runs from 484 to 548.
    for (int i = 0; i < 8; ++i) place(kPanelButtons[static_cast<size_t>(i)].id, 8 + 68 * i, a + 16, 64, 48);
    constexpr std::array<std::pair<UINT, int>, 7> transport{{{IDC_VIEW_FIRST, 8},
                                                             {IDC_VIEW_BACK, 80},
                                                             {IDC_VIEW_PLAY, 152},
                                                             {IDC_VIEW_FORWARD, 224},
                                                             {IDC_VIEW_LAST, 296},
                                                             {IDC_VIEW_STOP, 368},
                                                             {kRecordButton, 440}}};
    for (const auto& [id, x] : transport) place(id, x, 2 * a + 80, 64, 48);
    // The meter is not moved like a child control; it is told the rectangle to paint in.
    if (m_pLevelMeter) {
        CRect meter(w - 38, 10, w - 8, h + 2);
        m_pLevelMeter->SetPaintRect(&meter);
    }

    // Position texts between the lists, right of the upper buttons.
    const int numbers = 8 + 68 * 8;
    place(IDC_VIEW_SECTION_LABEL, numbers, a + 18, 64, 20);
    place(IDC_VIEW_SECTION_NUMBER, numbers + 66, a + 18, 48, 20);
    place(IDC_VIEW_SECTION_SLASH, numbers + 116, a + 18, 12, 20);
    place(IDC_VIEW_SECTION_COUNT, numbers + 130, a + 18, 48, 20);
    place(IDC_VIEW_PHRASE_LABEL, numbers, a + 42, 64, 20);
    place(IDC_VIEW_PHRASE_NUMBER, numbers + 66, a + 42, 48, 20);
    place(IDC_VIEW_PHRASE_SLASH, numbers + 116, a + 42, 12, 20);
    place(IDC_VIEW_PHRASE_COUNT, numbers + 130, a + 42, 48, 20);

    // State, formats and volumes right of the phrase list.
    const int panel = w - 228;
    const int top = a + 72;
    place(kRecordStateId, panel, top, 180, 28);
    place(IDC_VIEW_RECORDING_FORMAT_LABEL, panel, top + 34, 180, 18);
    place(IDC_VIEW_AUDIO_FORMAT, panel, top + 52, 180, 18);
    place(IDC_VIEW_RECORDED_FORMAT_LABEL, panel, top + 74, 180, 18);
    place(IDC_VIEW_RECORDED_FORMAT, panel, top + 92, 180, 18);
    place(kSourceLabel, panel, top + 116, 72, 20);
    place(kRecordVolumeId, panel + 76, top + 114, 104, 24);
    place(IDC_VIEW_WAVE_OUT_LABEL, panel, top + 144, 72, 20);
    place(kWaveOutVolumeId, panel + 76, top + 142, 104, 24);
}

void CMyView::LayoutCompact(int width, int height, const std::function<void(UINT, int, int, int, int)>& place)
{
    // A terminal of 80 x 24 gives a client of about 78 x 20 cells: every control gets whole
    // cells of its own, one row high, so none is off screen and none shares a cell with
    // another (the cursor stands on the focused one's first cell). The lists give up rows
    // first; the buttons keep their width.
    constexpr int cw = kCompactCellWidth;
    constexpr int ch = kCompactCellHeight;
    // Sizes below the compact minimum are raised to it, so the row and column sums below do not
    // turn negative; a partial cell at the edge is dropped.
    const int columns = std::max(width, kCompactMinWidth) / cw;
    const int rows = std::max(height, kCompactMinHeight) / ch;
    // With 20 rows, 17 are left for the lists: sections take rows 0 to 7, buttons row 8, numbers
    // row 9, phrases rows 10 to 18 and transport row 19. An odd row goes to the phrase list.
    const int listRows = rows - 3;  // under the upper buttons, the numbers and the transport
    const int sectionRows = listRows / 2;
    const int buttonsRow = sectionRows;
    const int numbersRow = buttonsRow + 1;
    const int transportRow = rows - 1;
    // The panel is 23 cells wide with one spare column at its right. With 78 columns it starts at
    // 54, and the phrase list fills 1 to 52.
    const int panelColumn = columns - 24;
    const auto cells = [&](UINT id, int column, int row, int spanColumns, int spanRows) {
        place(id, column * cw, row * ch, spanColumns * cw, spanRows * ch);
    };

    // Ends two columns before the meter's first: with 78 columns the list fills 1 to 72 and the
    // meter 74 to 77.
    cells(kSectionListId, 1, 0, columns - 6, sectionRows);
    // Nine columns per button, eight for the button and one between. The eighth fills columns 64
    // to 71, so this row sets the width the layout needs.
    for (int i = 0; i < 8; ++i) cells(kPanelButtons[static_cast<size_t>(i)].id, 1 + 9 * i, buttonsRow, 8, 1);
    constexpr std::array<UINT, 7> transport{IDC_VIEW_FIRST, IDC_VIEW_BACK, IDC_VIEW_PLAY, IDC_VIEW_FORWARD,
                                            IDC_VIEW_LAST,  IDC_VIEW_STOP, kRecordButton};
    for (size_t i = 0; i < transport.size(); ++i) cells(transport[i], 1 + 9 * static_cast<int>(i), transportRow, 8, 1);
    if (m_pLevelMeter) {
        CRect meter((columns - 4) * cw, 0, columns * cw, sectionRows * ch);
        m_pLevelMeter->SetPaintRect(&meter);
    }

    // Position texts under the upper buttons: "Section 1 / 3  Phrase 1 / 2".
    const std::array<std::array<UINT, 4>, 2> numbers{{
        {IDC_VIEW_SECTION_LABEL, IDC_VIEW_SECTION_NUMBER, IDC_VIEW_SECTION_SLASH, IDC_VIEW_SECTION_COUNT},
        {IDC_VIEW_PHRASE_LABEL, IDC_VIEW_PHRASE_NUMBER, IDC_VIEW_PHRASE_SLASH, IDC_VIEW_PHRASE_COUNT},
    }};
    for (size_t n = 0; n < numbers.size(); ++n) {
        // Each group is 22 cells wide and starts 23 after the one before, so the groups fill
        // columns 1 to 22 and 24 to 45.
        const int left = 1 + 23 * static_cast<int>(n);
        cells(numbers[n][0], left, numbersRow, 8, 1);
        cells(numbers[n][1], left + 8, numbersRow, 6, 1);
        cells(numbers[n][2], left + 14, numbersRow, 2, 1);
        cells(numbers[n][3], left + 16, numbersRow, 6, 1);
    }

    // The phrase list, and right of it the state, the formats and the volumes.
    cells(kPhraseListId, 1, numbersRow + 1, panelColumn - 2, transportRow - numbersRow - 1);
    // Rows and columns are relative, so the panel moves as a block when the window's size changes.
    struct Slot {
        UINT id;
        int row, column, width;  // from the numbers' row and the panel's column
    };
    // The seven rows start on the numbers' row, not under it, because the position texts end well
    // left of the panel. In the two volume rows a label of 9 and a slider of 13 with one cell
    // between make up the 23.
    constexpr std::array<Slot, 9> panel{{{kRecordStateId, 0, 0, 23},
                                         {IDC_VIEW_RECORDING_FORMAT_LABEL, 1, 0, 23},
                                         {IDC_VIEW_AUDIO_FORMAT, 2, 0, 23},
                                         {IDC_VIEW_RECORDED_FORMAT_LABEL, 3, 0, 23},
                                         {IDC_VIEW_RECORDED_FORMAT, 4, 0, 23},
                                         {kSourceLabel, 5, 0, 9},
                                         {kRecordVolumeId, 5, 10, 13},
                                         {IDC_VIEW_WAVE_OUT_LABEL, 6, 0, 9},
                                         {kWaveOutVolumeId, 6, 10, 13}}};
    for (const Slot& slot : panel) cells(slot.id, panelColumn + slot.column, numbersRow + slot.row, slot.width, 1);
}

void CMyView::OnSize(UINT, int cx, int cy)
{
    // Before the controls are bound there is nothing to place; BindControls lays out the current
    // size itself.
    if (m_bControlsBound) LayoutControls(cx, cy);
}

// Gives the listed controls one new font made from the system's icon title font. A height above 0
// is used as it is, 0 keeps the system's, and below 0 it is a percentage; a weight of 0 or less
// keeps the system's weight.
void CMyView::SetControlsFont(int count, const UINT* ids, int height, int weight)
{
    if (count <= 0 || !ids) return;
    LOGFONTA logFont{};
    // If the system font cannot be read or the new one not made, the controls keep what they have.
    if (!SystemParametersInfoA(SPI_GETICONTITLELOGFONT, sizeof logFont, &logFont, 0)) return;
    if (weight > 0) logFont.lfWeight = weight;
    // For the percentage case, a system height of -12 and a height argument of -150 give
    // -MulDiv(12, 150, 100) = -18. The sign is turned twice because a negative lfHeight means
    // character height.
    if (height > 0)
        logFont.lfHeight = height;
    else if (height < 0)
        logFont.lfHeight = -MulDiv(-logFont.lfHeight, -height, 100);
    const HFONT font = CreateFontIndirectA(&logFont);
    if (!font) return;
    // WM_SETFONT does not pass ownership to the control, so the view records the font and deletes
    // it later.
    m_ownedFonts.push_back(font);
    for (int i = 0; i < count; ++i)
        if (const HWND control = ::GetDlgItem(m_hWnd, static_cast<int>(ids[i])))
            ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    // Design note 2: a replaced font goes only once nothing of the view holds it.
    ReleaseFonts(false);
}

// Deletes the view's fonts that no window uses any more, or all of them when asked. Only fonts in
// m_ownedFonts are candidates, so a system or dialog font is not touched.
void CMyView::ReleaseFonts(bool all)
{
    std::vector<HFONT> held;
    // With all set, or without a window, the list stays empty and every owned font is deleted.
    if (!all && m_hWnd) {
        // The form and its direct children are asked which font they hold now; deleting one still
        // in use would leave that window drawing with a dead handle.
        held.push_back(reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0)));
        for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
            held.push_back(reinterpret_cast<HFONT>(::SendMessageA(child, WM_GETFONT, 0, 0)));
    }
    // The test itself deletes the font it lets go, so a handle leaves the vector at the moment it
    // becomes invalid and is not deleted twice.
    std::erase_if(m_ownedFonts, [&](HFONT font) {
        if (std::find(held.begin(), held.end(), font) != held.end()) return false;
        DeleteObject(font);
        return true;
    });
}

void CMyView::OnSettingChange(UINT, LPCSTR)
{
    const auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame());
    // Without a main frame, choice 2 stands in for the user's.
    const int percent = kelm::speakui::FontChoiceToPercent(frame ? frame->GetListFontID() : 2);
    const UINT lists[] = {kSectionListId, kPhraseListId};
    // The minus sign selects the percentage case of SetControlsFont.
    SetControlsFont(2, lists, -percent, 0);
    // The form takes the section list's font as well, without a redraw.
    if (m_lstSection.GetSafeHwnd()) {
        ::SendMessageA(m_hWnd, WM_SETFONT, ::SendMessageA(m_lstSection.m_hWnd, WM_GETFONT, 0, 0), FALSE);
        // A second release is needed: during the one in SetControlsFont the form still held the
        // former list font, which was therefore kept. Now that the form has the new font, the old
        // one can go.
        ReleaseFonts(false);
    }
    RedisplayAtCurrentRows();
}

// Makes the three state brushes from the current system colours. The old ones are deleted first,
// so it can be called again after a colour change.
void CMyView::RemakeStateBrushes()
{
    for (HBRUSH& brush : m_hStateBrush) {
        if (brush) DeleteObject(brush);
        brush = nullptr;
    }
    HIGHCONTRASTA contrast{};
    // Windows requires the structure's size to be set before the call; if the call fails, normal
    // contrast is assumed.
    contrast.cbSize = sizeof contrast;
    const bool high = SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
                      (contrast.dwFlags & HCF_HIGHCONTRASTON);
    // With high contrast on, all three become the plain window colour, so the states then differ
    // by their text and not by their background.
    if (high) {
        for (HBRUSH& brush : m_hStateBrush) brush = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
        return;
    }
    // Each background is the text colour with chosen bits inverted, so it stays far from the text.
    // Black text, 0, gives the light colours written here; white text, 0xFFFFFF, turns them into
    // the dark 0x00005D, 0xFF0000 and 0x005500.
    const DWORD text = GetSysColor(COLOR_WINDOWTEXT);
    m_hStateBrush[0] = CreateSolidBrush(text ^ 0xFFFFA2u);
    m_hStateBrush[1] = CreateSolidBrush(text ^ 0x00FFFFu);
    m_hStateBrush[2] = CreateSolidBrush(text ^ 0xFFAAFFu);
}

