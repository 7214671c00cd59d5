// The engines behind the speech interfaces: a provider lists its voice modes and makes a
// voice of one on a destination; the layer (platform/com/Sapi4.h) queues the texts, makes
// the notices and keeps the attributes, so a provider only speaks one text at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/Sapi4.h"

namespace kelm::com {

struct TtsRange {
    DWORD minimum;
    DWORD maximum;
    DWORD standard;  // the value "\rst\" puts back
};

/// What a voice can be set to; volume limits hold for each channel (16 bits).
struct TtsLimits {
    TtsRange pitch;
    TtsRange speed;
    TtsRange volume;
};

/// Where a file destination's samples go (mono, 16-bit).
class TtsAudioOut {
public:
    /// Appends samples; the first call fixes the sample rate. False when nothing is open.
    virtual bool Write(const int16_t* samples, size_t count, DWORD sampleRate) = 0;

protected:
    ~TtsAudioOut() = default;
};

/// Where a voice speaks: a wave output device (-1 the mapper), or a file when `file` is
/// set (it lives as long as the voice).
struct TtsDestination {
    DWORD waveDevice = 0xFFFFFFFFu;
    TtsAudioOut* file = nullptr;
};

/// The layer's side of one text being spoken, for the provider's Speak.
class TtsSpeech {
public:
    /// The audio of the text has begun (further calls are ignored).
    virtual void AudioStarted() = 0;
    /// Waits up to `ms` (INFINITE: until reset) on the layer's clock; true once the text
    /// has been reset and the provider should stop.
    virtual bool WaitReset(DWORD ms) = 0;

protected:
    ~TtsSpeech() = default;
};

class TtsVoice {
public:
    virtual ~TtsVoice() = default;
    /// Whether TextData takes the text (an error refuses it: no notices).
    virtual HRESULT Accept(const std::u16string& text) { (void)text; return S_OK; }
    /// Whether Register takes a notify sink (an error refuses it).
    virtual HRESULT AcceptSink() { return S_OK; }
    /// Speaks one text on the central's engine thread; returns when it has ended, failed
    /// or been reset. The result is for the trace only: the notices come either way.
    virtual HRESULT Speak(const std::u16string& text, TtsSpeech& speech) = 0;
    /// The attributes to use from the next text on.
    virtual void SetAttributes(WORD pitch, DWORD speed, DWORD volume) { (void)pitch, (void)speed, (void)volume; }
    /// No text waits after the one spoken (on the engine thread): a voice may let go of
    /// its device until the next Speak.
    virtual void Idle() {}
};

class TtsProvider {
public:
    virtual ~TtsProvider() = default;
    /// The modes, in an order and with ids that stay the same from run to run.
    virtual std::vector<TTSMODEINFOW> Modes() = 0;
    virtual TtsLimits Limits(REFGUID modeId) = 0;
    /// E_INVALIDARG for a mode it does not have.
    virtual HRESULT CreateVoice(REFGUID modeId, const TtsDestination& destination, std::unique_ptr<TtsVoice>* voice) = 0;
};

/// The providers the enumerator lists, in order (later enumerators see the change). Until
/// it is called, the providers come from KELM_TTS: "scripted:<mode list file>"
/// (ScriptedTtsProvider::ReadModes), "espeak", "none", or unset for every real provider
/// built (espeak-ng when it is).
void SetTtsProviders(std::vector<std::shared_ptr<TtsProvider>> providers);
/// Chooses the providers from KELM_TTS again, as at the first enumeration.
void ChooseTtsProvidersFromEnvironment();

/// What a provider tells of one mode; ModeRecord makes its record (the speaker is the
/// mode's name, texts cut to their fields).
struct TtsModeText {
    GUID engine;
    std::u16string manufacturer;
    std::u16string product;
    GUID mode;
    std::u16string name;
    LANGID language;
    std::u16string dialect;  // the language tag, may be empty
    WORD gender = GENDER_NEUTRAL;
    WORD age = 0;
};
TTSMODEINFOW ModeRecord(const TtsModeText& mode);

/// Appends one line to the speech transcript named by KELM_SPEECH_LOG (nothing when it is
/// unset): `what` ("TextData", "AudioReset"), the mode's id and, for a text, the UTF-8
/// text with control characters as spaces. Every central writes through it, an engine's
/// too, so the transcript has one format.
void LogSpeech(const char* what, REFGUID mode, const std::string& utf8);

/// A UTF-16 string as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
/// A UTF-8 string as UTF-16; what is not UTF-8 becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
/// Copies `text` into a fixed WCHAR field, cut to fit, NUL-terminated.
void CopyName(WCHAR* field, size_t capacity, std::u16string_view text);

}  // namespace kelm::com
