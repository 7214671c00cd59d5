// The engine's dialogs opened through a mode object's ITTSDialogsW over the headless
// harness: a mode on the recording destination whose worker only logs the texts queued,
// and the dictionaries in a temporary store (the user dictionary written there).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/res/Resource.h"
#include "platform/com/TtsProvider.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#include "speech/sapi-engine/EngineDialogs.h"
#include "speech/sapi-engine/TextPreparation.h"
#include "speech/sapi-engine/VelSapiIds.h"
#include "speech/sapi-engine/VoiceModes.h"
#include "speech/sapi-engine/tests/ModeObjectTestSupport.h"
#include "speech/driver/quodrv32.h"
#include "speech/textanalysis/quolib32.h"

namespace {

using kelm::platform::Cp932ToUtf8;
using kelm::platform::Utf8ToCp932;
using kelm::velsapitest::ModeTest;
using kelm::velsapitest::RecordingAudio;

/// A worker that takes every queued text out of the queue as it is started and logs it as
/// "charset text" (UTF-8), and "Reset" for each reset.
class TextLog final : public kelm::velsapi::IModeWorker {
public:
    explicit TextLog(kelm::velsapi::TtsModeObject& mode) : m_mode(mode) {}
    void Start() override
    {
        // The lock covers both the reading and the clearing. A text queued between the two would
        // otherwise be dropped without being logged.
        const std::lock_guard<std::mutex> guard(m_mode.QueueLock());
        for (const kelm::velsapi::QueuedText& queued : m_mode.Queue()) {
            std::u16string text;
            // The bytes are UTF-16 with the low byte first: 0x42 0x30 becomes 0x3042, "あ". Testing
            // at + 1 keeps a lone last byte, or an empty text, from being read past its end.
            for (size_t at = 0; at + 1 < queued.bytes.size(); at += 2) {
                const char16_t c = static_cast<char16_t>(queued.bytes[at] | (queued.bytes[at + 1] << 8));
                // Ends at the terminating zero so that it does not get into the logged line.
                if (c == 0) break;
                text += c;
            }
            s_lines.push_back(std::to_string(queued.charset) + " " + kelm::com::Utf16ToUtf8(text));
        }
        // Without this the next Start would log the same texts again.
        m_mode.Queue().clear();
    }
    void Pause() override {}
    bool Reset() override
    {
        // Logged among the texts, so the expected lists also check where a reset falls between
        // them.
        s_lines.push_back("Reset");
        return false;
    }
    void Resume() override {}
    void Stop() override {}
    // A plain static function, so it can be handed over as the worker factory with nothing
    // captured.
    static std::unique_ptr<kelm::velsapi::IModeWorker> Make(kelm::velsapi::TtsModeObject& mode)
    {
        return std::make_unique<TextLog>(mode);
    }
    // Static because the mode makes the worker through the factory and the tests never hold it.
    // The lines outlast each worker and have to be cleared between tests.
    static inline std::vector<std::string> s_lines;

private:
    // Borrowed: the worker is made for this mode and must not outlive it.
    kelm::velsapi::TtsModeObject& m_mode;
};

// Each test gets its own dictionary store and an open mode whose worker is a TextLog. A test opens
// a dialog through Open, drives it from the callback, and then checks the logged lines, the user
// dictionary or the stored record.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping leaves SetUp at once, but TearDown still runs, so Close has to cope with
        // interfaces that were never obtained.
        if (!ModeTest::HaveData()) GTEST_SKIP() << "no dictionaries built";
        kelm::velsapitest::PlaceRuntimeFolderOnce();
        // The store: the built dictionaries linked in, the user dictionary a copy of its own.
        namespace fs = std::filesystem;
        for (const auto& entry : fs::directory_iterator(ModeTest::DataFolder())) {
            const fs::path target = fs::path(m_store.Path()) / entry.path().filename();
            // The tests add words to this dictionary. A link would write them into the built data,
            // where later tests would find them.
            if (entry.path().filename() == "VC2.DIC") {
                fs::copy_file(entry.path(), target);
            } else if (entry.path().extension() != ".so") {
                fs::create_symlink(entry.path(), target);
            }
        }
        // Done when the store is complete and before the mode is created, so the mode never runs
        // on a half-filled folder.
        kelm::velsapi::SetEngineFolderForTesting(m_store.Path());
        SetDictInfoA(3);
        TextLog::s_lines.clear();
        OpenMode(TextLog::Make);
    }
    void TearDown() override
    {
        // The mode goes first, while its folder and worker factory are still in place. Both are
        // set through free functions and would otherwise carry over into later tests.
        Close();
        kelm::velsapi::SetWorkerFactory(nullptr);
        kelm::velsapi::SetEngineFolderForTesting("");
    }
    /// Opens mode 0 on the recording destination with the worker `factory` makes (null:
    /// the engine's own).
    void OpenMode(kelm::velsapi::WorkerFactory factory)
    {
        // Lets a test that already has a mode from SetUp open another without leaking the first
        // one's references.
        Close();
        // The factory has to be in place before the mode is created, since the mode gets its
        // worker from it.
        kelm::velsapi::SetWorkerFactory(factory);
        // Asserted because the next line calls through m_central.
        ASSERT_EQ(S_OK, kelm::velsapi::CreateModeObject(0, static_cast<IAudio*>(&m_audio), &m_central));
        ASSERT_EQ(S_OK, m_central->QueryInterface(IID_ITTSDialogsW, reinterpret_cast<void**>(&m_dialogs)));
    }
    void Close()
    {
        // Gives back both references and clears the pointers, so it can run more than once:
        // StoredRecord calls it, and TearDown calls it again.
        if (m_dialogs) m_dialogs->Release();
        m_dialogs = nullptr;
        if (m_central) m_central->Release();
        m_central = nullptr;
    }

    /// Opens a dialog through `call` and runs `answer` once it is idle.
    void Open(int templateId, HRESULT (STDMETHODCALLTYPE ITTSDialogsW::*call)(HWND, const WCHAR*),
              std::function<void(HWND)> answer)
    {
        kelm::uitesting::ModalMatch match;
        match.templateId = templateId;
        // Registered before the call because the dialog is modal and the call returns only when it
        // is closed. The answer must therefore end with a click that closes it, and what it
        // captures by reference stays alive throughout.
        m_session.WhenModal(match, std::move(answer));
        EXPECT_EQ(S_OK, (m_dialogs->*call)(nullptr, u""));
    }

    /// The record the mode stored as its setting ("SAPI0"), once the mode has gone.
    std::string StoredRecord()
    {
        // The mode has to be released before its record is read. Afterwards m_central and
        // m_dialogs are null, so a test calls this last or opens a mode again.
        Close();
        char text[256] = {};
        OnseiGetRegiStr("SAPI0", "", text, sizeof(text));
        return text;
    }

    /// Mode 0's name (UTF-8).
    static std::string ModeName()
    {
        return kelm::com::Utf16ToUtf8(reinterpret_cast<const char16_t*>(kelm::velsapi::ModeRecordW(0).szModeName));
    }
    static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
    static std::string Field(HWND dialog, int id)
    {
        // Large enough for the longest reading typed here: 128 full-width kana take 256 bytes in
        // CP932.
        char text[1024] = {};
        GetDlgItemTextA(dialog, id, text, sizeof(text));
        return Cp932ToUtf8(text);
    }
    static void SetField(HWND dialog, int id, const std::string& utf8)
    {
        // The test texts are UTF-8, but the dialogs are driven through the ANSI calls with CP932
        // text, so each text is converted on its way in and out.
        SetDlgItemTextA(dialog, id, Utf8ToCp932(utf8).c_str());
    }
    static std::string Caption(HWND dialog)
    {
        char text[256] = {};
        GetWindowTextA(dialog, text, sizeof(text));
        return Cp932ToUtf8(text);
    }
    /// The user dictionary's reading of a word: "pos accent reading", or "none".
    static std::string UserEntry(const std::string& wordUtf8)
    {
        std::vector<char> reading(2048, '\0');
        int pos = 0;
        int accent = 0;
        const std::string word = Utf8ToCp932(wordUtf8);
        // A negative result means the word has no entry. Otherwise the code and accent are put
        // before the reading, as in "32 1 ﾗ^ﾝﾏﾙ".
        if (UDictGetWord(word.c_str(), reading.data(), &pos, &accent, 0, 1) < 0) return "none";
        return std::to_string(pos) + " " + std::to_string(accent) + " " + Cp932ToUtf8(reading.data());
    }

    kelm::testing::TempDir m_store;
    kelm::uitesting::UiSession m_session;
    // The mode is given a pointer to this member, so it has to be closed before the fixture is
    // destroyed; TearDown sees to that.
    RecordingAudio m_audio;
    // Each of the two pointers holds one reference, taken in OpenMode and given back in Close.
    ITTSCentralW* m_central = nullptr;
    ITTSDialogsW* m_dialogs = nullptr;
};

