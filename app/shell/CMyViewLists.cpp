// The main view's two lists: loading a book, filling the lists, the texts of their cells
// and the caches of those texts, type-ahead, the lists' notifications, the counters, and
// playing the focused phrase.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/dialogs/BookDialogs.h"
#include "app/shell/CMyView.h"
#include "app/shellbase/PhraseBits.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/ShellUtil.h"
#include "app/speakui/CResourcePlugin.h"
#include "app/speakui/CSpeakDialog.h"
#include "platform/CodePage.h"
#include "platform/RuntimeHelpers.h"
#include "platform/res/Resource.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/ControlColors.h"
#include "platform/ui/Input.h"
#include "platform/ui/SystemParameters.h"
#include "platform/ui/WinUI.h"

namespace {

// The lists hold little more than ids; cell texts are worked out from the book when a list asks
// for them, and a cache keeps those of the visible page. Each list has one row more than its
// records, the end row, which has no id. A refill goes through BeginRefill, StoreRows and
// EndRefill, with change notifications ignored until EndRefill. A new focused section reloads the
// phrase list, and a new focused phrase is played unless the player itself moved the selection.
// Opening a section or phrase moves the book's single position, so each reader opens what it needs
// first.
constexpr UINT kStringHeading = IDS_HEADING;
constexpr UINT kStringSelectedRange = IDS_SELECTED_RANGE;
constexpr UINT kStringEndOfBook = IDS_END_OF_BOOK;
constexpr UINT kStringEndOfSection = IDS_END_OF_SECTION;
constexpr UINT kStringEmptySection = IDS_EMPTY_SECTION;
constexpr UINT kStringSectionList = IDS_SECTION_2;
constexpr UINT kStringPhraseList = IDS_PHRASE_2;

// Must match the highest index ComputeSectionRow writes plus one, as both the cache and the
// temporary rows are sized by it. The same holds for kPhraseTexts and ComputePhraseRow.
constexpr int kSectionTexts = 8;
constexpr int kPhraseTexts = 10;
constexpr int kSectionListIndex = 0;
constexpr int kPhraseListIndex = 1;

// In the order of m_nShownCounter: the section pair at 0 and 1, the phrase pair at 2 and 3, which
// is why UpdatePhraseCounter adds 2.
constexpr std::array<UINT, 4> kCounterIds{IDC_VIEW_SECTION_NUMBER, IDC_VIEW_SECTION_COUNT, IDC_VIEW_PHRASE_NUMBER,
                                          IDC_VIEW_PHRASE_COUNT};
constexpr UINT kFormatText = IDC_VIEW_AUDIO_FORMAT;
constexpr UINT kRecordedFormatText = IDC_VIEW_RECORDED_FORMAT;

CString Number(long value)
{
    CString text;
    text.Format("%ld", value);
    return text;
}

/// Tenths of a second, cut to whole tenths, as "%.1f".
CString Tenths(DWORD ms)
{
    CString text;
    // The whole-number division comes first, so the format has nothing to round: 1260 ms becomes
    // 12 and then "1.2", where 1.26 would have been shown as "1.3".
    text.Format("%.1f", static_cast<double>(ms / 100) / 10.0);
    return text;
}

/// Whether a list row's number text ("row + 1") equals or begins like `typed`.
bool NumberMatches(int row, LPCSTR typed, bool prefix)
{
    char number[16];
    std::snprintf(number, sizeof number, "%d", row + 1);
    if (!prefix) return lstrcmpiA(number, typed) == 0;
    // Only the shorter of the two lengths is compared. Typing "12" therefore matches 12 and 120,
    // and also 1.
    const size_t length = std::min(strlen(number), strlen(typed));
    std::string left(number, length);
    std::string right(typed, length);
    return lstrcmpiA(left.c_str(), right.c_str()) == 0;
}

}  // namespace

// ---- Loading the book ----------------------------------------------------------------

void CMyView::ShowSoundFormat()
{
    if (!m_pBook) return;
    KELMSOUNDINFO sound{};
    CString format;
    // If the sound data cannot be read or has no text, the field is emptied, so a format from an
    // earlier book does not stay on show.
    if (!m_pBook->GetSoundInfo(&sound) || !GetAudioFormatText(&sound, format)) format.Empty();
    ::SetDlgItemTextA(m_hWnd, static_cast<int>(kFormatText), format);
    ::SetDlgItemTextA(m_hWnd, static_cast<int>(kRecordedFormatText), "");
}

