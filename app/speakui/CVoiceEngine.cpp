/*
 * Binds the voice plug-in's exported functions at run time and runs one voice through them.
 * CVoiceEngine::Open loads the plug-in and opens the voice, the speaking calls are passed on to
 * it, and Close waits if asked, then stops, closes and unloads. The engine has a single plug-in
 * object, so a handle is a token for the calls and not a voice of its own; the speaking calls test
 * it only for null.
 */
#include "app/speakui/CVoiceEngine.h"

#include <new>
#include <string>

#include "app/speakui/PluginLoading.h"
#include "platform/Module.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Voice plug-in");

/// How often a waiting close looks whether the voice is silent.
constexpr DWORD kSilencePollMs = 10;

}  // namespace

BOOL CVoicePlugin::Load(LPCSTR path)
{
    // Drops a plug-in loaded earlier, so that its module is released and its entries are not mixed
    // with the new ones.
    Unload();
    HMODULE module = AfxLoadLibrary(path);
    if (!module) return FALSE;
    m_hModule = module;
    m_pfnOpen = kelm::speakui::ResolveEntry<PFN_VoiceOpen>(module, "VoiceOpen");
    m_pfnClose = kelm::speakui::ResolveEntry<PFN_VoiceClose>(module, "VoiceClose");
    m_pfnAddTail = kelm::speakui::ResolveEntry<PFN_VoiceAddTail>(module, "VoiceAddTail");
    m_pfnInterrupt = kelm::speakui::ResolveEntry<PFN_VoiceInterrupt>(module, "VoiceInterrupt");
    m_pfnStop = kelm::speakui::ResolveEntry<PFN_VoiceStop>(module, "VoiceStop");
    m_pfnIsBusy = kelm::speakui::ResolveEntry<PFN_VoiceIsBusy>(module, "VoiceIsBusy");
    m_pfnWait = kelm::speakui::ResolveEntry<PFN_VoiceWait>(module, "VoiceWait");
    m_pComvert = reinterpret_cast<void*>(GetProcAddress(module, kVoiceComvertName));
    m_pfnSetting = kelm::speakui::ResolveEntry<PFN_VoiceSetting>(module, "VoiceSetting");
    m_pfnGetCount = kelm::speakui::ResolveEntry<PFN_VoiceGetCount>(module, "VoiceGetCount");
    m_pfnGetLangID = kelm::speakui::ResolveEntry<PFN_VoiceGetLangID>(module, "VoiceGetLangID");
    m_pfnOpenText2Audio = kelm::speakui::ResolveEntry<PFN_OpenText2Audio>(module, "OpenText2Audio");
    m_pfnCloseFileText2Audio = kelm::speakui::ResolveEntry<PFN_CloseFileText2Audio>(module, "CloseFileText2Audio");
    m_pfnStartText2Audio = kelm::speakui::ResolveEntry<PFN_StartText2Audio>(module, "StartText2Audio");
    m_pfnNextText2Audio = kelm::speakui::ResolveEntry<PFN_NextText2Audio>(module, "NextText2Audio");
    m_pfnCloseText2Audio = kelm::speakui::ResolveEntry<PFN_CloseText2Audio>(module, "CloseText2Audio");
    m_pfnOpenText2AudioTape = kelm::speakui::ResolveEntry<PFN_OpenText2AudioTape>(module, "OpenText2AudioTape");
    // Reached even when some entries were not found; only a module that does not load gives FALSE.
    return TRUE;
}

