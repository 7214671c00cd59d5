// The C interface: each handle is one synthesizer record; nothing global.
#include "speech/unitsynth/Tovask4.h"

#include <new>

#include "speech/unitsynth/CSynthesizer.h"

namespace {

using kelm::unitsynth::CSynthesizer;
using Setting = CSynthesizer::Setting;

// What an opaque handle points to: SYT_syntheInit allocates it with new and SYT_syntheEnd deletes
// it, so a handle is dead after that call.
struct Synthesizer {
    int form = 8;  ///< 16 when created wide, else 8; kept for the caller, changes nothing
    CSynthesizer synth;
};

// The cast checks nothing, so each entry point tests for null first, and the pointer must be one
// that SYT_syntheInit returned.
Synthesizer* From(void* handle) { return static_cast<Synthesizer*>(handle); }

int32_t SetValue(void* handle, Setting setting, int32_t value)
{
    return handle ? From(handle)->synth.Set(setting, value) : SYT_BAD_ARGUMENT;
}

// An error shares the return value with the setting; the documented ranges all start at 0 or
// above, so -3 cannot be mistaken for one.
int32_t GetValue(void* handle, Setting setting) { return handle ? From(handle)->synth.Get(setting) : SYT_BAD_ARGUMENT; }

}  // namespace

extern "C" {

// Works in two steps, allocating the record and then opening the voice in it; a failure in either
// leaves the caller with null and nothing to free.
void* SYT_syntheInit(const char* path, int32_t a, int32_t wide, int32_t* err, int32_t b)
{
    // Gives every failing path the same ending: the code goes to err when there is one, and null
    // is returned.
    const auto fail = [&](int32_t code) -> void* {
        if (err) *err = code;
        return nullptr;
    };
    // Refused before anything is allocated, so this path has nothing to undo.
    if (a == 0 || b == 0) return fail(SYT_BAD_ARGUMENT);
    Synthesizer* made = new (std::nothrow) Synthesizer;
    if (!made) return fail(SYT_NO_MEMORY);
    made->form = wide ? 16 : 8;
    // Preset because a bad_alloc thrown by Init skips the assignment below; the empty catch relies
    // on this value to report the failure.
    int result = CSynthesizer::kNoMemory;
    try {
        result = made->synth.Init(path);
    } catch (const std::bad_alloc&) {
    }
    if (result != CSynthesizer::kOk) {
        delete made;  // tears down what Init made
        return fail(result);
    }
    // Written on success too, so the caller need not clear err beforehand.
    if (err) *err = SYT_OK;
    return made;
}

int32_t SYT_syntheEnd(void* handle)
{
    if (!handle) return SYT_BAD_ARGUMENT;
    delete From(handle);
    return SYT_OK;
}

int32_t SYT_setVoiceType(void* handle, int32_t value) { return SetValue(handle, Setting::VoiceType, value); }
int32_t SYT_setPitch(void* handle, int32_t value) { return SetValue(handle, Setting::Pitch, value); }
int32_t SYT_setSpeed(void* handle, int32_t value) { return SetValue(handle, Setting::Speed, value); }
int32_t SYT_setSpeedRate(void* handle, int32_t value) { return SetValue(handle, Setting::SpeedRate, value); }
int32_t SYT_setIntonation(void* handle, int32_t value) { return SetValue(handle, Setting::Intonation, value); }
int32_t SYT_setVolume(void* handle, int32_t value) { return SetValue(handle, Setting::Volume, value); }
int32_t SYT_setTone(void* handle, int32_t value) { return SetValue(handle, Setting::Tone, value); }
int32_t SYT_getVoiceType(void* handle) { return GetValue(handle, Setting::VoiceType); }
int32_t SYT_getPitch(void* handle) { return GetValue(handle, Setting::Pitch); }
int32_t SYT_getSpeed(void* handle) { return GetValue(handle, Setting::Speed); }
int32_t SYT_getSpeedRate(void* handle) { return GetValue(handle, Setting::SpeedRate); }
int32_t SYT_getIntonation(void* handle) { return GetValue(handle, Setting::Intonation); }
int32_t SYT_getVolume(void* handle) { return GetValue(handle, Setting::Volume); }
int32_t SYT_getTone(void* handle) { return GetValue(handle, Setting::Tone); }

// A bad_alloc is turned into a code here, because C callers cannot catch a C++ exception.
int32_t SYT_generatePcmStart(void* handle, const char* text, int32_t len)
{
    if (!handle) return SYT_BAD_ARGUMENT;
    try {
        return From(handle)->synth.Start(text, len);
    } catch (const std::bad_alloc&) {
        return SYT_NO_MEMORY;
    }
}

int32_t SYT_generatePcm(void* handle, void* buf, int32_t size, int32_t* outlen)
{
    // Cleared before the arguments are checked, so a refused call also reports 0 bytes.
    if (outlen) *outlen = 0;
    if (!handle || !buf || size < 1) return SYT_BAD_ARGUMENT;
    // Declared outside the try and filled by reference, so a count set before a throw still
    // reaches outlen.
    size_t copied = 0;
    int result = SYT_NO_MEMORY;
    try {
        result = From(handle)->synth.Pull(static_cast<BYTE*>(buf), static_cast<size_t>(size), copied);
    } catch (const std::bad_alloc&) {
    }
    if (outlen) *outlen = static_cast<int32_t>(copied);
    return result;
}

int32_t SYT_generatePcmStop(void* handle)
{
    if (!handle) return SYT_BAD_ARGUMENT;
    From(handle)->synth.Stop();
    return SYT_OK;
}

// A null path is refused here, whereas SYT_syntheInit passes its path on to Init unchecked.
int32_t HMK_setPhraseDic(void* handle, const char* path)
{
    if (!handle || !path) return SYT_BAD_ARGUMENT;
    try {
        return From(handle)->synth.SetPhraseDictionary(path);
    } catch (const std::bad_alloc&) {
        return SYT_NO_MEMORY;
    }
}

int32_t HMK_checkParam(void* handle, int32_t key, const char* text, int32_t len)
{
    if (!handle) return SYT_BAD_ARGUMENT;
    try {
        return From(handle)->synth.CheckPhrase(key, text, len);
    } catch (const std::bad_alloc&) {
        return SYT_NO_MEMORY;
    }
}

int32_t HMK_generatePcmStart(void* handle, int32_t key, const char* text, int32_t len)
{
    if (!handle) return SYT_BAD_ARGUMENT;
    try {
        return From(handle)->synth.StartPhrase(key, text, len);
    } catch (const std::bad_alloc&) {
        return SYT_NO_MEMORY;
    }
}

int32_t HMK_generatePcm(void* handle, void* buf, int32_t size, int32_t* outlen)
{
    // The null test is needed although outlen is mandatory here, since this runs before the check
    // that refuses null; past that check the count is stored without a test.
    if (outlen) *outlen = 0;
    if (!handle || !buf || size < 1 || !outlen) return SYT_BAD_ARGUMENT;
    size_t copied = 0;
    // Stands as the answer when PullPhrase throws bad_alloc, as in SYT_generatePcm.
    int result = SYT_NO_MEMORY;
    try {
        result = From(handle)->synth.PullPhrase(static_cast<BYTE*>(buf), static_cast<size_t>(size), copied);
    } catch (const std::bad_alloc&) {
    }
    *outlen = static_cast<int32_t>(copied);
    return result;
}

int32_t HMK_generatePcmStop(void* handle)
{
    if (!handle) return SYT_BAD_ARGUMENT;
    From(handle)->synth.StopPhrase();
    return SYT_OK;
}

}  // extern "C"