void CMyView::LoadBook()
{
    CMyDoc* document = GetDocument();
    if (!document || !document->GetBook()) return;
    // Playing or recording ends before the lists and the book pointer change under it.
    StopPlayOrRecord();
    UpdateTitle();

    GrayTopMenus(FALSE);
    if (CWnd* frame = GetParentFrame()) ::DrawMenuBar(frame->GetSafeHwnd());
    m_bBookLoaded = TRUE;
    EnableAllControls();

    // The old rows and cached texts go before m_pBook is switched, so ids of the previous book are
    // not looked up in the new one.
    m_lstSection.DeleteAllRows();
    m_lstPhrase.DeleteAllRows();
    m_sectionCache.Clear();
    m_phraseCache.Clear();
    m_nSectionRow = 0;
    m_nPhraseRow = 0;

    m_pBook = document->GetBook();
    IMDBOOK_PRJ_INFO project;
    const bool projectRead = m_pBook->GetProjectInfo(&project) == 0;
    // Decided before the first section is added and kept for the dialog below, which would
    // otherwise find a book that is no longer empty. A project that could not be read does not
    // count as empty.
    const bool noSections = projectRead && project.dwSectionCount == 0;
    // The first section of a new book is part of loading it, never of a refresh (design
    // note 4), and is no step to undo.
    if (noSections && !m_pBook->IsReadOnly()) {
        IMDBOOK_SEC_INFO first;
        first.iLevel = 1;
        first.strHeading = CResourcePlugin::LoadString(m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr,
                                                       kStringHeading);
        m_pBook->AppendSection(&first);
    }
    // Has to follow the append above, otherwise the first Undo could remove the section that
    // loading added.
    m_pBook->ClearUndo();
    // What was copied belongs to the book it came from (its audio files are that book's).
    m_clipboard.Clear();

    ShowSoundFormat();

    if (noSections) {
        CBookInfoDlg dialog(this);
        dialog.SetBookInfo(&project, FALSE);
        // For a read-only book an OK changes nothing; neither the modified flag nor the project
        // data is touched.
        if (dialog.DoModal() == IDOK && !m_pBook->IsReadOnly()) {
            document->SetModifiedFlag(TRUE);
            dialog.GetBookInfo(&project);
            m_pBook->SetProjectInfo(&project);
        }
    }

    // Comes last, so the lists are built from the book with its first section and new project data
    // in place.
    RefreshBook();
}

void CMyView::UpdateTitle()
{
    CWnd* frame = AfxGetMainWnd();
    if (!frame) return;
    char title[64] = {};
    LoadStringA(nullptr, IDS_APP_TITLE, title, sizeof title);
    const CMyDoc* document = GetDocument();
    // Without a document the path is empty and the title ends after the separator.
    const CString path = document ? document->GetPathName() : CString();
    CString text;
    text.Format("%s%s%s", title, " - ", static_cast<LPCSTR>(path));
    frame->SetWindowText(text);
}

// ---- Filling the lists ---------------------------------------------------------------

void CMyView::DispSectionList(int row)
{
    if (!m_lstSection.GetSafeHwnd()) return;
    // The scroll position is kept over the refill, since the rows usually stay mostly the same.
    const int top = BeginRefill(m_lstSection, m_sectionCache, false);

    std::vector<int> ids;
    std::vector<CString> pages;
    if (m_pBook) {
        // One walk over the sections first: the book bounds a walk from its start, so a
        // damaged chain that loops ends; the page scans open each section after.
        IMDBOOK_SEC_INFO info;
        m_pBook->OpenSection(0, nullptr);
        while (m_pBook->RequestNextSection(&info) == 0) ids.push_back(info.iSectionID);
        pages.reserve(ids.size());
        // Finding the page text means walking through a section's phrases, so it is done once per
        // refill and stored with the row; ComputeSectionRow just reads it back.
        for (const int id : ids) pages.push_back(SectionPageText(id));
    }
    // An open book without sections still gets one row, with id 0, so the list has two rows
    // counting the end row. Code that asks for a positive id treats that row as no section.
    m_bPlaceholderSection = m_pBook && ids.empty();
    if (m_bPlaceholderSection) {
        ids.push_back(0);
        pages.emplace_back();
    }
    row = StoreRows(m_lstSection, ids, row);
    // Texts can be set only after StoreRows has given the list its rows.
    for (size_t i = 0; i < pages.size(); ++i) m_lstSection.SetRowText(static_cast<int>(i), pages[i]);
    // The focused row and id must be right before EndRefill, because its selection can set off
    // OnSectionChanged.
    m_nSectionRow = row;
    m_nSectionId = m_lstSection.GetRowData(row);
    EndRefill(m_lstSection, row, top);
}

