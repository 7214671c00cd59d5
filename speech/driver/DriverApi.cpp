// The driver's exports of ports, strings and settings (quodrv32.h) over the port table,
// the settings store and the output layer.
#include <cstring>
#include <string_view>

#include "platform/Trace.h"
#include "speech/driver/DriverOutput.h"
#include "speech/driver/DriverSettings.h"
#include "speech/driver/PortTable.h"
#include "speech/driver/quodrv32.h"

namespace kelm::driver {
namespace {

constexpr platform::TraceTag kTrace("quodrv32");
constexpr std::string_view kRawPrefix = "=U0=";
// The longest stored folder is 259 bytes, its trailing separator included.
constexpr size_t kFolderBytes = 260;  // with the terminating zero

char g_waveDataFolder[kFolderBytes] = "";

bool IsOpen(int port) noexcept { return Ports().Find(port) != nullptr; }

// Common path of VMOut and VMOut1. Text with the raw prefix skips the front step and goes to
// VMOut4 without its first 4 bytes; other text is rewritten, its setting tokens are stored, and
// the reading goes to the output with the string's own echo and pan. The entry only tells the
// output whether to stop or refuse when the port is busy.
int Speak(int port, const char* text, SpeakEntry entry) noexcept
{
    if (!text || !IsOpen(port)) return 0;
    const std::string_view string(text);
    if (string.starts_with(kRawPrefix)) return VMOut4(port, text + kRawPrefix.size());
    try {
        const FrontStepResult result = Settings().FrontStep(string);
        // The reading is borrowed for this call only; the local result is destroyed on return.
        return DriverOutput().Speak(port, result.reading, result.echo, result.pan, entry);
    } catch (...) {
        kTrace("VMOut: no memory for the reading string");
        return 0;
    }
}

}  // namespace
}  // namespace kelm::driver

using namespace kelm::driver;

int VMOEM(void) { return 2; }

const char* VMName(void) { return "kelm speech synthesis driver quodrv32\r\nJapanese text to speech from recorded voice units"; }

int VMVersion(void) { return 0x0200; }

// Stores the folder with a separator at its end, so a file name can be appended directly. Null or
// an oversized path returns 0 and leaves the stored folder untouched; an empty path clears it.
int SetWaveDataFilePath(const char* path)
{
    if (!path) return 0;
    const std::string_view folder(path);
    const char last = folder.empty() ? '\0' : folder.back();
    // A colon counts as a separator, so "C:" stays as it is and does not become the root folder.
    // An empty path gets no separator either.
    const bool separated = folder.empty() || last == '\\' || last == '/' || last == ':';
    const size_t length = folder.size() + (separated ? 0 : 1);
    // Counts the added separator but not the terminating zero, hence >= here. A 259-byte path
    // without a separator comes to 260 and is refused, while one already ending in a separator
    // stays at 259 and fits.
    if (length >= kFolderBytes) {
        kTrace("SetWaveDataFilePath: a folder of %zu bytes does not fit %zu; %s kept", length, kFolderBytes,
               g_waveDataFolder[0] ? g_waveDataFolder : "no folder");
        return 0;
    }
    std::memcpy(g_waveDataFolder, folder.data(), folder.size());
    // Follows the path's own style: "data/voice" gains a slash, while a path without any slash
    // gains a backslash.
    if (!separated) g_waveDataFolder[folder.size()] = folder.find('/') != std::string_view::npos ? '/' : '\\';
    g_waveDataFolder[length] = '\0';
    return 1;
}

const char* GetWaveDataFilePath(void) { return g_waveDataFolder; }

int VMOpen(void* window, int openFlag) { return Ports().Open(static_cast<HWND>(window), openFlag); }

int VMCloseA(int port) { return Ports().Close(port) ? 1 : 0; }

int VMOut(int port, const char* text) { return Speak(port, text, SpeakEntry::Stopping); }

int VMOut1(int port, const char* text) { return Speak(port, text, SpeakEntry::Refusing); }

