// The main view's commands that shape a book: join, split a section or a phrase, heading
// levels, the page, group and mark of phrases (of the phrase being recorded while recording),
// the section and phrase properties, and deleting every page, mark or comment of the book.
//
// Design notes:
// (1) As in CMyViewEdit.cpp, a command sets its one undo point only once it will change
//     the book: after the read-only guard, the checks, the user's OK, and for the levels
//     and the book-wide deletes only when some row has something to change, so an Undo
//     never takes back an empty step and with it the command before.
// (2) Splitting a phrase decodes its span into the work file "Temp.wav" of the audio folder
//     for the splitting dialog. The work file goes on every way out (a failed decode, a
//     short write, Cancel), so the folder never keeps it to be taken for audio of the book.
// (3) The pending page, group and mark of the phrase being recorded live in the live phrase
//     the list shows as "REC"; the recording stores them with the phrase. They change under
//     the recording lock, as the recording's call-backs read them.
#include <algorithm>
#include <memory>
#include <vector>

#include "app/dialogs/CAudioSourceReader.h"
#include "app/dialogs/CPauseDetector.h"
#include "app/dialogs/PhraseDialogs.h"
#include "app/dialogs/PhraseSplitDlg.h"
#include "app/dialogs/SectionPropertyDlg.h"
#include "app/shell/CMyView.h"
#include "app/shell/ShellNotice.h"
#include "app/shell/ViewEditing.h"
#include "app/shellbase/PhraseBits.h"
#include "app/shellbase/RecordLog.h"
#include "app/speakui/CResourcePlugin.h"
#include "lib/audio/CHrdAudioFile.h"
#include "platform/Trace.h"
#include "platform/ui/CWinApp.h"

