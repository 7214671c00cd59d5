// The clipboard, process-local: edits cut, copy and paste through it as on Win32, with
// CF_TEXT (CP932 text ending in a NUL) in movable global memory. Nothing reaches the
// desktop's clipboard; the terminal front end may add that.
//
// Design notes:
// (1) One process-wide clipboard guarded by a lock. OpenClipboard takes it for the calling
//     thread until CloseClipboard; another thread's open fails (ERROR_ACCESS_DENIED) as on
//     Win32. EmptyClipboard and SetClipboardData need it open; GetClipboardData too.
// (2) SetClipboardData takes the memory: the clipboard frees it when emptied or replaced.
//     GetClipboardData's handle belongs to the clipboard: the caller locks and reads it
//     before closing, and never frees it.
// (3) Global memory handles are numbers of the layer's handle counter, never reused; a
//     freed or forged one is refused (null from GlobalLock, 0 from GlobalSize).
#pragma once

#include "platform/res/Resource.h"
#include "platform/ui/WinUser.h"

#define CF_TEXT 1u
#define ERROR_CLIPBOARD_NOT_OPEN 1418u
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

/// `bytes` of memory (zeroed); null for 0 bytes or when none is left.
HGLOBAL GlobalAlloc(UINT flags, size_t bytes) noexcept;
LPVOID GlobalLock(HGLOBAL memory) noexcept;
BOOL GlobalUnlock(HGLOBAL memory) noexcept;
size_t GlobalSize(HGLOBAL memory) noexcept;
/// Null when freed; the handle itself for one it does not know.
HGLOBAL GlobalFree(HGLOBAL memory) noexcept;

BOOL OpenClipboard(HWND owner) noexcept;
BOOL CloseClipboard() noexcept;
BOOL EmptyClipboard() noexcept;
/// Only CF_TEXT is kept; the clipboard owns `memory` from here (design note 2).
HANDLE SetClipboardData(UINT format, HANDLE memory) noexcept;
HANDLE GetClipboardData(UINT format) noexcept;
BOOL IsClipboardFormatAvailable(UINT format) noexcept;
