// The espeak-ng provider through the speech interfaces, judged by espeak-ng itself (its
// voice list and its own WAV files), soxi and Python's uuid module. The wave destination
// plays on the test device in real time, so no sound card is needed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Trace.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/audio/WaveBackend.h"
#include "platform/com/EspeakTts.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// The longest time in milliseconds allowed between calling AudioReset and the AudioStop notice.
constexpr int kResetBoundMs = 600;  // instrumented code runs several times slower
#else
constexpr int kResetBoundMs = 200;
#endif

// A voice's file identifier in espeak-ng: EspeakModeId turns it into the mode's id, and the
// espeak-ng program takes it after -v.
const std::string kAmerican = "gmw/en-US";
const std::u16string kSentence = u"The quick brown fox jumps over the lazy dog, and then it runs far away into the forest.";

// Empty fields in the middle are kept, but a separator at the end adds none: "a,,b" gives three
// fields and "a," gives one.
std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::istringstream stream(line);
    for (std::string field; std::getline(stream, field, separator);) fields.push_back(field);
    return fields;
}

// Both sinks in one object: every notice with the time it came.
class TimedSink final : public ITTSNotifySink, public ITTSBufNotifySink {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return kelm::com::AnswerOneOf(iid, IID_ITTSNotifySink, static_cast<ITTSNotifySink*>(this), IID_ITTSBufNotifySink,
                                      static_cast<ITTSBufNotifySink*>(this), object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // Only counts and deletes nothing, because the sinks are local variables of the tests. A sink
    // therefore has to outlive the mode it is registered with.
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    HRESULT STDMETHODCALLTYPE AttribChanged(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AudioStart(QWORD) override { return Note("AudioStart"); }
    HRESULT STDMETHODCALLTYPE AudioStop(QWORD) override { return Note("AudioStop"); }
    HRESULT STDMETHODCALLTYPE TextDataStarted(QWORD) override { return Note("TextDataStarted"); }
    HRESULT STDMETHODCALLTYPE TextDataDone(QWORD, DWORD) override { return Note("TextDataDone"); }

    // A snapshot of the names in order of arrival. Wait for the last expected notice first, or the
    // list may still be growing.
    std::vector<std::string> Notices()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> names;
        for (const auto& notice : m_notices) names.push_back(notice.first);
        return names;
    }
    /// Waits until `name` came (a minute at most) and gives the time it came.
    Clock::time_point WaitFor(const std::string& name)
    {
        // The search runs from the oldest notice, so this gives the first one of that name, at
        // once if it is already there. It can't be used to wait for a second AudioStop in the same
        // sink.
        std::unique_lock<std::mutex> guard(m_lock);
        Clock::time_point at{};
        m_changed.wait_for(guard, std::chrono::minutes(1), [&] {
            for (const auto& notice : m_notices)
                if (notice.first == name) {
                    at = notice.second;
                    return true;
                }
            return false;
        });
        // After a timeout the test goes on with a zero time, so later comparisons of times may
        // fail as well.
        EXPECT_NE(at, Clock::time_point{}) << name << " did not come";
        return at;
    }

private:
    HRESULT Note(const char* name)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The time is taken under the lock, so the times in the list never run backwards.
        m_notices.emplace_back(name, Clock::now());
        m_changed.notify_all();
        return S_OK;
    }
    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, Clock::time_point>> m_notices;
};

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

// A WAV file's duration in seconds by soxi; -1 when soxi refuses it.
double SoxiSeconds(const std::string& path)
{
    const auto result = RunCommand("soxi -D " + ShellQuote(path));
    return result.exitCode == 0 ? std::stod(result.output) : -1.0;
}

// espeak-ng's own WAV of `text` with `voice` at `rate`, in seconds.
double ReferenceSeconds(const TempDir& dir, const std::string& voice, int rate, const std::string& text)
{
    // Named by the rate alone, so a second call with the same rate and directory overwrites the
    // file. The length is read before returning, so earlier results stay valid.
    const std::string path = dir.File("reference-" + std::to_string(rate) + ".wav");
    const auto result = RunCommand("espeak-ng -v " + ShellQuote(voice) + " -s " + std::to_string(rate) + " -w " +
                                   ShellQuote(path) + " " + ShellQuote(text));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return SoxiSeconds(path);
}