// With rowChanged set, the phrases are another section's and the list starts at its top; otherwise
// the scroll position is kept. Without a section just the end row remains.
void CMyView::DispPhraseList(BOOL rowChanged)
{
    if (!m_lstPhrase.GetSafeHwnd()) return;
    const int top = BeginRefill(m_lstPhrase, m_phraseCache, rowChanged != FALSE);

    std::vector<int> ids;
    if (m_pBook && m_nSectionId > 0 && m_pBook->OpenSection(m_nSectionId, nullptr) == 0) {
        IMDBOOK_PHR_INFO info;
        m_pBook->OpenPhrase(0, nullptr);
        while (m_pBook->RequestNextPhrase(&info) == 0) ids.push_back(info.iPhraseID);
    }
    const int row = StoreRows(m_lstPhrase, ids, m_nPhraseRowToShow);
    // The wish counts for one refill. The next one starts at the first phrase unless a caller sets
    // the row again.
    m_nPhraseRowToShow = 0;
    m_nPhraseRow = row;
    m_nPhraseId = m_lstPhrase.GetRowData(row);
    EndRefill(m_lstPhrase, row, top);
}

int CMyView::BeginRefill(CBookListCtrl& list, CellCache& cache, bool fromTop)
{
    // Makes OnSectionChanged and OnPhraseChanged return at once while rows are emptied and
    // refilled; every call has to be matched by EndRefill.
    m_bListRefreshing = TRUE;
    list.SetRedraw(FALSE);
    // Must be read before the rows are deleted, after which the old position is gone.
    const int top = fromTop ? 0 : list.GetTopIndex();
    list.DeleteAllRows();
    cache.Clear();
    return top;
}

int CMyView::StoreRows(CBookListCtrl& list, const std::vector<int>& ids, int row)
{
    // One row more than there are ids, for the end row, which gets no id here.
    const int count = static_cast<int>(ids.size()) + 1;
    list.SetRowCount(count);
    for (int i = 0; i + 1 < count; ++i) list.SetRowData(i, ids[static_cast<size_t>(i)]);
    // With four ids there are five rows, so INT_MAX becomes 4, the end row, and a negative row
    // becomes 0.
    return std::clamp(row, 0, count - 1);
}

void CMyView::EndRefill(CBookListCtrl& list, int row, int top)
{
    // The flag is lowered before the selection is made, so the notifications of the new selection
    // are handled as a normal focus change.
    m_bListRefreshing = FALSE;
    list.SetRedraw(TRUE);
    list.SelectAndScroll(row, top);
}

CString CMyView::SectionPageText(int sectionId)
{
    // In record states 2 and 3 the page column stays blank and no scan is made; a scan would open
    // other sections in the book.
    if (m_nRecordState == 2 || m_nRecordState == 3) return {};
    CString first;
    CString last;
    const int pages = SectionPages(sectionId, first, last);
    if (pages == 0) return {};
    CString text = first;
    // Four normal pages from 12 to 15 give "12-15 (4)", a single page 12 gives "12 (1)".
    if (pages > 1) text += "-" + last;
    CString count;
    count.Format(" (%d)", pages);
    return text + count;
}

// Returns the number of phrases flagged as normal pages, with the texts of the first and last.
// With one page, last stays empty. The walk leaves the book at this section.
int CMyView::SectionPages(int sectionId, CString& first, CString& last)
{
    first.Empty();
    last.Empty();
    if (!m_pBook || m_pBook->OpenSection(sectionId, nullptr) != 0) return 0;
    auto numberText = [](DWORD flags) {
        const DWORD number = flags & IMD_PAGE_NUMBER_MASK;
        // A number field of 0 or with all its bits set carries no usable number and is shown as
        // "*".
        return (number == 0 || number == IMD_PAGE_NUMBER_MASK) ? CString("*") : Number(static_cast<long>(number));
    };
    IMDBOOK_PHR_INFO info;
    int pages = 0;
    m_pBook->OpenPhrase(0, nullptr);
    while (m_pBook->RequestNextPhrase(&info) == 0) {
        if (!(info.dwFlags & IMD_PAGE_NORMAL)) continue;
        (pages++ == 0 ? first : last) = numberText(info.dwFlags);
    }
    return pages;
}

// ---- Cell texts ----------------------------------------------------------------------

CString CMyView::GetLevelIndent(int level)
{
    CString indent;
    // Two spaces for each level below the first: level 3 gets four spaces. Levels above 6 get
    // none.
    if (level <= 6)
        for (int i = 1; i < level; ++i) indent += "  ";
    return indent;
}

