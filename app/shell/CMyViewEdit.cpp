// The main view's edit commands: undo, cut, copy, paste, delete, delete all, select all and
// insert section, the phrase-range removal recording uses, and the update rules that say
// when each command of the view may run.
//
// Design notes:
// (1) An undo point is set only once a command is sure to change the book (after the
//     read-only guard, the selection checks and the user's OK), so an Undo after a
//     refusal or a Cancel never takes back the command before it.
// (2) The clipboard of sections holds, per section, its phrases then the section. Paste
//     walks it from the head, inserting every section in front of the one fixed anchor
//     and appending its own phrases to it, so a phrase never goes into another section's
//     chain. Walking forwards also keeps the group starts: the model clears the group bit
//     of a phrase that is first of its section when it is inserted, so phrases inserted
//     backwards in front of each other would each lose it on the way.
// (3) A library call that fails inside a walk ends the walk; what was done stays done
//     (the model keeps its chains whole at each call) and one Undo takes it all back.
#include <algorithm>
#include <climits>
#include <vector>

#include "app/dialogs/MessageDialogs.h"
#include "app/shell/CMyView.h"
#include "app/shell/ShellNotice.h"
#include "app/shell/ViewEditing.h"
#include "app/shellbase/Settings.h"
#include "app/speakui/CResourcePlugin.h"
#include "platform/Trace.h"
#include "platform/res/Resource.h"
#include "platform/ui/CWinApp.h"

namespace {

// Commands that change the book run their guards first, then collect the ids of the rows
// concerned, set one undo point and call the book model item by item. The lists are not patched:
// DispSectionList rebuilds the section list from the book, and the phrase list follows through the
// selection notification. The phrase row to land on therefore has to be in m_nPhraseRowToShow
// before DispSectionList is called. Words such as "cut" or "paste" are spoken by the command
// handlers, while the copy, paste and removal helpers stay silent.
constexpr kelm::platform::TraceTag kTrace("Main view");

// The record state the edit commands insist on. InsertHeadingSection and RemovePhraseRange do not
// test it, so their callers decide whether the moment is right.
constexpr int kRecNon = 0;
// The one record state in which OnUpdateFlagCommand greys the flag commands of an open book; in
// the other states they stay usable.
constexpr int kRecTest = 1;
/// The undo position of the end of the book.
constexpr DWORD kUndoEnd = static_cast<DWORD>(-2);

constexpr UINT kStringHeading = IDS_HEADING;
constexpr UINT kStringEndOfBook = IDS_END_OF_BOOK;
constexpr UINT kStringEndOfSection = IDS_END_OF_SECTION;
constexpr UINT kStringEmptySection = IDS_EMPTY_SECTION;

// Shown when the section list has the focus but the clipboard's content is not sections. The name
// tells where the paste belongs, not where the focus is.
constexpr kelm::shell::NoticeText kPasteOnPhraseList{IDS_PASTE_AFTER_SELECTING_PHRASE_LIST,
                                                     IDS_PASTE_AFTER_SELECTING_PHRASE_LIST,
                                                     IDS_PASTE_AFTER_SELECTING_LINE2};
constexpr kelm::shell::NoticeText kPasteOnSectionList{IDS_SELECT_THE_SECTION_LIST_AND, IDS_SELECT_THE_SECTION_LIST_AND,
                                                      IDS_SELECT_SECTION_LIST_LINE2};
constexpr kelm::shell::NoticeText kNoPhraseToDelete{IDS_NO_PHRASE_FOR_DELETING, IDS_NO_PHRASE_FOR_DELETING,
                                                    IDS_NO_PHRASE_FOR_DELETING_LINE2};
constexpr kelm::shell::NoticeText kSelectAnotherPosition{IDS_SELECT_ANOTHER_POSITION, IDS_SELECT_ANOTHER_POSITION,
                                                         IDS_SELECT_ANOTHER_POSITION_2};

using kelm::shell::editing::Ask;
using kelm::shell::editing::Question;
using kelm::shell::editing::SelectedIds;

constexpr Question kDeleteSections{IDS_DELETE_THE_SECTION_ARE_YOU, IDS_DELETE_THE_SECTION_LINE1,
                                   IDS_DELETE_THE_SECTION_LINE2, IDS_BLANK_DELETE_SECTION};
constexpr Question kDeletePhrases{IDS_DELETE_THE_PHRASE_ARE_YOU, IDS_DELETE_THE_PHRASE_LINE1,
                                  IDS_DELETE_THE_PHRASE_LINE2, IDS_BLANK_DELETE_PHRASE};
constexpr Question kDeleteAllSections{IDS_DELETE_ALL_SECTIONS_ARE_YOU, IDS_DELETE_ALL_SECTIONS_LINE1,
                                      IDS_DELETE_ALL_SECTIONS_LINE2, IDS_BLANK_DELETE_ALL_SECTIONS};
constexpr Question kDeleteAllPhrases{IDS_DELETE_ALL_PHRASES_ARE_YOU, IDS_DELETE_ALL_PHRASES_LINE1,
                                     IDS_DELETE_ALL_PHRASES_LINE2, IDS_BLANK_DELETE_ALL_SECTIONS};
constexpr Question kInsertSection{IDS_INSERT_THE_SECTION_ARE_YOU, IDS_INSERT_THE_SECTION_LINE1,
                                  IDS_INSERT_THE_SECTION_LINE2, IDS_BLANK_INSERT_SECTION};

/// The clipboard's items from head to tail.
std::vector<const CClipboardItem*> ItemsOf(CClipboardList& clipboard)
{
    // The pointers still belong to the clipboard, so the vector is good only while the clipboard
    // stays unchanged. Elements of another type are left out.
    std::vector<const CClipboardItem*> items;
    for (CProtoElement* item = clipboard.GetHead(); item; item = item->m_pNext)
        if (const auto* copied = dynamic_cast<const CClipboardItem*>(item)) items.push_back(copied);
    return items;
}

}  // namespace

