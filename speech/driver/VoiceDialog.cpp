// The voice settings dialog (SetVMOnsei): template 101 of the driver's own resources over a
// voice record the caller owns. The driver's settings follow the controls as the user tries
// samples; OK keeps them, Cancel and the close box put back those in force at opening.
//
// Design notes:
// (1) One dialog at a time in a process: its state lives in a static pointer while it runs,
//     since the dialog procedure and the figure's subclass reach it.
// (2) What the dialog takes (its port, the button faces, the speaker phrases) is given back
//     by one guard after the dialog has ended, whichever way it ended, and also when the
//     dialog could not be made: no way out leaks them or leaves the port open.
// (3) Without a port (no voice dictionary, no device) nothing is drawn or spoken, and the
//     figure does not play; the controls still edit the record.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Trace.h"
#include "platform/canvas/Gdi.h"
#include "platform/res/Resource.h"
#include "platform/ui/WinUI.h"
#include "speech/driver/DriverSettings.h"
#include "speech/driver/SpeakerPhrases.h"
#include "speech/driver/VoiceDialogControls.h"
#include "speech/driver/VoiceDialogIds.h"
#include "speech/driver/WaveOutput.h"
#include "speech/driver/quodrv32.h"

namespace {

using kelm::driver::VoiceCommand;
using kelm::driver::VoiceControls;
using kelm::driver::VoiceType;

/// The voice types as the list shows them, in its order (UTF-8 here, CP932 in the list).
constexpr std::array<const char*, 4> kTypeNames = {"太郎", "花子", "ロボ太郎", "ロボ子"};

/// What the sample buttons say: button 100 introduces the voice by its sex, 101..104 say
/// one phrase each.
constexpr const char* kMaleIntroduction = "ﾎﾞｸﾉ ﾅﾏｴﾜ ﾀﾛｳﾃﾞｽ.";
constexpr const char* kFemaleIntroduction = "ﾜﾀｼﾉ ﾅﾏｴﾜ ﾊﾅｺﾃﾞｽ.";
constexpr std::array<const char*, 4> kSamplePhrases = {"ｺﾝﾆﾁﾜ.", "ｷｮｳﾜ ｲｲ ﾃﾝｷﾃﾞｽﾈ.", "ｱﾘｶﾞﾄｳ ｺﾞｻﾞｲﾏｽ.",
                                                       "ﾏﾀ ｱｲﾏｼｮｳ."};

/// A reading that takes time to say whenever a voice is loaded.
constexpr const char* kVoiceProbe = "\xB1";  // half-width katakana A

struct VoiceDialog {
    int* caller = nullptr;
    VoiceCommand saved{};   ///< the settings in force at opening, put back by Cancel
    VoiceCommand edited{};  ///< what the controls make of the record
    HWND window = nullptr;
    int port = 0;
    HBITMAP mask = nullptr;
    HBITMAP up = nullptr;
    HBITMAP down = nullptr;
    SIZE face{};  ///< the faces' size in pixels
    double scaleX = 1.0;
    double scaleY = 1.0;
    bool phrasesOpen = false;
    int phraseCount = 0;
    int phrase = -1;  ///< the speaker phrase said last; -1 before the first
    WNDPROC figureProcedure = nullptr;
};

VoiceDialog* g_running = nullptr;  // design note 1

constexpr kelm::platform::TraceTag kTrace("quodrv32 voice dialog");

/// Trackbar codes up to this one move the thumb; TB_ENDTRACK and after do not.
constexpr WORD kLastMoveCode = TB_ENDTRACK - 1;

/// The module holding the dialog's resources: the one this code is linked into.
HMODULE OwnModule() { return kelm::platform::ModuleOfCodeAt(reinterpret_cast<const void*>(&OwnModule)); }

VoiceCommand RecordFrom(const int* words)
{
    VoiceCommand record{};
    std::memcpy(&record, words, sizeof record);
    return record;
}

const int* Words(const VoiceCommand& record) { return reinterpret_cast<const int*>(&record); }

HWND Item(const VoiceDialog& d, int id) { return GetDlgItem(d.window, id); }

int TrackbarPosition(const VoiceDialog& d, int id)
{
    return static_cast<int>(SendMessageA(Item(d, id), TBM_GETPOS, 0, 0));
}

void SetCheck(const VoiceDialog& d, int id, bool on)
{
    SendMessageA(Item(d, id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool Checked(const VoiceDialog& d, int id) { return SendMessageA(Item(d, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }

/// A trackbar's label: the height shows its position + 1, speed and volume the position.
void ShowLabel(const VoiceDialog& d, int trackbar)
{
    const int position = TrackbarPosition(d, trackbar);
    const int label = trackbar == IDC_HEIGHT ? IDC_HEIGHT_LABEL : trackbar == IDC_SPEED ? IDC_SPEED_LABEL : IDC_VOLUME_LABEL;
    SetDlgItemTextA(d.window, label, std::to_string(trackbar == IDC_HEIGHT ? position + 1 : position).c_str());
}

void OpenFigure(const VoiceDialog& d, VoiceType type)
{
    SendMessageA(Item(d, IDC_FIGURE), ACM_OPENA, 0,
                 reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(IDA_FIGURE_FIRST + static_cast<int>(type))));
}

void PlayFigure(const VoiceDialog& d)
{
    SendMessageA(Item(d, IDC_FIGURE), ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
}

void StopFigure(const VoiceDialog& d) { SendMessageA(Item(d, IDC_FIGURE), ACM_STOP, 0, 0); }

void ShowControls(VoiceDialog& d)
{
    const VoiceControls controls = kelm::driver::ControlsOf(d.edited);
    const HWND list = Item(d, IDC_VOICE_TYPE);
    for (const char* name : kTypeNames)
        SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kelm::platform::Utf8ToCp932(name).c_str()));
    const std::array<std::pair<int, int>, 3> trackbars = {std::pair{IDC_HEIGHT, kelm::driver::kHeightSteps},
                                                          std::pair{IDC_SPEED, kelm::driver::kSpeedSteps},
                                                          std::pair{IDC_VOLUME, kelm::driver::kVolumeSteps}};
    const std::array<int, 3> positions = {controls.height, controls.speed, controls.volume};
    for (size_t i = 0; i < trackbars.size(); ++i) {
        const HWND trackbar = Item(d, trackbars[i].first);
        SendMessageA(trackbar, TBM_SETRANGE, FALSE, MAKELPARAM(0, trackbars[i].second - 1));
        SendMessageA(trackbar, TBM_SETPOS, TRUE, positions[i]);
        ShowLabel(d, trackbars[i].first);
    }
    SetCheck(d, IDC_HIGH_TONE, controls.highTone);
    SetCheck(d, IDC_ECHO, controls.echo);
    SetCheck(d, IDC_YOUNG, controls.young);
    OpenFigure(d, controls.type);
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(controls.type), 0);
}

/// The controls into the edited record.
void ReadControls(VoiceDialog& d)
{
    VoiceControls controls;
    const auto selected = static_cast<int>(SendMessageA(Item(d, IDC_VOICE_TYPE), CB_GETCURSEL, 0, 0));
    controls.type = static_cast<VoiceType>(std::clamp(selected, 0, static_cast<int>(kTypeNames.size()) - 1));
    controls.height = TrackbarPosition(d, IDC_HEIGHT);
    controls.speed = TrackbarPosition(d, IDC_SPEED);
    controls.volume = TrackbarPosition(d, IDC_VOLUME);
    controls.highTone = Checked(d, IDC_HIGH_TONE);
    controls.echo = Checked(d, IDC_ECHO);
    controls.young = Checked(d, IDC_YOUNG);
    kelm::driver::ApplyControls(controls, d.edited);
}

/// Applies the controls, then says `text` (CP932) with the figure moving; nothing is said
/// without a port.
void Say(VoiceDialog& d, const std::string& text)
{
    StopFigure(d);
    ReadControls(d);
    VMSetCommand(d.port, Words(d.edited));
    if (!d.port) return;
    VMStop(d.port);
    PlayFigure(d);
    VMOut(d.port, text.c_str());
}

void SaySample(VoiceDialog& d, int button)
{
    ReadControls(d);
    const char* text = button == IDC_SAMPLE_FIRST ? (d.edited.female ? kFemaleIntroduction : kMaleIntroduction)
                                                  : kSamplePhrases[static_cast<size_t>(button - IDC_SAMPLE_FIRST - 1)];
    Say(d, kelm::platform::Utf8ToCp932(text));
}

/// The next (forward) or previous speaker phrase, wrapping at both ends.
void SayPhrase(VoiceDialog& d, bool forward)
{
    if (d.phraseCount <= 0) return;
    if (d.phrase < 0) d.phrase = forward ? 0 : d.phraseCount - 1;
    else d.phrase = (d.phrase + (forward ? 1 : d.phraseCount - 1)) % d.phraseCount;
    char text[kelm::driver::kMaxPhraseBytes + 1] = {};
    VMGetSpkData(d.phrase, text);
    Say(d, text);
}

/// Ends the dialog with `code`: OK keeps the edited settings and hands the record over,
/// Cancel and the close box put back the settings in force at opening.
void End(VoiceDialog& d, int code)
{
    if (code == 0) {
        ReadControls(d);
        VMSetCommand(d.port, Words(d.edited));
        std::memcpy(d.caller, &d.edited, sizeof d.edited);
    } else {
        VMSetCommand(d.port, Words(d.saved));
    }
    if (d.port) {
        VMStop(d.port);
        VMCloseA(d.port);
        d.port = 0;
    }
    EndDialog(d.window, code);
}

/// Mask with OR, then the face (pressed: down) with AND, both stretched by the scale.
void DrawSampleButton(const VoiceDialog& d, const DRAWITEMSTRUCT& item)
{
    if (!d.port || !d.mask || !d.up || !d.down) return;
    const HDC memory = CreateCompatibleDC(item.hDC);
    if (!memory) return;
    const int width = static_cast<int>(d.face.cx * d.scaleX + 0.5);
    const int height = static_cast<int>(d.face.cy * d.scaleY + 0.5);
    const HGDIOBJ old = SelectObject(memory, d.mask);
    StretchBlt(item.hDC, 0, 0, width, height, memory, 0, 0, d.face.cx, d.face.cy, SRCPAINT);
    SelectObject(memory, (item.itemState & ODS_SELECTED) ? d.down : d.up);
    StretchBlt(item.hDC, 0, 0, width, height, memory, 0, 0, d.face.cx, d.face.cy, SRCAND);
    SelectObject(memory, old);
    DeleteDC(memory);
}

/// Left and right clicks on the figure cycle the speaker phrases.
LRESULT CALLBACK FigureProcedure(HWND figure, UINT message, WPARAM wParam, LPARAM lParam)
{
    VoiceDialog* d = g_running;
    if (!d) return DefWindowProcA(figure, message, wParam, lParam);
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN) {
        SayPhrase(*d, message == WM_LBUTTONDOWN);
        return 0;
    }
    return CallWindowProcA(d->figureProcedure, figure, message, wParam, lParam);
}

void Open(VoiceDialog& d, HWND dialog)
{
    d.window = dialog;
    const HMODULE module = OwnModule();
    d.mask = LoadBitmapA(module, MAKEINTRESOURCEA(IDB_SAMPLE_MASK));
    d.up = LoadBitmapA(module, MAKEINTRESOURCEA(IDB_SAMPLE_UP));
    d.down = LoadBitmapA(module, MAKEINTRESOURCEA(IDB_SAMPLE_DOWN));
    BITMAP face{};
    if (d.up && GetObjectA(d.up, sizeof face, &face) && face.bmWidth > 0 && face.bmHeight > 0) {
        d.face = SIZE{face.bmWidth, face.bmHeight};
        RECT button{};
        GetClientRect(Item(d, IDC_SAMPLE_FIRST), &button);
        d.scaleX = static_cast<double>(button.right - button.left) / face.bmWidth;
        d.scaleY = static_cast<double>(button.bottom - button.top) / face.bmHeight;
    }
    d.phraseCount = VMGetSpkDataOpen(-1);
    d.phrasesOpen = true;
    d.port = VMOpen(dialog, 0);
    // A port opens without a voice too (it takes settings); the dialog has no use for one
    // that cannot speak, and takes it as failed.
    if (d.port && GetPlayTime(kVoiceProbe, -1) == 0) {
        VMCloseA(d.port);
        d.port = 0;
    }
    if (!d.port) kTrace("the voice settings dialog has no port with a voice: it will not speak");
    ShowControls(d);
    const HWND figure = Item(d, IDC_FIGURE);
    d.figureProcedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(figure, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FigureProcedure)));
}