CString CMyView::GetPageText(const IMDBOOK_PHR_INFO& phrase)
{
    CString text;
    // The tests go by rank: a special page wins over a front page, and that over a normal one,
    // should more than one flag be set.
    if (phrase.dwFlags & IMD_PAGE_SPECIAL) {
        text.Format("<%s>", static_cast<LPCSTR>(phrase.strPageText));
    } else if (phrase.dwFlags & IMD_PAGE_FRONT) {
        text.Format("[%s]", static_cast<LPCSTR>(phrase.strPageText));
    } else if (phrase.dwFlags & IMD_PAGE_NORMAL) {
        const DWORD number = phrase.dwFlags & IMD_PAGE_NUMBER_MASK;
        if (number == 0 || number == IMD_PAGE_NUMBER_MASK)
            text = "*";
        else
            text.Format((phrase.dwFlags & IMD_PAGE_AUTO) ? "%lu" : "(%lu)", static_cast<unsigned long>(number));
    }
    return text;
}

void CMyView::ComputeSectionRow(int row, CString* texts)
{
    // The caller's array must have room for kSectionTexts strings. They are emptied first, so an
    // early return leaves no old text in a cached row.
    for (int i = 0; i < kSectionTexts; ++i) texts[i].Empty();
    if (m_pRowLog) m_pRowLog->emplace_back(kSectionListIndex, row);
    const int count = m_lstSection.GetRowCount();
    if (row < 0 || row >= count - 1) return;  // the end row, or none
    IMDBOOK_SEC_INFO info;
    const int id = m_lstSection.GetRowData(row);
    if (id == 0 && m_bPlaceholderSection) {
        // A read-only book without sections (design note 4).
        info.iLevel = 1;
        info.strHeading =
            CResourcePlugin::LoadString(m_pGuidance ? m_pGuidance->GetResourcePlugin() : nullptr, kStringHeading);
    } else if (!m_pBook || id <= 0 || m_pBook->OpenSection(id, &info) != 0) {
        // A section that cannot be opened still shows its number, so the row does not look like
        // the end row.
        texts[0] = Number(row + 1);
        return;
    }
    texts[0] = Number(row + 1);
    texts[1] = Number(info.iLevel);
    texts[2] = GetLevelIndent(info.iLevel) + CSpeakDialog::UnescapeXml(info.strHeading);
    texts[3] = Number(static_cast<long>(info.dwPhraseCount));
    // Parts of a second are dropped: 3,725,000 ms is 3725 s and reads "01:02:05".
    const DWORD seconds = info.dwDuration / 1000;
    texts[4].Format("%02lu:%02lu:%02lu", static_cast<unsigned long>(seconds / 3600),
                    static_cast<unsigned long>(seconds / 60 % 60), static_cast<unsigned long>(seconds % 60));
    // The text DispSectionList stored with the row; nothing is scanned here, so recomputing a row
    // does not bring its page text up to date.
    texts[5] = m_lstSection.GetRowText(row);
    texts[6] = info.strSecond;
    texts[7] = Number(id);
}

void CMyView::ComputePhraseRow(int row, CString* texts)
{
    for (int i = 0; i < kPhraseTexts; ++i) texts[i].Empty();
    if (m_pRowLog) m_pRowLog->emplace_back(kPhraseListIndex, row);
    const int count = m_lstPhrase.GetRowCount();
    if (row < 0 || row >= count) return;
    // Shared by the row being recorded and stored phrases, so both show group, page and mark in
    // the same way.
    auto markColumns = [&](const IMDBOOK_PHR_INFO& info) {
        if (info.dwFlags & IMD_PHRASE_GROUP) texts[3] = "*";
        texts[4] = CSpeakDialog::UnescapeXml(GetPageText(info));
        if (info.dwMark & MARK_SET) texts[5] = "*";
    };
    // Tested before the end row, because recording may be going on right there. The live record is
    // used, as the row may have no stored phrase yet.
    if ((m_nRecordState == 2 || m_nRecordState == 3) && row == m_nPhraseRow) {
        texts[0] = "REC";
        markColumns(m_livePhrase[0]);
        return;
    }
    if (row == count - 1) return;  // the end row
    const int id = m_lstPhrase.GetRowData(row);
    IMDBOOK_PHR_INFO info;
    // The phrase is looked up in the open section, so that section is opened again for each row;
    // other code may have moved the book since.
    if (!m_pBook || id <= 0 || m_pBook->OpenSection(m_nSectionId, nullptr) != 0 || m_pBook->OpenPhrase(id, &info) != 0) {
        texts[0] = Number(row + 1);
        return;
    }
    texts[0] = Number(row + 1);
    // An end before the start gives 0 instead of wrapping to a huge unsigned number. With start
    // 1000, end 4500 and dwInner 3000, the length is 3500 ms ("3.5") and the pause 500 ms ("0.5");
    // a pause under 100 ms is left blank.
    const DWORD length = info.dwEnd >= info.dwStart ? info.dwEnd - info.dwStart : 0;
    texts[1] = Tenths(length);
    // The pause is what follows the voice's end (dwInner); a phrase without one (0, as an
    // imported phrase has) has no pause to show, not one as long as itself.
    if (info.dwInner > 0 && info.dwInner < length && length - info.dwInner >= 100)
        texts[2] = Tenths(length - info.dwInner);
    markColumns(info);
    texts[6] = info.strAudioName;
    // Zero means no time and leaves the column blank. A value of 83,456 ms reads "1:23.456",
    // followed by A or B according to MARK_FLAG2.
    const DWORD time = info.dwMark & MARK_VALUE_MASK;
    if (time >= 1)
        texts[7].Format("%01lu:%02lu.%03lu%c", static_cast<unsigned long>(time / 60000),
                        static_cast<unsigned long>(time / 1000 % 60), static_cast<unsigned long>(time % 1000),
                        (info.dwMark & MARK_FLAG2) ? 'A' : 'B');
    texts[8] = info.strPhraseString;
    texts[9] = Number(id);
}