// HalfWidthReading takes CP932 text and gives the half-width reading, or nothing when a character
// is not allowed. A voiced kana becomes two characters, the kana and its mark: "が" gives "ｶﾞ".
TEST(HalfWidthReadingTest, KanaBecomeHalfWidthKatakanaWithTheirOwnMarks)
{
    struct Case {
        const char* reading;
        const char* expected;  // empty: refused
    };
    // The longest reading accepted. Its 127 kana become 254 half-width characters, so the limit
    // applies to the reading as typed and not to the result.
    const std::string voiced127 = [] {
        std::string text;
        for (int i = 0; i < 127; ++i) text += "が";
        return text;
    }();
    const std::string voiced127Half = [] {
        std::string text;
        for (int i = 0; i < 127; ++i) text += "ｶﾞ";
        return text;
    }();
    // Besides kana, the long vowel mark and the accent mark pass, the full-width "＾" becoming "^",
    // and a reading that is already half-width comes back unchanged. One kanji, space, letter,
    // digit or punctuation mark refuses the whole reading.
    const Case cases[] = {
        {"がぎぐげご", "ｶﾞｷﾞｸﾞｹﾞｺﾞ"},
        {"ぱぴぷぺぽ", "ﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ"},
        {"ばびぶべぼ", "ﾊﾞﾋﾞﾌﾞﾍﾞﾎﾞ"},
        {"ゃゅょっぁぃぅぇぉ", "ｬｭｮｯｧｨｩｪｫ"},
        {"ガパヴ", "ｶﾞﾊﾟｳﾞ"},
        {"とーきょー", "ﾄｰｷｮｰ"},
        {"と＾うきょう", "ﾄ^ｳｷｮｳ"},
        {"ﾄｰｷｮｰ^", "ﾄｰｷｮｰ^"},
        {voiced127.c_str(), voiced127Half.c_str()},
        {"", ""},
        {"東京", ""},
        {"とう きょう", ""},
        {"とうきょう　", ""},
        {"abc", ""},
        {"１２", ""},
        {"と。", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reading);
        const auto half = kelm::velsapi::HalfWidthReading(Utf8ToCp932(c.reading));
        // A refusal has no value and is compared as an empty string, as the table writes it.
        EXPECT_EQ(half ? Cp932ToUtf8(*half) : std::string(), c.expected);
    }
    EXPECT_FALSE(kelm::velsapi::HalfWidthReading(Utf8ToCp932(voiced127 + "が"))) << "128 characters";
}

