// The main view's status speech, key filter and panel: what the status keys say about the
// position and the recording, the start-up choice, the record-state field, the phrase
// buttons and the play speed.
//
// Design notes:
// (1) Up, Down, T and Y pause the player while they are held and it restarts when the
//     last of them is released, through the frame's pause reasons: guidance speaking is a
//     reason of its own, so a key released during a long announcement leaves the player
//     paused until the announcement ends, and the end of an announcement leaves it paused
//     while a key is still held. The player restarts once, after both.
// (2) Reports are queued one text at a time; a text longer than the voice takes is cut
//     by the speaker, so a long comment or path is spoken whole.
#include <algorithm>
#include <array>

#include "app/dialogs/BookDialogs.h"
#include "app/shell/CMyView.h"
#include "app/shell/KelmRecIds.h"
#include "app/shellbase/PhraseBits.h"
#include "app/speakui/CResourcePlugin.h"
#include "app/speakui/CSpeakDialog.h"
#include "app/speakui/GuidanceKey.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/WinUI.h"

namespace {

// Strings of the resource plug-ins (plugins/resources-en/KvrIds.h).
constexpr UINT kStringHeading = IDS_HEADING;
constexpr UINT kStringNoBook = IDS_THE_BOOK_DOES_NOT_EXIST;
constexpr UINT kStringSelectingList = IDS_SELECTING_LIST;
constexpr UINT kStringEndOfBook = IDS_END_OF_BOOK;
constexpr UINT kStringEndOfSection = IDS_END_OF_SECTION;
constexpr UINT kStringEmptySection = IDS_EMPTY_SECTION;
constexpr UINT kStringPrepareRecording = IDS_PREPARE_FOR_RECORDING;
constexpr UINT kStringSecond = IDS_SECOND;
constexpr UINT kStringTotalPhrases = IDS_TOTAL_PHRASES;
constexpr UINT kStringAutomatic = IDS_AUTOMATIC;
constexpr UINT kStringManual = IDS_MANUAL;
constexpr UINT kStringMinute = IDS_MINUTE;
constexpr UINT kStringSelectingSection = IDS_SELECTING_SECTION;
constexpr UINT kStringLevel = IDS_LEVEL_2;
constexpr UINT kStringSectionPhrases = IDS_TOTAL_PHRASES_2;
constexpr UINT kStringSelectingPhrase = IDS_SELECTING_PHRASE;
constexpr UINT kStringLength = IDS_LENGTH_2;
constexpr UINT kStringGroup = IDS_GROUP_2;
constexpr UINT kStringPage = IDS_PAGE_2;
constexpr UINT kStringAttribute = IDS_ATTRIBUTE;
constexpr UINT kStringNothing = IDS_NOTHING;
constexpr UINT kStringNumber = IDS_NUMBER;
constexpr UINT kStringTotalSections = IDS_TOTAL_SECTIONS;
constexpr UINT kStringRecordingFormat = IDS_RECORDING_FORMAT;
constexpr UINT kStringTest = IDS_TEST;
constexpr UINT kStringAudioFile = IDS_AUDIO_FILE_2;
constexpr UINT kStringPause = IDS_PAUSE_4;
constexpr UINT kStringRecordedFormat = IDS_RECORDED_FORMAT_2;
constexpr UINT kStringComment = IDS_COMMENT_2;
constexpr UINT kStringMark = IDS_MARK_2;
constexpr UINT kStringStartPage = IDS_START_PAGE;
constexpr UINT kStringEndPage = IDS_END_PAGE;
constexpr UINT kStringPageCount = IDS_PAGE_COUNT;
constexpr UINT kStringFront = IDS_FRONT;
constexpr UINT kStringSpecial = IDS_SPECIAL;
constexpr UINT kStringTapeTotal = IDS_TOTAL_2;
constexpr UINT kStringTapeSide = IDS_C_SIDE;
/// The spoken name of each play-speed step.
constexpr std::array<UINT, 5> kPlaySpeedNames{IDS_ZERO_POINT_SEVEN_FIVE_TIMES, IDS_NORMAL, IDS_1_5_TIMES, IDS_2_TIMES,
                                              IDS_3_TIMES};

// The two record states this part tests. Moving and deleting need kRecNon, and kRecTest picks the
// short test report. A recording in progress is neither, so it passes the tests for both.
constexpr int kRecNon = 0;
constexpr int kRecTest = 1;

// The input method's half-width and full-width keys.
constexpr UINT kKeyHalfWidth = 243;
constexpr UINT kKeyFullWidth = 244;
// The keys beside Enter that delete a phrase and a section on the Japanese keyboard.
constexpr UINT kKeyDeletePhrase = 220;
// These are virtual-key codes, so the key behind each depends on the keyboard layout: on a US
// keyboard 220 is the backslash and 222 the quote key.
constexpr UINT kKeyDeleteSection = 222;

// Letter keys have the code of their capital letter, so 'T' and 'Y' match with or without Shift.
constexpr bool IsHeldMoveKey(UINT key) noexcept { return key == VK_UP || key == VK_DOWN || key == 'T' || key == 'Y'; }

// The high bit tells that the key is down; the low bit is only the toggle state. GetKeyState
// follows the messages already taken from the queue, so while a WM_KEYUP is handled the released
// key already reads as up. The test for the last held key in PreTranslateMessage relies on this.
bool IsDown(int key) { return (GetKeyState(key) & 0x8000) != 0; }

/// A report: every text queued on the speaker, none without one.
class Report {
public:
    // The pointer is borrowed and may be null: Load and Format then give an empty text and Say
    // does nothing, so callers need no check of their own unless they use the guidance directly.
    explicit Report(CVoiceGuidance* guidance) : m_guidance(guidance) {}

