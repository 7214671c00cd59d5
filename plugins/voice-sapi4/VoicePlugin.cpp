// The voice plug-in's speaking entries (platform/VoicePluginAbi.h) over the one voice
// interface of the library. The plug-in sets itself up at its first entry call: the user's
// settings key (first-use copy from the default user) and the voice interface.
#include <mutex>

#include "platform/Module.h"
#include "platform/VoicePluginAbi.h"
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

}  // extern "C"
