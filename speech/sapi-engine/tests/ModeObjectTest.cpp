// The mode object: its creation and what makes it fail, the wave format it agrees, the
// attributes and their notices, the setting records in the engine's settings, the notify
// sinks' references, the queue's claimed and paused rules, Phoneme against quolib32, and
// the mouth animation.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ModeObjectTestSupport.h"
#include "platform/ByteCodec.h"
#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/Trace.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/com/TtsProvider.h"
#include "speech/driver/quodrv32.h"
#include "platform/ui/Window.h"
#include "speech/sapi-engine/PcmRender.h"
#include "speech/sapi-engine/TtsEngineEnum.h"
#include "speech/sapi-engine/VoiceModes.h"
#include "speech/testing/SpeechJudges.h"
#include "speech/textanalysis/quolib32.h"

namespace {

using kelm::platform::TraceCapture;
using kelm::velsapitest::LoggingSink;
using kelm::velsapitest::ModeTest;
using kelm::velsapitest::PumpUntil;
using kelm::velsapitest::RecordingAudio;
using kelm::velsapitest::WideData;

// GTEST_SKIP returns from the function it stands in, so this has to be a macro used directly in
// the test body; inside a helper it would leave only the helper. It comes first in a test, before
// anything that needs releasing.
#define NEED_DATA()                                                             \
    if (!HaveData()) GTEST_SKIP() << "the build made no dictionaries for the engine"

// The matching lines keep their order, so a test can compare a whole sequence or take the last
// one.
std::vector<std::string> Matching(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<std::string> matching;
    for (const std::string& line : lines)
        if (line.starts_with(prefix)) matching.push_back(line);
    return matching;
}

TEST_F(ModeTest, CreationFailsWithoutDictionariesAndAsksNobody)
{
    // The module's own folder is replaced by one without dictionaries, and the user's value below
    // names a folder that does not exist, so neither place can supply them.
    kelm::velsapi::SetEngineFolderForTesting(m_dir.Path());  // no dictionaries there
    WriteValue("\x8E\xAB\x8F\x91\x83\x70\x83\x58", m_dir.Path() + "/nowhere");  // 辞書パス of the user
    TraceCapture trace;
    EXPECT_EQ(E_FAIL, Open(0));
    EXPECT_EQ(nullptr, m_central);
    EXPECT_TRUE(trace.Contains("no dictionary folder opens")) << "traced";
    EXPECT_TRUE(trace.MessageBoxes().empty()) << "no box, no folder chooser";
    // The one reference left is the test's own. A failed creation has to release whatever it had
    // already taken from the destination.
    EXPECT_EQ(1u, m_audio.References()) << "the destination is given back";
    // Unregistering must fail because the class is already gone. Were a window still open, the
    // call would fail as well but with another error, which is why the error code is checked too.
    EXPECT_FALSE(UnregisterClassA("VelloraTTSSAPIWndClass", nullptr));
    EXPECT_EQ(ERROR_CLASS_DOES_NOT_EXIST, GetLastError()) << "no engine window is left";
}

TEST_F(ModeTest, SelectGivesTheCreationsOwnFailure)
{
    NEED_DATA();
    ITTSEnumW* list = nullptr;
    ASSERT_EQ(S_OK, kelm::velsapi::CreateEngineEnum(IID_ITTSEnumW, reinterpret_cast<void**>(&list)));
    // Both the driver's rate and its half must be refused, since mode 0 falls back to 5512 when
    // 11025 is turned down.
    m_audio.refused = {11025, 5512};
    ITTSCentralW* central = nullptr;
    EXPECT_EQ(AUDERR_WAVEFORMATNOTSUPPORTED, list->Select(kelm::velsapi::ModeId(0), &central, static_cast<IAudio*>(&m_audio)));
    EXPECT_EQ(nullptr, central);
    m_audio.refused.clear();
    m_audio.withoutDest = true;
    // Select passes on the reason the creation failed, so a destination lacking an interface can
    // be told from one that takes no format.
    EXPECT_EQ(E_NOINTERFACE, list->Select(kelm::velsapi::ModeId(0), &central, static_cast<IAudio*>(&m_audio)));
    m_audio.withoutDest = false;
    ITTSCentralA* ansi = nullptr;
    ITTSEnumA* listA = nullptr;
    ASSERT_EQ(S_OK, list->QueryInterface(IID_ITTSEnumA, reinterpret_cast<void**>(&listA)));
    // ModeId counts from zero in the order of the enumerator, so 4 is the fifth record, Robot
    // male.
    ASSERT_EQ(S_OK, listA->Select(kelm::velsapi::ModeId(4), &ansi, static_cast<IAudio*>(&m_audio)));
    TTSMODEINFOA record{};
    ASSERT_EQ(S_OK, ansi->ModeGet(&record));
    EXPECT_STREQ("Robot male", record.szModeName);
    ansi->Release();
    listA->Release();
    list->Release();
    // Two failed selections and one released mode must leave no reference on the destination.
    EXPECT_EQ(1u, m_audio.References());
}

TEST_F(ModeTest, TheDictionaryFolderIsTheModulesElseTheUsersElseTheMachinesWhichIsThenSaved)
{
    NEED_DATA();
    const std::string dictPath = "\x8E\xAB\x8F\x91\x83\x70\x83\x58";
    // The module's folder is tried first, so it has to be one without dictionaries before the
    // user's setting comes into play.
    kelm::velsapi::SetEngineFolderForTesting(m_dir.Path());
    // The user's folder.
    WriteValue(dictPath.c_str(), DataFolder());
    ASSERT_EQ(S_OK, Open(0));
    Close();
    // The machine's, saved as the user's.
    HKEY user = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Marbeck\\Vellora\\VELLORA", 0, KEY_ALL_ACCESS, &user));
    // The user's value must go before the second opening, or it would be found before the
    // machine's and the fallback would not run.
    RegDeleteValueA(user, dictPath.c_str());
    RegCloseKey(user);
    HKEY machine = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Marbeck\\Vellora", 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &machine, nullptr));
    const std::string folder = DataFolder();
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(machine, dictPath.c_str(), 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(folder.c_str()), static_cast<DWORD>(folder.size() + 1)));
    RegCloseKey(machine);
    ASSERT_EQ(S_OK, Open(1));
    Close();
    // The folder found through the machine's key has been written into the user's settings, so a
    // later opening finds it there.
    EXPECT_EQ(folder, ReadValue(dictPath.c_str()));
    // The default passed is 0, so a result of 1 can only come from a stored value.
    EXPECT_EQ(1, OnseiGetRegiInt("VelloraOCX", 0));
}

