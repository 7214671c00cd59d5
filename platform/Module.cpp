#include "platform/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/CodePage.h"
#include "platform/KernelObject.h"
#include "platform/NoThrow.h"
#include "platform/PosixError.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

using kelm::platform::FailWith;
using kelm::platform::NoThrow;

namespace {

struct LoadedModule {
    void* library = nullptr;     // our one dlopen reference
    link_map* map = nullptr;     // identifies the object that defines a symbol
    std::string path;            // CP932, absolute
    unsigned loads = 0;
};

struct ModuleTable {
    std::mutex lock;
    std::map<uintptr_t, LoadedModule> modules;
    std::optional<std::string> programFolder;  // ScopedProgramPath, CP932
};

ModuleTable& Table()
{
    static ModuleTable* table = new ModuleTable;  // never destroyed: threads may outlive main
    return *table;
}

/// The program itself: its number, its dlopen(nullptr) handle and its link map.
struct Program {
    uintptr_t number = kelm::platform::NewHandleNumber();
    void* library = ::dlopen(nullptr, RTLD_NOW);
    link_map* map = nullptr;
    Program()
    {
        if (library) ::dlinfo(library, RTLD_DI_LINKMAP, &map);
    }
};

const Program& TheProgram()
{
    static const Program* program = new Program;
    return *program;
}

HMODULE AsModule(uintptr_t number) { return reinterpret_cast<HMODULE>(number); }
uintptr_t NumberOf(HMODULE module) { return reinterpret_cast<uintptr_t>(module); }

std::string RealProgramPath()
{
    std::vector<char> path(4096);
    ssize_t length = 0;
    while ((length = ::readlink("/proc/self/exe", path.data(), path.size())) == static_cast<ssize_t>(path.size()))
        path.resize(path.size() * 2);
    if (length < 0) return {};
    return kelm::platform::Utf8ToCp932(std::string_view(path.data(), static_cast<size_t>(length)));
}

/// The program's CP932 path, under an armed ScopedProgramPath in its folder.
std::string ProgramPath()
{
    std::string real = RealProgramPath();
    ModuleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (!table.programFolder) return real;
    return kelm::platform::JoinPath(*table.programFolder, kelm::platform::NameOfPath(real));
}

/// The absolute Linux path to open for a CP932 library path, or empty with the last error
/// set when the path cannot be converted.
std::string SystemLibraryPath(const std::string& cp932)
{
    std::string utf8;
    if (!kelm::platform::ToSystemPath(cp932.c_str(), utf8)) return {};
    return std::filesystem::absolute(utf8).lexically_normal().string();
}

/// True when `address` lies in the program itself rather than in a library.
bool InProgram(const void* address)
{
    Dl_info info;
    link_map* owner = nullptr;
    return address && ::dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) &&
           owner == TheProgram().map;
}

/// The CP932 files a bare name may mean, in the order they are tried (design note 5): in
/// the folder of the module whose code called the loader (a plug-in's neighbours), then in
/// the program's folder; in each the name as given, then its Linux module name.
std::vector<std::string> BareNameCandidates(const std::string& name, const void* caller)
{
    std::vector<std::string> names{name};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) names.push_back(name + ".so");
    else if (kelm::platform::EqualsNoCase(std::string_view(name).substr(dot), ".dll"))
        names.push_back(name.substr(0, dot) + ".so");

    std::vector<std::string> folders;
    if (!InProgram(caller))
        if (std::string own = kelm::platform::FolderOfCodeAt(caller); !own.empty()) folders.push_back(std::move(own));
    folders.push_back(std::string(kelm::platform::FolderOfPath(ProgramPath())));

    std::vector<std::string> files;
    for (const std::string& folder : folders)
        for (const std::string& file : names) files.push_back(kelm::platform::JoinPath(folder, file));
    return files;
}

/// The Win32 code for a library dlopen refused although its file looked right: judged from
/// the loader's message (a missing dependency, a missing symbol, else a bad format).
DWORD LoadFailure(const char* loaderMessage)
{
    if (loaderMessage) {
        if (std::strstr(loaderMessage, "undefined symbol")) return ERROR_PROC_NOT_FOUND;
        if (std::strstr(loaderMessage, "cannot open shared object file")) return ERROR_MOD_NOT_FOUND;
    }
    return ERROR_BAD_EXE_FORMAT;
}