    CString Load(UINT id) const
    {
        CString text;
        if (m_guidance) m_guidance->LoadString(id, text);
        return text;
    }
    template <typename... Args>
    CString Format(UINT id, const Args&... arguments) const
    {
        return m_guidance ? m_guidance->FormatString(id, arguments...) : CString();
    }
    void Say(LPCSTR text) const
    {
        if (m_guidance) m_guidance->SpeakQueued(text);
    }
    void Say(UINT id) const { Say(Load(id)); }
    template <typename... Args>
    void SayFormat(UINT id, const Args&... arguments) const
    {
        Say(Format(id, arguments...));
    }
    /// "1second 5": whole seconds and tenths of a length in milliseconds.
    CString Seconds(DWORD ms) const
    {
        CString text;
        // The tenths are cut, not rounded: 1570 ms gives 1 and 570 / 100 = 5, and 1999 ms gives 1
        // and 9, not 2 and 0.
        text.Format("%lu%s %lu", static_cast<unsigned long>(ms / 1000), static_cast<LPCSTR>(Load(kStringSecond)),
                    static_cast<unsigned long>(ms % 1000 / 100));
        return text;
    }
    CVoiceGuidance* Guidance() const { return m_guidance; }

private:
    CVoiceGuidance* m_guidance;
};

}  // namespace

// ---- Key filter ----------------------------------------------------------------------

