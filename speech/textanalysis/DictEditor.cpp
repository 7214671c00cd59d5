// The user dictionary editor's sheet and word page (DictEditor.h).
#include "speech/textanalysis/DictEditor.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/Trace.h"
#include "platform/canvas/Gdi.h"
#include "platform/res/Resource.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Input.h"
#include "platform/ui/PropertySheet.h"
#include "platform/ui/WinUI.h"
#include "speech/textanalysis/Conversion.h"
#include "speech/textanalysis/DictConvertPage.h"
#include "speech/textanalysis/DictEditorIds.h"
#include "speech/textanalysis/DictEditorWord.h"
#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/Front.h"
#include "speech/textanalysis/Numerals.h"
#include "speech/textanalysis/UserDict.h"

namespace kelm::speech {
namespace {

// Runs the user dictionary editor: a property sheet whose word page looks up, speaks, learns and
// deletes words, next to the conversion page. The page's controls hold the word being edited:
// PreparedKey and BoxesCode read them into a lookup key and a word code, and ShowWord writes a
// found word back. LookUp is the centre of the flow, since searching, stepping through headwords
// and scrolling blocks end there, and Learn and Delete use it to refresh the page. Edits go
// through the store's dictionary selected by m_dict. The speech port and input method state taken
// in OnInitDialog are given back in Close.
constexpr platform::TraceTag kTrace("quolib32 dictionary editor");

/// The driver's message that a text has been spoken, handed on to its WaveOutCallBack.
constexpr UINT kSpeechDoneMessage = 957;

/// The example counter of each row the counter list offers (0-21), for its display texts.
constexpr std::array<const char*, kEditorCounterRowMax + 1> kCounterRowNames = {
    "数", "秒", "店舗", "トン", "海里", "冊", "回", "発", "月", "日", "夜",
    "時", "度", "年生", "色", "所", "束", "回り", "通り", "役", "英語", "兆京"};

// The noun and proper noun boxes share kWordNoun and differ only in the code's extra value.
// BoxesCode and ShowWord each treat that pair separately for this reason.
constexpr std::array<std::pair<int, int>, 7> kPlainBoxes = {
    std::pair{IDC_DICT_VERB, kWordVerb},       std::pair{IDC_DICT_OTHER, kWordOther},
    std::pair{IDC_DICT_ADJECTIVAL_NOUN, kWordAdjectivalNoun}, std::pair{IDC_DICT_ADJECTIVE, kWordAdjective},
    std::pair{IDC_DICT_SURU_NOUN, kWordSuruNoun}, std::pair{IDC_DICT_NOUN, kWordNoun},
    std::pair{IDC_DICT_PROPER_NOUN, kWordNoun}};

std::string Sjis(const char* utf8) { return platform::Utf8ToCp932(utf8); }

// Finds the module from the address of its own code, so the bitmaps and dialog templates are
// looked up in the binary holding this editor even when another program loaded it.
HMODULE OwnModule() { return kelm::platform::ModuleOfCodeAt(reinterpret_cast<const void*>(&OwnModule)); }

/// The display text of a counter row: its example counter and the readings of 0 to 10.
std::string CounterRowText(int row)
{
    std::string text = Sjis(kCounterRowNames[static_cast<size_t>(row)]) + " :";
    for (int value = 0; value <= 10; ++value) {
        // Accent and devoicing marks steer the speech and would only clutter the list, so the row
        // shows the plain kana.
        for (const char c : PickCounterReading(value, row))
            if (c != kAccentMark && c != kDevoicedMark) text += c;
        if (value < 10) text += ' ';
    }
    return text;
}

class CDictWordPage final : public CPropertyPage {
public:
    // The word is kept until OnInitDialog, because the page has no controls to put it in yet.
    explicit CDictWordPage(std::string word) : CPropertyPage(IDD_DICT_WORD_PAGE), m_initialWord(std::move(word)) {}

protected:
    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
    bool Checked(int id) const { return ::SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
    void Check(int id, bool on) const { ::SendMessageA(Item(id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0); }
    void Enable(int id, bool on) const { ::EnableWindow(Item(id), on ? TRUE : FALSE); }
    std::string Text(int id) const;
    void SetText(int id, const std::string& text) const { ::SetDlgItemTextA(m_hWnd, id, text.c_str()); }
    int CheckedRadio(int first, int last) const;

    void FillLists();
    void SelectDict(int dict);
    void SetBlock(int block);
    void ApplyBoxRules();
    void UpdateFieldState();
    WordCode BoxesCode() const;
    std::string PreparedKey() const;

    void Say(const std::string& reading);
    void SayHeadword();
    void ShowFault(WordFault fault, const std::string& caption);
    void ShowFailure(const char* shown, const char* spoken, const char* caption);

    void ShowWord(const std::string& key, const DictReading& reading, int number, int count);
    void LookUp(int button);
    void Learn();
    void Delete();
    void StepHeadword(bool forward);
    void ShowFirstOfBlock(bool lookUp);
    void OnBlockScroll(int code);
    void SetInputMode(bool reading);
    void EditCommand(UINT message);
    void InitEditMenu(HMENU menu);
    void DrawSpeakButton(const DRAWITEMSTRUCT& item);
    void Close();

    std::string m_initialWord;
    std::vector<int> m_listDicts;  ///< the dictionary of each list row
    // Dictionary number in the store, not a list row; m_listDicts translates between the two.
    int m_dict = kMainUserDict;
    // Kept within 0 to m_lastBlock by SetBlock, which also moves the slider's thumb.
    int m_block = 0;
    int m_lastBlock = 0;
    // Zero-based index of the reading shown, out of m_candidates readings of the current headword.
    // The page displays it one higher.
    int m_candidate = 0;
    int m_candidates = 0;
    // Zero means that no synthesis port is open, and the speaking methods then return without
    // doing anything.
    int m_port = 0;
    // The input method's state when the page opened. SetInputMode changes it with the focus, and
    // Close puts these three values back.
    bool m_imeOpen = false;
    DWORD m_imeConversion = 0;
    DWORD m_imeSentence = 0;
    // Both bitmaps are owned by the page and deleted in Close.
    HBITMAP m_faceUp = nullptr;
    HBITMAP m_faceDown = nullptr;
    bool m_closed = false;
};

std::string CDictWordPage::Text(int id) const
{
    const HWND item = Item(id);
    const int length = ::GetWindowTextLengthA(item);
    // One byte more than the length, for the terminating zero GetWindowTextA writes. The reported
    // length can be larger than the text, so the string is then cut to the count really copied.
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    const int copied = ::GetWindowTextA(item, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(copied, 0)));
    return text;
}

// Needs the radio buttons to have consecutive ids. The result counts from 0, so the third button
// gives 2, and -1 means none is checked.
int CDictWordPage::CheckedRadio(int first, int last) const
{
    for (int id = first; id <= last; ++id)
        if (Checked(id)) return id - first;
    return -1;
}

BOOL CDictWordPage::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    const HMODULE module = OwnModule();
    m_faceUp = LoadBitmapA(module, "BITMAP_1");
    m_faceDown = LoadBitmapA(module, "BITMAP_2");
    const DriverTable& driver = Driver();
    m_port = driver.open ? driver.open(m_hWnd, 0) : 0;
    // A missing port is not an error: the speak buttons are disabled and the rest of the page
    // works as usual.
    if (m_port == 0) {
        kTrace("the dictionary editor has no synthesis port: it will not speak");
        Enable(IDC_DICT_SPEAK_WORD, false);
        Enable(IDC_DICT_SPEAK_READING, false);
    }
    // Read before a field's focus handler can change the mode, so that Close restores what the
    // user had.
    if (const HIMC context = ImmGetContext(m_hWnd)) {
        m_imeOpen = ImmGetOpenStatus(context) != FALSE;
        ImmGetConversionStatus(context, &m_imeConversion, &m_imeSentence);
        ImmReleaseContext(m_hWnd, context);
    }
    FillLists();
    ::SendMessageA(Item(IDC_DICT_STEP), UDM_SETRANGE, 0, MAKELONG(2, 1));
    ::SendMessageA(Item(IDC_DICT_STEP), UDM_SETPOS, 0, 1);
    SetText(IDC_DICT_WORD, m_initialWord);
    // Puts the boxes and buttons into a consistent state before the user's first click, as nothing
    // is checked yet.
    ApplyBoxRules();
    UpdateFieldState();
    return TRUE;
}

void CDictWordPage::FillLists()
{
    const HWND list = Item(IDC_DICT_LIST);
    DictStore& store = DictStore::Instance();
    for (int dict = 0; dict < store.DictCount(); ++dict) {
        // Unmapped dictionaries get no row, so a row number can differ from a dictionary number.
        // If dictionary 1 is unmapped and 0 and 2 are mapped, row 1 stands for dictionary 2.
        if (!store.IsMapped(dict)) continue;
        const std::string path = store.PathOf(dict);
        const size_t slash = path.find_last_of('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        ::SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(platform::Utf8ToCp932(name).c_str()));
        m_listDicts.push_back(dict);
    }
    const HWND rows = Item(IDC_DICT_COUNTER_ROW);
    for (int row = 0; row <= kEditorCounterRowMax; ++row)
        ::SendMessageA(rows, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(CounterRowText(row).c_str()));
    SelectDict(kMainUserDict);
}

void CDictWordPage::SelectDict(int dict)
{
    const auto row = std::find(m_listDicts.begin(), m_listDicts.end(), dict);
    // A dictionary without a row cannot be selected, and the page stays on the one it had.
    if (row == m_listDicts.end()) return;
    m_dict = dict;
    ::SendMessageA(Item(IDC_DICT_LIST), LB_SETCURSEL, static_cast<WPARAM>(row - m_listDicts.begin()), 0);
    // The slider needs a range starting at 0 even when LastBlock gives a negative number.
    m_lastBlock = std::max(DictStore::Instance().LastBlock(dict), 0);
    ::SendMessageA(Item(IDC_DICT_BLOCK), TBM_SETRANGE, TRUE, MAKELPARAM(0, m_lastBlock));
    // The new dictionary may have fewer blocks: at block 12, a switch to one whose last block is 5
    // moves to 5.
    SetBlock(std::clamp(m_block, 0, m_lastBlock));
}

void CDictWordPage::SetBlock(int block)
{
    m_block = std::clamp(block, 0, m_lastBlock);
    ::SendMessageA(Item(IDC_DICT_BLOCK), TBM_SETPOS, TRUE, m_block);
}

// The enable rules between the part-of-speech boxes: a marked class (107-111) stands
// alone, plain classes (100-106) combine, except the two kinds of noun.
void CDictWordPage::ApplyBoxRules()
{
    // Both flags are collected over all boxes first, because whether one box is enabled depends on
    // the state of the others. The loops need the box ids to be consecutive.
    bool plainAny = false;
    bool markedAny = false;
    for (int id = IDC_DICT_NOUN; id <= IDC_DICT_OTHER; ++id) plainAny = plainAny || Checked(id);
    for (int id = IDC_DICT_PREFIX; id <= IDC_DICT_UNKNOWN; ++id) markedAny = markedAny || Checked(id);
    for (int id = IDC_DICT_NOUN; id <= IDC_DICT_UNKNOWN; ++id) {
        const bool marked = id >= IDC_DICT_PREFIX;
        // With a marked class checked, just the checked boxes stay enabled, so it can be cleared
        // but not combined. Without one, plain boxes are open and marked ones are open until a
        // plain box is checked.
        bool enabled = markedAny ? Checked(id) : !(marked && plainAny);
        if (!markedAny && id == IDC_DICT_NOUN && Checked(IDC_DICT_PROPER_NOUN)) enabled = false;
        if (!markedAny && id == IDC_DICT_PROPER_NOUN && Checked(IDC_DICT_NOUN)) enabled = false;
        Enable(id, enabled);
    }
    const bool verb = Checked(IDC_DICT_VERB);
    for (int id = IDC_DICT_CONJUGATION_FIRST; id <= IDC_DICT_CONJUGATION_LAST; ++id) {
        // The radios are cleared as well as disabled. BoxesCode reads them for every plain class,
        // so a leftover conjugation would end up in the code of a noun.
        if (!verb) Check(id, false);
        Enable(id, verb);
    }
    // These controls are just disabled and may keep their checks, since BoxesCode reads them only
    // under the class they belong to.
    const bool joins = Checked(IDC_DICT_PREFIX) || Checked(IDC_DICT_SUFFIX);
    for (int id = IDC_DICT_JOIN_FIRST; id <= IDC_DICT_JOIN_LAST; ++id) Enable(id, joins);
    const bool before = Checked(IDC_DICT_COUNTER_BEFORE);
    Enable(IDC_DICT_FLAT, before);
    Enable(IDC_DICT_READ_AFTER, before);
    Enable(IDC_DICT_COUNTER_ROW, before || Checked(IDC_DICT_COUNTER_AFTER));
}

void CDictWordPage::UpdateFieldState()
{
    const bool word = ::GetWindowTextLengthA(Item(IDC_DICT_WORD)) > 0;
    const bool reading = ::GetWindowTextLengthA(Item(IDC_DICT_READING)) > 0;
    Enable(IDC_DICT_SEARCH, word);
    Enable(IDC_DICT_LEARN, word && reading);
    // Next and Delete are switched off here but not on. Enabling them takes a found word, so that
    // is left to LookUp.
    if (!word) Enable(IDC_DICT_NEXT, false);
    if (!word || !reading) Enable(IDC_DICT_DELETE, false);
}

// Turns the checked boxes into bits plus one extra value whose meaning depends on the class. Later
// groups overwrite the extra value of earlier ones, which works because ApplyBoxRules lets a
// marked class stand alone.
WordCode CDictWordPage::BoxesCode() const
{
    WordCode code;
    for (const auto& [id, bit] : kPlainBoxes)
        if (Checked(id)) code.bits |= bit;
    if (code.bits & kWordPlainMask) {
        // The extra value counts conjugations from 1: the third radio gives 2 + 1 = 3, and no
        // radio gives -1 + 1 = 0.
        code.extra = std::max(CheckedRadio(IDC_DICT_CONJUGATION_FIRST, IDC_DICT_CONJUGATION_LAST) + 1, 0);
        // For a noun, 1 marks a proper noun. ShowWord reads any value other than 0 that way.
        if (code.extra == 0 && Checked(IDC_DICT_PROPER_NOUN)) code.extra = 1;
    }
    const int row = static_cast<int>(::SendMessageA(Item(IDC_DICT_COUNTER_ROW), CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL gives -1 without a selection, which counts as row 0 here.
    const int counterRow = row >= 0 && row <= kEditorCounterRowMax ? row : 0;
    if (Checked(IDC_DICT_PREFIX) || Checked(IDC_DICT_SUFFIX)) {
        code.bits |= Checked(IDC_DICT_PREFIX) ? kWordPrefix : 0;
        code.bits |= Checked(IDC_DICT_SUFFIX) ? kWordSuffix : 0;
        code.extra = std::max(CheckedRadio(IDC_DICT_JOIN_FIRST, IDC_DICT_JOIN_LAST), 0);
    }
    if (Checked(IDC_DICT_COUNTER_BEFORE)) {
        const bool after = Checked(IDC_DICT_READ_AFTER);
        code.bits |= kWordCounterBefore | (Checked(IDC_DICT_FLAT) ? kWordCounterBeforeFlat : 0) |
                     (after ? kWordCounterBeforeAfter : 0);
        // The row is stored only when the reading after the counter is chosen; otherwise it is 0
        // and ShowWord selects no row.
        code.extra = after ? counterRow : 0;
    }
    if (Checked(IDC_DICT_COUNTER_AFTER)) {
        code.bits |= kWordCounterAfter;
        code.extra = counterRow;
    }
    if (Checked(IDC_DICT_UNKNOWN)) {
        code.bits |= kWordUnknown;
        code.extra = 0;
    }
    return code;
}

// The headword as looked up: a marker typed at its start stays, else the marker of the
// checked class box (the last of prefix, suffix, counter before, counter after wins).
std::string CDictWordPage::PreparedKey() const
{
    const std::string typed = Text(IDC_DICT_WORD);
    // Zero stands for no marker, the case for plain classes and for a page with no class checked.
    char marker = 0;
    if (!typed.empty() && IsHeadwordMarker(typed.front())) {
        marker = typed.front();
    } else {
        const std::array<std::pair<int, int>, 4> boxes = {std::pair{IDC_DICT_PREFIX, kWordPrefix},
                                                          std::pair{IDC_DICT_SUFFIX, kWordSuffix},
                                                          std::pair{IDC_DICT_COUNTER_BEFORE, kWordCounterBefore},
                                                          std::pair{IDC_DICT_COUNTER_AFTER, kWordCounterAfter}};
        for (const auto& [id, bit] : boxes)
            if (Checked(id)) marker = MarkerOfWordCode(bit);
    }
    return KeyOfHeadword(typed, marker);
}

void CDictWordPage::Say(const std::string& reading)
{
    const DriverTable& driver = Driver();
    if (m_port == 0) return;
    // Cuts off whatever is still being spoken, so quick clicks do not pile up readings.
    if (driver.stop) driver.stop(m_port);
    if (driver.out) driver.out(m_port, reading.c_str());
}

void CDictWordPage::SayHeadword()
{
    const DriverTable& driver = Driver();
    if (m_port == 0) return;
    // Stopped once, before the loop. Say would stop the port for each chunk and cut off the one
    // before it.
    if (driver.stop) driver.stop(m_port);
    const std::string text = Text(IDC_DICT_WORD);
    for (size_t at = 0; at < text.size();) {
        std::string reading;
        // Converts as much of the text as one chunk takes and returns the bytes used, which move
        // `at` forward. With 30 bytes and a first chunk of 12, the next call gets the remaining
        // 18.
        const int used = ConvertChunk(text.c_str() + at, static_cast<int>(text.size() - at), reading);
        // Without this exit, a chunk that uses no bytes would repeat for ever.
        if (used <= 0) break;
        at += static_cast<size_t>(used);
        if (!reading.empty() && driver.out) driver.out(m_port, reading.c_str());
    }
}

void CDictWordPage::ShowFault(WordFault fault, const std::string& caption)
{
    const FaultTexts texts = TextsOfFault(fault);
    // Spoken first, because MessageBoxA does not return until the user closes the box.
    Say(Sjis(texts.spoken));
    ::MessageBoxA(m_hWnd, Sjis(texts.shown).c_str(), caption.c_str(), MB_OK);
}

void CDictWordPage::ShowFailure(const char* shown, const char* spoken, const char* caption)
{
    Say(Sjis(spoken));
    ::MessageBoxA(m_hWnd, Sjis(shown).c_str(), Sjis(caption).c_str(), MB_OK);
}

// A found word in the page: its fields and the boxes of its word code. Extra values
// outside what a class offers check no radio.
void CDictWordPage::ShowWord(const std::string& key, const DictReading& reading, int number, int count)
{
    SetText(IDC_DICT_WORD, key);
    SetText(IDC_DICT_READING, std::string(reading.text));
    char candidate[32];
    // The index counts from 0 and the display from 1: number 1 of 3 readings shows as "2/3".
    std::snprintf(candidate, sizeof candidate, "%d/%d", number + 1, count);
    SetText(IDC_DICT_CANDIDATE, candidate);
    for (int id = IDC_DICT_NOUN; id <= IDC_DICT_UNKNOWN; ++id) {
        Check(id, false);
        Enable(id, true);
    }
    // Clears the ids from the conjugation radios to the read-after box in one run, so the previous
    // word leaves nothing checked.
    for (int id = IDC_DICT_CONJUGATION_FIRST; id <= IDC_DICT_READ_AFTER; ++id) Check(id, false);
    ::SendMessageA(Item(IDC_DICT_COUNTER_ROW), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    const WordCode code = WordCodeOf(key, reading.posByte, reading.kindChar);
    auto showRow = [&](int row) {
        if (row >= 0 && row <= kEditorCounterRowMax)
            ::SendMessageA(Item(IDC_DICT_COUNTER_ROW), CB_SETCURSEL, static_cast<WPARAM>(row), 0);
    };
    auto showJoin = [&](int join) {
        if (join >= 0 && join <= kEditorJoinClassMax) Check(IDC_DICT_JOIN_FIRST + join, true);
    };
    // The marked classes are tested one after the other and the first match wins, so a code with
    // both suffix and prefix bits is shown as a suffix.
    if (code.bits & kWordSuffix) {
        Check(IDC_DICT_SUFFIX, true);
        showJoin(code.extra);
    } else if (code.bits & kWordPrefix) {
        Check(IDC_DICT_PREFIX, true);
        showJoin(code.extra);
    } else if (code.bits & kWordCounterBefore) {
        Check(IDC_DICT_COUNTER_BEFORE, true);
        Check(IDC_DICT_FLAT, (code.bits & kWordCounterBeforeFlat) != 0);
        const bool after = (code.bits & kWordCounterBeforeAfter) != 0;
        Check(IDC_DICT_READ_AFTER, after);
        if (after) showRow(code.extra);
    } else if (code.bits & kWordCounterAfter) {
        Check(IDC_DICT_COUNTER_AFTER, true);
        showRow(code.extra);
    } else if (code.bits & kWordUnknown) {
        Check(IDC_DICT_UNKNOWN, true);
    } else {
        for (const auto& [id, bit] : kPlainBoxes) {
            // Both noun boxes carry the same bit and would both be checked here, so the line after
            // the loop picks one by the extra value.
            if (id == IDC_DICT_NOUN || id == IDC_DICT_PROPER_NOUN) continue;
            Check(id, (code.bits & bit) != 0);
        }
        if (code.bits & kWordNoun) Check(code.extra != 0 ? IDC_DICT_PROPER_NOUN : IDC_DICT_NOUN, true);
        // Conjugations count from 1, so an extra value of 3 checks the first radio's id plus 2.
        // The range test keeps other values from checking an unrelated control.
        if ((code.bits & kWordVerb) && code.extra >= 1 && code.extra <= kEditorConjugationMax) {
            ApplyBoxRules();  // the radios are enabled with the verb box
            Check(IDC_DICT_CONJUGATION_FIRST + code.extra - 1, true);
        }
    }
    // Setting a check by message sends no BN_CLICKED, so the enable rules have to be applied by
    // hand.
    ApplyBoxRules();
}

// `button` tells the kind of search: IDC_DICT_NEXT moves to the next reading, while other values
// start again at the first one. IDC_DICT_REPEAT_SEARCH also leaves a found reading unspoken.
void CDictWordPage::LookUp(int button)
{
    const std::string key = PreparedKey();
    if (button != IDC_DICT_NEXT) {
        SetText(IDC_DICT_READING, "");
        SetText(IDC_DICT_CANDIDATE, "");
        for (int id = IDC_DICT_CONJUGATION_FIRST; id <= IDC_DICT_CONJUGATION_LAST; ++id) Check(id, false);
        m_candidate = 0;
    } else if (m_candidates > 0) {
        // Wraps round, so with three readings the index goes 0, 1, 2 and back to 0.
        m_candidate = (m_candidate + 1) % m_candidates;
    }
    DictStore& store = DictStore::Instance();
    std::optional<DictHit> hit;
    int found = m_dict;
    // The selected dictionary is asked first and the others in number order after it, so a word
    // held by several is shown from the one the user is working in.
    if (!key.empty()) hit = store.Lookup(m_dict, key);
    for (int dict = 0; !key.empty() && !hit && dict < store.DictCount(); ++dict) {
        if (dict == m_dict) continue;
        if ((hit = store.Lookup(dict, key))) found = dict;
    }
    if (!hit) {
        m_candidates = 0;
        // Selecting the main user dictionary here means that learning the missing word next will
        // store it there.
        SelectDict(kMainUserDict);
        Enable(IDC_DICT_NEXT, false);
        Say(Sjis("ｼﾞ^ｼｮﾆ ｱﾘﾏｾ^ﾝ"));
        UpdateFieldState();
        return;
    }
    SelectDict(found);
    SetBlock(static_cast<int>(hit->block));
    m_candidates = ReadingCount(hit->entry);
    // The word may have been edited since the last search, and its entry can hold fewer readings
    // than the old index assumes.
    m_candidate = std::min(m_candidate, m_candidates - 1);
    Enable(IDC_DICT_NEXT, m_candidates > 1);
    const DictReading reading = ReadingAt(hit->entry, m_candidate);
    ShowWord(key, reading, m_candidate, m_candidates);
    // After Learn or Delete the page has just spoken its own message, and Say would cut that off.
    if (button != IDC_DICT_REPEAT_SEARCH) Say(std::string(reading.text));
    UpdateFieldState();
    // Comes after UpdateFieldState, which can only disable the button. Words from the basic
    // dictionary cannot be deleted.
    Enable(IDC_DICT_DELETE, found != kBasicDict && !Text(IDC_DICT_WORD).empty() && !Text(IDC_DICT_READING).empty());
    ::SetFocus(Item(IDC_DICT_READING));
}

void CDictWordPage::Learn()
{
    const std::string headword = Text(IDC_DICT_WORD);
    const std::optional<std::string> reading = NormalizeReadingInput(Text(IDC_DICT_READING));
    // The normalized reading is shown even if the word is then refused, so the user sees the form
    // that was checked.
    if (reading) SetText(IDC_DICT_READING, *reading);
    const WordCode code = BoxesCode();
    // The later use of *reading relies on CheckWord reporting a fault for a reading that could not
    // be normalized.
    if (const WordFault fault = CheckWord(headword, reading, code); fault != WordFault::None) {
        ShowFault(fault, Sjis("学習"));
        return;
    }
    const std::optional<StoredReading> stored = StoreWord(headword, *reading, code);
    DictStore& store = DictStore::Instance();
    if (stored && (m_dict == kBasicDict || !store.IsWritable(m_dict))) {
        // The basic dictionary is not learned into: a word it holds as given is learned
        // already; anything else goes to the main user dictionary.
        if (m_dict == kBasicDict) {
            const std::optional<DictHit> basic = store.Lookup(kBasicDict, stored->key);
            // The whole entry is compared, part of speech included, so the same reading under
            // another class is still learned into the user dictionary.
            if (basic && basic->entry == stored->entry) {
                Say(Sjis("ｶﾞｸｼｭｰ ｼﾏ^ｼﾀ"));
                return;
            }
        }
        // A dictionary that cannot be written is replaced by the main user dictionary too, not
        // just the basic one.
        SelectDict(kMainUserDict);
    }
    int result = -1;
    if (stored && store.IsWritable(m_dict)) {
        // The new reading first, then the word's other readings (design note 2).
        std::string entry = stored->entry;
        if (const std::optional<DictHit> old = store.Lookup(m_dict, stored->key)) {
            // An entry starts with the part-of-speech byte and the kind character, and its text
            // follows from the third byte.
            const std::string_view text = std::string_view(stored->entry).substr(2);
            for (const DictReading& other : SplitEntry(old->entry)) {
                // An old reading with the same text is dropped, even under another class, so
                // learning it again replaces it. With readings A and B stored, learning B gives B
                // then A.
                if (other.text == text) continue;
                entry += kReadingSeparator;
                entry += static_cast<char>(other.posByte);
                entry += other.kindChar;
                entry += other.text;
            }
        }
        // AddWord writes to a target kept outside this page, so the earlier target is saved and
        // put back whatever the result is.
        const int target = AddDictTarget();
        SetAddDictTarget(m_dict);
        result = AddWord(stored->key, entry);
        SetAddDictTarget(target);
    }
    if (result != 1) {
        // Any failure, a store held elsewhere (-2) too, leaves the dictionary as it was.
        ShowFailure("学習できませんでした", "ｶﾞｸｼｭｰ ﾃﾞｷﾏｾ^ﾝﾃﾞｼﾀ", "学習");
        return;
    }
    Say(Sjis("ｶﾞｸｼｭｰ ｼﾏ^ｼﾀ"));
    // The stored key can differ from what was typed, for instance by its marker. Showing it lets
    // the search below find the new entry, with the reading just learned first.
    SetText(IDC_DICT_WORD, stored->key);
    LookUp(IDC_DICT_REPEAT_SEARCH);
}

void CDictWordPage::Delete()
{
    const std::string headword = Text(IDC_DICT_WORD);
    const std::optional<std::string> reading = NormalizeReadingInput(Text(IDC_DICT_READING));
    if (reading) SetText(IDC_DICT_READING, *reading);
    const WordCode code = BoxesCode();
    const std::string caption = Sjis("削除");
    if (const WordFault fault = CheckWord(headword, reading, code); fault != WordFault::None) {
        ShowFault(fault, caption);
        return;
    }
    // Spoken before the question box opens, since the box blocks until it is answered.
    Say(Sjis("ｻ^ｸｼﾞｮｼﾃ ﾖﾛｼ^ｰﾃﾞｽｶ?"));
    if (::MessageBoxA(m_hWnd, Sjis("削除してよろしいですか").c_str(), caption.c_str(), MB_YESNO) != IDYES) return;
    const std::optional<StoredReading> stored = StoreWord(headword, *reading, code);
    DictStore& store = DictStore::Instance();
    const std::optional<DictHit> hit =
        stored && m_dict != kBasicDict ? store.Lookup(m_dict, stored->key) : std::nullopt;
    // Null when there is nothing to remove: no hit, the basic dictionary, or RemoveReading finding
    // no match. The result then stays -1 and the failure is shown.
    const std::optional<std::string> rest = hit ? RemoveReading(hit->entry, stored->entry) : std::nullopt;
    int result = -1;
    if (rest) {
        // An empty remainder means that was the last reading, so the whole headword goes.
        // Otherwise its line is written again with the readings left.
        result = rest->empty() ? DeleteUserWord(stored->key, 0, 0, m_dict) : InsertWordInPlace(m_dict, stored->key, *rest);
    }
    if (result != 1) {
        ShowFailure("削除できませんでした", "ｻ^ｸｼﾞｮ ﾃﾞｷﾏｾ^ﾝﾃﾞｼﾀ", "削除");
        return;
    }
    Say(Sjis("ｻ^ｸｼﾞｮ ｼﾏ^ｼﾀ"));
    Enable(IDC_DICT_NEXT, false);
    SetText(IDC_DICT_READING, "");
    SetText(IDC_DICT_CANDIDATE, "");
    m_candidate = 0;
    m_candidates = 0;
    SetText(IDC_DICT_WORD, stored->key);
    // Tested in this dictionary first, because LookUp would go on to the others and show a word
    // from there as if it were what remained.
    if (store.Lookup(m_dict, stored->key)) LookUp(IDC_DICT_REPEAT_SEARCH);
    UpdateFieldState();
}

void CDictWordPage::StepHeadword(bool forward)
{
    DictStore& store = DictStore::Instance();
    const std::string key = PreparedKey();
    // Steps from the key as typed, marker included, within the selected dictionary.
    const std::optional<std::string> next =
        forward ? store.NextHeadword(key, m_dict) : store.PreviousHeadword(key, m_dict);
    if (!next) return;  // the first or last headword stays
    SetText(IDC_DICT_WORD, *next);
    // LookUp asks the selected dictionary first, so stepping stays inside it, and the slider
    // follows to the block of the new headword.
    LookUp(IDC_DICT_SEARCH);
}

void CDictWordPage::ShowFirstOfBlock(bool lookUp)
{
    const std::optional<std::string> first = DictStore::Instance().FirstHeadwordOfBlock(m_dict, m_block);
    // A block without a headword leaves the word field as it is.
    if (!first) return;
    SetText(IDC_DICT_WORD, *first);
    if (lookUp) LookUp(IDC_DICT_SEARCH);
}

void CDictWordPage::OnBlockScroll(int code)
{
    const int position = static_cast<int>(::SendMessageA(Item(IDC_DICT_BLOCK), TBM_GETPOS, 0, 0));
    switch (code) {
    case TB_LINEUP:
    case TB_LINEDOWN:
        SetBlock(m_block);  // a line key steps a headword, not the thumb
        StepHeadword(code == TB_LINEDOWN);
        break;
    case TB_PAGEUP:
    case TB_PAGEDOWN:
        // SetBlock clamps the step, so paging up from block 0 stays there and shows its first word
        // again.
        SetBlock(m_block + (code == TB_PAGEDOWN ? 1 : -1));
        ShowFirstOfBlock(true);
        break;
    // Sent when a drag ends. The tracking messages during the drag reach the default case, so no
    // search runs for every block passed.
    case TB_THUMBPOSITION:
        SetBlock(position);
        ShowFirstOfBlock(true);
        break;
    case TB_TOP:
        m_block = m_lastBlock;
        break;
    case TB_BOTTOM:
        m_block = 0;
        break;
    default: break;
    }
}

void CDictWordPage::SetInputMode(bool reading)
{
    const HIMC context = ImmGetContext(m_hWnd);
    if (!context) return;
    ImmSetOpenStatus(context, TRUE);
    DWORD conversion = 0;
    DWORD sentence = 0;
    ImmGetConversionStatus(context, &conversion, &sentence);
    conversion |= IME_CMODE_NATIVE | IME_CMODE_ROMAN;
    // Readings are typed in half-width katakana and headwords in full-width hiragana. From a mode
    // of 0, native and roman give 1 + 16; katakana adds 2 for 19, and full shape adds 8 for 25.
    // The bit of the other mode is cleared because it may be left from the previous field.
    if (reading) conversion = (conversion | IME_CMODE_KATAKANA) & ~IME_CMODE_FULLSHAPE;
    else conversion = (conversion | IME_CMODE_FULLSHAPE) & ~IME_CMODE_KATAKANA;
    ImmSetConversionStatus(context, conversion, sentence);
    ImmReleaseContext(m_hWnd, context);
}

void CDictWordPage::EditCommand(UINT message)
{
    // Opening the menu leaves the focus in the field, so the command goes to the field the user
    // was editing. Other controls are ignored.
    const HWND focus = ::GetFocus();
    if (focus == Item(IDC_DICT_WORD) || focus == Item(IDC_DICT_READING)) ::SendMessageA(focus, message, 0, 0);
}

void CDictWordPage::InitEditMenu(HMENU menu)
{
    const HWND focus = ::GetFocus();
    DWORD start = 0;
    DWORD end = 0;
    const bool field = focus == Item(IDC_DICT_WORD) || focus == Item(IDC_DICT_READING);
    if (field) ::SendMessageA(focus, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // Equal start and end mean a bare caret with nothing to cut or copy. Both are also 0 when the
    // focus is in neither field.
    const UINT selection = field && start != end ? MF_ENABLED : MF_GRAYED;
    EnableMenuItem(menu, ID_DICT_CUT, MF_BYCOMMAND | selection);
    EnableMenuItem(menu, ID_DICT_COPY, MF_BYCOMMAND | selection);
    EnableMenuItem(menu, ID_DICT_PASTE,
                   MF_BYCOMMAND | (field && IsClipboardFormatAvailable(CF_TEXT) ? MF_ENABLED : MF_GRAYED));
}

void CDictWordPage::DrawSpeakButton(const DRAWITEMSTRUCT& item)
{
    const HBITMAP face = (item.itemState & ODS_SELECTED) ? m_faceDown : m_faceUp;
    BITMAP size{};
    // Without a bitmap the button is left undrawn and the rest of the page is not affected.
    if (!face || !GetObjectA(face, sizeof size, &size)) return;
    const HDC memory = CreateCompatibleDC(item.hDC);
    if (!memory) return;
    const HGDIOBJ old = SelectObject(memory, face);
    StretchBlt(item.hDC, item.rcItem.left, item.rcItem.top, item.rcItem.right - item.rcItem.left,
               item.rcItem.bottom - item.rcItem.top, memory, 0, 0, size.bmWidth, size.bmHeight, SRCCOPY);
    // The bitmap has to be taken out of the memory context before that is deleted, and it stays
    // owned by the page for the next drawing.
    SelectObject(memory, old);
    DeleteDC(memory);
}

void CDictWordPage::Close()
{
    // Makes a second call harmless: the port is closed once, and the saved input mode is not
    // written over a later one.
    if (m_closed) return;
    m_closed = true;
    const DriverTable& driver = Driver();
    if (m_port != 0) {
        // Speech is stopped before the port closes, and the number is then cleared so that Say
        // does nothing afterwards.
        if (driver.stop) driver.stop(m_port);
        if (driver.close) driver.close(m_port);
        m_port = 0;
    }
    if (const HIMC context = ImmGetContext(m_hWnd)) {
        ImmSetConversionStatus(context, m_imeConversion, m_imeSentence);
        ImmSetOpenStatus(context, m_imeOpen ? TRUE : FALSE);
        ImmReleaseContext(m_hWnd, context);
    }
    for (HBITMAP* face : {&m_faceUp, &m_faceDown}) {
        if (*face) DeleteObject(*face);
        *face = nullptr;
    }
}

BOOL CDictWordPage::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    switch (id) {
    case IDC_DICT_SEARCH:
    // The id is passed on because LookUp treats Next differently from a new search.
    case IDC_DICT_NEXT: LookUp(id); return TRUE;
    case IDC_DICT_LEARN: Learn(); return TRUE;
    case IDC_DICT_DELETE: Delete(); return TRUE;
    case IDC_DICT_SPEAK_WORD: SayHeadword(); return TRUE;
    case IDC_DICT_SPEAK_READING: Say(Text(IDC_DICT_READING)); return TRUE;
    case ID_DICT_CUT: EditCommand(WM_CUT); return TRUE;
    case ID_DICT_COPY: EditCommand(WM_COPY); return TRUE;
    case ID_DICT_PASTE: EditCommand(WM_PASTE); return TRUE;
    case IDC_DICT_WORD:
    case IDC_DICT_READING:
        if (code == EN_CHANGE) UpdateFieldState();
        // The mode follows the focus between the two fields, so the user need not switch it by
        // hand.
        if (code == EN_SETFOCUS) SetInputMode(id == IDC_DICT_READING);
        return TRUE;
    case IDC_DICT_LIST:
        if (code == LBN_SELCHANGE || code == LBN_DBLCLK) {
            const auto row = static_cast<int>(::SendMessageA(Item(IDC_DICT_LIST), LB_GETCURSEL, 0, 0));
            if (row >= 0 && row < static_cast<int>(m_listDicts.size())) SelectDict(m_listDicts[static_cast<size_t>(row)]);
            // A double click shows the block's first word in any case. A single click does so only
            // if the word field is empty, so choosing another dictionary does not wipe a typed
            // word.
            if (code == LBN_DBLCLK || ::GetWindowTextLengthA(Item(IDC_DICT_WORD)) == 0) ShowFirstOfBlock(false);
        }
        return TRUE;
    default: break;
    }
    if (id >= IDC_DICT_NOUN && id <= IDC_DICT_UNKNOWN && code == BN_CLICKED) {
        ApplyBoxRules();
        return TRUE;
    }
    return CPropertyPage::OnCommand(wParam, lParam);
}

BOOL CDictWordPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (header && header->idFrom == IDC_DICT_STEP && header->code == UDN_DELTAPOS) {
        const auto* step = reinterpret_cast<const NMUPDOWN*>(lParam);
        // A positive delta steps to the next headword and any other to the previous one.
        StepHeadword(step->iDelta > 0);
        if (result) *result = 1;  // the control keeps its position: only the direction counts
        return TRUE;
    }
    return CPropertyPage::OnNotify(wParam, lParam, result);
}

LRESULT CDictWordPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        if (item && (item->CtlID == IDC_DICT_SPEAK_WORD || item->CtlID == IDC_DICT_SPEAK_READING)) {
            DrawSpeakButton(*item);
            return TRUE;
        }
        break;
    }
    case WM_HSCROLL:
        // Slider messages carry the control's handle in lParam, so scrolling from another source
        // goes to the base class.
        if (reinterpret_cast<HWND>(lParam) == Item(IDC_DICT_BLOCK)) {
            OnBlockScroll(LOWORD(wParam));
            return 0;
        }
        break;
    case WM_INITMENUPOPUP: InitEditMenu(reinterpret_cast<HMENU>(wParam)); return 0;
    // Breaks instead of returning, because the base class has to see the message too. The window
    // handle is still valid here, which the input method calls in Close need.
    case WM_DESTROY: Close(); break;
    case kSpeechDoneMessage:
        if (const DriverTable& driver = Driver(); driver.waveOutCallBack) driver.waveOutCallBack();
        return 0;
    default: break;
    }
    return CPropertyPage::WindowProc(message, wParam, lParam);
}

}  // namespace

INT_PTR RunDictEditor(HWND owner, const char* word)
{
    // MFC loads dialog templates through this one process-wide handle. It points at this module
    // while the sheet runs and is put back afterwards, so that the caller's own resources are
    // found again.
    const HINSTANCE previous = AfxGetResourceHandle();
    AfxSetResourceHandle(OwnModule());
    CPropertySheet sheet(Sjis("音声辞書編集").c_str(), CWnd::FromHandle(owner));
    // A null word opens the page with an empty field. The sheet keeps plain pointers to its pages,
    // so this object and `convert` have to outlive DoModal.
    CDictWordPage page(word ? word : "");
    sheet.AddPage(&page);
    const std::unique_ptr<CPropertyPage> convert = MakeDictConvertPage();
    sheet.AddPage(convert.get());
    const INT_PTR result = sheet.DoModal();
    AfxSetResourceHandle(previous);
    if (result == -1) kTrace("the dictionary editor's templates are not in this module");
    return result;
}

}  // namespace kelm::speech