CString CMyView::SectionCellText(int row, int column)
{
    if (column < 0 || column >= kSectionTexts) return {};
    // A row outside the cache is computed whole for the one cell asked for, and the cache is left
    // as it is.
    if (m_sectionCache.Holds(row)) return m_sectionCache.Row(row)[column];
    std::array<CString, kSectionTexts> texts;
    ComputeSectionRow(row, texts.data());
    return texts[static_cast<size_t>(column)];
}

CString CMyView::PhraseCellText(int row, int column)
{
    if (column < 0 || column >= kPhraseTexts) return {};
    // While the stale flag is set the cached texts are passed over, until FillCache has rebuilt
    // them.
    if (m_phraseCache.Holds(row) && !m_bPhraseCacheStale) return m_phraseCache.Row(row)[column];
    std::array<CString, kPhraseTexts> texts;
    ComputePhraseRow(row, texts.data());
    return texts[static_cast<size_t>(column)];
}

// ---- Caches and display information --------------------------------------------------

void CMyView::FillCache(CBookListCtrl& list, CellCache& cache, int listIndex)
{
    const int count = list.GetItemCount();
    if (count <= 0) return;
    const int top = std::clamp(list.GetTopIndex(), 0, count - 1);
    // The last visible row, kept inside the list: with 30 rows, top 25 and 10 to a page, 35 is cut
    // to 30 and the last row is 29.
    const int last = std::min(top + std::min(count, list.GetCountPerPage()), count) - 1;
    const bool stale = listIndex == kPhraseListIndex && m_bPhraseCacheStale;
    // Hints come often; the same visible range is not computed again unless the phrase texts are
    // marked stale.
    if (!stale && cache.first == top && cache.last == last) return;
    if (listIndex == kPhraseListIndex) m_bPhraseCacheStale = FALSE;
    cache.columns = listIndex == kSectionListIndex ? kSectionTexts : kPhraseTexts;
    cache.first = top;
    cache.last = last;
    cache.texts.assign(static_cast<size_t>((last - top + 1) * cache.columns), CString());
    for (int row = top; row <= last; ++row) {
        if (listIndex == kSectionListIndex)
            ComputeSectionRow(row, cache.Row(row));
        else
            ComputePhraseRow(row, cache.Row(row));
    }
}

void CMyView::OnSectionCacheHint(NMHDR*, LRESULT* result)
{
    // The range sent with the hint is not used; FillCache takes the visible rows from the list
    // itself.
    FillCache(m_lstSection, m_sectionCache, kSectionListIndex);
    *result = 0;
}

void CMyView::OnPhraseCacheHint(NMHDR*, LRESULT* result)
{
    FillCache(m_lstPhrase, m_phraseCache, kPhraseListIndex);
    *result = 0;
}

void CMyView::AnswerDispInfo(NMHDR* header, CellCache&, bool sections)
{
    auto* info = reinterpret_cast<NMLVDISPINFO*>(header);
    LVITEMA& item = info->item;
    // Requests for something other than text, or without a buffer to write to, are left
    // unanswered.
    if (!(item.mask & LVIF_TEXT) || !item.pszText || item.cchTextMax <= 0) return;
    // Has to live until the copy below is done, since the view points into its characters.
    const CString text = sections ? SectionCellText(item.iItem, item.iSubItem) : PhraseCellText(item.iItem, item.iSubItem);
    // Cut to the caller's buffer at a character boundary, always terminated.
    const std::string_view view(static_cast<LPCSTR>(text), static_cast<size_t>(text.GetLength()));
    // One byte is kept back for the terminator. With a buffer of 5, at most 4 bytes are copied,
    // and just 3 if the fourth is the first half of a double-byte character.
    const size_t kept = kelm::platform::Cp932PrefixLength(view, static_cast<size_t>(item.cchTextMax - 1));
    std::memcpy(item.pszText, view.data(), kept);
    item.pszText[kept] = '\0';
}