namespace kelm::shell::editing {

// Closing the dialog in any way other than OK counts as a no. Callers ask before they set an undo
// point, so a no leaves the undo list as it was.
bool Ask(const Question& question)
{
    CConfirmDlg dialog(CMessageDlg::kModeNormal, AfxGetMainWnd());
    dialog.SetMessage(question.speech, question.line1, question.line2, question.ok);
    return dialog.DoModal() == IDOK;
}

// Gives (id, row) pairs in row order, or nothing when no row is selected. Rows without a positive
// id drop out: with five records in rows 0 to 4 and the end row at 5, a selection of rows 3 to 5
// gives the pairs of rows 3 and 4.
std::vector<std::pair<int, int>> SelectedIds(CBookListCtrl& list)
{
    std::vector<std::pair<int, int>> rows;
    if (list.GetSelectedRange() == 0) return rows;
    for (int row = list.GetRangeFirst(); row <= list.GetRangeLast(); ++row)
        if (const int id = list.GetRowData(row); id > 0) rows.emplace_back(id, row);
    return rows;
}

}  // namespace kelm::shell::editing

// ---- Update rules --------------------------------------------------------------------

void CMyView::OnUpdateNeedBook(CCmdUI* command)
{
    // The update rules only take away. When its condition does not apply, a rule leaves the
    // command's state untouched instead of enabling it.
    if (!IsBookOpen()) command->Enable(FALSE);
}

void CMyView::OnUpdateNotRecording(CCmdUI* command)
{
    if (m_nRecordState != kRecNon) command->Enable(FALSE);
}

void CMyView::OnUpdateBookIdle(CCmdUI* command)
{
    if (!IsBookOpen() || m_nRecordState != kRecNon) command->Enable(FALSE);
}

void CMyView::OnUpdateFlagCommand(CCmdUI* command)
{
    if (!IsBookOpen() || m_nRecordState == kRecTest) command->Enable(FALSE);
}

void CMyView::OnUpdateUndo(CCmdUI* command)
{
    // The same conditions as at the top of OnEditUndo; keep the two in step, or an enabled Undo
    // would do nothing.
    if (!IsBookOpen() || m_nRecordState != kRecNon || !m_pBook || m_pBook->GetCurUndoSize() == 0)
        command->Enable(FALSE);
}

void CMyView::OnUpdateVoiceGuidance(CCmdUI* command)
{
    // Just a negative answer from IsBusy greys the command; zero and above leave it alone, as does
    // a view without guidance.
    if (m_pGuidance && m_pGuidance->IsBusy() < 0) command->Enable(FALSE);
}

