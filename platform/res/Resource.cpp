/*
 * Finds a module's resources in a table that the module returns from an exported function, and
 * turns their bytes into strings, menus, bitmaps, accelerator tables and version data. Lookups by
 * name scan that table in FindEntry. An HRSRC is the address of a table entry and an HGLOBAL the
 * address of its bytes, so neither is allocated or released here. Data that the kelm::res readers
 * reject ends in a trace and ERROR_INVALID_DATA. The shared state is the accelerator tables and
 * the current resource module, each behind its own mutex.
 */
#include "platform/res/Resource.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/KernelObject.h"
#include "platform/Module.h"
#include "platform/NoThrow.h"
#include "platform/Trace.h"
#include "platform/res/Menu.h"
#include "platform/res/ResourceTable.h"

using kelm::platform::FailWith;
using kelm::platform::NoThrow;

namespace {

constexpr kelm::platform::TraceTag kTrace("resources");

/// The resource table of a module (null: the program), or null with the last error set.
const KvrResources* TableOf(HMODULE module)
{
    if (!module) module = GetModuleHandleA(nullptr);
    const FARPROC entry = GetProcAddress(module, kKvrResourceTableName);
    if (!entry) {
        // A bad module handle keeps its own error; any other failure, such as a module without the
        // export, is reported as having no resource data.
        if (GetLastError() == ERROR_INVALID_HANDLE) return nullptr;
        return FailWith(ERROR_RESOURCE_DATA_NOT_FOUND, static_cast<const KvrResources*>(nullptr));
    }
    const KvrResources* table = reinterpret_cast<KvrResourceTableProc>(entry)();
    // The magic is tested before the entries are used. A count of 0 with null entries passes as an
    // empty table.
    if (!table || table->magic != kKvrResourceMagic || (table->count && !table->entries)) {
        kTrace("the resource table of module %p is not one of this build", module);
        return FailWith(ERROR_RESOURCE_DATA_NOT_FOUND, static_cast<const KvrResources*>(nullptr));
    }
    return table;
}

/// A resource name or type as given to FindResourceA: a number, or an upper-case name.
struct Key {
    bool isId = false;
    WORD id = 0;
    std::string name;
};

Key KeyOf(LPCSTR value)
{
    Key key;
    // This test must come before the string_view, which would read a small number as an address.
    // Null would become id 0 here, so FindEntry refuses it first.
    if (IS_INTRESOURCE(value)) {
        key.isId = true;
        key.id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(value));
        return key;
    }
    const std::string_view text(value);
    // "#123" gives id 123, the same key as MAKEINTRESOURCE(123), while "#" alone and "#12a" stay
    // names.
    if (text.size() > 1 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        key.isId = true;
        key.id = static_cast<WORD>(std::stoul(std::string(text.substr(1))));
        return key;
    }
    key.name = kelm::platform::AsciiUpperCase(text);
    return key;
}

// An entry with a name never matches a number, whatever its id field holds. Names are compared
// exactly against the upper-cased key, so the table's own names must be in upper case.
bool Matches(const Key& key, WORD id, const char* name)
{
    if (key.isId) return !name && id == key.id;
    return name && key.name == name;
}

// Scans the table in order and returns a pointer into it, so the first of two equal entries wins.
const KvrResource* FindEntry(HMODULE module, LPCSTR name, LPCSTR type)
{
    if (!name || !type) return FailWith(ERROR_INVALID_PARAMETER, static_cast<const KvrResource*>(nullptr));
    const KvrResources* table = TableOf(module);
    if (!table) return nullptr;
    const Key typeKey = KeyOf(type);
    const Key nameKey = KeyOf(name);
    // Chooses the error at the end: whether the type has entries but not this name, or has none at
    // all.
    bool typeSeen = false;
    for (DWORD i = 0; i < table->count; ++i) {
        const KvrResource& entry = table->entries[i];
        // Types are matched by number only, so a type given as a name ends in
        // ERROR_RESOURCE_TYPE_NOT_FOUND.
        if (!typeKey.isId || entry.type != typeKey.id) continue;
        typeSeen = true;
        if (Matches(nameKey, entry.id, entry.name)) return &entry;
    }
    return FailWith(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND,
                    static_cast<const KvrResource*>(nullptr));
}

