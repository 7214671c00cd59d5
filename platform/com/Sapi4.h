// The text-to-speech interfaces a voice is driven through: the engine enumerator and its
// mode records, the central that speaks texts, the attributes (pitch, speed, volume), the
// notify sinks the engine calls, and the audio destinations a voice speaks to. The engines
// behind them are providers of this system (platform/com/TtsProvider.h).
//
// Design notes:
// (1) Notices: every text TextData accepts gets TextDataStarted, AudioStart (only when
//     audio starts), AudioStop and TextDataDone, once each and in that order, whether it
//     played, made no sound (empty or blank), failed on the device or was ended by
//     AudioReset. AudioReset ends the current and the waiting texts at once, each with its
//     notices. A provider that forgets or repeats a notice cannot change that: the layer
//     makes the notices, not the provider.
// (2) Sinks are called on the central's own engine thread, never the caller's, never
//     while the layer holds a lock, so a sink may call the central back. Register holds
//     its sink until UnRegister, TextData until TextDataDone; once UnRegister (or the
//     central's last Release) has returned, the sink is not called again.
// (3) Out-of-range attribute values are clamped to the provider's limits, so setting 0 and
//     0xFFFF and reading back gives the limits.
// (4) Slots follow the standard order of each interface. Where no id is known the id is
//     this system's own: those interfaces are reached through QueryInterface only. The
//     newer notify slots (Visual, BookMark, WordPosition) answer S_OK unless a sink
//     overrides them, so a sink written for the older slots ignores them.
// (5) The layer's own central: AudioPause holds its engine thread (no new text starts; a
//     provider waiting on the layer's clock waits until AudioResume or AudioReset);
//     positions are the time stamps the notices carry (GetTickCount64 milliseconds), and
//     ToFileTime turns one into the wall-clock time it stands for. A registered engine's
//     central keeps its own rules.
// (6) Both destinations (wave device, file) also serve an engine that drives them itself:
//     IAudio and IAudioDest, with notices to the IAudioDestNotifySink passed to them.
//     AudioStart comes when written data starts to play, AudioStop when it has played out
//     or the engine stopped or released the destination: once each per stretch of sound.
//     The file destination plays at once: its sound lasts from the first data after Start
//     to Stop, UnClaim or Flush. Notices come on the destination's own thread, so an engine
//     may call the destination while holding its own locks.
#pragma once

#include "platform/Locale.h"
#include "platform/WinTime.h"
#include "platform/com/Com.h"

typedef uint64_t QWORD;
typedef QWORD* PQWORD;
typedef void* PVOID;

#define TTSI_NAMELEN 262
#define LANG_LEN 64

struct LANGUAGEW {
    LANGID LanguageID;
    WCHAR szDialect[LANG_LEN];
};

/// One voice mode as the enumerator gives it (the wide form).
struct TTSMODEINFOW {
    GUID gEngineID;
    WCHAR szMfgName[TTSI_NAMELEN];
    WCHAR szProductName[TTSI_NAMELEN];
    GUID gModeID;
    WCHAR szModeName[TTSI_NAMELEN];
    LANGUAGEW language;
    WCHAR szSpeaker[TTSI_NAMELEN];
    WCHAR szStyle[TTSI_NAMELEN];
    WORD wGender;
    WORD wAge;
    DWORD dwFeatures;
    DWORD dwInterfaces;
    DWORD dwEngineFeatures;
};
static_assert(sizeof(TTSMODEINFOW) == 2800, "the wide mode record is 2800 bytes");
typedef TTSMODEINFOW TTSMODEINFO;
typedef TTSMODEINFOW* PTTSMODEINFOW;
typedef TTSMODEINFOW* PTTSMODEINFO;

struct LANGUAGEA {
    LANGID LanguageID;
    CHAR szDialect[LANG_LEN];
};

/// The ANSI (CP932) form of the mode record.
struct TTSMODEINFOA {
    GUID gEngineID;
    CHAR szMfgName[TTSI_NAMELEN];
    CHAR szProductName[TTSI_NAMELEN];
    GUID gModeID;
    CHAR szModeName[TTSI_NAMELEN];
    LANGUAGEA language;
    CHAR szSpeaker[TTSI_NAMELEN];
    CHAR szStyle[TTSI_NAMELEN];
    WORD wGender;
    WORD wAge;
    DWORD dwFeatures;
    DWORD dwInterfaces;
    DWORD dwEngineFeatures;
};
typedef TTSMODEINFOA* PTTSMODEINFOA;