TEST_F(ModeTest, TheFormatAgreedIsTheOneDelivered)
{
    NEED_DATA();
    struct Case {
        size_t mode;
        std::set<DWORD> refused;
        HRESULT result;
        std::vector<std::string> offers;  // rate, bits, bytes a second, block align
        DWORD rate;
        bool halving;
        bool downSampling;
    };
    // Each offer is checked in full: 5512 is half of 11025 rounded down, and 16-bit mono makes 2
    // bytes a block and 5512 x 2 = 11024 bytes a second. The telephone modes 6 and 7 offer 8000
    // alone, so one refusal ends mode 7, while mode 2 fails only after its second offer.
    const Case cases[] = {
        {0, {}, S_OK, {"WaveFormatSet 11025 16 22050 2"}, 11025, false, false},
        {1, {11025}, S_OK, {"WaveFormatSet 11025 16 22050 2", "WaveFormatSet 5512 16 11024 2"}, 5512, true, false},
        {6, {}, S_OK, {"WaveFormatSet 8000 16 16000 2"}, 8000, false, true},
        {7, {8000}, AUDERR_WAVEFORMATNOTSUPPORTED, {"WaveFormatSet 8000 16 16000 2"}, 0, false, true},
        {2, {11025, 5512}, AUDERR_WAVEFORMATNOTSUPPORTED,
         {"WaveFormatSet 11025 16 22050 2", "WaveFormatSet 5512 16 11024 2"}, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        m_audio.refused = c.refused;
        // The calls of the case before are dropped, so the offers compared below belong to this
        // opening only.
        m_audio.ClearCalls();
        TraceCapture trace;
        ASSERT_EQ(c.result, Open(c.mode));
        EXPECT_EQ(c.offers, Matching(m_audio.Calls(), "WaveFormatSet"));
        // A failed opening leaves no mode to close; what counts is that the reason is traced and
        // the destination released.
        if (FAILED(c.result)) {
            EXPECT_TRUE(trace.Contains("takes no format"));
            EXPECT_EQ(1u, m_audio.References());
            continue;
        }
        Close();
    }
}

TEST_F(ModeTest, AttributesKeepTheirRangesAndEnds)
{
    NEED_DATA();
    ASSERT_EQ(S_OK, Open(0));
    auto* wide = As<ITTSAttributesW>(IID_ITTSAttributesW);
    auto* ansi = As<ITTSAttributesA>(IID_ITTSAttributesA);
    ASSERT_TRUE(wide && ansi);
    WORD pitch = 0;
    DWORD value = 0;
    EXPECT_EQ(S_OK, wide->PitchGet(&pitch));
    EXPECT_EQ(110, pitch) << "record 2,6,0,7: 50 + 30 x 2";
    EXPECT_EQ(S_OK, wide->SpeedGet(&value));
    // The speed comes from the second field of the record in the same way as the pitch from the
    // first: 60 + 20 x 6 = 180.
    EXPECT_EQ(180u, value);
    EXPECT_EQ(S_OK, wide->VolumeGet(&value));
    EXPECT_EQ(7u * 0x199A199Au, value);
    EXPECT_EQ(S_OK, wide->RealTimeGet(&value));
    EXPECT_EQ(0xFFFFFFFFu, value);

    struct PitchCase {
        WORD set;
        HRESULT result;
        WORD stored;
    };
    // Zero picks the lowest pitch and 0xFFFF the highest, while 49 and 201 are refused and leave
    // the value alone. The stored column follows from the case before: 200 survives both refusals
    // because 0xFFFF set it, so the order of the cases matters.
    for (const PitchCase& c : {PitchCase{0, S_OK, 50}, PitchCase{0xFFFF, S_OK, 200}, PitchCase{49, E_UNEXPECTED, 200},
                               PitchCase{201, E_UNEXPECTED, 200}, PitchCase{120, S_OK, 120}}) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(c.result, ansi->PitchSet(c.set));
        EXPECT_EQ(S_OK, ansi->PitchGet(&pitch));
        EXPECT_EQ(c.stored, pitch);
    }
    struct SpeedCase {
        DWORD set;
        HRESULT result;
        DWORD stored;
    };
    // Speed follows the same rule between 60 and 260, with 0 and 0xFFFFFFFF as the names of its
    // two ends.
    for (const SpeedCase& c : {SpeedCase{0, S_OK, 60}, SpeedCase{0xFFFFFFFFu, S_OK, 260}, SpeedCase{261, E_UNEXPECTED, 260},
                               SpeedCase{59, E_UNEXPECTED, 260}, SpeedCase{200, S_OK, 200}}) {
        SCOPED_TRACE(c.set);
        EXPECT_EQ(c.result, wide->SpeedSet(c.set));
        EXPECT_EQ(S_OK, wide->SpeedGet(&value));
        EXPECT_EQ(c.stored, value);
    }
    // A value whose high word is zero is taken for both channels, so 0x8000 is stored as
    // 0x80008000. A value with its own high word is kept as it is, and zero stays zero.
    for (const auto& [set, stored] : {std::pair<DWORD, DWORD>{0x8000, 0x80008000u}, {0x12345678, 0x12345678}, {0, 0}}) {
        EXPECT_EQ(S_OK, wide->VolumeSet(set));
        EXPECT_EQ(S_OK, wide->VolumeGet(&value));
        EXPECT_EQ(stored, value);
    }
    EXPECT_EQ(E_INVALIDARG, wide->PitchGet(nullptr));
    EXPECT_EQ(E_INVALIDARG, ansi->SpeedGet(nullptr));
    EXPECT_EQ(E_INVALIDARG, wide->VolumeGet(nullptr));
}

