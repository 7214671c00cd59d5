// The main view's navigation: the first and last row of the focused list, the previous or
// next event, group start, page or mark, and a section found by a word of its heading.
//
// Design notes:
// (1) The searches walk the book through its bounded walks (a damaged chain that loops
//     ends with -1), so a search always ends; a walk that fails moves nothing and the
//     user hears "Unable to move." as for a search that found nothing.
// (2) A backward search only needs the book up to the current position: the walk stops
//     there, so a damaged section after it does not spoil it.
// (3) The heading search compares the section's own heading text as the user reads it
//     (the section list's heading cell carries the level indent), folding ASCII case one character at a time:
//     the trail byte of a double-byte character is never folded, and a match starts only
//     at a character boundary of the heading.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialogs/HeadingSearchDlg.h"
#include "app/shell/CMyView.h"
#include "app/shell/ShellNotice.h"
#include "app/speakui/CSpeakDialog.h"
#include "platform/CodePage.h"
#include "platform/ui/CWinApp.h"

namespace {

constexpr UINT kFlagGroupStart = 0x80000000u;
constexpr UINT kFlagPageKind = 0x0E000000u;
constexpr UINT kMarkSet = 0x80000000u;

bool IsMark(const IMDBOOK_PHR_INFO& phrase) { return (phrase.dwMark & kMarkSet) != 0; }
bool IsGroupStart(const IMDBOOK_PHR_INFO& phrase) { return (phrase.dwFlags & kFlagGroupStart) != 0; }
bool IsPage(const IMDBOOK_PHR_INFO& phrase) { return (phrase.dwFlags & kFlagPageKind) != 0; }
bool IsEvent(const IMDBOOK_PHR_INFO& phrase) { return IsGroupStart(phrase) || IsPage(phrase); }

/// One kind of search: what it looks for, whether section starts count, what a move says
/// and the notice of a search that found nothing.
struct SearchKind {
    CMyView::PhrasePredicate matches;
    bool sectionStarts;
    UINT previous, next;
    kelm::shell::NoticeText nothing;
};

enum : int { kMark, kGroup, kPage, kEvent };

constexpr SearchKind kSearchKinds[] = {
    {IsMark, false, IDS_PREVIOUS_MARK, IDS_NEXT_MARK,
     {IDS_UNABLE_TO_MOVE_3, IDS_UNABLE_TO_MOVE_3, IDS_UNABLE_TO_MOVE_3_LINE2}},
    {IsGroupStart, false, IDS_PREVIOUS_GROUP, IDS_NEXT_GROUP,
     {IDS_UNABLE_TO_MOVE, IDS_UNABLE_TO_MOVE, IDS_UNABLE_TO_MOVE_LINE2}},
    {IsPage, false, IDS_PREVIOUS_PAGE, IDS_NEXT_PAGE,
     {IDS_UNABLE_TO_MOVE_2, IDS_UNABLE_TO_MOVE_2, IDS_UNABLE_TO_MOVE_2_LINE2}},
    {IsEvent, true, IDS_PREVIOUS_EVENT, IDS_NEXT_EVENT,
     {IDS_UNABLE_TO_MOVE_4, IDS_UNABLE_TO_MOVE_4, IDS_UNABLE_TO_MOVE_4_LINE2}},
};

/// CP932 text with the ASCII capitals of its single-byte characters made small; double-byte
/// characters stay as they are.
std::string FoldAsciiCase(std::string_view text)
{
    std::string folded(text);
    for (size_t i = 0; i < folded.size();) {
        const size_t length = kelm::platform::Cp932CharLength(folded, i);
        if (length == 1 && folded[i] >= 'A' && folded[i] <= 'Z') folded[i] = static_cast<char>(folded[i] - 'A' + 'a');
        i += length;
    }
    return folded;
}

/// Whether `heading` holds `word` starting at one of its character boundaries, ASCII case
/// ignored (design note 3). An empty word is held only by an empty heading.
bool HeadingHolds(std::string_view heading, std::string_view word)
{
    if (word.empty()) return heading.empty();
    const std::string text = FoldAsciiCase(heading);
    const std::string wanted = FoldAsciiCase(word);
    for (size_t i = 0; i + wanted.size() <= text.size(); i += kelm::platform::Cp932CharLength(text, i))
        if (text.compare(i, wanted.size(), wanted) == 0) return true;
    return false;
}

}  // namespace

// ---- Walks ---------------------------------------------------------------------------

bool CMyView::SectionIdsInOrder(std::vector<int>& ids)
{
    ids.clear();
    if (!m_pBook) return false;
    IMDBOOK_PRJ_INFO project;
    if (m_pBook->GetProjectInfo(&project) != 0 || m_pBook->OpenSection(0, nullptr) != 0) return false;
    IMDBOOK_SEC_INFO section;
    int result = 0;
    while ((result = m_pBook->RequestNextSection(&section)) == 0) ids.push_back(section.iSectionID);
    return result == -2;
}

void CMyView::GoToRows(int section, int phrase)
{
    if (m_pGuidance) m_pGuidance->Stop();
    m_nPhraseRowToShow = phrase;
    DispSectionList(section);
    if (m_lstPhrase.GetSafeHwnd()) m_lstPhrase.SetFocus();
}