/// The entry an HRSRC names, when it is one of the module's table.
const KvrResource* EntryOf(HMODULE module, HRSRC resource)
{
    const KvrResources* table = TableOf(module);
    if (!table) return nullptr;
    const auto* entry = static_cast<const KvrResource*>(resource);
    // std::less orders unrelated pointers too, which a plain < does not promise. The range is
    // half-open: the address just past the last entry is refused, as is an entry of another
    // module's table.
    if (!entry || std::less<>()(entry, table->entries) || !std::less<>()(entry, table->entries + table->count))
        return FailWith(ERROR_INVALID_HANDLE, static_cast<const KvrResource*>(nullptr));
    return entry;
}

std::string DescribeResource(LPCSTR name, LPCSTR type)
{
    const Key nameKey = KeyOf(name);
    const Key typeKey = KeyOf(type);
    return "resource " + (nameKey.isId ? std::to_string(nameKey.id) : nameKey.name) + " of type " +
           (typeKey.isId ? std::to_string(typeKey.id) : typeKey.name);
}

/// Accelerator tables loaded so far, one per resource, as on Win32: they live as long as
/// the process (the resource is the module's constant data, the table a copy of it).
struct AcceleratorTables {
    std::mutex lock;
    // Keyed by the entry's address, so loading the same resource again finds the handle made the
    // first time.
    std::map<const KvrResource*, HACCEL> byResource;
    std::map<uintptr_t, std::vector<ACCEL>> byHandle;
};

AcceleratorTables& Accelerators()
{
    static AcceleratorTables* tables = new AcceleratorTables;  // never destroyed: threads may outlive main
    return *tables;
}

std::mutex g_resourceHandleLock;
// Null stands for the program, which AfxGetResourceHandle puts in its place.
HINSTANCE g_resourceHandle = nullptr;

/// The module a version query names: the program or a loaded module, by path or name.
std::optional<HMODULE> ModuleOfFile(LPCSTR path)
{
    // GetModuleHandleA would take a null path for the program, so a missing path is turned away
    // before it gets there.
    if (!path || !*path) return std::nullopt;
    char program[MAX_PATH * 2] = {};
    GetModuleFileNameA(nullptr, program, sizeof program);
    if (kelm::platform::EqualsNoCase(program, path) ||
        kelm::platform::EqualsNoCase(kelm::platform::NameOfPath(program), path))
        return GetModuleHandleA(nullptr);
    if (HMODULE module = GetModuleHandleA(path)) return module;
    return std::nullopt;
}

// Serves both the size query and the copy, so the two apply the same checks. On failure the span
// is empty and the last error is set.
std::span<const BYTE> VersionBlockOf(LPCSTR path)
{
    const std::optional<HMODULE> module = ModuleOfFile(path);
    if (!module) return FailWith(ERROR_FILE_NOT_FOUND, std::span<const BYTE>());
    const std::span<const BYTE> block = kelm::res::FindResourceBytes(*module, MAKEINTRESOURCE(1), RT_VERSION);
    if (!block.data()) {
        // An invalid handle keeps its error; every other lookup failure is reported as a file
        // without version data.
        if (GetLastError() != ERROR_INVALID_HANDLE) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return {};
    }
    // VerQueryValueA reads the block's size from its first field: it must be the block's own.
    kelm::res::FormatError error;
    // The size test comes first so that the two bytes LoadLe16 reads exist. A 700-byte block whose
    // first field says 696 is refused before ReadVersion runs, which leaves error.message empty
    // and selects the size text in the trace.
    if (block.size() < 6 || kelm::platform::LoadLe16(block.data()) != block.size() || !kelm::res::ReadVersion(block, &error)) {
        kTrace("the version block of \"%s\" is broken: %s", path,
               error.message.empty() ? "its size field is not its size" : error.message.c_str());
        return FailWith(ERROR_INVALID_DATA, std::span<const BYTE>());
    }
    return block;
}

}  // namespace

// The span points at the module's data, not at a copy. Callers detect failure by a null data(),
// not by a zero size, and find the last error already set by FindEntry.
std::span<const BYTE> kelm::res::FindResourceBytes(HMODULE module, LPCSTR name, LPCSTR type) noexcept
{
    return NoThrow<std::span<const BYTE>>({}, [&]() -> std::span<const BYTE> {
        const KvrResource* entry = FindEntry(module, name, type);
        if (!entry) return {};
        return std::span<const BYTE>(entry->data, entry->size);
    });
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) noexcept
{
    return NoThrow<HRSRC>(nullptr, [&]() -> HRSRC {
        // The const_cast only fits the handle type; EntryOf turns the handle back into a const
        // entry after checking its range.
        return const_cast<KvrResource*>(FindEntry(module, name, type));
    });
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) noexcept
{
    const KvrResource* entry = EntryOf(module, resource);
    return entry ? const_cast<BYTE*>(entry->data) : nullptr;
}