TEST_F(ModeTest, AnAttributeChangeReachesTheSinksAndItsRecordAndOutlivesTheObject)
{
    NEED_DATA();
    ASSERT_EQ(S_OK, Open(3));
    LoggingSink sink;
    DWORD wideKey = 0;
    DWORD ansiKey = 0;
    // The wide and the ANSI sink are both registered, so each change below must be logged twice.
    ASSERT_EQ(S_OK, m_central->Register(sink.Wide(), IID_ITTSNotifySinkW, &wideKey));
    ASSERT_EQ(S_OK, m_central->Register(sink.Ansi(), IID_ITTSNotifySinkA, &ansiKey));
    auto* attributes = As<ITTSAttributesW>(IID_ITTSAttributesW);
    // The three values sit exactly on steps of the record: 140 = 50 + 30 x 3, 240 = 60 + 20 x 9,
    // and 6554 x 4 is volume step 4. They come back below as the fields 3, 9 and 4.
    ASSERT_EQ(S_OK, attributes->PitchSet(140));
    ASSERT_EQ(S_OK, attributes->SpeedSet(240));
    ASSERT_EQ(S_OK, attributes->VolumeSet(6554 * 4));
    // No messages are pumped between the sets and this check, so the notices have to arrive while
    // the set calls run.
    EXPECT_EQ((std::vector<std::string>{"AttribChanged 1", "AttribChanged 1", "AttribChanged 2", "AttribChanged 2",
                                        "AttribChanged 3", "AttribChanged 3"}),
              sink.Lines());
    // The stored record is read only after the object is closed, and then the new object below has
    // to start from it.
    Close();
    EXPECT_EQ("3,9,0,4,0,0,1,0,0,0,0,0,0", ReadValue("SAPI3"));
    EXPECT_EQ("2,6,0,7,0,0,1,0,0,0,0,0,0", ReadValue("SAPI0")) << "the other voices written back as they were";

    ASSERT_EQ(S_OK, Open(3));
    WORD pitch = 0;
    DWORD speed = 0;
    ASSERT_EQ(S_OK, As<ITTSAttributesW>(IID_ITTSAttributesW)->PitchGet(&pitch));
    ASSERT_EQ(S_OK, As<ITTSAttributesW>(IID_ITTSAttributesW)->SpeedGet(&speed));
    EXPECT_EQ(140, pitch);
    EXPECT_EQ(240u, speed);
}