BOOL CMyView::PreTranslateMessage(MSG* message)
{
    // Messages for windows outside the view and its children go straight to the base class, so
    // none of the keys below act there.
    if (!m_hWnd || (message->hwnd != m_hWnd && !::IsChild(m_hWnd, message->hwnd)))
        return CFormView::PreTranslateMessage(message);
    const UINT kind = message->message;
    const auto key = static_cast<UINT>(message->wParam);
    const BOOL shift = IsDown(VK_SHIFT) ? TRUE : FALSE;

    // 1, 2. Closing is refused while recording; the width keys of the input method do
    // nothing here.
    if (kind == WM_SYSKEYDOWN && key == VK_F4 && ((message->lParam & (1 << 29)) || IsDown(VK_MENU)) &&
        m_nRecordState != kRecNon)
        return TRUE;
    // Only the release is swallowed here; the press of a width key still goes on to the base
    // class.
    if (kind == WM_KEYUP && (key == kKeyHalfWidth || key == kKeyFullWidth)) return TRUE;

    // 3. Key announcements.
    if (m_pGuidance && m_pGuidance->IsGuidanceOn() && CVoiceGuidance::IsKeyAnnouncementMessage(kind))
        m_pGuidance->SpeakKey(message);

    // 4, 5. Play on Tab; the movement keys hold the player (design note 1); the status keys.
    if (kind == WM_KEYDOWN) {
        // Neither Tab nor the arrow keys are consumed here: the message still reaches the base
        // class at the end, so playing or holding the player comes on top of what the key does
        // there.
        if (key == VK_TAB)
            PlayCurrentPhrase();
        else if (IsHeldMoveKey(key))
            HoldPlayerForKeys();
    } else if (kind == WM_KEYUP) {
        // The status keys act on release, not on the press, so a key held down does not repeat its
        // report. Shift+F1 asks for the recording report; a guidance key passes Shift on to choose
        // between the two forms of the full report.
        if (IsGuidanceKey(key))
            SpeakStatusKey(false, shift);
        else if (key == VK_F1 && shift)
            SpeakStatusKey(true, shift);
        else if (IsHeldMoveKey(key) && !IsDown(VK_UP) && !IsDown(VK_DOWN) && !IsDown('T') && !IsDown('Y'))
            ReleasePlayerAfterKeys();
    }

    // Shift+F8: Record, starting at once (the accelerators hold F8 alone, as the menu shows).
    if (kind == WM_KEYDOWN && key == VK_F8 && shift && !IsDown(VK_CONTROL) && !IsDown(VK_MENU)) {
        // Ctrl and Alt are ruled out above, so those combinations pass on. Returning TRUE keeps
        // the key from the base class once the command has run.
        OnRecord();
        return TRUE;
    }

    // 6. The section keys and the delete keys, not while recording.
    if (kind == WM_KEYDOWN && m_bInitialUpdateDone && m_nRecordState == kRecNon) {
        switch (key) {
        case 'T':
        case 'Y':
            if (m_lstSection.GetSafeHwnd()) {
                // T goes back and Y goes forward by one section; with Shift they go to the first
                // and the last. By now the key has been announced and the player held, as those
                // steps come earlier and do not consume the message.
                if (key == 'T')
                    shift ? m_lstSection.SelectFirst() : m_lstSection.SelectPrev();
                else
                    shift ? m_lstSection.SelectFromEnd(-1) : m_lstSection.SelectNext();
                ::UpdateWindow(m_lstSection.m_hWnd);
            }
            // T and Y are swallowed even when the section list has no window, so neither reaches a
            // child control as a typed letter.
            return TRUE;
        case kKeyDeletePhrase:
        case kKeyDeleteSection:
            // Delete on the phrase list or the section list, wherever the focus is.
            if (IsBookOpen()) DeleteSelected(key == kKeyDeleteSection);
            return TRUE;
        default:
            break;
        }
    }
    return CFormView::PreTranslateMessage(message);
}

void CMyView::HoldPlayerForKeys()
{
    // Key repeat sends WM_KEYDOWN again and again for one held key, while the release comes
    // through once. The pause reason must therefore act as a flag and not as a count, or the
    // player would stay paused. Without a main frame the player is paused directly, and no other
    // reason is weighed.
    if (auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame()))
        frame->PausePlayer(CMainFrame::kPauseHeldKey);
    else if (m_pPlayer)
        m_pPlayer->PlayPause(0);
}

void CMyView::ReleasePlayerAfterKeys()
{
    // This ends only the held-key reason and must name the same one as HoldPlayerForKeys. The
    // caller makes sure that none of the four movement keys is still down.
    if (auto* frame = dynamic_cast<CMainFrame*>(GetParentFrame()))
        frame->ResumePlayer(CMainFrame::kPauseHeldKey);
    else if (m_pPlayer)
        m_pPlayer->PlayRestart(0);
}

void CMyView::SpeakStatusKey(bool recordStatus, BOOL shift)
{
    // The order decides: a missing book comes before everything, and the test state before the
    // kind of report asked for. While a recording is in progress only Shift+F1 gets an answer; a
    // guidance key then says nothing.
    if (!IsBookOpen()) {
        SpeakString(kStringNoBook, false);
    } else if (m_nRecordState == kRecTest) {
        SpeakTestStatus();
    } else if (recordStatus) {
        SpeakRecordStatus();
    } else if (m_nRecordState == kRecNon) {
        SpeakFullStatus(shift);
    }
}

// ---- Status reports ------------------------------------------------------------------

void CMyView::SpeakTestStatus()
{
    const Report report(m_pGuidance);
    report.Say(kStringPrepareRecording);
    report.SayFormat(kStringTotalPhrases, m_nTestCount);
}