/// The mouth shape a Visual notice carries (each field 0..255).
struct TTSMOUTH {
    BYTE bMouthHeight;
    BYTE bMouthWidth;
    BYTE bMouthUpturn;
    BYTE bJawOpen;
    BYTE bTeethUpperVisible;
    BYTE bTeethLowerVisible;
    BYTE bTonguePosn;
    BYTE bLipTension;
};
typedef TTSMOUTH* PTTSMOUTH;

#define GENDER_NEUTRAL 0
#define GENDER_FEMALE 1
#define GENDER_MALE 2

/// A block of data: its address and its size in bytes.
struct SDATA {
    PVOID pData;
    DWORD dwSize;
};
typedef SDATA* PSDATA;

enum VOICECHARSET { CHARSET_TEXT = 0, CHARSET_IPAPHONETIC = 1, CHARSET_ENGINEPHONETIC = 2 };

#define TTSDATAFLAG_TAGGED 0x1u

#define TTSERR_INVALIDCHAR static_cast<HRESULT>(0x80040208u)
#define TTSERR_INVALIDKEY static_cast<HRESULT>(0x80040209u)
#define TTSERR_NOTPAUSED static_cast<HRESULT>(0x80040501u)
#define TTSERR_ALREADYPAUSED static_cast<HRESULT>(0x80040502u)

template <class Char, class ModeRecord>
class TtsCentralOf;
using ITTSCentralW = TtsCentralOf<WCHAR, TTSMODEINFOW>;
using ITTSCentralA = TtsCentralOf<CHAR, TTSMODEINFOA>;

/// The engine enumerator in its wide and ANSI forms.
template <class ModeRecord, class Central>
class TtsEnumOf : public IUnknown {
public:
    /// Copies up to `count` records: S_OK when all came, S_FALSE when fewer (none at the
    /// end). `fetched` may be null.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, ModeRecord* records, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    /// A new enumerator at the same position.
    virtual HRESULT STDMETHODCALLTYPE Clone(TtsEnumOf** copy) = 0;
    /// Opens a mode on an audio destination (its IUnknown); the central keeps it.
    virtual HRESULT STDMETHODCALLTYPE Select(GUID modeId, Central** central, IUnknown* audio) = 0;

protected:
    ~TtsEnumOf() = default;
};
using ITTSEnumW = TtsEnumOf<TTSMODEINFOW, ITTSCentralW>;
using ITTSEnumA = TtsEnumOf<TTSMODEINFOA, ITTSCentralA>;

class ITTSFindW : public IUnknown {
public:
    /// The mode that best fits `wanted`: the one with its mode id, else the first whose
    /// name begins with the wanted name, else the first mode. `rank` is not used (may be
    /// null). E_INVALIDARG for a null `wanted` or `found`; S_FALSE (zeroed) with no mode.
    virtual HRESULT STDMETHODCALLTYPE Find(PTTSMODEINFOW wanted, void* rank, PTTSMODEINFOW found) = 0;
    virtual HRESULT STDMETHODCALLTYPE Select(GUID modeId, ITTSCentralW** central, IUnknown* audio) = 0;

protected:
    ~ITTSFindW() = default;
};

/// The ANSI form of the finder (CP932 mode records).
class ITTSFindA : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE Find(PTTSMODEINFOA wanted, void* rank, PTTSMODEINFOA found) = 0;
    virtual HRESULT STDMETHODCALLTYPE Select(GUID modeId, ITTSCentralA** central, IUnknown* audio) = 0;

protected:
    ~ITTSFindA() = default;
};