namespace {

using kelm::shell::NoticeText;
using kelm::shell::ShowNotice;
using kelm::shell::editing::Ask;
using kelm::shell::editing::Question;
using kelm::shell::editing::RecordingLock;
using kelm::shell::editing::SelectedIds;

constexpr kelm::platform::TraceTag kTrace("Main view");

constexpr int kRecNon = 0;
constexpr int kRecTest = 1;
constexpr int kRecProg = 3;
constexpr int kLowestLevel = 6;
constexpr const char* kWorkFileName = "Temp.wav";

constexpr NoticeText kSelectAnotherPosition{IDS_SELECT_ANOTHER_POSITION, IDS_SELECT_ANOTHER_POSITION,
                                            IDS_SELECT_ANOTHER_POSITION_2};
constexpr NoticeText kNothingToJoin{IDS_NO_JOIN_SECTION_OR_PHRASE, IDS_NO_JOIN_SECTION_OR_PHRASE,
                                    IDS_NO_JOIN_SECTION_OR_PHRASE_LINE2};
constexpr NoticeText kSectionsNotJoined{IDS_UNABLE_TO_JOIN_THESE_SECTIONS, IDS_UNABLE_TO_JOIN_THESE_SECTIONS,
                                        IDS_UNABLE_TO_JOIN_SECTIONS_LINE2};
constexpr NoticeText kPhrasesNotJoined{IDS_UNABLE_TO_JOIN_THESE_PHRASES, IDS_UNABLE_TO_JOIN_THESE_PHRASES,
                                       IDS_UNABLE_TO_JOIN_PHRASES_LINE2};
constexpr NoticeText kFirstPhrase{IDS_UNABLE_TO_SPLIT_THE_SECTION, IDS_UNABLE_TO_SPLIT_THE_SECTION,
                                  IDS_UNABLE_TO_SPLIT_SECTION_LINE2};
constexpr NoticeText kNoGroupHere{IDS_UNABLE_TO_SET_THE_GROUP, IDS_UNABLE_TO_SET_THE_GROUP,
                                  IDS_UNABLE_TO_SET_GROUP_LINE2};
constexpr NoticeText kPhraseProblem{IDS_PROBLEM_WITH_THE_PHRASE, IDS_PROBLEM_WITH_THE_PHRASE,
                                    IDS_PROBLEM_WITH_THE_PHRASE_LINE2};
constexpr NoticeText kNoSpace{IDS_NOT_ENOUGH_SPACE_AVAILABLE_2, IDS_NOT_ENOUGH_SPACE_AVAILABLE_2,
                              IDS_NOT_ENOUGH_SPACE_AVAILABLE_3};
constexpr NoticeText kOnePhraseOnly{IDS_RUNNING_AFTER_SELECTING_ONE_PHRASE, IDS_RUNNING_AFTER_SELECTING_ONE_PHRASE,
                                    IDS_RUNNING_AFTER_SELECTING_LINE1};

constexpr Question kJoinSections{IDS_JOIN_THE_SECTION_ARE_YOU, IDS_JOIN_THE_SECTION_LINE1, IDS_JOIN_THE_SECTION_LINE2,
                                 IDS_BLANK_DELETE_SECTION};
constexpr Question kJoinPhrases{IDS_JOIN_THE_PHRASE_ARE_YOU, IDS_JOIN_THE_PHRASE_LINE1, IDS_JOIN_THE_PHRASE_LINE2,
                                IDS_BLANK_DELETE_PHRASE};
constexpr Question kSplitSection{IDS_SPLIT_THE_SECTION_ARE_YOU, IDS_SPLIT_THE_SECTION_LINE1,
                                 IDS_SPLIT_THE_SECTION_LINE2, IDS_BLANK_SPLIT_PHRASE};
/// The book-wide deletes: pages, marks, comments.
constexpr Question kDeleteAll[] = {
    {IDS_DELETE_ALL_PAGES_ARE_YOU, IDS_DELETE_ALL_PAGES_LINE1, IDS_DELETE_ALL_PAGES_LINE2,
     IDS_BLANK_DELETE_ALL_SECTIONS},
    {IDS_DELETE_ALL_MARKS_ARE_YOU, IDS_DELETE_ALL_MARKS_LINE1, IDS_DELETE_ALL_MARKS_LINE2,
     IDS_BLANK_DELETE_ALL_SECTIONS},
    {IDS_DELETE_ALL_COMMENTS_ARE_YOU, IDS_DELETE_ALL_COMMENTS_LINE1, IDS_DELETE_ALL_COMMENTS_LINE2,
     IDS_BLANK_DELETE_ALL_SECTIONS},
};
enum DeleteAllKind { kAllPages = 0, kAllMarks = 1, kAllComments = 2 };
enum PhraseFlag { kFlagPage = 0, kFlagGroup = 1, kFlagMark = 2 };
/// The word each phrase flag command says first.
constexpr UINT kFlagWords[] = {IDS_PAGE_2, IDS_GROUP_2, IDS_MARK_2};

/// How writing the work file ended.
enum class WorkFile { Written, SourceUnreadable, WriteShort };

/// Decodes [startMs, endMs] of `source` into a RIFF WAVE file at `path` as 16-bit PCM of the
/// book's rate and channels (header, data, header again with the data length); `format`
/// receives the file's format.
WorkFile WriteWorkFile(LPCSTR source, DWORD startMs, DWORD endMs, const KELMSOUNDINFO& book, LPCSTR path,
                       KELMSOUNDINFO& format)
{
    format = {};
    format.dwSamplesPerSec = book.dwSamplesPerSec;
    format.dwChannels = book.dwChannels;
    format.dwBytesPerSample = 2;
    format.dwBlockAlign = format.dwChannels * 2;
    format.dwAvgBytesPerSec = format.dwSamplesPerSec * format.dwBlockAlign;
    format.dwCodingKind = KELM_CODING_PCM;
    CAudioSourceReader reader;
    KELMSOUNDINFO sourceFormat{};
    if (format.dwAvgBytesPerSec == 0 || reader.OpenConvert(source, &sourceFormat, &format, startMs, endMs) < 0)
        return WorkFile::SourceUnreadable;
    CHrdAudioFile work;
    if (work.OpenFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS) != 1 || work.SetWavHeader(&format, 0) != 1)
        return WorkFile::WriteShort;
    BYTE* block = nullptr;
    for (DWORD bytes = reader.DecodeBlock(&block); bytes > 0; bytes = reader.DecodeBlock(&block))
        if (work.WriteData(block, bytes) != static_cast<int>(bytes)) return WorkFile::WriteShort;
    if (work.SetWavHeader(&format, work.GetDataBytes()) != 1) return WorkFile::WriteShort;
    work.CloseFile();
    return WorkFile::Written;
}

}  // namespace

