// The engine front (Front.h) and its exports.
#include "speech/textanalysis/Front.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"
#include "platform/LockFile.h"
#include "platform/Module.h"
#include "platform/Registry.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/ui/CommDlg.h"
#include "platform/ui/Input.h"
#include "speech/textanalysis/Conversion.h"
#include "speech/textanalysis/DictEditor.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/quolib32.h"

namespace kelm::speech {
namespace {

// The per-user settings, read and written under HKEY_CURRENT_USER. The machine key below is just
// read, and just for a dictionary path.
constexpr char kSettingsKey[] = "Software\\Marbeck\\Vellora\\VELLORA";
constexpr char kMachineKey[] = "Software\\Marbeck\\Vellora";
constexpr char kDictPathValue[] = "\x8E\xAB\x8F\x91\x83\x70\x83\x58";  // 辞書パス
constexpr char kSlotValue[] = "\x91\x49\x91\xF0\x83\x41\x83\x43\x83\x52\x83\x93\x94\xD4\x8D\x86";  // 選択アイコン番号
constexpr char kVoiceValueFormat[] = "\x89\xB9\x90\xBA\x8F\xEE\x95\xF1%d";  // 音声情報%d
// The same eight values stand in kDefaults of ParseVoiceSettings, which fills in fields missing
// from a shorter string; change both together.
constexpr char kDefaultVoice[] = "2,0,5,0,5,1,1,0";
// Enough for FormatVoiceSettings: eight 32-bit numbers of up to 11 characters, seven commas and
// the zero make 96 bytes.
constexpr size_t kVoiceStringBytes = 128;

constexpr char kDriverCaption[] = "quodrv32.dll";
// 音声辞書がオープンできませんでした。
constexpr char kDictOpenFailed[] =
    "\x89\xB9\x90\xBA\x8E\xAB\x8F\x91\x82\xAA\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1"
    "\x82\xC5\x82\xB5\x82\xBD\x81\x42";
// 音声辞書のパスが設定できませんでした。
constexpr char kDictPathNotSet[] =
    "\x89\xB9\x90\xBA\x8E\xAB\x8F\x91\x82\xCC\x83\x70\x83\x58\x82\xAA\x90\xDD\x92\xE8\x82\xC5\x82\xAB\x82\xDC\x82\xB9"
    "\x82\xF1\x82\xC5\x82\xB5\x82\xBD\x81\x42";
// 音声合成ドライバがオープンできません。
constexpr char kDriverOpenFailed[] =
    "\x89\xB9\x90\xBA\x8D\x87\x90\xAC\x83\x68\x83\x89\x83\x43\x83\x6F\x82\xAA\x83\x49\x81\x5B\x83\x76\x83\x93\x82\xC5"
    "\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81\x42";
constexpr char kChooserTitle[] = "\x8E\xAB\x8F\x91\x83\x70\x83\x58\x82\xCC\x90\xDD\x92\xE8";  // 辞書パスの設定
// 音声辞書形式|v?1.dic|| with the bars as zero separators.
constexpr char kChooserFilter[] = "\x89\xB9\x90\xBA\x8E\xAB\x8F\x91\x8C\x60\x8E\xAE\0v?1.dic\0";
// 音声辞書の編集は現在使われていますので使用できません！！
constexpr char kEditorBusy[] =
    "\x89\xB9\x90\xBA\x8E\xAB\x8F\x91\x82\xCC\x95\xD2\x8F\x57\x82\xCD\x8C\xBB\x8D\xDD\x8E\x67\x82\xED\x82\xEA\x82\xC4"
    "\x82\xA2\x82\xDC\x82\xB7\x82\xCC\x82\xC5\x8E\x67\x97\x70\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1\x81\x49\x81\x49";
constexpr char kEditorCaption[] = "\x89\xB9\x90\xBA\x8E\xAB\x8F\x91\x82\xCC\x95\xD2\x8F\x57";  // 音声辞書の編集

constexpr char kDriverLibrary[] = "libquodrv32.so";

// A missing library or symbol leaves a null entry rather than failing the load, so callers test
// each entry before using it.
template <typename Function>
void Bind(HMODULE module, const char* name, Function& entry)
{
    entry = module ? reinterpret_cast<Function>(GetProcAddress(module, name)) : nullptr;
}

// Tries the folder this code was loaded from first, so a driver installed beside it wins over one
// found by the loader's own search. When neither loads, the table comes back with null entries,
// and OnseiOpenEx later reports that as a driver that cannot be opened.
DriverTable LoadDriver()
{
    HMODULE module = nullptr;
    const std::string folder = platform::FolderOfCodeAt(reinterpret_cast<const void*>(&LoadDriver));
    if (!folder.empty()) {
        const bool separated = folder.back() == '/';
        module = LoadLibraryA((folder + (separated ? "" : "/") + kDriverLibrary).c_str());
    }
    if (!module) module = LoadLibraryA(kDriverLibrary);
    if (!module) platform::TraceFormat("quolib32: the synthesis driver %s could not be loaded", kDriverLibrary);
    DriverTable table;
    Bind(module, "VMOpen", table.open);
    Bind(module, "VMCloseA", table.close);
    Bind(module, "VMOut", table.out);
    Bind(module, "VMStop", table.stop);
    Bind(module, "VMSetCommand", table.setCommand);
    Bind(module, "VMOEM", table.oem);
    Bind(module, "VMGetSupport", table.getSupport);
    Bind(module, "SetWaveDataFilePath", table.setWaveDataFilePath);
    Bind(module, "SetVMOnsei", table.setVoiceDialog);
    Bind(module, "WaveOutCallBack", table.waveOutCallBack);
    return table;  // the module stays loaded for the process's life
}

// While not null, this table replaces the loaded driver. Only the pointer is kept.
std::atomic<const DriverTable*> g_installed{nullptr};

// The front state (design note 2).
char g_dictFolder[kDictPathBytes] = {};
// Filled by OnseiOpenEx once a port is open. OnseiSetteiDialog then lets the driver's dialog
// change the record and saves it under the same slot.
FrontState g_state;
DictEditorRunner g_editorRunner;

int ShowStop(HWND owner, const char* text) { return MessageBoxA(owner, text, kDriverCaption, MB_ICONSTOP); }

// Copies at most `capacity` - 1 bytes of `text` (whole characters) and a zero.
void CopyBounded(char* out, size_t capacity, std::string_view text)
{
    // `capacity` must be at least 1, or the subtraction wraps; callers pass an array's size or one
    // already tested to be positive.
    const size_t length = platform::Cp932PrefixLength(text, capacity - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Reads a REG_SZ value of an open key into `out`; false for a missing value, another
// type, or one that does not fit `size` bytes with its zero.
bool QueryText(HKEY key, const char* name, char* out, DWORD size)
{
    if (size == 0) return false;
    // The value is read into a buffer of its own so that `out` stays untouched on failure:
    // OnseiGetRegiStr has already put its fallback there.
    std::vector<BYTE> data(size);
    DWORD type = 0;
    DWORD bytes = size;
    if (RegQueryValueExA(key, name, nullptr, &type, data.data(), &bytes) != ERROR_SUCCESS || type != REG_SZ) return false;
    const auto* text = reinterpret_cast<const char*>(data.data());
    // A registry string may be stored without its zero, so the search is bounded by the bytes
    // received. With size 4, "abc" without a zero is accepted and gets one, while "abcd" has
    // length 4 and is refused.
    const size_t length = strnlen(text, bytes);
    if (length >= size) return false;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

// Sets one value under the settings key; the failure of the set wins over the close's.
LONG SetSetting(const char* name, DWORD type, const BYTE* data, DWORD size)
{
    HKEY key = nullptr;
    // Creates the key when it is missing, so the first setting of a new user can be saved.
    const LONG created =
        RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
    if (created != ERROR_SUCCESS) return created;
    const LONG set = RegSetValueExA(key, name, 0, type, data, size);
    const LONG closed = RegCloseKey(key);
    return set != ERROR_SUCCESS ? set : closed;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The offset of the last separator of a CP932 path (never a trail byte), or npos.
size_t LastSeparator(std::string_view path)
{
    size_t last = std::string_view::npos;
    // Steps by whole characters because 0x5C, the backslash, is also a CP932 trail byte: 表 is 0x95
    // 0x5C, and a byte search would cut the path inside it.
    for (size_t at = 0; at < path.size(); at += platform::Cp932CharLength(path, at)) {
        if (IsSeparator(path[at])) last = at;
    }
    return last;
}

// True when the folder of `path` holds a file of its name, ASCII case ignored.
bool HoldsNameIgnoringCase(std::string_view path)
{
    const size_t cut = LastSeparator(path);
    const std::string folder(cut == std::string_view::npos ? std::string_view(".") : path.substr(0, cut));
    const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA((folder + "/*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool held = false;
    do {
        // A folder of the same name does not count; the search goes on until a file matches or the
        // entries run out.
        held = !(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && platform::CompareNoCase(found.cFileName, name) == 0;
    } while (!held && FindNextFileA(search, &found));
    FindClose(search);
    return held;
}

// Drops one trailing separator of a folder that is more than the separator.
void TrimSeparator(char* folder)
{
    const size_t length = std::strlen(folder);
    // The length test keeps "/" as it is. Asking LastSeparator rather than looking at the last
    // byte spares a name whose final character ends in 0x5C.
    if (length > 1 && LastSeparator(folder) == length - 1) folder[length - 1] = '\0';
}

int DictSet(const char* folder) { return DictStore::Instance().Open(folder, folder); }
bool DictSetOk(const char* folder) { return DictSet(folder) >= 1; }

// Finds and opens the dictionaries (steps 1-5 of the open); false after its message.
bool OpenDictionaries(HWND owner)
{
    // Works on a copy, since the steps below write other folders into it and the one set by
    // OnseiDictPath must stay for the next open.
    char folder[kDictPathBytes];
    std::memcpy(folder, g_dictFolder, sizeof folder);
    // A folder set by OnseiDictPath is the only one tried: when it fails, the user gets the
    // message and neither the registry nor the chooser is asked.
    if (folder[0] != '\0') {
        if (DictSetOk(folder)) return true;
        ShowStop(owner, kDictOpenFailed);
        return false;
    }
    if (DictSet("") >= 1) return true;
    // OnseiGetRegiDictPath returns 1 as soon as the settings key opens, even without a path in it,
    // so the folder has to be tested as well. A stored folder that does not open is passed over
    // without a message.
    if (OnseiGetRegiDictPath(folder) == 1 && folder[0] != '\0' && DictSetOk(folder)) return true;

    HKEY machine = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ, &machine) == ERROR_SUCCESS) {
        char path[kDictPathBytes] = {};
        const bool found = QueryText(machine, kDictPathValue, path, sizeof path);
        RegCloseKey(machine);
        if (found && path[0] != '\0' && DictSetOk(path)) {
            // Copies the machine's path into the user's settings once it has opened, so the next
            // open finds it one step earlier.
            OnseiSetRegiDictPath(path);
            return true;
        }
    }

    // Drops a user path that may have just failed; otherwise the chooser would take it as its
    // starting folder.
    folder[0] = '\0';
    if (VMDictPath(owner, folder) != 0) {
        ShowStop(owner, kDictPathNotSet);
        return false;
    }
    if (!DictSetOk(folder)) {
        ShowStop(owner, kDictOpenFailed);
        return false;
    }
    // Stored only after the dictionaries opened from it, so a wrong choice is not remembered.
    OnseiSetRegiDictPath(folder);
    return true;
}

// The store's opens by this process, to close what an open of ours added.
int StoreOpens() { return DictStore::Instance().OpenCount(); }

// Closes down to the count taken before, and no further: with 1 open before and 2 now, one Close
// runs and the host's own open survives. The count is read once, so the loop ends whatever Close
// does to it.
void CloseStoreOpensSince(int before)
{
    for (int opens = StoreOpens(); opens > before; --opens) DictStore::Instance().Close();
}

}  // namespace

// The installed table is looked up on every call, so it can be changed at any time. The real
// driver is loaded at the first call that finds none installed, and just once, even with several
// threads; installing a table beforehand avoids the load.
const DriverTable& Driver()
{
    if (const DriverTable* installed = g_installed.load()) return *installed;
    static const DriverTable loaded = LoadDriver();
    return loaded;
}

// The caller keeps ownership: the table must outlive its installation and any reference Driver()
// has handed out. Null returns to the loaded driver.
void InstallDriverTable(const DriverTable* table) { g_installed.store(table); }

// Reads up to eight comma-separated numbers; the sixth and seventh go to words 14 and 15 and the
// eighth to word 5. "3,1" sets words 0 and 1 to 3 and 1, and the rest take their defaults: 5, 0
// and 5 in words 2 to 4, 1 in 14 and 15, and 0 in 5. Words that no field names stay 0.
VoiceRecord ParseVoiceSettings(std::string_view text)
{
    // Field i of the string and the record word it fills.
    static constexpr std::array<int, 8> kWords = {0, 1, 2, 3, 4, 14, 15, 5};
    static constexpr std::array<int, 8> kDefaults = {2, 0, 5, 0, 5, 1, 1, 0};
    VoiceRecord record{};
    // strtol and strchr need a closing zero, which a string_view does not promise.
    const std::string copy(text);
    const char* at = copy.c_str();
    for (size_t field = 0; field < kWords.size(); ++field) {
        int value = kDefaults[field];
        if (at) {
            // strtol stops at the comma by itself. A field that is present but has no digits reads
            // as 0, not as its default.
            value = static_cast<int>(std::strtol(at, nullptr, 10));
            const char* comma = std::strchr(at, ',');
            at = comma ? comma + 1 : nullptr;  // a missing field keeps its default
        }
        record[kWords[field]] = value;
    }
    return record;
}

// The inverse of ParseVoiceSettings: the arguments must keep the order of kWords there, with word
// 5 last, or saved settings come back in the wrong words.
std::string FormatVoiceSettings(const VoiceRecord& r)
{
    char text[kVoiceStringBytes];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d,%d,%d", r[0], r[1], r[2], r[3], r[4], r[14], r[15], r[5]);
    return text;
}

// A reference to the live state, not a copy: a later open or settings dialog shows through it.
const FrontState& CurrentFrontState() { return g_state; }

// A runner set here takes the place of RunDictEditor in VMDictEditEx; an empty one brings the
// built-in editor back.
void SetDictEditorRunner(DictEditorRunner runner) { g_editorRunner = std::move(runner); }

}  // namespace kelm::speech

using namespace kelm::speech;

extern "C" {

void OnseiDictPath(const char* folder)
{
    // Refused rather than cut, because a shortened path would name another folder; the folder set
    // before stays in force. An empty one is accepted and makes the next open search again.
    if (!folder || std::strlen(folder) >= kDictPathBytes) return;  // a folder that does not fit is refused
    CopyBounded(g_dictFolder, sizeof g_dictFolder, folder);
}

int OnseiGetRegiInt(const char* name, int fallback)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
    BYTE data[4] = {};
    DWORD type = 0;
    DWORD size = sizeof data;
    const LONG read = RegQueryValueExA(key, name, nullptr, &type, data, &size);
    RegCloseKey(key);
    // A value of another type or size counts as missing. One longer than four bytes already fails
    // in the query, since the buffer cannot hold it.
    if (read != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) return fallback;
    // Puts the bytes together lowest first, the order OnseiSetRegiInt writes, so the result does
    // not depend on the host's byte order: 02 01 00 00 is 258.
    return static_cast<int>(static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
                            static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24);
}

int OnseiSetRegiInt(const char* name, int value)
{
    const auto word = static_cast<DWORD>(value);
    const BYTE data[4] = {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8), static_cast<BYTE>(word >> 16),
                          static_cast<BYTE>(word >> 24)};
    return static_cast<int>(SetSetting(name, REG_DWORD, data, sizeof data));
}

int OnseiGetRegiStr(const char* name, const char* fallback, char* out, int size)
{
    if (!out || size <= 0) return 0;
    // The fallback goes in first, so each later failure can just return 0 with `out` already
    // valid. The fallback is cut to fit, whereas a stored value that is too long is refused.
    CopyBounded(out, static_cast<size_t>(size), fallback ? fallback : "");
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    const bool read = QueryText(key, name, out, static_cast<DWORD>(size));
    RegCloseKey(key);
    return read ? 1 : 0;
}

int OnseiSetRegiStr(const char* name, const char* text)
{
    if (!text) return ERROR_INVALID_PARAMETER;
    // The size includes the closing zero, as a REG_SZ value should.
    return static_cast<int>(
        SetSetting(name, REG_SZ, reinterpret_cast<const BYTE*>(text), static_cast<DWORD>(std::strlen(text) + 1)));
}

// `out` must hold kDictPathBytes. The result 1 means that the settings key exists, not that a path
// was found: `out` may still be empty.
int OnseiGetRegiDictPath(char* out)
{
    if (!out) return 0;
    out[0] = '\0';
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
    if (!QueryText(key, kDictPathValue, out, kDictPathBytes)) out[0] = '\0';
    RegCloseKey(key);
    TrimSeparator(out);
    return 1;
}

int OnseiSetRegiDictPath(const char* folder)
{
    // The limit matches the buffer of OnseiGetRegiDictPath; a longer path could be stored but not
    // read back.
    if (!folder || std::strlen(folder) >= kDictPathBytes) return ERROR_INVALID_PARAMETER;
    return OnseiSetRegiStr(kDictPathValue, folder);
}

// Opens in a fixed order: the dictionaries first, since the driver is told their basic folder
// before its port is opened, then the port, then the voice settings that are sent to it. Returns
// the port, or 0 after a message; the front state changes only on success.
int OnseiOpenEx(void* window)
{
    const HWND owner = GetActiveWindow();
    if (!OpenDictionaries(owner)) return 0;
    const DriverTable& driver = Driver();

    char basic[kDictPathBytes] = {};
    DictStore::Instance().CopyBasicFolder(basic);
    if (driver.setWaveDataFilePath) driver.setWaveDataFilePath(basic);

    // A driver that was not loaded has a null entry and ends up as port 0, with the same message
    // as a port that would not open.
    const int port = driver.open ? driver.open(window, 0) : 0;
    if (port == 0) {
        ShowStop(owner, kDriverOpenFailed);
        return 0;
    }

    g_state.slot = OnseiGetRegiInt(kSlotValue, 0);
    char name[64];
    // The slot number is part of the value's name, so each slot has voice settings of its own;
    // slot 3 reads the name ending in 3.
    std::snprintf(name, sizeof name, kVoiceValueFormat, g_state.slot);
    char voice[kVoiceStringBytes];
    OnseiGetRegiStr(name, kDefaultVoice, voice, sizeof voice);
    g_state.record = ParseVoiceSettings(voice);

    g_state.support = driver.getSupport ? driver.getSupport(9) : 0;
    g_state.oem = driver.oem ? driver.oem() : 0;
    if (driver.setCommand) driver.setCommand(port, g_state.record.data());
    return port;
}

int OnseiOpen(void) { return OnseiOpenEx(nullptr); }

// Closes the port and nothing else. The dictionaries opened by OnseiOpenEx stay open in the store;
// Speak and the two dialogs close them by count.
int OnseiClose(int port)
{
    const DriverTable& driver = Driver();
    return driver.close ? driver.close(port) : 0;
}

// Converts one chunk and returns how many bytes of `text` it took, so the caller advances by that
// and calls again. No size is passed for `out`: it must hold 241 bytes, the longest reading and
// its zero.
int OnseiHenkan(const char* text, char* out)
{
    if (!text || !out) return 0;
    std::string reading;  // at most 240 bytes
    const int taken = ConvertChunk(text, static_cast<int>(std::strlen(text)), reading);
    std::memcpy(out, reading.c_str(), reading.size() + 1);
    return taken;
}

int OnseiSpeak(int port, const char* reading)
{
    const DriverTable& driver = Driver();
    return driver.out ? driver.out(port, reading) : 0;
}

int Speak(const char* text)
{
    if (!text) return 0;
    // Taken before the open, which may add to the store's count even when the port then fails;
    // both ways out close back to this number.
    const int before = StoreOpens();
    const int port = OnseiOpen();
    if (port == 0) {
        CloseStoreOpensSince(before);
        return 0;
    }
    char reading[256];
    for (const char* at = text; *at != '\0';) {
        const int used = OnseiHenkan(at, reading);
        // Without this a chunk that takes nothing would repeat for ever.
        if (used <= 0) break;
        at += used;
        // A chunk may be consumed without giving a reading; the text moves on and the driver is
        // not called.
        if (reading[0] != '\0') OnseiSpeak(port, reading);
    }
    const int closed = OnseiClose(port);
    CloseStoreOpensSince(before);
    return closed;
}

// Returns 1 when the engine could be opened, whatever the editor itself did; a busy editor still
// gives 1.
int OnseiDictDialog(void)
{
    const int before = StoreOpens();
    const int port = OnseiOpen();
    if (port != 0) {
        VMDictEdit(GetActiveWindow());
        OnseiClose(port);
    }
    CloseStoreOpensSince(before);
    return port != 0 ? 1 : 0;
}

int OnseiSetteiDialog(void)
{
    const int before = StoreOpens();
    const int port = OnseiOpen();
    int result = 0;
    if (port != 0) {
        const DriverTable& driver = Driver();
        if (driver.setVoiceDialog) {
            // The dialog edits the record in place. It is written back whatever the dialog
            // returns, under the slot that OnseiOpen has just read, so the next open picks it up.
            result = driver.setVoiceDialog(GetActiveWindow(), g_state.record.data());
            char name[64];
            std::snprintf(name, sizeof name, kVoiceValueFormat, g_state.slot);
            OnseiSetRegiStr(name, FormatVoiceSettings(g_state.record).c_str());
        }
        OnseiClose(port);
    }
    CloseStoreOpensSince(before);
    return result;
}

// `folder` is both input and output: the starting folder going in, the chosen one coming out, so
// it must hold kDictPathBytes. It is left alone when the result is -1.
int VMDictPath(void* owner, char* folder)
{
    if (!folder) return -1;
    char file[kDictPathBytes] = "vc1.dic";
    // The dialog record points into this string, so it must live until the loop ends.
    const std::string start = folder;
    OPENFILENAMEA record{};
    record.lStructSize = sizeof record;
    record.hwndOwner = static_cast<HWND>(owner);
    record.lpstrFilter = kChooserFilter;
    record.nFilterIndex = 1;
    record.lpstrFile = file;
    record.nMaxFile = sizeof file;
    record.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
    record.lpstrTitle = kChooserTitle;
    // The dialog's own test of the name is exact; dictionary names are matched without
    // case here, so "vc1.dic" finds VC1.DIC as it would on the system the files come from.
    record.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    record.dwReserved = 1;
    // Comes up again until the name exists or the user cancels. `file` is not reset in between, so
    // the dialog returns with the name last entered.
    do {
        if (!GetOpenFileNameA(&record)) return -1;
    } while (!HoldsNameIgnoringCase(file));
    const size_t cut = LastSeparator(file);
    // Keeps the folder part: "/home/x/vc1.dic" becomes "/home/x". "/vc1.dic" is left empty, which
    // the next line turns into the root.
    file[cut == std::string_view::npos ? 0 : cut] = '\0';
    if (file[0] == '\0') std::strcpy(file, "/");
    std::strcpy(folder, file);
    return 0;
}

int VMDictEditEx(void* owner, const char* word)
{
    // Admits one editor at a time across processes. The lock object lives until the function
    // returns, so it covers the whole editing session; a second caller gets the message and 0
    // instead of waiting.
    kelm::platform::CrossProcessLock busy("quolib", "editor");
    if (!busy.TryLock(kelm::platform::LockMode::Exclusive)) {
        MessageBoxA(static_cast<HWND>(owner), kEditorBusy, kEditorCaption, MB_OK);
        return 0;
    }
    // An installed runner gives no result to pass on, so this path returns 1. The built-in editor
    // reports failure as -1, which becomes 0 below. A null word reaches both as an empty string.
    if (g_editorRunner) {
        g_editorRunner(static_cast<HWND>(owner), word ? word : "");
        return 1;
    }
    return RunDictEditor(static_cast<HWND>(owner), word ? word : "") == -1 ? 0 : 1;
}

int VMDictEdit(void* owner) { return VMDictEditEx(owner, ""); }

}  // extern "C"
