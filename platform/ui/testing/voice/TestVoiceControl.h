// The recording test voice: a voice plug-in (platform/VoicePluginAbi.h) that speaks nothing.
// It logs every call, refuses texts by the rules of the real plug-in, and keeps each text
// "speaking" until the test releases it. A host loads it as "QvxSAPI4.qvx" (tests copy one
// of its variants there); a test or harness resolves the controls below by name from the
// same file. Loading that file first and keeping it loaded keeps the voice's state and log
// across the program's own loads and frees of it.
//
// Behaviour:
// (1) A text starts speaking at once when none is speaking; the others wait. The limits
//     count the waiting texts only: kVoiceQueueTexts texts, kVoiceQueueBytes bytes with
//     their NULs. VoiceGetCount answers the number waiting.
// (2) Each text that ends posts kVoiceDoneMessage to VoiceOpen's owner, except a text
//     stopped (VoiceStop, VoiceInterrupt) while further texts wait. VoiceWait ends every
//     text at once (each posts) and never takes a message of the caller's queue.
// (3) Automatic mode (TestVoiceSetAutomatic, or KELM_TEST_VOICE=auto when VoiceOpen runs):
//     a thread of the voice ends each text 60 ms + 10 ms per byte after it began, on the
//     layer's clock (platform/Clock.h, so a FakeClock drives it). VoiceClose ends the thread.
// (4) Log lines: "verb\tresult" and, when the call has arguments, a tab and each argument,
//     tabs between them: texts with control characters as blanks, handles in hex.
//     Verbs: open, close, queued (VoiceAddTail), now (VoiceInterrupt), stop, wait, setting,
//     and the text-to-audio entries by their names. Queries (VoiceIsBusy, VoiceGetCount,
//     VoiceGetLangID) are not logged. Texts are logged as given (CP932); with
//     KELM_SPEECH_LOG set each line is also appended to that file in UTF-8.
// (5) Every control may be called from any thread.
#pragma once

#include "platform/Locale.h"
#include "platform/WinTypes.h"

/// The rate of the tones StartText2Audio renders while TestVoiceRenderTones is on.
constexpr DWORD kTestVoiceToneRate = 16000;
/// The length of the tone rendered for a text of `bytes` bytes: 300 ms + 10 ms a byte.
constexpr int TestVoiceToneMs(int bytes) { return 300 + 10 * bytes; }

extern "C" {

/// One message a text-to-audio entry posts: kText2AudioMessage with these parameters.
struct TestVoicePost {
    WPARAM wParam;
    LPARAM lParam;
};

/// Back to the defaults: log empty, manual mode, language 1033, VoiceWait not held, every
/// text-to-audio result 0, no scripts, no rendering. Call it while the voice is closed.
void TestVoiceReset(void);
/// Copies the log (lines ending in '\n') into `buffer`, cut to size - 1 bytes and
/// NUL-terminated; returns the whole log's length. A null buffer or size 0 only measures.
int TestVoiceCopyLog(char* buffer, int size);
/// Empties the log.
void TestVoiceClearLog(void);
/// Ends `count` texts in order (0 or less: every text, waiting ones included), each as if
/// spoken to the end; returns how many ended.
int TestVoiceRelease(int count);
/// Copies the text being spoken as TestVoiceCopyLog does; -1 when none is.
int TestVoiceCurrent(char* buffer, int size);
/// The language VoiceGetLangID answers while the voice is open.
void TestVoiceSetLangID(LANGID language);
/// Switches automatic mode on or off; it takes effect at the next VoiceOpen.
void TestVoiceSetAutomatic(BOOL automatic);
/// While held, VoiceWait waits (refusing texts) until the hold is taken away.
void TestVoiceHoldWait(BOOL hold);
/// TRUE while VoiceWait runs.
BOOL TestVoiceIsWaiting(void);
/// The result a text-to-audio entry or VoiceSetting (while open) returns, by its name;
/// FALSE for another name.
BOOL TestVoiceSetResult(const char* entry, int result);
/// The messages StartText2Audio or NextText2Audio (by name) posts to the notify window at
/// each call, in order; count 0 posts none. FALSE for another name or a negative count.
BOOL TestVoiceScript(const char* entry, const TestVoicePost* posts, int count);
/// Rendering on (toneMs above 0) or off. While on, a StartText2Audio whose result is 0
/// reads the text file (-4 when it cannot), makes the wave file (-2 when it cannot) and
/// renders each line that holds more than blanks as a 440 Hz tone of toneMs followed by
/// pauseMs of silence, 16-bit mono PCM at 22,050 Hz: StartText2Audio and each
/// NextText2Audio that answers 1 hand one line to a thread of the voice, which writes it
/// and posts kText2AudioLineDone; each hand-over posts kText2AudioProgress with the share of
/// lines handed over, and a NextText2Audio with no line left posts 100 and answers 0 (-1
/// without a file). A text without such a line gets one kText2AudioLineDone. The file is
/// completed by CloseFileText2Audio, CloseText2Audio or VoiceClose.
void TestVoiceSetRender(int toneMs, int pauseMs);

/// While on, StartText2Audio (when it returns 0) writes its wave file as a tone of
/// TestVoiceToneMs(the text file's bytes) and logs "tone\t<ms>\t<text>" (ms -1 when the file
/// could not be written). Off after TestVoiceReset.
void TestVoiceRenderTones(BOOL on);

}  // extern "C"

typedef decltype(&TestVoiceReset) PFN_TestVoiceReset;
typedef decltype(&TestVoiceCopyLog) PFN_TestVoiceCopyLog;
typedef decltype(&TestVoiceClearLog) PFN_TestVoiceClearLog;
typedef decltype(&TestVoiceRelease) PFN_TestVoiceRelease;
typedef decltype(&TestVoiceCurrent) PFN_TestVoiceCurrent;
typedef decltype(&TestVoiceSetLangID) PFN_TestVoiceSetLangID;
typedef decltype(&TestVoiceSetAutomatic) PFN_TestVoiceSetAutomatic;
typedef decltype(&TestVoiceHoldWait) PFN_TestVoiceHoldWait;
typedef decltype(&TestVoiceIsWaiting) PFN_TestVoiceIsWaiting;
typedef decltype(&TestVoiceSetResult) PFN_TestVoiceSetResult;
typedef decltype(&TestVoiceScript) PFN_TestVoiceScript;
typedef decltype(&TestVoiceRenderTones) PFN_TestVoiceRenderTones;
typedef decltype(&TestVoiceSetRender) PFN_TestVoiceSetRender;