// ---- Join and split ------------------------------------------------------------------

void CMyView::OnJoin()
{
    if (!m_pBook || m_nRecordState != kRecNon) return;
    if (CheckReadOnly() != 0) return;
    const bool sections = m_bSectionFocus != FALSE;
    const std::vector<std::pair<int, int>> rows = SelectedIds(sections ? m_lstSection : m_lstPhrase);
    if (rows.empty()) {
        ShowNotice(kSelectAnotherPosition);
        return;
    }
    if (rows.size() == 1) {
        ShowNotice(kNothingToJoin);
        return;
    }
    if (!Ask(sections ? kJoinSections : kJoinPhrases)) return;
    SetUndoPoint();
    // Each join leaves the next row the neighbour of what was joined so far. A join that
    // fails ends the walk; what was joined stays, under the one undo point.
    int target = rows.front().first;
    bool joined = true;
    for (size_t i = 1; i < rows.size() && joined; ++i) {
        const int kept = sections ? m_pBook->JointSection(target, rows[i].first)
                                  : m_pBook->JointPhrase(m_nSectionId, target, rows[i].first);
        if (kept < 0) {
            kTrace("join stopped at %d: error %d", rows[i].first, m_pBook->GetImdLastError());
            joined = false;
        } else {
            target = kept;
        }
    }
    if (sections) {
        // The redisplay's own announcements would bury the result.
        const BOOL guidanceOn = m_pGuidance && m_pGuidance->IsGuidanceOn();
        if (guidanceOn) m_pGuidance->SetGuidanceOn(FALSE);
        m_nPhraseRowToShow = 0;
        DispSectionList(rows.front().second);
        if (guidanceOn) m_pGuidance->SetGuidanceOn(TRUE);
    } else {
        m_nPhraseRowToShow = rows.front().second;
        DispSectionList(m_nSectionRow);
    }
    if (joined)
        SpeakOwnWord(IDS_SAY_FINISHED, false);
    else
        ShowNotice(sections ? kSectionsNotJoined : kPhrasesNotJoined);
}

void CMyView::OnSplitSection()
{
    if (!m_pBook || m_nRecordState != kRecNon) return;
    if (CheckReadOnly() != 0) return;
    if (m_nPhraseId <= 0 || !m_lstPhrase.IsSelected(m_nPhraseRow, TRUE)) {
        ShowNotice(kSelectAnotherPosition);
        return;
    }
    if (m_nPhraseRow == 0) {
        ShowNotice(kFirstPhrase);
        return;
    }
    if (!Ask(kSplitSection)) return;
    SetUndoPoint();
    const int made = m_pBook->DivideSection(m_nSectionId, m_nPhraseId, 1);
    if (made > 0) {
        const CString heading =
            CResourcePlugin::LoadString(m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr, IDS_HEADING);
        if (m_pBook->SetSectionString(made, heading, "", 1) != 0)
            kTrace("the new section's heading was not stored: error %d", m_pBook->GetImdLastError());
    } else {
        kTrace("section %d was not split: error %d", m_nSectionId, m_pBook->GetImdLastError());
    }
    m_nPhraseRowToShow = 0;
    DispSectionList(made > 0 ? m_nSectionRow + 1 : m_nSectionRow);
    // The refusals were said above: a split that fails now could not write the book.
    if (made > 0)
        SpeakOwnWord(IDS_SAY_FINISHED, false);
    else
        ShowNotice(kelm::shell::kAccessError);
}