TEST_F(ModeTest, StoredRecordsAreReadAsStoredUpToTheirFirstBadField)
{
    NEED_DATA();
    struct Case {
        const char* stored;
        const char* read;  // as written back
        WORD pitch;
        DWORD speed;
    };
    // Reading stops at the first field that is no number, and the rest keep their defaults: 3,x,5
    // gives pitch field 3, then 6,0,7 and so on, and the 5 is not used. A short or empty record is
    // filled up likewise, and a fourteenth field is dropped. The first row gives pitch 50 + 30 x 4
    // = 170 and speed 60 + 20 x 9 = 240.
    const Case cases[] = {
        // What the General dialog stores stays: nothing is forced back to 2, 6, 7, 0.
        {"4,9,1,10,1,2,0,0,0,0,0,0,0", "4,9,1,10,1,2,0,0,0,0,0,0,0", 170, 240},
        {"3,x,5", "3,6,0,7,0,0,1,0,0,0,0,0,0", 140, 180},
        {"1,2", "1,2,0,7,0,0,1,0,0,0,0,0,0", 80, 100},
        {"", "2,6,0,7,0,0,1,0,0,0,0,0,0", 110, 180},
        {"0,0,0,0,0,0,0,0,0,0,0,0,0,99", "0,0,0,0,0,0,0,0,0,0,0,0,0", 50, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // The record has to be in place before the opening, because the attributes are taken from
        // it there.
        WriteValue("SAPI5", c.stored);
        ASSERT_EQ(S_OK, Open(5));
        WORD pitch = 0;
        DWORD speed = 0;
        ASSERT_EQ(S_OK, As<ITTSAttributesW>(IID_ITTSAttributesW)->PitchGet(&pitch));
        ASSERT_EQ(S_OK, As<ITTSAttributesW>(IID_ITTSAttributesW)->SpeedGet(&speed));
        EXPECT_EQ(c.pitch, pitch);
        EXPECT_EQ(c.speed, speed);
        Close();
        // Closing writes the record back in its full thirteen fields, which shows what was read
        // even for fields that have no getter here.
        EXPECT_EQ(c.read, ReadValue("SAPI5"));
    }
}

TEST_F(ModeTest, RegisteredSinksAreHeldOnceAndGivenBack)
{
    NEED_DATA();
    ASSERT_EQ(S_OK, Open(0));
    LoggingSink first;
    LoggingSink second;
    DWORD key1 = 0;
    DWORD key2 = 0;
    EXPECT_EQ(E_INVALIDARG, m_central->Register(nullptr, IID_ITTSNotifySinkW, &key1));
    EXPECT_EQ(E_INVALIDARG, m_central->Register(first.Wide(), IID_ITTSNotifySinkW, nullptr));
    // The object does offer notices, but this interface id names the sink for a single text, which
    // Register does not accept.
    EXPECT_EQ(E_NOINTERFACE, m_central->Register(first.Wide(), IID_ITTSBufNotifySinkW, &key1));
    ASSERT_EQ(S_OK, m_central->Register(first.Wide(), IID_ITTSNotifySinkW, &key1));
    ASSERT_EQ(S_OK, As<ITTSCentralA>(IID_ITTSCentralA)->Register(second.Ansi(), IID_ITTSNotifySinkA, &key2));
    EXPECT_NE(key1, key2);
    // One reference is the test's and one the object's. A second one taken for the same
    // registration would show as 3.
    EXPECT_EQ(2u, first.References());
    EXPECT_EQ(2u, second.References());
    EXPECT_EQ(S_OK, m_central->UnRegister(key1));
    // A key is good for one removal. Using it again, or passing 0, must fail without releasing a
    // sink a second time.
    EXPECT_EQ(TTSERR_INVALIDKEY, m_central->UnRegister(key1));
    EXPECT_EQ(TTSERR_INVALIDKEY, m_central->UnRegister(0));
    EXPECT_EQ(1u, first.References());
    Close();
    EXPECT_EQ(1u, second.References()) << "a sink still registered goes with the object";
    EXPECT_EQ(1u, m_audio.References());
    // The last thing the destination is told is to forget the engine's sink; otherwise it could
    // call into an object that is gone.
    EXPECT_EQ("PassNotify null", Matching(m_audio.Calls(), "PassNotify").back());
}

// Marks the first queued text started at each Start and tells what it was asked.
class LoggingWorker final : public kelm::velsapi::IModeWorker {
public:
    explicit LoggingWorker(kelm::velsapi::TtsModeObject& mode) : m_mode(mode) {}
    // Every Start marks the front of the queue, not the text just added. With two texts queued the
    // first is marked twice and the second never, which the reset test relies on.
    void Start() override
    {
        s_calls.push_back("Start");
        // The queue belongs to the mode object, so it is touched only under its lock. The mutex is
        // not recursive, so whoever calls Start must not be holding it.
        const std::lock_guard<std::mutex> guard(m_mode.QueueLock());
        if (!m_mode.Queue().empty()) m_mode.Queue().front().started = true;
    }
    void Pause() override { s_calls.push_back("Pause"); }
    bool Reset() override
    {
        s_calls.push_back("Reset");
        return false;
    }
    void Resume() override { s_calls.push_back("Resume"); }
    void Stop() override { s_calls.push_back("Stop"); }
    static std::unique_ptr<kelm::velsapi::IModeWorker> Make(kelm::velsapi::TtsModeObject& mode)
    {
        return std::make_unique<LoggingWorker>(mode);
    }
    // The list is static because the mode object creates and destroys the worker itself: the Stop
    // made during Close is read when the worker is gone. A test has to clear the list before using
    // it.
    static inline std::vector<std::string> s_calls;

private:
    // The worker only refers to the mode and does not own it, so it must end before the mode does.
    kelm::velsapi::TtsModeObject& m_mode;
};

TEST_F(ModeTest, TextsQueueUnderTheClaimedAndPausedRules)
{
    NEED_DATA();
    kelm::velsapi::SetWorkerFactory(LoggingWorker::Make);
    LoggingWorker::s_calls.clear();
    // The result is kept and checked only after the factory is put back, since a failing ASSERT
    // here would leave this worker to the tests that follow.
    const HRESULT opened = Open(0);
    kelm::velsapi::SetWorkerFactory(nullptr);
    ASSERT_EQ(S_OK, opened);
    LoggingSink sink;
    const std::u16string text = u"東京です。";
    const IID sinkIid = IID_ITTSBufNotifySinkW;

    EXPECT_EQ(TTSERR_INVALIDCHAR, m_central->TextData(CHARSET_IPAPHONETIC, 0, WideData(text), sink.Buffer(), sinkIid));
    EXPECT_EQ(E_NOINTERFACE, m_central->TextData(CHARSET_TEXT, 0, WideData(text), sink.Buffer(), IID_ITTSNotifySinkW));
    // The size claims four bytes while the pointer is null, so a check of the size alone would not
    // catch it.
    EXPECT_EQ(E_INVALIDARG, m_central->TextData(CHARSET_TEXT, 0, SDATA{nullptr, 4}, sink.Buffer(), sinkIid));
    EXPECT_EQ(1u, sink.References()) << "nothing refused is held";

    m_audio.ClearCalls();
    ASSERT_EQ(S_OK, m_central->TextData(CHARSET_TEXT, 0, WideData(text), sink.Buffer(), sinkIid));
    // The first text makes the engine claim the destination and then start it. One of the refused
    // texts doing so would have left a claim behind.
    EXPECT_EQ((std::vector<std::string>{"Claim", "Start"}), m_audio.Calls());
    ASSERT_EQ(S_OK, m_central->AudioPause());
    EXPECT_EQ(TTSERR_ALREADYPAUSED, m_central->AudioPause());
    // A text given while paused is accepted and queued, and the worker is told, but the
    // destination is neither claimed nor started until the resume.
    ASSERT_EQ(S_OK, m_central->TextData(CHARSET_ENGINEPHONETIC, 0, WideData(u"ｺﾝﾆﾁﾜ"), sink.Buffer(), sinkIid));
    EXPECT_EQ(3u, sink.References()) << "one reference a queued text";
    ASSERT_EQ(S_OK, m_central->AudioResume());
    EXPECT_EQ(TTSERR_NOTPAUSED, m_central->AudioResume());
    // Pausing gives the destination up entirely, with Stop before UnClaim, so the resume has to
    // claim it again before starting it.
    EXPECT_EQ((std::vector<std::string>{"Claim", "Start", "Stop", "UnClaim", "Claim", "Start"}), m_audio.Calls());

    ASSERT_EQ(S_OK, m_central->AudioReset());
    // The first text was started by the worker, the second never was.
    QWORD total = 0;
    m_audio.TotalGet(&total);
    // Only the started text is reported, with the destination's total as its position and 1 as its
    // flag. The second text is dropped without a notice, though its sink reference is released
    // too.
    EXPECT_EQ((std::vector<std::string>{"TextDataDone " + std::to_string(total) + " 1"}), sink.Lines());
    EXPECT_EQ(1u, sink.References());
    EXPECT_EQ((std::vector<std::string>{"Start", "Pause", "Start", "Resume", "Reset"}), LoggingWorker::s_calls);
    Close();
    EXPECT_EQ("Stop", LoggingWorker::s_calls.back()) << "the worker ends before the object";
}

TEST_F(ModeTest, PhonemeGivesQuolibsReadingInTheCallersForm)
{
    NEED_DATA();
    ASSERT_EQ(S_OK, Open(1));
    const std::u16string text = u"東京の天気は晴れです。";
    const std::string cp932 = kelm::platform::Utf8ToCp932(kelm::com::Utf16ToUtf8(text));
    std::string expected;
    // The expected reading is built from quolib32 directly, piece by piece. VMConvert returns how
    // many bytes it used, and a result of zero or less moves on by one byte, so the loop must end.
    for (size_t at = 0; at < cp932.size();) {
        char out[256] = {};
        const int used = VMConvert(cp932.c_str() + at, out);
        expected += out;
        at += used > 0 ? used : 1;
    }
    // Two empty readings would compare equal, so an empty one ends the test here.
    ASSERT_FALSE(expected.empty());

    SDATA wide{};
    ASSERT_EQ(S_OK, m_central->Phoneme(CHARSET_ENGINEPHONETIC, 0, WideData(text), &wide));
    const std::u16string wideReading(static_cast<const char16_t*>(wide.pData));
    EXPECT_EQ(kelm::platform::Cp932ToUtf8(expected), kelm::com::Utf16ToUtf8(wideReading));
    // The size is in bytes, so the terminator adds two here and one in the ANSI form below.
    EXPECT_EQ((wideReading.size() + 1) * 2, wide.dwSize) << "the terminator counted";
    // The result's memory comes from the COM task allocator and passes to the caller, who has to
    // free it.
    CoTaskMemFree(wide.pData);

    auto* ansi = As<ITTSCentralA>(IID_ITTSCentralA);
    SDATA narrow{};
    const std::string tagged = "\\Spd=200\\" + cp932;
    ASSERT_EQ(S_OK, ansi->Phoneme(CHARSET_ENGINEPHONETIC, 1, SDATA{const_cast<char*>(tagged.c_str()),
                                                                    static_cast<DWORD>(tagged.size() + 1)}, &narrow));
    EXPECT_EQ(expected, std::string(static_cast<const char*>(narrow.pData))) << "flag 1 takes the tags out";
    EXPECT_EQ(expected.size() + 1, narrow.dwSize);
    CoTaskMemFree(narrow.pData);

    SDATA out{};
    // Valid but unsupported requests, a text result or flag 2, give E_NOTIMPL, whereas 7 is no
    // character set at all and gives TTSERR_INVALIDCHAR.
    EXPECT_EQ(E_NOTIMPL, m_central->Phoneme(CHARSET_TEXT, 0, WideData(text), &out));
    EXPECT_EQ(E_NOTIMPL, m_central->Phoneme(CHARSET_ENGINEPHONETIC, 2, WideData(text), &out));
    EXPECT_EQ(TTSERR_INVALIDCHAR, m_central->Phoneme(static_cast<VOICECHARSET>(7), 0, WideData(text), &out));
    EXPECT_EQ(E_INVALIDARG, m_central->Phoneme(CHARSET_ENGINEPHONETIC, 0, WideData(text), nullptr));
}

TEST_F(ModeTest, InjectRunsTagsAtOnceAndRefusesText)
{
    NEED_DATA();
    ASSERT_EQ(S_OK, Open(0));
    // Spaces around tags are allowed, and the unknown Xyz tag is passed over without failing the
    // call. The two backslashes between Pit and Xyz close one tag and open the next.
    EXPECT_EQ(S_OK, m_central->Inject(u" \\Spd=200\\ \\Pit=80\\\\Xyz=1\\"));
    auto* attributes = As<ITTSAttributesW>(IID_ITTSAttributesW);
    WORD pitch = 0;
    DWORD speed = 0;
    attributes->PitchGet(&pitch);
    attributes->SpeedGet(&speed);
    EXPECT_EQ(80, pitch);
    EXPECT_EQ(200u, speed);
    EXPECT_EQ(TTSERR_INVALIDCHAR, m_central->Inject(u"\\Spd=100\\abc"));
    // A doubled backslash with no tag around it stands for text, and Inject refuses text.
    EXPECT_EQ(TTSERR_INVALIDCHAR, m_central->Inject(u"\\\\"));
    EXPECT_EQ(E_INVALIDARG, m_central->Inject(u""));
    EXPECT_EQ(E_INVALIDARG, m_central->Inject(nullptr));
    // The speed was 200 from the first call, so 180 shows that the reset tag brings back the value
    // the mode was opened with.
    EXPECT_EQ(S_OK, As<ITTSCentralA>(IID_ITTSCentralA)->Inject("\\Rst\\"));
    attributes->SpeedGet(&speed);
    EXPECT_EQ(180u, speed);
}

TEST_F(ModeTest, ModeGetPositionsAndTimeComeFromTheRecordAndTheDestination)
{
    NEED_DATA();
    ASSERT_EQ(S_OK, Open(7));
    TTSMODEINFOW wide{};
    ASSERT_EQ(S_OK, m_central->ModeGet(&wide));
    // The bytes are compared as a whole, so every field must come from the record, not just the
    // names.
    EXPECT_EQ(0, std::memcmp(&wide, &kelm::velsapi::ModeRecordW(7), sizeof(wide)));
    TTSMODEINFOA ansi{};
    ASSERT_EQ(S_OK, As<ITTSCentralA>(IID_ITTSCentralA)->ModeGet(&ansi));
    EXPECT_STREQ("Telephone female", ansi.szModeName);
    EXPECT_EQ(E_INVALIDARG, m_central->ModeGet(nullptr));
    m_audio.position = 1234;
    QWORD position = 0;
    ASSERT_EQ(S_OK, m_central->PosnGet(&position));
    EXPECT_EQ(1234u, position);
    FILETIME time{};
    ASSERT_EQ(S_OK, m_central->ToFileTime(&position, &time));
    // The test destination puts the position into the time as it stands. Finding 1234 there shows
    // that the conversion was left to the destination.
    EXPECT_EQ(1234u, time.dwLowDateTime);
    EXPECT_EQ(E_INVALIDARG, m_central->PosnGet(nullptr));
    EXPECT_EQ(E_INVALIDARG, m_central->ToFileTime(&position, nullptr));
}

TEST(MouthTimerTest, ThePeriodFollowsTheSpeed)
{
    // The period moves in steps, as 61 still gives 460 and 81 drops to 420. It is no straight line
    // either: from 60 to 180 it falls by 200 ms, and over the shorter way from 180 to 260 by 160
    // ms.
    for (const auto& [speed, ms] : {std::pair<DWORD, DWORD>{180, 260}, {60, 460}, {260, 100}, {61, 460}, {81, 420}})
        EXPECT_EQ(ms, kelm::velsapi::MouthTimerMs(speed)) << speed;
}

TEST_F(ModeTest, TheDestinationsStartAndStopReachTheSinksWithTheMouth)
{
    NEED_DATA();
    ASSERT_EQ(S_OK, Open(0));
    LoggingSink sink;
    DWORD key = 0;
    ASSERT_EQ(S_OK, m_central->Register(sink.Wide(), IID_ITTSNotifySinkW, &key));
    IAudioDestNotifySink* notify = m_audio.Sink();
    ASSERT_NE(nullptr, notify);
    m_audio.position = 40;
    // The destination calls from a thread of its own.
    std::thread([notify] { notify->AudioStart(); }).join();
    // The call came from another thread, and the notices reach the sink while this thread pumps
    // its messages, so waiting without pumping would not do.
    ASSERT_TRUE(PumpUntil([&] { return !sink.Lines("Visual").empty(); })) << "a mouth frame every 260 ms";
    EXPECT_EQ("AudioStart 40", sink.Lines().front());
    // Only the mouth's first letter is compared; the values after it are left open.
    EXPECT_EQ("Visual d", sink.Lines("Visual").front().substr(0, 8)) << "phase 1 first";
    std::thread([notify] { notify->AudioStop(IANSRSN_NODATA); }).join();
    ASSERT_TRUE(PumpUntil([&] { return !sink.Lines("AudioStop").empty(); }));
    const std::vector<std::string> lines = sink.Lines();
    EXPECT_EQ("AudioStop 40", lines.back());
    // The closing frame comes directly before AudioStop, so a client that stops drawing at that
    // notice is left with a shut mouth.
    EXPECT_EQ("Visual m 0 2 W", lines[lines.size() - 2]) << "the mouth closes last";
    std::thread([notify] { notify->FreeSpace(777, FALSE); }).join();
    EXPECT_EQ(S_OK, m_central->UnRegister(key));
}

// The format the test wave device agrees to when it refuses the driver's rate, and what
// the renderer makes of it: the same speech, at the rate declared.
TEST_F(ModeTest, AHalfRateAndTheTelephoneRateCarryTheSameSpeech)
{
    NEED_DATA();
    auto device = std::make_shared<kelm::platform::TestWaveDevice>();
    // Refusing only the driver's own rate leaves the half rate as the one way for mode 0 to open.
    device->RefuseOutputRate(11025);
    kelm::platform::SetWaveBackend(device);
    const auto agreedRate = [&](size_t mode) -> DWORD {
        IAudio* destination = nullptr;
        // The lambda returns a value, which ASSERT does not allow, so failures are recorded with
        // EXPECT and show as a rate of 0.
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_MMAudioDest, nullptr, CLSCTX_ALL, IID_IAudio,
                                         reinterpret_cast<void**>(&destination)));
        if (!destination) return 0;
        DWORD rate = 0;
        if (SUCCEEDED(Open(mode, destination))) {
            SDATA format{};
            if (SUCCEEDED(destination->WaveFormatGet(&format))) {
                // In the wave format structure the sample rate follows two 16-bit fields, the
                // format tag and the channel count, and so begins at byte 4.
                rate = kelm::platform::LoadLe32(static_cast<const BYTE*>(format.pData) + 4);
                CoTaskMemFree(format.pData);
            }
        }
        // The mode is closed before the test drops its own reference, so the destination outlives
        // the mode that writes to it.
        Close();
        destination->Release();
        return rate;
    };
    EXPECT_EQ(5512u, agreedRate(0)) << "the device refuses 11,025 Hz";
    // The telephone modes ask for 8000 from the start, so the refusal of 11025 does not affect
    // them.
    EXPECT_EQ(8000u, agreedRate(6));
    EXPECT_EQ(8000u, agreedRate(7));
    kelm::platform::SetWaveBackend(nullptr);

    // The renderings: the driver's own rate, the half of it, and the telephone rate.
    ASSERT_EQ(S_OK, Open(0));
    const char* reading = "ｺﾝﾆﾁﾜ/ｷｮ^ｰﾜ ｲｲ ﾃ^ﾝｷﾃﾞｽ%";
    struct Rendering {
        const char* name;
        kelm::velsapi::WaveChoice wave;
    };
    const Rendering renderings[] = {
        {"full", {11025, 16, false, false}},
        {"half", {5512, 16, false, true}},
        {"telephone", {8000, 16, true, false}},
    };
    std::vector<kelm::speechtest::PitchFigures> pitches;
    std::vector<double> seconds;
    for (const Rendering& r : renderings) {
        SCOPED_TRACE(r.name);
        // The driver's own switch has to agree with the choice handed to the renderer, so it is
        // set afresh before each rendering.
        SetDownSamplingMode(r.wave.downSampling ? 1 : 0);
        const auto bytes = kelm::velsapi::RenderReading(reading, r.wave);
        ASSERT_TRUE(bytes && !bytes->empty());
        // Two bytes make one sample, and they are put together low byte first whatever the
        // machine's own order.
        std::vector<int16_t> samples(bytes->size() / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(kelm::platform::LoadLe16(bytes->data() + 2 * i));
        const std::string wav = m_dir.File(std::string(r.name) + ".wav");
        ASSERT_TRUE(kelm::speechtest::WriteWavFile(wav, samples, r.wave.rate));
        const auto stats = kelm::speechtest::SoxStats(wav);
        const auto pitch = kelm::speechtest::PraatPitch(wav, 60, 300);
        if (!stats || !pitch) return;
        EXPECT_EQ(r.wave.rate, stats->sampleRate);
        seconds.push_back(stats->lengthSeconds);
        pitches.push_back(*pitch);
    }
    SetDownSamplingMode(0);
    for (size_t i = 1; i < pitches.size(); ++i) {
        SCOPED_TRACE(renderings[i].name);
        // Each rendering is compared with the full-rate one, within three percent. Samples merely
        // relabelled from 11025 to 5512 would last twice as long and sound an octave lower, so
        // both checks would fail.
        EXPECT_NEAR(seconds[0], seconds[i], seconds[0] * 0.03);
        EXPECT_NEAR(pitches[0].medianHz, pitches[i].medianHz, pitches[0].medianHz * 0.03);
    }
}

}  // namespace