void CMyView::OnUpdateTtsEngine(CCmdUI* command)
{
    DWORD value = 0;
    // The command stays usable only if the setting could be read and is 0. A failed read greys it
    // as well, so the starting value of 0 does not pass for a stored one.
    if (ReadUserRegValue(kelm::shell::reg::kVoiceGuidance, &value, sizeof value, REG_DWORD) != 0 || value != 0)
        command->Enable(FALSE);
}

// ---- Rows and records ----------------------------------------------------------------

int CMyView::OpenSectionAt(int row, IMDBOOK_SEC_INFO* info)
{
    // Besides answering 0 or -1, this moves the book to another open section, so it must not be
    // called in the middle of a phrase walk. The end row and the placeholder row have no positive
    // id and give -1.
    const int id = m_lstSection.GetRowData(row);
    if (!m_pBook || id <= 0) return -1;
    return m_pBook->OpenSection(id, info) == 0 ? 0 : -1;
}

int CMyView::OpenPhraseAt(int row, IMDBOOK_PHR_INFO* info)
{
    if (!m_lstPhrase.GetSafeHwnd() || row < 0 || row >= m_lstPhrase.GetRowCount()) return -1;
    const int id = m_lstPhrase.GetRowData(row);
    // A phrase is looked up inside the open section, so the section has to be opened before
    // OpenPhrase, even when it was opened earlier.
    if (!m_pBook || id <= 0 || m_nSectionId <= 0 || m_pBook->OpenSection(m_nSectionId, nullptr) != 0) return -1;
    return m_pBook->OpenPhrase(id, info) == 0 ? 0 : -1;
}

void CMyView::MoveSectionSelection(int step)
{
    if (!m_lstSection.GetSafeHwnd()) return;
    // The end row below the sections is no section to move to.
    if (step < 0 && m_nSectionRow > 0) m_lstSection.SelectPrev();
    // The row count includes the end row, so count - 2 is the last section. With five sections the
    // count is 6 and the last one is row 4: from row 3 the step is taken, from row 4 it is not.
    if (step > 0 && m_nSectionRow < m_lstSection.GetRowCount() - 2) m_lstSection.SelectNext();
}

// Records where the focus is now, so it must run before the change and before the lists are
// refilled. It uses m_pBook unchecked; callers have to make sure there is a book.
void CMyView::SetUndoPoint()
{
    const int section = m_lstSection.GetRowData(m_nSectionRow);
    const int phrase = m_lstPhrase.GetRowData(m_nPhraseRow);
    // The end of the book needs its own value because RowsOfIds takes a section id of 0 as the
    // first row. For the phrase, 0 is enough to mean the end row.
    m_pBook->SetNextUndo(section > 0 ? static_cast<DWORD>(section) : kUndoEnd,
                         phrase > 0 ? static_cast<DWORD>(phrase) : 0);
}

// The way back from the ids given to SetUndoPoint to list rows. Whatever cannot be found keeps
// INT_MAX and so lands on the end row, and a phrase is searched for only once its section is
// found.
void CMyView::RowsOfIds(DWORD sectionId, DWORD phraseId, int* sectionRow, int* phraseRow)
{
    // The list clamps a row past its end to its end row.
    *sectionRow = INT_MAX;
    *phraseRow = INT_MAX;
    if (sectionId == 0) *sectionRow = 0;
    if (sectionId == 0 || sectionId == kUndoEnd) return;
    // The sequence counts from 1, so the third section gives 3 and row 2. Zero or less means the
    // id is not in the book, and both rows stay at the end.
    const int sequence = m_pBook->GetSecSequenceFromID(static_cast<int>(sectionId));
    if (sequence <= 0) return;
    *sectionRow = sequence - 1;
    if (phraseId == 0 || m_pBook->OpenSection(static_cast<int>(sectionId), nullptr) != 0) return;
    IMDBOOK_PHR_INFO phrase;
    // Puts the walk at the start of the section. DispPhraseList fills its rows by the same walk,
    // so the count kept here is the list row.
    m_pBook->OpenPhrase(0, nullptr);
    for (int row = 0; m_pBook->RequestNextPhrase(&phrase) == 0; ++row) {
        if (static_cast<DWORD>(phrase.iPhraseID) == phraseId) {
            *phraseRow = row;
            return;
        }
    }
}