void CMyView::OnSplitPhrase()
{
    if (!m_pBook || m_nRecordState != kRecNon) return;
    if (CheckReadOnly() != 0) return;
    StopPlayOrRecord();
    IMDBOOK_PHR_INFO phrase;
    if (OpenPhraseAt(m_nPhraseRow, &phrase) != 0) {
        ShowNotice(kSelectAnotherPosition);
        return;
    }
    if (m_lstPhrase.GetSelectedCount() != 1 || !m_lstPhrase.IsSelected(m_nPhraseRow, TRUE)) {
        ShowNotice(kOnePhraseOnly);
        return;
    }
    KELMSOUNDINFO book{};
    if (!GetSoundInfo(&book)) {
        ShowNotice(kPhraseProblem);
        return;
    }
    // Design note 2: the work file goes on every way out.
    const CString workPath = GetAudioFolder() + kWorkFileName;
    KELMSOUNDINFO format{};
    const WorkFile written = WriteWorkFile(PhrasePath(phrase), phrase.dwStart, phrase.dwEnd, book, workPath, format);
    if (written != WorkFile::Written) {
        ::DeleteFileA(workPath);
        ShowNotice(written == WorkFile::SourceUnreadable ? kPhraseProblem : kNoSpace);
        return;
    }
    bool chosen = false;
    ULONGLONG offsetMs = 0;
    {
        CHrdAudioFile work;
        // Unreadable, the dialog still runs: its keys and OK work without the waveform.
        if (work.OpenFile(workPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING) != 1)
            kTrace("the work file %s could not be opened for its waveform", static_cast<LPCSTR>(workPath));
        CPhraseSplitDlg dialog(&work, m_pPlayer.get(), this);
        dialog.SetSecondDispatcher(this);
        chosen = dialog.DoModal() == IDOK;
        if (format.dwAvgBytesPerSec != 0)
            offsetMs = static_cast<ULONGLONG>(dialog.GetSplitPos()) * 1000 / format.dwAvgBytesPerSec;
    }
    if (m_pPlayer) m_pPlayer->SetAPDispatcher(this);
    ::DeleteFileA(workPath);
    if (!chosen) return;
    // A split at the very start or at or past the end would leave a phrase of no length.
    const DWORD lengthMs = phrase.dwEnd - phrase.dwStart;
    if (offsetMs == 0 || offsetMs >= lengthMs) {
        ShowNotice(kPhraseProblem);
        return;
    }
    SetUndoPoint();
    const int first = m_pBook->DividePhrase(m_nSectionId, phrase.iPhraseID, static_cast<DWORD>(offsetMs));
    if (first <= 0) {
        const int error = m_pBook->GetImdLastError();
        kTrace("phrase %d was not split: error %d", phrase.iPhraseID, error);
        ShowNotice(error == IMDERR_WRITE || error == IMDERR_SHORT_WRITE ? kelm::shell::kAccessError : kPhraseProblem);
        return;
    }
    SpeakOwnWord(IDS_SAY_FINISHED, false);
    // A first part whose voice ran to its end gets its closing pause found in its audio.
    IMDBOOK_PHR_INFO part;
    if (m_pBook->OpenSection(m_nSectionId, nullptr) == 0 && m_pBook->OpenPhrase(first, &part) == 0 &&
        part.dwInner == part.dwEnd - part.dwStart) {
        CPauseDetector detector;
        const DWORD voiceEnd = detector.DetectPhraseEnd(PhrasePath(part), part.dwStart, part.dwEnd);
        if (m_pBook->ModifyPhraseTime(first, part.dwStart, voiceEnd, part.dwEnd) != 0)
            kTrace("the voice end of phrase %d was not stored: error %d", first, m_pBook->GetImdLastError());
    }
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(m_nSectionRow);
}

// ---- Levels and phrase flags ---------------------------------------------------------

void CMyView::OnLevelUp() { StepLevels(-1); }

void CMyView::OnLevelDown() { StepLevels(1); }