/// Checks the file before it is handed to dlopen, which would block on a FIFO: ERROR_SUCCESS
/// for a regular file.
DWORD CheckLibraryFile(const std::string& file)
{
    struct stat status;
    if (::stat(file.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR ? ERROR_MOD_NOT_FOUND : kelm::platform::ErrorFromErrno(errno);
    return S_ISREG(status.st_mode) ? ERROR_SUCCESS : ERROR_BAD_EXE_FORMAT;
}

/// Finds the entry of a loaded module; null when the number is none (a freed or forged one).
LoadedModule* FindLoaded(ModuleTable& table, HMODULE module)
{
    auto it = table.modules.find(NumberOf(module));
    return it == table.modules.end() ? nullptr : &it->second;
}


/// LoadLibraryA for the code at `caller`, whose folder a bare name is looked for in first.
HMODULE LoadLibraryFrom(LPCSTR path, const void* caller) noexcept
{
    return NoThrow<HMODULE>(nullptr, [&]() -> HMODULE {
        if (!path || !*path) return FailWith(ERROR_INVALID_PARAMETER, HMODULE{nullptr});
        const std::string given = path;
        const bool bare = kelm::platform::FindLastPathSeparator(given) == std::string_view::npos;
        // The first candidate that exists is the one loaded (or refused for what it is).
        std::string file;
        DWORD refused = ERROR_MOD_NOT_FOUND;
        for (const std::string& candidate : bare ? BareNameCandidates(given, caller) : std::vector<std::string>{given}) {
            file = SystemLibraryPath(candidate);
            if (file.empty()) return nullptr;
            refused = CheckLibraryFile(file);
            if (refused != ERROR_MOD_NOT_FOUND) break;
        }
        if (refused != ERROR_SUCCESS) {
            kelm::platform::TraceFormat("LoadLibraryA: %s: %s", path,
                                        refused == ERROR_MOD_NOT_FOUND ? "no such file" : "not a file");
            return FailWith(refused, HMODULE{nullptr});
        }
        // dlopen runs the library's initialisers, which may load in turn: never under our lock.
        void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* message = ::dlerror();
            kelm::platform::TraceFormat("LoadLibraryA: %s", kelm::platform::Utf8ToCp932(message ? message : path).c_str());
            return FailWith(LoadFailure(message), HMODULE{nullptr});
        }
        link_map* map = nullptr;
        ::dlinfo(library, RTLD_DI_LINKMAP, &map);

        ModuleTable& table = Table();
        std::unique_lock<std::mutex> guard(table.lock);
        for (auto& [number, loaded] : table.modules) {
            if (loaded.library != library) continue;
            ++loaded.loads;
            guard.unlock();
            ::dlclose(library);  // the entry keeps its own reference
            return AsModule(number);
        }
        const uintptr_t number = kelm::platform::NewHandleNumber();
        table.modules.emplace(number, LoadedModule{library, map, kelm::platform::Utf8ToCp932(file), 1});
        return AsModule(number);
    });
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR path) noexcept { return LoadLibraryFrom(path, __builtin_return_address(0)); }

HMODULE AfxLoadLibrary(LPCSTR path) noexcept { return LoadLibraryFrom(path, __builtin_return_address(0)); }

BOOL FreeLibrary(HMODULE module) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (module && NumberOf(module) == TheProgram().number) return TRUE;
        void* unload = nullptr;
        {
            ModuleTable& table = Table();
            std::lock_guard<std::mutex> guard(table.lock);
            LoadedModule* loaded = FindLoaded(table, module);
            if (!loaded) return FailWith(ERROR_INVALID_HANDLE, FALSE);
            if (--loaded->loads == 0) {
                unload = loaded->library;
                table.modules.erase(NumberOf(module));
            }
        }
        if (unload) ::dlclose(unload);  // finalisers run outside our lock, as initialisers do
        return TRUE;
    });
}

BOOL AfxFreeLibrary(HMODULE module) noexcept { return FreeLibrary(module); }

