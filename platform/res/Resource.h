// The resource loader: finding and reading the resources a program or a plug-in carries
// (platform/res/ResourceTable.h), strings, menus, bitmaps, accelerator tables and version
// blocks.
//
// Design notes:
// (1) Every call names its module; null is the program itself, never the "current
//     resource module". AfxGetResourceHandle/AfxSetResourceHandle keep the module that
//     dialogs and the framework take their templates from, and nothing else reads it: code
//     that needs a program string while a plug-in is the resource module still gets it.
// (2) A module without resources (no KvrResourceTable) gives ERROR_RESOURCE_DATA_NOT_FOUND;
//     an absent type ERROR_RESOURCE_TYPE_NOT_FOUND; an absent name
//     ERROR_RESOURCE_NAME_NOT_FOUND. Data that the readers of ResourceFormats.h refuse gives
//     ERROR_INVALID_DATA and a trace line naming the resource; nothing reads past its end.
// (3) HRSRC is the address of the table entry, HGLOBAL the address of the data: both stay
//     valid while the module is loaded, as on Win32, and need no freeing. An HRSRC that is no
//     entry of the named module's table is refused.
// (4) Texts stay CP932 bytes. LoadStringA returns the bytes it copied, cut before a
//     character that does not fit whole, so a caller that grows its buffer until "length +
//     2 < size" never takes a cut text for a whole one.
//
// All calls are thread-safe.
#pragma once

#include "platform/WinError.h"
#include "platform/WinTypes.h"
#include "platform/canvas/Gdi.h"
#include "platform/res/ResourceFormats.h"

#define ERROR_RESOURCE_DATA_NOT_FOUND 1812u
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#define ERROR_INVALID_MENU_HANDLE 1401u
#define ERROR_INVALID_ACCEL_HANDLE 1403u

typedef void* HRSRC;
typedef void* HGLOBAL;
typedef void* HACCEL;

#define MAKEINTRESOURCEA(id) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(id))))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(name) ((reinterpret_cast<ULONG_PTR>(name) >> 16) == 0)

#define RT_BITMAP MAKEINTRESOURCE(KELM_RT_BITMAP)
#define RT_ICON MAKEINTRESOURCE(KELM_RT_ICON)
#define RT_MENU MAKEINTRESOURCE(KELM_RT_MENU)
#define RT_DIALOG MAKEINTRESOURCE(KELM_RT_DIALOG)
#define RT_STRING MAKEINTRESOURCE(KELM_RT_STRING)
#define RT_ACCELERATOR MAKEINTRESOURCE(KELM_RT_ACCELERATOR)
#define RT_RCDATA MAKEINTRESOURCE(KELM_RT_RCDATA)
#define RT_GROUP_ICON MAKEINTRESOURCE(KELM_RT_GROUP_ICON)
#define RT_VERSION MAKEINTRESOURCE(KELM_RT_VERSION)
#define RT_DLGINIT MAKEINTRESOURCE(KELM_RT_DLGINIT)
#define RT_TOOLBAR MAKEINTRESOURCE(KELM_RT_TOOLBAR)

/// A resource of the module (null: the program) by name and type, each a number
/// (MAKEINTRESOURCE) or a text ("#12" is the number 12; other names without ASCII case).
/// Null with the errors of design note 2 (ERROR_INVALID_HANDLE for a module not loaded).
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) noexcept;
#define FindResource FindResourceA
/// The resource's data handle; null with ERROR_INVALID_HANDLE for an HRSRC of no entry.
HGLOBAL LoadResource(HMODULE module, HRSRC resource) noexcept;
/// The resource's first byte (the handle itself).
LPVOID LockResource(HGLOBAL data) noexcept;
/// The resource's byte count; 0 with ERROR_INVALID_HANDLE for an HRSRC of no entry.
DWORD SizeofResource(HMODULE module, HRSRC resource) noexcept;

/// Copies string `id` into `buffer`, cut at a character boundary to bufferSize - 1 bytes,
/// and NUL-terminates it; returns the bytes copied. An absent string gives 0 and "" (with
/// ERROR_RESOURCE_NAME_NOT_FOUND); a null buffer or a size of 0 gives 0 and writes nothing.
int LoadStringA(HMODULE module, UINT id, LPSTR buffer, int bufferSize) noexcept;
#define LoadString LoadStringA

/// A new menu object built from menu resource `name` (each call gives its own); null with
/// the errors of design note 2. Destroy it with DestroyMenu (platform/res/Menu.h).
HMENU LoadMenuA(HMODULE module, LPCSTR name) noexcept;
#define LoadMenu LoadMenuA

/// A new bitmap (a canvas object, platform/canvas/Gdi.h) from bitmap resource `name`:
/// GetObjectA gives its size and depth and its bits. Null with the errors of design note 2;
/// ERROR_INVALID_DATA for a broken or compressed one. Delete it with DeleteObject.
HBITMAP LoadBitmapA(HMODULE module, LPCSTR name) noexcept;
#define LoadBitmap LoadBitmapA

/// One accelerator as LoadAcceleratorsA's table holds it.
struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};
typedef ACCEL* LPACCEL;
/// The accelerator table resource `name` as a table handle; loading one resource again gives
/// the same handle, as on Win32. Null with the errors of design note 2.
HACCEL LoadAcceleratorsA(HMODULE module, LPCSTR name) noexcept;
#define LoadAccelerators LoadAcceleratorsA
/// Copies up to `count` entries of the table (all when `entries` is null, count ignored);
/// returns the number copied, or the table's size for a null `entries`; 0 with
/// ERROR_INVALID_ACCEL_HANDLE for an unknown handle.
int CopyAcceleratorTableA(HACCEL table, LPACCEL entries, int count) noexcept;
#define CopyAcceleratorTable CopyAcceleratorTableA

/// The module dialogs and the framework take their resources from: the program until set.
HINSTANCE AfxGetResourceHandle() noexcept;
void AfxSetResourceHandle(HINSTANCE module) noexcept;

/// The fixed part of a version resource, as VerQueryValueA gives it for "\".
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
#define VS_FFI_SIGNATURE 0xFEEF04BDu

/// The size of the version block of a file that is the program or a loaded module (by
/// path, or by file name for a loaded module); 0 with ERROR_RESOURCE_TYPE_NOT_FOUND when it
/// has none, ERROR_FILE_NOT_FOUND for a file that is neither. `handle` is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) noexcept;
#define GetFileVersionInfoSize GetFileVersionInfoSizeA
/// Copies the version block (at most `length` bytes; FALSE with ERROR_INSUFFICIENT_BUFFER
/// when it does not fit).
BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD length, LPVOID data) noexcept;
#define GetFileVersionInfo GetFileVersionInfoA
/// A value of a block copied by GetFileVersionInfoA: "\" gives the VS_FIXEDFILEINFO,
/// "\StringFileInfo\<lang><codepage>\<name>" a text (length in bytes with its NUL),
/// "\VarFileInfo\Translation" the language pairs. The block's size is read from its first
/// field; FALSE for an absent value or a broken block.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length) noexcept;
#define VerQueryValue VerQueryValueA

namespace kelm::res {

/// The bytes of a resource (null module: the program), or an empty span with the errors of
/// design note 2. The span lives as long as the module is loaded.
std::span<const BYTE> FindResourceBytes(HMODULE module, LPCSTR name, LPCSTR type) noexcept;

}  // namespace kelm::res