void CMyView::OnSectionDispInfo(NMHDR* header, LRESULT* result)
{
    AnswerDispInfo(header, m_sectionCache, true);
    *result = 0;
}

void CMyView::OnPhraseDispInfo(NMHDR* header, LRESULT* result)
{
    AnswerDispInfo(header, m_phraseCache, false);
    *result = 0;
}

void CMyView::OnListFindItem(NMHDR* header, LRESULT* result)
{
    auto* find = reinterpret_cast<NMLVFINDITEM*>(header);
    *result = -1;
    const CWnd* list = CWnd::FromHandle(header->hwndFrom);
    const int count = list == &m_lstSection ? m_lstSection.GetItemCount() : m_lstPhrase.GetItemCount();
    LPCSTR typed = find->lvfi.psz;
    if (!typed || !*typed || count <= 0) return;
    // A negative start, which the list control uses for "from the beginning", becomes row 0.
    const int start = std::max(find->iStart, 0);
    // An exact number wins over a similar one further up, so the whole range is searched for it
    // first. The second pass accepts a partial match, and the last goes back to the top of the
    // list for an exact one.
    for (int row = start; row < count; ++row)
        if (NumberMatches(row, typed, false)) return void(*result = row);
    for (int row = start; row < count; ++row)
        if (NumberMatches(row, typed, true)) return void(*result = row);
    for (int row = 0; row <= std::min(start, count) - 2; ++row)
        if (NumberMatches(row, typed, false)) return void(*result = row);
}

// ---- Rows, focus, counters -----------------------------------------------------------

void CMyView::RedrawSectionRow(int row)
{
    if (!m_lstSection.GetSafeHwnd()) return;
    // The cached texts are renewed before the repaint, which would otherwise draw the old ones. A
    // row outside the cache is computed when it is painted.
    if (m_sectionCache.Holds(row)) ComputeSectionRow(row, m_sectionCache.Row(row));
    m_lstSection.RedrawItems(row, row);
}

void CMyView::RedrawPhraseRow(int row)
{
    if (!m_lstPhrase.GetSafeHwnd()) return;
    if (m_phraseCache.Holds(row)) ComputePhraseRow(row, m_phraseCache.Row(row));
    m_lstPhrase.RedrawItems(row, row);
}

void CMyView::SetSectionInfo(IMDBOOK_SEC_INFO* info)
{
    if (!m_pBook || !info) return;
    if (CMyDoc* document = GetDocument()) document->SetModifiedFlag(TRUE);
    // The undo point goes before the change, so that Undo returns to the state and the focused
    // rows of this moment.
    m_pBook->SetNextUndo(static_cast<DWORD>(m_lstSection.GetRowData(m_nSectionRow)),
                         static_cast<DWORD>(m_lstPhrase.GetRowData(m_nPhraseRow)));
    m_pBook->SetSectionInfo(info);
    // It is the focused row that is redrawn, so callers are expected to pass the record of the
    // focused section.
    RedrawSectionRow(m_nSectionRow);
}

void CMyView::SetFocus()
{
    // Outside the idle state the focus goes to the record state control and not to a list;
    // otherwise m_bSectionFocus decides.
    if (m_nRecordState != 0) {
        if (m_stRecordState.GetSafeHwnd()) m_stRecordState.SetFocus();
    } else if (m_bSectionFocus) {
        if (m_lstSection.GetSafeHwnd()) m_lstSection.SetFocus();
    } else if (m_lstPhrase.GetSafeHwnd()) {
        m_lstPhrase.SetFocus();
    }
}

void CMyView::UpdateSectionCounter()
{
    const int total = std::max(m_lstSection.GetRowCount() - 1, 0);
    // On the end row the total is shown as the current number as well. With five sections, row 2
    // gives 3 and 5, and the end row gives 5 and 5.
    const int current = m_lstSection.GetRowData(m_nSectionRow) > 0 ? m_nSectionRow + 1 : total;
    const std::array<int, 2> values{current, total};
    for (size_t i = 0; i < 2; ++i) {
        // m_nShownCounter mirrors what the fields show, so whoever writes to those fields
        // elsewhere must keep it in step.
        if (m_nShownCounter[i] == values[i]) continue;
        m_nShownCounter[i] = values[i];
        ::SetDlgItemTextA(m_hWnd, static_cast<int>(kCounterIds[i]), Number(values[i]));
    }
}

