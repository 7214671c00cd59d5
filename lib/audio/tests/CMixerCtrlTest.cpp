// The mixer control on the test mixer's tables (what the main view reads and sets, the
// recording source lists, lines that are missing, bad input), and on ALSA's "pulse" control
// device of a private PulseAudio server, judged by pactl and amixer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/audio/CMixerCtrl.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "platform/CodePage.h"
#include "platform/audio/MixerBackend.h"
#include "platform/audio/TestMixer.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::platform::MixerCall;
using kelm::platform::MakeMixerControl;
using kelm::platform::MixerControlRef;
using kelm::platform::MixerLineModel;
using kelm::platform::TestMixer;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

constexpr size_t kDest = MixerControlRef::kDestinationLine;
constexpr UINT kLine = MIXERLINE_COMPONENTTYPE_SRC_LINE;
constexpr UINT kMic = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
constexpr UINT kCd = MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
constexpr UINT kWaveOut = MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;

// Installs a test mixer of these devices for one test.
class CMixerCtrlTest : public ::testing::Test {
protected:
    void TearDown() override { kelm::platform::SetMixerBackend(nullptr); }
    void Install(std::vector<TestMixer::Device> devices)
    {
        m_mixer = std::make_shared<TestMixer>(std::move(devices));
        kelm::platform::SetMixerBackend(m_mixer);
    }
    // Every control's values of device 0, to see that nothing changed.
    std::map<MixerControlRef, std::vector<DWORD>> Snapshot(const kelm::platform::MixerModel& model) const
    {
        std::map<MixerControlRef, std::vector<DWORD>> values;
        for (size_t d = 0; d < model.destinations.size(); ++d)
            for (size_t s = 0; s <= model.destinations[d].sources.size(); ++s) {
                const size_t source = s == 0 ? kDest : s - 1;
                const size_t controls = kelm::platform::MixerLineOf(model, {d, source, 0}).controls.size();
                for (size_t c = 0; c < controls; ++c) values[{d, source, c}] = m_mixer->Values(0, {d, source, c});
            }
        return values;
    }

    std::shared_ptr<TestMixer> m_mixer;
};

// A card without a recording side: only the speakers, whose microphone has no mute.
TestMixer::Device PlaybackOnlyCard()
{
    TestMixer::Device card;
    card.model.name = "Playback Only";
    card.model.destinations = {
        {MixerLineModel{MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, "Speakers", {MakeMixerControl(MIXERCONTROL_CONTROLTYPE_VOLUME)}},
         {MixerLineModel{kMic, 1, "Mic", {MakeMixerControl(MIXERCONTROL_CONTROLTYPE_VOLUME)}}}}};
    card.values[{0, 0, 0}] = {1234};
    return card;
}