void CMyView::SpeakFullStatus(BOOL shift)
{
    const Report report(m_pGuidance);
    // Report copes with a null guidance, but the code below also calls it directly, to stop the
    // speech and to format a duration.
    if (!m_pGuidance) return;

    // The current section and phrase first: the page scan below moves the book's walk.
    IMDBOOK_SEC_INFO section;
    IMDBOOK_PHR_INFO phrase;
    // The row's data is the section id. Zero or less counts as no section, which the report words
    // as the end of the book.
    const int sectionId = m_lstSection.GetRowData(m_nSectionRow);
    const bool hasSection = m_pBook && sectionId > 0 && m_pBook->OpenSection(sectionId, &section) == 0;
    // The phrase is looked up in the section opened just before, so the order of these two calls
    // matters. When hasPhrase is false, the fields of the phrase must not be read.
    const bool hasPhrase =
        hasSection && m_nPhraseId > 0 && m_pBook->OpenPhrase(m_nPhraseId, &phrase) == 0;
    // Tells the two cases without a phrase apart: a section that has phrases is at its end, one
    // that has none is empty.
    const bool sectionHasPhrases = hasSection && section.dwPhraseCount > 0;
    IMDBOOK_PRJ_INFO project;
    const DWORD sections = m_pBook && m_pBook->GetProjectInfo(&project) == 0 ? project.dwSectionCount : 0;
    // Earlier speech is stopped before the first text is queued; a Stop further down would cut off
    // this report itself.
    m_pGuidance->Stop();

    // Without a phrase both values are zero, so the three attribute tests come out false and the
    // report says "nothing" for them.
    const DWORD flags = hasPhrase ? phrase.dwFlags : 0;
    const DWORD mark = hasPhrase ? phrase.dwMark : 0;
    const bool group = (flags & IMD_PHRASE_GROUP) != 0;
    const bool page = (flags & IMD_PAGE_KIND_MASK) != 0;
    const bool marked = (mark & MARK_SET) != 0;

    // The Shift form keeps one order of items whatever is selected: section, phrase, level,
    // attributes, then the two counts. Without a section, an item is spoken as the end of the
    // book, as nothing or as zero instead of being left out.
    if (shift) {
        if (hasSection)
            report.SayFormat(kStringSelectingSection, m_nSectionRow + 1);
        else
            report.Say(kStringEndOfBook);
        if (!hasSection)
            report.Say(kStringEndOfBook);
        else if (hasPhrase)
            report.SayFormat(kStringSelectingPhrase, m_nPhraseRow + 1);
        else
            report.Say(sectionHasPhrases ? kStringEndOfSection : kStringEmptySection);
        if (hasSection)
            report.SayFormat(kStringLevel, section.iLevel);
        else
            report.Say(kStringNothing);
        if (hasSection) {
            report.Say(kStringAttribute);
            if (group) report.Say(kStringGroup);
            if (page) report.Say(kStringPage);
            if (marked) report.Say(kStringMark);
            if (!group && !page && !marked) report.Say(kStringNothing);
        } else {
            report.Say(kStringNothing);
        }
        report.SayFormat(kStringSectionPhrases, hasSection ? section.dwPhraseCount : 0);
        report.SayFormat(kStringTotalSections, sections);
        return;
    }

    if (m_bSectionFocus) {
        // A range is announced only when it covers more than one row; the details that follow are
        // those of the current row alone.
        if (const int selected = m_lstSection.GetSelectedRange(); selected > 1)
            report.SayFormat(kStringSelectingList, selected);
        if (!hasSection) return report.Say(kStringEndOfBook);
        report.SayFormat(kStringSelectingSection, m_nSectionRow + 1);
        CString heading;
        heading.Format("%s %s.", static_cast<LPCSTR>(report.Load(kStringHeading)),
                       static_cast<LPCSTR>(CSpeakDialog::UnescapeXml(section.strHeading)));
        report.Say(heading);
        report.SayFormat(kStringLevel, section.iLevel);
        report.SayFormat(kStringTotalPhrases, section.dwPhraseCount);
        report.SayFormat(kStringLength, m_pGuidance->FormatDuration(section.dwDuration));
        CString first;
        CString last;
        // The scan moves the book's cursor, but the comment spoken afterwards comes from the local
        // copy of the section, so it still belongs to this one.
        const int pages = SectionPages(sectionId, first, last);
        // A page text of "*" is spoken as the word for automatic; other texts are spoken as they
        // are.
        const auto pageText = [&](const CString& text) { return text == "*" ? report.Load(kStringAutomatic) : text; };
        // No page leaves out all three lines. One page gives the start page and a count of 1, with
        // no end page; three pages give start, end and a count of 3.
        if (pages >= 1) report.SayFormat(kStringStartPage, pageText(first));
        if (pages > 1) report.SayFormat(kStringEndPage, pageText(last));
        if (pages >= 1) report.SayFormat(kStringPageCount, pages);
        if (!section.strSecond.IsEmpty()) report.SayFormat(kStringComment, section.strSecond);
        return;
    }

    if (const int selected = m_lstPhrase.GetSelectedRange(); selected > 1)
        report.SayFormat(kStringSelectingList, selected);
    if (!hasSection) return report.Say(kStringEndOfBook);
    if (!hasPhrase) return report.Say(sectionHasPhrases ? kStringEndOfSection : kStringEmptySection);
    report.SayFormat(kStringSelectingPhrase, m_nPhraseRow + 1);
    report.Say(kStringAttribute);
    if (group) report.Say(kStringGroup);
    if (page) {
        report.Say(kStringPage);
        CString kindText;
        // Special and front pages carry a text, not a number. Special is tested first when the
        // word is chosen, so it wins if both bits are set.
        if (flags & (IMD_PAGE_SPECIAL | IMD_PAGE_FRONT)) {
            kindText.Format("%s %s", static_cast<LPCSTR>(report.Load(flags & IMD_PAGE_SPECIAL ? kStringSpecial : kStringFront)),
                            static_cast<LPCSTR>(CSpeakDialog::UnescapeXml(phrase.strPageText)));
        } else {
            kindText = report.Load(flags & IMD_PAGE_AUTO ? kStringAutomatic : kStringManual);
            // Zero and a field with all its bits set both mean that there is no number to speak,
            // the same rule EditPhraseProperty uses to fill its page box. An automatic page
            // numbered 12 is spoken as automatic followed by the number 12.
            const DWORD number = flags & IMD_PAGE_NUMBER_MASK;
            if (number != 0 && number != IMD_PAGE_NUMBER_MASK)
                kindText += " " + report.Format(kStringNumber, static_cast<int>(number));
        }
        report.Say(kindText);
    }
    if (marked) report.Say(kStringMark);
    if (!group && !page && !marked) report.Say(kStringNothing);
    // The times are unsigned, so an end before the start would wrap to a huge length; it counts as
    // 0 instead.
    const DWORD length = phrase.dwEnd > phrase.dwStart ? phrase.dwEnd - phrase.dwStart : 0;
    report.SayFormat(kStringLength, report.Seconds(length));
    // The pause is what remains of the phrase after its voice. From 1000 to 4200 ms with dwInner
    // 2700, the length is 3200 ms, spoken as 3 and 2, and the pause 500 ms, spoken as 0 and 5. A
    // dwInner beyond the length gives no pause.
    report.SayFormat(kStringPause, report.Seconds(length > phrase.dwInner ? length - phrase.dwInner : 0));
    if (!phrase.strAudioName.IsEmpty()) {
        CString audio;
        audio.Format("%s %s.", static_cast<LPCSTR>(report.Load(kStringAudioFile)),
                     static_cast<LPCSTR>(m_pGuidance->FileTypeToWords(phrase.strAudioName)));
        report.Say(audio);
    }
    // The mark's value is a time in milliseconds, spoken as minutes and seconds: 754000 gives 12
    // and 34. At zero the total and the side are both left out.
    if (const DWORD time = GetMarkValue(mark); time != 0) {
        CString total;
        total.Format("%lu%s %lu%s", static_cast<unsigned long>(time / 60000),
                     static_cast<LPCSTR>(report.Load(kStringMinute)), static_cast<unsigned long>(time / 1000 % 60),
                     static_cast<LPCSTR>(report.Load(kStringSecond)));
        report.SayFormat(kStringTapeTotal, total);
        report.SayFormat(kStringTapeSide, GetMarkFlag2(mark) ? 'A' : 'B');
    }
    if (!phrase.strPhraseString.IsEmpty()) report.SayFormat(kStringComment, phrase.strPhraseString);
}

