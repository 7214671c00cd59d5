// Loadable modules: the plug-ins a program loads at run time by file name ("QvxSAPI4.qvx",
// "*.kvr" in its own folder), their entry points looked up by name, and how a program or a
// plug-in learns its own path.
//
// Design notes:
// (1) An HMODULE is a number of the layer's handle counter (platform/KernelObject.h), never
//     reused, so a freed or forged one is refused with ERROR_INVALID_HANDLE. Loading one
//     file again gives the same HMODULE and counts up; each FreeLibrary counts down and the
//     last one unloads the library (dlclose).
// (2) Libraries are opened with dlopen(RTLD_NOW | RTLD_LOCAL): every symbol is bound at load,
//     so a missing one fails the load instead of a later call, and one plug-in's names never
//     bind another's. The program and its plug-ins link the platform's shared libraries, so
//     they share one handle table, trace sink, window layer and registry: a plug-in may
//     signal an event or post to a window the program made.
// (3) GetProcAddress answers only names the module itself defines, as on Win32: a name that
//     dlsym finds in one of its dependencies (the platform's own calls, say) is
//     ERROR_PROC_NOT_FOUND. The binders rely on that to tell a missing entry point.
// (4) There is no DllMain: the layer gives a plug-in no load or unload hook, since work at
//     dlopen and dlclose time (starting COM, copying registry keys, joining a thread in a
//     static destructor) runs under the loader's lock and is fragile there. A plug-in sets
//     itself up at the first call of one of its entry points, and its host closes it
//     (VoiceClose, VoxentryClose) before FreeLibrary, so nothing of the plug-in runs when
//     it is unloaded. A plug-in that needs its own module finds it with GetModuleHandleExA
//     (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, an address of its own code).
// (5) Paths are CP932 like every path of the system. A bare name (no separator) is never
//     looked for on the library search path: first in the folder of the module whose code
//     calls the loader (when that is a library, not the program), then in the program's
//     folder; in each folder as given, then under its Linux module name, as Windows adds
//     ".dll" to a name without an extension: "ortdll" and "detalio2.dll" are found as
//     "ortdll.so" and "detalio2.so" beside the control that loads them. The calling module
//     is the one the call returns to (a call in tail position counts as its caller's).
//     The program's path comes from /proc/self/exe; tests move its folder with
//     ScopedProgramPath. A search for plug-ins (FindFirstFileA over "folder/*.kvr") lists
//     names in order, so "the first one that loads" is the same one on every run.
//
// All calls are thread-safe.
#pragma once

#include <string>

#include "platform/WinError.h"
#include "platform/WinTypes.h"

#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_BAD_EXE_FORMAT 193u

/// An entry point as GetProcAddress gives it: cast it to the entry's own type before calling.
/// (A function of no arguments returning nothing, which casts to any function type.)
typedef void(WINAPI* FARPROC)();

/// Loads a library (see design note 5 for bare names). Null on failure, with the last error:
/// ERROR_INVALID_PARAMETER for a null or empty path; ERROR_MOD_NOT_FOUND when the file or
/// a library it needs is missing; ERROR_BAD_EXE_FORMAT for a file that is no library of this
/// machine (a text, a program); ERROR_PROC_NOT_FOUND when a symbol it needs is defined
/// nowhere. The loader's own message is traced.
HMODULE LoadLibraryA(LPCSTR path) noexcept;
#define LoadLibrary LoadLibraryA
/// The framework's loader: the same as LoadLibraryA.
HMODULE AfxLoadLibrary(LPCSTR path) noexcept;

/// Counts one load down and unloads the library after the last; FALSE with
/// ERROR_INVALID_HANDLE for a module that is not loaded (freed, forged, null). The program's
/// own module is never unloaded (TRUE, nothing happens).
BOOL FreeLibrary(HMODULE module) noexcept;
/// The framework's form of FreeLibrary.
BOOL AfxFreeLibrary(HMODULE module) noexcept;

/// The address of a function or variable the module itself defines (design note 3). Null
/// with ERROR_PROC_NOT_FOUND when it defines no such name (also for an ordinal, a "name"
/// whose pointer value is below 0x10000), ERROR_INVALID_HANDLE for a module not loaded.
FARPROC GetProcAddress(HMODULE module, LPCSTR name) noexcept;

/// Null: the program's own module (never null). A name: the loaded module whose file name
/// (or whole path) it is, ASCII case ignored; null with ERROR_MOD_NOT_FOUND when none is.
HMODULE GetModuleHandleA(LPCSTR name) noexcept;
#define GetModuleHandle GetModuleHandleA

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002u
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004u
/// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS `nameOrAddress` is an address: the module
/// loaded by LoadLibraryA that holds it, or the program for an address of the program
/// itself; other addresses (a library neither is, the stack, the heap) give FALSE with
/// ERROR_MOD_NOT_FOUND. Without the flag it is a name, as for GetModuleHandleA. Unless
/// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT is given, a loaded module is counted up
/// once more, so the caller frees it. Other flags, or a null `module`, give
/// ERROR_INVALID_PARAMETER.
BOOL GetModuleHandleExA(DWORD flags, LPCSTR nameOrAddress, HMODULE* module) noexcept;
#define GetModuleHandleEx GetModuleHandleExA

/// The CP932 path of a loaded module (absolute, as it was loaded), or of the program for
/// null or the program's module. Returns the length without the NUL; a short buffer gets the
/// path cut at a character boundary and NUL-terminated, returns bufferLength and sets
/// ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_INVALID_HANDLE for a module not loaded.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD bufferLength) noexcept;
#define GetModuleFileName GetModuleFileNameA

namespace kelm::platform {

/// The CP932 folder (with its final "/") of the shared object or program whose code holds
/// `address`, however it was loaded (LoadLibraryA, dlopen, a program linking it); "" when
/// no loaded object holds it or its path has no CP932 form. Lets a library find files
/// installed beside it.
std::string FolderOfCodeAt(const void* address);

/// The module (shared object or program) whose code holds `address`, its count unchanged;
/// null when none does. A library passes one of its own functions to find its resources.
HMODULE ModuleOfCodeAt(const void* address) noexcept;

/// Test seam, inert unless armed: while it lives the program's path is `folder` (CP932,
/// existing) + "/" + the program's file name, so GetModuleFileNameA and the bare names of
/// LoadLibraryA see that folder as the program's. One at a time per process.
class ScopedProgramPath {
public:
    explicit ScopedProgramPath(const std::string& folder);
    ~ScopedProgramPath();
    ScopedProgramPath(const ScopedProgramPath&) = delete;
    ScopedProgramPath& operator=(const ScopedProgramPath&) = delete;
};

}  // namespace kelm::platform
