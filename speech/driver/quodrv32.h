/* The functions of the speech synthesis driver libquodrv32.so for other programs. Plain C,
 * CP932 (Shift-JIS) strings, 32-bit int results; nothing is thrown across this boundary.
 *
 * Linux has one calling convention and an ELF name cannot hold "@", so the Windows names'
 * decorations are dropped: each function notes the Windows form it stands for. */
#ifndef KELM_SPEECH_QUODRV32_H
#define KELM_SPEECH_QUODRV32_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sample format. */

/* SetWaveDataStereo (stdcall): stores the stereo setting (0 mono, 1 left only, 2 right
 * only, 3 both) and returns what was stored: 0 for any other value, and always 0 while
 * the wave device offers no stereo. GetWaveDataStereo (stdcall) returns it. */
int SetWaveDataStereo(int stereo);
int GetWaveDataStereo(void);

/* GetSamplesPerSec (_GetSamplesPerSec@0): the output sampling rate, that of the voice
 * dictionary loaded last (11,025 before any). */
int GetSamplesPerSec(void);

/* VMGetSampleSize (stdcall): the device sample size in effect, 8 or 16 bits.
 * VMSetSampleSize (stdcall): asks for 0 (the device's best), 8 or 16 bits at the next first
 * open of a port; other values are ignored. */
int VMGetSampleSize(void);
void VMSetSampleSize(int bits);

/* Songs. */

/* One articulation of a sung score, 10 bytes as callers read them: kind (0 phoneme or
 * volume, 1 phrase boundary, 2 end of the list), the two-character phoneme text and its NUL
 * ("d ", "O ", "Q " pause, "V " volume), one byte of padding, the phoneme code (0 for a
 * text the code table lacks) and the value: the duration in ms, or for "V " the volume. */
typedef struct PhonemeEvent {
    short kind;
    char text[3];
    char reserved;
    short code;
    short value;
} PhonemeEvent;

/* One pitch point, 4 bytes: kind (0 a point every 8 ms, 1 phrase boundary, 2 end) and the
 * frequency in Hz, rounded. */
typedef struct PitchPoint {
    short kind;
    short value;
} PitchPoint;

/* The song parameters, 112 bytes in this order. */
typedef struct SongParams {
    int voiceChoice;        /* the dictionary's first (0) or second voice section */
    int transpositionBase;  /* 0..8; a file's transposition is 2 x base - 20 semitones */
    int stereoChoice;       /* 0 mono, 1 left, 2 right, 3 both */
    int reserved1;
    double glideRatio;      /* part of a note a glide or breath after it takes (0.2) */
    double jitterAmplitude; /* timing jitter as a part of each duration (0: none) */
    int jitterBoundMs;      /* largest jitter of one note (20) */
    int noteGapMs;          /* silence cut from the end of each sung vowel (0) */
    int vowelSplitMs;       /* vowels longer than this are sung in pieces (400) */
    int glideHoldMs;        /* glide hold (90) and span (10) per step of one or two */
    int glideSpanMs;
    int detuneCents;        /* whole song raised (or lowered) by this many cents (0) */
    int driftPeriodMs[3];   /* slow pitch drift: 997, 503, 307 ms */
    int reserved2;
    double driftDepth[3];   /* 0.0055, 0.003, 0.0015 (natural log of the pitch ratio) */
    int vibratoRampMs;      /* the vibrato reaches its depth this long into a note (1000) */
    int vibratoPeriodMs;    /* 167 */
    double vibratoDepth;    /* 0.02 */
} SongParams;

/* VLSingDataMake (stdcall): reads a song score (CP932 text, NUL-terminated) into phoneme
 * events and pitch points, each array closed by a record of kind 2. Both arrays come from
 * LocalAlloc and the caller frees each with LocalFree. Returns 0, or nonzero when memory ran out
 * (then *events and *points are null and nothing is left allocated) or an argument is
 * null. An empty score, or one of comments and unknown commands only, gives 0 and arrays
 * holding just their end records. Note numbers are clamped to the 70 notes of the
 * frequency table (32.703 Hz .. 1760 Hz) after transposition. */
int VLSingDataMake(const char* text, PhonemeEvent** events, PitchPoint** points);

/* VLSongParamInitialize (stdcall): the song parameters to the values shown above, the
 * transposition to -12 semitones, the score reader's state to its start (note 36, length
 * and default length 16, tempo 120, octave 4); seeds the timing jitter's generator. */
void VLSongParamInitialize(void);

/* VLSongInitOct (stdcall): the score reader's state to its start, nothing else. */
void VLSongInitOct(void);