// Waits (ten seconds at most) until the test device's log holds `call`.
bool WaitForCall(const kelm::platform::TestWaveDevice& device, const std::string& call)
{
    // 1000 tries with 10 ms between them make the ten seconds; the log is fetched anew for each
    // try.
    for (int tries = 0; tries < 1000; ++tries) {
        const auto log = device.CallLog();
        if (std::find(log.begin(), log.end(), call) != log.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs the provider inside the test process. Each test gets a new provider as the only one set,
// and the provider list and wave backend are put back afterwards so that nothing carries over to
// the next test.
class EspeakSpeechTest : public ::testing::Test {
public:
    void SetUp() override
    {
        m_provider = kelm::com::MakeEspeakTtsProvider();
        kelm::com::SetTtsProviders({m_provider});
    }
    void TearDown() override
    {
        kelm::com::SetTtsProviders({});
        kelm::platform::SetWaveBackend(nullptr);
    }

    std::vector<TTSMODEINFO> Modes() { return m_provider->Modes(); }

    // Goes through the class table and ITTSFind, as an application would. The caller owns the mode
    // returned and must release it; it is null when Select fails, with the reason in `result` if
    // one was passed.
    ITTSCentral* Select(const GUID& mode, IUnknown* audio, HRESULT* result = nullptr)
    {
        ITTSFind* find = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSFind, reinterpret_cast<void**>(&find)), S_OK);
        ITTSCentral* central = nullptr;
        const HRESULT hr = find->Select(mode, &central, audio);
        if (result) *result = hr;
        find->Release();
        return central;
    }

    // A mode on the wave mapper, with `sink` registered for its audio notices.
    ITTSCentral* OnDevice(const std::string& identifier, TimedSink& sink)
    {
        IAudioMultiMediaDevice* device = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_MMAudioDest, nullptr, CLSCTX_ALL, IID_IAudioMultiMediaDevice, reinterpret_cast<void**>(&device)), S_OK);
        device->DeviceNumSet(WAVE_MAPPER);
        ITTSCentral* central = Select(kelm::com::EspeakModeId(identifier), device);
        // The texts are spoken after this release, so the mode has to hold a reference of its own
        // to the destination.
        device->Release();
        Register(central, sink);
        return central;
    }

    // A mode writing into the WAV file at `path`, with `sink` registered.
    ITTSCentral* IntoFile(const std::string& identifier, const std::string& path, TimedSink& sink, IAudioFile** file)
    {
        // The caller gets a reference to the file as well as to the mode. It needs the file to
        // flush it once the mode is released, and must then release it too.
        EXPECT_EQ(CoCreateInstance(CLSID_AudioDestFile, nullptr, CLSCTX_ALL, IID_IAudioFile, reinterpret_cast<void**>(file)), S_OK);
        const std::u16string wide = kelm::com::Utf8ToUtf16(path);
        EXPECT_EQ((*file)->Set(reinterpret_cast<LPCWSTR>(wide.c_str()), 1), S_OK);
        EXPECT_EQ((*file)->RealTimeSet(0xFF00), S_OK);
        ITTSCentral* central = Select(kelm::com::EspeakModeId(identifier), *file);
        Register(central, sink);
        return central;
    }

    static void Register(ITTSCentral* central, TimedSink& sink)
    {
        // A null mode is passed over here, so the calling test can report the failed Select
        // itself.
        if (!central) return;
        // The key is dropped and the sink is never unregistered; the registration lasts as long as
        // the mode.
        DWORD key = 0;
        EXPECT_EQ(central->Register(static_cast<ITTSNotifySink*>(&sink), IID_ITTSNotifySink, &key), S_OK);
    }

    static HRESULT Speak(ITTSCentral* central, const std::u16string& text, TimedSink& sink)
    {
        // The size is in bytes and includes the terminating null: u"hello" gives (5 + 1) * 2 = 12.
        SDATA data{const_cast<char16_t*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))};
        // The sink given here gets the notices of this text (TextDataStarted, TextDataDone).
        // AudioStart and AudioStop go to the sink that was registered with the mode.
        return central->TextData(CHARSET_TEXT, 0, data, static_cast<ITTSBufNotifySink*>(&sink), IID_ITTSBufNotifySink);
    }

    // Speaks `text` into a new WAV file after `set` changed the attributes; gives its path.
    std::string SpeakToFile(const TempDir& dir, const std::string& name,
                            const std::function<void(ITTSCentral*, ITTSAttributes*)>& set, const std::u16string& text)
    {
        TimedSink sink;
        IAudioFile* file = nullptr;
        const std::string path = dir.File(name);
        ITTSCentral* central = IntoFile(kAmerican, path, sink, &file);
        if (!central) return path;
        ITTSAttributes* attributes = nullptr;
        EXPECT_EQ(central->QueryInterface(IID_ITTSAttributes, reinterpret_cast<void**>(&attributes)), S_OK);
        set(central, attributes);
        attributes->Release();
        EXPECT_EQ(Speak(central, text, sink), S_OK);
        // Speak returns before the text is spoken, so the mode may be released only after this
        // notice.
        sink.WaitFor("TextDataDone");
        central->Release();
        // Flushed after the mode let go and before the path is given back, since the callers
        // measure the file straight away.
        file->Flush();
        file->Release();
        return path;
    }

    // The length of `text` in the American voice at `speed`, which is on the same scale as the -s
    // option of espeak-ng; -1 when soxi refuses the file.
    double FileSeconds(const TempDir& dir, const std::string& name, DWORD speed, const std::u16string& text)
    {
        return SoxiSeconds(SpeakToFile(dir, name, [&](ITTSCentral*, ITTSAttributes* attributes) { attributes->SpeedSet(speed); }, text));
    }

    std::shared_ptr<kelm::com::TtsProvider> m_provider;
};