void CMyView::StepLevels(int step)
{
    if (!m_pBook || m_nRecordState != kRecNon) return;
    const std::vector<std::pair<int, int>> rows = SelectedIds(m_lstSection);
    if (rows.empty()) {
        SetFocus();
        return;
    }
    if (CheckReadOnly() != 0) return;
    int lastLevel = 0;
    bool changed = false;
    for (const auto& [id, row] : rows) {
        IMDBOOK_SEC_INFO section;
        if (m_pBook->OpenSection(id, &section) != 0) continue;
        int level = section.iLevel;
        if (step < 0 && level > 1) level -= 1;
        if (step > 0 && level < kLowestLevel) level += 1;
        if (level != section.iLevel) {
            if (!changed) SetUndoPoint();  // design note 1
            changed = true;
            if (m_pBook->SetLevelVal(id, level) != 0) {
                kTrace("level of section %d not set: error %d", id, m_pBook->GetImdLastError());
                level = section.iLevel;
            }
        }
        lastLevel = level;
        RedrawSectionRow(row);
    }
    SetFocus();
    if (changed)
        if (CMyDoc* document = GetDocument()) document->SetBookChanged(TRUE);
    if (!m_pGuidance) return;
    CString text;
    text.Format(CResourcePlugin::LoadString(m_pGuidance->GetResourcePlugin(), IDS_LEVEL_2), lastLevel);
    m_pGuidance->SpeakNow(text);
}

void CMyView::OnPage() { TogglePhraseFlag(kFlagPage); }

void CMyView::OnGroup() { TogglePhraseFlag(kFlagGroup); }

void CMyView::OnMark() { TogglePhraseFlag(kFlagMark); }

void CMyView::TogglePhraseFlag(int flag)
{
    if (!m_pBook || m_nRecordState == kRecTest) return;
    if (m_nRecordState == kRecProg) {
        // Design note 3: the phrase being recorded; nothing stored changes.
        SpeakString(kFlagWords[flag], true);
        if (flag == kFlagGroup && m_nPhraseRow <= 0) return;
        bool wasOn = false;
        {
            const RecordingLock lock(*this);
            IMDBOOK_PHR_INFO& live = LivePhrase();
            if (flag == kFlagPage) {
                wasOn = (live.dwFlags & IMD_PAGE_KIND_MASK) != 0;
                live.dwFlags &= ~(IMD_PAGE_KIND_MASK | IMD_PAGE_AUTO);
                if (!wasOn) live.dwFlags |= IMD_PAGE_NORMAL | IMD_PAGE_AUTO;
            } else if (flag == kFlagGroup) {
                wasOn = (live.dwFlags & IMD_PHRASE_GROUP) != 0;
                live.dwFlags = SetGroupBit(live.dwFlags, wasOn ? FALSE : TRUE);
            } else {
                wasOn = live.dwMark != 0;
                live.dwMark = wasOn ? 0 : MARK_SET;
            }
        }
        SpeakString(wasOn ? IDS_UN_CHECK : IDS_CHECKED, false);
        RedrawPhraseRow(m_nPhraseRow);
        if (flag == kFlagPage) RedrawSectionRow(m_nSectionRow);
        return;
    }
    const std::vector<std::pair<int, int>> rows = SelectedIds(m_lstPhrase);
    if (rows.empty()) {
        SetFocus();
        return;
    }
    if (CheckReadOnly() != 0) return;
    if (flag == kFlagGroup && rows.size() == 1 && rows.front().second == 0) {
        ShowNotice(kNoGroupHere);
        return;
    }
    SetUndoPoint();
    SpeakString(kFlagWords[flag], true);
    for (const auto& [id, row] : rows) {
        IMDBOOK_PHR_INFO phrase;
        if (m_pBook->OpenSection(m_nSectionId, nullptr) != 0 || m_pBook->OpenPhrase(id, &phrase) != 0) continue;
        bool on = false;
        int result = -1;
        if (flag == kFlagPage) {
            on = (phrase.dwFlags & IMD_PAGE_KIND_MASK) == 0;
            result = on ? m_pBook->SetNormalPage(m_nSectionId, id, 1, 0) : m_pBook->DelPage(m_nSectionId, id);
        } else if (flag == kFlagGroup) {
            on = (phrase.dwFlags & IMD_PHRASE_GROUP) == 0;
            result = on ? m_pBook->SetGroup(m_nSectionId, id) : m_pBook->DelGroup(m_nSectionId, id);
        } else {
            on = (phrase.dwMark & MARK_SET) == 0;
            result = m_pBook->SetPhraseMark(id, on ? MARK_SET : 0);
        }
        if (result == 0) SpeakString(on ? IDS_CHECKED : IDS_UN_CHECK, false);
        RedrawPhraseRow(row);
    }
    if (flag == kFlagPage) RedrawSectionRow(m_nSectionRow);
}