/* VLGenerateSong (stdcall): sings one phrase block by block. With `continuation` 0 a phrase
 * starts at `events` and `points` (up to their next record of nonzero kind); each call then
 * puts in *block a new movable global memory block (the caller frees it; null and *bytes 0
 * when nothing came) of at most 30,720 bytes of 16-bit mono samples from the voice section
 * `voice` picks (0 the first, else the second) of the open engine's dictionary, then
 * down-sampled by 1.25 (SetDownSamplingMode), echoed (SetWaveDataEchoMode), widened to two
 * channels (SetWaveDataStereo) and made 8-bit unsigned (WaveFileMakeSampSize 8), in that
 * order. Returns 1 while the phrase goes on, 0 with its last block, -1 when it cannot start
 * (no open engine) or memory runs out. A song is walked phrase by phrase: after a 0 each
 * array is moved to its next record of nonzero kind and past it when that is a boundary
 * (kind 1); the song ends where the pitch points stand at kind 2. */
int VLGenerateSong(const PhonemeEvent* events, const PitchPoint* points, int continuation, char** block,
                   unsigned* bytes, int voice);

/* VLGetSongParam (stdcall): the song parameters, the voice choice and transposition base being
 * the function settings 0 and 1 (VMGetFunction) and the stereo choice the stereo setting. */
void VLGetSongParam(SongParams* params);

/* VLSongParamInitializeEX (stdcall): type 0 resets the score reader; types 1..5 copy a group
 * of `record`: 1 glide ratio, jitter amplitude and bound; 2 note gap and vowel split; 3 glide
 * hold, glide span and detune; 4 the drift periods and depths; 5 the vibrato ramp, period and
 * depth. Other types and a null record change nothing. */
void VLSongParamInitializeEX(int type, const SongParams* record);

/* VLSongWaveFileMakeParam (stdcall): the song files' stereo choice (0..2) and transposition
 * base (0..8: transposition 2 x base - 20 semitones; at load 4); a value out of its range
 * is ignored. VLSongWaveFileMakeParam1 (stdcall): glide hold and span 90/10 (type 0), 80/20
 * (1) or 70/30 (2); other types change nothing; the second argument is not read. */
void VLSongWaveFileMakeParam(int stereo, int base);
void VLSongWaveFileMakeParam1(int type, int unused);

/* VLSongWaveFileMake (stdcall): sings a score into a new WAV file at the dictionary's rate,
 * in the file sample size (WaveFileMakeSampSize) and the song files' stereo choice and
 * transposition. The low byte of `mode` picks the voice section (0 first, else second),
 * except 2: the voice is function setting 0 and the base twice function setting 1. The song
 * settings, stereo setting and sample size are as before afterwards. 0; -1 the file cannot
 * be created; -2 the score holds nothing to sing; -3 a write failed; -5 the generator
 * failed. On every failure but -1 the file is deleted. */
int VLSongWaveFileMake(const char* path, const char* text, int mode);

/* VLSongWaveFileMix (stdcall): mixes two PCM WAV files of one rate and sample size into
 * `output`: two channels when either input has two (a mono input goes to both), the longer
 * input's rest copied after the shorter ends, 16-bit samples summed with saturation, 8-bit
 * ones as min(max(a + b - 128, 1), 255). 0; -1 an input is not a RIFF WAVE file with a
 * PCM "fmt " and a "data" chunk, or the rates differ; -2 the sample sizes differ; -4 the
 * output cannot be created or written (it is then deleted). */
int VLSongWaveFileMix(const char* input1, const char* input2, const char* output);

/* One voice of SongToPcm_Mix: a score and its parameters (null: the current ones). */
typedef struct SongVoice {
    const char* text;
    const SongParams* params;
} SongVoice;

/* SongToPcm_Mix (stdcall): sings each voice (its parameters, section, transposition
 * 2 x base - 20 and stereo choice; voices with an empty score skipped) in the device sample
 * size and mixes them as VLSongWaveFileMix does. A movable global memory block the caller
 * frees, *bytes its size and *stereo 1 when it has two channels; null when nothing was sung
 * or the generator failed. The song settings, stereo setting and file sample size are as
 * before afterwards. */
void* SongToPcm_Mix(int count, const SongVoice* voices, int* bytes, int* stereo);

