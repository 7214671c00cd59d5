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

/* AddVmDict (stdcall): adds `word` with `entry` ("pos byte, accent digit, reading" joined
 * by "|") to the target dictionary, or replaces its line: 1 done; 0 no room even after a
 * split (or the index is full); -1 bad input (a headword empty or holding a space or a
 * control byte, an entry holding a line feed, a line over 2,047 bytes) or a target that
 * cannot be written; -2 another program holds the store (told in a message box), the
 * rewrite failed ("WriteError"), or the dictionary stayed locked for 5 s. */
int AddVmDict(const char* word, const char* entry);
/* SetAddDict (stdcall): the dictionary AddVmDict writes to (1, VC2.DIC, at load). */
void SetAddDict(int dict);
/* DelVmDict (stdcall): deletes `word` (a null or empty reading), or its reading `reading`
 * (first byte 0xFF: an empty reading) matching `pos` and `accent` (0 matches any), from
 * dictionary 0 (selector 0) or the first user dictionary holding it: 1, -1 nothing
 * matched, -2 the dictionary stayed locked. */
int DelVmDict(const char* word, const char* reading, int pos, int accent, int selector);
/* DelVmUserDict (_DelVmUserDict@20): deletes `word`'s line from user dictionary `dict`
 * (1-9) when `pos` is 0 or one of its readings has that part of speech and `accent` (0
 * any): 1, -1 (also for dictionary 0), -2. `unused` is not read. */
int DelVmUserDict(const char* word, const char* unused, int pos, int accent, int dict);
/* UDictGetWord (_UDictGetWord@24): reading `number` (from 0; past the last, the last) of
 * `word` in dictionary `dict` into `reading` (at least 2,048 bytes), its part-of-speech
 * code and accent; returns the number of readings, -1 when the word is not there. */
int UDictGetWord(const char* word, char* reading, int* pos, int* accent, int number, int dict);
/* UDictGetList (_UDictGetList@12): the headword of line `line` (from 0, in order) of user
 * dictionary `dict` (1-9) into `headword` (at least 2,048 bytes): 0, or -1 past the end,
 * for dictionary 0 or one not mapped. */
int UDictGetList(char* headword, int dict, int line);

/* VMIsHankaku (cdecl): the half-width form of the first character of `text` into `out` (at
 * least 3 bytes, zero-terminated; empty when it has none) and its kind into `kind`: the
 * character class (1 space, 2 hiragana, 3 katakana, 4 symbol, 5 digit, 6 Latin letter, 7
 * Greek/Cyrillic, 8 other), and for a single byte by its form: digit 5, letter 6,
 * half-width katakana 3, else 4. Returns the bytes taken (2 for a double-byte character
 * without a form, 1 for a single byte without one). */
int VMIsHankaku(const char* text, char* out, int* kind);
/* VMConvertHankaku (cdecl): the half-width forms of the characters of `text` of the classes
 * 0-6 into `out` (at least strlen(text) + 1 bytes); other characters are left out. */
void VMConvertHankaku(const char* text, char* out);
/* VMSetTagRegistration: whether "＜登録：...＞" in a text adds its word to VC2.DIC (nonzero,
 * the setting at load) or only reads as nothing (0). For this whole process: a program
 * reading texts it does not trust (web pages) turns it off. Not a Windows export. */
void VMSetTagRegistration(int on);

/* The conversion. One conversion at a time per process: the analysis keeps library-wide
 * state that every call overwrites (callers serialise). The digit-by-digit and romaji
 * switches stay as set, by a call or by a control word of a text, for later conversions;
 * a literal passage a text leaves open ends with its conversion. */

/* VMQUOLIBVersion (cdecl): 0x0240 (576). */
int VMQUOLIBVersion(void);
/* VMConvert (stdcall): converts `text` from its start up to one sentence end into the
 * reading string `out` (at least 241 bytes: at most 240 and the zero): half-width katakana
 * with the marks of the driver's reading strings. Returns the bytes of `text` consumed;
 * call again on the rest. 0 for an empty text (empty output) and for a null text or
 * output (nothing written). Every call on text consumes at least one character. */
