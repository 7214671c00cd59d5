/* The unit synthesis library's C interface: plain functions over Shift-JIS reading
   strings, usable from C and C++. */
#ifndef KELM_SPEECH_UNITSYNTH_TOVASK4_H
#define KELM_SPEECH_UNITSYNTH_TOVASK4_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Finds the first sentence mark (、 。 ， ． ・ ： ？, or their half-width and ASCII forms)
   within the first `size` bytes of Shift-JIS `text`, reading whole characters. Returns
   the byte just behind it and sets *len to the bytes up to and with it; with no mark
   (also for a null text, a size below 1, or a double-byte lead as the last byte) returns
   null and sets *len to 0. A byte that is no character counts as one. len may be null. */
const char* SYT_getParagraph(const char* text, int32_t* len, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