// ---- Properties ----------------------------------------------------------------------

void CMyView::OnProperty() { RunProperty(m_bSectionFocus != FALSE); }

void CMyView::OnListDoubleClick(NMHDR* header, LRESULT* result)
{
    *result = 0;
    RunProperty(header->idFrom == kSectionListId);
}

void CMyView::RunProperty(bool sections)
{
    if (!m_pBook || m_nRecordState != kRecNon) return;
    if (!sections) {
        EditPhraseProperty();
        return;
    }
    if (OpenSectionAt(m_nSectionRow, nullptr) != 0) return;
    StopPlayOrRecord();
    WriteRecordLog(nullptr);
    // The dialog edits the section, and moves between sections, itself.
    auto dialog = std::make_unique<CSectionPropertyDlg>(this);
    dialog->DoModal();
    dialog.reset();
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(m_nSectionRow);
}

void CMyView::EditPhraseProperty()
{
    IMDBOOK_PHR_INFO phrase;
    if (OpenPhraseAt(m_nPhraseRow, &phrase) != 0) return;
    StopPlayOrRecord();
    CPhrasePropertyDlg dialog(this);
    const DWORD number = phrase.dwFlags & IMD_PAGE_NUMBER_MASK;
    if (phrase.dwFlags & IMD_PAGE_SPECIAL) {
        dialog.m_nPageKind = CPhrasePropertyDlg::kSpecialPage;
        dialog.m_strPage = phrase.strPageText;
    } else if (phrase.dwFlags & IMD_PAGE_FRONT) {
        dialog.m_nPageKind = CPhrasePropertyDlg::kFrontPage;
        dialog.m_strPage = phrase.strPageText;
    } else if (phrase.dwFlags & IMD_PAGE_NORMAL) {
        dialog.m_nPageKind =
            (phrase.dwFlags & IMD_PAGE_AUTO) ? CPhrasePropertyDlg::kAutoPage : CPhrasePropertyDlg::kManualPage;
        if (number != 0 && number != IMD_PAGE_NUMBER_MASK) dialog.m_strPage.Format("%lu", static_cast<unsigned long>(number));
    } else {
        dialog.m_nPageKind = CPhrasePropertyDlg::kNoPage;
    }
    dialog.m_nGroup = (phrase.dwFlags & IMD_PHRASE_GROUP) ? 1 : 0;
    dialog.m_bGroupEnabled = m_nPhraseRow > 0 ? TRUE : FALSE;
    dialog.m_dwMark = phrase.dwMark;
    dialog.m_strComment = phrase.strPhraseString;
    dialog.m_phrase = phrase;
    if (dialog.DoModal() != IDOK) return;

    const int kind = dialog.m_nPageKind;
    if (kind < CPhrasePropertyDlg::kNoPage || kind > CPhrasePropertyDlg::kSpecialPage) return;
    // A number past the page field, or one that would spill into the kind bits, is no
    // page the book or a DAISY book can hold: refused before anything is written.
    int pageNumber = 0;
    if (kind == CPhrasePropertyDlg::kAutoPage || kind == CPhrasePropertyDlg::kManualPage) {
        pageNumber = CPhrasePropertyDlg::PageNumberOf(dialog.m_strPage);
        if (pageNumber < 0 || (kind == CPhrasePropertyDlg::kManualPage && pageNumber == 0)) {
            CPhrasePropertyDlg::ShowPageRefusal(AfxGetMainWnd());
            return;
        }
    }
    if (CheckReadOnly() != 0) return;
    SetUndoPoint();
    const int sectionId = m_nSectionId;
    const int id = phrase.iPhraseID;
    int failed = 0;
    if (phrase.dwFlags & IMD_PAGE_KIND_MASK) failed |= m_pBook->DelPage(sectionId, id);
    if (kind == CPhrasePropertyDlg::kFrontPage || kind == CPhrasePropertyDlg::kSpecialPage)
        failed |= m_pBook->SetAbnormalPage(sectionId, id,
                                           kind == CPhrasePropertyDlg::kFrontPage ? IMD_PAGE_FRONT : IMD_PAGE_SPECIAL,
                                           dialog.m_strPage);
    else if (kind != CPhrasePropertyDlg::kNoPage)
        failed |= m_pBook->SetNormalPage(sectionId, id, kind == CPhrasePropertyDlg::kAutoPage ? 1 : 0,
                                         static_cast<DWORD>(pageNumber));
    const bool group = dialog.m_nGroup == 1;
    if (group != ((phrase.dwFlags & IMD_PHRASE_GROUP) != 0))
        failed |= group ? m_pBook->SetGroup(sectionId, id) : m_pBook->DelGroup(sectionId, id);
    if (dialog.m_dwMark != phrase.dwMark) failed |= m_pBook->SetPhraseMark(id, dialog.m_dwMark);
    if (dialog.m_strComment != phrase.strPhraseString) failed |= m_pBook->SetPhraseString(id, dialog.m_strComment);
    if (failed != 0) kTrace("a property of phrase %d was not stored: error %d", id, m_pBook->GetImdLastError());
    RedrawPhraseRow(m_nPhraseRow);
    RedrawSectionRow(m_nSectionRow);
}

