// The voice settings dialog as SetVMOnsei opens it over the headless harness: the record in
// the controls and back, labels following the trackbars, samples and speaker phrases heard
// on the test device (judged against the WAV files the driver renders of the same text),
// the figure playing until the speech ends, the sample buttons' faces drawn, and what OK,
// Cancel and the close box hand back and leave in force.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/canvas/Gdi.h"
#include "platform/ui/testing/UiHarness.h"
#include "speech/driver/SpeakerPhrases.h"
#include "speech/driver/VoiceDialogControls.h"
#include "speech/driver/VoiceDialogIds.h"
#include "speech/driver/tests/WaveOutputTestSupport.h"

namespace kelm::driver::test {
namespace {

const std::string kVoices = std::string(KELM_DRIVER_VOICES) + "/";

VoiceCommand Record(VoiceType type, int height, int speed, int volume, bool highTone, bool echo, bool young)
{
    VoiceCommand record{};
    ApplyControls({type, height, speed, volume, highTone, echo, young}, record);
    for (int32_t& word : record.other) word = 7;
    return record;
}

std::string Bytes(const VoiceCommand& record) { return std::string(reinterpret_cast<const char*>(&record), sizeof record); }

/// The driver's settings as VMGetFunction reads them (types 0..8).
std::vector<int> Functions()
{
    std::vector<int> values;
    for (int type = 0; type <= 8; ++type) values.push_back(VMGetFunction(type));
    return values;
}

/// The samples of the "data" chunk of a WAV file.
std::vector<BYTE> DataChunk(const std::string& file)
{
    auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<unsigned char>(file[at])); };
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = byte(at + 4) | byte(at + 5) << 8 | byte(at + 6) << 16 | byte(at + 7) << 24;
        if (std::memcmp(&file[at], "data", 4) == 0)
            return std::vector<BYTE>(file.begin() + static_cast<long>(at + 8),
                                     file.begin() + static_cast<long>(std::min(file.size(), at + 8 + size)));
        at += 8 + size + (size & 1);
    }
    return {};
}

/// Speaker phrase 0 as the driver gives it now.
std::string FirstPhrase()
{
    char text[kMaxPhraseBytes + 1] = {};
    VMGetSpkData(0, text);
    return text;
}

/// Images for the windows GetDC draws into, so the buttons' faces can be read back.
class ButtonImages final : public kelm::canvas::IWindowImages {
public:
    ButtonImages() { kelm::canvas::SetWindowImages(this); }
    ~ButtonImages() override
    {
        kelm::canvas::SetWindowImages(nullptr);
        for (auto& [window, image] : m_images) DeleteObject(image);
    }
    HBITMAP WindowImage(HWND window) override
    {
        HBITMAP& image = m_images[window];
        if (!image) {
            RECT client{};
            GetClientRect(window, &client);
            image = CreateCompatibleBitmap(nullptr, std::max<LONG>(client.right, 1), std::max<LONG>(client.bottom, 1));
            // Grey, so the mask's white and the faces' colours both show.
            const HDC dc = CreateCompatibleDC(nullptr);
            const HGDIOBJ old = SelectObject(dc, image);
            const HBRUSH grey = CreateSolidBrush(RGB(128, 128, 128));
            const RECT all{0, 0, client.right, client.bottom};
            FillRect(dc, &all, grey);
            DeleteObject(grey);
            SelectObject(dc, old);
            DeleteDC(dc);
        }
        return image;
    }
    void ImageReleased(HWND) override {}
    HBITMAP Image(HWND window) const
    {
        const auto it = m_images.find(window);
        return it == m_images.end() ? nullptr : it->second;
    }

private:
    std::map<HWND, HBITMAP> m_images;
};

