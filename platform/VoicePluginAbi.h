// The voice plug-in contract: the plain C entry points that "QvxSAPI4.qvx" exports and the
// program binds by name, the messages the plug-in posts back, and the limits of its queue.
// The binder and every voice plug-in (the real one and the recording test voice) compile
// this one header, so both sides agree on each entry's type.
//
// Design notes:
// (1) Every entry is extern "C" and takes the layer's pointer-sized handles: no window,
//     module or path is ever passed as a 32-bit number, so nothing is cut on a 64-bit
//     machine. The text-to-audio entries take their window, module and paths typed.
// (2) The binder treats every entry as optional: it looks each name up and falls back to a
//     fixed default when the plug-in lacks it. "VoiceComvert" is looked up under that
//     spelling and never called, so it has a name here and no type or definition.
// (3) Threads: the speaking entries may be called from any thread of the host; VoiceWait
//     only on the thread that called VoiceOpen. The text-to-audio entries run on the
//     caller's thread. Texts are NUL-terminated CP932, borrowed for the call only.
// (4) Messages are posted, never sent, so a window that is gone costs the plug-in nothing.
//     After VoiceClose returns, nothing is posted and no thread of the plug-in is left,
//     so the host may free the library at once.
#pragma once

#include "platform/Locale.h"
#include "platform/WinTypes.h"

static_assert(sizeof(HWND) == sizeof(void*), "a window handle must carry a whole pointer");
static_assert(sizeof(HMODULE) == sizeof(void*), "a module handle must carry a whole pointer");

/// The plug-in's file name in the program's folder.
constexpr const char kVoicePluginFileName[] = "QvxSAPI4.qvx";

/// Posted (wParam 0, lParam 0) to VoiceOpen's owner window when a text has been spoken; not
/// for a text that was stopped while further texts wait.
constexpr UINT kVoiceDoneMessage = 957;  // the value of MM_WOM_DONE
/// Posted to StartText2Audio's notify window; wParam is one of the three below.
constexpr UINT kText2AudioMessage = 0xBD0;  // WM_USER + 2000
/// wParam of kText2AudioMessage: the engine began writing audio into the file.
constexpr WPARAM kText2AudioStarted = 2000;
/// wParam of kText2AudioMessage: progress, lParam the percentage (0 to 100), once per line
/// handed over and 100 when no line is left.
constexpr WPARAM kText2AudioProgress = 2001;
/// wParam of kText2AudioMessage: the line handed over is spoken; answer with NextText2Audio.
constexpr WPARAM kText2AudioLineDone = 2002;

/// A text of this many bytes or more (without its NUL) is refused.
constexpr int kVoiceTextLimitBytes = 255;
/// At most this many texts wait in the queue (the one being spoken is not counted).
constexpr int kVoiceQueueTexts = 20;
/// The waiting texts, each counted with its NUL, take at most this many bytes.
constexpr int kVoiceQueueBytes = 2560;

/// Looked up under this spelling and never called; no plug-in exports it.
constexpr const char kVoiceComvertName[] = "VoiceComvert";

extern "C" {

/// Opens the voice; `owner` receives kVoiceDoneMessage. Non-zero when open.
int VoiceOpen(HWND owner);
/// Stops and closes the voice, closes the text-to-audio job (its file completed) and ends
/// the plug-in's threads; a second call does nothing.
/// The result means nothing.
int VoiceClose(void);
/// Queues a text: 1 queued; 0 refused (no voice, VoiceWait running, null, empty, one
/// blank, kVoiceTextLimitBytes or longer, queue full).
int VoiceAddTail(const char* text);
/// Clears the queue, stops the current text and queues `text`: 1 queued; 0 refused (no
/// voice, VoiceWait running, null, empty, too long: then nothing is cleared) and 0 for one
/// blank (cleared and stopped, nothing queued).
int VoiceInterrupt(const char* text);
/// Clears the queue and stops the current text. The result means nothing.
int VoiceStop(void);
/// 1 while a text is spoken or texts wait, else 0 (also without a voice).
int VoiceIsBusy(void);
/// Returns when every queued text has been spoken; texts offered meanwhile are refused.
/// Returns 0.
int VoiceWait(void);
/// The voice choice dialog for the guidance voice: 1 when the voice is open, else 0.
int VoiceSetting(HWND owner, HMODULE resources);
/// The number of texts waiting (0 without a voice).
int VoiceGetCount(void);
/// The voice's language; 0 without a voice.
LANGID VoiceGetLangID(void);

/// Picks the voice of text import: 0 chosen, -1 cancelled or no voice.
int OpenText2Audio(HWND owner, HMODULE resources, int speak);
/// Picks the voice of tape export: 0 chosen, -1 cancelled or no voice.
int OpenText2AudioTape(HWND owner, HMODULE resources, int speak);
/// Starts rendering the text file into the wave file (CP932 paths): 0 started; -1 no job or
/// no voice; -2 audio destination or file failure; -3 out of memory; -4 text file
/// unreadable; -5 notify sink not registered.
int StartText2Audio(HWND notify, const char* textPath, const char* wavePath);
/// Hands over the next line: 1 handed over, 0 none left, -1 no job.
int NextText2Audio(void);
/// Completes and closes the wave file: 0, or -1 without a job.
int CloseFileText2Audio(void);
/// Closes the job: 0.
int CloseText2Audio(void);

}  // extern "C"

/// The binder's pointer type of each entry.
typedef decltype(&VoiceOpen) PFN_VoiceOpen;
typedef decltype(&VoiceClose) PFN_VoiceClose;
typedef decltype(&VoiceAddTail) PFN_VoiceAddTail;
typedef decltype(&VoiceInterrupt) PFN_VoiceInterrupt;
typedef decltype(&VoiceStop) PFN_VoiceStop;
typedef decltype(&VoiceIsBusy) PFN_VoiceIsBusy;
typedef decltype(&VoiceWait) PFN_VoiceWait;
typedef decltype(&VoiceSetting) PFN_VoiceSetting;
typedef decltype(&VoiceGetCount) PFN_VoiceGetCount;
typedef decltype(&VoiceGetLangID) PFN_VoiceGetLangID;
typedef decltype(&OpenText2Audio) PFN_OpenText2Audio;
typedef decltype(&OpenText2AudioTape) PFN_OpenText2AudioTape;
typedef decltype(&StartText2Audio) PFN_StartText2Audio;
typedef decltype(&NextText2Audio) PFN_NextText2Audio;
typedef decltype(&CloseFileText2Audio) PFN_CloseFileText2Audio;
typedef decltype(&CloseText2Audio) PFN_CloseText2Audio;