void CMyView::UpdatePhraseCounter()
{
    const int total = std::max(m_lstPhrase.GetRowCount() - 1, 0);
    const int current = m_nPhraseId > 0 ? m_nPhraseRow + 1 : total;
    const std::array<int, 2> values{current, total};
    for (size_t i = 0; i < 2; ++i) {
        if (m_nShownCounter[i + 2] == values[i]) continue;
        m_nShownCounter[i + 2] = values[i];
        ::SetDlgItemTextA(m_hWnd, static_cast<int>(kCounterIds[i + 2]), Number(values[i]));
    }
}

// ---- Notifications -------------------------------------------------------------------

void CMyView::SpeakString(UINT id, bool now)
{
    if (m_pGuidance) m_pGuidance->SpeakString(id, now ? 1 : 0);
}

BOOL CMyView::IsContinuousPlaying()
{
    // The flag is shared with code on another thread, so it is copied under the lock. The answer
    // may be out of date as soon as the lock is released.
    EnterCriticalSection(&m_csPlayState);
    const BOOL playing = m_bContinuousPlay;
    LeaveCriticalSection(&m_csPlayState);
    return playing;
}

namespace {

bool MouseButtonDown()
{
    // The high bit of GetKeyState means the button is down, as of the message being handled.
    return (GetKeyState(VK_LBUTTON) & 0x8000) != 0 || (GetKeyState(VK_RBUTTON) & 0x8000) != 0;
}

/// The row a mouse selection is about: the row the change selects, else the focused one.
/// (A click first takes the selection off the old row; that passing empty selection is
/// not spoken.)
int ChangedRow(const NMLISTVIEW& change, int focusedRow)
{
    return (change.iItem >= 0 && (change.uNewState & LVIS_SELECTED)) ? change.iItem : focusedRow;
}

bool FocusArrived(const NMLISTVIEW& change)
{
    // Just the passage from unfocused to focused counts. A later change of the selected state on
    // the same row does not, so the phrases are not reloaded or played for it.
    return change.iItem >= 0 && (change.uNewState & LVIS_FOCUSED) && !(change.uOldState & LVIS_FOCUSED);
}

}  // namespace

void CMyView::OnSectionChanged(NMHDR* header, LRESULT* result)
{
    *result = 0;
    // Refills and recording move the selection themselves; their notifications must not reload the
    // phrases or speak.
    if (m_nRecordState != 0 || m_bListRefreshing) return;
    const auto& change = *reinterpret_cast<NMLISTVIEW*>(header);
    const int selected = static_cast<int>(m_lstSection.GetSelectedCount());
    const int last = m_lstSection.GetRowCount() - 1;
    // Opens the section in the book as a side effect, which is harmless here because
    // DispPhraseList opens its own section again.
    auto hasPhrases = [&](int row) {
        IMDBOOK_SEC_INFO info;
        const int id = m_lstSection.GetRowData(row);
        return m_pBook && id > 0 && m_pBook->OpenSection(id, &info) == 0 && info.dwPhraseCount > 0;
    };
    if (selected != m_nLastSelected[0] && selected > 0 && MouseButtonDown())
        SpeakString(hasPhrases(ChangedRow(change, m_nSectionRow)) ? kStringSelectedRange : kStringEmptySection, false);
    // Kept up to date even when nothing is spoken, otherwise the next mouse change would be
    // compared with an old count.
    m_nLastSelected[0] = selected;
    if (FocusArrived(change)) {
        const int row = change.iItem;
        if (row == last)
            SpeakString(kStringEndOfBook, false);
        else if (!hasPhrases(row))
            SpeakString(kStringEmptySection, false);
        // Row and id must be set first, since DispPhraseList loads the phrases of m_nSectionId.
        m_nSectionRow = row;
        m_nSectionId = m_lstSection.GetRowData(row);
        DispPhraseList(TRUE);
    }
    UpdateSectionCounter();
    // Comes after the phrase reload, so the phrase counter shows the new section's numbers.
    UpdatePhraseCounter();
}

