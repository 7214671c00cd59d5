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

#ifdef __cplusplus
}
#endif

#endif