/// The central in its wide (`Char` WCHAR, UTF-16 texts) and ANSI (CHAR, CP932) forms.
template <class Char, class ModeRecord>
class TtsCentralOf : public IUnknown {
public:
    /// Control tags outside a text; "\rst\" puts the attributes back to their defaults.
    virtual HRESULT STDMETHODCALLTYPE Inject(const Char* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE ModeGet(ModeRecord* record) = 0;
    /// The text's pronunciation in `charset` (memory from CoTaskMemAlloc); E_NOTIMPL when
    /// the engine gives none.
    virtual HRESULT STDMETHODCALLTYPE Phoneme(VOICECHARSET charset, DWORD flags, SDATA text, PSDATA phonemes) = 0;
    /// The position of the audio (note 5 for the layer's own central).
    virtual HRESULT STDMETHODCALLTYPE PosnGet(PQWORD position) = 0;
    /// Queues a text (`text.dwSize` bytes, up to its first NUL) with an optional
    /// ITTSBufNotifySink (`notifyIid`) for its own notices.
    virtual HRESULT STDMETHODCALLTYPE TextData(VOICECHARSET charset, DWORD flags, SDATA text, PVOID notify,
                                               IID notifyIid) = 0;
    /// The wall-clock time of an audio position.
    virtual HRESULT STDMETHODCALLTYPE ToFileTime(PQWORD position, FILETIME* time) = 0;
    /// TTSERR_ALREADYPAUSED when paused.
    virtual HRESULT STDMETHODCALLTYPE AudioPause() = 0;
    /// TTSERR_NOTPAUSED when not paused.
    virtual HRESULT STDMETHODCALLTYPE AudioResume() = 0;
    virtual HRESULT STDMETHODCALLTYPE AudioReset() = 0;
    /// Registers an ITTSNotifySink (`iid`); `key` names it for UnRegister.
    virtual HRESULT STDMETHODCALLTYPE Register(PVOID sink, IID iid, DWORD* key) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnRegister(DWORD key) = 0;

protected:
    ~TtsCentralOf() = default;
};

/// The attributes; the wide and the ANSI forms have the same calls (no strings), so one
/// declaration serves both as two distinct interfaces.
template <class Form>
class TtsAttributesOf : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE PitchGet(WORD* pitch) = 0;
    virtual HRESULT STDMETHODCALLTYPE PitchSet(WORD pitch) = 0;
    /// How fast the engine may render (0x100 real time); kept as given.
    virtual HRESULT STDMETHODCALLTYPE RealTimeGet(DWORD* realTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE RealTimeSet(DWORD realTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE SpeedGet(DWORD* speed) = 0;
    virtual HRESULT STDMETHODCALLTYPE SpeedSet(DWORD speed) = 0;
    /// Left channel in the low half, right in the high half.
    virtual HRESULT STDMETHODCALLTYPE VolumeGet(DWORD* volume) = 0;
    virtual HRESULT STDMETHODCALLTYPE VolumeSet(DWORD volume) = 0;

protected:
    ~TtsAttributesOf() = default;
};
struct TtsWideForm;
struct TtsAnsiForm;
using ITTSAttributesW = TtsAttributesOf<TtsWideForm>;
using ITTSAttributesA = TtsAttributesOf<TtsAnsiForm>;

/// An engine's own dialogs, shown over `parent` with an optional caption (wide and ANSI).
template <class Char>
class TtsDialogsOf : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE AboutDlg(HWND parent, const Char* title) = 0;
    virtual HRESULT STDMETHODCALLTYPE LexiconDlg(HWND parent, const Char* title) = 0;
    virtual HRESULT STDMETHODCALLTYPE GeneralDlg(HWND parent, const Char* title) = 0;
    virtual HRESULT STDMETHODCALLTYPE TranslateDlg(HWND parent, const Char* title) = 0;

protected:
    ~TtsDialogsOf() = default;
};
using ITTSDialogsW = TtsDialogsOf<WCHAR>;
using ITTSDialogsA = TtsDialogsOf<CHAR>;

/// The notify sink in its wide and ANSI forms (phonemes as WCHAR or CP932 CHAR).
template <class Char>
class TtsNotifySinkOf : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE AttribChanged(DWORD attribute) = 0;
    virtual HRESULT STDMETHODCALLTYPE AudioStart(QWORD timeStamp) = 0;
    virtual HRESULT STDMETHODCALLTYPE AudioStop(QWORD timeStamp) = 0;
    /// The mouth for the audio at `timeStamp` (note 4: ignored unless overridden).
    virtual HRESULT STDMETHODCALLTYPE Visual(QWORD timeStamp, Char ipaPhoneme, Char enginePhoneme, DWORD hints,
                                             PTTSMOUTH mouth)
    {
        (void)timeStamp, (void)ipaPhoneme, (void)enginePhoneme, (void)hints, (void)mouth;
        return S_OK;
    }

protected:
    ~TtsNotifySinkOf() = default;
};
using ITTSNotifySinkW = TtsNotifySinkOf<WCHAR>;
using ITTSNotifySinkA = TtsNotifySinkOf<CHAR>;