/* The driver's interface: ports, strings with setting tokens, current settings.
 *
 * A port (1..19) is opened for a window and belongs to this process. A string may hold
 * setting tokens "=" letter digit "=" (several letter-digit pairs may share one token):
 * F M W R 1-5 voice (F W female, M R male; W R the flat intonation), S 0-9 speed, V 0-9
 * volume, T 0-1 high tone, I 0-3 intonation, E 0-1 echo, P 0-2 pan (centre, left, right),
 * Q 0-1 the Q filter; unknown letters and digits out of range are skipped. A string that
 * begins with "=U0=" is a song score: the rest is spoken as raw driver input.
 *
 * Bad input: a port that is 0, above 19 or not open makes the speaking and port calls
 * return 0 and play nothing, while the settings calls (VMOut2, VMSetFunction, VMSetCommand)
 * still store their settings. A null string or record returns 0. */

/* VMOEM (stdcall): 2. VMVersion (stdcall): 512. VMName (stdcall): a constant two-line
 * description of the engine, CP932. */
int VMOEM(void);
const char* VMName(void);
int VMVersion(void);

/* SetWaveDataFilePath (stdcall): stores the voice data folder, with a separator appended
 * unless it is empty or ends in "\\", "/" or ":" ("/" when the path holds one, else "\\").
 * Returns 1, or 0 for a null path or a folder that with its separator would not fit 260
 * bytes (traced; the stored folder unchanged). GetWaveDataFilePath (stdcall): the stored
 * folder ("" at first). */
int SetWaveDataFilePath(const char* path);
const char* GetWaveDataFilePath(void);

/* VMOpen (stdcall): opens the first free port for `window` (null: none) with the output's
 * open flag; 0 when all 19 are open, the output cannot be opened or another process's
 * open kept the driver busy for 10 s. VMCloseA (stdcall): closes the port (its stream
 * first); 1, or 0 for a port not open. */
int VMOpen(void* window, int openFlag);
int VMCloseA(int port);

/* VMOut (stdcall): reads the string's tokens, rewrites its text and speaks it, stopping
 * what the port plays first; the pending tokens of earlier strings go in front of the
 * first text. VMOut1 (stdcall): the same, refused (0) while the port plays. VMOut2
 * (stdcall): reads the tokens only and drops the text, to change settings silently; 1 for
 * any port. VMOut3 (stdcall): speaks an already formed phonetic string. VMOut4 (stdcall):
 * sings the string as a song score, transposed 4 x voice number (VMGetFunction 1) - 20
 * semitones, in the voice section the female flag (VMGetFunction 0) picks; refused (0) while
 * the port plays or when the score cannot be read. */
int VMOut(int port, const char* text);
int VMOut1(int port, const char* text);
int VMOut2(int port, const char* text);
int VMOut3(int port, const char* text);
int VMOut4(int port, const char* text);

/* Speech is heard through the wave device. A port opened with a window speaks without
 * waiting and posts message 957 (wParam 0, lParam 0) to that window when an utterance ends
 * by itself (never after VMStop, at once for nothing to say); a port without one plays
 * the string to its end (at most 60 s) before the call returns. One utterance plays at a
 * time in a process. A device that cannot be opened is told to the platform's notifier.
 *
 * VMStop (stdcall): stops the speech (also from another thread) and waits as VMWait.
 * VMBusyCheck (stdcall): 1 while speech plays or the device is open, else 0; after 60 s
 * without the device handing a block back it tells the notifier. VMWait (stdcall): returns
 * once it is silent or after 10 s (then the device is closed); 0 when a WM_QUIT was met
 * (posted again), else 1. */
int VMStop(int port);
int VMBusyCheck(int port);
int VMWait(int port);

/* DirectSound. A port with DirectSound on and a window speaks (and sings) each string as one
 * buffer mixed onto the wave device at a place between left and right: the string's pan P0,
 * P1, P2 puts it at x 0, -0.5, +0.5, else the port's x, panned with constant power (x -1
 * all left, +1 all right). The string plays on after the call returns; VMBusyCheck is 1
 * until it ends, VMStop stops it (waiting at most 3 s), VMWait waits at most 10 s; no 957.
 * VM_DirectSoundOn (_VM_DirectSoundOn@8): the port's flag (nonzero on), the stream playing
 * stopped; 1, or 0 for a port not open. VM_DS3DSetPosition (_VM_DS3DSetPosition@16): stores
 * the port's position; with DirectSound on and a stream, moves it and returns that result
 * (0); otherwise 0. VM_SetDSGlobalFocus (_VM_SetDSGlobalFocus@8): the port's global-focus
 * flag (1 from the open); 1, or 0 for a port not open. */
