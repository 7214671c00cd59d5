/*
 * Collects registry values in memory and writes them together, undoing the earlier ones if one
 * fails. Dword and Text only queue bytes; Commit writes them in the order queued, noting each old
 * value just before it is replaced, and returns 0 or the error of the write that failed.
 */
#include "app/dialogs/SettingWrites.h"

#include <optional>

#include "app/dialogs/MessageDialogs.h"
#include "app/shellbase/Settings.h"
#include "platform/ByteCodec.h"
#include "platform/Registry.h"
#include "plugins/resources-en/KvrIds.h"

namespace kelm::dialogs {

namespace {

struct Stored {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

/// The value as it is stored now (any type), or none when absent or unreadable.
std::optional<Stored> StoredNow(const std::string& name)
{
    // An empty result and a stored value of zero length are different: PutBack deletes the name
    // for the first and writes the second back.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<Stored> stored;
    DWORD type = REG_NONE, size = 0;
    // The first query asks for type and size only; the second reads the bytes and reports the
    // length really read, to which the buffer is cut.
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        Stored value{type, std::vector<BYTE>(size)};
        if (RegQueryValueExA(key, name.c_str(), nullptr, nullptr, value.data.data(), &size) == ERROR_SUCCESS) {
            value.data.resize(size);
            stored = std::move(value);
        }
    }
    RegCloseKey(key);
    return stored;
}

// Failures are ignored here, so Commit still reports the write error that started the undoing.
void PutBack(const std::string& name, const std::optional<Stored>& before)
{
    if (before) {
        (void)WriteUserRegValue(name.c_str(), before->data.data(), static_cast<DWORD>(before->data.size()), before->type);
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    (void)RegDeleteValueA(key, name.c_str());
    RegCloseKey(key);
}

}  // namespace

void SettingWrites::Dword(LPCSTR name, DWORD value)
{
    // The bytes are laid out low byte first, as REG_DWORD is stored: 1 becomes 01 00 00 00.
    std::vector<BYTE> data(4);
    kelm::platform::StoreLe32(data.data(), value);
    m_writes.push_back({name, REG_DWORD, std::move(data)});
}

void SettingWrites::Text(LPCSTR name, const std::string& text)
{
    std::vector<BYTE> data(text.begin(), text.end());
    // The terminating zero is part of REG_SZ data, so "ab" is queued as three bytes.
    data.push_back(0);
    m_writes.push_back({name, REG_SZ, std::move(data)});
}

LONG SettingWrites::Commit()
{
    std::vector<std::optional<Stored>> before;
    for (size_t i = 0; i < m_writes.size(); ++i) {
        const Write& write = m_writes[i];
        before.push_back(StoredNow(write.name));
        const LONG error =
            WriteUserRegValue(write.name.c_str(), write.data.data(), static_cast<DWORD>(write.data.size()), write.type);
        if (error == 0) continue;
        // Undoing runs backwards from the entry before the failed one: if the third write (i = 2)
        // fails, entries 1 and 0 are put back. With a name queued twice, the backward order makes
        // its oldest value the last one restored.
        for (size_t done = i; done-- > 0;) PutBack(m_writes[done].name, before[done]);
        return error;
    }
    return 0;
}

void ShowAccessError(CWnd* parent)
{
    CNoticeDlg notice(CMessageDlg::kModeError, parent);
    notice.SetMessage(IDS_ACCESS_ERROR, IDS_ACCESS_ERROR_2, IDS_ACCESS_ERROR_3, IDS_CHECK);
    notice.DoModal();
}

}  // namespace kelm::dialogs