// The HGLOBAL is already the address of the bytes, and the null of a failed LoadResource passes
// through.
LPVOID LockResource(HGLOBAL data) noexcept { return data; }

DWORD SizeofResource(HMODULE module, HRSRC resource) noexcept
{
    const KvrResource* entry = EntryOf(module, resource);
    return entry ? entry->size : 0;
}

int LoadStringA(HMODULE module, UINT id, LPSTR buffer, int bufferSize) noexcept
{
    return NoThrow<int>(0, [&]() -> int {
        if (!buffer || bufferSize <= 0) return FailWith(ERROR_INVALID_PARAMETER, 0);
        // Terminated first, so that the failures below leave an empty string in the buffer.
        buffer[0] = '\0';
        if (id > 0xFFFF) return FailWith(ERROR_RESOURCE_NAME_NOT_FOUND, 0);
        // Strings are stored in blocks of 16, numbered from 1. Id 100 is in block (100 >> 4) + 1 =
        // 7, at index 100 & 15 = 4.
        const LPCSTR block = MAKEINTRESOURCE((id >> 4) + 1);
        const std::span<const BYTE> bytes = kelm::res::FindResourceBytes(module, block, RT_STRING);
        if (!bytes.data()) return 0;
        kelm::res::FormatError error;
        const std::optional<std::string_view> text = kelm::res::ReadStringOfBlock(bytes, id & 15, &error);
        if (!text) {
            kTrace("string %u: %s", id, error.message.c_str());
            return FailWith(ERROR_INVALID_DATA, 0);
        }
        // A slot without text counts as an absent string, unlike the broken block above.
        if (text->empty()) return FailWith(ERROR_RESOURCE_NAME_NOT_FOUND, 0);
        // One byte is kept for the terminator, and a two-byte character is not split. With a
        // bufferSize of 4 and a text of two such characters, 3 bytes are available, 2 are copied
        // and 2 is returned.
        const size_t copied = kelm::platform::Cp932PrefixLength(*text, static_cast<size_t>(bufferSize) - 1);
        std::copy_n(text->data(), copied, buffer);
        buffer[copied] = '\0';
        // A bufferSize of 1 copies nothing and returns 0; the cleared error tells this apart from
        // a failure.
        SetLastError(ERROR_SUCCESS);
        return static_cast<int>(copied);
    });
}

HMENU LoadMenuA(HMODULE module, LPCSTR name) noexcept
{
    return NoThrow<HMENU>(nullptr, [&]() -> HMENU {
        const std::span<const BYTE> bytes = kelm::res::FindResourceBytes(module, name, RT_MENU);
        if (!bytes.data()) return nullptr;
        kelm::res::FormatError error;
        const auto items = kelm::res::ReadMenu(bytes, &error);
        if (!items) {
            kTrace("%s: %s", DescribeResource(name, RT_MENU).c_str(), error.message.c_str());
            return FailWith(ERROR_INVALID_DATA, HMENU{nullptr});
        }
        // Each call builds a new menu, which the caller owns, unlike the shared accelerator
        // tables.
        return kelm::res::BuildMenu(*items);
    });
}

HBITMAP LoadBitmapA(HMODULE module, LPCSTR name) noexcept
{
    return NoThrow<HBITMAP>(nullptr, [&]() -> HBITMAP {
        const std::span<const BYTE> bytes = kelm::res::FindResourceBytes(module, name, RT_BITMAP);
        if (!bytes.data()) return nullptr;
        kelm::res::FormatError error;
        const auto bitmap = kelm::res::ReadBitmap(bytes, &error);
        if (!bitmap) {
            kTrace("%s: %s", DescribeResource(name, RT_BITMAP).c_str(), error.message.c_str());
            return FailWith(ERROR_INVALID_DATA, HBITMAP{nullptr});
        }
        return kelm::canvas::CreateBitmapFromRows(bitmap->width, bitmap->height, bitmap->bitCount, bitmap->palette,
                                                  bitmap->pixels);
    });
}