// One "mode" line of the probe program, with the language already turned from hex into a number.
struct ProbeMode {
    std::string id;
    LANGID language;
    std::string tag;
    std::string name;
};

struct ProbeRun {
    int exitCode;
    std::string output;  // standard output
    std::string trace;   // standard error, with espeak-ng's own messages
};

// Runs the probe program with the environment assignments and arguments given (shell
// words), tracing to standard error.
ProbeRun Probe(const std::string& environment, const std::string& arguments = "")
{
    // Standard error goes to a file of its own, so that traces can't land among the mode lines.
    // The file is read before `dir` is destroyed at the return.
    TempDir dir;
    const std::string errors = dir.File("errors.txt");
    const auto result =
        RunCommand("(KELM_TRACE=1 " + environment + " " KELM_ESPEAK_PROBE " " + arguments + " 2>" + ShellQuote(errors) + ")");
    return {result.exitCode, result.output, kelm::testing::ReadFileBytes(errors)};
}

std::vector<ProbeMode> ParseProbe(const std::string& output)
{
    std::vector<ProbeMode> modes;
    for (const std::string& line : Split(output, '\n')) {
        const auto fields = Split(line, '\t');
        // Other lines, such as the "select" one, are passed over. A mode with an empty name is
        // too, because Split gives only four fields for it; the comparison of the counts then
        // shows it.
        if (fields.size() == 5 && fields[0] == "mode")
            modes.push_back({fields[1], static_cast<LANGID>(std::stoul(fields[2], nullptr, 16)), fields[3], fields[4]});
    }
    return modes;
}

