/*
 * Runs four modal dialogs through one window procedure template. Each Run function at the end
 * builds a small state struct on its stack, and DialogBoxParamA carries its address to the
 * procedure, which keeps it in the window's user data and calls Open once and Command for each
 * WM_COMMAND. The struct outlives the window because the call returns only after the dialog has
 * ended. Settings travel as whole copies of the voice record, read into the controls and stored
 * back through IDialogVoice; the general dialog also talks to the driver directly. Control text is
 * CP932, while the literals shown or spoken are UTF-8 and are converted on the way out.
 */
#include "speech/sapi-engine/EngineDialogs.h"

#include <array>
#include <cstring>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Trace.h"
#include "platform/res/Resource.h"
#include "platform/com/TtsProvider.h"
#include "platform/ui/WinUI.h"
#include "speech/driver/quodrv32.h"
#include "speech/sapi-engine/VelSapiIds.h"
#include "speech/sapi-engine/VoiceModes.h"
#include "speech/textanalysis/quolib32.h"

namespace kelm::velsapi {
namespace {

constexpr platform::TraceTag kTrace("VelSapi dialogs");

constexpr int kHiraganaClass = 2;
constexpr int kKatakanaClass = 3;
constexpr char kFullProlonged[] = "\x81\x5B";  // ー
constexpr char kFullCaret[] = "\x81\x4F";      // ＾
constexpr char kFullSpace[] = "\x81\x40";

/// The module holding the dialogs' templates: the one this code is linked into.
HMODULE OwnModule()
{
    HMODULE module = nullptr;
    // FROM_ADDRESS makes the second argument an address inside the module instead of a name, hence
    // the cast. UNCHANGED_REFCOUNT means the handle is only borrowed and must not be freed.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&OwnModule), &module);
    return module;
}

// Takes at most 1023 bytes; longer text is cut. The buffer starts zeroed, so a control that cannot
// be read gives an empty string.
std::string Text(HWND dialog, int id)
{
    std::vector<char> text(1024, '\0');
    GetDlgItemTextA(dialog, id, text.data(), static_cast<int>(text.size()));
    return text.data();
}

/// Whether a field holds nothing but blanks (ASCII or full-width) or nothing at all.
bool Blank(std::string_view cp932)
{
    // Goes by whole characters, because the full-width space is two bytes and has to be compared
    // as a pair.
    for (size_t at = 0; at < cp932.size();) {
        const size_t length = platform::Cp932CharLength(cp932, at);
        const std::string_view c = cp932.substr(at, length);
        if (c != " " && c != kFullSpace) return false;
        at += length;
    }
    return true;
}

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void SetCheck(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }

/// The caption of a dialog over a mode: the mode's name and `suffix`.
std::string ModeCaption(size_t mode, const char* suffixUtf8)
{
    // The suffix is joined while the name is UTF-8, so one conversion to CP932 serves both for the
    // ANSI window functions.
    const TTSMODEINFOW& record = ModeRecordW(mode);
    const auto* name = reinterpret_cast<const char16_t*>(record.szModeName);
    return platform::Utf8ToCp932(com::Utf16ToUtf8(std::u16string(name)) + suffixUtf8);
}

// One procedure for every dialog: `State` (given as the dialog's parameter) sets the
// controls in Open and answers the commands it knows in Command (false: not handled).
template <class State>
INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages that reach the window before WM_INITDIALOG find no state yet and are left to the
    // dialog manager by the null test below.
    if (message == WM_INITDIALOG) SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
    auto* state = reinterpret_cast<State*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    if (!state) return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        state->Open(dialog);
        return TRUE;
    case WM_COMMAND:
        return state->Command(dialog, LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
    default:
        return FALSE;
    }
}

template <class State>
INT_PTR Run(HWND parent, int templateId, State& state)
{
    // Procedure is instantiated for the same State whose address is passed here; its cast back
    // from the user data relies on that.
    const INT_PTR result = DialogBoxParamA(OwnModule(), MAKEINTRESOURCEA(templateId), parent, &Procedure<State>,
                                           reinterpret_cast<LPARAM>(&state));
    if (result == -1) kTrace("dialog %d could not be made (%u)", templateId, static_cast<unsigned>(GetLastError()));
    return result;
}

// The version box.
struct About {
    void Open(HWND) {}
    bool Command(HWND dialog, int id, int)
    {
        if (id != IDOK && id != IDCANCEL) return false;
        EndDialog(dialog, id);
        return true;
    }
};

// The lexicon.
struct Lexicon {
    IDialogVoice& voice;
    void Open(HWND dialog);
    bool Command(HWND dialog, int id, int code);
};

void Refuse(HWND dialog, const char* whyUtf8)
{
    MessageBoxA(dialog, platform::Utf8ToCp932(whyUtf8).c_str(), platform::Utf8ToCp932("辞書登録").c_str(),
                MB_OK | MB_ICONEXCLAMATION);
}

void EnableAdd(HWND dialog)
{
    // Only blankness is tested here. Whether the reading is usable is decided by HalfWidthReading
    // when the word is added.
    const bool both = !Blank(Text(dialog, IDC_WORD)) && !Blank(Text(dialog, IDC_READING));
    EnableWindow(GetDlgItem(dialog, IDC_ADD), both ? TRUE : FALSE);
}

void AddWord(HWND dialog, Lexicon& lexicon)
{
    const std::string word = Text(dialog, IDC_WORD);
    const std::optional<std::string> reading = HalfWidthReading(Text(dialog, IDC_READING));
    if (!reading) {
        Refuse(dialog, "読み方はひらがなかカタカナで、長音「ー」とアクセント「＾」のほかは使えません（127 文字まで）。");
        return;
    }
    // The dictionary entry is a two-character code for the chosen noun kind followed directly by
    // the reading: ﾈｺ as a common noun becomes "`0ﾈｺ". With neither of the other two buttons
    // checked, the word goes in as a proper noun.
    const char* prefix = Checked(dialog, IDC_COMMON_NOUN) ? "`0" : Checked(dialog, IDC_SURU_NOUN) ? "p0" : "`1";
    const std::string entry = prefix + *reading;
    const int added = AddVmDict(word.c_str(), entry.c_str());
    if (added <= 0) {
        kTrace("the word was not added (%d)", added);
        Refuse(dialog, added == -1 ? "この単語は登録できません。空白や制御文字は使えません。"
                                   : "辞書に登録できませんでした。");
        return;
    }
    // Reached only after a successful add; the refusals above return early and so leave the typed
    // text alone. Emptying a single-line edit raises EN_CHANGE, which comes back through
    // Lexicon::Command to EnableAdd and disables the button.
    SetDlgItemTextA(dialog, IDC_WORD, "");
    SetDlgItemTextA(dialog, IDC_READING, "");
    SetFocus(GetDlgItem(dialog, IDC_WORD));
    // The reset comes first so that the confirmation is not queued behind a test phrase still
    // being spoken.
    lexicon.voice.ResetAudio();
    lexicon.voice.Speak(CHARSET_ENGINEPHONETIC, platform::Utf8ToCp932("ﾄｰﾛｸｼﾏ^ｼﾀ"));
}

void Lexicon::Open(HWND dialog)
{
    // EM_LIMITTEXT bounds only what the user enters, not text set by the program, and
    // HalfWidthReading counts the characters again for itself.
    SendDlgItemMessageA(dialog, IDC_WORD, EM_LIMITTEXT, kWordCharsMax, 0);
    SendDlgItemMessageA(dialog, IDC_READING, EM_LIMITTEXT, kReadingCharsMax, 0);
    // CheckRadioButton clears the whole id range from the first to the last argument, so the
    // proper noun's id must lie between the other two.
    CheckRadioButton(dialog, IDC_COMMON_NOUN, IDC_SURU_NOUN, IDC_PROPER_NOUN);
    EnableAdd(dialog);
}

bool Lexicon::Command(HWND dialog, int id, int code)
{
    switch (id) {
    case IDC_WORD:
    case IDC_READING:
        if (code == EN_CHANGE) EnableAdd(dialog);
        return true;
    case IDC_TEST_FIRST:
        voice.Speak(CHARSET_TEXT, Text(dialog, IDC_WORD));
        return true;
    case IDC_TEST_FIRST + 1:
        // A reading that does not convert is simply not spoken; the explaining box appears only on
        // an add.
        if (const auto reading = HalfWidthReading(Text(dialog, IDC_READING))) voice.Speak(CHARSET_ENGINEPHONETIC, *reading);
        return true;
    case IDC_ADD:
        AddWord(dialog, *this);
        return true;
    case IDOK:  // Enter without the add button: nothing to end
        return true;
    case IDCANCEL:
        // The only way out of this dialog. Words already added stay in the dictionary, so there is
        // nothing to take back.
        voice.ResetAudio();
        EndDialog(dialog, IDCANCEL);
        return true;
    default:
        return false;
    }
}

// The general voice settings.
constexpr std::array<std::pair<int, int>, 3> kTrackbars{{{IDC_HEIGHT, 4}, {IDC_SPEED, 9}, {IDC_VOLUME, 9}}};

// The values read at opening serve twice: as the base for each trial and as what Cancel writes
// back.
struct General {
    IDialogVoice& voice;
    std::array<int, 16> command{};  // the driver's values at opening, as VMSetCommand reads them
    int pan = 0;                    // 0 centre, 1 left, 2 right
    void Open(HWND dialog);
    bool Command(HWND dialog, int id, int code);
};

/// The record words 0..5 the controls show: height, speed, high tone, volume, echo, pan.
std::array<int, 6> ControlWords(HWND dialog, int pan)
{
    auto position = [&](int id) { return static_cast<int>(SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0)); };
    return {position(IDC_HEIGHT), position(IDC_SPEED), Checked(dialog, IDC_HIGH_TONE) ? 1 : 0,
            position(IDC_VOLUME), Checked(dialog, IDC_ECHO) ? 1 : 0, pan};
}

