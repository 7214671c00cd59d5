/*
 * Binds one resource plug-in library at a time and hands out its language, strings, menus,
 * bitmaps, dialog templates and speech entries. FindPlugin lists the candidate files, loads them
 * one after the other into a single binding and returns it once the language fits. Load fills the
 * module handle and entry pointers and Unload clears them together, so a null pointer means that
 * the entry cannot be called. The static loaders take the module through GetSafeHandle, which lets
 * callers pass a null binding.
 */
#include "app/speakui/CResourcePlugin.h"

#include <string>
#include <vector>

#include "app/speakui/PluginLoading.h"
#include "platform/Module.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Resource plug-in");

/// The files of the program's folder that match "*.<extension>", in name order.
std::vector<std::string> PluginFiles()
{
    // The program's own table names the extension: while a dialog runs the plug-in is the
    // resource module, and it has no such string.
    const CString extension = CResourcePlugin::LoadModuleString(nullptr, IDS_RESOURCE_PLUGIN_EXTENSION);
    std::vector<std::string> files;
    if (extension.IsEmpty()) return files;
    const std::string folder = kelm::speakui::ProgramFolder();
    WIN32_FIND_DATAA found;
    // Folder and pattern are joined without a separator, so ProgramFolder has to end in one.
    const HANDLE search = FindFirstFileA((folder + "*." + static_cast<LPCSTR>(extension)).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return files;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return files;
}

}  // namespace

CResourcePlugin::~CResourcePlugin() { Unload(); }

BOOL CResourcePlugin::Load(LPCSTR path)
{
    Unload();
    m_hModule = AfxLoadLibrary(path);
    if (!m_hModule) return FALSE;
    m_pfnGetLangID = kelm::speakui::ResolveEntry<PFN_ResourceGetLangID>(m_hModule, "ResourceGetLangID");
    m_pfnVoxentryOpen = kelm::speakui::ResolveEntry<PFN_VoxentryOpen>(m_hModule, "VoxentryOpen");
    m_pfnVoxentryClose = kelm::speakui::ResolveEntry<PFN_VoxentryClose>(m_hModule, "VoxentryClose");
    m_pfnVoxentrySet = kelm::speakui::ResolveEntry<PFN_VoxentrySet>(m_hModule, "VoxentrySet");
    m_pfnGetReplaceID = kelm::speakui::ResolveEntry<PFN_GetReplaceID>(m_hModule, "GetReplaceID");
    return TRUE;
}

void CResourcePlugin::Unload() noexcept
{
    if (m_hModule) {
        // VoxentryClose is code inside the library, so it has to run before the library is freed.
        if (m_pfnVoxentryClose) m_pfnVoxentryClose();
        AfxFreeLibrary(m_hModule);
        m_hModule = nullptr;
    }
    m_pfnGetLangID = nullptr;
    m_pfnVoxentryOpen = nullptr;
    m_pfnVoxentryClose = nullptr;
    m_pfnVoxentrySet = nullptr;
    m_pfnGetReplaceID = nullptr;
}

LANGID CResourcePlugin::GetLangID() const { return m_pfnGetLangID ? m_pfnGetLangID() : 0; }

int CResourcePlugin::VoxentryOpen(HWND window, int param, UINT message) const
{
    return m_pfnVoxentryOpen ? m_pfnVoxentryOpen(window, param, message) : 0;
}

int CResourcePlugin::VoxentryClose() const { return m_pfnVoxentryClose ? m_pfnVoxentryClose() : 0; }

int CResourcePlugin::VoxentrySet(HWND edit) const { return m_pfnVoxentrySet ? m_pfnVoxentrySet(edit) : 0; }

CString CResourcePlugin::GetReplaceText(LPCSTR text) const
{
    if (m_pfnGetReplaceID && text)
        if (const UINT id = m_pfnGetReplaceID(text)) return LoadString(this, id);
    return CString(text ? text : "");
}

HMODULE CResourcePlugin::GetSafeHandle(const CResourcePlugin* binding) noexcept
{
    return binding ? binding->m_hModule : nullptr;
}

CString CResourcePlugin::LoadString(const CResourcePlugin* binding, UINT id)
{
    const HMODULE module = GetSafeHandle(binding);
    // This test cannot move into LoadModuleString, where a null module stands for the program's
    // own string table.
    if (!module) return CString();
    return LoadModuleString(module, id);
}

CString CResourcePlugin::LoadModuleString(HMODULE module, UINT id)
{
    // Grow until the text and two more bytes fit: then nothing was cut.
    std::vector<char> buffer(128);
    for (;;) {
        const int length = ::LoadStringA(module, id, buffer.data(), static_cast<int>(buffer.size()));
        // LoadStringA cuts silently and returns the length copied. With 128 bytes a cut text gives
        // 127, or 126 when a double-byte character did not fit at the end, so up to 125 counts as
        // whole and 126 goes round again with 192 bytes.
        if (length + 2 < static_cast<int>(buffer.size())) return CString(buffer.data(), length);
        buffer.resize(buffer.size() + 64);
    }
}

HMENU CResourcePlugin::LoadMenu(const CResourcePlugin* binding, UINT id)
{
    const HMODULE module = GetSafeHandle(binding);
    return module ? ::LoadMenuA(module, MAKEINTRESOURCEA(id)) : nullptr;
}

HBITMAP CResourcePlugin::LoadBitmap(const CResourcePlugin* binding, UINT id)
{
    const HMODULE module = GetSafeHandle(binding);
    return module ? ::LoadBitmapA(module, MAKEINTRESOURCEA(id)) : nullptr;
}

HGLOBAL CResourcePlugin::LoadDialogTemplate(const CResourcePlugin* binding, UINT id)
{
    const HMODULE module = GetSafeHandle(binding);
    if (!module) return nullptr;
    const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), RT_DIALOG);
    return found ? LoadResource(module, found) : nullptr;
}

std::unique_ptr<CResourcePlugin> CResourcePlugin::FindPlugin(LANGID wanted)
{
    for (;;) {
        const std::vector<std::string> files = PluginFiles();
        if (!files.empty()) {
            auto binding = std::make_unique<CResourcePlugin>();
            for (const std::string& file : files) {
                if (!binding->Load(file.c_str())) {
                    kTrace("%s does not load (error %u); skipped", file.c_str(), GetLastError());
                    continue;
                }
                // A plug-in that does not match is unloaded by the next Load, or with the binding
                // when the list ends. One without a language entry reports 0 and so fits no wanted
                // language other than 0.
                if (wanted == 0 || binding->GetLangID() == wanted) return binding;
            }
        }
        if (files.empty() || SUBLANGID(wanted) == SUBLANG_DEFAULT) return nullptr;
        // For example 0x0C09 becomes 0x0409, the same primary language with the default
        // sublanguage. A second round without a match ends at the test above, so there are at most
        // two.
        wanted = MAKELANGID(PRIMARYLANGID(wanted), SUBLANG_DEFAULT);
    }
}