TEST(EspeakModesTest, ModesAreEspeakNgsVoicesWithNameBasedIdsThatStayFromRunToRun)
{
    // Two separate processes, because ids that depended on anything within one run would still
    // agree inside a single process.
    const ProbeRun first = Probe("");
    const ProbeRun second = Probe("");
    ASSERT_EQ(first.exitCode, 0) << first.output << first.trace;
    EXPECT_EQ(first.output, second.output) << "two processes list the same modes with the same ids";
    const std::vector<ProbeMode> modes = ParseProbe(first.output);

    // espeak-ng's own list: "Pty Language Age/Gender VoiceName File Other", names with "_"
    // for blanks.
    const auto voices = RunCommand("espeak-ng --voices");
    ASSERT_EQ(voices.exitCode, 0);
    struct Voice {
        std::string tag, name;
    };
    std::map<std::string, Voice> byFile;
    std::string identifiers;
    for (const std::string& line : Split(voices.output, '\n')) {
        std::istringstream fields(line);
        std::string priority, tag, ageGender, name, file;
        // Reads the first five columns and ignores the rest. Lines that are too short and the
        // heading, which starts with "Pty", are left out.
        if (!(fields >> priority >> tag >> ageGender >> name >> file) || priority == "Pty") continue;
        byFile[file] = {tag, name};
        identifiers += " " + ShellQuote(file);
    }
    ASSERT_FALSE(byFile.empty());
    // The counts must agree because the loop below starts from the modes alone and would not
    // notice a voice that is missing from them.
    ASSERT_EQ(modes.size(), byFile.size());

    // Python's uuid5 of our namespace and each file identifier.
    const std::string script =
        "import sys, uuid\n"
        "space = uuid.UUID('" + kelm::com::GuidToString(kelm::com::kEspeakModeNamespace).substr(1, 36) + "')\n"
        "for name in sys.argv[1:]: print('{' + str(uuid.uuid5(space, name)).upper() + '}', name)\n";
    // GuidToString gives 38 characters with the braces, and substr(1, 36) takes them off for
    // Python. The script puts braces around its results and makes them upper case, so they can be
    // compared with the probe's ids as text.
    const auto uuids = RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + identifiers);
    ASSERT_EQ(uuids.exitCode, 0) << uuids.output;
    std::map<std::string, std::string> fileOfId;
    for (const std::string& line : Split(uuids.output, '\n')) {
        const auto fields = Split(line, ' ');
        if (fields.size() == 2) fileOfId[fields[0]] = fields[1];
    }

    for (const ProbeMode& mode : modes) {
        SCOPED_TRACE(mode.name);
        // Checked before the lookups below, because operator[] on a map would quietly add an empty
        // entry for an unknown id.
        ASSERT_EQ(fileOfId.count(mode.id), 1u) << mode.id << " is no uuid5 of a voice file";
        const Voice& voice = byFile[fileOfId[mode.id]];
        std::string underscored = mode.name;
        std::replace(underscored.begin(), underscored.end(), ' ', '_');
        EXPECT_EQ(underscored, voice.name);
        EXPECT_EQ(mode.tag, voice.tag);
    }

    // Languages, and the order: by language, the SUBLANG_DEFAULT form of each first, so
    // the rule of the default voice (the first mode of the user's primary language) picks
    // American English for an English user and Japanese for a Japanese one.
    const std::map<std::string, LANGID> languages = {{"en-us", 0x0409}, {"en-gb", 0x0809}, {"ja", 0x0411}, {"en-029", 0x2409}};
    for (const ProbeMode& mode : modes) {
        // Only the tags in the table are checked here; modes of other languages pass through
        // without a look.
        if (languages.count(mode.tag)) {
            EXPECT_EQ(mode.language, languages.at(mode.tag)) << mode.tag;
        }
    }
    // PRIMARYLANGID keeps the low ten bits: 0x0409 and 0x0809 both give 9. A British user
    // therefore gets the first English mode, the American one.
    const auto firstOf = [&](LANGID user) {
        for (const ProbeMode& mode : modes)
            if (PRIMARYLANGID(mode.language) == PRIMARYLANGID(user)) return mode.tag;
        return std::string();
    };
    EXPECT_EQ(firstOf(0x0409), "en-us");
    EXPECT_EQ(firstOf(0x0809), "en-us");
    EXPECT_EQ(firstOf(0x0411), "ja");
    // The English modes stay together, American ones first, then in espeak-ng's order.
    std::vector<std::string> english;
    for (const ProbeMode& mode : modes)
        if (PRIMARYLANGID(mode.language) == LANG_ENGLISH) english.push_back(mode.tag);
    // Must stop the test when it fails, since the next check reads four elements.
    ASSERT_GE(english.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(english.begin(), english.begin() + 4),
              (std::vector<std::string>{"en-us", "en-us-nyc", "en-029", "en-gb"}));
}