class ITTSBufNotifySinkW : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE TextDataDone(QWORD timeStamp, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE TextDataStarted(QWORD timeStamp) = 0;
    /// A bookmark tag's number reached (note 4: ignored unless overridden).
    virtual HRESULT STDMETHODCALLTYPE BookMark(QWORD timeStamp, DWORD mark)
    {
        (void)timeStamp, (void)mark;
        return S_OK;
    }
    /// The byte offset in the text of the word whose audio comes at `timeStamp`.
    virtual HRESULT STDMETHODCALLTYPE WordPosition(QWORD timeStamp, DWORD byteOffset)
    {
        (void)timeStamp, (void)byteOffset;
        return S_OK;
    }

protected:
    ~ITTSBufNotifySinkW() = default;
};

// ---------------------------------------------------------------------------------------
// The engine's side of a destination (note 6).

/// Why the audio stopped, as IAudioDestNotifySink::AudioStop gives it.
#define IANSRSN_NODATA 0       // what was written has played out
#define IANSRSN_PRIORITY 1     // unused here
#define IANSRSN_INACTIVE 2     // the engine stopped or released the destination
#define IANSRSN_EOF 3          // unused here

/// What a destination tells the engine that passed it (IAudio::PassNotify). Called on the
/// destination's own notice thread, never inside a call to the destination.
class IAudioDestNotifySink : public IUnknown {
public:
    /// What was written has stopped playing (`reason`: IANSRSN_*).
    virtual HRESULT STDMETHODCALLTYPE AudioStop(WORD reason) = 0;
    /// Written data has started to play.
    virtual HRESULT STDMETHODCALLTYPE AudioStart() = 0;
    /// Room for `bytes` more; `eof` is FALSE here.
    virtual HRESULT STDMETHODCALLTYPE FreeSpace(DWORD bytes, BOOL eof) = 0;
    /// The audio reached bookmark `mark` (IAudioDest::BookMark); `flushed` when it was
    /// dropped unplayed.
    virtual HRESULT STDMETHODCALLTYPE BookMark(DWORD mark, BOOL flushed) = 0;

protected:
    ~IAudioDestNotifySink() = default;
};

