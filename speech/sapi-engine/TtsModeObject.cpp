/*
 * Runs one open voice mode: it opens the dictionaries and a driver port, agrees a wave format with
 * the client's audio object, queues the client's text and hands the speaking to a worker.
 * CreateModeObject builds the object through Create, and the wide and ANSI interface parts work on
 * that one object. Attribute changes, audio start and stop, and mouth ticks reach the client's
 * sinks through a hidden window, on the thread that made it. Pitch, speed and volume live twice,
 * as fine values and as steps in the mode's record, which the destructor stores.
 */
#include "speech/sapi-engine/TtsModeObject.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/com/TtsProvider.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "speech/driver/quodrv32.h"
#include "speech/sapi-engine/ControlTags.h"
#include "speech/sapi-engine/EngineDialogs.h"
#include "speech/sapi-engine/EngineServer.h"
#include "speech/sapi-engine/InterfacePart.h"
#include "speech/sapi-engine/ModeWorker.h"
#include "speech/sapi-engine/TextPreparation.h"
#include "speech/sapi-engine/VoiceModes.h"
#include "speech/textanalysis/quolib32.h"

namespace kelm::velsapi {
namespace {

constexpr platform::TraceTag kTrace("VelSapi mode");

// The engine window's messages: an attribute changed (wParam which), the audio started,
// stopped, and the mouth timer's tick.
constexpr UINT kAttribMessage = 1130;
constexpr UINT kAudioStartMessage = 1131;
constexpr UINT kAudioStopMessage = 1132;
constexpr UINT kMouthMessage = 1133;
constexpr char kWindowClass[] = "VelloraTTSSAPIWndClass";
constexpr char kWindowName[] = "Vellora TTS Sapi";

constexpr char kMachineKey[] = "Software\\Marbeck\\Vellora";
constexpr char kDictPathValue[] = "\x8E\xAB\x8F\x91\x83\x70\x83\x58";  // 辞書パス
// Used for a mode with no stored record. Its steps 2, 6 and 7 give pitch 110, speed 180 and volume
// 0xB336B336, the values the attribute members also start with.
constexpr char kDefaultRecord[] = "2,6,0,7,0,0,1,0,0,0,0,0,0";
constexpr size_t kFolderBytes = 260;
constexpr DWORD kTelephoneRate = 8000;

// Female flag (type 0), intonation (type 5) and the Q filter (type 8) of each mode.
constexpr int kModeVoice[kModeCount][3] = {{0, 2, 0}, {1, 2, 0}, {0, 3, 1}, {1, 3, 1},
                                           {0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {1, 2, 0}};

// Read once by Create, so a change through SetWorkerFactory reaches only mode objects made
// afterwards.
std::atomic<WorkerFactory> g_workerFactory{MakeModeWorker};
std::atomic<DWORD> g_lastKey{0};  // Register's keys, process-wide
std::atomic<DWORD> g_lastSerial{0};

std::mutex g_folderLock;
std::string g_testFolder;

// A folder set through SetEngineFolderForTesting wins; otherwise it is the folder of the module
// that holds this function, which is why the function's own address is passed.
std::string EngineFolder()
{
    {
        const std::lock_guard<std::mutex> guard(g_folderLock);
        if (!g_testFolder.empty()) return g_testFolder;
    }
    return platform::FolderOfCodeAt(reinterpret_cast<const void*>(&EngineFolder));
}

// A mono PCM WAVEFORMATEX as the destinations take it.
std::vector<BYTE> WaveFormat(DWORD rate, WORD bits)
{
    // 18 bytes is the size of a WAVEFORMATEX. The extra-size word at offset 16 stays 0, as PCM has
    // no further data. For 8000 Hz at 16 bits the block is 2 bytes and the byte rate at offset 8
    // is 16000.
    std::vector<BYTE> format(18, 0);
    const WORD blockAlign = static_cast<WORD>(bits / 8);
    platform::StoreLe16(&format[0], 1);
    platform::StoreLe16(&format[2], 1);
    platform::StoreLe32(&format[4], rate);
    platform::StoreLe32(&format[8], rate * blockAlign);
    platform::StoreLe16(&format[12], blockAlign);
    platform::StoreLe16(&format[14], bits);
    return format;
}

// The UTF-16 text of a wide SDATA, up to its first NUL.
std::u16string WideText(const SDATA& data)
{
    std::u16string text;
    const auto* bytes = static_cast<const BYTE*>(data.pData);
    // Needs both bytes of a unit inside the size, so an odd last byte is left out: 5 bytes give at
    // most 2 units. The bytes are joined one by one, so the client's memory need not be aligned.
    for (DWORD at = 0; bytes && at + 1 < data.dwSize; at += 2) {
        const char16_t c = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
        if (c == 0) break;
        text += c;
    }
    return text;
}

// The CP932 text of an ANSI SDATA, up to its first NUL.
std::string AnsiText(const SDATA& data)
{
    const auto* bytes = static_cast<const char*>(data.pData);
    if (!bytes) return {};
    // The size bounds the search, so text without a terminator is taken up to dwSize and not read
    // beyond it.
    return std::string(bytes, strnlen(bytes, data.dwSize));
}

std::u16string Cp932ToWide(std::string_view cp932)
{
    // One UTF-16 unit per input byte is room enough, since a CP932 character takes one or two
    // bytes and gives one unit. The string is then cut to what was written; a failed conversion
    // gives an empty text.
    std::u16string wide(cp932.size(), u'\0');
    const int written = MultiByteToWideChar(932, 0, cp932.data(), static_cast<int>(cp932.size()), wide.data(),
                                            static_cast<int>(wide.size()));
    wide.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return wide;
}

// The text with its control tags taken out ("\\" stays one backslash).
std::u16string WithoutTags(std::u16string_view text)
{
    std::u16string plain;
    for (size_t cursor = 0; cursor < text.size();) {
        const Piece piece = CutPiece(text, cursor);
        if (piece.kind == Piece::Kind::Text) plain += piece.text;
    }
    return plain;
}

// quolib32's reading of a CP932 text, converted sentence by sentence to its end.
std::string ReadingOf(const std::string& cp932)
{
    std::string reading;
    // Held over the whole text and not per sentence, so the sentences of two texts converted at
    // the same time cannot mix inside the library.
    const std::lock_guard<std::mutex> guard(ConvertLock());
    for (size_t at = 0; at < cp932.size();) {
        char out[256] = {};
        const int used = VMConvert(cp932.c_str() + at, out);
        reading += out;
        // VMConvert tells how many bytes it used. When it reports none, one byte is skipped, as
        // the loop would otherwise never end.
        at += used > 0 ? static_cast<size_t>(used) : 1;
    }
    return reading;
}

// Copies into memory from CoTaskMemAlloc, the terminator counted in the size.
HRESULT GiveTaskMemory(const void* bytes, size_t size, PSDATA out)
{
    // COM's task allocator is used because the client frees this memory itself, with
    // CoTaskMemFree. The out record is written only once the allocation has succeeded.
    void* memory = CoTaskMemAlloc(size);
    if (!memory) return E_OUTOFMEMORY;
    std::memcpy(memory, bytes, size);
    out->pData = memory;
    out->dwSize = static_cast<DWORD>(size);
    return S_OK;
}

LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

class ModeObject;

// One registered notify sink in its form.
struct NotifySink {
    DWORD key;
    ITTSNotifySinkW* wide;
    ITTSNotifySinkA* ansi;
    // Exactly one of the two pointers is set, which Register sees to. Both lead to an IUnknown, so
    // counting needs no knowledge of the form.
    IUnknown* Unknown() const { return wide ? static_cast<IUnknown*>(wide) : static_cast<IUnknown*>(ansi); }
};

// Several threads meet in this object: the client's, the worker's and the destination's notice
// thread. The fine attribute values are therefore atomic, the records are guarded by
// m_settingsLock, the queue by m_queueLock and the sinks by m_sinkLock. The mouth's timer thread
// never touches the object; it only posts to the window.
class ModeObject final : public TtsModeObject,
                         public IModeAttributes,
                         public IDialogVoice,
                         public PartOwner<ModeObject>,
                         private ServerObject {
public:
    explicit ModeObject(size_t mode, IUnknown* audio) : m_pAudioObject(audio)
    {
        m_nMode = mode;
        // This reference is the object's own and is given back in the destructor, also when Create
        // fails half way.
        m_pAudioObject->AddRef();
    }

    HRESULT Create();

    HRESULT QueryInterface(REFIID iid, void** object)
    {
        return AnswerFrom(iid,
                          {{&IID_ITTSCentralW, &m_centralW}, {&IID_ITTSCentralA, &m_centralA},
                           {&IID_ITTSAttributesW, &m_attributesW}, {&IID_ITTSAttributesA, &m_attributesA},
                           {&IID_ITTSDialogsW, &m_dialogsW}, {&IID_ITTSDialogsA, &m_dialogsA}},
                          object);
    }
    ITTSCentralW* Central() { return &m_centralW; }

    IModeAttributes& TagTarget() override { return *this; }

    // IModeAttributes: what the control tags change.
    VoiceSetting& Setting() override { return ModeSetting(); }
    WORD Pitch() const override { return m_wPitch; }
    DWORD Speed() const override { return m_dwSpeed; }
    DWORD Volume() const override { return m_dwVolume; }
    void SetPitch(WORD pitch) override { m_wPitch = pitch; }
    void SetSpeed(DWORD speed) override { m_dwSpeed = speed; }
    void SetVolume(DWORD volume) override { m_dwVolume = volume; }
    void AttributeChanged(Attribute which) override { NotifyAttribute(static_cast<WPARAM>(which)); }
    // The qualified name reaches the base's version; without it this override would call itself
    // without end.
    void ApplyVoiceSettings() override { TtsModeObject::ApplyVoiceSettings(); }
    void SetEmphasis(bool pending) override { m_bEmphasis = pending; }
    bool EngineCommandsAllowed() const override { return m_bEngineCommands; }
    void SetEngineCommandsAllowed(bool allowed) override { m_bEngineCommands = allowed; }
    void ApplyEngineCommand(std::string_view cp932) override
    {
        // VMOut2 takes a terminated string, which a string_view does not promise, hence the copy.
        const std::string text(cp932);
        VMOut2(m_iPort, text.c_str());
    }

    // IDialogVoice: what the engine's dialogs change.
    size_t ModeNumber() const override { return m_nMode; }
    VoiceSetting ReadSetting() override
    {
        const std::lock_guard<std::recursive_mutex> guard(m_settingsLock);
        return ModeSetting();
    }
    void StoreSetting(const VoiceSetting& setting, bool attributes) override
    {
        const std::lock_guard<std::recursive_mutex> guard(m_settingsLock);
        ModeSetting() = setting;
        // Moves the fine pitch, speed and volume to the new steps. No notice is sent on this path,
        // so the sinks do not hear of a change made this way.
        if (attributes) SetAttributesFrom(setting);
    }
    void ResetAudio() override { AudioReset(); }
    void Speak(VOICECHARSET charset, std::string_view cp932) override
    {
        // With no notify sink the interface id is not looked at; it only fills the parameter.
        if (FAILED(TextData(charset, Cp932ToWide(cp932), nullptr, IID_ITTSBufNotifySinkW)))
            kTrace("the dialog's text was not queued");
    }

    // ITTSAttributes (both forms).
    HRESULT PitchGet(WORD* pitch) { return Get(pitch, m_wPitch.load()); }
    HRESULT PitchSet(WORD pitch)
    {
        // 0 asks for the lowest pitch and 0xFFFF for the highest, so both are replaced before the
        // range is tested. Any other value outside 50 to 200 is refused and the old pitch stays.
        if (pitch == 0) pitch = 50;
        if (pitch == 0xFFFF) pitch = 200;
        if (pitch < 50 || pitch > 200) return E_UNEXPECTED;
        m_wPitch = pitch;
        NotifyAttribute(static_cast<WPARAM>(Attribute::Pitch));
        return S_OK;
    }
    HRESULT RealTimeGet(DWORD* realTime) { return Get(realTime, m_dwRealTime.load()); }
    HRESULT RealTimeSet(DWORD realTime)
    {
        m_dwRealTime = realTime;
        NotifyAttribute(0);
        return S_OK;
    }
    HRESULT SpeedGet(DWORD* speed) { return Get(speed, m_dwSpeed.load()); }
    HRESULT SpeedSet(DWORD speed)
    {
        // As with the pitch, 0 and the largest DWORD stand for the two ends, here 60 and 260. They
        // must be replaced before the test, which would refuse them.
        if (speed == 0) speed = 60;
        if (speed == 0xFFFFFFFFu) speed = 260;
        if (speed < 60 || speed > 260) return E_UNEXPECTED;
        m_dwSpeed = speed;
        NotifyAttribute(static_cast<WPARAM>(Attribute::Speed));
        return S_OK;
    }
    HRESULT VolumeGet(DWORD* volume) { return Get(volume, m_dwVolume.load()); }
    HRESULT VolumeSet(DWORD volume)
    {
        // The two 16-bit halves are the two channels' volumes. A value that fits one half is
        // copied into both: 0x8000 times 65537 is 0x80008000. A larger value is kept as given, and
        // the record's step is later taken from its low half alone, so 0x00010000 gives step 0.
        m_dwVolume = volume > 0xFFFF ? volume : volume * 65537u;
        NotifyAttribute(static_cast<WPARAM>(Attribute::Volume));
        return S_OK;
    }

    // ITTSCentral (the wide form; the ANSI one converts and comes here).
    HRESULT Inject(std::u16string_view text);
    HRESULT ModeGet(PTTSMODEINFOW record)
    {
        if (!record) return E_INVALIDARG;
        *record = ModeRecordW(m_nMode);
        return S_OK;
    }
    HRESULT Phoneme(VOICECHARSET charset, DWORD flags, std::u16string text, bool wide, PSDATA out);
    HRESULT PosnGet(PQWORD position) { return position ? m_pAudio->PosnGet(position) : E_INVALIDARG; }
    HRESULT ToFileTime(PQWORD position, FILETIME* time)
    {
        return (position && time) ? m_pAudio->ToFileTime(position, time) : E_INVALIDARG;
    }
    HRESULT TextData(VOICECHARSET charset, std::u16string text, PVOID notify, REFIID notifyIid);
    HRESULT AudioPause();
    HRESULT AudioResume();
    HRESULT AudioReset();
    HRESULT Register(PVOID sink, REFIID iid, DWORD* key);
    HRESULT UnRegister(DWORD key);

    // The engine window's messages (on its thread).
    LRESULT OnMessage(UINT message, WPARAM wParam);

private:
    friend class PartOwner<ModeObject>;
    ~ModeObject() override;

    HRESULT OpenEngine();
    /// Pitch, speed and volume (both halves) from the record's steps.
    void SetAttributesFrom(const VoiceSetting& setting)
    {
        // The way back from the steps that OnMessage computes: step 2 gives pitch 50 + 60 = 110,
        // step 6 gives speed 60 + 120 = 180, and step 7 gives 7 * 0x199A = 0xB336 in both halves
        // of the volume.
        m_wPitch = static_cast<WORD>(50 + 30 * setting[VoiceSetting::kVoiceStep]);
        m_dwSpeed = static_cast<DWORD>(60 + 20 * setting[VoiceSetting::kSpeedStep]);
        m_dwVolume = static_cast<DWORD>(setting[VoiceSetting::kVolumeStep]) * 0x199A199Au;
    }
    HRESULT AgreeWaveFormat();
    void NotifyAttribute(WPARAM which);
    template <class Call>
    void NotifySinks(Call call);
    void MouthFrame();
    void StartMouthTimer(DWORD periodMs);
    void StopMouthTimer();
    template <class Value>
    static HRESULT Get(Value* out, Value value)
    {
        if (!out) return E_INVALIDARG;
        *out = value;
        return S_OK;
    }

    template <class Interface>
    using Part = InterfacePart<ModeObject, Interface>;

    class CentralW final : public Part<ITTSCentralW> {
    public:
        using InterfacePart::InterfacePart;
        HRESULT STDMETHODCALLTYPE Inject(const WCHAR* text) override
        {
            return text ? m_owner.Inject(text) : E_INVALIDARG;
        }
        HRESULT STDMETHODCALLTYPE ModeGet(PTTSMODEINFOW record) override { return m_owner.ModeGet(record); }
        HRESULT STDMETHODCALLTYPE Phoneme(VOICECHARSET charset, DWORD flags, SDATA text, PSDATA out) override
        {
            // The text and the out pointer are checked here, in both forms, because the shared
            // Phoneme writes through out without testing it.
            if (!text.pData || !out) return E_INVALIDARG;
            return m_owner.Phoneme(charset, flags, WideText(text), true, out);
        }
        HRESULT STDMETHODCALLTYPE PosnGet(PQWORD position) override { return m_owner.PosnGet(position); }
        HRESULT STDMETHODCALLTYPE TextData(VOICECHARSET charset, DWORD, SDATA text, PVOID notify, IID iid) override
        {
            if (!text.pData) return E_INVALIDARG;
            return m_owner.TextData(charset, WideText(text), notify, iid);
        }
        HRESULT STDMETHODCALLTYPE ToFileTime(PQWORD position, FILETIME* time) override
        {
            return m_owner.ToFileTime(position, time);
        }
        HRESULT STDMETHODCALLTYPE AudioPause() override { return m_owner.AudioPause(); }
        HRESULT STDMETHODCALLTYPE AudioResume() override { return m_owner.AudioResume(); }
        HRESULT STDMETHODCALLTYPE AudioReset() override { return m_owner.AudioReset(); }
        HRESULT STDMETHODCALLTYPE Register(PVOID sink, IID iid, DWORD* key) override
        {
            return m_owner.Register(sink, iid, key);
        }
        HRESULT STDMETHODCALLTYPE UnRegister(DWORD key) override { return m_owner.UnRegister(key); }
    };

    class CentralA final : public Part<ITTSCentralA> {
    public:
        using InterfacePart::InterfacePart;
        HRESULT STDMETHODCALLTYPE Inject(const CHAR* text) override
        {
            return text ? m_owner.Inject(Cp932ToWide(text)) : E_INVALIDARG;
        }
        HRESULT STDMETHODCALLTYPE ModeGet(PTTSMODEINFOA record) override
        {
            if (!record) return E_INVALIDARG;
            *record = ToAnsiRecord(ModeRecordW(m_owner.m_nMode));
            // The record is built wide and converted, so both forms describe the mode from the
            // same source.
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE Phoneme(VOICECHARSET charset, DWORD flags, SDATA text, PSDATA out) override
        {
            if (!text.pData || !out) return E_INVALIDARG;
            return m_owner.Phoneme(charset, flags, Cp932ToWide(AnsiText(text)), false, out);
        }
        HRESULT STDMETHODCALLTYPE PosnGet(PQWORD position) override { return m_owner.PosnGet(position); }
        HRESULT STDMETHODCALLTYPE TextData(VOICECHARSET charset, DWORD, SDATA text, PVOID notify, IID iid) override
        {
            if (!text.pData) return E_INVALIDARG;
            // ANSI text becomes UTF-16 before it is queued, so the queue holds one form only. The
            // notify sink is not converted: TextData accepts the wide buffer sink from ANSI
            // clients too.
            return m_owner.TextData(charset, Cp932ToWide(AnsiText(text)), notify, iid);
        }
        HRESULT STDMETHODCALLTYPE ToFileTime(PQWORD position, FILETIME* time) override
        {
            return m_owner.ToFileTime(position, time);
        }
        HRESULT STDMETHODCALLTYPE AudioPause() override { return m_owner.AudioPause(); }
        HRESULT STDMETHODCALLTYPE AudioResume() override { return m_owner.AudioResume(); }
        HRESULT STDMETHODCALLTYPE AudioReset() override { return m_owner.AudioReset(); }
        HRESULT STDMETHODCALLTYPE Register(PVOID sink, IID iid, DWORD* key) override
        {
            return m_owner.Register(sink, iid, key);
        }
        HRESULT STDMETHODCALLTYPE UnRegister(DWORD key) override { return m_owner.UnRegister(key); }
    };

    template <class Form>
    class Attributes final : public Part<TtsAttributesOf<Form>> {
    public:
        using InterfacePart<ModeObject, TtsAttributesOf<Form>>::InterfacePart;
        HRESULT STDMETHODCALLTYPE PitchGet(WORD* pitch) override { return this->m_owner.PitchGet(pitch); }
        HRESULT STDMETHODCALLTYPE PitchSet(WORD pitch) override { return this->m_owner.PitchSet(pitch); }
        HRESULT STDMETHODCALLTYPE RealTimeGet(DWORD* realTime) override { return this->m_owner.RealTimeGet(realTime); }
        HRESULT STDMETHODCALLTYPE RealTimeSet(DWORD realTime) override { return this->m_owner.RealTimeSet(realTime); }
        HRESULT STDMETHODCALLTYPE SpeedGet(DWORD* speed) override { return this->m_owner.SpeedGet(speed); }
        HRESULT STDMETHODCALLTYPE SpeedSet(DWORD speed) override { return this->m_owner.SpeedSet(speed); }
        HRESULT STDMETHODCALLTYPE VolumeGet(DWORD* volume) override { return this->m_owner.VolumeGet(volume); }
        HRESULT STDMETHODCALLTYPE VolumeSet(DWORD volume) override { return this->m_owner.VolumeSet(volume); }
    };

    // The engine's dialogs, modal over the client's window; the title is not used.
    template <class Char>
    class Dialogs final : public Part<TtsDialogsOf<Char>> {
    public:
        using InterfacePart<ModeObject, TtsDialogsOf<Char>>::InterfacePart;
        HRESULT STDMETHODCALLTYPE AboutDlg(HWND parent, const Char*) override
        {
            RunAboutDialog(parent);
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE LexiconDlg(HWND parent, const Char*) override
        {
            // The dialog gets the object as its IDialogVoice and changes the voice through it.
            RunLexiconDialog(parent, this->m_owner);
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE GeneralDlg(HWND parent, const Char*) override
        {
            RunGeneralDialog(parent, this->m_owner);
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE TranslateDlg(HWND parent, const Char*) override
        {
            RunTranslateDialog(parent, this->m_owner);
            return S_OK;
        }
    };

    // The destination's notices (on its notice thread): start and stop go to the engine
    // window, the free space is kept for the worker. Not counted: it lives in the object.
    class AudioNotify final : public IAudioDestNotifySink {
    public:
        explicit AudioNotify(ModeObject& owner) : m_owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
        {
            const bool match = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAudioDestNotifySink);
            return com::Answer(match ? this : nullptr, object);
        }
        // A fixed count is enough because the destructor takes this sink back from the destination
        // before the object's memory goes.
        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE AudioStop(WORD) override
        {
            // Only posted, so the destination's thread does not wait for the client's sinks, which
            // are called on the window's thread.
            PostMessageA(m_owner.m_hWindow, kAudioStopMessage, 0, 0);
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE AudioStart() override
        {
            PostMessageA(m_owner.m_hWindow, kAudioStartMessage, 0, 0);
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE FreeSpace(DWORD bytes, BOOL) override
        {
            m_owner.m_dwFreeSpace = bytes;
            return S_OK;
        }
        HRESULT STDMETHODCALLTYPE BookMark(DWORD, BOOL) override { return S_OK; }

    private:
        ModeObject& m_owner;
    };

    IUnknown* m_pAudioObject;
    HWND m_hWindow = nullptr;
    // These three flags record how far Create came, so that the destructor undoes only the steps
    // that were done.
    bool m_bDictionaryOpen = false;
    bool m_bRecordsRead = false;
    bool m_bNotifyPassed = false;
    std::atomic<WORD> m_wPitch{110};
    std::atomic<DWORD> m_dwRealTime{0xFFFFFFFFu};
    std::atomic<DWORD> m_dwSpeed{180};
    std::atomic<DWORD> m_dwVolume{0xB336B336u};
    std::atomic<bool> m_bEngineCommands{false};
    std::unique_ptr<IModeWorker> m_worker;

    std::mutex m_sinkLock;
    std::vector<NotifySink> m_sinks;

    // The mouth animation, on the window's thread; the timer thread only posts its ticks.
    int m_iMouthPhase = 0;
    std::minstd_rand m_random;
    std::thread m_mouthTimer;
    // A manual-reset event that ends the timer thread. It is closed only after that thread has
    // been joined.
    HANDLE m_hMouthStop = nullptr;

    CentralW m_centralW{*this};
    CentralA m_centralA{*this};
    Attributes<TtsWideForm> m_attributesW{*this};
    Attributes<TtsAnsiForm> m_attributesA{*this};
    Dialogs<WCHAR> m_dialogsW{*this};
    Dialogs<CHAR> m_dialogsA{*this};
    AudioNotify m_audioNotify{*this};
};

LRESULT CALLBACK EngineWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The slot in the window's extra bytes is 0 until Create fills it and again once the
    // destructor has cleared it. In both cases the message goes to the default procedure instead
    // of to an object.
    if (message >= kAttribMessage && message <= kMouthMessage)
        if (auto* mode = reinterpret_cast<ModeObject*>(GetWindowLongPtrA(window, 0))) return mode->OnMessage(message, wParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

// Must run on the thread that is to receive the notices, since a window belongs to the thread that
// makes it and posted messages arrive only while that thread pumps them. Each failure simply
// returns; CreateModeObject then releases the object and the destructor cleans up what was
// reached.
HRESULT ModeObject::Create()
{
    // 1. The hidden window that carries the notices to the client's thread.
    // Registered while a mode object lives (the last one takes it away), so the class
    // never outlives this module's procedure.
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = EngineWindowProc;
    // Room for one pointer per window, in which the window finds its mode object.
    windowClass.cbWndExtra = sizeof(LONG_PTR);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassA(&windowClass);  // already there while another mode object lives
    m_hWindow = CreateWindowExA(0, kWindowClass, kWindowName, WS_POPUP | WS_DISABLED, 0, 0, 0, 0, nullptr, nullptr,
                                nullptr, nullptr);
    if (!m_hWindow) {
        kTrace("the engine window could not be made (%u)", static_cast<unsigned>(GetLastError()));
        return E_FAIL;
    }
    // Has to come before the steps below, because notices posted by the destination are matched to
    // the object through this slot.
    SetWindowLongPtrA(m_hWindow, 0, reinterpret_cast<LONG_PTR>(this));

    // 2. The dictionaries and a driver port.
    if (const HRESULT opened = OpenEngine(); FAILED(opened)) return opened;

    // 3., 4. The voice's attributes from its record.
    SetAttributesFrom(m_settings[m_nMode]);
    m_dwRealTime = 0xFFFFFFFFu;

    // 5. The client's destination.
    if (FAILED(m_pAudioObject->QueryInterface(IID_IAudio, reinterpret_cast<void**>(&m_pAudio))) ||
        FAILED(m_pAudioObject->QueryInterface(IID_IAudioDest, reinterpret_cast<void**>(&m_pAudioDest)))) {
        kTrace("the audio object lacks IAudio or IAudioDest");
        return E_NOINTERFACE;
    }

    // 6. The wave format.
    if (const HRESULT agreed = AgreeWaveFormat(); FAILED(agreed)) return agreed;

    // 7. The destination's notices.
    if (const HRESULT passed = m_pAudio->PassNotify(&m_audioNotify, IID_IAudioDestNotifySink); FAILED(passed)) {
        kTrace("the destination took no notify sink (%08X)", static_cast<unsigned>(passed));
        return passed;
    }
    m_bNotifyPassed = true;
    // The worker comes last, when the port, the wave format and the destination it works with are
    // all settled.
    if (const WorkerFactory factory = g_workerFactory.load()) m_worker = factory(*this);
    return S_OK;
}

// Looks for the dictionaries in three places and stops at the first that opens: the engine's own
// folder, the saved path, then the machine-wide registry value. After that come the driver port
// and the records of all modes. An empty folder name, or one of 260 bytes or more, is passed over
// without being tried or listed in the trace.
HRESULT ModeObject::OpenEngine()
{
    std::vector<std::string> tried;
    auto tryFolder = [&](const std::string& folder) {
        if (folder.empty() || folder.size() >= kFolderBytes) return false;
        tried.push_back(folder);
        return VMDictSet(folder.c_str(), folder.c_str()) > 0;
    };
    bool open = tryFolder(EngineFolder());
    if (!open) {
        char saved[kFolderBytes] = {};
        if (OnseiGetRegiDictPath(saved)) open = tryFolder(saved);
    }
    if (!open) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            char machine[kFolderBytes] = {};
            DWORD type = 0;
            // One byte fewer than the buffer, because a registry string may be stored without its
            // terminator; the last zero of the buffer then ends it.
            DWORD bytes = sizeof(machine) - 1;
            if (RegQueryValueExA(key, kDictPathValue, nullptr, &type, reinterpret_cast<BYTE*>(machine), &bytes) ==
                    ERROR_SUCCESS &&
                type == REG_SZ && tryFolder(machine)) {
                open = true;
                // A machine-wide folder that has proved to open is handed on as the saved path,
                // the one asked for in the second attempt above.
                OnseiSetRegiDictPath(machine);
                OnseiSetRegiInt("VelloraOCX", 1);
            }
            RegCloseKey(key);
        }
    }
    if (!open) {
        std::string list;
        for (const std::string& folder : tried) list += (list.empty() ? "" : ", ") + folder;
        kTrace("no dictionary folder opens (tried: %s)", list.empty() ? "none" : list.c_str());
        return E_FAIL;
    }
    m_bDictionaryOpen = true;

    char basic[kFolderBytes + 8] = {};
    GetBasicDictPath(basic);
    SetWaveDataFilePath(basic);
    PinServer();
    // The port is tied to the engine window. Port 0 means failure here, and in ApplyVoiceSettings
    // it addresses no open port, so m_iPort is either 0 or a port the destructor must close.
    m_iPort = VMOpen(m_hWindow, 0);
    if (m_iPort == 0) {
        kTrace("no driver port opens over the voice data in %s", basic);
        return E_FAIL;
    }

    // Reads the records of all modes, named SAPI0 onwards, and not only this mode's, because the
    // destructor writes them all.
    for (size_t mode = 0; mode < kModeCount; ++mode) {
        char name[16];
        std::snprintf(name, sizeof(name), "SAPI%zu", mode);
        char text[256] = {};
        OnseiGetRegiStr(name, kDefaultRecord, text, sizeof(text));
        m_settings[mode] = ParseSettingRecord(text);
    }
    m_bRecordsRead = true;
    return S_OK;
}

// Settles the rate and sample size that the destination accepts and notes in m_wave how the
// driver's sound is brought to them. A telephone mode goes down to 8000 Hz by the driver's
// down-sampling. Otherwise a refused rate is offered once more at half, with every second sample
// to be used: 22050 Hz becomes 11025 Hz.
HRESULT ModeObject::AgreeWaveFormat()
{
    const int driverBits = VMGetSampleSize();
    m_wave.bits = static_cast<WORD>(driverBits == 8 ? 8 : 16);
    DWORD rate = static_cast<DWORD>(GetSamplesPerSec());
    SetDownSamplingMode(0);
    // A telephone mode whose driver already runs at 8000 Hz or less needs no down-sampling, and
    // may then still be halved like the other modes.
    if (IsTelephoneMode(m_nMode) && rate > kTelephoneRate) {
        m_wave.downSampling = true;
        rate = kTelephoneRate;
    }
    const auto offer = [&](DWORD offered) {
        std::vector<BYTE> format = WaveFormat(offered, m_wave.bits);
        return m_pAudio->WaveFormatSet(SDATA{format.data(), static_cast<DWORD>(format.size())});
    };
    HRESULT set = offer(rate);
    if (SUCCEEDED(set)) {
        m_wave.rate = rate;
        return S_OK;
    }
    if (!m_wave.downSampling) {
        const HRESULT half = offer(rate / 2);
        if (SUCCEEDED(half)) {
            m_wave.rate = rate / 2;
            m_wave.halving = true;
            kTrace("the destination refused %u Hz: every second sample at %u Hz", static_cast<unsigned>(rate),
                   static_cast<unsigned>(rate / 2));
            return S_OK;
        }
        // When both offers fail, the caller gets the answer to the second one.
        set = half;
    }
    kTrace("the destination takes no format of %u Hz (%08X)", static_cast<unsigned>(rate), static_cast<unsigned>(set));
    return set;
}

// The order matters. The worker and the mouth timer stop first, since they use the queue, the port
// and the window. The destination loses its sink before it is released, the port closes before the
// dictionaries, and the window goes last, because the class can be unregistered only when no
// window of it is left.
ModeObject::~ModeObject()
{
    // A message the window still gets finds no object.
    if (m_hWindow) SetWindowLongPtrA(m_hWindow, 0, 0);
    if (m_worker) m_worker->Stop();
    m_worker.reset();
    StopMouthTimer();
    // Without this test, a creation that failed before the records were read would overwrite the
    // stored ones with fresh defaults.
    if (m_bRecordsRead) {
        for (size_t mode = 0; mode < kModeCount; ++mode) {
            char name[16];
            std::snprintf(name, sizeof(name), "SAPI%zu", mode);
            std::string text;
            {
                const std::lock_guard<std::recursive_mutex> guard(m_settingsLock);
                text = FormatSettingRecord(m_settings[mode]);
            }
            if (OnseiSetRegiStr(name, text.c_str()) != 0) kTrace("%s could not be stored", name);
        }
    }
    for (QueuedText& text : m_queue)
        if (text.sink) text.sink->Release();
    for (NotifySink& sink : m_sinks) sink.Unknown()->Release();
    if (m_bNotifyPassed) m_pAudio->PassNotify(nullptr, IID_IAudioDestNotifySink);
    if (m_pAudioDest) m_pAudioDest->Release();
    if (m_pAudio) m_pAudio->Release();
    m_pAudioObject->Release();
    if (m_iPort) VMCloseA(m_iPort);
    if (m_bDictionaryOpen) VMDictClose();
    // Windows destroys a window only on the thread that made it, so the last Release has to come
    // on the thread that called CreateModeObject.
    if (m_hWindow) DestroyWindow(m_hWindow);
    UnregisterClassA(kWindowClass, nullptr);  // refused while another mode object's window lives
}

void ModeObject::NotifyAttribute(WPARAM which)
{
    // On the window's thread the record and the notices follow at once; from another
    // thread (a tag the worker meets) they follow on the window's thread.
    if (GetWindowThreadProcessId(m_hWindow, nullptr) == GetCurrentThreadId())
        SendMessageA(m_hWindow, kAttribMessage, which, 0);
    else
        PostMessageA(m_hWindow, kAttribMessage, which, 0);
}

template <class Call>
void ModeObject::NotifySinks(Call call)
{
    // Works on a counted copy and calls the sinks without the lock, so a sink may register or
    // unregister from inside its own callback. A sink that is unregistered during the round stays
    // alive and may still get this one call.
    std::vector<NotifySink> sinks;
    {
        const std::lock_guard<std::mutex> guard(m_sinkLock);
        sinks = m_sinks;
        for (NotifySink& sink : sinks) sink.Unknown()->AddRef();
    }
    for (NotifySink& sink : sinks) {
        if (sink.wide)
            call(sink.wide);
        else
            call(sink.ansi);
        sink.Unknown()->Release();
    }
}

LRESULT ModeObject::OnMessage(UINT message, WPARAM wParam)
{
    switch (message) {
    case kAttribMessage: {
        {
            const std::lock_guard<std::recursive_mutex> guard(m_settingsLock);
            VoiceSetting& setting = m_settings[m_nMode];
            // Turns the fine values into steps by dropping the remainder and caps them at the top:
            // pitch 110 gives 60 / 30 = 2, and pitch 200 gives 5, which becomes 4. Speed 260 gives
            // 10, which becomes 9. The volume needs no cap, as 0xFFFF / 6554 is 9.
            setting[VoiceSetting::kVoiceStep] = std::min<int32_t>((m_wPitch - 50) / 30, 4);
            setting[VoiceSetting::kSpeedStep] = std::min<int32_t>(static_cast<int32_t>(m_dwSpeed - 60) / 20, 9);
            setting[VoiceSetting::kVolumeStep] = static_cast<int32_t>((m_dwVolume & 0xFFFF) / 6554);
        }
        const auto which = static_cast<DWORD>(wParam);
        NotifySinks([which](auto* sink) { sink->AttribChanged(which); });
        return 0;
    }
    case kAudioStartMessage: {
        const QWORD position = Position();
        // The tone of the mouth's movement is set here: the ring begins at a half-open step, and
        // the tick's period follows the speed at the moment the audio starts. A later change of
        // speed takes effect with the next start.
        m_iMouthPhase = 1;
        StartMouthTimer(MouthTimerMs(m_dwSpeed));
        NotifySinks([position](auto* sink) { sink->AudioStart(position); });
        m_random.seed(static_cast<std::minstd_rand::result_type>(position) | 1u);
        return 0;
    }
    case kAudioStopMessage: {
        // Sends one last frame with the mouth closed before the timer stops, so the client's
        // picture does not stay open.
        m_iMouthPhase = 0;
        MouthFrame();
        StopMouthTimer();
        const QWORD position = Position();
        NotifySinks([position](auto* sink) { sink->AudioStop(position); });
        return 0;
    }
    case kMouthMessage:
        // Ticks already posted when the timer stopped still arrive. The thread has been joined by
        // then, so they are dropped and do not open the mouth again.
        if (m_mouthTimer.joinable()) MouthFrame();
        return 0;
    default:
        return 0;
    }
}

void ModeObject::MouthFrame()
{
    TTSMOUTH mouth{};
    char phoneme = 'd';
    if (m_iMouthPhase == 0) {
        phoneme = 'm';
        mouth.bMouthHeight = 0;
    } else if (m_iMouthPhase == 2) {
        phoneme = 'a';
        mouth.bMouthHeight = 255;
    } else {
        // Gives a height from 16 to 143, so a middle step is never fully closed or fully open.
        mouth.bMouthHeight = static_cast<BYTE>(16 + m_random() % 128);
    }
    mouth.bMouthWidth = static_cast<BYTE>(m_random() % 256);
    mouth.bMouthUpturn = 128;
    mouth.bJawOpen = 255;
    mouth.bTeethUpperVisible = 128;
    mouth.bTeethLowerVisible = 128;
    mouth.bTonguePosn = 128;
    mouth.bLipTension = 99;
    const QWORD position = Position();
    NotifySinks([&](auto* sink) {
        using Char = std::remove_pointer_t<decltype(sink)>;
        // The call is compiled once for each form of sink, and the phoneme is widened only for the
        // wide one.
        if constexpr (std::is_same_v<Char, ITTSNotifySinkW>)
            sink->Visual(position, static_cast<WCHAR>(phoneme), static_cast<WCHAR>(phoneme), 2, &mouth);
        else
            sink->Visual(position, phoneme, phoneme, 2, &mouth);
    });
    m_iMouthPhase = (m_iMouthPhase + 1) % 4;
}

void ModeObject::StartMouthTimer(DWORD periodMs)
{
    // Ends an earlier timer first, so two starts without a stop between them do not leave two
    // threads ticking.
    StopMouthTimer();
    m_hMouthStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_hMouthStop) return;
    const HWND window = m_hWindow;
    const HANDLE stop = m_hMouthStop;
    try {
        // The thread gets copies of the window and the event and no pointer to the object. Each
        // wait that times out is one tick; the set event ends the loop at once, without waiting
        // out the period.
        m_mouthTimer = std::thread([window, stop, periodMs] {
            while (WaitForSingleObject(stop, periodMs) == WAIT_TIMEOUT) PostMessageA(window, kMouthMessage, 0, 0);
        });
    } catch (const std::system_error&) {
        kTrace("no thread for the mouth animation");
    }
}

void ModeObject::StopMouthTimer()
{
    if (m_mouthTimer.joinable()) {
        SetEvent(m_hMouthStop);
        m_mouthTimer.join();
    }
    if (m_hMouthStop) CloseHandle(m_hMouthStop);
    m_hMouthStop = nullptr;
}

// Accepts tags and blanks only, and applies each tag as it is met. Text found later returns
// TTSERR_INVALIDCHAR, but the tags before it have already taken effect and stay so.
HRESULT ModeObject::Inject(std::u16string_view text)
{
    if (text.empty()) return E_INVALIDARG;
    for (size_t at = 0; at < text.size();) {
        if (text[at] == u' ' || text[at] == u'\u3000') {
            ++at;
            continue;
        }
        if (text[at] != u'\\') return TTSERR_INVALIDCHAR;
        if (const std::optional<TagText> tag = ReadTag(text, at)) {
            // Taken per tag, around the direct work on the record that InterpretTag does through
            // Setting.
            const std::lock_guard<std::recursive_mutex> guard(m_settingsLock);
            InterpretTag(text.substr(at, tag->length), *this);
            at += tag->length;
            continue;
        }
        // A tag of a name the engine does not know is passed over; a doubled backslash is
        // text, which an injection may not hold.
        const size_t close = text.find(u'\\', at + 1);
        if (close == std::u16string_view::npos || close == at + 1) return TTSERR_INVALIDCHAR;
        at = close + 1;
    }
    return S_OK;
}

// Gives the reading of a text as an engine phonetic string in memory the client must free. Only
// flags 0 and 1 are served; 1 takes the control tags out first, while 0 passes the text on with
// them. A reading of three one-byte characters comes back as 4 bytes in the ANSI form and 8 in the
// wide one, terminator included.
HRESULT ModeObject::Phoneme(VOICECHARSET charset, DWORD flags, std::u16string text, bool wide, PSDATA out)
{
    if (charset == CHARSET_TEXT || charset == CHARSET_IPAPHONETIC) return E_NOTIMPL;
    if (charset != CHARSET_ENGINEPHONETIC) return TTSERR_INVALIDCHAR;
    if (flags > 1) return E_NOTIMPL;
    if (flags == 1) text = WithoutTags(text);
    try {
        const std::string reading = ReadingOf(ToCp932(text));
        if (!wide) return GiveTaskMemory(reading.c_str(), reading.size() + 1, out);
        const std::u16string wideReading = Cp932ToWide(reading);
        return GiveTaskMemory(wideReading.c_str(), (wideReading.size() + 1) * sizeof(char16_t), out);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Queues one text and makes sure the destination is claimed and started before the worker is told
// to go. The claim is made only for the first text; later ones find m_bClaimed set and just join
// the queue. During a pause no claim is made and the text waits for AudioResume.
HRESULT ModeObject::TextData(VOICECHARSET charset, std::u16string text, PVOID notify, REFIID notifyIid)
{
    if (charset != CHARSET_TEXT && charset != CHARSET_ENGINEPHONETIC) return TTSERR_INVALIDCHAR;
    if (notify && !IsEqualIID(notifyIid, IID_ITTSBufNotifySinkW)) return E_NOINTERFACE;
    // Refused before anything is queued: a paused destination this mode still holds.
    if (m_bClaimed && m_bPaused) return E_FAIL;
    com::LogSpeech("TextData", ModeRecordW(m_nMode).gModeID, com::Utf16ToUtf8(text));
    auto* sink = static_cast<ITTSBufNotifySinkW*>(notify);
    try {
        QueuedText queued;
        // Two zero bytes more than the text needs act as its terminator: "ab" is stored as 61 00
        // 62 00 00 00. The text is kept as little-endian UTF-16.
        queued.bytes.resize((text.size() + 1) * sizeof(char16_t), 0);
        for (size_t i = 0; i < text.size(); ++i) platform::StoreLe16(&queued.bytes[2 * i], text[i]);
        queued.sink = sink;
        queued.charset = charset;
        queued.serial = ++g_lastSerial;
        const std::lock_guard<std::mutex> guard(m_queueLock);
        m_queue.push_back(std::move(queued));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The queue's own reference, given back when the text is dropped or the object ends.
    if (sink) sink->AddRef();

    if (!m_bClaimed && !m_bPaused) {
        HRESULT hr = m_pAudio->Claim();
        if (SUCCEEDED(hr)) hr = m_pAudio->Start();
        if (FAILED(hr)) {
            // The text goes again with the destination's answer: nothing waits for it.
            QueuedText dropped;
            {
                const std::lock_guard<std::mutex> guard(m_queueLock);
                dropped = std::move(m_queue.back());
                m_queue.pop_back();
            }
            if (dropped.sink) dropped.sink->Release();
            return hr;
        }
        m_bClaimed = true;
    }
    m_bHasWork = true;
    // During a pause the text counts as work but nothing runs; AudioResume sees m_bHasWork and
    // sets m_bRunning then.
    if (!m_bPaused) m_bRunning = true;
    if (m_worker) m_worker->Start();
    return S_OK;
}

HRESULT ModeObject::AudioPause()
{
    if (m_bPaused) return TTSERR_ALREADYPAUSED;
    // The worker is held first: a write of its between the stop and its pause would
    // claim the destination again.
    if (m_bClaimed && m_worker) m_worker->Pause();
    m_pAudio->Stop();
    if (m_bClaimed) {
        m_pAudio->UnClaim();
        // Giving up the claim lets others use the destination during the pause. AudioResume has to
        // claim it again, and an unset m_bClaimed is its precondition.
        m_bClaimed = false;
    }
    m_bPaused = true;
    m_bRunning = false;
    return S_OK;
}

HRESULT ModeObject::AudioResume()
{
    if (!m_bPaused) return TTSERR_NOTPAUSED;
    if (m_bClaimed) return E_FAIL;
    if (const HRESULT claimed = m_pAudio->Claim(); FAILED(claimed)) return claimed;
    m_bPaused = false;
    m_bClaimed = true;
    if (const HRESULT started = m_pAudio->Start(); FAILED(started)) return started;
    if (m_bHasWork) {
        m_bRunning = true;
        if (m_worker) m_worker->Resume();
    } else {
        m_bClaimed = false;
        m_pAudio->UnClaim();
    }
    return S_OK;
}

// Drops all queued text and returns to the state before the first TextData, ending a pause as
// well. It also serves the dialogs, through ResetAudio.
HRESULT ModeObject::AudioReset()
{
    com::LogSpeech("AudioReset", ModeRecordW(m_nMode).gModeID, {});
    // The worker is reset before the queue is emptied. Its answer decides whether the destination
    // is stopped, flushed and unclaimed here: that is done only if the worker was not busy.
    const bool busy = m_worker && m_worker->Reset();
    std::vector<QueuedText> dropped;
    {
        const std::lock_guard<std::mutex> guard(m_queueLock);
        // Moves the queue out under the lock, so the sinks below are called without it and may
        // queue new text without blocking.
        dropped.swap(m_queue);
    }
    QWORD total = 0;
    m_pAudio->TotalGet(&total);
    for (QueuedText& text : dropped) {
        if (!text.sink) continue;
        // Only a text whose speaking had begun is reported as done, with the destination's total
        // as its position. One that never started is released without a notice.
        if (text.started) text.sink->TextDataDone(total, 1);
        text.sink->Release();
    }
    if (!busy) {
        m_pAudio->Stop();
        m_pAudio->Flush();
        m_pAudio->UnClaim();
    }
    m_bHasWork = false;
    m_bPaused = false;
    m_bClaimed = false;
    m_bRunning = false;
    DWORD free = 0;
    // Asked again because the figure from the last notice no longer fits an emptied destination.
    // If the call fails, the old figure stays.
    if (SUCCEEDED(m_pAudioDest->FreeSpace(&free, nullptr))) m_dwFreeSpace = free;
    return S_OK;
}

HRESULT ModeObject::Register(PVOID sink, REFIID iid, DWORD* key)
{
    if (!sink || !key) return E_INVALIDARG;
    NotifySink entry{0, nullptr, nullptr};
    if (IsEqualIID(iid, IID_ITTSNotifySinkW))
        entry.wide = static_cast<ITTSNotifySinkW*>(sink);
    else if (IsEqualIID(iid, IID_ITTSNotifySinkA))
        entry.ansi = static_cast<ITTSNotifySinkA*>(sink);
    else
        return E_NOINTERFACE;
    entry.key = ++g_lastKey;
    // Keys come from one counter for the whole process, so a key of one mode object never matches
    // a sink of another until the counter wraps. 0 is not given out as a key.
    if (entry.key == 0) return E_OUTOFMEMORY;
    try {
        const std::lock_guard<std::mutex> guard(m_sinkLock);
        m_sinks.push_back(entry);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    entry.Unknown()->AddRef();
    *key = entry.key;
    return S_OK;
}

HRESULT ModeObject::UnRegister(DWORD key)
{
    IUnknown* gone = nullptr;
    {
        const std::lock_guard<std::mutex> guard(m_sinkLock);
        const auto it = std::find_if(m_sinks.begin(), m_sinks.end(), [key](const NotifySink& s) { return s.key == key; });
        if (it == m_sinks.end()) return TTSERR_INVALIDKEY;
        gone = it->Unknown();
        m_sinks.erase(it);
    }
    // Released after the lock is dropped, because the last Release runs the client's code, which
    // may call back into this object.
    gone->Release();
    return S_OK;
}

}  // namespace

// One lock for the whole process, shared by all mode objects. As a static inside the function it
// is built on first use and does not depend on the order in which files are initialised.
std::mutex& ConvertLock()
{
    static std::mutex lock;
    return lock;
}

std::recursive_mutex& RenderLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Writes the words in order with commas and no blanks, the form ParseSettingRecord reads back.
std::string FormatSettingRecord(const VoiceSetting& setting)
{
    std::string text;
    for (size_t i = 0; i < VoiceSetting::kWordCount; ++i) {
        if (i) text += ',';
        text += std::to_string(setting.word[i]);
    }
    return text;
}

VoiceSetting ParseSettingRecord(std::string_view text)
{
    // The stored default "2,6,0,7,0,0,1,0,0,0,0,0,0" (a new record of the object has 0 for
    // its voice step instead).
    VoiceSetting setting;
    // Start values for all fields the text does not supply.
    setting[VoiceSetting::kVoiceStep] = 2;
    size_t at = 0;
    for (size_t i = 0; i < VoiceSetting::kWordCount; ++i) {
        size_t end = text.find(',', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view field = text.substr(at, end - at);
        while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
        while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
        int32_t value = 0;
        const auto [last, error] = std::from_chars(field.data(), field.data() + field.size(), value);
        // The first field that is not wholly a number ends the reading, and the fields from there
        // on keep their defaults. From "7, 4 ,x,9" the first two words become 7 and 4; the 9 is
        // not read.
        if (field.empty() || error != std::errc() || last != field.data() + field.size()) break;
        setting.word[i] = value;
        if (end == text.size()) break;
        at = end + 1;
    }
    return setting;
}

DWORD MouthTimerMs(DWORD speed) noexcept
{
    // Integer division toward zero, as the speed 60 gives 460 ms.
    return static_cast<DWORD>(460 - ((static_cast<int32_t>(speed) - 61) / 20) * 40);
}

// Gives the driver the steps from the record, not the fine values: speed 190 is step 6 and goes
// out just as 180 does. The settings belong to no port, so a mode has to apply its own again after
// another one has used the driver.
void TtsModeObject::ApplyVoiceSettings()
{
    VoiceSetting setting;
    {
        const std::lock_guard<std::recursive_mutex> guard(m_settingsLock);
        // Copied so that the lock is not held during the driver calls.
        setting = m_settings[m_nMode];
    }
    // Port 0: the settings are stored silently (as VMOut2 stores them); given to the open
    // port they would be sent to the wave device as an utterance of their own.
    const int port = 0;
    const int* voice = kModeVoice[m_nMode];
    VMSetFunction(port, 0, voice[0]);
    VMSetFunction(port, 5, voice[1]);
    VMSetFunction(port, 8, voice[2]);
    VMSetFunction(port, 1, setting[VoiceSetting::kVoiceStep]);
    VMSetFunction(port, 2, setting[VoiceSetting::kHighTone]);
    VMSetFunction(port, 3, setting[VoiceSetting::kSpeedStep]);
    VMSetFunction(port, 4, setting[VoiceSetting::kVolumeStep]);
    VMSetFunction(port, 6, setting[VoiceSetting::kEcho]);
    VMSetFunction(port, 7, setting[VoiceSetting::kPValue]);
    SetDownSamplingMode(m_wave.downSampling ? 1 : 0);
}

HRESULT CreateModeObject(size_t mode, IUnknown* audio, ITTSCentralW** central)
{
    if (!audio || !central || mode >= kModeCount) return E_INVALIDARG;
    *central = nullptr;
    auto* made = new (std::nothrow) ModeObject(mode, audio);
    if (!made) return E_OUTOFMEMORY;
    HRESULT created = E_OUTOFMEMORY;
    // No exception may cross a COM boundary, so a failed allocation inside Create becomes
    // E_OUTOFMEMORY.
    try {
        created = made->Create();
    } catch (const std::bad_alloc&) {
        created = E_OUTOFMEMORY;
    }
    if (FAILED(created)) {
        made->Release();
        return created;
    }
    *central = made->Central();
    return S_OK;
}

// A null factory brings back the standard worker, so g_workerFactory never holds null.
void SetWorkerFactory(WorkerFactory factory) noexcept { g_workerFactory = factory ? factory : MakeModeWorker; }

void SetEngineFolderForTesting(const std::string& folder)
{
    const std::lock_guard<std::mutex> guard(g_folderLock);
    g_testFolder = folder;
}

}  // namespace kelm::velsapi
