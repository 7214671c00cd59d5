// The voice plug-in's entries (platform/VoicePluginAbi.h): the speaking entries over the one
// voice interface of the library, the text-to-audio entries over its one job. The plug-in sets itself up at its first entry call: the user's
// settings key (first-use copy from the default user) and the voice interface.
#include <memory>
#include <mutex>

#include "platform/Module.h"
#include "platform/VoicePluginAbi.h"
#include "plugins/voice-sapi4/CText2Audio.h"
#include "plugins/voice-sapi4/CVIFDlg.h"
#include "plugins/voice-sapi4/VoiceSettings.h"

namespace {

/// The library's voice interface, made at the first entry call; its destructor (at
/// unload) closes what a host left open.
CVIFDlg& Interface()
{
    static std::once_flag settingsChecked;
    std::call_once(settingsChecked, EnsureVoiceSettingsKey);
    static CVIFDlg voiceInterface;
    return voiceInterface;
}

/// The one text-to-audio job, null while none exists; VoiceClose closes it. The
/// text-to-audio entries run on the host's thread, one at a time.
std::unique_ptr<CText2Audio>& Job()
{
    static std::unique_ptr<CText2Audio> job;
    return job;
}

int OpenJob(HWND owner, HMODULE resources, int speak, const char* subKey)
{
    Job().reset();
    Job() = std::make_unique<CText2Audio>(&Interface());
    return Job()->Open(owner, resources, speak, subKey);
}

/// The plug-in's own module, which holds the hidden window's template.
HMODULE OwnModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&OwnModule), &module);
    return module;
}

}  // namespace

extern "C" {

int VoiceOpen(HWND owner) { return Interface().Open(owner, OwnModule()); }

int VoiceClose(void)
{
    // The host frees the library right after; the job's voices run engine threads, which
    // cannot be ended from the library's static destructors (they run under the loader's
    // lock, which an ending thread takes too).
    Job().reset();
    Interface().Close();
    return 0;
}

int VoiceAddTail(const char* text) { return Interface().AddTail(text); }

int VoiceInterrupt(const char* text) { return Interface().Interrupt(text); }

int VoiceStop(void)
{
    Interface().Stop();
    return 0;
}

int VoiceIsBusy(void) { return Interface().IsBusy(); }

int VoiceWait(void)
{
    Interface().Wait();
    return 0;
}

int VoiceGetCount(void) { return Interface().GetCount(); }

LANGID VoiceGetLangID(void) { return Interface().GetLangID(); }

int VoiceSetting(HWND owner, HMODULE resources) { return Interface().Setting(owner, resources); }

int OpenText2Audio(HWND owner, HMODULE resources, int speak)
{
    return OpenJob(owner, resources, speak, kTextImportSubKey);
}

int OpenText2AudioTape(HWND owner, HMODULE resources, int speak)
{
    return OpenJob(owner, resources, speak, kTapeExportSubKey);
}

int StartText2Audio(HWND notify, const char* textPath, const char* wavePath)
{
    return Job() ? Job()->Start(notify, textPath, wavePath) : -1;
}

int NextText2Audio(void) { return Job() ? Job()->Next() : -1; }

int CloseFileText2Audio(void)
{
    if (!Job()) return -1;
    Job()->CloseFile();
    return 0;
}

int CloseText2Audio(void)
{
    Job().reset();
    return 0;
}

}  // extern "C"