void CMyView::SpeakRecordStatus()
{
    const Report report(m_pGuidance);
    if (!m_pGuidance) return;
    const UINT line = SelectedRecordLine();
    // A slider that has no window yet reads as 0.
    const auto position = [](CSliderCtrl& slider) { return slider.GetSafeHwnd() ? slider.GetPos() : 0; };
    // The recording volume is spoken at once and the rest is queued behind it, so this call has to
    // stay first.
    m_pGuidance->SpeakNow(VolumeText(static_cast<int>(line), position(m_sldRecordVolume)));
    report.Say(VolumeText(-1, position(m_sldWaveOutVolume)));

    IMDBOOK_SEC_INFO section;
    const int sectionId = m_lstSection.GetRowData(m_nSectionRow);
    const bool hasSection = m_pBook && sectionId > 0 && m_pBook->OpenSection(sectionId, &section) == 0;
    IMDBOOK_PRJ_INFO project;
    const DWORD sections = m_pBook && m_pBook->GetProjectInfo(&project) == 0 ? project.dwSectionCount : 0;
    if (hasSection)
        report.SayFormat(kStringSelectingSection, m_nSectionRow + 1);
    else
        report.Say(kStringEndOfBook);
    report.SayFormat(kStringTotalSections, sections);
    if (hasSection) {
        if (section.dwPhraseCount > 0) {
            // The phrase is not opened here, unlike in SpeakFullStatus: the id alone decides
            // between the selected phrase and the end of the section.
            if (m_nPhraseId > 0)
                report.SayFormat(kStringSelectingPhrase, m_nPhraseRow + 1);
            else
                report.Say(kStringEndOfSection);
            report.SayFormat(kStringSectionPhrases, section.dwPhraseCount);
        } else {
            report.Say(kStringEmptySection);
        }
    }
    // The formats are taken from the text shown on the panel, so speech and display agree. A
    // missing control gives an empty text.
    const auto controlText = [this](UINT id) {
        CString text;
        if (CWnd* control = GetDlgItem(static_cast<int>(id))) control->GetWindowText(text);
        return text;
    };
    report.SayFormat(kStringRecordingFormat, m_pGuidance->AudioFormatToWords(controlText(IDC_VIEW_AUDIO_FORMAT)));
    if (const CString recorded = controlText(IDC_VIEW_RECORDED_FORMAT); !recorded.IsEmpty())
        report.SayFormat(kStringRecordedFormat, recorded);
}

