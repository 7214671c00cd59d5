/* The unit synthesis library's C interface: plain functions over Shift-JIS reading
   strings, usable from C and C++. */
#ifndef KELM_SPEECH_UNITSYNTH_TOVASK4_H
#define KELM_SPEECH_UNITSYNTH_TOVASK4_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every call answers with one of these (or a value, for the getters). */
#define SYT_OK 0             /* success; generation: the text is finished */
#define SYT_MORE 1           /* generation: the buffer is full and more PCM is pending */
#define SYT_BAD_ARGUMENT (-3) /* also: a sentence that cannot be analysed */
#define SYT_NO_MEMORY (-5)   /* also: a sentence whose waveform cannot be made */
#define SYT_UNSPEAKABLE (-6) /* a sentence the voice has no units for (the trace names the mora) */
#define SYT_NO_VOICE (-10)   /* the voice file is missing or is not a voice database */

/* A synthesizer over one voice file (a CP932 path); a and b must not be 0, wide is kept
   and changes nothing. Null on failure, with the code in *err when err is not null. */
void* SYT_syntheInit(const char* path, int32_t a, int32_t wide, int32_t* err, int32_t b);
/* Ends a synthesizer and frees all it holds. */
int32_t SYT_syntheEnd(void* handle);

/* Settings, for the sentences that start after the call (ranges: voice type 1 or 2, only
   the voice's own; pitch 1..5; speed 0..9; speed rate 0..9; intonation 0..3; volume 0..9;
   tone 0 or 1). A value out of range is SYT_BAD_ARGUMENT and changes nothing. Setters and
   getters may be called from any thread, also while another generates. */
int32_t SYT_setVoiceType(void* handle, int32_t value);
int32_t SYT_setPitch(void* handle, int32_t value);
int32_t SYT_setSpeed(void* handle, int32_t value);
int32_t SYT_setSpeedRate(void* handle, int32_t value);
int32_t SYT_setIntonation(void* handle, int32_t value);
int32_t SYT_setVolume(void* handle, int32_t value);
int32_t SYT_setTone(void* handle, int32_t value);
int32_t SYT_getVoiceType(void* handle);
int32_t SYT_getPitch(void* handle);
int32_t SYT_getSpeed(void* handle);
int32_t SYT_getSpeedRate(void* handle);
int32_t SYT_getIntonation(void* handle);
int32_t SYT_getVolume(void* handle);
int32_t SYT_getTone(void* handle);

/* Starts speaking a Shift-JIS reading string of len bytes (0: up to its zero); the text is
   copied, so the caller may change or free it at once. Makes the PCM of the first sentence
   that gives sound; sentences before it that cannot be spoken are passed over (see
   SYT_generatePcm). SYT_OK when PCM is pending; when none is, the failure of the sentences
   passed over (SYT_BAD_ARGUMENT, SYT_UNSPEAKABLE), or SYT_NO_MEMORY. */
int32_t SYT_generatePcmStart(void* handle, const char* text, int32_t len);
/* Copies up to size bytes of 16-bit PCM (the voice's rate, mono) into buf, making the next
   sentences as needed; *outlen (when outlen is not null) gets the bytes copied. SYT_MORE
   while PCM or text is left, SYT_OK once the text is finished. A sentence that cannot be
   analysed (SYT_BAD_ARGUMENT) or spoken with the voice's units (SYT_UNSPEAKABLE) gives no
   PCM and is passed over: the sentences after it are spoken, and the call that ends the
   text answers the first such failure instead of SYT_OK (once). SYT_NO_MEMORY stops at
   once. A null buf or a size below 1 is SYT_BAD_ARGUMENT. */
int32_t SYT_generatePcm(void* handle, void* buf, int32_t size, int32_t* outlen);
/* Makes no further sentence; PCM already made is still handed out. */
int32_t SYT_generatePcmStop(void* handle);

/* Finds the first sentence mark (、 。 ， ． ・ ： ？, or their half-width and ASCII forms)
   within the first `size` bytes of Shift-JIS `text`, reading whole characters. Returns
   the byte just behind it and sets *len to the bytes up to and with it; with no mark
   (also for a null text, a size below 1, or a double-byte lead as the last byte) returns
   null and sets *len to 0. A byte that is no character counts as one. len may be null. */
const char* SYT_getParagraph(const char* text, int32_t* len, int32_t size);

/* Carrier phrases: fixed sentences from a phrase dictionary file whose slots are filled
   with reading strings separated by "｜" (Shift-JIS). Their further answers: */
#define HMK_NO_PHRASE (-4)      /* HMK_generatePcm without a started phrase */
#define HMK_CANNOT_OPEN (-80)   /* the dictionary file cannot be opened */
#define HMK_MALFORMED (-81)     /* the dictionary file is malformed */
#define HMK_NO_DICTIONARY (-82) /* no dictionary has been loaded */
#define HMK_UNKNOWN_KEY (-84)   /* no phrase has this key */
#define HMK_SLOT_TOO_LONG (-85) /* a slot text of more than 128 characters */
#define HMK_TOO_FEW_SLOTS (-86) /* fewer slot texts than the phrase has slots */
#define HMK_SENTENCE_MARK (-87) /* a slot text holding 、 。 ， ． ・ ： or ？ */
#define HMK_UNREADABLE (-88)    /* a slot text that is empty or not a reading */

/* Loads a phrase dictionary (a CP932 path) in place of the one held; on a failure the old
   one stays. A phrase being spoken ends: its next HMK_generatePcm is HMK_NO_PHRASE. */
int32_t HMK_setPhraseDic(void* handle, const char* path);
/* Checks slot texts (len bytes, 0: up to the zero) for the phrase of this key. Slot texts
   beyond the phrase's slots are not looked at. */
int32_t HMK_checkParam(void* handle, int32_t key, const char* text, int32_t len);
/* Chooses the phrase, fills its slots (as HMK_checkParam, but a slot text that codes to
   nothing is SYT_BAD_ARGUMENT) and makes its first PCM; the text may go once it returns. */
int32_t HMK_generatePcmStart(void* handle, int32_t key, const char* text, int32_t len);
/* As SYT_generatePcm on the started phrase; buf and outlen must not be null, size at
   least 1. */
int32_t HMK_generatePcm(void* handle, void* buf, int32_t size, int32_t* outlen);
/* Ends the phrase and forgets it. */
int32_t HMK_generatePcmStop(void* handle);

#ifdef __cplusplus
}
#endif

#endif
