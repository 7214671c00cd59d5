// The Win32 registry calls over per-user files: the settings of the program and of its
// voice plug-in, kept where Linux keeps a user's configuration.
//
// Design notes:
// (1) Roots. HKEY_CURRENT_USER lives in "user.reg" of the settings folder
//     (platform/SettingsFolder.h; mode 0700 when made here). HKEY_USERS holds ".Default",
//     read from "default-user.reg", which callers can only read: an administrator or a test
//     writes that file. HKEY_LOCAL_MACHINE lives in "machine.reg" beside it, saved as
//     "user.reg" is, so a COM server registered by one process is found by the next.
//     HKEY_CLASSES_ROOT is its key "SOFTWARE\Classes" seen from another root (always
//     there; it cannot be deleted).
// (2) Format: the text of an exported registry file, in UTF-8. A first line
//     "Windows Registry Editor Version 5.00", then one "[HKEY_CURRENT_USER\Software\Qvx]"
//     section per key, its values below it: "name"="text" (REG_SZ with exactly one final
//     NUL), "name"=dword:0000012c (REG_DWORD of four bytes), "name"=hex:01,02 (REG_BINARY)
//     and "name"=hex(N):.. for every other type and for text that is not NUL-terminated or
//     does not convert between CP932 and UTF-8 both ways exactly, so every value keeps its
//     bytes (a one-byte drive letter, the NEC duplicates of CP932). "@" is the default
//     value. In quoted text "\\", "\"" and "\xHH" (a CP932 byte that has no exact UTF-8
//     form, or a control byte) are escapes; in section names "%HH" is (and "%" is "%25").
// (3) One store per process, in the shared kelm_platform, so the program and the plug-ins
//     it loads see one registry. A hive is read at first use and read again whenever its
//     file has changed (another process wrote it). Each change is saved at once, under a
//     lock file shared by the user's processes (platform/LockFile.h): read the file again
//     if it changed, apply the change, write "user.reg.tmp", fsync, rename over
//     "user.reg", fsync the folder. Two processes writing at once lose nothing, and a
//     process killed at any moment leaves a file that holds a state that was saved.
// (4) A failed save (full disk, read-only folder, the FailNthRegistrySave seam) undoes the
//     change in memory and returns the error: the store always equals the file.
// (5) A file that cannot be read (bad syntax, not UTF-8, a wrong first line) is traced with
//     its path and line, and its hive starts empty, so readers get their defaults. It is
//     never overwritten: the first change moves it to "user.reg.broken" (then
//     "user.reg.broken.1" and so on when that is taken), traced, then writes a new file.
// (6) Names compare with ASCII letters folded (CP932 trail bytes are never folded) and
//     keep the case they were created with. Sub-keys enumerate in name order without case,
//     values in the order they were created. Key classes are not kept (always "").
// (7) A key opened for reading refuses writes with ERROR_ACCESS_DENIED; HKEY_USERS and
//     everything below it open for reading only. REG_OPTION_VOLATILE keys stay in memory
//     and never reach the file; their sub-keys must be volatile too.
// (8) Every call is thread-safe. An unknown or closed HKEY gives ERROR_INVALID_HANDLE, an
//     index past the end ERROR_NO_MORE_ITEMS, a missing required pointer
//     ERROR_INVALID_PARAMETER. A key that no longer exists behind an open handle (the file
//     was replaced by hand) gives ERROR_KEY_DELETED.
#pragma once

#include <string>

#include "platform/WinError.h"
#include "platform/WinSync.h"
#include "platform/WinTime.h"
#include "platform/WinTypes.h"

struct HKEY__;
typedef HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000003u)))

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_READ 0x00020019u
#define KEY_EXECUTE KEY_READ
#define KEY_WRITE 0x00020006u
#define KEY_ALL_ACCESS 0x000F003Fu

#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u

#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

/// Opens `subKey` (null or "": the key itself, as a new handle) below an open key. access
/// is kept (note 7): KEY_READ opens work everywhere, write rights below HKEY_USERS give
/// ERROR_ACCESS_DENIED. ERROR_FILE_NOT_FOUND when the key is missing. options must be 0.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) noexcept;

/// Opens `subKey` below an open key, creating it and its missing parents (saved at once,
/// note 3). options: REG_OPTION_VOLATILE makes the new keys live in memory only (note 7).
/// disposition (may be null) tells REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. The
/// class, security and reserved arguments are ignored. A null subKey or result, or a key
/// name longer than 255 bytes: ERROR_INVALID_PARAMETER; a new key through a handle without KEY_CREATE_SUB_KEY, or
/// anywhere below HKEY_USERS: ERROR_ACCESS_DENIED; a non-volatile key below a volatile one:
/// ERROR_CHILD_MUST_BE_VOLATILE; a failed save: its error, and nothing was created.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) noexcept;

