// The open and save dialogs' record and flags, and the plain (not speaking) open and save
// dialogs over it. The program's own file dialog (app/speakui/CSpeakFileDialog.h) takes its
// caller's wishes in the same record; both list folders through platform/ui/FileListing.h.
//
// Design notes:
// (1) GetOpenFileNameA and GetSaveFileNameA run a modal dialog on the calling thread: the
//     folder (static stc1), the list (list box lst1: "[..]" for the folder above, then
//     the folders as "[name]", then the files of the chosen type), the name (edt1), the
//     types (cmb1), the read-only box (chx1, open without OFN_HIDEREADONLY only), OK and
//     Cancel. It starts in lpstrInitialDir, else the folder of lpstrFile's initial name,
//     else the current folder; the name edit holds that name without its folder.
// (2) Enter or a double click on a folder opens it; selecting a file puts its name in the
//     name edit; a typed name with "*" or "?" lists the files it matches instead of the
//     type's patterns (case ignored); a typed folder's name or path opens it. A folder that
//     cannot be listed shows nothing and a typed path still reaches any place.
// (3) OK: lpstrDefExt is added to a name without an extension; OFN_PATHMUSTEXIST refuses a
//     name whose folder does not exist, OFN_FILEMUSTEXIST (open) a file that does not,
//     each with a message box, the dialog staying open; OFN_OVERWRITEPROMPT (save) asks
//     before an existing file is chosen (No keeps the dialog open). The chosen path goes to
//     lpstrFile only when it fits in nMaxFile bytes with its NUL; otherwise the call gives
//     FALSE with FNERR_BUFFERTOOSMALL and the first two bytes of lpstrFile (when there are
//     two) hold the size needed, little-endian, as on Win32. nFileOffset, nFileExtension
//     (the NUL's offset without an extension), lpstrFileTitle (when it fits), nFilterIndex
//     and OFN_READONLY are set on success.
// (4) Cancel (Escape, closing the dialog) gives FALSE with CommDlgExtendedError 0; a bad
//     record gives FALSE with CDERR_STRUCTSIZE or CDERR_INITIALIZATION. The error is the
//     calling thread's last call's.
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

#define stc1 0x0440
#define lst1 0x0460

#define CDERR_STRUCTSIZE 0x0001u
#define CDERR_INITIALIZATION 0x0002u
#define CDERR_DIALOGFAILURE 0xFFFFu
#define FNERR_INVALIDFILENAME 0x3002u
#define FNERR_BUFFERTOOSMALL 0x3003u

/// The plain open dialog (design notes 1 to 4): TRUE when a file was chosen.
BOOL GetOpenFileNameA(LPOPENFILENAMEA record) noexcept;
#define GetOpenFileName GetOpenFileNameA
/// The plain save dialog (design notes 1 to 4): TRUE when a name was chosen.
BOOL GetSaveFileNameA(LPOPENFILENAMEA record) noexcept;
#define GetSaveFileName GetSaveFileNameA
/// Why the calling thread's last open or save dialog gave FALSE: 0 for a cancel.
DWORD CommDlgExtendedError() noexcept;

/// A place in a walk over a collection (GetStartPosition, GetNextPathName); null at the end.
struct PositionTag;
typedef PositionTag* POSITION;