int VM_DirectSoundOn(int port, int flag);
int VM_DS3DSetPosition(int port, float x, float y, float z);
int VM_SetDSGlobalFocus(int port, int flag);

/* WaveDataOut (stdcall): plays one block of PCM through the port, in the device's sample
 * size (VMGetSampleSize), two channels when `stereo` is nonzero. `block` is a movable global
 * memory handle the driver takes and frees in every case. 1, or 0 for a port not open, a
 * null block, 0 bytes (or more than the block holds), while the port plays or when the
 * device cannot be opened. Without the port's window it plays to the end (at most 60 s). */
int WaveDataOut(int port, void* block, int bytes, int stereo);

/* SetVMPort (stdcall): -1. SetVMPProc (stdcall): 0. GetVMPort (stdcall): -1. Nothing else. */
int SetVMPort(int first, int second);
int SetVMPProc(int first, int second, int third, int fourth);
int GetVMPort(int first);

/* Setting types: 0 female flag, 1 voice number 0-5, 2 T, 3 S, 4 V, 5 I, 6 E, 7 P, 8 Q.
 * VMGetSupport (stdcall): 1 for types 0-8, 0 for others. VMGetFunction (stdcall): the
 * current value, 0 for other types; at load 0, 2, 0, 5, 7, 2, 0, 0, 0.
 * VMSetFunction (stdcall): stores the value and sends its token to the port as VMOut does
 * (as VMOut2 does when the port is not open); a value out of its type's range stores and
 * sends nothing and returns what an empty string would (1 for an open port, else 0); a
 * type outside 0-8 sends "==". */
int VMGetSupport(int type);
int VMGetFunction(int type);
int VMSetFunction(int port, int type, int value);

/* VMSetCommand (stdcall): applies a voice record of sixteen 32-bit words (0 voice number,
 * 1 female flag, 2 speed, 3 high tone, 4 volume, 5 echo, 6 Q, 7-14 not read, 15 plain
 * voice: intonation 2, else 0) silently through VMOut2; its result, 0 for a null record. */
int VMSetCommand(int port, const int* record);

/* SetVMOnsei (stdcall): the driver's modal voice settings dialog over `record` (sixteen
 * 32-bit words as VMSetCommand reads them) for `owner`. The dialog speaks samples through a
 * port of its own, with the driver's settings following the controls. OK writes the
 * controls into the record (words 7-14 kept; words out of range come back clamped, as the
 * controls showed them), keeps those settings and returns 0. Cancel and the close box leave
 * the record untouched, apply it again as it was at opening and return 1. 1 also for a null
 * record, while another such dialog is open, or when the dialog cannot be made. Without a
 * voice the dialog opens silent. The port is closed and everything the dialog took is freed
 * on every way out. */
int SetVMOnsei(void* owner, int* record);

/* VM_pcmgGetParam (_VM_pcmgGetParam@4), VM_pcmgSetParam (_VM_pcmgSetParam@4): read and
 * apply the PCM generator's record of eleven 32-bit words: six tuning words of the
 * waveform engine (their low 16 bits), echo, sample size (bits, as VMSetSampleSize), Q,
 * fast-forward and down-sampling flags. 1, or 0 for a null record. */
int VM_pcmgGetParam(int* record);
int VM_pcmgSetParam(const int* record);

/* Speaker phrases: what the voice settings dialog says when its figure is clicked. A
 * phrase file "spdataNN.dat" (NN 01..98) in the voice data folder holds CP932 reading
 * strings, one a line (CR LF), read up to a byte 0x1A, the characters "/e" or the end of
 * the file. A missing file, or one that holds no line, leaves the built-in list of 22.
 *
 * VMGetSpkDataOpen (stdcall): frees the list loaded before, then by `number`: -1 picks a
 * file at random among spdata00 .. spdataNN for the NN files present in a row from 01 (none,
 * or all 98: the built-in list); -2 returns the number of the first missing file (0 when
 * spdata01.dat is missing or all 98 exist) and loads nothing; another number loads that
 * file. Returns the count of phrases loaded (22 for the built-in list).
 * VMGetSpkData (stdcall): copies phrase `index` (phrase 0 when the index is not below the
 * count) into `out`, which must hold 256 bytes: at most 255 bytes of the line, cut before a
 * double-byte character that would not fit, and a terminating zero. Returns the bytes
 * copied, 0 for a null `out`.
 * VMGetSpkDataClose (stdcall): frees the loaded list (the built-in list is used again). */
int VMGetSpkDataOpen(int number);
int VMGetSpkData(int index, char* out);
void VMGetSpkDataClose(void);