// ---- Panel ---------------------------------------------------------------------------

void CMyView::EnableAllControls()
{
    // A control is touched only once it has a window. This method enables and never disables.
    for (CPanelButton& button : m_btnPanel)
        if (button.GetSafeHwnd()) button.EnableWindow(TRUE);
    if (m_btnRecord.GetSafeHwnd()) m_btnRecord.EnableWindow(TRUE);
    if (m_sldRecordVolume.GetSafeHwnd()) m_sldRecordVolume.EnableWindow(TRUE);
    if (m_sldWaveOutVolume.GetSafeHwnd()) m_sldWaveOutVolume.EnableWindow(TRUE);
}

void CMyView::ChangePlaySpeed(BOOL up, BOOL wrap)
{
    const int last = static_cast<int>(kPlaySpeedValues.size()) - 1;
    // The stored step is first brought into range, so a value from outside cannot index past the
    // tables. If last is 4, going up from 4 gives 5, which becomes 0 with wrap and stays 4
    // without. The tables of values, images and names must keep the same length and order, as one
    // index serves all three.
    int step = std::clamp(m_nPlaySpeed, 0, last) + (up ? 1 : -1);
    if (step > last) step = wrap ? 0 : last;
    if (step < 0) step = wrap ? last : 0;
    // The step is kept even without a player. At an end without wrap it stays the same, and its
    // name is spoken again, which tells the user that the key was heard.
    m_nPlaySpeed = step;
    const auto index = static_cast<size_t>(step);
    if (m_pPlayer) m_pPlayer->SetPlaySpeed(kPlaySpeedValues[index], 0);

    SetPanelImage(IDC_VIEW_PLAY_SPEED, kPlaySpeedImages[index]);
    SpeakString(kPlaySpeedNames[index], true);
}

