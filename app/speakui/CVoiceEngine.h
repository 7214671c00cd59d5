// The program's binding of the voice plug-in "QvxSAPI4.qvx" (platform/VoicePluginAbi.h): the
// library is loaded from the program's folder at run time and each engine operation
// forwards to one of its entry points, or answers a fixed default when the library lacks it.
#pragma once

#include "platform/VoicePluginAbi.h"
#include "platform/WinTypes.h"

/// One loaded voice plug-in library and its entries, each null when the library lacks it.
/// Owns the library: the destructor unloads it (VoiceClose first). Load and Unload run on
/// the UI thread and only while no voice is open, so the entries stay fixed while other
/// threads speak through them.
class CVoicePlugin {
public:
    CVoicePlugin() noexcept = default;
    ~CVoicePlugin() { Unload(); }
    CVoicePlugin(const CVoicePlugin&) = delete;
    CVoicePlugin& operator=(const CVoicePlugin&) = delete;

    /// Unloads what is loaded, loads the library at `path` (CP932) and looks up its
    /// entries; FALSE when it does not load. Missing entries are no failure.
    BOOL Load(LPCSTR path);
    /// VoiceClose when present, frees the library; all entries cleared. Harmless twice.
    void Unload() noexcept;
    BOOL IsLoaded() const noexcept { return m_hModule != nullptr; }

    // The wrappers: each calls its entry, or gives the default of a missing one.
    int Open(HWND owner) const { return m_pfnOpen ? m_pfnOpen(owner) : -1; }
    void Close() const
    {
        if (m_pfnClose) m_pfnClose();
    }
    int AddTail(LPCSTR text) const { return m_pfnAddTail && m_pfnAddTail(text) ? 1 : 0; }
    int Interrupt(LPCSTR text) const { return m_pfnInterrupt && m_pfnInterrupt(text) ? 1 : 0; }
    void Stop() const
    {
        if (m_pfnStop) m_pfnStop();
    }
    int IsBusy() const { return m_pfnIsBusy ? m_pfnIsBusy() : -1; }
    void Wait() const
    {
        if (m_pfnWait) m_pfnWait();
    }
    int Setting(HWND owner, HMODULE resources) const { return m_pfnSetting ? m_pfnSetting(owner, resources) : -1; }
    int GetCount() const { return m_pfnGetCount ? m_pfnGetCount() : -1; }
    LANGID GetLangID() const { return m_pfnGetLangID ? m_pfnGetLangID() : static_cast<LANGID>(0xFFFF); }
    int OpenText2Audio(HWND owner, HMODULE resources, BOOL speak) const
    {
        return m_pfnOpenText2Audio ? m_pfnOpenText2Audio(owner, resources, speak) : -1;
    }
    int CloseFileText2Audio() const { return m_pfnCloseFileText2Audio ? m_pfnCloseFileText2Audio() : -1; }
    int StartText2Audio(HWND notify, LPCSTR textPath, LPCSTR wavePath) const
    {
        return m_pfnStartText2Audio ? m_pfnStartText2Audio(notify, textPath, wavePath) : -1;
    }
    int NextText2Audio() const { return m_pfnNextText2Audio ? m_pfnNextText2Audio() : -1; }
    int CloseText2Audio() const { return m_pfnCloseText2Audio ? m_pfnCloseText2Audio() : -1; }
    int OpenText2AudioTape(HWND owner, HMODULE resources, BOOL speak) const
    {
        return m_pfnOpenText2AudioTape ? m_pfnOpenText2AudioTape(owner, resources, speak) : -1;
    }

private:
    HMODULE m_hModule = nullptr;
    // In the order they are looked up.
    PFN_VoiceOpen m_pfnOpen = nullptr;
    PFN_VoiceClose m_pfnClose = nullptr;
    PFN_VoiceAddTail m_pfnAddTail = nullptr;
    PFN_VoiceInterrupt m_pfnInterrupt = nullptr;
    PFN_VoiceStop m_pfnStop = nullptr;
    PFN_VoiceIsBusy m_pfnIsBusy = nullptr;
    PFN_VoiceWait m_pfnWait = nullptr;
    void* m_pComvert = nullptr;  // looked up, never called
    PFN_VoiceSetting m_pfnSetting = nullptr;
    PFN_VoiceGetCount m_pfnGetCount = nullptr;
    PFN_VoiceGetLangID m_pfnGetLangID = nullptr;
    PFN_OpenText2Audio m_pfnOpenText2Audio = nullptr;
    PFN_CloseFileText2Audio m_pfnCloseFileText2Audio = nullptr;
    PFN_StartText2Audio m_pfnStartText2Audio = nullptr;
    PFN_NextText2Audio m_pfnNextText2Audio = nullptr;
    PFN_CloseText2Audio m_pfnCloseText2Audio = nullptr;
    PFN_OpenText2AudioTape m_pfnOpenText2AudioTape = nullptr;
};