/* Mode switches, process-wide; each Set returns what it stored.
 * SetWaveDataMemMode / GetWaveDataMemMode (stdcall): the memory mode, always 0.
 * SetHayaokuriMode / GetHayaokuriMode (stdcall): fast-forward. On keeps the current speed
 * and sets speed 8 (as VMSetFunction type 3 with no port), and the PCM is shortened to 0.8
 * of its length by dropping whole pitch periods (the pitch unchanged); off gives back the
 * speed kept by the first switch on. Switching to the state in force does nothing.
 * SetWaveDataEchoMode / GetWaveDataEchoMode (stdcall): the echo (E, 0 or 1; nonzero is 1).
 * SetDownSamplingMode / GetDownSamplingMode (stdcall): nonzero: VMGeneratePcm gives 8,000 Hz
 * samples, resampled from the dictionary's rate.
 * SetDictInfoA / GetDictInfoA (stdcall): the voice dictionary the next start of the engine
 * opens (the first port opened when none is open): 1 "Low11.vsd", 2 "Std11.vsd",
 * 3 "High11.vsd", 4 "High16.vsd"; any other value tries High16, High11, Std11, Low11. */
int SetWaveDataMemMode(int mode);
int GetWaveDataMemMode(void);
int SetHayaokuriMode(int on);
int GetHayaokuriMode(void);
int SetWaveDataEchoMode(int echo);
int GetWaveDataEchoMode(void);
int SetDownSamplingMode(int on);
int GetDownSamplingMode(void);
int SetDictInfoA(int info);
int GetDictInfoA(void);

/* VMGeneratePcm (stdcall): speech as samples into the caller's buffer. A new text
 * (continuation 0) is read as VMOut reads it (tokens, rewriting) and handed to the engine,
 * which an open port must have started; each call, new or continuing, then fills `buffer`
 * with the next samples: at most `size` / 2 of them, 16-bit signed little-endian, or for
 * `bits` 8 one unsigned byte each (the high byte + 128); any `bits` but 8 is 16. The Q
 * filter (Q: a high shelf that brightens above 1.5 kHz), fast-forward shortening, echo and
 * down-sampling are applied in that order when set. `*length` gets the bytes written.
 * Returns 1 while more follows (the caller calls again with continuation nonzero; a call may
 * write nothing), 0 with the last samples, -1 on failure (no engine, no memory). A null
 * `text` or `buffer`, or `size` below 2, gives -1 and a length 0; an empty text, one that
 * gives no speech, and a continuation with nothing generating give 0.
 * VMGeneratePcmReset (_VMGeneratePcmReset@0): drops the text being generated. */
int VMGeneratePcm(const char* text, int continuation, void* buffer, int size, int* length, int bits);
void VMGeneratePcmReset(void);

/* WAV files and play time. Speech is rendered as the speaking road renders it: the string
 * read as VMOut reads it (tokens, rewriting; a length below 0 reads to the NUL, no other
 * limit), its echo (E) applied, the Q filter and fast-forward when set, widened to two
 * channels while the stereo setting is not 0. They need no open port: the engine is started
 * for them when none is open.
 *
 * WaveFileMakeSampSize (stdcall): the sample size of the next file (8 or 16; at open any
 * other value is 16). WaveFileMakeOpen (stdcall): creates the file: RIFF "WAVE", "fmt " (PCM,
 * channels by the stereo setting, the dictionary's rate, the size) and a "data" chunk.
 * 0, or -1 it cannot be created (or a null path), -2 a chunk could not be made, -3 the
 * format could not be written, -4 a chunk could not be closed; on a failure the file is
 * closed and deleted. A file still open is closed first, as by WaveFileMakeClose.
 * WaveFileMake (stdcall): appends the speech of `text`: 0, -3 when a block could not be
 * written (the file is then closed and deleted), -1 with no file open, no voice or a null
 * text. WaveFileMakeClose (stdcall): patches the sizes and closes: 0 (also with no file
 * open), or -4 (the file is deleted).
 * GetPlayTime (stdcall): the milliseconds `text` would play in the device's format (sample
 * size, stereo setting), counted in 64 bits; 0 for an empty text or no voice.
 * WaveOutCallBack (stdcall): does nothing. */
void WaveFileMakeSampSize(int bits);
int WaveFileMakeOpen(const char* path);
int WaveFileMake(const char* text, int length);
int WaveFileMakeClose(void);
int GetPlayTime(const char* text, int length);
void WaveOutCallBack(void);

#ifdef __cplusplus
}
#endif

#endif