/// A destination as an engine drives it. Positions count bytes of the wave format since
/// the destination was made: PosnGet what has played, TotalGet what was written. The wave
/// format travels as a little-endian WAVEFORMATEX of 18 bytes (WaveFormatGet's memory
/// comes from CoTaskMemAlloc and is the caller's).
class IAudio : public IUnknown {
public:
    /// Drops what was written and has not played (bookmarks in it come back flushed).
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
    /// E_NOTIMPL: the level is the mixer's.
    virtual HRESULT STDMETHODCALLTYPE LevelGet(DWORD* level) = 0;
    virtual HRESULT STDMETHODCALLTYPE LevelSet(DWORD level) = 0;
    /// The sink for the notices (`iid` IID_IAudioDestNotifySink; null: none). Once it has
    /// returned the earlier sink is not called again.
    virtual HRESULT STDMETHODCALLTYPE PassNotify(PVOID sink, IID iid) = 0;
    virtual HRESULT STDMETHODCALLTYPE PosnGet(PQWORD position) = 0;
    /// Takes the destination for writing (the wave device opens in the set format);
    /// claiming it again is harmless.
    virtual HRESULT STDMETHODCALLTYPE Claim() = 0;
    /// Lets it go once what was written has played (at once when stopped or empty).
    virtual HRESULT STDMETHODCALLTYPE UnClaim() = 0;
    /// Written data plays from now on (AUDERR_NOTCLAIMED when not claimed).
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    /// Holds the playing where it is; the written data stays.
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE TotalGet(PQWORD total) = 0;
    /// The wall-clock time at which `position` plays (has played).
    virtual HRESULT STDMETHODCALLTYPE ToFileTime(PQWORD position, FILETIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE WaveFormatGet(PSDATA format) = 0;
    /// AUDERR_WAVEFORMATNOTSUPPORTED for a format the destination cannot take (so an
    /// engine may try another); AUDERR_ALREADYCLAIMED while claimed.
    virtual HRESULT STDMETHODCALLTYPE WaveFormatSet(SDATA format) = 0;

protected:
    ~IAudio() = default;
};

/// Where an engine writes its samples, in the format IAudio set.
class IAudioDest : public IUnknown {
public:
    /// The bytes DataSet takes now.
    virtual HRESULT STDMETHODCALLTYPE FreeSpace(DWORD* bytes, BOOL* eof) = 0;
    /// Queues whole sample frames: AUDERR_NOTCLAIMED when not claimed,
    /// AUDERR_NOTENOUGHSPACE beyond FreeSpace, AUDERR_NEEDWAVEFORMAT for a part frame.
    virtual HRESULT STDMETHODCALLTYPE DataSet(PVOID data, DWORD bytes) = 0;
    /// A mark at the end of what was written so far: its notice comes when it plays.
    virtual HRESULT STDMETHODCALLTYPE BookMark(DWORD mark) = 0;

protected:
    ~IAudioDest() = default;
};

// The destinations' own errors.
#define AUDERR_NOTCLAIMED static_cast<HRESULT>(0x80040301u)
#define AUDERR_ALREADYCLAIMED static_cast<HRESULT>(0x80040302u)
#define AUDERR_WAVEFORMATNOTSUPPORTED static_cast<HRESULT>(0x80040303u)
#define AUDERR_NOTENOUGHSPACE static_cast<HRESULT>(0x80040304u)
#define AUDERR_NEEDWAVEFORMAT static_cast<HRESULT>(0x80040305u)
#define AUDERR_DEVICEFAILED static_cast<HRESULT>(0x80040306u)

/// The wave-device destination: the output device to speak on (-1: the wave mapper).
class IAudioMultiMediaDevice : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE DeviceNumSet(DWORD deviceId) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeviceNumGet(DWORD* deviceId) = 0;

protected:
    ~IAudioMultiMediaDevice() = default;
};

/// The file destination: a 16-bit PCM WAV file, complete after Flush (and at the last
/// Release).
class IAudioFile : public IUnknown {
public:
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
    virtual HRESULT STDMETHODCALLTYPE RealTimeGet(WORD* realTime) = 0;
    /// How fast the engine may render, kept for the engine (0x100 is real time).
    virtual HRESULT STDMETHODCALLTYPE RealTimeSet(WORD realTime) = 0;
    /// Starts a new file at `path` (an earlier one is completed first); E_FAIL when it
    /// cannot be written.
    virtual HRESULT STDMETHODCALLTYPE Set(LPCWSTR path, DWORD mode) = 0;

protected:
    ~IAudioFile() = default;
};

typedef ITTSEnumW ITTSEnum;
typedef ITTSFindW ITTSFind;
typedef ITTSCentralW ITTSCentral;
typedef ITTSAttributesW ITTSAttributes;
typedef ITTSNotifySinkW ITTSNotifySink;
typedef ITTSBufNotifySinkW ITTSBufNotifySink;
typedef ITTSDialogsW ITTSDialogs;
typedef ITTSCentralW* PITTSCENTRALW;

