/*
 * Lends attribute records out of one pool and tracks each with a state kept beside the two lists.
 * A record goes from Free, in the free list, to Taken, in neither list, when GetEmptyElement hands
 * it out; AddAttrsList then makes it Used, and AddEmptyList or ClearAttrsList brings it back to
 * Free. State and list membership have to change together, since the Add methods judge from the
 * state whether a record may be moved.
 */
#include "lib/book/CKELMMLAttrs.h"

#include <cstring>
#include <string_view>

#include "platform/CodePage.h"

using kelm::platform::CriticalSectionGuard;

namespace {

// Copies at most 255 bytes, ending on a whole CP932 character, and terminates; false when
// the text was longer.
bool CopyText(char (&field)[CAttributes::kTextSize], LPCSTR text) noexcept
{
    const std::string_view view(text ? text : "");
    // One byte of the field is left for the terminator. When the 255th byte would be the first
    // half of a double-byte character, that half goes too and 254 bytes are kept.
    const size_t kept = kelm::platform::Cp932PrefixLength(view, CAttributes::kTextSize - 1);
    if (kept) std::memcpy(field, view.data(), kept);
    field[kept] = '\0';
    return kept == view.size();
}

}  // namespace

void CAttributes::InitElement() noexcept
{
    m_szQName[0] = '\0';
    m_szValue[0] = '\0';
    m_dwQNameOffset = static_cast<DWORD>(-1);
    m_iQNameLength = -1;
    m_dwValueOffset = static_cast<DWORD>(-1);
    m_iValueLength = -1;
}

BOOL CAttributes::Set(LPCSTR name, LPCSTR value) noexcept
{
    const bool nameWhole = CopyText(m_szQName, name);
    const bool valueWhole = CopyText(m_szValue, value);
    // Both copies have run by now, so a name that was cut does not keep the value from being
    // stored.
    return (nameWhole && valueWhole) ? TRUE : FALSE;
}

CKELMMLAttrs::CKELMMLAttrs() : m_pPool(std::make_unique<CAttributes[]>(kPoolSize))
{
    InitializeCriticalSection(&m_lock);
    for (int i = 0; i < kPoolSize; ++i) {
        m_recordState[i] = RecordState::Free;
        m_freeList.AddTail(&m_pPool[i]);
    }
}

CKELMMLAttrs::~CKELMMLAttrs()
{
    // The records belong to the pool, not to the lists.
    m_usedList.RemoveAll(0);
    m_freeList.RemoveAll(0);
    DeleteCriticalSection(&m_lock);
}

int CKELMMLAttrs::PoolIndex(const CAttributes* attribute) const noexcept
{
    if (!attribute) return -1;
    const CAttributes* first = m_pPool.get();
    if (attribute < first || attribute >= first + kPoolSize) return -1;
    return static_cast<int>(attribute - first);
}

CAttributes* CKELMMLAttrs::GetEmptyElement()
{
    auto* record = static_cast<CAttributes*>(m_freeList.RemoveHead(0));
    if (!record) return nullptr;
    // Taken means in neither list: ClearAttrsList will not bring this record back, so a caller
    // that does not add it has to return it through AddEmptyList.
    m_recordState[PoolIndex(record)] = RecordState::Taken;
    record->InitElement();
    return record;
}

int CKELMMLAttrs::AddAttrsList(CAttributes* attribute)
{
    CriticalSectionGuard hold(m_lock);
    const int index = PoolIndex(attribute);
    // The index is tested first because -1 must not reach m_recordState. A Used record is refused,
    // so it cannot be linked twice.
    if (index < 0 || m_recordState[index] != RecordState::Taken)
        return static_cast<int>(m_usedList.GetCount());
    m_recordState[index] = RecordState::Used;
    return static_cast<int>(m_usedList.AddTail(attribute));
}

int CKELMMLAttrs::AddEmptyList(CAttributes* attribute)
{
    CriticalSectionGuard hold(m_lock);
    const int index = PoolIndex(attribute);
    if (index < 0 || m_recordState[index] == RecordState::Free)
        return static_cast<int>(m_freeList.GetCount());
    // A Taken record is in no list yet, so it has nothing to unlink.
    if (m_recordState[index] == RecordState::Used) m_usedList.RemoveElement(attribute, 0);
    m_recordState[index] = RecordState::Free;
    return static_cast<int>(m_freeList.AddTail(attribute));
}

int CKELMMLAttrs::ClearAttrsList()
{
    CriticalSectionGuard hold(m_lock);
    while (auto* record = static_cast<CAttributes*>(m_usedList.RemoveHead(0))) {
        m_recordState[PoolIndex(record)] = RecordState::Free;
        m_freeList.AddTail(record);
    }
    return static_cast<int>(m_usedList.GetCount());
}

int CKELMMLAttrs::GetAttrsCount()
{
    CriticalSectionGuard hold(m_lock);
    return static_cast<int>(m_usedList.GetCount());
}

CAttributes* CKELMMLAttrs::GetAttrsElement(int index)
{
    if (index < 1) return nullptr;
    return static_cast<CAttributes*>(m_usedList.GetAt(static_cast<UINT>(index)));
}

LPCSTR CKELMMLAttrs::GetQName(int index)
{
    const CAttributes* record = GetAttrsElement(index);
    return record ? record->m_szQName : nullptr;
}

LPCSTR CKELMMLAttrs::GetValume(int index)
{
    const CAttributes* record = GetAttrsElement(index);
    return record ? record->m_szValue : nullptr;
}

void CKELMMLAttrs::CriticalSectionLock(int enter)
{
    if (enter == 1)
        EnterCriticalSection(&m_lock);
    else
        LeaveCriticalSection(&m_lock);
}
