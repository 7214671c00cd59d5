// The open and save dialogs' record and flags. The program's own file dialog
// (app/speakui/CSpeakFileDialog.h) takes its caller's wishes in this record, as callers of
// the system's dialogs fill it; there is no system dialog behind it.
#pragma once

#include "platform/ui/WinUser.h"

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_ENABLEHOOK 0x00000020u
#define OFN_ALLOWMULTISELECT 0x00000200u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_EXPLORER 0x00080000u
#define OFN_ENABLESIZING 0x00800000u

// Control ids of an open or save dialog's form, by the names callers know them by: the
// read-only box, the file types and folder lists, the list's host and the name edit.
#define chx1 0x0410
#define cmb1 0x0470
#define cmb2 0x0471
#define lst2 0x0461
#define edt1 0x0480

/// What the caller wants of an open or save dialog, and what it chose. Texts are CP932.
/// lpstrFilter: pairs of description and patterns ("*.wav;*.mp3"), each ending in a NUL,
/// the list in a second NUL. lpstrFile: the initial name in, the chosen path out (with
/// multiple selection: the folder, then each name, each ending in a NUL, the list in a
/// second NUL); nMaxFile bytes. nFileOffset and nFileExtension: byte offsets of the name
/// and of its extension (after the ".") in lpstrFile. dwReserved: 1 open, 0 save.
struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;  ///< 1-based entry of lpstrFilter
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;  ///< the chosen name without its folder, when given
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;  ///< null: the dialog's own title
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;  ///< without the "."; added to a name that has no extension
    LPARAM lCustData;
    void* lpfnHook;
    LPCSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};
typedef OPENFILENAMEA OPENFILENAME;
typedef OPENFILENAMEA* LPOPENFILENAMEA;

/// A place in a walk over a collection (GetStartPosition, GetNextPathName); null at the end.
struct PositionTag;
typedef PositionTag* POSITION;
