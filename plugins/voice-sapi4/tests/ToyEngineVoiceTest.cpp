// The voice modes on a registered engine that drives its destination itself (the toy
// engine of platform/com/tests/fixtures): listed before the built-in providers, speaking
// into a WAV file (soxi) and on the test wave device with its notices, and finding a rate
// the device plays when the device refuses the engine's own.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/TestWaveDevice.h"
#include "platform/com/TtsProvider.h"
#include "plugins/voice-sapi4/CTTSMode.h"
#include "VoiceTestSupport.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ScopedEnvironment;
using kelm::testing::ShellQuote;
using kelm::voicetest::LogLines;
using kelm::voicetest::TestRegistry;
using kelm::voicetest::ToyMode;

// Counts a text's notices and signals its end.
class TextSink final : public ITTSBufNotifySink, public ITTSNotifySink {
public:
    // Both events are auto-reset and start unsignalled: a successful wait uses up its signal, so
    // one sink serves several texts in turn without a reset between them.
    TextSink() : m_done(CreateEventA(nullptr, FALSE, FALSE, nullptr)), m_stopped(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~TextSink()
    {
        CloseHandle(m_done);
        CloseHandle(m_stopped);
    }
    // The sink lives on the test's stack, so the counts are constants and nobody frees it through
    // Release. As QueryInterface hands out nothing, callers pass a pointer already cast to the
    // interface they name.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE TextDataStarted(QWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TextDataDone(QWORD, DWORD) override
    {
        SetEvent(m_done);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AttribChanged(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AudioStart(QWORD) override { return Note("start"); }
    // The note is stored before the event is set, so a test woken by WaitStopped finds "stop" in
    // Notes().
    HRESULT STDMETHODCALLTYPE AudioStop(QWORD) override
    {
        Note("stop");
        SetEvent(m_stopped);
        return S_OK;
    }

    bool WaitDone() { return WaitForSingleObject(m_done, 30'000) == WAIT_OBJECT_0; }
    bool WaitStopped() { return WaitForSingleObject(m_stopped, 30'000) == WAIT_OBJECT_0; }
    // Returns a copy taken under the lock, so the test can compare it while notices may still be
    // arriving.
    std::vector<std::string> Notes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_notes;
    }

private:
    HRESULT Note(const char* note)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_notes.push_back(note);
        return S_OK;
    }
    HANDLE m_done;
    HANDLE m_stopped;
    std::mutex m_lock;
    std::vector<std::string> m_notes;
};

// Passes one text and asks for its buffer notices on `sink`. The size is in bytes and takes in the
// final NUL: "abcd" gives (4 + 1) * 2 = 10. The cast to ITTSBufNotifySink is needed because
// TextSink has two COM bases, and the pointer has to be the one the IID names.
HRESULT Speak(const CTTSMode& mode, const std::u16string& text, TextSink& sink)
{
    return mode.TextData(CHARSET_TEXT, 0, SDATA{const_cast<char16_t*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2)},
                         static_cast<ITTSBufNotifySink*>(&sink), IID_ITTSBufNotifySink);
}

class ToyEngineVoiceTest : public ::testing::Test {
protected:
    // An empty text means that the registration worked; on failure the assertion prints the text
    // returned.
    void SetUp() override { ASSERT_EQ("", kelm::voicetest::RegisterToyEngine(m_registry, KELM_REGSVR, KELM_TOY_ENGINE)); }
    void TearDown() override
    {
        // The provider choice outlives the test that made it, so it is made again from the
        // environment once the test's own KELM_TTS is gone. CoFreeUnusedLibraries then lets COM
        // unload an engine that no object uses.
        kelm::com::ChooseTtsProvidersFromEnvironment();
        CoFreeUnusedLibraries();
    }
    std::string LogPath() const { return m_registry.Dir().File("toy.log"); }

    // Has to stay above m_log, whose initializer calls LogPath() and so needs the registry's
    // folder to exist already.
    TestRegistry m_registry;
    ScopedEnvironment m_log{"KELM_TOY_ENGINE_LOG", LogPath().c_str()};
};

TEST_F(ToyEngineVoiceTest, TheEnginesModesComeBeforeTheProvidersAndSpeakIntoAWavFile)
{
    {
        // KELM_TTS is set for this block only, but the providers chosen from it stay until
        // TearDown.
        ScopedEnvironment espeak("KELM_TTS", "espeak");
        kelm::com::ChooseTtsProvidersFromEnvironment();
        std::vector<TTSMODEINFO> records;
        ASSERT_GE(CTTSMode::EnumModes(&records), 2);
        EXPECT_EQ("Toy low", kelm::com::Utf16ToUtf8(records[0].szModeName));
        EXPECT_EQ("Toy high", kelm::com::Utf16ToUtf8(records[1].szModeName));
        // The toy engine has two modes, so a record from index 2 on that carried its engine id
        // would be a duplicate or out of order.
        for (size_t i = 2; i < records.size(); ++i)
            EXPECT_FALSE(IsEqualGUID(records[0].gEngineID, records[i].gEngineID)) << "espeak-ng's, after the toy's";
    }

    const std::string wav = m_registry.Dir().File("toy.wav");
    IAudioFile* file = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_AudioDestFile, nullptr, CLSCTX_ALL, IID_IAudioFile, reinterpret_cast<void**>(&file)));
    ASSERT_EQ(S_OK, file->Set(kelm::com::Utf8ToUtf16(wav).c_str(), 0));
    std::unique_ptr<CTTSMode> mode = CTTSMode::CreateMode(ToyMode(0), file);
    ASSERT_TRUE(mode);
    TextSink sink;
    // Both texts go through one mode into one file, so the second has to be added after the first.
    // Waiting for TextDataDone keeps them apart.
    for (const std::u16string text : {u"abcd", u"ef"}) {
        ASSERT_EQ(S_OK, Speak(*mode, text, sink));
        ASSERT_TRUE(sink.WaitDone());
    }
    // The mode goes first, so that it no longer holds the destination while the file is flushed
    // and released; soxi reads the WAV only after that.
    mode.reset();
    ASSERT_EQ(S_OK, file->Flush());
    file->Release();
    // 100 ms a character at the low mode's 11025 Hz.
    for (const auto& [option, expected] : {std::pair{"-r", "11025\n"}, std::pair{"-s", "6612\n"}}) {
        // A character is 11025 / 10 = 1102 whole samples, and "abcd" and "ef" make six characters:
        // 6 * 1102 = 6612 samples.
        const auto soxi = RunCommand(std::string("soxi ") + option + " " + ShellQuote(wav));
        EXPECT_EQ(0, soxi.exitCode);
        EXPECT_EQ(expected, soxi.output) << option;
    }
}

TEST_F(ToyEngineVoiceTest, OnTheWaveDeviceEachTextStartsAndStopsOnceAndARefusedRateIsRenegotiated)
{
    auto device = std::make_shared<kelm::platform::TestWaveDevice>();
    device->SetClock(kelm::platform::TestClockMode::Accelerated, 50.0);
    // Has to come before CreateMode: the rate is settled while the mode opens, as the log checked
    // right after it shows, before a text is spoken.
    device->RefuseOutputRate(22050);
    kelm::platform::SetWaveBackend(device);

    // Without a destination object the mode speaks on the wave device, here the test backend set
    // above.
    std::unique_ptr<CTTSMode> mode = CTTSMode::CreateMode(ToyMode(1), nullptr);
    ASSERT_TRUE(mode);
    EXPECT_EQ((std::vector<std::string>{"WaveFormatSet 22050 refused", "WaveFormatSet 11025 taken"}),
              LogLines(LogPath(), "WaveFormatSet"));
    TextSink sink;
    DWORD key = 0;
    // AudioStart and AudioStop come through this registration, while TextDataDone comes through
    // the buffer sink given with each text; both end in the same object.
    ASSERT_EQ(S_OK, mode->Register(static_cast<ITTSNotifySink*>(&sink), IID_ITTSNotifySink, &key));
    for (const std::u16string text : {u"one", u"four"}) {
        ASSERT_EQ(S_OK, Speak(*mode, text, sink));
        ASSERT_TRUE(sink.WaitDone());
        // TextDataDone alone does not say that the sound has stopped. Waiting for the stop too
        // keeps the second text from joining the first one's playback, which could leave a single
        // start and stop for both.
        ASSERT_TRUE(sink.WaitStopped());
    }
    EXPECT_EQ((std::vector<std::string>{"start", "stop", "start", "stop"}), sink.Notes());
    // Summed over the outputs, so the total holds whether the device was opened once or once for
    // each text.
    size_t played = 0;
    for (size_t i = 0; i < device->OutputCount(); ++i) played += device->OutputBytes(i).size();
    // "one" and "four" make seven characters of 1102 samples, two bytes each: 7 * 1102 * 2 = 15428
    // bytes.
    EXPECT_EQ(7u * 1102 * 2, played) << "every sample at 11025 Hz, 16 bits";
    // The registration ends while both the mode and the sink exist, and the mode is gone before
    // the backend it plays on is taken away.
    EXPECT_EQ(S_OK, mode->UnRegister(key));
    mode.reset();
    kelm::platform::SetWaveBackend(nullptr);
}

}  // namespace