HACCEL LoadAcceleratorsA(HMODULE module, LPCSTR name) noexcept
{
    return NoThrow<HACCEL>(nullptr, [&]() -> HACCEL {
        const KvrResource* entry = FindEntry(module, name, RT_ACCELERATOR);
        if (!entry) return nullptr;
        AcceleratorTables& tables = Accelerators();
        // Held from the search to the insertion, so two threads loading the same resource cannot
        // create two handles for it.
        std::lock_guard<std::mutex> guard(tables.lock);
        if (auto found = tables.byResource.find(entry); found != tables.byResource.end()) return found->second;
        kelm::res::FormatError error;
        const auto parsed = kelm::res::ReadAccelerators(std::span<const BYTE>(entry->data, entry->size), &error);
        if (!parsed) {
            kTrace("%s: %s", DescribeResource(name, RT_ACCELERATOR).c_str(), error.message.c_str());
            return FailWith(ERROR_INVALID_DATA, HACCEL{nullptr});
        }
        std::vector<ACCEL> accels;
        for (const kelm::res::AcceleratorEntry& e : *parsed) accels.push_back(ACCEL{e.flags, e.key, e.command});
        // The handle is a number and not an address, so CopyAcceleratorTableA can refuse an
        // unknown one by a map search without dereferencing it.
        const uintptr_t number = kelm::platform::NewHandleNumber();
        // Stored before byResource: if the second insertion throws, no resource is left pointing
        // to a handle without a table.
        tables.byHandle.emplace(number, std::move(accels));
        const HACCEL handle = reinterpret_cast<HACCEL>(number);
        tables.byResource.emplace(entry, handle);
        return handle;
    });
}

int CopyAcceleratorTableA(HACCEL table, LPACCEL entries, int count) noexcept
{
    AcceleratorTables& tables = Accelerators();
    std::lock_guard<std::mutex> guard(tables.lock);
    const auto found = tables.byHandle.find(reinterpret_cast<uintptr_t>(table));
    if (found == tables.byHandle.end()) return FailWith(ERROR_INVALID_ACCEL_HANDLE, 0);
    const std::vector<ACCEL>& accels = found->second;
    // A null buffer asks for the number of entries, whatever count says.
    if (!entries) return static_cast<int>(accels.size());
    // A negative count is raised to 0 before the cast, which would otherwise turn -1 into a huge
    // size and copy the whole table.
    const size_t copied = std::min(accels.size(), static_cast<size_t>(std::max(count, 0)));
    std::copy_n(accels.begin(), copied, entries);
    return static_cast<int>(copied);
}

HINSTANCE AfxGetResourceHandle() noexcept
{
    std::lock_guard<std::mutex> guard(g_resourceHandleLock);
    return g_resourceHandle ? g_resourceHandle : GetModuleHandleA(nullptr);
}

void AfxSetResourceHandle(HINSTANCE module) noexcept
{
    std::lock_guard<std::mutex> guard(g_resourceHandleLock);
    // Stored without a check, so a bad handle only shows at the next lookup. Null goes back to the
    // program.
    g_resourceHandle = module;
}

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) noexcept
{
    return NoThrow<DWORD>(0, [&]() -> DWORD {
        if (handle) *handle = 0;
        // A failed lookup yields an empty span and so a size of 0.
        return static_cast<DWORD>(VersionBlockOf(path).size());
    });
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD length, LPVOID data) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!data) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        const std::span<const BYTE> block = VersionBlockOf(path);
        if (!block.data()) return FALSE;
        // Tested before the copy, so a short buffer is left untouched.
        if (block.size() > length) return FailWith(ERROR_INSUFFICIENT_BUFFER, FALSE);
        std::copy(block.begin(), block.end(), static_cast<BYTE*>(data));
        return TRUE;
    });
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!block || !subBlock || !value) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        const auto* bytes = static_cast<const BYTE*>(block);
        // The call receives no size, so the block's first field gives it. The caller must pass a
        // whole block as filled by GetFileVersionInfoA, where VersionBlockOf has checked that
        // field against the real size.
        const std::span<const BYTE> whole(bytes, kelm::platform::LoadLe16(bytes));
        const auto found = kelm::res::FindVersionValue(whole, subBlock);
        // A value of zero size counts as not found. A found one is returned as a pointer into the
        // caller's block, valid only as long as that buffer.
        if (!found || found->size == 0) return FailWith(ERROR_RESOURCE_TYPE_NOT_FOUND, FALSE);
        *value = const_cast<BYTE*>(bytes + found->offset);
        if (length) *length = static_cast<UINT>(found->size);
        return TRUE;
    });
}