void CMyView::OnPhraseChanged(NMHDR* header, LRESULT* result)
{
    *result = 0;
    if (m_nRecordState != 0 || m_bListRefreshing) return;
    const auto& change = *reinterpret_cast<NMLISTVIEW*>(header);
    const int selected = static_cast<int>(m_lstPhrase.GetSelectedCount());
    const int last = m_lstPhrase.GetRowCount() - 1;
    // The player's own selection of the row being heard plays nothing.
    const bool playing = IsContinuousPlaying() != FALSE || IsPlayerSelecting() != FALSE;
    if (selected != m_nLastSelected[1] && selected > 0 && MouseButtonDown() && !playing)
        SpeakString(ChangedRow(change, m_nPhraseRow) >= last ? kStringEndOfSection : kStringSelectedRange, false);
    m_nLastSelected[1] = selected;
    if (FocusArrived(change)) {
        const int row = std::min(change.iItem, last);
        // When the end row is the only row, nothing is said here; OnSectionChanged has its own
        // announcement for an empty section.
        if (!playing && row == last && last > 0) SpeakString(kStringEndOfSection, false);
        m_nPhraseRow = row;
        m_nPhraseId = m_lstPhrase.GetRowData(row);
        // Not while the player is moving the selection, or each row it reaches would start
        // playback again.
        if (!playing) PlayCurrentPhrase();
    }
    UpdateSectionCounter();
    UpdatePhraseCounter();
}

void CMyView::OnPhraseClick(NMHDR*, LRESULT* result)
{
    *result = 0;
    // A click on the row that already has the focus brings no focus change, so OnPhraseChanged
    // would not play it.
    PlayCurrentPhrase();
}

void CMyView::OnSectionSetFocus(NMHDR*, LRESULT* result)
{
    *result = 0;
    // Tested before the flag is set: the list's name is spoken when the focus comes over from the
    // phrases, not when it returns to the same list from elsewhere.
    if (!m_bSectionFocus) SpeakString(kStringSectionList, false);
    m_bSectionFocus = TRUE;
}

void CMyView::OnPhraseSetFocus(NMHDR*, LRESULT* result)
{
    *result = 0;
    if (m_bSectionFocus) SpeakString(kStringPhraseList, false);
    m_bSectionFocus = FALSE;
}

void CMyView::EndFastPlay()
{
    if (!m_pPlayer) return;
    // The direction is changed between a pause and a restart, the same order that OnListKeyDown
    // and OnListKeyReleased keep.
    m_pPlayer->PlayPause(0);
    m_pPlayer->SetForward(0);
    m_pPlayer->SetRewind(0);
    m_pPlayer->PlayRestart(0);
}

void CMyView::OnListKillFocus(NMHDR*, LRESULT* result)
{
    *result = 0;
    // Once the list has lost the focus it no longer gets the key's release, so fast play would go
    // on without an end.
    EndFastPlay();
}

void CMyView::OnListKeyDown(NMHDR* header, LRESULT* result)
{
    *result = 0;
    const WORD key = reinterpret_cast<NMLVKEYDOWN*>(header)->wVKey;
    if ((key != VK_LEFT && key != VK_RIGHT) || !m_pPlayer) return;
    if (!m_pPlayer->IsMidstPlay()) PlayCurrentPhrase();
    // A held key repeats its key-down message; the IsForward test keeps those repeats from pausing
    // and restarting the player.
    if (key == VK_RIGHT && !m_pPlayer->IsForward()) {
        m_pPlayer->PlayPause(0);
        m_pPlayer->SetRewind(0);
        m_pPlayer->SetForward(1);
        m_pPlayer->PlayRestart(0);
    }
}

LRESULT CMyView::OnListKeyReleased(WPARAM key, LPARAM)
{
    // Releasing an arrow key when no fast play is running leaves normal playback undisturbed.
    if ((key == VK_LEFT || key == VK_RIGHT) && m_pPlayer && (m_pPlayer->IsRewind() || m_pPlayer->IsForward())) {
        m_pPlayer->PlayPause(0);
        m_pPlayer->SetRewind(0);
        m_pPlayer->SetForward(0);
        m_pPlayer->PlayRestart(0);
    }
    return 0;
}

LRESULT CMyView::OnCtlColorStatic(WPARAM wParam, LPARAM lParam)
{
    const HDC dc = reinterpret_cast<HDC>(wParam);
    const HWND control = reinterpret_cast<HWND>(lParam);
    const int id = control ? ::GetDlgCtrlID(control) : 0;
    if (id == static_cast<int>(kRecordStateId)) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(m_hStateBrush[2]);
    }
    // The range test needs the four counter ids to be consecutive in the resources; a control with
    // an id in between would be coloured like them.
    if ((id >= IDC_VIEW_SECTION_NUMBER && id <= IDC_VIEW_PHRASE_COUNT) || id == static_cast<int>(kFormatText) ||
        id == static_cast<int>(kRecordedFormatText)) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        // This brush belongs to the system and must not be deleted.
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
    return ::DefWindowProcA(m_hWnd, WM_CTLCOLORSTATIC, wParam, lParam);
}
