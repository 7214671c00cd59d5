// The engine front: the simplest way for a program to speak Japanese with this engine
// (Speak), the settings the engine's parts keep in the registry, the dictionary folder
// chooser and the entry to the user dictionary editor. Exported by libquolib32.so under the
// names of quolib32.h; this header holds what the library's own parts and tests use.
//
// Design notes:
// (1) The driver is reached through one table of its ten functions, filled at first use
//     from the exports of libquodrv32.so (beside this library, else in the program's
//     folder). A missing library or export leaves its entry null, and a null entry is
//     treated as the driver refusing (0). Tests install a recording double in its place.
// (2) The front state (the folder set by OnseiDictPath, the voice record and slot read at
//     the last open, the driver's OEM code and support word) is per process and unlocked:
//     callers use the front from one thread.
// (3) Every OnseiOpenEx that gets past finding the dictionaries leaves one open on the
//     store, as outside callers expect; Speak and the two dialogs close the store as many
//     times as their own open opened it, so calling them in a loop piles nothing up.
// (4) The editor's busy flag is the store's cross-process lock file "editor": held
//     exclusively while an editor runs, and dropped by the kernel when its holder dies.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

namespace kelm::speech {

/// The driver's voice record: sixteen 32-bit words (0 voice number, 1 female flag, 2 speed,
/// 3 high tone, 4 volume, 5 echo, 6 Q, 7-14 not read by the driver, 15 plain voice).
using VoiceRecord = std::array<int, 16>;

/// The driver functions the front uses (design note 1).
struct DriverTable {
    int (*open)(void* window, int openFlag) = nullptr;            // VMOpen
    int (*close)(int port) = nullptr;                              // VMCloseA
    int (*out)(int port, const char* text) = nullptr;              // VMOut
    int (*stop)(int port) = nullptr;                               // VMStop
    int (*setCommand)(int port, const int* record) = nullptr;      // VMSetCommand
    int (*oem)() = nullptr;                                        // VMOEM
    int (*getSupport)(int type) = nullptr;                         // VMGetSupport
    int (*setWaveDataFilePath)(const char* path) = nullptr;        // SetWaveDataFilePath
    int (*setVoiceDialog)(void* owner, int* record) = nullptr;     // SetVMOnsei
    void (*waveOutCallBack)() = nullptr;                           // WaveOutCallBack
};

/// The table in force: the installed one, else the driver's exports (loaded at first use).
const DriverTable& Driver();
/// Puts `table` in place of the driver's exports (null: the driver's again). Tests.
void InstallDriverTable(const DriverTable* table);

/// Reads a voice settings string ("2,0,5,0,5,1,1,0") into a record: each field a decimal
/// integer (blanks and a sign allowed); fields the string lacks take the default string's.
VoiceRecord ParseVoiceSettings(std::string_view text);
/// The record's eight stored fields as "%d,%d,%d,%d,%d,%d,%d,%d".
std::string FormatVoiceSettings(const VoiceRecord& record);

/// What the last open read and the driver told it.
struct FrontState {
    VoiceRecord record{};
    int slot = 0;
    int oem = 0;
    int support = 0;
};
const FrontState& CurrentFrontState();

/// Replaces the editor the front opens (null: the built-in one, RunDictEditor). Called with
/// the owner and the initial word while the busy lock is held.
using DictEditorRunner = std::function<void(HWND owner, const char* word)>;
void SetDictEditorRunner(DictEditorRunner runner);

}  // namespace kelm::speech