TEST(EngineModuleTest, TheServerModuleCarriesItsFourDialogs)
{
    const HMODULE module = LoadLibraryA(KELM_VELSAPI);
    // Asserted because FindResource given a null module searches the running program instead.
    ASSERT_NE(module, nullptr);
    for (int id : {IDD_ABOUT, IDD_TRANSLATE, IDD_GENERAL, IDD_LEXICON})
        EXPECT_NE(FindResourceA(module, MAKEINTRESOURCEA(id), RT_DIALOG), nullptr) << id;
    FreeLibrary(module);
}

// Blanks do not count as content: two spaces as the word, or one full-width space as the reading,
// leave the button disabled.
TEST_F(DialogTest, TheAddButtonWantsBothFields)
{
    struct Case {
        const char* word;
        const char* reading;
        bool enabled;
    };
    const Case cases[] = {
        {"", "", false},           {"蘭丸", "", false},       {"", "らんまる", false},
        {"  ", "らんまる", false}, {"蘭丸", "　", false},     {"蘭丸", "らんまる", true},
    };
    std::vector<std::string> seen;
    std::string snapshot;
    Open(IDD_LEXICON, &ITTSDialogsW::LexiconDlg, [&](HWND dialog) {
        EXPECT_EQ(Caption(dialog), "音声辞書の登録");
        // Taken before anything is typed, so it shows the state in which the dialog opens.
        snapshot = kelm::uitesting::Snapshot(dialog);
        for (const Case& c : cases) {
            SetField(dialog, IDC_WORD, c.word);
            SetField(dialog, IDC_READING, c.reading);
            // Lets the dialog handle the change messages of both fields before the button's state
            // is read.
            m_session.RunUntilIdle();
            seen.push_back(IsWindowEnabled(GetDlgItem(dialog, IDC_ADD)) ? "enabled" : "disabled");
        }
        m_session.Click(IDCANCEL);
    });
    // at() throws if the dialog's answer did not run for every case, where plain indexing would
    // read past the end.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(seen.at(i), cases[i].enabled ? "enabled" : "disabled") << cases[i].word << "/" << cases[i].reading;
    for (const char* text : {"登録したい単語", "読み方（ひらがな） ｱｸｾﾝﾄは ＾ 記号", "普通名詞", "人名・地名",
                             "サ変名詞（～する）", "登録", "終了"})
        EXPECT_TRUE(Has(snapshot, std::string("\"") + text + "\"")) << text << "\n" << snapshot;
    // Place and personal names are the kind selected when the dialog opens; a word added without
    // touching the radio buttons gets that kind.
    EXPECT_TRUE(Has(snapshot, "#1024 \"人名・地名\" checked")) << snapshot;
    EXPECT_EQ(TextLog::s_lines, (std::vector<std::string>{"Reset"})) << "the close resets the audio";
}