inline constexpr CLSID CLSID_TTSEnumerator = {0xD67C0280, 0xC743, 0x11CD, {0x80, 0xE5, 0x00, 0xAA, 0x00, 0x3E, 0x4B, 0x50}};
inline constexpr CLSID CLSID_MMAudioDest = {0xCB96B400, 0xC743, 0x11CD, {0x80, 0xE5, 0x00, 0xAA, 0x00, 0x3E, 0x4B, 0x50}};
inline constexpr CLSID CLSID_AudioDestFile = {0xD4623720, 0xE4B9, 0x11CF, {0x8D, 0x56, 0x00, 0xA0, 0xC9, 0x03, 0x4A, 0x7E}};
inline constexpr IID IID_IAudioMultiMediaDevice = {0xB68AD320, 0xC743, 0x11CD, {0x80, 0xE5, 0x00, 0xAA, 0x00, 0x3E, 0x4B, 0x50}};
inline constexpr IID IID_ITTSAttributesW = {0x1287A280, 0x4A47, 0x101B, {0x93, 0x1A, 0x00, 0xAA, 0x00, 0x47, 0xBA, 0x4F}};
inline constexpr IID IID_ITTSEnumW = {0x6B837B20, 0x4A47, 0x101B, {0x93, 0x1A, 0x00, 0xAA, 0x00, 0x47, 0xBA, 0x4F}};
inline constexpr IID IID_ITTSFindW = {0x7AA42960, 0x4A47, 0x101B, {0x93, 0x1A, 0x00, 0xAA, 0x00, 0x47, 0xBA, 0x4F}};
inline constexpr IID IID_ITTSNotifySinkW = {0xC0FA8F40, 0x4A46, 0x101B, {0x93, 0x1A, 0x00, 0xAA, 0x00, 0x47, 0xBA, 0x4F}};
inline constexpr IID IID_ITTSBufNotifySinkW = {0xE4963D40, 0xC743, 0x11CD, {0x80, 0xE5, 0x00, 0xAA, 0x00, 0x3E, 0x4B, 0x50}};
inline constexpr IID IID_IAudioFile = {0x7E2D5F10, 0x3C4B, 0x4A19, {0xB1, 0x62, 0x0D, 0x4E, 0x8A, 0x27, 0x93, 0x5C}};
// The central's id is this system's own: nothing reaches the central by its id but
// QueryInterface.
inline constexpr IID IID_ITTSCentralW = {0x4B1A3C70, 0x2F0D, 0x4C8E, {0x9A, 0x61, 0x5E, 0x3B, 0x7D, 0x10, 0x42, 0xC1}};
// Ids of this system's own for the ANSI forms and the dialogs (note 4).
inline constexpr IID IID_ITTSEnumA = {0x4B1A3C71, 0x2F0D, 0x4C8E, {0x9A, 0x61, 0x5E, 0x3B, 0x7D, 0x10, 0x42, 0xC1}};
inline constexpr IID IID_ITTSCentralA = {0x4B1A3C72, 0x2F0D, 0x4C8E, {0x9A, 0x61, 0x5E, 0x3B, 0x7D, 0x10, 0x42, 0xC1}};
inline constexpr IID IID_ITTSAttributesA = {0x4B1A3C73, 0x2F0D, 0x4C8E, {0x9A, 0x61, 0x5E, 0x3B, 0x7D, 0x10, 0x42, 0xC1}};
inline constexpr IID IID_ITTSDialogsW = {0x4B1A3C74, 0x2F0D, 0x4C8E, {0x9A, 0x61, 0x5E, 0x3B, 0x7D, 0x10, 0x42, 0xC1}};
inline constexpr IID IID_ITTSDialogsA = {0x4B1A3C75, 0x2F0D, 0x4C8E, {0x9A, 0x61, 0x5E, 0x3B, 0x7D, 0x10, 0x42, 0xC1}};
inline constexpr IID IID_ITTSNotifySinkA = {0x4B1A3C76, 0x2F0D, 0x4C8E, {0x9A, 0x61, 0x5E, 0x3B, 0x7D, 0x10, 0x42, 0xC1}};
inline constexpr IID IID_IAudio = {0x4B1A3C77, 0x2F0D, 0x4C8E, {0x9A, 0x61, 0x5E, 0x3B, 0x7D, 0x10, 0x42, 0xC1}};
inline constexpr IID IID_IAudioDest = {0x4B1A3C78, 0x2F0D, 0x4C8E, {0x9A, 0x61, 0x5E, 0x3B, 0x7D, 0x10, 0x42, 0xC1}};
inline constexpr IID IID_IAudioDestNotifySink = {0x4B1A3C79, 0x2F0D, 0x4C8E, {0x9A, 0x61, 0x5E, 0x3B, 0x7D, 0x10, 0x42, 0xC1}};
inline constexpr IID IID_ITTSFindA = {0x4B1A3C7A, 0x2F0D, 0x4C8E, {0x9A, 0x61, 0x5E, 0x3B, 0x7D, 0x10, 0x42, 0xC1}};
#define IID_ITTSAttributes IID_ITTSAttributesW
#define IID_ITTSEnum IID_ITTSEnumW
#define IID_ITTSFind IID_ITTSFindW
#define IID_ITTSNotifySink IID_ITTSNotifySinkW
#define IID_ITTSBufNotifySink IID_ITTSBufNotifySinkW
#define IID_ITTSCentral IID_ITTSCentralW
#define IID_ITTSDialogs IID_ITTSDialogsW
