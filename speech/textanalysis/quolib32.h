/* The functions of the text analysis library libquolib32.so for other programs: the
 * dictionary store. Plain C, CP932 (Shift-JIS) strings, small integer results; nothing is
 * thrown across this boundary.
 *
 * Linux has one calling convention and an ELF name cannot hold "@", so the Windows names'
 * decorations are dropped: each function notes the Windows form it stands for. */
#ifndef KELM_SPEECH_QUOLIB32_H
#define KELM_SPEECH_QUOLIB32_H

#ifdef __cplusplus
extern "C" {
#endif

/* VMDictSet (stdcall): opens the dictionary store over the basic dictionary's folder
 * (VC1.DIC) and the user dictionaries' folder (VC2.DIC, KIGOU.DIC, further *.DIC). A null or
 * empty folder is the current one. Returns 1 opened, 2 already open in this process (only
 * counted: every success needs one VMDictClose), 0 VC1.DIC cannot be opened for reading or
 * a folder is 260 bytes or longer (nothing stored), -1 a dictionary cannot be mapped
 * (nothing left mapped or locked), -2 the store stayed busy in another process for 10 s.
 * While another process holds the store, its folders are used whatever is passed. */
int VMDictSet(const char* basicFolder, const char* userFolder);

/* VMDictClose (cdecl): closes one open of this process; the last close unmaps. Nothing
 * happens when the store is not open here, or while another process keeps it busy. */
void VMDictClose(void);

/* GetBasicDictPath, GetUserDictPath (stdcall): copy the folder in use, with its zero, into
 * `buffer` (at least 260 bytes); return the bytes copied (length + 1), 1 for an empty
 * folder (also while the store is not open), 0 for a null buffer. */
int GetBasicDictPath(char* buffer);
int GetUserDictPath(char* buffer);

/* UserDictEnable, UserDictDisable (stdcall): dictionary 0-9 is searched or not by this
 * process (0 is the basic dictionary); other numbers do nothing. GetUserDictEnabled
 * (stdcall): 0 enabled, 1 disabled, -1 for a number outside 0-9. */
void UserDictEnable(int dict);
void UserDictDisable(int dict);
int GetUserDictEnabled(int dict);

/* VMUserDictEnable, VMUserDictDisable, VMGetUserDictEnabled: the same, exported on Windows
 * as _VMUserDictEnable@4, _VMUserDictDisable@4 and _VMGetUserDictEnabled@4. */
void VMUserDictEnable(int dict);
void VMUserDictDisable(int dict);
int VMGetUserDictEnabled(int dict);

#ifdef __cplusplus
}
#endif

#endif