void CMyView::SpeakOwnWord(UINT id, bool now)
{
    if (!m_pGuidance) return;
    char text[128] = {};
    // A string that is missing or empty is passed over in silence; a longer one is cut to the 127
    // characters the buffer holds beside its terminator.
    if (LoadStringA(nullptr, id, text, sizeof text) <= 0) return;
    if (now)
        m_pGuidance->SpeakNow(text);
    else
        m_pGuidance->SpeakQueued(text);
}

void CMyView::SpeakIfSectionEmpty()
{
    // Meant to be called after the redisplay: it reads the count from the book for the row that is
    // focused by then.
    IMDBOOK_SEC_INFO section;
    if (OpenSectionAt(m_nSectionRow, &section) == 0 && section.dwPhraseCount == 0)
        SpeakString(kStringEmptySection, false);
}

// ---- Copy and paste ------------------------------------------------------------------

BOOL CMyView::CopySelectedSections()
{
    const std::vector<std::pair<int, int>> sections = SelectedIds(m_lstSection);
    // With nothing to copy the clipboard is not touched, so its earlier content can still be
    // pasted. Callers must have checked m_pBook.
    return !sections.empty() && m_clipboard.CopySections(*m_pBook, sections);
}

BOOL CMyView::CopySelectedPhrases()
{
    if (m_nSectionId <= 0) return FALSE;
    const std::vector<std::pair<int, int>> phrases = SelectedIds(m_lstPhrase);
    return !phrases.empty() && m_clipboard.CopyPhrases(*m_pBook, m_nSectionId, phrases);
}

// FALSE means the book was not touched. Once the undo point is set the answer is TRUE, even if the
// walk stopped early, because the lists were redisplayed and there may be something to undo.
BOOL CMyView::PasteSections()
{
    // The end row is a valid place: its id is not positive, so the anchor becomes 0 and the
    // sections are appended to the book.
    if (m_nSectionRow < 0 || m_nSectionRow >= m_lstSection.GetRowCount()) return FALSE;
    if (CheckReadOnly() != 0) return FALSE;
    const std::vector<const CClipboardItem*> items = ItemsOf(m_clipboard);
    SetUndoPoint();
    // Design note 2: each section goes in front of the focused one, then its phrases are
    // appended to it in their order.
    const int anchor = m_lstSection.GetRowData(m_nSectionRow);
    // Phrases wait here until their section turns up, since they come before it in the clipboard.
    // For p1 p2 S1 p3 S2, p1 and p2 are held until S1 is inserted, and p3 until S2; the result
    // before the anchor is S1 S2.
    std::vector<const IMDBOOK_PHR_INFO*> phrases;
    for (const CClipboardItem* item : items) {
        if (const IMDBOOK_PHR_INFO* phrase = item->GetPhrase()) {
            phrases.push_back(phrase);
            continue;
        }
        const IMDBOOK_SEC_INFO* copied = item->GetSection();
        if (!copied) continue;
        // The insert works on a copy, as the clipboard's record must stay unchanged for a further
        // paste.
        IMDBOOK_SEC_INFO record = *copied;
        int made = m_pBook->InsertSectionBefore(anchor > 0 ? anchor : 0, &record);
        // A failed section insert skips its phrases, and a failed phrase sets made to -1, which
        // ends this loop and then the outer walk.
        for (size_t i = 0; made > 0 && i < phrases.size(); ++i) {
            IMDBOOK_PHR_INFO phrase = *phrases[i];
            // After the insert, record.iSectionID is the new section's id, not the copied one's;
            // the 0 appends the phrase at the end of that section.
            if (m_pBook->InsertPhraseBefore(record.iSectionID, 0, &phrase) < 0) made = -1;
        }
        // Has to be emptied for each section, or the next one would receive these phrases too.
        phrases.clear();
        if (made < 0) {
            kTrace("paste of sections stopped: error %d", m_pBook->GetImdLastError());
            break;
        }
    }
    m_nPhraseRowToShow = 0;
    // The sections went in front of the focused one, so its old row number now belongs to the
    // first pasted section. With the focus on row 2 and three sections pasted, they fill rows 2 to
    // 4 and the old one moves to row 5.
    DispSectionList(m_nSectionRow);
    return TRUE;
}