int VMConvert(const char* text, char* out);
/* VMfConvert (stdcall): one chunk of the whole text (a sentence's first phrase group at
 * most), as VMConvert otherwise. */
int VMfConvert(const char* text, char* out);
/* VMtConvert, VMnConvert (stdcall): the raw analysis of one chunk: `groups` (at least 512
 * bytes) gets the groups "(" reading ")" joined into phrases (VMtConvert) or as the pass
 * wrote them (VMnConvert), `table` (1,080 bytes) the 30 segment records of nine
 * little-endian 32-bit fields (source length, group length, state, stem length, mark count,
 * word flags, kind, candidates, candidate in use), the joined ones for VMtConvert. Returns
 * the bytes consumed; 0 and nothing written for a null argument. */
int VMtConvert(const char* text, char* groups, void* table);
int VMnConvert(const char* text, char* groups, void* table);
/* VMConvert_N (_VMConvert_NX@8's sibling _VMConvert_N@8): VMConvert, then the output made
 * plain kana (its first 32 bytes: kana and voicing marks only, long marks as vowels). */
int VMConvert_N(const char* text, char* out);
/* VMConvert_NX (_VMConvert_NX@8): a new string holding the plain kana of VMConvert's
 * reading of `text`, then of up to three of its words of 3 bytes or more (when it has more
 * than one), then "=" and `key` (or `text` when the key is null or empty). Allocated with
 * LocalAlloc(LPTR, ...): the caller frees it with LocalFree. Null for a null text or when
 * there is no memory. */
char* VMConvert_NX(const char* text, const char* key);
/* VMTobashiYomi, VMTobashiYomiEx (stdcall): the skip reading of the first chunk of `text`:
 * `readings` (at least 241 bytes) gets the reading string of the words the selection mask
 * picks, `surfaces` (at least 241 bytes) their text separated by spaces, whole words only.
 * The mask's bits pick word classes: 0x01 verbs, 0x02 particles and auxiliaries, 0x04
 * adjectival nouns, 0x08 adjectives, 0x10 suru-nouns, 0x20 nouns, 0x400 spelled words,
 * 0x800 unknown characters and kana runs; words beginning with a space, kana, a symbol or
 * a Greek, Cyrillic or box-drawing character are never picked. VMTobashiYomi sets the mask
 * to 0x71 (verbs and nouns), VMTobashiYomiEx to `mask`; it stays for the process. Returns
 * the bytes analysed; 0 and nothing written for a null argument. */
int VMTobashiYomi(const char* text, char* readings, char* surfaces);
int VMTobashiYomiEx(const char* text, char* readings, char* surfaces, int mask);
/* VMConvertFj (_VMConvertFj@8): VMConvert's reading of `text` as the driver's front step
 * passes it on: setting tokens turned into a letter-digit prefix in front of the text after
 * them (a space between runs), each run rewritten (nasal g "ﾞ&", phrase slashes, pause and
 * accent marks). `out` at least 241 bytes. Returns the bytes consumed, as VMConvert. */
int VMConvertFj(const char* text, char* out);
/* VMGetBouYomi (cdecl): 1 while numbers are read digit by digit, else 0. VMSetBouYomi
 * (stdcall): nonzero turns it on; returns the value given. */
int VMGetBouYomi(void);
int VMSetBouYomi(int value);
/* VMSetRomajiMode, VMSetRomajiMojisu (_VMSetRomajiMode@4, _VMSetRomajiMojisu@4): the romaji
 * mode (0 at load) and the letters a Latin run needs before it is read as romaji (3). */
void VMSetRomajiMode(int mode);
void VMSetRomajiMojisu(int count);

/* The front: settings, opening the dictionaries and a synthesis port with the user's voice,
 * speaking, and the dialogs. The settings live under the current user's registry key
 * "Software\Marbeck\Vellora\VELLORA"; the installation's folder under the machine's
 * "Software\Marbeck\Vellora" is only read. All stdcall on Windows, those without
 * arguments cdecl. The front's state is per process: call it from one thread. */