FARPROC GetProcAddress(HMODULE module, LPCSTR name) noexcept
{
    return NoThrow<FARPROC>(nullptr, [&]() -> FARPROC {
        const Program& program = TheProgram();
        ModuleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);  // held so the library is not closed under dlsym
        void* library = nullptr;
        link_map* map = nullptr;
        if (module && NumberOf(module) == program.number) {
            library = program.library;
            map = program.map;
        } else if (const LoadedModule* loaded = FindLoaded(table, module)) {
            library = loaded->library;
            map = loaded->map;
        } else {
            return FailWith(ERROR_INVALID_HANDLE, FARPROC{nullptr});
        }
        if (reinterpret_cast<uintptr_t>(name) < 0x10000 || !library)
            return FailWith(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
        void* address = ::dlsym(library, name);
        if (!address) return FailWith(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
        // dlsym also searches the library's dependencies; only its own definitions count.
        Dl_info info;
        link_map* owner = nullptr;
        if (!::dladdr1(address, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) || owner != map)
            return FailWith(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
        return reinterpret_cast<FARPROC>(address);
    });
}

HMODULE GetModuleHandleA(LPCSTR name) noexcept
{
    return NoThrow<HMODULE>(nullptr, [&]() -> HMODULE {
        if (!name) return AsModule(TheProgram().number);
        ModuleTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        for (const auto& [number, loaded] : table.modules) {
            if (kelm::platform::EqualsNoCase(loaded.path, name) ||
                kelm::platform::EqualsNoCase(kelm::platform::NameOfPath(loaded.path), name))
                return AsModule(number);
        }
        return FailWith(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
    });
}

BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!module) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        *module = nullptr;
        if (flags & ~(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT))
            return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        HMODULE found = nullptr;
        if (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) {
            Dl_info info;
            link_map* owner = nullptr;
            if (!nameOrAddress || !::dladdr1(nameOrAddress, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) ||
                !owner)
                return FailWith(ERROR_MOD_NOT_FOUND, FALSE);
            if (owner == TheProgram().map) {
                found = AsModule(TheProgram().number);
            } else {
                ModuleTable& table = Table();
                std::lock_guard<std::mutex> guard(table.lock);
                for (const auto& [number, loaded] : table.modules)
                    if (loaded.map == owner) found = AsModule(number);
            }
            if (!found) return FailWith(ERROR_MOD_NOT_FOUND, FALSE);
        } else {
            found = GetModuleHandleA(nameOrAddress);
            if (!found) return FALSE;
        }
        if (!(flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT)) {
            ModuleTable& table = Table();
            std::lock_guard<std::mutex> guard(table.lock);
            if (LoadedModule* loaded = FindLoaded(table, found)) ++loaded->loads;
        }
        *module = found;
        return TRUE;
    });
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD bufferLength) noexcept
{
    return NoThrow<DWORD>(0, [&]() -> DWORD {
        std::string path;
        if (!module || NumberOf(module) == TheProgram().number) {
            path = ProgramPath();
            if (path.empty()) return FailWith(ERROR_MOD_NOT_FOUND, DWORD{0});
        } else {
            ModuleTable& table = Table();
            std::lock_guard<std::mutex> guard(table.lock);
            const LoadedModule* loaded = FindLoaded(table, module);
            if (!loaded) return FailWith(ERROR_INVALID_HANDLE, DWORD{0});
            path = loaded->path;
        }
        if (!buffer || bufferLength == 0) return FailWith(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
        // A short buffer gets whole characters only, so no lead byte is left without its trail.
        const size_t kept = kelm::platform::Cp932PrefixLength(path, bufferLength - 1);
        std::memcpy(buffer, path.data(), kept);
        buffer[kept] = '\0';
        if (kept < path.size()) return FailWith(ERROR_INSUFFICIENT_BUFFER, bufferLength);
        return static_cast<DWORD>(kept);
    });
}

namespace kelm::platform {

ScopedProgramPath::ScopedProgramPath(const std::string& folder)
{
    ModuleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    table.programFolder = folder;
}

ScopedProgramPath::~ScopedProgramPath()
{
    ModuleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    table.programFolder.reset();
}

HMODULE ModuleOfCodeAt(const void* address) noexcept
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(address), &module);
    return module;
}

std::string FolderOfCodeAt(const void* address)
{
    Dl_info info;
    if (!address || !::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
    std::error_code error;
    const std::filesystem::path path = std::filesystem::canonical(info.dli_fname, error);
    if (error) return {};
    bool ok = false;
    const std::string cp932 = Utf8ToCp932(path.parent_path().string() + "/", &ok);
    return ok ? cp932 : std::string();
}

}  // namespace kelm::platform