class VoiceDialogTest : public WaveOutputFixture {
protected:
    void SetUp() override
    {
        if (kelm::testing::ReadFileBytes(kVoices + "Std11.vsd").empty()) GTEST_SKIP() << "no dictionaries built";
        WaveOutputFixture::SetUp();
        m_device->SetClock(platform::TestClockMode::Accelerated, 200);
        ASSERT_EQ(SetWaveDataFilePath(kVoices.c_str()), 1);
        SetDictInfoA(2);
    }
    void TearDown() override
    {
        SetSpeakerPhraseRandom(nullptr);
        WaveOutputFixture::TearDown();
        SetWaveDataFilePath("");
    }

    /// Opens the dialog over `record`, runs `answer` once it is idle, and gives its result.
    int Open(VoiceCommand& record, std::function<void(HWND)> answer)
    {
        kelm::uitesting::ModalMatch match;
        match.templateId = IDD_VOICE_SETTINGS;
        m_session.WhenModal(match, std::move(answer));
        return SetVMOnsei(nullptr, reinterpret_cast<int*>(&record));
    }

    /// Dispatches until `done()`, giving the device real time (it plays 200 times faster).
    bool WaitFor(const std::function<bool()>& done)
    {
        for (int i = 0; i < 20'000; ++i) {
            m_session.RunUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    /// The line of a control in the dialog's snapshot.
    static std::string Line(HWND dialog, int id)
    {
        const std::string snapshot = kelm::uitesting::Snapshot(dialog);
        const std::string key = " #" + std::to_string(id) + " ";
        size_t start = 0;
        while (start < snapshot.size()) {
            const size_t end = snapshot.find('\n', start);
            const std::string line = snapshot.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (line.find(key) != std::string::npos) return line;
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return "";
    }

    /// Moves every control of the dialog away from `record`'s values.
    void MoveEverything(HWND dialog)
    {
        for (int id : {IDC_HEIGHT, IDC_SPEED, IDC_VOLUME}) {
            SetFocus(GetDlgItem(dialog, id));
            m_session.Key(VK_RIGHT);
        }
        SetFocus(GetDlgItem(dialog, IDC_VOICE_TYPE));
        m_session.Key(VK_DOWN);
        for (int id : {IDC_HIGH_TONE, IDC_ECHO, IDC_YOUNG}) m_session.Click(id);
    }

    /// Renders `text` (CP932) with the settings in force as the driver's WAV file does.
    std::vector<BYTE> Rendered(const std::string& text)
    {
        const std::string path = m_dir.File("rendered.wav");
        EXPECT_EQ(WaveFileMakeOpen(path.c_str()), 0);
        EXPECT_EQ(WaveFileMake(text.c_str(), -1), 0);
        EXPECT_EQ(WaveFileMakeClose(), 0);
        return DataChunk(kelm::testing::ReadFileBytes(path));
    }

    kelm::uitesting::UiSession m_session;
    kelm::testing::TempDir m_dir;
};

TEST_F(VoiceDialogTest, ControlsShowTheRecordAndOkWritesItBackClamped)
{
    using T = VoiceType;
    struct Case {
        const char* what;
        VoiceCommand record;
        const char* type;  // the list's text (UTF-8)
        const char* labels[3];
        bool checks[3];
        int clip;
    };
    VoiceCommand overRange = Record(T::Taro, 0, 0, 0, false, false, false);
    overRange.voice = 7;
    overRange.speed = 12;
    overRange.volume = -3;
    overRange.echo = 5;
    overRange.female = 1;
    overRange.plainVoice = 0;
    const Case cases[] = {
        {"Taro", Record(T::Taro, 2, 5, 7, false, false, false), "太郎", {"3", "5", "7"}, {false, false, false}, 105},
        {"Hanako", Record(T::Hanako, 0, 9, 0, true, true, true), "花子", {"1", "9", "0"}, {true, true, true}, 106},
        {"RoboTaro", Record(T::RoboTaro, 4, 0, 9, false, true, false), "ロボ太郎", {"5", "0", "9"}, {false, true, false}, 107},
        {"RoboKo, words out of range", overRange, "ロボ子", {"5", "9", "0"}, {false, true, false}, 108},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VoiceCommand record = c.record;
        std::string type, labels[3];
        bool checks[3] = {};
        std::string figure;
        const int result = Open(record, [&](HWND dialog) {
            type = Line(dialog, IDC_VOICE_TYPE);
            for (int i = 0; i < 3; ++i) {
                labels[i] = Line(dialog, IDC_HEIGHT_LABEL + i);
                checks[i] = SendMessageA(GetDlgItem(dialog, i == 2 ? IDC_YOUNG : IDC_HIGH_TONE + i), BM_GETCHECK, 0, 0) == BST_CHECKED;
            }
            figure = Line(dialog, IDC_FIGURE);
            m_session.Click(IDOK);
        });
        EXPECT_EQ(result, 0);
        EXPECT_NE(type.find(std::string("\"") + c.type + "\""), std::string::npos) << type;
        for (int i = 0; i < 3; ++i) EXPECT_NE(labels[i].find(std::string("\"") + c.labels[i] + "\""), std::string::npos) << labels[i];
        for (int i = 0; i < 3; ++i) EXPECT_EQ(checks[i], c.checks[i]) << i;
        EXPECT_NE(figure.find(" open " + std::to_string(c.clip) + " stopped"), std::string::npos) << figure;
        VoiceCommand expected = c.record;
        ApplyControls(ControlsOf(c.record), expected);
        EXPECT_EQ(Bytes(record), Bytes(expected)) << "OK writes the controls back, clamped, words 7..14 kept";
    }
}

TEST_F(VoiceDialogTest, MovedControlsShowInTheLabelsAndOkKeepsThem)
{
    VoiceCommand record = Record(VoiceType::Taro, 1, 3, 4, false, false, false);
    std::vector<std::string> labels;
    std::string figure;
    const int result = Open(record, [&](HWND dialog) {
        MoveEverything(dialog);
        for (int id : {IDC_HEIGHT_LABEL, IDC_SPEED_LABEL, IDC_VOLUME_LABEL}) labels.push_back(Line(dialog, id));
        figure = Line(dialog, IDC_FIGURE);
        m_session.Click(IDOK);
    });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(labels.size(), 3u);
    EXPECT_NE(labels[0].find("\"3\""), std::string::npos) << labels[0] << " (height 2 shows 3)";
    EXPECT_NE(labels[1].find("\"4\""), std::string::npos) << labels[1];
    EXPECT_NE(labels[2].find("\"5\""), std::string::npos) << labels[2];
    EXPECT_NE(figure.find(" open 106 stopped"), std::string::npos) << figure << " (the new type's clip)";
    const VoiceCommand expected = Record(VoiceType::Hanako, 2, 4, 5, true, true, true);
    EXPECT_EQ(Bytes(record), Bytes(expected));
    // OK leaves the edited settings in force: female, voice 2, T, S, V, I (plain: 2), E, P, Q.
    EXPECT_EQ(Functions(), (std::vector<int>{1, 2, 1, 4, 5, 2, 1, 0, 1}));
}

TEST_F(VoiceDialogTest, CancelAndTheCloseBoxPutBackTheSettingsAndReturnOne)
{
    struct Case {
        const char* what;
        std::function<void(HWND)> leave;
    };
    const Case cases[] = {
        {"Cancel", [&](HWND) { m_session.Click(IDCANCEL); }},
        {"the close box", [&](HWND dialog) {
             SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
             m_session.RunUntilIdle();
         }},
    };
    SetSpeakerPhraseRandom([] { return 2u; });  // the dialog loads spdata02.dat
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VoiceCommand before = Record(VoiceType::RoboTaro, 3, 6, 2, false, false, false);
        ASSERT_EQ(VMSetCommand(0, reinterpret_cast<const int*>(&before)), 1);
        const std::vector<int> settings = Functions();
        VoiceCommand record = before;
        std::vector<int> during;
        const int result = Open(record, [&](HWND dialog) {
            MoveEverything(dialog);
            m_session.Click(IDC_SAMPLE_FIRST + 1);  // applies the moved controls
            during = Functions();
            c.leave(dialog);
        });
        EXPECT_EQ(result, 1);
        EXPECT_NE(during, settings) << "the sample applied the moved controls";
        EXPECT_EQ(Bytes(record), Bytes(before)) << "the record is untouched";
        EXPECT_EQ(Functions(), settings) << "the settings from before are back";
        // Nothing left taken: the dialog's port was port 1 and is free again, the speaker
        // phrases are the built-in list again.
        EXPECT_EQ(FirstPhrase(), BuiltInPhrases()[0]);
        const int port = VMOpen(nullptr, 0);
        EXPECT_EQ(port, 1);
        VMCloseA(port);
    }
}

TEST_F(VoiceDialogTest, SampleButtonSpeaksWithTheControlsAndTheFigurePlaysUntilTheEnd)
{
    VoiceCommand record = Record(VoiceType::Hanako, 1, 5, 8, false, false, false);
    std::vector<int> applied;
    bool playing = false, stopped = false;
    size_t heard = 0;
    std::vector<BYTE> bytes;
    const int result = Open(record, [&](HWND dialog) {
        SetFocus(GetDlgItem(dialog, IDC_SPEED));
        m_session.Key(VK_RIGHT);
        const size_t outputs = m_device->OutputCount();
        m_session.Click(IDC_SAMPLE_FIRST + 1);
        applied = Functions();
        playing = Line(dialog, IDC_FIGURE).find(" open 106 playing") != std::string::npos;
        stopped = WaitFor([&] { return !ui::AnimationOf(GetDlgItem(dialog, IDC_FIGURE)).playing; });
        heard = m_device->OutputCount() - outputs;
        bytes = LastOutput();
        m_session.Click(IDOK);
    });
    EXPECT_EQ(result, 0);
    // female, voice 1, T 0, S 6, V 8, I 2, E 0, P 0, Q 0: the dialog's controls.
    EXPECT_EQ(applied, (std::vector<int>{1, 1, 0, 6, 8, 2, 0, 0, 0}));
    EXPECT_TRUE(playing) << "the figure plays while the sample speaks";
    EXPECT_TRUE(stopped) << "the speech's end (957) stops the figure";
    EXPECT_GE(heard, 1u);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, Rendered(platform::Utf8ToCp932("ｺﾝﾆﾁﾜ."))) << "the device heard button 101's phrase";
}

TEST_F(VoiceDialogTest, ClicksOnTheFigureCycleTheSpeakerPhrases)
{
    // The random pick takes spdata02.dat; its phrases are read back by the same reader.
    SetSpeakerPhraseRandom([] { return 2u; });
    const std::vector<std::string> phrases = ReadPhraseLines(
kelm::testing::ReadFileBytes(kVoices + "spdata02.dat"));
    ASSERT_GE(phrases.size(), 3u);
    VoiceCommand record = Record(VoiceType::Taro, 2, 5, 7, false, false, false);
    std::vector<std::vector<BYTE>> heard;
    const int result = Open(record, [&](HWND dialog) {
        const HWND figure = GetDlgItem(dialog, IDC_FIGURE);
        auto click = [&](UINT message) {
            ui::InjectMouse(figure, message, 5, 5);
            m_session.RunUntilIdle();
            EXPECT_TRUE(WaitFor([&] { return !ui::AnimationOf(figure).playing; }));
            heard.push_back(LastOutput());
        };
        click(WM_LBUTTONDOWN);
        click(WM_LBUTTONDOWN);
        click(WM_RBUTTONDOWN);
        click(WM_RBUTTONDOWN);
        m_session.Click(IDOK);
    });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_EQ(heard[0], Rendered(phrases[0]));
    EXPECT_EQ(heard[1], Rendered(phrases[1]));
    EXPECT_EQ(heard[2], Rendered(phrases[0])) << "right goes back";
    EXPECT_EQ(heard[3], Rendered(phrases.back())) << "and wraps at the start";
    EXPECT_EQ(FirstPhrase(), BuiltInPhrases()[0]) << "OK frees the phrases";
}

TEST_F(VoiceDialogTest, SampleButtonsAreDrawnMaskThenFaceStretchedToTheButton)
{
    ButtonImages images;
    VoiceCommand record = Record(VoiceType::Taro, 2, 5, 7, false, false, false);
    HBITMAP image = nullptr;
    RECT client{};
    COLORREF pressedCorner = 0, pressedTopEdge = 0;
    const int result = Open(record, [&](HWND dialog) {
        const HWND button = GetDlgItem(dialog, IDC_SAMPLE_FIRST);
        GetClientRect(button, &client);
        // Pressed: the down face, whose top-left edge is shaded.
        ui::InjectMouse(button, WM_LBUTTONDOWN, 5, 5);
        m_session.RunUntilIdle();
        image = images.Image(button);
        if (image) {
            pressedCorner = kelm::canvas::PixelColor(image, 0, 0);
            pressedTopEdge = kelm::canvas::PixelColor(image, client.right / 2, 1);
        }
        ui::InjectMouse(button, WM_LBUTTONUP, 5, 5);
        m_session.RunUntilIdle();
        m_session.Click(IDOK);
    });
    EXPECT_EQ(result, 0);
    ASSERT_NE(image, nullptr) << "the button was drawn";
    // Outside the rounded face the background stays; the face's colours fill the button to
    // its far edges (the 40 x 24 faces stretched to the button).
    EXPECT_EQ(pressedCorner, RGB(128, 128, 128));
    EXPECT_EQ(pressedTopEdge, RGB(0x30, 0x50, 0x80));
    EXPECT_EQ(kelm::canvas::PixelColor(image, client.right / 2, 1), RGB(0xC0, 0xE0, 0xFF)) << "released: the up face";
    EXPECT_EQ(kelm::canvas::PixelColor(image, client.right / 2, client.bottom / 2), RGB(0x60, 0xA0, 0xE0));
    EXPECT_EQ(kelm::canvas::PixelColor(image, client.right / 2, client.bottom - 2), RGB(0x30, 0x50, 0x80));
    EXPECT_EQ(kelm::canvas::PixelColor(image, client.right - 1, client.bottom - 1), RGB(128, 128, 128));
}

TEST_F(VoiceDialogTest, WithoutAVoiceTheDialogEditsSilentlyAndANullRecordOpensNothing)
{
    ASSERT_EQ(SetWaveDataFilePath(m_dir.Path().c_str()), 1);  // no dictionary there
    ButtonImages images;
    VoiceCommand record = Record(VoiceType::Taro, 0, 0, 0, false, false, false);
    size_t outputs = 0, spoken = 1;
    bool playing = true;
    HBITMAP drawn = nullptr;
    const int result = Open(record, [&](HWND dialog) {
        outputs = m_device->OutputCount();  // after the first open's format queries
        m_session.Click(IDC_SAMPLE_FIRST);
        spoken = m_device->OutputCount() - outputs;
        playing = ui::AnimationOf(GetDlgItem(dialog, IDC_FIGURE)).playing;
        drawn = images.Image(GetDlgItem(dialog, IDC_SAMPLE_FIRST));
        m_session.Click(IDC_ECHO);
        m_session.Click(IDOK);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(spoken, 0u) << "nothing spoken";
    EXPECT_FALSE(playing);
    if (drawn) {
        EXPECT_EQ(kelm::canvas::PixelColor(drawn, 1, 1), RGB(128, 128, 128)) << "nothing drawn";
    }
    EXPECT_EQ(record.echo, 1) << "the record is still edited";
    const int port = VMOpen(nullptr, 0);
    EXPECT_EQ(port, 1) << "the voiceless port the dialog opened is closed";
    VMCloseA(port);

    // No answer is waiting: a dialog made now would fail the test as left unanswered.
    EXPECT_EQ(SetVMOnsei(nullptr, nullptr), 1);
}

}  // namespace
}  // namespace kelm::driver::test