int CMyView::SearchBackward(PhrasePredicate matches, BOOL sectionStarts)
{
    std::vector<int> ids;
    if (!SectionIdsInOrder(ids)) return 0;
    const int currentSection = m_nSectionRow;
    const int currentPhrase = m_nPhraseRow;
    int targetSection = -1;
    int targetPhrase = 0;
    for (int i = 0; i < static_cast<int>(ids.size()) && i <= currentSection; ++i) {
        if (m_pBook->OpenSection(ids[static_cast<size_t>(i)], nullptr) != 0 || m_pBook->OpenPhrase(0, nullptr) != 0)
            return 0;
        if (sectionStarts && (i < currentSection || currentPhrase > 0)) {
            targetSection = i;
            targetPhrase = 0;
        }
        IMDBOOK_PHR_INFO phrase;
        int result = 0;
        for (int j = 0; (result = m_pBook->RequestNextPhrase(&phrase)) == 0; ++j) {
            if (i == currentSection && j >= currentPhrase) break;  // design note 2
            if (matches(phrase)) {
                targetSection = i;
                targetPhrase = j;
            }
        }
        if (result == -1) return 0;
    }
    if (targetSection < 0) return 0;
    GoToRows(targetSection, targetPhrase);
    return 1;
}

int CMyView::SearchForward(PhrasePredicate matches, BOOL sectionStarts)
{
    std::vector<int> ids;
    if (!SectionIdsInOrder(ids)) return 0;
    // From the end row of a phrase list the walk goes on in the next section.
    for (int i = m_nSectionRow; i < static_cast<int>(ids.size()); ++i) {
        if (i > m_nSectionRow && sectionStarts) {
            GoToRows(i, 0);
            return 1;
        }
        if (m_pBook->OpenSection(ids[static_cast<size_t>(i)], nullptr) != 0 || m_pBook->OpenPhrase(0, nullptr) != 0)
            return 0;
        IMDBOOK_PHR_INFO phrase;
        int result = 0;
        for (int j = 0; (result = m_pBook->RequestNextPhrase(&phrase)) == 0; ++j) {
            if (i == m_nSectionRow && j <= m_nPhraseRow) continue;
            if (matches(phrase)) {
                GoToRows(i, j);
                return 1;
            }
        }
        if (result == -1) return 0;
    }
    return 0;
}

void CMyView::RunSearch(int kind, bool forward)
{
    if (!IsBookOpen()) return;
    const SearchKind& search = kSearchKinds[kind];
    const int moved = forward ? SearchForward(search.matches, search.sectionStarts)
                              : SearchBackward(search.matches, search.sectionStarts);
    if (moved)
        SpeakString(forward ? search.next : search.previous, false);
    else
        kelm::shell::ShowNotice(search.nothing);
}

// ---- Commands ------------------------------------------------------------------------

void CMyView::OnPrevEvent() { RunSearch(kEvent, false); }
void CMyView::OnNextEvent() { RunSearch(kEvent, true); }
void CMyView::OnPrevGroup() { RunSearch(kGroup, false); }
void CMyView::OnNextGroup() { RunSearch(kGroup, true); }
void CMyView::OnPrevPage() { RunSearch(kPage, false); }
void CMyView::OnNextPage() { RunSearch(kPage, true); }
void CMyView::OnPrevMark() { RunSearch(kMark, false); }
void CMyView::OnNextMark() { RunSearch(kMark, true); }

void CMyView::OnMoveTop()
{
    if (!IsBookOpen()) return;
    const HWND focus = ::GetFocus();
    if (m_lstSection.GetSafeHwnd() && focus == m_lstSection.GetSafeHwnd())
        m_lstSection.SelectItem(0, -1);
    else if (m_lstPhrase.GetSafeHwnd() && focus == m_lstPhrase.GetSafeHwnd())
        OnPhraseFirstButton();
}

void CMyView::OnMoveBottom()
{
    if (!IsBookOpen()) return;
    const HWND focus = ::GetFocus();
    if (m_lstSection.GetSafeHwnd() && focus == m_lstSection.GetSafeHwnd()) {
        // The last section, never the end row below it.
        const int row = std::max(m_lstSection.GetRowCount() - 2, 0);
        m_lstSection.SelectItem(row, -1);
    } else if (m_lstPhrase.GetSafeHwnd() && focus == m_lstPhrase.GetSafeHwnd()) {
        OnPhraseLastButton();
    }
}

// ---- Heading search ------------------------------------------------------------------

void CMyView::OnFindHeading()
{
    if (!IsBookOpen()) return;
    CHeadingSearchDlg dialog(this);
    dialog.DoModal();
    SetFocus();
}

void CMyView::BeginFindHeading()
{
    m_nFindWindow = std::max(m_lstSection.GetRowCount() - 1, 0);
    m_nFindCount = 0;
}

int CMyView::FindNextHeading(LPCSTR text)
{
    const std::string_view word = text ? text : "";
    const int sections = m_lstSection.GetRowCount() - 1;
    if (sections <= 0) return -1;
    int row = m_nSectionRow;
    while (++m_nFindCount <= m_nFindWindow) {
        row = row + 1 >= sections ? 0 : row + 1;  // from the last section and the end row to the first
        IMDBOOK_SEC_INFO section;
        if (OpenSectionAt(row, &section) != 0) continue;
        const CString heading = CSpeakDialog::UnescapeXml(section.strHeading);
        if (!HeadingHolds(static_cast<LPCSTR>(heading), word)) continue;
        m_nPhraseRowToShow = 0;
        DispSectionList(row);
        return 0;
    }
    return -1;
}