TEST(EspeakModesTest, MissingVoiceDataListsNoModesAndAVoiceThatWillNotLoadFailsSelect)
{
    TempDir dir;
    // The data path is an empty directory. The probe should still make its enumerator and end with
    // 0, listing nothing and leaving the reason in the trace.
    const ProbeRun empty = Probe("ESPEAK_DATA_PATH=" + ShellQuote(dir.Path()));
    EXPECT_EQ(empty.exitCode, 0) << empty.output << empty.trace;
    EXPECT_TRUE(ParseProbe(empty.output).empty()) << empty.output;
    EXPECT_NE(empty.trace.find("espeak-ng: cannot be set up"), std::string::npos) << empty.trace;

    // A copy of the data whose American English voice file goes away after listing.
    const std::string data = dir.File("data");
    // The lang directory is copied and everything else is linked. The probe deletes a file under
    // lang, and through a link that would delete it from the installed espeak-ng data. The two
    // dirname calls turn the path of phontab into the directory that holds espeak-ng-data.
    const auto made = RunCommand("set -e; src=$(dirname $(dirname $(find /usr/lib /usr/share -path '*espeak-ng-data/phontab' | head -1))); "
                                 "mkdir " + ShellQuote(data) + "; for f in \"$src\"/espeak-ng-data/*; do "
                                 "if [ \"$(basename \"$f\")\" = lang ]; then cp -r \"$f\" " + ShellQuote(data) + "/; "
                                 "else ln -s \"$f\" " + ShellQuote(data) + "/; fi; done");
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The probe lists the modes first, then removes the voice file, then selects. The mode is thus
    // known, but its voice can no longer be loaded.
    const ProbeRun broken = Probe("ESPEAK_DATA_PATH=" + ShellQuote(data), "--select " + ShellQuote(data + "/lang/gmw/en-US") + " " + kAmerican);
    EXPECT_FALSE(ParseProbe(broken.output).empty()) << broken.output;
    // 80004005 is E_FAIL.
    EXPECT_NE(broken.output.find("select\t80004005"), std::string::npos) << broken.output;
    EXPECT_NE(broken.trace.find("voice gmw/en-US does not load"), std::string::npos) << broken.trace;
}

TEST_F(EspeakSpeechTest, FileGetsTheSpeechEspeakNgWritesItself)
{
    struct Case {
        const char* voice;
        std::u16string text;  // goes in as UTF-16, reaches espeak-ng as UTF-8
    };
    // The Japanese text lies outside ASCII, so a wrong conversion to UTF-8 would change what is
    // spoken and with it the length.
    const Case cases[] = {{"gmw/en-US", u"hello"}, {"jpx/ja", u"\u3053\u3093\u306B\u3061\u306F"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voice);
        TempDir dir;
        TimedSink sink;
        IAudioFile* file = nullptr;
        const std::string path = dir.File("speech.wav");
        ITTSCentral* central = IntoFile(c.voice, path, sink, &file);
        ASSERT_NE(central, nullptr);
        ASSERT_EQ(Speak(central, c.text, sink), S_OK);
        sink.WaitFor("TextDataDone");
        // Comparing the whole list checks the order and also that each notice came exactly once.
        EXPECT_EQ(sink.Notices(), (std::vector<std::string>{"TextDataStarted", "AudioStart", "AudioStop", "TextDataDone"}));
        central->Release();
        ASSERT_EQ(file->Flush(), S_OK);
        file->Release();

        const auto format = RunCommand("soxi -r " + ShellQuote(path) + " && soxi -c " + ShellQuote(path) + " && soxi -b " + ShellQuote(path));
        ASSERT_EQ(format.exitCode, 0) << format.output;
        // The three soxi calls print one line each: rate, channels, bits.
        EXPECT_EQ(format.output, "22050\n1\n16\n");
        const double seconds = SoxiSeconds(path);
        // A floor of its own, so that two nearly empty files can't pass as alike.
        EXPECT_GT(seconds, 0.3);
        // No speed was set on the mode, so its default has to match 175 here.
        const double reference = ReferenceSeconds(dir, c.voice, 175, kelm::com::Utf16ToUtf8(c.text));
        EXPECT_NEAR(seconds, reference, 0.1 * reference);
    }
}