BOOL CMyView::PastePhrases()
{
    // The end row is accepted here too, and then the phrases are appended to the section.
    if (m_nPhraseRow < 0 || m_nPhraseRow >= m_lstPhrase.GetRowCount()) return FALSE;
    if (CheckReadOnly() != 0) return FALSE;
    const std::vector<const CClipboardItem*> items = ItemsOf(m_clipboard);
    SetUndoPoint();
    // In their order in front of the focused phrase (design note 2).
    const int anchor = m_lstPhrase.GetRowData(m_nPhraseRow);
    for (const CClipboardItem* item : items) {
        const IMDBOOK_PHR_INFO* phrase = item->GetPhrase();
        // Section records are passed over; only phrases can go into a section.
        if (!phrase) continue;
        IMDBOOK_PHR_INFO record = *phrase;
        if (m_pBook->InsertPhraseBefore(m_nSectionId, anchor > 0 ? anchor : 0, &record) < 0) {
            kTrace("paste of phrases stopped: error %d", m_pBook->GetImdLastError());
            break;
        }
    }
    // The focused row now holds the first pasted phrase, and this keeps the focus there through
    // the refill, which would otherwise start at the first phrase.
    m_nPhraseRowToShow = m_nPhraseRow;
    DispSectionList(m_nSectionRow);
    return TRUE;
}

// ---- Removals ------------------------------------------------------------------------

void CMyView::RemoveSectionRows(int first, int last)
{
    IMDBOOK_PRJ_INFO project;
    if (m_pBook->GetProjectInfo(&project) != 0) return;
    // The ids are gathered before the undo point is set, so a range with just the end row or the
    // placeholder leaves both book and undo list alone.
    std::vector<int> ids;
    for (int row = first; row <= last; ++row)
        if (const int id = m_lstSection.GetRowData(row); id > 0) ids.push_back(id);
    if (ids.empty()) return;
    SetUndoPoint();
    for (const int id : ids) {
        if (m_pBook->RemoveSection(id) != 0) {
            kTrace("removal of sections stopped at %d: error %d", id, m_pBook->GetImdLastError());
            break;
        }
    }
    m_nPhraseRowToShow = 0;
    // What followed the removed rows moves up to their first row: when rows 2 to 4 go, the old row
    // 5 is shown at row 2. Past the end, the list falls back to its end row.
    DispSectionList(first);
}

// Returns how many phrases were really removed, which is less than the range when a removal fails.
// It does not refresh the lists; that is up to the caller, as in RemovePhraseRows.
int CMyView::RemovePhraseRange(int first, int last)
{
    if (!m_pBook || m_nSectionId <= 0) return 0;
    std::vector<int> ids;
    // A negative first row is raised to 0, and rows without a phrase, such as the end row, add
    // nothing.
    for (int row = std::max(first, 0); row <= last; ++row)
        if (const int id = m_lstPhrase.GetRowData(row); id > 0) ids.push_back(id);
    if (ids.empty()) return 0;
    SetUndoPoint();
    int removed = 0;
    for (const int id : ids) {
        if (m_pBook->RemovePhrase(m_nSectionId, id) != 0) {
            kTrace("removal of phrases stopped at %d: error %d", id, m_pBook->GetImdLastError());
            break;
        }
        ++removed;
    }
    return removed;
}

void CMyView::RemovePhraseRows(int first, int last)
{
    RemovePhraseRange(first, last);
    // Set ahead of the redisplay so that the phrase that moved up into the gap gets the focus.
    m_nPhraseRowToShow = first;
    DispSectionList(m_nSectionRow);
}

// ---- Commands ------------------------------------------------------------------------