void CMyView::OnPlaySpeedButton()
{
    // The button only goes up, so it has to wrap to reach the slower speeds again; the two speed
    // commands stop at the ends. SetFocus then takes the focus off the clicked button.
    ChangePlaySpeed(TRUE, TRUE);
    SetFocus();
}

void CMyView::OnSpeedUp() { ChangePlaySpeed(TRUE, FALSE); }
void CMyView::OnSpeedDown() { ChangePlaySpeed(FALSE, FALSE); }

// `move` is a plain function pointer, so the lambdas passed in must not capture anything.
void CMyView::MovePhraseByButton(void (*move)(CBookListCtrl& list))
{
    if (m_nRecordState != kRecNon) return;
    if (m_lstPhrase.GetSafeHwnd()) move(m_lstPhrase);
    SetFocus();
}

void CMyView::OnPhrasePrevButton()
{
    MovePhraseByButton([](CBookListCtrl& list) { list.SelectPrev(); });
}
void CMyView::OnPhraseFirstButton()
{
    MovePhraseByButton([](CBookListCtrl& list) { list.SelectFirst(); });
}
void CMyView::OnPhraseNextButton()
{
    MovePhraseByButton([](CBookListCtrl& list) { list.SelectNext(); });
}
void CMyView::OnPhraseLastButton()
{
    MovePhraseByButton([](CBookListCtrl& list) { list.SelectFromEnd(-1); });
}

// ---- Private messages ----------------------------------------------------------------

LRESULT CMyView::OnSelectOperation(WPARAM, LPARAM)
{
    // A book given on the command line is open already: nothing to choose.
    if (IsBookOpen()) return 0;
    COperationSelectDlg dialog(this);
    if (dialog.DoModal() != IDOK) {
        SpeakString(kStringNoBook, false);
        return 0;
    }
    CWnd* main = AfxGetMainWnd();
    if (dialog.m_nChoice == COperationSelectDlg::kNew) {
        // The command is posted, not sent, so it runs only after this handler has returned and its
        // dialog object is gone.
        if (main) main->PostMessage(WM_COMMAND, ID_FILE_NEW, 0);
        return 0;
    }
    // Set for both ways of opening, so a choice made earlier does not linger, and set before the
    // open command is posted, so it is in place when that command runs.
    if (CMyDoc* document = GetDocument())
        document->SetNccOnly(dialog.m_nChoice == COperationSelectDlg::kDaisyImport ? TRUE : FALSE);
    if (main) main->PostMessage(WM_COMMAND, ID_FILE_OPEN, 0);
    return 0;
}

LRESULT CMyView::OnSetStatusText(WPARAM id, LPARAM number)
{
    m_nStatusStringId = static_cast<UINT>(id);
    const CString name =
        CResourcePlugin::LoadString(m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr, m_nStatusStringId);
    CString text;
    // Only the test state shows a number, with at least two digits: 3 is shown as 03. With 0 the
    // name stands alone.
    if (m_nStatusStringId == kStringTest && number != 0)
        text.Format(" %s %02d", static_cast<LPCSTR>(name), static_cast<int>(number));
    else
        text.Format(" %s", static_cast<LPCSTR>(name));
    ::SetDlgItemTextA(m_hWnd, IDC_VIEW_RECORD_STATE, text);
    return 0;
}

LRESULT CMyView::OnPlayControl(WPARAM mode, LPARAM)
{
    // Mode 0 stops and mode 1 plays, even during play. Any other mode toggles: it stops a player
    // that is in the middle of playing and otherwise plays the current phrase.
    if (mode == 0 || (mode != 1 && m_pPlayer && m_pPlayer->IsMidstPlay()))
        StopPlayOrRecord();
    else
        PlayCurrentPhrase();
    return 0;
}

LRESULT CMyView::OnFocusPlay(WPARAM window, LPARAM)
{
    // The handle arrives in a message and its window may be gone by then, so it is checked before
    // it gets the focus.
    const auto target = reinterpret_cast<HWND>(window);
    if (!target || !::IsWindow(target)) return 0;
    ::SetFocus(target);
    // Only the phrase list starts playing; any other window just receives the focus.
    if (target == m_lstPhrase.GetSafeHwnd()) PlayCurrentPhrase();
    return 0;
}