// The first test button says the word as ordinary text (charset 0), the second says the reading as
// engine phonetics (charset 2). Adding then says the confirmation, and closing resets the audio.
TEST_F(DialogTest, EachKindOfWordIsAddedWithItsCode)
{
    struct Case {
        int radio;
        const char* word;
        const char* entry;  // the code read back: the entry's first byte less 0x40
    };
    const Case cases[] = {
        {IDC_COMMON_NOUN, "蘭丸一", "32 0 ﾗﾝﾏﾙ"},
        {IDC_PROPER_NOUN, "蘭丸二", "32 1 ﾗ^ﾝﾏﾙ"},
        {IDC_SURU_NOUN, "蘭丸三", "48 0 ﾗﾝﾏﾙ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        // SetUp clears the log only once, and each round logs its own five lines.
        TextLog::s_lines.clear();
        std::string word, reading, focus;
        Open(IDD_LEXICON, &ITTSDialogsW::LexiconDlg, [&](HWND dialog) {
            SetField(dialog, IDC_WORD, c.word);
            // Only one case carries an accent mark, which must come out as "^" both in the
            // dictionary entry and in the text spoken by the second button.
            SetField(dialog, IDC_READING, c.radio == IDC_PROPER_NOUN ? "ら＾んまる" : "らんまる");
            m_session.Click(IDC_TEST_FIRST);
            m_session.Click(IDC_TEST_FIRST + 1);
            m_session.Click(c.radio);
            m_session.Click(IDC_ADD);
            // Read while the dialog still exists and compared after it has closed. A successful
            // add empties both fields and puts the focus back on the word, hence "||word".
            word = Field(dialog, IDC_WORD);
            reading = Field(dialog, IDC_READING);
            focus = GetFocus() == GetDlgItem(dialog, IDC_WORD) ? "word" : "elsewhere";
            m_session.Click(IDCANCEL);
        });
        EXPECT_EQ(UserEntry(c.word), c.entry);
        EXPECT_EQ(word + "|" + reading + "|" + focus, "||word");
        const std::string heard = std::string("2 ") + (c.radio == IDC_PROPER_NOUN ? "ﾗ^ﾝﾏﾙ" : "ﾗﾝﾏﾙ");
        EXPECT_EQ(TextLog::s_lines, (std::vector<std::string>{std::string("0 ") + c.word, heard, "Reset",
                                                              "2 ﾄｰﾛｸｼﾏ^ｼﾀ", "Reset"}));
    }
    // A reading of 127 voiced kana: 254 bytes after the code.
    std::string voiced;
    for (int i = 0; i < 127; ++i) voiced += "ぢ";
    Open(IDD_LEXICON, &ITTSDialogsW::LexiconDlg, [&](HWND dialog) {
        SetField(dialog, IDC_WORD, "長読");
        SetField(dialog, IDC_READING, voiced);
        m_session.Click(IDC_ADD);
        m_session.Click(IDCANCEL);
    });
    // No radio button was clicked, so the word is stored as the preselected proper noun: code 32
    // with 1, as for 蘭丸二.
    std::string expected = "32 1 ";
    for (int i = 0; i < 127; ++i) expected += "ﾁﾞ";
    EXPECT_EQ(UserEntry("長読"), expected);
}

TEST_F(DialogTest, TheConfirmationReachesTheDestinationAsTheEngineSpeaksItsReading)
{
    // Replaces the logging worker from SetUp with the engine's own, so that real samples reach
    // m_audio.
    OpenMode(nullptr);
    // Waits until the destination's last call is "UnClaim", then takes the samples. Only the calls
    // are cleared, so that the next wait does not end on the old "UnClaim"; the samples keep
    // adding up.
    auto spoken = [&] {
        kelm::velsapitest::PumpUntil([&] {
            const std::vector<std::string> calls = m_audio.Calls();
            return !calls.empty() && calls.back() == "UnClaim";
        });
        std::vector<BYTE> written = m_audio.Written();
        m_audio.ClearCalls();
        return written;
    };
    std::vector<BYTE> confirmation;
    Open(IDD_LEXICON, &ITTSDialogsW::LexiconDlg, [&](HWND dialog) {
        SetField(dialog, IDC_WORD, "蘭丸四");
        SetField(dialog, IDC_READING, "らんまる");
        m_session.Click(IDC_ADD);
        // Collected while the dialog is open, because closing it resets the audio.
        confirmation = spoken();
        m_session.Click(IDCANCEL);
    });
    // 11025 / 2 is 5512 bytes. Without a lower bound, two silent runs would count as equal further
    // down.
    ASSERT_GT(confirmation.size(), 11025u / 2) << "half a second of speech at least";
    // The same reading queued by a client gives the same samples.
    const std::u16string reading = u"ﾄｰﾛｸｼﾏ^ｼﾀ";
    ASSERT_EQ(S_OK, m_central->TextData(CHARSET_ENGINEPHONETIC, 0, kelm::velsapitest::WideData(reading), nullptr,
                                        IID_ITTSBufNotifySinkW));
    const std::vector<BYTE> both = spoken();
    // The second result holds both utterances, so equal speech makes it exactly twice as long. It
    // also guards the comparison below, which starts in the middle of the samples.
    ASSERT_EQ(both.size(), 2 * confirmation.size());
    EXPECT_TRUE(std::equal(confirmation.begin(), confirmation.end(), both.begin() + confirmation.size()));
}

// A refused word brings up a message box and changes nothing else: both fields keep their text,
// the dictionary gets no entry and no confirmation is spoken.
TEST_F(DialogTest, AWordTheDictionaryRefusesKeepsBothFields)
{
    struct Case {
        const char* what;
        const char* word;
        std::string reading;
    };
    std::string tooLong;
    for (int i = 0; i < 128; ++i) tooLong += "が";
    const Case cases[] = {
        {"a space in the word", "蘭 丸", "らんまる"},
        {"a control character in the word", "蘭\t丸", "らんまる"},
        {"kanji in the reading", "蘭丸", "蘭丸"},
        {"a reading of 128 characters", "蘭丸", tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextLog::s_lines.clear();
        std::string box, word, reading;
        kelm::uitesting::ModalMatch boxMatch;
        // Told apart by being a message box, since it appears while the lexicon dialog, itself
        // modal, is still open.
        boxMatch.messageBoxOnly = true;
        Open(IDD_LEXICON, &ITTSDialogsW::LexiconDlg, [&](HWND dialog) {
            SetField(dialog, IDC_WORD, c.word);
            SetField(dialog, IDC_READING, c.reading);
            // Set up before the click on Add, which raises the box. Return closes it, so the
            // script can go on to read the fields.
            m_session.WhenModal(boxMatch, [&](HWND shown) {
                box = Caption(shown);
                m_session.Key(VK_RETURN);
            });
            m_session.Click(IDC_ADD);
            word = Field(dialog, IDC_WORD);
            reading = Field(dialog, IDC_READING);
            m_session.Click(IDCANCEL);
        });
        EXPECT_EQ(box, "辞書登録");
        EXPECT_EQ(word, c.word);
        EXPECT_EQ(reading, c.reading);
        EXPECT_EQ(UserEntry(c.word), "none");
        EXPECT_EQ(TextLog::s_lines, (std::vector<std::string>{"Reset"})) << "nothing said but the close's reset";
    }
}

TEST_F(DialogTest, GeneralOkStoresTheMovedControlsAndCancelPutsThemBack)
{
    // Moves each slider one step to the right and flips both check boxes, so a second run steps
    // further and switches the tones off again.
    auto moveEverything = [&](HWND dialog) {
        for (int id : {IDC_HEIGHT, IDC_SPEED, IDC_VOLUME}) {
            // A key goes to the window with the focus, so each slider needs it before the arrow
            // key.
            SetFocus(GetDlgItem(dialog, id));
            m_session.Key(VK_RIGHT);
        }
        m_session.Click(IDC_HIGH_TONE);
        m_session.Click(IDC_ECHO);
    };
    std::string caption, snapshot;
    Open(IDD_GENERAL, &ITTSDialogsW::GeneralDlg, [&](HWND dialog) {
        caption = Caption(dialog);
        snapshot = kelm::uitesting::Snapshot(dialog);
        moveEverything(dialog);
        m_session.Click(IDC_TEST_FIRST + 1);
        m_session.Click(IDOK);
    });
    EXPECT_EQ(caption, ModeName());
    for (const char* text : {"\"高さ\"", "\"速さ\"", "\"音量\"", "\"ハイトーン\"", "\"エコー\"", "\"試\"",
                             "#1018 \"左\" disabled unchecked", "#1019 \"中\" disabled checked",
                             "#1020 \"右\" disabled unchecked"})
        EXPECT_TRUE(Has(snapshot, text)) << text << "\n" << snapshot;
    EXPECT_EQ(TextLog::s_lines,
              (std::vector<std::string>{"2 ｺﾝﾆﾁﾜ", "Reset", "2 ｺﾉ ﾊ^ﾔｻﾃﾞ ﾖﾐﾏ^ｽ", "Reset"}));
    ITTSAttributesW* attributes = nullptr;
    ASSERT_EQ(S_OK, m_central->QueryInterface(IID_ITTSAttributesW, reinterpret_cast<void**>(&attributes)));
    WORD pitch = 0;
    DWORD speed = 0, volume = 0;
    attributes->PitchGet(&pitch);
    attributes->SpeedGet(&speed);
    attributes->VolumeGet(&volume);
    // One step up from the mode's 2, 6 and 7 gives 3, 7 and 8: pitch 50 + 30 x 3 = 140, speed 60 +
    // 20 x 7 = 200, and 8 x 6554 (0x199A) in each half of the volume.
    EXPECT_EQ(pitch, 140);
    EXPECT_EQ(speed, 200u);
    EXPECT_EQ(volume, 8u * 0x199A199Au);

    // Cancel after a test that stored the moved controls: the record and attributes of
    // before the dialog.
    Open(IDD_GENERAL, &ITTSDialogsW::GeneralDlg, [&](HWND dialog) {
        moveEverything(dialog);
        m_session.Click(IDC_TEST_FIRST);
        m_session.Click(IDCANCEL);
    });
    attributes->PitchGet(&pitch);
    attributes->SpeedGet(&speed);
    attributes->VolumeGet(&volume);
    // Released before StoredRecord, since a reference still held here would keep the mode alive
    // past Close.
    attributes->Release();
    EXPECT_EQ(pitch, 140);
    EXPECT_EQ(speed, 200u);
    EXPECT_EQ(volume, 8u * 0x199A199Au);
    // Voice step 3, speed step 7, high tone on, volume step 8 and echo on. The seventh word is the
    // default 1 for dropping spaces, which this dialog leaves alone.
    EXPECT_EQ(StoredRecord(), "3,7,1,8,1,0,1,0,0,0,0,0,0");
}

// With the destination refusing to be claimed, the test buttons queue no text, but the moved
// slider is still stored.
TEST_F(DialogTest, WithoutASoundDeviceTheTestsSayNothingAndOkStillStores)
{
    m_audio.refuseClaim = true;
    Open(IDD_GENERAL, &ITTSDialogsW::GeneralDlg, [&](HWND dialog) {
        SetFocus(GetDlgItem(dialog, IDC_SPEED));
        m_session.Key(VK_LEFT);
        // Relies on the test buttons having consecutive ids.
        for (int id = IDC_TEST_FIRST; id <= IDC_TEST_LAST; ++id) m_session.Click(id);
        m_session.Click(IDOK);
    });
    EXPECT_EQ(TextLog::s_lines, (std::vector<std::string>{"Reset", "Reset", "Reset", "Reset"})) << "nothing queued";
    // The speed step went from 6 to 5 with one press of the left arrow; the other words are as
    // they were.
    EXPECT_EQ(StoredRecord(), "2,5,0,7,0,0,1,0,0,0,0,0,0");
}

TEST_F(DialogTest, TranslateOkStoresTheRulesAndCancelStoresNothing)
{
    // Shared by the cancelled and the confirmed run. It notes whether the three date order buttons
    // are enabled before and after the slash dates are switched on, and expects "000" and then
    // "111".
    auto choose = [&](HWND dialog, std::vector<std::string>& enabled) {
        auto dates = [&] {
            std::string states;
            for (int id = IDC_DATE_AUTO; id <= IDC_DATE_MDY; ++id) states += IsWindowEnabled(GetDlgItem(dialog, id)) ? "1" : "0";
            return states;
        };
        enabled.push_back(dates());
        // Each click flips a box: dropping spaces starts checked and goes off, the other three go
        // on.
        for (int id : {IDC_CUT_SPACES, IDC_CUT_LINE_BREAKS, IDC_MAIL_DATES, IDC_SLASH_DATES}) m_session.Click(id);
        enabled.push_back(dates());
        // Has to follow the click on the slash dates, since the order buttons are disabled until
        // then.
        m_session.Click(IDC_DATE_MDY);
        m_session.Click(IDC_DIGITS_ONE_BY_ONE);
    };
    std::vector<std::string> enabled;
    std::string caption, snapshot;
    Open(IDD_TRANSLATE, &ITTSDialogsW::TranslateDlg, [&](HWND dialog) {
        choose(dialog, enabled);
        m_session.Click(IDCANCEL);
    });
    EXPECT_EQ(enabled, (std::vector<std::string>{"000", "111"}));
    Open(IDD_TRANSLATE, &ITTSDialogsW::TranslateDlg, [&](HWND dialog) {
        caption = Caption(dialog);
        // Taken before the choices are made again. Dropping spaces still shows as checked, so the
        // cancelled run left no trace.
        snapshot = kelm::uitesting::Snapshot(dialog);
        std::vector<std::string> again;
        choose(dialog, again);
        m_session.Click(IDOK);
    });
    EXPECT_EQ(caption, ModeName() + " 読み方の設定");
    for (const char* text : {"#1003 \"スペースを自動判定でカットする\" focus checked", "\"改行を自動判定でカットする\"",
                             "\"+0900 のある行の日付自動読上げ\"", "\"日付の自動判定読上げ\"", "\"自動\"", "\"YY/MM/DD\"",
                             "\"MM/DD/YY\"", "#1001 \"桁読み（自動）\" checked", "\"棒読み\""})
        EXPECT_TRUE(Has(snapshot, text)) << text << "\n" << snapshot;
    const std::string record = StoredRecord();
    // From the seventh word on: spaces kept (0), line breaks, mail dates and slash dates on
    // (1,1,1), month first (2), digits one by one (1).
    EXPECT_EQ(record, "2,6,0,7,0,0,0,1,1,1,2,1,0");
    // The next text's dates follow the stored rule: month first.
    const kelm::velsapi::VoiceSetting setting = kelm::velsapi::ParseSettingRecord(record);
    EXPECT_TRUE(Has(Cp932ToUtf8(kelm::velsapi::PrepareTextPiece(u"12/25/2000", setting)), "2000年12月25日"))
        << Cp932ToUtf8(kelm::velsapi::PrepareTextPiece(u"12/25/2000", setting));
}

TEST_F(DialogTest, TheAboutBoxNamesVersionOne)
{
    std::string caption, snapshot;
    Open(IDD_ABOUT, &ITTSDialogsW::AboutDlg, [&](HWND dialog) {
        caption = Caption(dialog);
        snapshot = kelm::uitesting::Snapshot(dialog);
        m_session.Click(IDOK);
    });
    EXPECT_EQ(caption, "ﾊﾞｰｼﾞｮﾝ情報");
    EXPECT_TRUE(Has(snapshot, "バージョン 1.0")) << snapshot;

    // The ANSI form opens the same dialogs.
    ITTSDialogsA* ansi = nullptr;
    ASSERT_EQ(S_OK, m_central->QueryInterface(IID_ITTSDialogsA, reinterpret_cast<void**>(&ansi)));
    kelm::uitesting::ModalMatch match;
    match.templateId = IDD_TRANSLATE;
    // Open works on the wide interface only, so for the ANSI one the answer is registered by hand,
    // again before the modal call.
    m_session.WhenModal(match, [&](HWND dialog) {
        caption = Caption(dialog);
        m_session.Click(IDCANCEL);
    });
    EXPECT_EQ(S_OK, ansi->TranslateDlg(nullptr, ""));
    // Given back here because Close knows nothing of this reference, and the mode would outlive
    // the test.
    ansi->Release();
    EXPECT_EQ(caption, ModeName() + " 読み方の設定");
}

}  // namespace