void CMyView::OnEditUndo()
{
    if (!m_pBook || m_nRecordState != kRecNon || m_pBook->GetCurUndoSize() == 0) return;
    SpeakOwnWord(IDS_SAY_UNDO, true);
    // The redisplay's own announcements would bury the position said after it.
    const BOOL guidanceOn = m_pGuidance && m_pGuidance->IsGuidanceOn();
    if (guidanceOn) m_pGuidance->SetGuidanceOn(FALSE);
    // If Undo leaves the ids unset, the zeros lead RowsOfIds to the first section row.
    DWORD sectionId = 0;
    DWORD phraseId = 0;
    // Any answer but 1 is traced, yet the redisplay still follows, because part of the change may
    // have been taken back.
    if (m_pBook->Undo(&sectionId, &phraseId) != 1) kTrace("undo was not whole: error %d", m_pBook->GetImdLastError());
    int sectionRow = 0;
    int phraseRow = 0;
    RowsOfIds(sectionId, phraseId, &sectionRow, &phraseRow);
    m_nPhraseRowToShow = phraseRow;
    DispSectionList(sectionRow);
    // If guidance was off before, it must stay off, and there is nothing to say.
    if (!guidanceOn) return;
    m_pGuidance->SetGuidanceOn(TRUE);
    IMDBOOK_SEC_INFO section;
    // Read after the redisplay, so it concerns the place undo led to. The order matters: an empty
    // section also has no phrase id, and would be called the end of a section if that were tested
    // first.
    if (OpenSectionAt(m_nSectionRow, &section) != 0)
        SpeakString(kStringEndOfBook, false);
    else if (section.dwPhraseCount == 0)
        SpeakString(kStringEmptySection, false);
    else if (m_nPhraseId <= 0)
        SpeakString(kStringEndOfSection, false);
}

void CMyView::OnEditCut()
{
    if (!m_pBook || m_nRecordState != kRecNon) return;
    const bool sections = m_bSectionFocus != FALSE;
    CBookListCtrl& list = sections ? m_lstSection : m_lstPhrase;
    // A single focused end row is nothing to cut, so no word is said for it. This has to be worked
    // out before the removal, which changes the focused ids.
    const bool worthSaying = list.GetSelectedCount() > 1 || (sections ? m_nSectionId : m_nPhraseId) > 0;
    // A refused cut says nothing: the word comes only once the guard let it go on.
    if (CheckReadOnly() != 0) return;
    if (worthSaying) SpeakOwnWord(IDS_SAY_CUT, true);
    if (sections) {
        // Removal depends on a successful copy, so a failed copy cannot lose sections. The copy
        // leaves the selection alone, so the range is still the one that was copied.
        if (CopySelectedSections()) RemoveSectionRows(m_lstSection.GetRangeFirst(), m_lstSection.GetRangeLast());
        return;
    }
    if (!CopySelectedPhrases()) return;
    RemovePhraseRows(m_lstPhrase.GetRangeFirst(), m_lstPhrase.GetRangeLast());
    SpeakIfSectionEmpty();
}

void CMyView::OnEditCopy()
{
    // Copying does not change the book, so there is no read-only check and a read-only book can be
    // copied from.
    if (!m_pBook || m_nRecordState != kRecNon) return;
    if (m_bSectionFocus ? CopySelectedSections() : CopySelectedPhrases()) SpeakOwnWord(IDS_SAY_COPY, true);
}

void CMyView::OnEditPaste()
{
    if (!m_pBook || m_nRecordState != kRecNon || m_clipboard.GetCount() == 0) return;
    if (m_bSectionFocus) {
        if (m_clipboard.GetContentKind() != CClipboardList::kSections) {
            kelm::shell::ShowNotice(kPasteOnPhraseList);
            return;
        }
        if (!PasteSections()) return;
        SpeakOwnWord(IDS_SAY_PASTE, true);
        IMDBOOK_SEC_INFO section;
        if (OpenSectionAt(m_nSectionRow, &section) != 0)
            SpeakString(kStringEndOfBook, false);
        else if (section.dwPhraseCount == 0)
            SpeakString(kStringEmptySection, false);
        return;
    }
    // Phrases need a section to go into; the end row and the placeholder have none.
    if (m_nSectionId <= 0) return;
    if (m_clipboard.GetContentKind() != CClipboardList::kPhrases) {
        kelm::shell::ShowNotice(kPasteOnSectionList);
        return;
    }
    if (!PastePhrases()) return;
    SpeakOwnWord(IDS_SAY_PASTE, true);
    // The phrase id is that of the redisplayed row, so this speaks only when the focus is still on
    // the end row after the paste.
    if (m_nPhraseId <= 0) SpeakString(kStringEndOfSection, false);
}

void CMyView::OnEditClear() { DeleteSelected(m_bSectionFocus != FALSE); }