// ---- Book-wide deletes ---------------------------------------------------------------

void CMyView::OnDeleteAllPages() { DeleteAllOf(kAllPages); }

void CMyView::OnDeleteAllMarks() { DeleteAllOf(kAllMarks); }

void CMyView::OnDeleteAllComments() { DeleteAllOf(kAllComments); }

void CMyView::DeleteAllOf(int what)
{
    if (!m_pBook || m_nRecordState != kRecNon) return;
    if (CheckReadOnly() != 0) return;
    if (!Ask(kDeleteAll[what])) return;
    // The whole book is read first: the walk's cursor is the book's, and a change made
    // while it walks would move it.
    std::vector<int> sectionIds;
    IMDBOOK_SEC_INFO section;
    m_pBook->OpenSection(0, nullptr);
    int walked = 0;
    while ((walked = m_pBook->RequestNextSection(&section)) == 0) sectionIds.push_back(section.iSectionID);
    if (walked != -2 || sectionIds.empty()) {
        kTrace("the book could not be walked: error %d", m_pBook->GetImdLastError());
        return;
    }
    std::vector<int> sectionComments;
    std::vector<std::pair<int, int>> phrases;  // (section, phrase) to change
    for (const int sectionId : sectionIds) {
        if (m_pBook->OpenSection(sectionId, &section) != 0) continue;
        if (what == kAllComments && !section.strSecond.IsEmpty()) sectionComments.push_back(sectionId);
        IMDBOOK_PHR_INFO phrase;
        m_pBook->OpenPhrase(0, nullptr);
        while (m_pBook->RequestNextPhrase(&phrase) == 0) {
            const bool has = what == kAllPages  ? (phrase.dwFlags & IMD_PAGE_KIND_MASK) != 0
                             : what == kAllMarks ? (phrase.dwMark & MARK_SET) != 0
                                                 : !phrase.strPhraseString.IsEmpty();
            if (has) phrases.emplace_back(sectionId, phrase.iPhraseID);
        }
    }
    if (!sectionComments.empty() || !phrases.empty()) {
        SetUndoPoint();  // design note 1
        int failed = 0;
        for (const int sectionId : sectionComments) failed |= m_pBook->SetSectionString(sectionId, nullptr, "", 0);
        for (const auto& [sectionId, phraseId] : phrases) {
            if (what == kAllPages)
                failed |= m_pBook->DelPage(sectionId, phraseId);
            else if (what == kAllMarks)
                failed |= m_pBook->SetPhraseMark(phraseId, MakeMarkValue(FALSE, FALSE, 0));
            else
                failed |= m_pBook->SetPhraseString(phraseId, "");
        }
        if (failed != 0) kTrace("a book-wide delete was not whole: error %d", m_pBook->GetImdLastError());
    }
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(m_nSectionRow);
    SpeakOwnWord(IDS_SAY_FINISHED, false);
}