TEST_F(EspeakSpeechTest, SpeedsScaleAsEspeakNgsRatesAndResetTagPutsBackTheDefaults)
{
    TempDir dir;
    const std::u16string text = u"one two three four five six seven eight nine ten";
    const double slow = FileSeconds(dir, "slow.wav", 80, text);
    const double fast = FileSeconds(dir, "fast.wav", 450, text);
    // Rules out a division by zero and the -1 of a file that soxi refused.
    ASSERT_GT(fast, 0.0);
    const std::string utf8 = kelm::com::Utf16ToUtf8(text);
    // The ratio of espeak-ng's own two files is the measure, because speech need not shorten in
    // exact proportion to the rate (450 / 80 would be 5.6).
    const double expected = ReferenceSeconds(dir, kAmerican, 80, utf8) / ReferenceSeconds(dir, kAmerican, 450, utf8);
    EXPECT_NEAR(slow / fast, expected, 0.1 * expected);

    // A mode of its own keeps its own speed after another mode spoke slowly.
    const double standard = FileSeconds(dir, "standard.wav", 175, text);
    const double reference = ReferenceSeconds(dir, kAmerican, 175, utf8);
    EXPECT_NEAR(standard, reference, 0.1 * reference);

    // Out-of-range values clamp to espeak-ng's limits; "\rst\" puts back its defaults,
    // and the text after it is spoken with them.
    struct Read {
        // All zero at first, a state that matches neither expected result, so a getter that wrote
        // nothing would show.
        WORD pitch = 0;
        DWORD speed = 0, volume = 0;
        bool operator==(const Read&) const = default;
    };
    Read clamped, restored;
    const auto read = [](ITTSAttributes* attributes, Read* values) {
        attributes->PitchGet(&values->pitch);
        attributes->SpeedGet(&values->speed);
        attributes->VolumeGet(&values->volume);
    };
    const double afterReset = SoxiSeconds(SpeakToFile(
        dir, "reset.wav",
        [&](ITTSCentral* central, ITTSAttributes* attributes) {
            // Pitch and speed are far above their limits and should read back as 100 and 450. The
            // volume is in range and should come back unchanged.
            attributes->PitchSet(0xFFFF);
            attributes->SpeedSet(0xFFFFFFFFu);
            attributes->VolumeSet(0x10001000);
            read(attributes, &clamped);
            // Moves the speed away from its default again, so the 175 read after the tag has to
            // come from the tag.
            attributes->SpeedSet(0);
            EXPECT_EQ(central->Inject(reinterpret_cast<LPCWSTR>(u"\\rst\\")), S_OK);
            // Read right after Inject, before any text is spoken: the tag must have taken effect
            // by the time Inject returns.
            read(attributes, &restored);
        },
        text));
    // The second pair of parentheses is needed, because the macro would otherwise take the commas
    // inside the braces as separators of its arguments.
    EXPECT_TRUE((clamped == Read{100, 450, 0x10001000}));
    EXPECT_TRUE((restored == Read{50, 175, 0xFFFFFFFFu}));
    EXPECT_NEAR(afterReset, reference, 0.1 * reference);
}