/// Reads a value (name null or "": the default value). type (may be null) gets its type.
/// data null with size given: *size gets the byte count. A buffer smaller than the value:
/// ERROR_MORE_DATA, *size the bytes needed, the buffer untouched. Text comes back exactly
/// as stored: no NUL is added. Absent: ERROR_FILE_NOT_FOUND. data without size:
/// ERROR_INVALID_PARAMETER. Needs KEY_QUERY_VALUE.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) noexcept;

/// Stores `size` bytes of `data` under `name` (null or "": the default value) with any
/// type, exactly as given; a new name goes after the key's other values. Saved at once: a
/// failed save returns its error and the store keeps the old value (note 4). Needs
/// KEY_SET_VALUE.
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) noexcept;

/// Removes a value; ERROR_FILE_NOT_FOUND when absent. Saved as RegSetValueExA.
LONG RegDeleteValueA(HKEY key, LPCSTR name) noexcept;

/// Deletes `subKey` (not empty) below an open key, with its values; a key that still has
/// sub-keys gives ERROR_ACCESS_DENIED (callers delete depth first). ERROR_FILE_NOT_FOUND
/// when absent; handles still open on it then give ERROR_KEY_DELETED. Saved as
/// RegSetValueExA.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) noexcept;

/// The index-th value in creation order. nameLength: the name buffer's size in bytes on
/// entry (with room for the NUL), the name's length without it on return. A name or data
/// that does not fit gives ERROR_MORE_DATA (*size the data bytes needed) and copies
/// nothing, so the same index can be asked again with larger buffers. Past the end:
/// ERROR_NO_MORE_ITEMS. type, data and size may be null. Needs KEY_QUERY_VALUE.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD size) noexcept;

/// The index-th sub-key in name order without case; lengths as RegEnumValueA. The class
/// comes back as "" (keyClass and classLength may be null); lastWrite (may be null) the
/// time the key last changed. Needs KEY_ENUMERATE_SUB_KEYS.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved, LPSTR keyClass,
                   LPDWORD classLength, LPFILETIME lastWrite) noexcept;

/// Counts and longest lengths of a key: sub-keys and their longest name, values, their
/// longest name (bytes, without the NUL) and longest data (bytes); the class is "" and the
/// security descriptor size 0. Every pointer may be null. Needs KEY_QUERY_VALUE.
LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values, LPDWORD maxValueNameLength,
                      LPDWORD maxValueLength, LPDWORD securityDescriptorSize, LPFILETIME lastWrite) noexcept;

/// Closes an opened key; a root is accepted and stays usable. A closed or unknown handle:
/// ERROR_INVALID_HANDLE.
LONG RegCloseKey(HKEY key) noexcept;

#define RegOpenKeyEx RegOpenKeyExA
#define RegCreateKeyEx RegCreateKeyExA
#define RegQueryValueEx RegQueryValueExA
#define RegSetValueEx RegSetValueExA
#define RegDeleteValue RegDeleteValueA
#define RegDeleteKey RegDeleteKeyA
#define RegEnumValue RegEnumValueA
#define RegEnumKeyEx RegEnumKeyExA
#define RegQueryInfoKey RegQueryInfoKeyA

namespace kelm::platform {

/// The folder the store keeps its files in now, with a final "/": the settings folder, or a
/// ScopedRegistryRoot's.
std::string GetRegistryFolder();

/// Test seam: while it lives the store keeps its files in `folder` (CP932) instead of the
/// settings folder, starting from what the files there hold (a new folder: every root
/// empty) and the handles opened before are closed. The old folder comes back on
/// destruction, read anew. One at a time per process.
class ScopedRegistryRoot {
public:
    explicit ScopedRegistryRoot(const std::string& folder);
    ~ScopedRegistryRoot();
    ScopedRegistryRoot(const ScopedRegistryRoot&) = delete;
    ScopedRegistryRoot& operator=(const ScopedRegistryRoot&) = delete;
};

/// Test seam, inert unless armed: while it lives the n-th save of a hive from now (n >= 1)
/// fails with `error` before the file is touched. One at a time per process.
class FailNthRegistrySave {
public:
    explicit FailNthRegistrySave(int n, DWORD error = ERROR_DISK_FULL) noexcept;
    ~FailNthRegistrySave();
    FailNthRegistrySave(const FailNthRegistrySave&) = delete;
    FailNthRegistrySave& operator=(const FailNthRegistrySave&) = delete;

    /// True once the armed save has failed.
    bool Fired() const noexcept;
};

}  // namespace kelm::platform
