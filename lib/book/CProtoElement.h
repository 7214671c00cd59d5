// The base of every list item in the system: two intrusive links and a data word, so that
// one list class (CHrdList) can carry items of any kind and destroy them when asked.
#pragma once

#include "platform/WinTypes.h"

/// One item of a CHrdList (or of a CHrdQueue). The links belong to the list that holds the
/// item: only that list changes them, and they are null while the item is in no list.
/// The data word is the owner's: the base neither reads nor frees it (the disc layer keeps
/// a block buffer there). An item is used by one thread at a time; the list it sits in
/// serialises changes to the links.
class CProtoElement {
public:
    CProtoElement() noexcept = default;
    /// A copy is in no list: its links start null; the data word is copied.
    CProtoElement(const CProtoElement& other) noexcept : m_pData(other.m_pData) {}
    /// Copies the data word only; the target stays where it is linked.
    CProtoElement& operator=(const CProtoElement& other) noexcept
    {
        m_pData = other.m_pData;
        return *this;
    }
    /// Virtual, so that a list can destroy items of any derived class.
    virtual ~CProtoElement();

    /// Nonzero when this item may stand before `other`; it must also answer nonzero when the
    /// two are equal (a not-after test), or ComSort never ends on equal items. The base
    /// answers 0. Runs on the sorting thread while the list is locked.
    virtual int Compare(const CProtoElement* other) const;

    CProtoElement* m_pNext = nullptr;  ///< next item, null at the tail
    CProtoElement* m_pPrev = nullptr;  ///< previous item, null at the head
    LPVOID m_pData = nullptr;          ///< the owner's pointer-sized data word
};
