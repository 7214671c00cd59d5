// The binding of one resource plug-in: a "*.kvr" library in the program's folder that holds
// the user interface of one language (platform/ResourcePluginAbi.h). The program takes every
// menu, dialog template, string and bitmap from the bound plug-in by the ids of
// plugins/resources-en/KvrIds.h.
#pragma once

#include <memory>

#include "platform/CString.h"
#include "platform/ResourcePluginAbi.h"
#include "platform/res/Resource.h"

/// One loaded resource plug-in and its entries, each null when the library lacks it. Owns
/// the library: the destructor unloads it (VoxentryClose first). Callers often hold a
/// binding that may be null; the static forms take such a pointer and answer null or empty
/// for it. UI thread only.
class CResourcePlugin {
public:
    CResourcePlugin() noexcept = default;
    ~CResourcePlugin();
    CResourcePlugin(const CResourcePlugin&) = delete;
    CResourcePlugin& operator=(const CResourcePlugin&) = delete;

    /// Unloads what is loaded, loads the library at `path` (CP932) and looks up its five
    /// entries; FALSE when it does not load. Missing entries are no failure.
    BOOL Load(LPCSTR path);
    /// VoxentryClose when present, frees the library; all entries cleared. Harmless twice.
    void Unload() noexcept;

    /// The plug-in's language; 0 without ResourceGetLangID or without a library.
    LANGID GetLangID() const;
    /// Forwarded to the plug-in; 0 when it lacks the entry.
    int VoxentryOpen(HWND window, int param, UINT message) const;
    int VoxentryClose() const;
    int VoxentrySet(HWND edit) const;
    /// The plug-in's string that replaces `text` when spoken (GetReplaceID); else the text.
    CString GetReplaceText(LPCSTR text) const;

    /// The plug-in's module; null for a null binding or when nothing is loaded.
    static HMODULE GetSafeHandle(const CResourcePlugin* binding) noexcept;
    /// String `id` of the plug-in, whole at any length; empty for a null binding, nothing
    /// loaded or an absent string.
    static CString LoadString(const CResourcePlugin* binding, UINT id);
    /// String `id` of `module` (null: the program's own table), whole; empty when absent.
    static CString LoadModuleString(HMODULE module, UINT id);
    /// A new menu (DestroyMenu it); null for a null binding, nothing loaded or an absent menu.
    static HMENU LoadMenu(const CResourcePlugin* binding, UINT id);
    /// A new bitmap (DeleteObject it); null as LoadMenu.
    static HBITMAP LoadBitmap(const CResourcePlugin* binding, UINT id);
    /// Dialog template `id` (its bytes, valid while the plug-in is loaded); null as LoadMenu.
    static HGLOBAL LoadDialogTemplate(const CResourcePlugin* binding, UINT id);

    /// A new loaded binding of the first plug-in in the program's folder (name order) whose
    /// language is `wanted`; any that loads when `wanted` is 0. Without one, the search runs
    /// again for the primary language with SUBLANG_DEFAULT, unless `wanted` has that
    /// sublanguage already; null when nothing fits. Files that do not load are skipped
    /// with a trace line. The extension comes from the program's own string table.
    static std::unique_ptr<CResourcePlugin> FindPlugin(LANGID wanted);

private:
    HMODULE m_hModule = nullptr;
    PFN_ResourceGetLangID m_pfnGetLangID = nullptr;
    PFN_VoxentryOpen m_pfnVoxentryOpen = nullptr;
    PFN_VoxentryClose m_pfnVoxentryClose = nullptr;
    PFN_VoxentrySet m_pfnVoxentrySet = nullptr;
    PFN_GetReplaceID m_pfnGetReplaceID = nullptr;
};