INT_PTR CALLBACK DialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    VoiceDialog* d = g_running;
    if (!d) return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        Open(*d, dialog);
        return TRUE;
    case WM_COMMAND: {
        const int id = LOWORD(wParam);
        if (id == IDOK || id == IDCANCEL) {
            End(*d, id == IDOK ? 0 : 1);
        } else if (id >= IDC_SAMPLE_FIRST && id <= IDC_SAMPLE_LAST && HIWORD(wParam) == BN_CLICKED) {
            SaySample(*d, id);
        } else if (id == IDC_VOICE_TYPE && HIWORD(wParam) == CBN_SELCHANGE) {
            SendMessageA(Item(*d, IDC_FIGURE), ACM_OPENA, 0, 0);
            ReadControls(*d);
            OpenFigure(*d, kelm::driver::ControlsOf(d->edited).type);
        } else {
            return FALSE;
        }
        return TRUE;
    }
    case WM_HSCROLL: {
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        if (LOWORD(wParam) <= kLastMoveCode && (id == IDC_HEIGHT || id == IDC_SPEED || id == IDC_VOLUME))
            ShowLabel(*d, id);
        return TRUE;
    }
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (!item || item->CtlID < IDC_SAMPLE_FIRST || item->CtlID > IDC_SAMPLE_LAST) return FALSE;
        DrawSampleButton(*d, *item);
        return TRUE;
    }
    case WM_CLOSE:
        // The close box cancels: the settings in force at opening come back, and the caller
        // is told nothing was chosen.
        End(*d, 1);
        return TRUE;
    default:
        if (message == kelm::driver::kSpeechEndMessage) {
            StopFigure(*d);
            return TRUE;
        }
        return FALSE;
    }
}

/// Gives back what the dialog took, whichever way it ended (design note 2).
struct Release {
    VoiceDialog& d;
    ~Release()
    {
        if (d.port) {
            VMStop(d.port);
            VMCloseA(d.port);
        }
        for (HBITMAP bitmap : {d.mask, d.up, d.down})
            if (bitmap) DeleteObject(bitmap);
        if (d.phrasesOpen) VMGetSpkDataClose();
        g_running = nullptr;
    }
};

}  // namespace

extern "C" int SetVMOnsei(void* owner, int* record)
{
    if (!record) return 1;
    if (g_running) {
        kTrace("SetVMOnsei: a voice settings dialog is open already");
        return 1;
    }
    VoiceDialog dialog;
    dialog.caller = record;
    dialog.saved = RecordFrom(record);
    dialog.edited = dialog.saved;
    g_running = &dialog;
    const Release release{dialog};
    const INT_PTR result = DialogBoxParamA(OwnModule(), MAKEINTRESOURCEA(IDD_VOICE_SETTINGS), static_cast<HWND>(owner),
                                           &DialogProcedure, 0);
    if (result != 0 && result != 1) {
        kTrace("SetVMOnsei: the voice settings dialog could not be opened");
        return 1;
    }
    return static_cast<int>(result);
}
