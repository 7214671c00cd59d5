// A list of named counters: how often each name was added and the value it was last added
// with (the audio clean-up counts the book's references to each audio file with it).
#pragma once

#include <memory>
#include <vector>

#include "platform/CString.h"
#include "platform/WinTypes.h"

/// One counter of a CNamedCountList.
struct CNamedCount {
    CString strName;
    LONG nValue = 0;  // the last value given for the name
    LONG nCount = 0;  // how many times the name was added
};

/// Named counters in the order first added. Owns its items. One thread at a time.
class CNamedCountList {
public:
    virtual ~CNamedCountList();

    /// The first item whose name equals `name` without regard to ASCII case; null when none.
    virtual CNamedCount* Find(LPCSTR name);
    /// Finds the item (a new one with count 0 appended when none), sets its value and adds 1
    /// to its count; returns it.
    CNamedCount* Add(LPCSTR name, LONG value);

    int GetCount() const noexcept { return static_cast<int>(m_items.size()); }
    /// The index-th item (0-based); null out of range.
    CNamedCount* GetAt(int index) const noexcept;

protected:
    std::vector<std::unique_ptr<CNamedCount>> m_items;
};

/// Named counters whose names match byte for byte: file names on Linux, where "A.wav" and
/// "a.wav" are two files.
class CExactNamedCountList : public CNamedCountList {
public:
    CNamedCount* Find(LPCSTR name) override;
};