void StoreWords(IDialogVoice& voice, const std::array<int, 6>& words, bool attributes)
{
    // Reads, changes and writes back, so that the record's words beyond the first six, the reading
    // rules among them, keep their values.
    VoiceSetting setting = voice.ReadSetting();
    for (size_t i = 0; i < words.size(); ++i) setting.word[i] = words[i];
    voice.StoreSetting(setting, attributes);
}

const char* SamplePhrase(int button)
{
    switch (button) {
    case IDC_TEST_FIRST:
        return "ｺﾉ ﾀ^ｶｻﾃﾞ ﾖﾐﾏ^ｽ";
    case IDC_TEST_FIRST + 1:
        return "ｺﾉ ﾊ^ﾔｻﾃﾞ ﾖﾐﾏ^ｽ";
    default:
        return "ｺﾉ ｵﾝﾘｮｰﾃﾞ ﾖﾐﾏ^ｽ";
    }
}

void General::Open(HWND dialog)
{
    SetWindowTextA(dialog, ModeCaption(voice.ModeNumber(), "").c_str());
    // Must come before the reads below: it puts this mode's record into the driver, and
    // VMGetFunction then answers with this mode's values.
    voice.ApplyVoiceSettings();
    auto& c = command;
    // The slots of the command array and the function numbers differ: slot 0 comes from function 1
    // and slot 2 from function 3. Slots not filled below stay 0.
    c = {};
    c[0] = VMGetFunction(1);  // voice number
    c[1] = VMGetFunction(0);  // female flag
    c[2] = VMGetFunction(3);  // speed
    c[3] = VMGetFunction(2);  // high tone
    c[4] = VMGetFunction(4);  // volume
    c[5] = VMGetFunction(6);  // echo
    c[6] = VMGetFunction(8);  // Q
    // Folds the answer into a flag: 2 gives 1, and anything else gives 0.
    c[15] = VMGetFunction(5) == 2 ? 1 : 0;
    pan = VMGetFunction(7);
    voice.Speak(CHARSET_ENGINEPHONETIC, platform::Utf8ToCp932("ｺﾝﾆﾁﾜ"));

    // In the order of kTrackbars: height, speed, volume.
    const int positions[3] = {c[0], c[2], c[4]};
    for (size_t i = 0; i < kTrackbars.size(); ++i) {
        // The range is set before the position, since a trackbar holds a position to the range in
        // force. Only the second message asks for a redraw.
        SendDlgItemMessageA(dialog, kTrackbars[i].first, TBM_SETRANGE, FALSE, MAKELPARAM(0, kTrackbars[i].second));
        SendDlgItemMessageA(dialog, kTrackbars[i].first, TBM_SETPOS, TRUE, positions[i]);
    }
    SetCheck(dialog, IDC_HIGH_TONE, c[3] != 0);
    SetCheck(dialog, IDC_ECHO, c[5] != 0);
    const int panButton = pan == 1 ? IDC_PAN_LEFT : pan == 2 ? IDC_PAN_RIGHT : IDC_PAN_CENTRE;
    CheckRadioButton(dialog, IDC_PAN_LEFT, IDC_PAN_RIGHT, panButton);
}

