// Settings one OK of a dialog stores together: all of them or none.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

class CWnd;

namespace kelm::dialogs {

/// The values an OK stores, written in the order they were added. When one cannot be
/// written, the ones written before it are put back as they were (or removed again when
/// they were absent), so the store holds all of them or none. UI thread.
class SettingWrites {
public:
    /// A 32-bit number.
    void Dword(LPCSTR name, DWORD value);
    /// A text, kept with its terminator.
    void Text(LPCSTR name, const std::string& text);
    bool Empty() const noexcept { return m_writes.empty(); }
    /// 0 when every value was stored; else the error of the write that failed, after the
    /// earlier ones were put back.
    LONG Commit();

private:
    struct Write {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<Write> m_writes;
};

/// "Access error.": the error notice of a setting that could not be stored.
void ShowAccessError(CWnd* parent);

}  // namespace kelm::dialogs
