// The attributes of one XML element, drawn from a fixed pool so that scanning and writing
// never allocate per attribute. The scanner and the writer derive virtually from the list.
#pragma once

#include <memory>

#include "lib/book/CHrdList.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// One attribute: name and value as text (at most 255 bytes each, NUL-terminated) and, when
/// it was read from a file, where each lies there (offset (DWORD)-1 and length -1: none).
class CAttributes : public CProtoElement {
public:
    static constexpr int kTextSize = 256;

    CAttributes() noexcept { InitElement(); }
    ~CAttributes() override = default;

    /// Both texts empty, the four numbers -1.
    void InitElement() noexcept;
    /// Copies name and value (null: empty); FALSE when either had to be cut to 255 bytes.
    BOOL Set(LPCSTR name, LPCSTR value) noexcept;

    char m_szQName[kTextSize];
    char m_szValue[kTextSize];
    DWORD m_dwQNameOffset;
    int m_iQNameLength;
    DWORD m_dwValueOffset;
    int m_iValueLength;
};

/// The attribute list of the current element: a used list in file (or writing) order and a
/// free list, both over one pool of kPoolSize records made with the object. Add/Clear and
/// the count hold the object's lock; GetEmptyElement and the getters do not: the owner
/// calls them under its own lock or from one thread. Positions are 1-based.
class CKELMMLAttrs {
public:
    static constexpr int kPoolSize = 100;

    CKELMMLAttrs();
    virtual ~CKELMMLAttrs();
    CKELMMLAttrs(const CKELMMLAttrs&) = delete;
    CKELMMLAttrs& operator=(const CKELMMLAttrs&) = delete;

    /// A cleared free record, or null when all kPoolSize are in use: callers stop adding.
    CAttributes* GetEmptyElement();
    /// Appends a record taken by GetEmptyElement to the used list; returns the used count
    /// (unchanged for null, a foreign record or one already in a list).
    int AddAttrsList(CAttributes* attribute);
    /// Gives a taken or used record of this pool back to the free list; returns the free
    /// count.
    int AddEmptyList(CAttributes* attribute);
    /// Moves every used record back to the free list; returns the used count (0).
    int ClearAttrsList();
    int GetAttrsCount();
    /// The used record at a 1-based index; null for 0 or past the count.
    CAttributes* GetAttrsElement(int index);
    /// Name / value of the record at a 1-based index; null when there is none.
    LPCSTR GetQName(int index);
    LPCSTR GetValume(int index);
    /// 1 enters the object's lock, anything else leaves it.
    void CriticalSectionLock(int enter);

private:
    enum class RecordState : BYTE { Free, Taken, Used };
    /// Pool index of a record, or -1 when it is not one of this pool's.
    int PoolIndex(const CAttributes* attribute) const noexcept;

    std::unique_ptr<CAttributes[]> m_pPool;
    RecordState m_recordState[kPoolSize];
    CHrdList m_usedList;
    CHrdList m_freeList;
    CRITICAL_SECTION m_lock;
};