void TryGeneral(HWND dialog, General& general, int button)
{
    const std::array<int, 6> words = ControlWords(dialog, general.pan);
    // Starts from the opening values so that slots without a control here go to the driver
    // unchanged. Record words and command slots are numbered differently: a speed of 7 is words[1]
    // but command[2], because slot 1 holds the female flag.
    std::array<int, 16> command = general.command;
    command[0] = words[0];
    command[2] = words[1];
    command[3] = words[2];
    command[4] = words[3];
    command[5] = words[4];
    // Port 0 stores the settings silently; the worker applies the record before it speaks.
    VMSetCommand(0, command.data());
    VMSetFunction(0, 7, general.pan);
    general.voice.ResetAudio();
    // Stored without the attributes, as this is only a trial; closing the dialog stores again with
    // them, and Cancel thereby undoes the trial.
    StoreWords(general.voice, words, false);
    general.voice.Speak(CHARSET_ENGINEPHONETIC, platform::Utf8ToCp932(SamplePhrase(button)));
}

bool General::Command(HWND dialog, int id, int)
{
    if (id >= IDC_TEST_FIRST && id <= IDC_TEST_LAST) {
        TryGeneral(dialog, *this, id);
        return true;
    }
    if (id != IDOK && id != IDCANCEL) return false;
    voice.ResetAudio();
    // The opening values put back into record order, skipping slot 1, the reverse of the mapping
    // in TryGeneral.
    const std::array<int, 6> opened{command[0], command[2], command[3], command[4], command[5], pan};
    StoreWords(voice, id == IDOK ? ControlWords(dialog, pan) : opened, true);
    EndDialog(dialog, id);
    return true;
}

