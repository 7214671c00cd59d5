/*
 * Copies chosen sections or phrases of a book into a list of items, each owning its copy of one
 * record. Both copy functions empty the list first and set the content kind only after the last
 * record was read, so a failed read leaves an empty list, not a partial one.
 */
#include "app/shellbase/CClipboardItem.h"

#include "lib/book/CIntermediateBook.h"

CClipboardItem::CClipboardItem(const IMDBOOK_PRJ_INFO& project)
    : m_nKind(kProject), m_pProject(std::make_unique<IMDBOOK_PRJ_INFO>(project))
{
}

CClipboardItem::CClipboardItem(const IMDBOOK_SEC_INFO& section, int value)
    : m_nKind(kSection), m_nValue(value), m_pSection(std::make_unique<IMDBOOK_SEC_INFO>(section))
{
}

CClipboardItem::CClipboardItem(const IMDBOOK_PHR_INFO& phrase, int value)
    : m_nKind(kPhrase), m_nValue(value), m_pPhrase(std::make_unique<IMDBOOK_PHR_INFO>(phrase))
{
}

CClipboardItem::~CClipboardItem() = default;

CClipboardList::~CClipboardList()
{
    RemoveAll(1);
}

void CClipboardList::Clear()
{
    RemoveAll(1);  // the list owns its items: deleted through their virtual destructor
    m_nContentKind = kEmpty;
}

BOOL CClipboardList::CopySections(CIntermediateBook& book, const std::vector<std::pair<int, int>>& sections)
{
    Clear();
    for (const auto& [sectionId, row] : sections) {
        IMDBOOK_SEC_INFO section;
        if (book.OpenSection(sectionId, &section) != 0 || book.OpenPhrase(0, nullptr) != 0) {
            Clear();
            return FALSE;
        }
        IMDBOOK_PHR_INFO phrase;
        int position = 0;
        int step;
        while ((step = book.RequestNextPhrase(&phrase)) == 0) AddTail(new CClipboardItem(phrase, position++));
        // The walk ends with -2; another nonzero step is a read error, and the whole copy is
        // dropped.
        if (step != -2) {
            Clear();
            return FALSE;
        }
        // A section's item follows its phrases: two phrases give phrase 0, phrase 1, section. The
        // phrases carry their position in the section, the section its caller's row.
        AddTail(new CClipboardItem(section, row));
    }
    m_nContentKind = kSections;
    return TRUE;
}

BOOL CClipboardList::CopyPhrases(CIntermediateBook& book, int sectionId, const std::vector<std::pair<int, int>>& phrases)
{
    Clear();
    if (book.OpenSection(sectionId, nullptr) != 0) return FALSE;
    for (const auto& [phraseId, row] : phrases) {
        IMDBOOK_PHR_INFO phrase;
        if (book.OpenPhrase(phraseId, &phrase) != 0) {
            Clear();
            return FALSE;
        }
        AddTail(new CClipboardItem(phrase, row));
    }
    m_nContentKind = kPhrases;
    return TRUE;
}
