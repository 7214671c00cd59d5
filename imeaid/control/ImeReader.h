// What the reading control hears of the input method and what it says. Its window loads
// the hook library ("ortdll", installing the three hooks for all threads and naming the
// control's window as the report window) and the detailed-reading library ("detalio2.dll",
// loading its word lists from its own folder), both found beside the control's module.
// Each WM_COPYDATA report then updates what the reader remembers (input method open or
// closed, the composition so far, what was just typed) and may say something through
// `speak`: "I M E オン" and "I M E オフ", key names, the key echo of newly typed kana, the
// detailed reading of the clause being converted.
//
// Design notes:
// (1) Only reports from the watched window (hWndToSpeak), its owner or its
//     "AfxOleControl42" sibling count; any other source changes nothing but the remembered
//     report code. Nothing is said while the focus is elsewhere.
// (2) A text said within 70 ms of the last one (the layer's tick count, so tests step it)
//     is dropped unless forced (a detailed reading is); some key names are never said.
// (3) Report texts are read as at most 255 bytes, cut at a character boundary; a detailed
//     reading gets the whole buffer the library documents (DETALIO_READING_CAPACITY).
// (4) A set-watched-window report (256) is taken only from a live window of this process
//     and only for a handle that is a window; anything else is traced and ignored.
// (5) The libraries' failures are told in message boxes over the container's window, on
//     the control's own thread when its window is made, never from a hook. Without the
//     detailed-reading library, key names and the input method's on and off are still said
//     (a key name with the input method closed as it stands); read-backs are not.
// (6) The hooks are process-wide: the first reader installs them, the last one removes them
//     (holding the hook library loaded meanwhile), so two controls never hear a report
//     twice and no hook outlives its code.
// UI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/Module.h"
#include "platform/ui/WinUser.h"

namespace kelm::imeaid {

class ImeReader {
public:
    /// `speak` gets each text to say (CP932), as the control fires TimeToSpeak.
    explicit ImeReader(std::function<void(std::string_view)> speak);
    ~ImeReader();
    ImeReader(const ImeReader&) = delete;
    ImeReader& operator=(const ImeReader&) = delete;

    /// The window's creation: loads both libraries, installs the hooks, reports go to
    /// `control`, which is the watched window.
    void Attach(HWND control);
    /// The window's destruction: unloads the word lists and both libraries, removes the hooks.
    void Detach();

    /// hWndToSpeak changed: the watched window, its owner and its "AfxOleControl42" sibling.
    void Watch(HWND window);
    /// A WM_COPYDATA report of `source`.
    void Hear(HWND source, const COPYDATASTRUCT* data);

private:
    using KeyEcho = void (*)(char*, const char*);
    using ReadingOf = void (*)(char*, const char*);
    using LoadLists = int (*)(const char*);
    using UnloadLists = int (*)();

    void LoadHooks(HWND owner);
    void LoadDetail(HWND owner);
    /// Lets go of the detailed-reading library and forgets its entries.
    void DropDetail();
    bool FromWatched(HWND source) const;
    void Speak(const std::string& text, bool forced);
    std::string Echo(const std::string& text) const;

    std::function<void(std::string_view)> m_speak;
    HWND m_control = nullptr;
    HWND m_watched = nullptr;
    HWND m_owner = nullptr;
    HWND m_sibling = nullptr;

    bool m_open = false;  // the input method as the last report found it
    DWORD m_lastCode = 0;
    std::string m_lastText;
    std::string m_lastComposition;
    std::string m_previousComposition;  // to find what was just typed
    std::string m_pending;               // typed since the last read-back
    std::string m_echo;                  // its key echo
    std::string m_detailText;            // the last detailed reading
    std::string m_lastSpoken;
    DWORD m_lastSpokenTick = 0;

    HMODULE m_hooks = nullptr;
    bool m_hooked = false;  // counted among the users of the process's hooks
    HMODULE m_detalio = nullptr;
    LoadLists m_load = nullptr;
    UnloadLists m_unload = nullptr;
    KeyEcho m_keyEcho = nullptr;
    ReadingOf m_reading = nullptr;
};

}  // namespace kelm::imeaid