/* OnseiDictPath: the dictionary folder for the next open; a null folder or one of 260
 * bytes or more is refused (nothing stored). */
void OnseiDictPath(const char* folder);
/* OnseiGetRegiInt: the REG_DWORD value `name` of the settings key, or `fallback` when the
 * key or value is missing or of another type. OnseiSetRegiInt: creates the key when
 * missing and sets the value; 0, or the error of the creation or of the set (a failed set
 * is never reported as success). */
int OnseiGetRegiInt(const char* name, int fallback);
int OnseiSetRegiInt(const char* name, int value);
/* OnseiGetRegiStr: copies `fallback` into `out` (at most `size` bytes with the zero), then
 * the REG_SZ value over it; 1 when read, 0 when the key or value is missing, of another
 * type or longer than `size`. OnseiSetRegiStr: as OnseiSetRegiInt, the text with its zero. */
int OnseiGetRegiStr(const char* name, const char* fallback, char* out, int size);
int OnseiSetRegiStr(const char* name, const char* text);
/* OnseiGetRegiDictPath: the saved dictionary folder ("辞書パス", empty when absent) into
 * `out` (260 bytes) without one final separator; 0 when the settings key is missing, else
 * 1. OnseiSetRegiDictPath: saves it, as OnseiSetRegiStr (a folder of 260 bytes or more is
 * refused with ERROR_INVALID_PARAMETER). */
int OnseiGetRegiDictPath(char* out);
int OnseiSetRegiDictPath(const char* folder);

/* OnseiOpenEx: opens the dictionaries (the folder set by OnseiDictPath; else the current
 * folder, the user's saved folder, the installation's folder (then saved as the user's),
 * else a folder chooser, then saved) and a synthesis port for `window` with the voice
 * saved for the selected slot. The port, or 0 after a message box ("quodrv32.dll").
 * Every open that finds the dictionaries leaves one open of the store (VMDictSet) that
 * this caller must close with VMDictClose: OnseiClose closes only the port.
 * OnseiOpen: OnseiOpenEx(null). OnseiClose: closes the port (the driver's result). */
int OnseiOpenEx(void* window);
int OnseiOpen(void);
int OnseiClose(int port);
/* OnseiHenkan: VMfConvert; 0 for a null text or output. OnseiSpeak: speaks a reading
 * string on the port (the driver's result; 0 for port 0). */
int OnseiHenkan(const char* text, char* out);
int OnseiSpeak(int port, const char* reading);
/* Speak: opens, speaks `text` chunk by chunk and closes the port and the store's opens it
 * made; the result of closing the port, 0 when nothing could be opened or the text is
 * null. An empty text opens and closes a port and says nothing. */
int Speak(const char* text);
/* OnseiDictDialog: opens, runs the user dictionary editor owned by the active window and
 * closes again (port and store); 1, or 0 when nothing could be opened. OnseiSetteiDialog:
 * opens, lets the user edit the voice in the driver's voice settings dialog, saves it for
 * the slot and closes again; the dialog's result (0 OK, 1 Cancel), 0 when nothing could be
 * opened or the driver has no such dialog. */
int OnseiDictDialog(void);
int OnseiSetteiDialog(void);
/* VMDictPath: the dictionary folder chooser ("辞書パスの設定", files v?1.dic, case ignored),
 * starting in `folder` (260 bytes); 0 with the chosen file's folder (without its last
 * separator) in `folder`, or -1 cancelled (`folder` unchanged). */
int VMDictPath(void* owner, char* folder);
/* VMDictEditEx: the user dictionary editor with `word` in its headword field; 1 after it
 * closed, 0 when another editor runs in any process (told in a message box) or no editor
 * is built in. VMDictEdit: VMDictEditEx(owner, ""). */
int VMDictEditEx(void* owner, const char* word);
int VMDictEdit(void* owner);

#ifdef __cplusplus
}
#endif

#endif