void CVoicePlugin::Unload() noexcept
{
    if (m_hModule) {
        // The voice is closed while the plug-in's code is still mapped. After AfxFreeLibrary the
        // entry pointers lead nowhere, so they are nulled below.
        Close();
        AfxFreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
    m_pfnOpen = nullptr;
    m_pfnClose = nullptr;
    m_pfnAddTail = nullptr;
    m_pfnInterrupt = nullptr;
    m_pfnStop = nullptr;
    m_pfnIsBusy = nullptr;
    m_pfnWait = nullptr;
    m_pComvert = nullptr;
    m_pfnSetting = nullptr;
    m_pfnGetCount = nullptr;
    m_pfnGetLangID = nullptr;
    m_pfnOpenText2Audio = nullptr;
    m_pfnCloseFileText2Audio = nullptr;
    m_pfnStartText2Audio = nullptr;
    m_pfnNextText2Audio = nullptr;
    m_pfnCloseText2Audio = nullptr;
    m_pfnOpenText2AudioTape = nullptr;
}

// Sets `error` to -1 when there is no memory for the handle and to -4 when the plug-in does not
// load or its voice does not open. On success `error` is not written, so callers must go by the
// returned pointer.
CVoiceHandle* CVoiceEngine::Open(HWND owner, int* error)
{
    auto* handle = new (std::nothrow) CVoiceHandle(owner, this);
    if (!handle) {
        if (error) *error = -1;
        return nullptr;
    }
    const std::string path = kelm::speakui::ProgramFolder() + kVoicePluginFileName;
    if (!m_plugin.Load(path.c_str())) {
        kTrace("%s does not load (error %u)", path.c_str(), GetLastError());
        if (error) *error = -4;
        delete handle;
        return nullptr;
    }
    if (m_plugin.Open(owner) == 0) {
        kTrace("the voice does not open");
        if (error) *error = -4;
        m_plugin.Unload();
        delete handle;
        return nullptr;
    }
    return handle;
}

// Polls the count and the busy state, so the wait is limited by kCloseWaitMs; the calling thread
// sleeps in between. A voice that falls silent after 25 ms is noticed at the look after about 30
// ms.
bool CVoiceEngine::WaitUntilSilent()
{
    const ULONGLONG deadlineMs = GetTickCount64() + kCloseWaitMs;
    for (;;) {
        // A plug-in without the count or busy entry answers -1: nothing to wait for.
        if (m_plugin.GetCount() <= 0 && m_plugin.IsBusy() <= 0) return true;
        // Tested after the silence check, so a voice that finishes during the last sleep still
        // counts as silent.
        if (GetTickCount64() >= deadlineMs) return false;
        Sleep(kSilencePollMs);
    }
}

void CVoiceEngine::Close(CVoiceHandle* handle, BOOL wait)
{
    if (!handle) return;
    if (wait) {
        // The plug-in's own Wait is called only once silence has been seen. On a timeout it is
        // skipped, and Stop below cuts the speech off.
        if (WaitUntilSilent())
            m_plugin.Wait();
        else
            kTrace("the voice still speaks after %u ms; stopped and closed", static_cast<unsigned>(kCloseWaitMs));
    }
    // The order matters: speech stops before the voice closes, and both calls need the module that
    // Unload frees. Without `wait`, this is where unfinished speech ends.
    m_plugin.Stop();
    m_plugin.Close();
    m_plugin.Unload();
    delete handle;  // the engine made it
}

int CVoiceEngine::Interrupt(const CVoiceHandle* handle, LPCSTR text) { return handle ? m_plugin.Interrupt(text) : 0; }

// Gives 1 for a non-null handle whatever the plug-in did, and 0 for null, when the voice is left
// alone.
int CVoiceEngine::Stop(const CVoiceHandle* handle)
{
    if (!handle) return 0;
    m_plugin.Stop();
    return 1;
}

int CVoiceEngine::AddTail(const CVoiceHandle* handle, LPCSTR text) { return handle ? m_plugin.AddTail(text) : 0; }
// The handle is not looked at, so a null one gets the plug-in's count as well.
int CVoiceEngine::GetCount(const CVoiceHandle*) const { return m_plugin.GetCount(); }
void CVoiceEngine::Wait() { m_plugin.Wait(); }
int CVoiceEngine::IsBusy() const { return m_plugin.IsBusy(); }
int CVoiceEngine::Setting(HWND owner, HMODULE resources) { return m_plugin.Setting(owner, resources); }
LANGID CVoiceEngine::GetLangID() const { return m_plugin.GetLangID(); }
int CVoiceEngine::OpenText2Audio(HWND owner, HMODULE resources, BOOL speak)
{
    return m_plugin.OpenText2Audio(owner, resources, speak);
}
int CVoiceEngine::CloseFileText2Audio() { return m_plugin.CloseFileText2Audio(); }
int CVoiceEngine::StartText2Audio(HWND notify, LPCSTR textPath, LPCSTR wavePath)
{
    return m_plugin.StartText2Audio(notify, textPath, wavePath);
}
int CVoiceEngine::NextText2Audio() { return m_plugin.NextText2Audio(); }
int CVoiceEngine::CloseText2Audio() { return m_plugin.CloseText2Audio(); }
int CVoiceEngine::OpenText2AudioTape(HWND owner, HMODULE resources, BOOL speak)
{
    return m_plugin.OpenText2AudioTape(owner, resources, speak);
}