// The reading rules.
struct Translate {
    IDialogVoice& voice;
    void Open(HWND dialog);
    bool Command(HWND dialog, int id, int code);
};

// Open and StoreTranslate both walk this table, so a rule added here is shown and saved alike. Any
// nonzero word shows as checked but is saved as 1.
constexpr std::array<std::pair<int, VoiceSetting::Word>, 4> kRuleChecks{{{IDC_CUT_SPACES, VoiceSetting::kSpaceHandling},
                                                                        {IDC_CUT_LINE_BREAKS, VoiceSetting::kLineHandling},
                                                                        {IDC_MAIL_DATES, VoiceSetting::kEmailContext},
                                                                        {IDC_SLASH_DATES, VoiceSetting::kNumbersContext}}};

void EnableDateOrder(HWND dialog)
{
    const BOOL on = Checked(dialog, IDC_SLASH_DATES) ? TRUE : FALSE;
    // Relies on the date buttons having consecutive ids. A disabled button keeps its check, so the
    // chosen order is still saved while slash dates are off.
    for (int id = IDC_DATE_AUTO; id <= IDC_DATE_MDY; ++id) EnableWindow(GetDlgItem(dialog, id), on);
}

void Translate::Open(HWND dialog)
{
    SetWindowTextA(dialog, ModeCaption(voice.ModeNumber(), " 読み方の設定").c_str());
    const VoiceSetting setting = voice.ReadSetting();
    for (const auto& [id, word] : kRuleChecks) SetCheck(dialog, id, setting[word] != 0);
    const int order = setting[VoiceSetting::kNumbersOrder];
    CheckRadioButton(dialog, IDC_DATE_AUTO, IDC_DATE_MDY, order == 1 ? IDC_DATE_YMD : order == 2 ? IDC_DATE_MDY : IDC_DATE_AUTO);
    CheckRadioButton(dialog, IDC_DIGITS_AUTO, IDC_DIGITS_ONE_BY_ONE,
                     setting[VoiceSetting::kAddressContext] != 0 ? IDC_DIGITS_ONE_BY_ONE : IDC_DIGITS_AUTO);
    // Has to follow the loop over kRuleChecks, because it reads the slash-date box set there.
    EnableDateOrder(dialog);
}