void CMyView::DeleteSelected(bool sections)
{
    if (!m_pBook || m_nRecordState != kRecNon) return;
    if (CheckReadOnly() != 0) return;
    CBookListCtrl& list = sections ? m_lstSection : m_lstPhrase;
    if (list.GetSelectedRange() == 0) {
        kelm::shell::ShowNotice(kSelectAnotherPosition);
        return;
    }
    // The range is read before the question is asked, so the removal works on the rows the user
    // was asked about.
    const int first = list.GetRangeFirst();
    const int last = list.GetRangeLast();
    if (!Ask(sections ? kDeleteSections : kDeletePhrases)) return;
    SpeakOwnWord(IDS_SAY_FINISHED, false);
    if (sections) {
        RemoveSectionRows(first, last);
        return;
    }
    RemovePhraseRows(first, last);
    SpeakIfSectionEmpty();
}

void CMyView::OnEditClearAll()
{
    if (!m_pBook || m_nRecordState != kRecNon) return;
    if (CheckReadOnly() != 0) return;
    if (m_bSectionFocus) {
        if (!Ask(kDeleteAllSections)) return;
        SpeakOwnWord(IDS_SAY_FINISHED, false);
        // The end row is left out: five sections make six rows, and 6 - 2 = 4 is the last one
        // removed.
        RemoveSectionRows(0, m_lstSection.GetRowCount() - 2);
        return;
    }
    // A count of 1 is the end row alone, so the user gets a notice instead of a question about
    // nothing.
    if (m_lstPhrase.GetRowCount() <= 1) {
        kelm::shell::ShowNotice(kNoPhraseToDelete);
        return;
    }
    if (!Ask(kDeleteAllPhrases)) return;
    SpeakOwnWord(IDS_SAY_FINISHED, false);
    RemovePhraseRows(0, m_lstPhrase.GetRowCount() - 2);
    SpeakIfSectionEmpty();
}

void CMyView::OnEditSelectAll()
{
    if (!m_pBook || m_nRecordState != kRecNon) return;
    (m_bSectionFocus ? m_lstSection : m_lstPhrase).SelectAllRecords();
    SpeakOwnWord(IDS_SAY_SELECT_ALL, true);
}

void CMyView::OnInsertSection()
{
    if (!m_pBook || m_nRecordState != kRecNon) return;
    if (CheckReadOnly() != 0) return;
    if (!m_lstSection.IsSelected(m_nSectionRow, FALSE)) {
        kelm::shell::ShowNotice(kSelectAnotherPosition);
        return;
    }
    if (!Ask(kInsertSection)) return;
    // A failed insert is passed over in silence here; InsertHeadingSection has already traced it.
    if (InsertHeadingSection(FALSE) > 0) SpeakOwnWord(IDS_SAY_FINISHED, false);
}

// Returns the id of the heading section, new or reused, or a negative value if there is none. With
// after set it goes behind the current section, otherwise in front of it.
int CMyView::InsertHeadingSection(BOOL after)
{
    if (!m_pBook) return -1;
    if (CMyDoc* document = GetDocument()) document->SetBookChanged(TRUE);
    IMDBOOK_SEC_INFO heading;
    heading.iLevel = 1;
    heading.strHeading =
        CResourcePlugin::LoadString(m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr, kStringHeading);
    const int current = m_lstSection.GetRowData(m_nSectionRow);
    int row = m_nSectionRow;
    int id = -1;
    IMDBOOK_SEC_INFO next;
    // Reuse changes nothing in the book, so no undo point is set on this path. With the focus on
    // row 3 and an empty section at row 4, the id of row 4 is returned and row 4 is shown.
    if (after && current > 0 && OpenSectionAt(m_nSectionRow + 1, &next) == 0 && next.dwPhraseCount == 0) {
        id = next.iSectionID;  // an empty section already follows: it is used as it is
        row = m_nSectionRow + 1;
    } else {
        SetUndoPoint();
        if (after && current > 0) {
            id = m_pBook->InsertSectionAfter(current, &heading);
            row = m_nSectionRow + 1;
        } else {
            // In front of the current section; on the end row (0) it is appended.
            id = m_pBook->InsertSectionBefore(current > 0 ? current : 0, &heading);
        }
        if (id < 0) kTrace("a heading section was not inserted: error %d", m_pBook->GetImdLastError());
    }
    m_nPhraseRowToShow = 0;
    DispSectionList(row);
    // Has to come before SetFocus, which chooses the list by this flag. It also keeps
    // OnSectionSetFocus from announcing the section list.
    m_bSectionFocus = TRUE;
    SetFocus();
    return id;
}
