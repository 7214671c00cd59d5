#include "imeaid/control/ImeReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "imeaid/detail/detalio2.h"
#include "imeaid/hooks/ImeReports.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/ui/Hooks.h"
#include "platform/ui/Input.h"
#include "platform/ui/Window.h"

namespace kelm::imeaid {

namespace {

using SetImeWindowHandleFunction = HWND (*)(HWND);
using SetHookHandlesFunction = void (*)(HHOOK, HHOOK, HHOOK);

/// The CP932 form of a text of the input method's world.
std::string Sjis(std::string_view utf8) { return platform::Utf8ToCp932(utf8); }

struct Texts {
    std::string imeOn = Sjis("I M E オン");
    std::string imeOff = Sjis("I M E オフ");
    std::string direct = Sjis("直接入力モード");
    std::vector<std::string> conversionModes = {Sjis("無変換"), Sjis("連文節変換"), Sjis("自動変換"),
                                                Sjis("複合語変換"), Sjis("単漢字変換")};
    std::vector<std::string> neverSaid = {Sjis("F11キー"), Sjis("バックスペース"), Sjis("デリート"), Sjis("左矢印"),
                                          Sjis("右矢印"),  Sjis("上矢印"),         Sjis("下矢印")};
    std::string backspace = Sjis("バックスペース");
    std::string enter = Sjis("エンター");
    std::string kanaWidth = Sjis("全角カナ／半角カナ変換キー");
    std::string convert = Sjis("変換キー");
    std::string space = Sjis("スペース");
    // Said only while nothing is being composed: they work on the composition otherwise.
    std::vector<std::string> composingKeys = {Sjis("スペース"), Sjis("変換キー"), Sjis("無変換キー"),
                                              Sjis("上矢印"),   Sjis("下矢印")};
    std::string ideographicSpace = Sjis("　");
};

/// Freed when the module is unloaded, as a control's module is when no control lives.
const Texts& Say()
{
    static const Texts texts;
    return texts;
}

bool OneOf(const std::string& text, const std::vector<std::string>& texts)
{
    for (const std::string& candidate : texts)
        if (text == candidate) return true;
    return false;
}

/// The hooks for all threads of the process, installed once for every reader.
struct ProcessHooks {
    HMODULE library = nullptr;  // a load of the hook library held while its hooks are in
    HHOOK callWindow = nullptr;
    HHOOK keyboard = nullptr;
    HHOOK getMessage = nullptr;
    int users = 0;
};

ProcessHooks& Hooks()
{
    static ProcessHooks hooks;  // UI thread only, like the controls
    return hooks;
}

/// Installs the three hooks of `library` for all threads unless they are in; stops at the
/// first that fails. Counts the caller as a user either way.
void InstallHooks(HMODULE library)
{
    ProcessHooks& hooks = Hooks();
    if (hooks.users++ > 0) return;
    struct Kind {
        int kind;
        const char* procedure;
        HHOOK* handle;
    };
    const Kind kinds[] = {{WH_CALLWNDPROC, "ImeCallWndProc", &hooks.callWindow},
                          {WH_KEYBOARD, "ImeKeyboardProc", &hooks.keyboard},
                          {WH_GETMESSAGE, "ImeGetMessageProc", &hooks.getMessage}};
    for (const Kind& kind : kinds) {
        const auto procedure = reinterpret_cast<HOOKPROC>(GetProcAddress(library, kind.procedure));
        *kind.handle = procedure ? SetWindowsHookExA(kind.kind, procedure, nullptr, 0) : nullptr;
        if (!*kind.handle) {
            platform::TraceFormat("readctl2: the hook %s could not be installed", kind.procedure);
            break;
        }
    }
    if (hooks.callWindow) {
        // The hooks' code stays loaded while they are in, whichever reader goes first.
        char path[MAX_PATH * 2] = {};
        if (GetModuleFileNameA(library, path, sizeof path) > 0) hooks.library = LoadLibraryA(path);
    }
    if (const auto setHandles = reinterpret_cast<SetHookHandlesFunction>(GetProcAddress(library, "SetHookHandles")))
        setHandles(hooks.callWindow, hooks.keyboard, hooks.getMessage);
}

/// The last user removes the hooks, then lets go of their library.
void RemoveHooks()
{
    ProcessHooks& hooks = Hooks();
    if (hooks.users == 0 || --hooks.users > 0) return;
    for (HHOOK* handle : {&hooks.callWindow, &hooks.keyboard, &hooks.getMessage}) {
        if (*handle) UnhookWindowsHookEx(*handle);
        *handle = nullptr;
    }
    if (hooks.library) FreeLibrary(hooks.library);
    hooks.library = nullptr;
}

/// The folder of a loaded module's file, with its final separator.
std::string FolderOf(HMODULE module)
{
    char path[MAX_PATH * 2] = {};
    if (GetModuleFileNameA(module, path, sizeof path) == 0) return {};
    return std::string(platform::FolderOfPath(path));
}

/// The class name of a window, as far as its first 20 characters.
std::string ClassStart(HWND window)
{
    char name[21] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

/// The tail of `text` from its first character that `previous` does not have at the same
/// place (a double-byte character compared as a pair).
std::string NewPart(const std::string& text, const std::string& previous)
{
    size_t at = 0;
    while (at < text.size()) {
        const size_t length = platform::Cp932CharLength(text, at);
        if (at + length > previous.size() || text.compare(at, length, previous, at, length) != 0) break;
        at += length;
    }
    return text.substr(at);
}

/// A report's text: at most kReportTextLimit bytes, cut at a character boundary, ending at
/// its first NUL; no bytes for a report without data.
std::string ReportText(const COPYDATASTRUCT* data)
{
    if (!data->lpData || data->cbData == 0) return {};
    std::string_view bytes(static_cast<const char*>(data->lpData),
                           std::min<size_t>(data->cbData, kReportTextLimit + 1));
    bytes = bytes.substr(0, platform::Cp932PrefixLength(bytes, kReportTextLimit));
    return std::string(bytes.substr(0, bytes.find('\0')));
}

/// The window handle a set-watched-window report carries: a 32-bit handle, little-endian,
/// or one as wide as a handle of this build.
HWND HandleIn(const COPYDATASTRUCT* data)
{
    if (!data->lpData) return nullptr;
    const auto* bytes = static_cast<const BYTE*>(data->lpData);
    uint64_t value = 0;
    if (data->cbData == 4 || data->cbData == 8)
        for (DWORD i = data->cbData; i-- > 0;) value = (value << 8) | bytes[i];
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

}  // namespace

ImeReader::ImeReader(std::function<void(std::string_view)> speak) : m_speak(std::move(speak)) {}

ImeReader::~ImeReader() { Detach(); }

void ImeReader::Attach(HWND control)
{
    if (m_control) return;
    m_control = control;
    HWND container = GetParent(control);
    LoadHooks(container);
    LoadDetail(container);
    Watch(control);
}

void ImeReader::LoadHooks(HWND owner)
{
    m_hooks = LoadLibraryA("ortdll");
    const auto setWindow = m_hooks ? reinterpret_cast<SetImeWindowHandleFunction>(
                                         GetProcAddress(m_hooks, "SetImeWindowHandle"))
                                   : nullptr;
    if (!setWindow) MessageBoxA(owner, "Cannot load ORTWATCH.DLL.", "IMEINFO", MB_OK | MB_ICONWARNING);
    if (m_hooks) {
        InstallHooks(m_hooks);
        m_hooked = true;
    }
    if (setWindow) setWindow(m_control);
}

void ImeReader::LoadDetail(HWND owner)
{
    m_detalio = LoadLibraryA("detalio2.dll");
    if (!m_detalio) return;  // read-backs are left out; key names are still said
    m_load = reinterpret_cast<LoadLists>(GetProcAddress(m_detalio, "Load_detalio"));
    m_unload = reinterpret_cast<UnloadLists>(GetProcAddress(m_detalio, "UnLoad_detalio"));
    const FARPROC detalio = GetProcAddress(m_detalio, "detalio");
    m_reading = reinterpret_cast<ReadingOf>(GetProcAddress(m_detalio, "detalio_c"));
    m_keyEcho = reinterpret_cast<KeyEcho>(GetProcAddress(m_detalio, "key_echo"));
    if (!m_load || !m_unload || !detalio || !m_reading || !m_keyEcho) {
        DropDetail();
        MessageBoxA(owner, "CAN't load DLL", "ERROR", MB_OK);
        return;
    }
    m_load(FolderOf(m_detalio).c_str());
}

void ImeReader::DropDetail()
{
    if (m_detalio) FreeLibrary(m_detalio);
    m_detalio = nullptr;
    m_load = nullptr;
    m_unload = nullptr;
    m_reading = nullptr;
    m_keyEcho = nullptr;
}

void ImeReader::Detach()
{
    if (!m_control) return;
    if (m_detalio) m_unload();
    DropDetail();
    if (m_hooked) RemoveHooks();
    m_hooked = false;
    if (m_hooks) FreeLibrary(m_hooks);
    m_hooks = nullptr;
    m_control = nullptr;
}

void ImeReader::Watch(HWND window)
{
    m_watched = window;
    const HWND first = GetWindow(window, GW_HWNDFIRST);
    m_owner = first ? GetWindow(first, GW_OWNER) : nullptr;
    m_sibling = nullptr;
    for (HWND next = first; next; next = GetWindow(next, GW_HWNDNEXT)) {
        if (ClassStart(next) == "AfxOleControl42") {
            m_sibling = next;
            break;
        }
    }
}

bool ImeReader::FromWatched(HWND source) const
{
    return source && (source == m_watched || source == m_owner || source == m_sibling);
}

std::string ImeReader::Echo(const std::string& text) const
{
    std::array<char, DETALIO_KEY_ECHO_CAPACITY> echo{};
    m_keyEcho(echo.data(), text.c_str());
    return echo.data();
}

void ImeReader::Speak(const std::string& text, bool forced)
{
    if (!m_watched || GetFocus() != m_watched) return;
    if (text.empty()) return;  // a kanji without a detail word, say: nothing to say
    if (OneOf(text, Say().neverSaid)) return;
    const DWORD now = GetTickCount();
    const DWORD since = now - m_lastSpokenTick;
    const DWORD distance = std::min(since, static_cast<DWORD>(0u - since));  // either way round the wrap
    if (!forced && distance <= 70) return;
    m_lastSpoken = text;
    m_lastSpokenTick = now;
    m_speak(text);
}

void ImeReader::Hear(HWND source, const COPYDATASTRUCT* data)
{
    if (!data) return;
    const DWORD code = static_cast<DWORD>(data->dwData);
    if (code == kSetWatchedWindowReport) {
        const HWND window = HandleIn(data);
        DWORD process = 0;
        if (!IsWindow(source) || !GetWindowThreadProcessId(source, &process) || process != GetCurrentProcessId() ||
            !IsWindow(window)) {
            platform::TraceFormat("readctl2: a request to watch window %p from window %p ignored",
                                  static_cast<void*>(window), static_cast<void*>(source));
            return;
        }
        m_watched = window;
        return;
    }
    if (!FromWatched(source)) {
        m_lastCode = code;
        return;
    }
    const std::string text = ReportText(data);

    LONG composing = 0;
    if (const HIMC context = ImmGetContext(source)) {
        m_open = ImmGetOpenStatus(context) != FALSE;
        composing = ImmGetCompositionStringA(context, GCS_COMPSTR, nullptr, 0);
        ImmReleaseContext(source, context);
    }
    const Texts& say = Say();

    switch (code) {
    case kConversionModeReport:
        if (OneOf(text, say.conversionModes)) Speak(say.imeOn, false);
        break;
    case kInputModeReport:
        if (text == say.direct) Speak(say.imeOff, false);
        break;
    case kCompositionReport:
        if (!m_open) break;
        if (!(m_lastCode == kKeyReport && m_lastText == say.backspace)) {
            std::string typed = NewPart(text, m_previousComposition);
            if (!typed.empty()) {
                if (m_keyEcho) m_echo = Echo(typed);
                m_pending = std::move(typed);
            }
        }
        m_previousComposition = text;
        break;
    case kKeyReport:
        if (m_open && (text == say.convert || text == say.space)) m_previousComposition.clear();
        if (!m_open && !text.empty() && text != say.kanaWidth) {
            m_pending.clear();
            // A key name is its own key echo; without the library it is said as it stands.
            Speak(m_keyEcho ? Echo(text) : text, false);
        }
        if (m_open && text.size() > 1) {
            if (text == say.enter || text == say.kanaWidth) {
            } else if (OneOf(text, say.composingKeys)) {
                if (composing <= 0) Speak(text, false);
            } else {
                Speak(text, false);  // the never-said ones (Backspace) are dropped there
            }
            m_lastComposition.clear();
        }
        break;
    case kResultReport:
        if (text == say.ideographicSpace) Speak(say.space, false);
        m_previousComposition.clear();
        break;
    case kTargetReport:
        if (!text.empty() && !m_pending.empty()) {
            const std::string& clause = m_pending.size() < text.size() ? text : m_pending;
            if (m_reading) {
                // The library documents how much room a reading may need: a long clause
                // reads much longer than itself.
                std::vector<char> reading(DETALIO_READING_CAPACITY, '\0');
                m_reading(reading.data(), clause.c_str());
                m_detailText = reading.data();
                Speak(m_detailText, true);
            }
            m_echo.clear();
            m_pending.clear();
        } else if (text.empty() && !m_echo.empty()) {
            Speak(m_echo, false);
            m_echo.clear();
            m_pending.clear();
        }
        break;
    default: break;
    }

    m_lastCode = code;
    if (code == kCompositionReport) m_lastComposition = text;
    else m_lastText = text;
}

}  // namespace kelm::imeaid