// Runs the front step for its effect on the settings and pending tokens, then drops the reading,
// so nothing is spoken. The port is ignored and need not be open.
int VMOut2(int, const char* text)
{
    if (!text) return 0;
    try {
        Settings().FrontStep(text);
    } catch (...) {
        kTrace("VMOut2: no memory for the reading string");
        return 0;
    }
    return 1;
}

int VMOut3(int port, const char* text)
{
    if (!text || !IsOpen(port)) return 0;
    return DriverOutput().SpeakPhonetic(port, text);
}

int VMOut4(int port, const char* text)
{
    if (!text || !IsOpen(port)) return 0;
    return DriverOutput().SpeakRaw(port, text);
}

int VMStop(int port)
{
    if (!IsOpen(port)) return 0;
    return DriverOutput().Stop(port);  // it drops the port's text from the engine, under its own lock
}

// A closed or invalid port reads as idle rather than as an error.
int VMBusyCheck(int port) { return IsOpen(port) ? DriverOutput().Busy(port) : 0; }

int VMWait(int port) { return IsOpen(port) ? DriverOutput().Wait(port) : 0; }

int SetVMPort(int, int) { return -1; }

int SetVMPProc(int, int, int, int) { return 0; }

int GetVMPort(int) { return -1; }

int VMGetSupport(int type) { return Settings().Support().Get(type); }

int VMGetFunction(int type) { return Settings().Current().Get(type); }

// Builds the token first, which already stores the value, then sends it through VMOut on an open
// port. On a closed port the result is 0 although the setting has been stored.
int VMSetFunction(int port, int type, int value)
{
    try {
        const std::string token = Settings().BuildToken(type, value);
        // An empty string would stop what the port plays: nothing is sent for no token.
        if (token.empty()) return IsOpen(port) ? 1 : 0;
        if (IsOpen(port)) return VMOut(port, token.c_str());
        VMOut2(port, token.c_str());  // the setting still waits for the next text spoken
        return 0;
    } catch (...) {
        kTrace("VMSetFunction: no memory for the token");
        return 0;
    }
}

// Applies a whole voice record without playing anything: BuildCommand stores the values, and
// VMOut2 leaves the tokens pending for the next text.
int VMSetCommand(int port, const int* record)
{
    if (!record) return 0;
    VoiceCommand command;
    // The caller must supply all sixteen words, since 64 bytes are read whatever the values are.
    std::memcpy(&command, record, sizeof command);
    try {
        return VMOut2(port, Settings().BuildCommand(command).c_str());
    } catch (...) {
        kTrace("VMSetCommand: no memory for the tokens");
        return 0;
    }
}

// Fills eleven words at the caller's address, gathered from the settings store and the sample size
// setting.
int VM_pcmgGetParam(int* record)
{
    if (!record) return 0;
    DriverSettings& settings = Settings();
    PcmGenParams params;
    // Keeps the low 16 bits without sign, so a stored -1 is reported as 65535.
    for (size_t i = 0; i < settings.Tuning().size(); ++i) params.tuning[i] = static_cast<WORD>(settings.Tuning()[i]);
    params.echo = settings.Current().echo;
    params.sampleSize = VMGetSampleSize();
    params.q = settings.Current().q;
    params.fastForward = settings.FastForward();
    params.downSampling = settings.DownSampling();
    std::memcpy(record, &params, sizeof params);
    return 1;
}

// Counterpart of VM_pcmgGetParam: a record read there can be altered and handed back. The values
// go straight into the store, and no tokens are built or left pending.
int VM_pcmgSetParam(const int* record)
{
    if (!record) return 0;
    PcmGenParams params;
    std::memcpy(&params, record, sizeof params);
    DriverSettings& settings = Settings();
    for (size_t i = 0; i < settings.Tuning().size(); ++i) settings.Tuning()[i] = static_cast<WORD>(params.tuning[i]);
    // Echo and Q are reduced to 0 or 1, so any nonzero word switches them on; the two flags below
    // are stored as given.
    settings.SetEcho(params.echo != 0 ? 1 : 0);
    VMSetSampleSize(params.sampleSize);
    settings.SetQ(params.q != 0 ? 1 : 0);
    settings.FastForward() = params.fastForward;
    settings.DownSampling() = params.downSampling;
    return 1;
}