// A recording side choosing among line, microphone and CD by a MIXER (or a MUX), the
// microphone and the CD selected.
TestMixer::Device MultipleChoiceCard(DWORD listType = MIXERCONTROL_CONTROLTYPE_MIXER, std::vector<size_t> items = {0, 1, 2})
{
    TestMixer::Device card;
    card.model.name = "Multiple Choice";
    card.model.destinations = {
        {MixerLineModel{MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, "Recording", {MakeMixerControl(listType, std::move(items))}},
         {MixerLineModel{kLine, 2, "Line", {MakeMixerControl(MIXERCONTROL_CONTROLTYPE_VOLUME)}},
          MixerLineModel{kMic, 1, "Mic", {MakeMixerControl(MIXERCONTROL_CONTROLTYPE_VOLUME)}},
          MixerLineModel{kCd, 2, "CD", {MakeMixerControl(MIXERCONTROL_CONTROLTYPE_VOLUME)}}}}};
    if (listType == MIXERCONTROL_CONTROLTYPE_MIXER) card.values[{0, kDest, 0}] = {0, 1, 1};
    return card;
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST_F(CMixerCtrlTest, WithNoMixerOpenEveryOperationButCountAndOpenFails)
{
    Install({kelm::platform::MakeTestSoundCard()});
    CMixerCtrl mixer;
    UINT volume = 0;
    LONG flag = 0;
    const std::vector<std::pair<const char*, std::function<int()>>> operations = {
        {"CloseMixerControls", [&] { return mixer.CloseMixerControls(); }},
        {"SetMasterPlayVolume", [&] { return mixer.SetMasterPlayVolume(1000); }},
        {"GetMasterPlayVolume", [&] { return mixer.GetMasterPlayVolume(&volume); }},
        {"SetMasterPlayMute", [&] { return mixer.SetMasterPlayMute(1); }},
        {"GetMasterPlayMute", [&] { return mixer.GetMasterPlayMute(&flag); }},
        {"SetPlayVolume", [&] { return mixer.SetPlayVolume(kWaveOut, 1000); }},
        {"GetPlayVolume", [&] { return mixer.GetPlayVolume(kWaveOut, &volume); }},
        {"SetPlayMute", [&] { return mixer.SetPlayMute(kWaveOut, 1); }},
        {"GetPlayMute", [&] { return mixer.GetPlayMute(kWaveOut, &flag); }},
        {"SetRecVolume", [&] { return mixer.SetRecVolume(kMic, 1000); }},
        {"GetRecVolume", [&] { return mixer.GetRecVolume(kMic, &volume); }},
        {"SetRecMute", [&] { return mixer.SetRecMute(kMic, 1); }},
        {"GetRecMute", [&] { return mixer.GetRecMute(kMic, &flag); }},
        {"SetRecSelect", [&] { return mixer.SetRecSelect(kLine, 1); }},
        {"GetRecSelect", [&] { return mixer.GetRecSelect(kMic, &flag); }},
    };
    const auto before = Snapshot(kelm::platform::MakeTestSoundCard().model);
    for (const auto& [name, operation] : operations) EXPECT_EQ(operation(), 0) << name;
    EXPECT_EQ(Snapshot(kelm::platform::MakeTestSoundCard().model), before);
    UINT count = 0;
    EXPECT_EQ(mixer.GetMixerCount(&count), 1);
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(mixer.OpenMixerControls(0, nullptr, 0), 1);
    EXPECT_EQ(mixer.GetMasterPlayVolume(&volume), 1);
    EXPECT_EQ(mixer.CloseMixerControls(), 1);
    EXPECT_EQ(mixer.GetMasterPlayVolume(&volume), 0) << "closed";
}

// The name is cut to `size` bytes at a character boundary and terminated; the byte after
// the terminator is never written.
TEST_F(CMixerCtrlTest, OpenCopiesTheDeviceNameCutToTheBuffer)
{
    TestMixer::Device japanese = MultipleChoiceCard();
    japanese.model.name = kelm::platform::Utf8ToCp932("日本語のサウンド");  // 8 characters, 16 bytes
    Install({kelm::platform::MakeTestSoundCard(), japanese});
    struct Case {
        UINT id;
        UINT size;
        std::string expected;
    };
    const Case cases[] = {
        {0, 8, "Test Sou"},
        {0, 40, "Test Sound Card"},
        {0, 0, ""},
        {1, 7, kelm::platform::Utf8ToCp932("日本語")},
        {1, 16, japanese.model.name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + ", size " + std::to_string(c.size));
        CMixerCtrl mixer;
        std::vector<char> buffer(c.size + 2, '#');
        ASSERT_EQ(mixer.OpenMixerControls(c.id, buffer.data(), c.size), 1);
        EXPECT_EQ(std::string(buffer.data()), c.expected);
        EXPECT_EQ(buffer[c.size + 1], '#');
    }
    CMixerCtrl mixer;
    char name[16] = "untouched";
    EXPECT_EQ(mixer.OpenMixerControls(2, name, 15), 0) << "an unknown id";
    EXPECT_STREQ(name, "untouched");
    UINT volume = 0;
    EXPECT_EQ(mixer.GetMasterPlayVolume(&volume), 0);
}

// ---------------------------------------------------------------------------------------------
// What the main view reads and sets

// The view's recording source is the first line of 4096..4106 that reads selected; it shows
// its record volume and mute, the wave out's play volume and that line's play mute.
TEST_F(CMixerCtrlTest, TheViewsReadsFindTheirLines)
{
    TestMixer::Device card = kelm::platform::MakeTestSoundCard();
    card.values[{0, 0, 0}] = {40000, 30000};  // the wave out's play volume: the first channel counts
    card.values[{0, 2, 1}] = {1};             // the microphone muted on the speakers
    card.values[{1, 1, 0}] = {20000};         // its record volume
    card.values[{1, 1, 1}] = {1};             // and record mute
    Install({card});
    CMixerCtrl mixer;
    ASSERT_EQ(mixer.OpenMixerControls(0, nullptr, 0), 1);

    UINT current = 0;
    for (UINT line = MIXERLINE_COMPONENTTYPE_SRC_FIRST; line <= MIXERLINE_COMPONENTTYPE_SRC_LAST && !current; ++line) {
        LONG on = 0;
        if (mixer.GetRecSelect(line, &on) && on) current = line;
    }
    ASSERT_EQ(current, kMic);
    struct Case {
        const char* name;
        std::function<int(DWORD&)> read;
        DWORD expected;
    };
    const Case cases[] = {
        {"record volume", [&](DWORD& v) { UINT x = 0; const int r = mixer.GetRecVolume(current, &x); v = x; return r; }, 20000},
        {"record mute", [&](DWORD& v) { LONG x = 0; const int r = mixer.GetRecMute(current, &x); v = DWORD(x); return r; }, 1},
        {"play volume of the wave out", [&](DWORD& v) { UINT x = 0; const int r = mixer.GetPlayVolume(kWaveOut, &x); v = x; return r; }, 40000},
        {"play mute of the recording line", [&](DWORD& v) { LONG x = 0; const int r = mixer.GetPlayMute(current, &x); v = DWORD(x); return r; }, 1},
    };
    for (const Case& c : cases) {
        DWORD value = 0;
        EXPECT_EQ(c.read(value), 1) << c.name;
        EXPECT_EQ(value, c.expected) << c.name;
    }

    // Choosing the line input: selected, every other line deselected, its mute cleared.
    m_mixer->SetValues(0, {1, 0, 1}, {1});
    ASSERT_EQ(mixer.SetRecSelect(kLine, 1), 1);
    for (UINT line = MIXERLINE_COMPONENTTYPE_SRC_FIRST; line <= MIXERLINE_COMPONENTTYPE_SRC_LAST; ++line)
        if (line != kLine) mixer.SetRecSelect(line, 0);
    LONG muted = 0;
    ASSERT_EQ(mixer.GetRecMute(kLine, &muted), 1);
    if (muted == 1) {
        EXPECT_EQ(mixer.SetRecMute(kLine, 0), 1);
    }
    EXPECT_EQ(m_mixer->Values(0, {1, kDest, 1}), (std::vector<DWORD>{1, 0}));
    EXPECT_EQ(m_mixer->Values(0, {1, 0, 1}), std::vector<DWORD>{0});
    EXPECT_EQ(mixer.SetPlayVolume(kWaveOut, 70000), 1);
    EXPECT_EQ(m_mixer->Values(0, {0, 0, 0}), (std::vector<DWORD>{65535, 65535})) << "clamped, every channel";
}

// A MUX selects one source: the choice reads back, a source it does not list is refused, and
// so is taking away its only selection.
TEST_F(CMixerCtrlTest, MuxSelectsOneSource)
{
    Install({kelm::platform::MakeTestSoundCard()});
    CMixerCtrl mixer;
    ASSERT_EQ(mixer.OpenMixerControls(0, nullptr, 0), 1);
    ASSERT_EQ(mixer.SetRecSelect(kLine, 1), 1);
    LONG line = 0, mic = 1;
    EXPECT_EQ(mixer.GetRecSelect(kLine, &line), 1);
    EXPECT_EQ(mixer.GetRecSelect(kMic, &mic), 1);
    EXPECT_EQ(line, 1);
    EXPECT_EQ(mic, 0);
    EXPECT_EQ(mixer.SetRecSelect(kCd, 1), 0);
    EXPECT_EQ(mixer.SetRecSelect(kLine, 0), 0);
    EXPECT_EQ(m_mixer->Values(0, {1, kDest, 1}), (std::vector<DWORD>{1, 0}));
}

// Selecting a source through a MIXER leaves it the only one selected; deselecting another
// keeps it, deselecting it clears it.
TEST_F(CMixerCtrlTest, MixerSelectLeavesOnlyThatSourceSelected)
{
    Install({MultipleChoiceCard()});
    CMixerCtrl mixer;
    ASSERT_EQ(mixer.OpenMixerControls(0, nullptr, 0), 1);
    struct Case {
        UINT source;
        LONG on;
        std::vector<DWORD> values;
    };
    const Case cases[] = {{kLine, 1, {1, 0, 0}}, {kMic, 0, {1, 0, 0}}, {kCd, 1, {0, 0, 1}}, {kCd, 0, {0, 0, 0}},
                          {kMic, 1, {0, 1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + (c.on ? " on" : " off"));
        ASSERT_EQ(mixer.SetRecSelect(c.source, c.on), 1);
        EXPECT_EQ(m_mixer->Values(0, {0, kDest, 0}), c.values);
        LONG on = -1;
        EXPECT_EQ(mixer.GetRecSelect(c.source, &on), 1);
        EXPECT_EQ(on, c.on);
    }
}

// ---------------------------------------------------------------------------------------------
// Lines that are missing, and bad input

// A line type the device does not have gives 0 and changes nothing: never another line in
// its place (the recording side's microphone on a card without a recording side is not the
// speakers' microphone).
TEST_F(CMixerCtrlTest, MissingLinesChangeNothing)
{
    struct Case {
        const char* name;
        TestMixer::Device card;
        std::function<int(CMixerCtrl&)> operation;
    };
    const Case cases[] = {
        {"record volume without a recording side", PlaybackOnlyCard(), [](CMixerCtrl& m) { return m.SetRecVolume(kMic, 99); }},
        {"record select without a recording side", PlaybackOnlyCard(), [](CMixerCtrl& m) { return m.SetRecSelect(kMic, 1); }},
        {"play volume of a source the speakers lack", kelm::platform::MakeTestSoundCard(),
         [](CMixerCtrl& m) { return m.SetPlayVolume(MIXERLINE_COMPONENTTYPE_SRC_ANALOG, 99); }},
        {"record mute of a source the recording side lacks", kelm::platform::MakeTestSoundCard(),
         [](CMixerCtrl& m) { return m.SetRecMute(kCd, 1); }},
        {"a mute control the line lacks", PlaybackOnlyCard(), [](CMixerCtrl& m) { return m.SetPlayMute(kMic, 1); }},
        {"master volume without speakers", MultipleChoiceCard(), [](CMixerCtrl& m) { return m.SetMasterPlayVolume(99); }},
        {"a select list without items", MultipleChoiceCard(MIXERCONTROL_CONTROLTYPE_MUX, {}),
         [](CMixerCtrl& m) { return m.SetRecSelect(kLine, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install({c.card});
        const auto before = Snapshot(c.card.model);
        CMixerCtrl mixer;
        ASSERT_EQ(mixer.OpenMixerControls(0, nullptr, 0), 1);
        EXPECT_EQ(c.operation(mixer), 0);
        EXPECT_EQ(Snapshot(c.card.model), before);
    }
}

TEST_F(CMixerCtrlTest, FailingMixerCallsAndNoMixerGiveZero)
{
    Install({kelm::platform::MakeTestSoundCard()});
    CMixerCtrl mixer;
    ASSERT_EQ(mixer.OpenMixerControls(0, nullptr, 0), 1);
    const MixerCall calls[] = {MixerCall::GetLineInfo, MixerCall::GetLineControls, MixerCall::SetControlDetails};
    for (const MixerCall call : calls) {
        m_mixer->FailCall(call, 1, MMSYSERR_ERROR);
        EXPECT_EQ(mixer.SetMasterPlayVolume(100), 0) << int(call);
    }
    EXPECT_EQ(mixer.SetMasterPlayVolume(100), 1);
    m_mixer->FailCall(MixerCall::Open, 1, MMSYSERR_NOMEM);
    EXPECT_EQ(mixer.OpenMixerControls(0, nullptr, 0), 0);

    kelm::platform::SetMixerBackend(kelm::platform::MakeNullMixerBackend());
    UINT count = 9;
    EXPECT_EQ(mixer.GetMixerCount(&count), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(mixer.OpenMixerControls(0, nullptr, 0), 0);
}

// ---------------------------------------------------------------------------------------------
// ALSA, through a sound server of the test's own

// A PulseAudio server with a null sink and a null source, in a folder of its own; ALSA's
// "pulse" devices of this process reach it through PULSE_SERVER while the object lives.
class PulseServer {
public:
    PulseServer()
    {
        const std::string runtime = m_dir.File("run");
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);  // the server wants it private
        m_socket = m_dir.File("native");
        const std::string environment = "env HOME=" + ShellQuote(m_dir.Path()) + " XDG_RUNTIME_DIR=" + ShellQuote(runtime) +
                                        " XDG_CONFIG_HOME=" + ShellQuote(m_dir.File("config"));
        const kelm::testing::CommandResult started = RunCommand(
            environment + " pulseaudio -n --daemonize=yes --use-pid-file=yes --exit-idle-time=-1 --log-target=file:" +
            ShellQuote(m_dir.File("server.log")) + " -L " +
            ShellQuote("module-native-protocol-unix auth-anonymous=1 socket=" + m_socket) + " -L " +
            ShellQuote("module-null-sink sink_name=kelm_sink") + " -L " + ShellQuote("module-null-source source_name=kelm_source"));
        m_pidFile = runtime + "/pulse/pid";
        m_log = started.output;
        for (int attempt = 0; attempt < 100 && started.exitCode == 0; ++attempt) {
            if (Pactl("info").find("Default Sink: kelm_sink") != std::string::npos) {
                m_started = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (m_started) m_environment.emplace("PULSE_SERVER", ("unix:" + m_socket).c_str());
        else m_log += kelm::testing::ReadFileBytes(m_dir.File("server.log"));
    }
    ~PulseServer()
    {
        m_environment.reset();
        const std::string pid = kelm::testing::ReadFileBytes(m_pidFile);
        Pactl("exit");
        // Only the server this object started, by its process id.
        for (int attempt = 0; attempt < 50 && !pid.empty(); ++attempt) {
            if (RunCommand("kill -0 " + ShellQuote(pid.substr(0, pid.find('\n')))).exitCode != 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!pid.empty()) RunCommand("kill " + ShellQuote(pid.substr(0, pid.find('\n'))));
    }

    bool Started() const { return m_started; }
    const std::string& Log() const { return m_log; }
    std::string Pactl(const std::string& arguments) const
    {
        return RunCommand("pactl -s " + ShellQuote("unix:" + m_socket) + " " + arguments).output;
    }

private:
    kelm::testing::TempDir m_dir;
    std::string m_socket, m_pidFile, m_log;
    bool m_started = false;
    std::optional<kelm::testing::ScopedEnvironment> m_environment;
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The master volume and mute are the server's sink's, the microphone's record volume and
// mute its source's, both ways; amixer on the same control device agrees.
TEST(CMixerCtrlAlsaTest, SetsAndReadsAPulseAudioServersSinkAndSource)
{
    ASSERT_TRUE(kelm::audiotest::HavePrograms({"pulseaudio", "pactl", "amixer"}));
    PulseServer server;
    ASSERT_TRUE(server.Started()) << server.Log();
    kelm::platform::SetMixerBackend(kelm::platform::MakeMixerBackend("alsa:pulse"));
    CMixerCtrl mixer;
    UINT count = 0;
    ASSERT_EQ(mixer.GetMixerCount(&count), 1);
    ASSERT_EQ(count, 1u);
    char name[32] = {};
    ASSERT_EQ(mixer.OpenMixerControls(0, name, 31), 1);
    EXPECT_STRNE(name, "");

    ASSERT_EQ(mixer.SetMasterPlayVolume(32768), 1);
    EXPECT_TRUE(Has(server.Pactl("get-sink-volume @DEFAULT_SINK@"), " 50% ")) << server.Pactl("get-sink-volume @DEFAULT_SINK@");
    ASSERT_EQ(mixer.SetMasterPlayMute(1), 1);
    EXPECT_TRUE(Has(server.Pactl("get-sink-mute @DEFAULT_SINK@"), "Mute: yes"));
    ASSERT_EQ(mixer.SetRecVolume(kMic, 16384), 1);
    EXPECT_TRUE(Has(server.Pactl("get-source-volume @DEFAULT_SOURCE@"), " 25% "));
    ASSERT_EQ(mixer.SetRecMute(kMic, 1), 1);
    EXPECT_TRUE(Has(server.Pactl("get-source-mute @DEFAULT_SOURCE@"), "Mute: yes"));

    server.Pactl("set-sink-volume @DEFAULT_SINK@ 30%");
    server.Pactl("set-sink-mute @DEFAULT_SINK@ 0");
    server.Pactl("set-source-volume @DEFAULT_SOURCE@ 80%");
    server.Pactl("set-source-mute @DEFAULT_SOURCE@ 0");
    UINT volume = 0;
    LONG mute = 1;
    ASSERT_EQ(mixer.GetMasterPlayVolume(&volume), 1);
    EXPECT_NEAR(double(volume), 0.30 * 65535, 2.0);
    ASSERT_EQ(mixer.GetMasterPlayMute(&mute), 1);
    EXPECT_EQ(mute, 0);
    ASSERT_EQ(mixer.GetPlayVolume(kWaveOut, &volume), 1) << "the master stands for the wave out";
    EXPECT_NEAR(double(volume), 0.30 * 65535, 2.0);
    ASSERT_EQ(mixer.GetRecVolume(kMic, &volume), 1);
    EXPECT_NEAR(double(volume), 0.80 * 65535, 2.0);
    ASSERT_EQ(mixer.GetRecMute(kMic, &mute), 1);
    EXPECT_EQ(mute, 0);
    LONG selected = 0;
    EXPECT_EQ(mixer.GetRecSelect(kMic, &selected), 1);
    EXPECT_EQ(selected, 1);

    const std::string master = RunCommand("amixer -D pulse sget Master").output;
    EXPECT_TRUE(Has(master, "[30%]") && Has(master, "[on]")) << master;
    const std::string capture = RunCommand("amixer -D pulse sget Capture").output;
    EXPECT_TRUE(Has(capture, "[80%]") && Has(capture, "[on]")) << capture;
    kelm::platform::SetMixerBackend(nullptr);
}

}  // namespace