void StoreTranslate(HWND dialog, Translate& translate)
{
    // Read afresh so that words without a control in this dialog are stored back as they are.
    VoiceSetting setting = translate.voice.ReadSetting();
    for (const auto& [id, word] : kRuleChecks) setting[word] = Checked(dialog, id) ? 1 : 0;
    setting[VoiceSetting::kNumbersOrder] = Checked(dialog, IDC_DATE_YMD) ? 1 : Checked(dialog, IDC_DATE_MDY) ? 2 : 0;
    setting[VoiceSetting::kAddressContext] = Checked(dialog, IDC_DIGITS_ONE_BY_ONE) ? 1 : 0;
    translate.voice.StoreSetting(setting, false);
}

bool Translate::Command(HWND dialog, int id, int)
{
    switch (id) {
    case IDC_SLASH_DATES:
        EnableDateOrder(dialog);
        return true;
    case IDOK:
        StoreTranslate(dialog, *this);
        EndDialog(dialog, IDOK);
        return true;
    // Nothing is stored before IDOK, so leaving needs no undoing.
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        return true;
    default:
        return false;
    }
}

}  // namespace

std::optional<std::string> HalfWidthReading(std::string_view cp932)
{
    std::string reading;
    size_t characters = 0;
    for (size_t at = 0; at < cp932.size();) {
        const size_t length = platform::Cp932CharLength(cp932, at);
        const std::string c(cp932.substr(at, length));
        at += length;
        // Counts characters of the input, not bytes of the result: the 128th fails, yet 127 voiced
        // kana may yield 254 bytes.
        if (++characters > kReadingCharsMax) return std::nullopt;
        if (c == kFullProlonged) {
            reading += '\xB0';
        } else if (c == kFullCaret || c == "^") {
            reading += '^';
        } else {
            char half[4] = {};
            int kind = 0;
            VMIsHankaku(c.c_str(), half, &kind);
            if ((kind != kHiraganaClass && kind != kKatakanaClass) || half[0] == '\0') return std::nullopt;
            // Each byte of the answer must lie in the half-width katakana range A1..DF. For が the
            // answer ｶﾞ is the bytes B6 DE, and both pass.
            for (const char* b = half; *b; ++b)
                if (static_cast<BYTE>(*b) < 0xA1 || static_cast<BYTE>(*b) > 0xDF) return std::nullopt;
            reading += half;
        }
    }
    // Empty input passes the loop untouched and is refused here, so callers have a single failure
    // to test.
    if (reading.empty()) return std::nullopt;
    return reading;
}

INT_PTR RunAboutDialog(HWND parent)
{
    About about;
    return Run(parent, IDD_ABOUT, about);
}

INT_PTR RunLexiconDialog(HWND parent, IDialogVoice& voice)
{
    Lexicon lexicon{voice};
    return Run(parent, IDD_LEXICON, lexicon);
}

INT_PTR RunGeneralDialog(HWND parent, IDialogVoice& voice)
{
    General general{voice};
    return Run(parent, IDD_GENERAL, general);
}

INT_PTR RunTranslateDialog(HWND parent, IDialogVoice& voice)
{
    Translate translate{voice};
    return Run(parent, IDD_TRANSLATE, translate);
}

}  // namespace kelm::velsapi
