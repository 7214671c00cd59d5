/*
 * Counts additions per name by a linear search through items in order of first addition. Add calls
 * the virtual Find, so a derived list changes which names share a counter by overriding Find
 * alone.
 */
#include "app/shellbase/CNamedCountList.h"

#include <cstring>

#include "platform/RuntimeHelpers.h"

CNamedCountList::~CNamedCountList() = default;

CNamedCount* CNamedCountList::Find(LPCSTR name)
{
    // A null name is looked up as an empty one.
    for (const auto& item : m_items)
        if (lstrcmpiA(item->strName, name ? name : "") == 0) return item.get();
    return nullptr;
}

CNamedCount* CNamedCountList::Add(LPCSTR name, LONG value)
{
    CNamedCount* item = Find(name);
    if (item == nullptr) {
        m_items.push_back(std::make_unique<CNamedCount>());
        item = m_items.back().get();
        item->strName = name;
    }
    item->nValue = value;
    ++item->nCount;
    return item;
}

CNamedCount* CNamedCountList::GetAt(int index) const noexcept
{
    return index >= 0 && index < GetCount() ? m_items[index].get() : nullptr;
}

CNamedCount* CExactNamedCountList::Find(LPCSTR name)
{
    for (const auto& item : m_items)
        if (std::strcmp(item->strName, name ? name : "") == 0) return item.get();
    return nullptr;
}
