/*
 * Wraps the process's word lists in a C interface: an export turns its text argument into a view,
 * runs the lookup or reading on the lists, and returns the result cut into the caller's buffer or
 * whole in a byte BSTR. Work that can throw runs inside Guarded, so no C++ exception reaches a C
 * caller. Only detalio and detalio_c load lists on their own, through Reading; key echoes and
 * English readings use what is loaded at that moment.
 */
#include "imeaid/detail/detalio2.h"

#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "imeaid/detail/DetailedReading.h"
#include "imeaid/detail/WordLists.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Trace.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("detalio2");

using kelm::imeaid::TheWordLists;

// The automatic load of detalio is tried once, not on every clause while a list is
// missing, and not after Load_detalio; UnLoad_detalio allows it again.
bool g_autoLoadTried = false;

std::string_view TextOf(const char* text) noexcept
{
    // A std::string_view must not be built from a null pointer, so null reads as an empty text.
    return text != nullptr ? std::string_view(text) : std::string_view();
}

void CopyOut(char* out, size_t capacity, std::string_view result) noexcept
{
    if (out == nullptr) return;
    // One byte is kept for the NUL, so a capacity of 256 takes at most 255 bytes of text; a
    // capacity of 0 would wrap around here.
    const size_t length = kelm::platform::Cp932PrefixLength(result, capacity - 1);
    std::memcpy(out, result.data(), length);
    out[length] = '\0';
}

BSTR ByteString(std::string_view result) noexcept
{
    return SysAllocStringByteLen(result.data(), static_cast<UINT>(result.size()));
}

void LoadBesideLibraryOnce()
{
    auto& lists = TheWordLists();
    if ((lists.EnglishLoaded() && lists.KanjiLoaded()) || g_autoLoadTried) return;
    // Set before the attempt, so a load that fails or throws is not repeated for the next clause.
    g_autoLoadTried = true;
    // An address inside this library finds the library's own folder, not that of the program that
    // loaded it.
    const std::string folder = kelm::platform::FolderOfCodeAt(reinterpret_cast<const void*>(&LoadBesideLibraryOnce));
    if (!folder.empty()) (void)lists.Load(folder);
}

std::string Reading(const char* text)
{
    LoadBesideLibraryOnce();
    return kelm::imeaid::DetailedReading(TextOf(text), TheWordLists());
}

/// Runs an export's body; a failure inside (no memory) is traced and gives `failed`.
template <typename Result, typename Body>
Result Guarded(const char* name, Result failed, Body body) noexcept
{
    try {
        return body();
    } catch (const std::exception& error) {
        kTrace("%s failed: %s", name, error.what());
    } catch (...) {
        kTrace("%s failed", name);
    }
    return failed;
}

}  // namespace

extern "C" {

int Load_detalio(const char* folder)
{
    // A null folder returns before the flag is set, so the automatic load stays possible.
    if (folder == nullptr) return 1;
    g_autoLoadTried = true;  // the caller chose the folder: no second guess from detalio
    return Guarded("Load_detalio", 1, [&] { return TheWordLists().Load(folder); });
}

int UnLoad_detalio(void)
{
    TheWordLists().Unload();
    g_autoLoadTried = false;
    return 0;
}

int eigo_nameraka(char* out, const char* word)
{
    // Emptied first, so a miss and a failure inside Guarded both leave an empty string.
    CopyOut(out, DETALIO_WORD_CAPACITY, "");
    return Guarded("eigo_nameraka", 0, [&] {
        const std::optional<std::string> reading = TheWordLists().EnglishReading(TextOf(word));
        if (!reading) return 0;
        CopyOut(out, DETALIO_WORD_CAPACITY, *reading);
        return 1;
    });
}

BSTR eigo_nameraka_b(const char* word)
{
    return Guarded("eigo_nameraka_b", BSTR{nullptr}, [&] {
        const std::optional<std::string> reading = TheWordLists().EnglishReading(TextOf(word));
        // A miss gives an empty BSTR, while null is left to mean that the call failed.
        return ByteString(reading ? *reading : std::string());
    });
}

void key_echo(char* out, const char* text)
{
    CopyOut(out, DETALIO_KEY_ECHO_CAPACITY, "");
    Guarded("key_echo", 0, [&] {
        CopyOut(out, DETALIO_KEY_ECHO_CAPACITY, kelm::imeaid::KeyEcho(TextOf(text), TheWordLists()));
        return 0;
    });
}

BSTR key_echo_b(const char* text)
{
    return Guarded("key_echo_b", BSTR{nullptr},
                   [&] { return ByteString(kelm::imeaid::KeyEcho(TextOf(text), TheWordLists())); });
}

BSTR detalio(const char* text)
{
    return Guarded("detalio", BSTR{nullptr}, [&] { return ByteString(Reading(text)); });
}

void detalio_c(char* out, const char* text)
{
    CopyOut(out, DETALIO_READING_CAPACITY, "");
    Guarded("detalio_c", 0, [&] {
        CopyOut(out, DETALIO_READING_CAPACITY, Reading(text));
        return 0;
    });
}

HRESULT DllGetClassObject(REFCLSID, REFIID, void** object)
{
    if (object != nullptr) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DllCanUnloadNow(void)
{
    return S_OK;
}

HRESULT DllRegisterServer(void)
{
    return S_OK;
}

}  // extern "C"
