// The C interface of detalio2.so, the detailed-reading library the reading control loads:
// detailed readings of clauses, key echoes of typed characters and katakana readings of
// English words, from the word lists "Kanji.org" and "Eigo.org" beside it. Texts are
// NUL-terminated CP932. Called from one thread (the control's); nothing is locked.
//
// Output buffers belong to the caller and must hold the capacity stated for each call; a
// result that would not fit is cut at a character boundary and still NUL-terminated. For a
// text of up to 255 bytes (the most the input method hands the control) no result is cut,
// as long as no English reading in the list passes 255 bytes (detail words are cut at 64).
#pragma once

#include "platform/com/Com.h"
#include "platform/com/OleAuto.h"

/// Bytes the output of key_echo must hold (with the NUL).
#define DETALIO_KEY_ECHO_CAPACITY 256
/// Bytes the output of eigo_nameraka must hold (with the NUL).
#define DETALIO_WORD_CAPACITY 256
/// Bytes the output of detalio_c must hold (with the NUL).
#define DETALIO_READING_CAPACITY 20480

extern "C" {

/// Loads each word list not yet loaded from `folder` (a final separator optional). 0 when
/// this call loaded a list and both are loaded now; 1 otherwise (both loaded already, a
/// list missing or unreadable, no memory, folder + file name over 255 bytes, null folder).
/// A list that loaded stays loaded when the other fails.
int Load_detalio(const char* folder);
/// Frees both lists; returns 0.
int UnLoad_detalio(void);

/// The katakana reading of an English word into `out` (DETALIO_WORD_CAPACITY): 1 when the
/// list holds the word (any case), else 0 with `out` empty.
int eigo_nameraka(char* out, const char* word);
/// The reading as a new byte BSTR (empty when not found); the caller frees it.
BSTR eigo_nameraka_b(const char* word);

/// The key echo of a typed text into `out` (DETALIO_KEY_ECHO_CAPACITY): a text of more
/// than two bytes unchanged, else the name of its symbol or the detail word of its kanji.
void key_echo(char* out, const char* text);
/// The key echo as a new byte BSTR; the caller frees it.
BSTR key_echo_b(const char* text);

/// The detailed reading of a text as a new byte BSTR; the caller frees it. When neither
/// Load_detalio nor an earlier detailed reading has tried since the last UnLoad_detalio,
/// it first loads the lists from the library's own folder.
/// Texts of 65,535 bytes or more read as "".
BSTR detalio(const char* text);
/// The detailed reading into `out` (DETALIO_READING_CAPACITY).
void detalio_c(char* out, const char* text);

/// The library serves no COM class: CLASS_E_CLASSNOTAVAILABLE with *object null.
HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object);
/// S_OK: nothing holds the library.
HRESULT DllCanUnloadNow(void);
/// S_OK: there is nothing to register.
HRESULT DllRegisterServer(void);

}  // extern "C"