TEST_F(EspeakSpeechTest, VolumeFollowsTheLouderChannel)
{
    TempDir dir;
    const auto rms = [&](DWORD volume) {
        // Each call writes over the same file; the amplitude is taken from it before the next
        // call.
        const std::string path = SpeakToFile(
            dir, "volume.wav", [&](ITTSCentral*, ITTSAttributes* attributes) { attributes->VolumeSet(volume); }, u"hello there");
        const auto stat = RunCommand("sox " + ShellQuote(path) + " -n stat");
        const size_t at = stat.output.find("RMS     amplitude:");
        // If sox printed no such line, the result is 0. The number follows the label of 18
        // characters, hence at + 18, and stod skips the blanks before it.
        EXPECT_NE(at, std::string::npos) << stat.output;
        return at == std::string::npos ? 0.0 : std::stod(stat.output.substr(at + 18));
    };
    const double full = rms(0xFFFFFFFFu);
    ASSERT_GT(full, 0.0);
    struct Case {
        DWORD volume;
        double share;  // of the full volume's RMS
    };
    // The low word is the left channel and the high word the right one. With one channel silent
    // the share follows the other: 0x0000FFFF stays at 1.0, and 0x00004000 gives 16384 / 65535,
    // about 0.25. With both at 0x8000 it is about 0.5.
    const Case cases[] = {{0x0000FFFFu, 1.0}, {0xFFFF0000u, 1.0}, {0x80008000u, 0.5}, {0x00004000u, 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        // The tolerance shrinks with the share: for 0.25 it is 0.0375 either way.
        EXPECT_NEAR(rms(c.volume) / full, c.share, 0.15 * c.share);
    }
}

TEST_F(EspeakSpeechTest, DevicePlaysTheTextInRealTimeAndAudioStopComesWhenItWasHeard)
{
    auto device = std::make_shared<kelm::platform::TestWaveDevice>();
    // Has to be set before the mode is made and speaks, so that the wave destination opens this
    // device.
    kelm::platform::SetWaveBackend(device);
    TimedSink sink;
    ITTSCentral* central = OnDevice(kAmerican, sink);
    ASSERT_NE(central, nullptr);
    ASSERT_EQ(Speak(central, kSentence, sink), S_OK);
    const auto started = sink.WaitFor("AudioStart");
    const auto stopped = sink.WaitFor("AudioStop");
    sink.WaitFor("TextDataDone");
    EXPECT_EQ(sink.Notices(), (std::vector<std::string>{"TextDataStarted", "AudioStart", "AudioStop", "TextDataDone"}));
    // Polled instead of checked once, because the close may come a little after TextDataDone.
    EXPECT_TRUE(WaitForCall(*device, "out0 close")) << "the device is closed when no text waits";
    central->Release();

    ASSERT_GE(device->OutputCount(), 1u);
    // Bytes to seconds: 16-bit mono at 22050 Hz takes 44100 bytes a second.
    const double heard = static_cast<double>(device->OutputBytes(0).size()) / (22050 * 2);
    TempDir dir;
    const double reference = ReferenceSeconds(dir, kAmerican, 175, kelm::com::Utf16ToUtf8(kSentence));
    EXPECT_NEAR(heard, reference, 0.1 * reference) << "the device got the whole text";
    // Not before it could have been heard; later only by what a loaded machine may add.
    const double elapsed = Seconds(stopped - started);
    EXPECT_GE(elapsed, 0.8 * heard) << "AudioStop came before the text was heard";
    EXPECT_LE(elapsed, 2 * heard + 2) << "AudioStop came long after the text was heard";
}

TEST_F(EspeakSpeechTest, AudioResetStopsShortAndLongTextsAlike)
{
    // One mebibyte of UTF-16, far more than can be played during the test. A reset that first
    // worked through the remaining text would miss the time bound.
    std::u16string megabyte;
    while (megabyte.size() * sizeof(char16_t) < (1u << 20)) megabyte += kSentence + u" ";
    const std::u16string* texts[] = {&kSentence, &megabyte};
    for (const std::u16string* text : texts) {
        SCOPED_TRACE(text->size());
        // A new device for each text, so that output 0 belongs to this round alone.
        auto device = std::make_shared<kelm::platform::TestWaveDevice>();
        kelm::platform::SetWaveBackend(device);
        TimedSink sink;
        ITTSCentral* central = OnDevice(kAmerican, sink);
        ASSERT_NE(central, nullptr);
        ASSERT_EQ(Speak(central, *text, sink), S_OK);
        sink.WaitFor("AudioStart");
        // Makes sure that sound is really playing when the reset comes. 22050 bytes are half a
        // second, and the wait ends after 60 seconds at the latest.
        ASSERT_TRUE(device->WaitForOutputBytes(0, 22050, 60'000)) << "half a second is heard";
        const auto reset = Clock::now();
        ASSERT_EQ(central->AudioReset(), S_OK);
        const auto stopped = sink.WaitFor("AudioStop");
        sink.WaitFor("TextDataDone");
        EXPECT_LT(Seconds(stopped - reset) * 1000, kResetBoundMs);
        EXPECT_EQ(sink.Notices(), (std::vector<std::string>{"TextDataStarted", "AudioStart", "AudioStop", "TextDataDone"}));
        central->Release();
        // The sentence lasts about 5 s.
        EXPECT_LT(device->OutputBytes(0).size(), 22050u * 2 * 3) << "the device got less than the whole text";
    }
}

TEST_F(EspeakSpeechTest, TextsOfTwoModesRunOneAfterTheOther)
{
    auto device = std::make_shared<kelm::platform::TestWaveDevice>();
    kelm::platform::SetWaveBackend(device);
    TimedSink english, japanese;
    ITTSCentral* first = OnDevice(kAmerican, english);
    ITTSCentral* second = OnDevice("jpx/ja", japanese);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(Speak(first, u"one two three", english), S_OK);
    ASSERT_EQ(Speak(second, u"\u3053\u3093\u306B\u3061\u306F", japanese), S_OK);
    struct Heard {
        Clock::time_point start, stop;
    };
    Heard heard[2];
    TimedSink* sinks[] = {&english, &japanese};
    for (int i = 0; i < 2; ++i) {
        // The elements of a braced list are evaluated from left to right, so the start is waited
        // for before the stop.
        heard[i] = {sinks[i]->WaitFor("AudioStart"), sinks[i]->WaitFor("AudioStop")};
        sinks[i]->WaitFor("TextDataDone");
    }
    first->Release();
    second->Release();
    // Either may come first; the other is heard only when it has (nearly) ended.
    if (heard[1].start < heard[0].start) std::swap(heard[0], heard[1]);
    // The second start may come a little early, up to a fifth of the first text's length: if the
    // first is heard from 0 to 1 s, the second may start from 0.8 s on.
    EXPECT_GE(Seconds(heard[1].start - heard[0].start), 0.8 * Seconds(heard[0].stop - heard[0].start))
        << "the texts overlap";
    // Each mode opened the device for itself, and each output got more than half a second of
    // sound.
    ASSERT_EQ(device->OutputCount(), 2u);
    EXPECT_GT(device->OutputBytes(0).size(), 22050u);
    EXPECT_GT(device->OutputBytes(1).size(), 22050u);
}

TEST_F(EspeakSpeechTest, DeviceFailingMidTextEndsItAndTheNextTextOpensTheDeviceAfresh)
{
    auto device = std::make_shared<kelm::platform::TestWaveDevice>();
    kelm::platform::SetWaveBackend(device);
    device->FailCall(kelm::platform::WaveCall::OutWrite, 3, MMSYSERR_NODRIVER);
    // Set up before the mode speaks, so that the message about the refused write is caught.
    kelm::platform::TraceCapture trace;
    // `failing` is registered with the mode and gets the audio notices of both texts; `next` is
    // handed over with the second text only.
    TimedSink failing, next;
    ITTSCentral* central = OnDevice(kAmerican, failing);
    ASSERT_NE(central, nullptr);
    ASSERT_EQ(Speak(central, kSentence, failing), S_OK);
    failing.WaitFor("TextDataDone");
    // A text cut off by the device still ends with the full set of notices, so a client waiting
    // for TextDataDone isn't left hanging.
    EXPECT_EQ(failing.Notices(), (std::vector<std::string>{"TextDataStarted", "AudioStart", "AudioStop", "TextDataDone"}));
    EXPECT_TRUE(trace.Contains("refused a piece"));

    ASSERT_EQ(Speak(central, u"hello", next), S_OK);
    next.WaitFor("TextDataDone");
    // The audio notices go to the registered sink, the text's own to the text's.
    EXPECT_EQ(next.Notices(), (std::vector<std::string>{"TextDataStarted", "TextDataDone"}));
    // The list holds both texts. No wait for the last AudioStop is needed, because it comes before
    // the TextDataDone that was already waited for.
    EXPECT_EQ(failing.Notices(), (std::vector<std::string>{"TextDataStarted", "AudioStart", "AudioStop", "TextDataDone",
                                                           "AudioStart", "AudioStop"}));
    central->Release();
    ASSERT_EQ(device->OutputCount(), 2u);
    // The first output stays below one second of audio, while the second needs more than 11025
    // bytes, a quarter of a second.
    EXPECT_LT(device->OutputBytes(0).size(), 22050u * 2) << "the failed text stopped";
    EXPECT_GT(device->OutputBytes(1).size(), 22050u / 2) << "the next text was heard";
}

TEST_F(EspeakSpeechTest, DeviceThatDoesNotOpenStillGivesTheNotices)
{
    // With this backend the device does not open. Select must still succeed, and the failure shows
    // only once a text is to be spoken.
    kelm::platform::SetWaveBackend(kelm::platform::MakeNullWaveBackend());
    kelm::platform::TraceCapture trace;
    TimedSink sink;
    ITTSCentral* central = OnDevice(kAmerican, sink);
    ASSERT_NE(central, nullptr);
    ASSERT_EQ(Speak(central, u"hello", sink), S_OK);
    sink.WaitFor("TextDataDone");
    // There is no AudioStart, since nothing was heard, but AudioStop and TextDataDone still come
    // and the text counts as finished.
    EXPECT_EQ(sink.Notices(), (std::vector<std::string>{"TextDataStarted", "AudioStop", "TextDataDone"}));
    EXPECT_TRUE(trace.Contains("does not open"));
    central->Release();
}

}  // namespace