class CVoiceEngine;

/// The handle of an open voice: the owner window given to Open and the engine that made
/// it. Only that engine deletes it (in Close, or when Open fails after making it).
class CVoiceHandle {
public:
    CVoiceHandle(HWND owner, CVoiceEngine* engine) noexcept : m_hOwner(owner), m_pEngine(engine) {}
    virtual ~CVoiceHandle() = default;
    HWND GetOwner() const noexcept { return m_hOwner; }
    CVoiceEngine* GetEngine() const noexcept { return m_pEngine; }

private:
    HWND m_hOwner;
    CVoiceEngine* m_pEngine;
};

/// The text-to-speech engine over one voice plug-in. Every operation runs on the UI thread
/// except GetCount, IsBusy and AddTail, which other threads may call while a voice is open
/// (the plug-in locks its own queue).
class CVoiceEngine {
public:
    /// The longest a waiting Close waits for the voice to fall silent.
    static constexpr DWORD kCloseWaitMs = 5000;

    CVoiceEngine() = default;
    virtual ~CVoiceEngine() = default;
    CVoiceEngine(const CVoiceEngine&) = delete;
    CVoiceEngine& operator=(const CVoiceEngine&) = delete;

    /// Loads "QvxSAPI4.qvx" from the program's folder and opens the voice with `owner`: a
    /// new handle, or null with *error (when given) -4: no file, it does not load, or
    /// VoiceOpen answered 0; nothing stays loaded then. *error is untouched on success.
    virtual CVoiceHandle* Open(HWND owner, int* error);
    /// Nothing for a null handle. With `wait`, first waits until the voice is silent (a
    /// negative count or busy answer counts as silent), at most kCloseWaitMs on the layer's
    /// clock; after that it goes on anyway, traced. Then VoiceStop, VoiceClose, unload
    /// (VoiceClose again, free), and the handle is deleted. Without `wait` it never waits.
    virtual void Close(CVoiceHandle* handle, BOOL wait);
    virtual BOOL IsOpen(const CVoiceHandle* handle) const { return handle != nullptr; }
    /// VoiceInterrupt: 1 accepted, 0 refused or no handle.
    virtual int Interrupt(const CVoiceHandle* handle, LPCSTR text);
    /// VoiceStop; 1, or 0 without a handle.
    virtual int Stop(const CVoiceHandle* handle);
    /// VoiceAddTail: 1 queued, 0 refused or no handle.
    virtual int AddTail(const CVoiceHandle* handle, LPCSTR text);
    /// Texts waiting; -1 without the entry. The handle is not looked at.
    virtual int GetCount(const CVoiceHandle* handle) const;
    virtual void Wait();
    virtual int IsBusy() const;
    virtual int Setting(HWND owner, HMODULE resources);
    virtual LANGID GetLangID() const;
    virtual int OpenText2Audio(HWND owner, HMODULE resources, BOOL speak);
    virtual int CloseFileText2Audio();
    virtual int StartText2Audio(HWND notify, LPCSTR textPath, LPCSTR wavePath);
    virtual int NextText2Audio();
    virtual int CloseText2Audio();
    virtual int OpenText2AudioTape(HWND owner, HMODULE resources, BOOL speak);

    /// The binding, for tests and diagnostics.
    const CVoicePlugin& Plugin() const noexcept { return m_plugin; }

private:
    /// Waits, at most kCloseWaitMs, until the voice is silent; false when it was not.
    bool WaitUntilSilent();

    CVoicePlugin m_plugin;
};
