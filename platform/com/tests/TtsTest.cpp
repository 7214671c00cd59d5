// The speech layer on the scripted engine: enumeration, selection, attributes and the
// notices every text gets, on a fake clock so that timings replay exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/WinSync.h"
#include "platform/com/ScriptedTts.h"

namespace {

using kelm::com::ScriptedFault;
using kelm::com::ScriptedText;
using kelm::com::ScriptedTtsProvider;
using kelm::platform::FakeClock;

constexpr auto kHang = std::chrono::seconds(60);

// Both sinks in one object: records each notice with the thread it came on, and counts
// its references, so that a held or an extra release shows.
class RecordingSink final : public ITTSNotifySink, public ITTSBufNotifySink {
public:
    // The object has two interface bases at different addresses, so each id must be answered with
    // its own base pointer, hence the two casts.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return kelm::com::AnswerOneOf(iid, IID_ITTSNotifySink, static_cast<ITTSNotifySink*>(this),
                                      IID_ITTSBufNotifySink, static_cast<ITTSBufNotifySink*>(this), object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // Nothing is deleted at zero, because the sinks live on the tests' stacks. The count starts at
    // 1 for the test itself, so a release that finds it at 1 is one too many and is reported.
    ULONG STDMETHODCALLTYPE Release() override
    {
        EXPECT_GT(m_refs.load(), 1u) << "a sink released more often than it was held";
        return --m_refs;
    }
    HRESULT STDMETHODCALLTYPE AttribChanged(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AudioStart(QWORD) override { return Note("AudioStart"); }
    HRESULT STDMETHODCALLTYPE AudioStop(QWORD) override { return Note("AudioStop"); }
    HRESULT STDMETHODCALLTYPE TextDataStarted(QWORD) override { return Note("TextDataStarted"); }
    // The notice is recorded before m_done goes up, so a test that returns from WaitDone finds
    // "TextDataDone" already in Notices. Note takes and drops m_lock itself; holding the lock
    // across that call would deadlock, as std::mutex is not recursive.
    HRESULT STDMETHODCALLTYPE TextDataDone(QWORD, DWORD) override
    {
        Note("TextDataDone");
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_done;
        m_changed.notify_all();
        return S_OK;
    }

    // Hands out a copy made under the lock, since the engine thread may add a notice while the
    // test is comparing.
    std::vector<std::string> Notices()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_notices;
    }
    bool CameOn(DWORD threadId)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (DWORD id : m_threads)
            if (id == threadId) return true;
        return false;
    }
    /// Waits up to `ms` of real time for `count` texts to be done.
    bool WaitDone(int count, int ms = 60'000)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // m_done is never set back, so `count` is the total over the sink's life: after one text
        // has been waited for, the next needs WaitDone(2). The predicate also covers texts that
        // finished before the wait began.
        return m_changed.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_done >= count; });
    }
    ULONG Refs() const { return m_refs; }

private:
    // Adds the name and the thread id under one lock, which keeps both lists the same length.
    HRESULT Note(const char* what)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_notices.emplace_back(what);
        m_threads.push_back(GetCurrentThreadId());
        return S_OK;
    }
    // The one reference here is the test's own; a count of 1 at the end of a test means that the
    // central let go of all it took.
    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_notices;
    std::vector<DWORD> m_threads;
    int m_done = 0;
};

// Interface pointers cross as void*: pass the interface, not the object.
ITTSBufNotifySink* Buffer(RecordingSink& sink) { return &sink; }
ITTSNotifySink* Notify(RecordingSink& sink) { return &sink; }

// The size is in bytes and takes in the NUL: "one" gives (3 + 1) * 2 = 8. The cast is there
// because SDATA holds a non-const pointer. The sink is passed as the buffer interface, matching
// the id beside it.
HRESULT Speak(ITTSCentral* central, const std::u16string& text, ITTSBufNotifySink* sink)
{
    SDATA data{const_cast<char16_t*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))};
    return central->TextData(CHARSET_TEXT, 0, data, sink, IID_ITTSBufNotifySink);
}

class ScriptedSpeechTest : public ::testing::Test {
public:
    // Some tests call this again between cases: a new engine replaces the old one in the provider
    // list, and with it go the old scripts, recorded calls and speech.
    void SetUp() override
    {
        m_engine = std::make_shared<ScriptedTtsProvider>();
        kelm::com::SetTtsProviders({m_engine});
    }
    void TearDown() override { kelm::com::SetTtsProviders({}); }

    std::vector<TTSMODEINFO> Enumerate()
    {
        ITTSEnum* enumerator = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSEnum, reinterpret_cast<void**>(&enumerator)), S_OK);
        std::vector<TTSMODEINFO> records;
        TTSMODEINFO record;
        while (enumerator->Next(1, &record, nullptr) == S_OK) records.push_back(record);
        enumerator->Release();
        return records;
    }

    // Opens a mode on the wave mapper, as a voice does; null on failure with `result`.
    ITTSCentral* Open(const GUID& mode, HRESULT* result = nullptr)
    {
        IAudioMultiMediaDevice* device = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_MMAudioDest, nullptr, CLSCTX_ALL, IID_IAudioMultiMediaDevice, reinterpret_cast<void**>(&device)), S_OK);
        device->DeviceNumSet(0xFFFFFFFFu);
        ITTSFind* find = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSFind, reinterpret_cast<void**>(&find)), S_OK);
        ITTSCentral* central = nullptr;
        const HRESULT hr = find->Select(mode, &central, device);
        if (result) *result = hr;
        find->Release();
        // Release returns what is left after the test's own reference is dropped: 1 when a central
        // was made and holds the device, 0 when Select failed and nobody does.
        EXPECT_EQ(device->Release(), central ? 1u : 0u) << "the central holds its destination";
        return central;
    }

    ITTSCentral* OpenFirst() { return Open(ScriptedTtsProvider::FixtureModes()[0].id); }

    // The first mode with `sink` registered for its audio notices.
    ITTSCentral* OpenRegistered(RecordingSink& sink, DWORD* key)
    {
        // On failure null comes back without a registration and *key is untouched, so callers
        // check the central first.
        ITTSCentral* central = OpenFirst();
        if (central) {
            EXPECT_EQ(central->Register(Notify(sink), IID_ITTSNotifySink, key), S_OK);
        }
        return central;
    }

    // The provider list holds the same engine; this reference lets a test script it and read back
    // what it was asked to speak.
    std::shared_ptr<ScriptedTtsProvider> m_engine;
};

// Reads the list one record at a time and then in one batch, and expects identical bytes both
// ways.
TEST_F(ScriptedSpeechTest, EnumerationGivesTheSameRecordsOneByOneAndAllAtOnce)
{
    ITTSEnum* enumerator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSEnum, reinterpret_cast<void**>(&enumerator)), S_OK);
    std::vector<TTSMODEINFO> single;
    TTSMODEINFO record;
    HRESULT hr;
    while ((hr = enumerator->Next(1, &record, nullptr)) == S_OK) single.push_back(record);
    // Running off the end is S_FALSE, a success code, so it can be told from a failure.
    EXPECT_EQ(hr, S_FALSE);
    ASSERT_EQ(single.size(), ScriptedTtsProvider::FixtureModes().size());

    // The first pass left the position at the end; without the reset the batch would fetch
    // nothing.
    ASSERT_EQ(enumerator->Reset(), S_OK);
    // Two places more than there are modes, so that the batch comes up short: Next then gives
    // S_FALSE, and `fetched` tells how many records are filled.
    std::vector<TTSMODEINFO> all(single.size() + 2);
    ULONG fetched = 0;
    EXPECT_EQ(enumerator->Next(static_cast<ULONG>(all.size()), all.data(), &fetched), S_FALSE);
    ASSERT_EQ(fetched, single.size());
    for (size_t i = 0; i < single.size(); ++i) {
        // Compares whole records, including the space behind the names, so leftover bytes in a
        // record would fail here.
        EXPECT_EQ(std::memcmp(&single[i], &all[i], sizeof(TTSMODEINFO)), 0) << i;
        EXPECT_TRUE(IsEqualGUID(single[i].gModeID, ScriptedTtsProvider::FixtureModes()[i].id));
    }
    EXPECT_EQ(std::u16string(single[1].szModeName), u"Scripted Amer. English TruVoice");
    EXPECT_EQ(single[3].language.LanguageID, 0x0411);
    EXPECT_EQ(enumerator->Next(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(enumerator->Release(), 0u);
}

// Covers the mode list file from reading it, through choosing it with KELM_TTS, to the lines that
// it must refuse.
TEST_F(ScriptedSpeechTest, ModeListFileGivesStableRecordsAndRefusesBrokenLines)
{
    const std::string path = ::testing::TempDir() + "scripted-modes.txt";
    {
        std::ofstream file(path);
        // Holds a comment line, a CRLF ending, an empty line and a three-digit language on
        // purpose; just the two mode lines may count. The language is read as hexadecimal, so
        // "411" becomes 0x0411.
        file << "# scripted voices\n"
                "{0A1B2C3D-0001-0002-0304-05060708090A} 0409 Test Voice\r\n"
                "\n"
                "{0A1B2C3D-0001-0002-0304-05060708090B} 411 \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88\n";
    }
    std::vector<kelm::com::ScriptedMode> modes;
    ASSERT_TRUE(ScriptedTtsProvider::ReadModes(path, &modes));
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(kelm::com::GuidToString(modes[1].id), "{0A1B2C3D-0001-0002-0304-05060708090B}");
    EXPECT_EQ(modes[0].name, u"Test Voice");
    EXPECT_EQ(modes[1].name, u"\u30C6\u30B9\u30C8");
    EXPECT_EQ(modes[1].language, 0x0411);

    // Two providers made from one list give the same records: the ids a setting stores
    // find the same voice on every run.
    ScriptedTtsProvider first(modes), second(modes);
    const auto a = first.Modes(), b = second.Modes();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(TTSMODEINFO)), 0);

    // KELM_TTS picks the scripted engine on this list; "none" and unknown names give none.
    const auto countModes = [](const char* choice) {
        // The variable is set just around the call that reads it, so no choice leaks into a later
        // one.
        setenv("KELM_TTS", choice, 1);
        // Replaces the providers that SetUp put in place, so the count below is that of the choice
        // alone.
        kelm::com::ChooseTtsProvidersFromEnvironment();
        unsetenv("KELM_TTS");
        ITTSEnum* enumerator = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSEnum, reinterpret_cast<void**>(&enumerator)), S_OK);
        TTSMODEINFO record;
        size_t count = 0;
        while (enumerator->Next(1, &record, nullptr) == S_OK) ++count;
        enumerator->Release();
        return count;
    };
    EXPECT_EQ(countModes(("scripted:" + path).c_str()), 2u);
    EXPECT_EQ(countModes("none"), 0u);
    EXPECT_EQ(countModes("nonsense"), 0u);
    // A list file that cannot be read leaves no modes, and the enumerator can still be created.
    EXPECT_EQ(countModes(("scripted:" + path + ".missing").c_str()), 0u);

    // Each line has one defect: no name, an id that is no GUID, and a language with a letter that
    // is not a hexadecimal digit.
    for (const char* broken : {"{0A1B2C3D-0001-0002-0304-05060708090A} 0409\n", "{nonsense} 0409 Name\n",
                               "{0A1B2C3D-0001-0002-0304-05060708090A} 4x9 Name\n"}) {
        // The unnamed stream truncates the file and closes it at the end of this statement, so the
        // text is on disk before ReadModes opens it.
        std::ofstream(path) << broken;
        EXPECT_FALSE(ScriptedTtsProvider::ReadModes(path, &modes)) << broken;
    }
    EXPECT_FALSE(ScriptedTtsProvider::ReadModes(path + ".missing", &modes));
    std::remove(path.c_str());
}

// Tells the errors of Select apart: a mode or destination that cannot be used, a missing place for
// the result, and an engine that fails by itself.
TEST_F(ScriptedSpeechTest, SelectRefusesUnknownModesAndArgumentsAndReportsEngineFailure)
{
    HRESULT hr = S_OK;
    EXPECT_EQ(Open(GUID_NULL, &hr), nullptr);
    EXPECT_EQ(hr, E_INVALIDARG);

    // The failure stays switched on until it is turned off, so both attempts below meet it.
    m_engine->FailSelect(true);
    EXPECT_EQ(OpenFirst(), nullptr);
    EXPECT_EQ(Open(ScriptedTtsProvider::FixtureModes()[0].id, &hr), nullptr);
    EXPECT_EQ(hr, E_FAIL);
    m_engine->FailSelect(false);

    ITTSFind* find = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSFind, reinterpret_cast<void**>(&find)), S_OK);
    EXPECT_EQ(find->Select(ScriptedTtsProvider::FixtureModes()[0].id, nullptr, nullptr), E_POINTER);
    ITTSCentral* central = nullptr;
    // Without an audio destination there is no central, and the result is left null.
    EXPECT_EQ(find->Select(ScriptedTtsProvider::FixtureModes()[0].id, &central, nullptr), E_INVALIDARG);
    EXPECT_EQ(central, nullptr);
    find->Release();
}

// Checks the COM rules for the central: one identity behind its interfaces, one shared reference
// count, and a null result for ids it does not support.
TEST_F(ScriptedSpeechTest, CentralAnswersItsInterfacesAndNotTheOthers)
{
    ITTSCentral* central = OpenFirst();
    ASSERT_NE(central, nullptr);
    ITTSAttributes* attributes = nullptr;
    ASSERT_EQ(central->QueryInterface(IID_ITTSAttributes, reinterpret_cast<void**>(&attributes)), S_OK);
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    ASSERT_EQ(central->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(attributes->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
    // Asking any interface of a COM object for IUnknown must give the same pointer; that is how
    // callers tell whether two interfaces belong to one object.
    EXPECT_EQ(a, b);
    a->Release();
    b->Release();

    const GUID others[] = {
        {0x1D59DED1, 0xE367, 0x11D1, {0xBE, 0xD7, 0x00, 0x60, 0x08, 0x31, 0x7C, 0xE8}},
        {0x47F59D00, 0x4A47, 0x101B, {0x93, 0x1A, 0x00, 0xAA, 0x00, 0x47, 0xBA, 0x4F}},
        {0x090CD9A2, 0xDA1A, 0x11CD, {0xB3, 0xCA, 0x00, 0xAA, 0x00, 0x47, 0xBA, 0x4F}},
        {0xD6E56341, 0xB3EA, 0x11D1, {0xAF, 0xA5, 0x00, 0x00, 0xF8, 0x1E, 0x88, 0x0D}},
    };
    for (const GUID& iid : others) {
        // A junk value, so that the null check after the call shows that the refusal cleared it.
        void* object = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(central->QueryInterface(iid, &object), E_NOINTERFACE) << kelm::com::GuidToString(iid);
        EXPECT_EQ(object, nullptr);
    }

    TTSMODEINFO info{};
    ASSERT_EQ(central->ModeGet(&info), S_OK);
    EXPECT_TRUE(IsEqualGUID(info.gModeID, ScriptedTtsProvider::FixtureModes()[0].id));
    EXPECT_EQ(central->ModeGet(nullptr), E_POINTER);
    // The attributes share the central's reference count, so one reference, the central's own,
    // remains after this release.
    EXPECT_EQ(attributes->Release(), 1u);
    EXPECT_EQ(central->Release(), 0u);
}

// The voice dialog's probe: set the extremes and read back the provider's limits; the
// reset tag puts the provider's defaults back.
TEST_F(ScriptedSpeechTest, AttributesClampToTheProviderLimitsAndResetTagRestoresDefaults)
{
    // Each group is lowest, highest, default, for pitch, speed and volume in that order: pitch
    // runs from 30 to 200 and starts at 100. The volume limits apply to one 16-bit channel.
    m_engine->SetLimits({{30, 200, 100}, {50, 500, 180}, {0x1000, 0xF000, 0xC000}});
    ITTSCentral* central = OpenFirst();
    ASSERT_NE(central, nullptr);
    ITTSAttributes* attributes = nullptr;
    ASSERT_EQ(central->QueryInterface(IID_ITTSAttributes, reinterpret_cast<void**>(&attributes)), S_OK);

    WORD pitch = 0;
    DWORD speed = 0, volume = 0;
    attributes->PitchSet(0);
    attributes->PitchGet(&pitch);
    EXPECT_EQ(pitch, 30);
    attributes->PitchSet(0xFFFF);
    attributes->PitchGet(&pitch);
    EXPECT_EQ(pitch, 200);
    attributes->SpeedSet(0);
    attributes->SpeedGet(&speed);
    EXPECT_EQ(speed, 50u);
    attributes->SpeedSet(0xFFFFFFFFu);
    attributes->SpeedGet(&speed);
    EXPECT_EQ(speed, 500u);
    attributes->VolumeSet(0xFFFF0000u);  // each channel on its own
    attributes->VolumeGet(&volume);
    // The high word 0xFFFF comes down to 0xF000 and the low word 0x0000 goes up to 0x1000.
    // Clamping the 32-bit number as a whole could not give this result.
    EXPECT_EQ(volume, 0xF0001000u);
    // Both channels, 0x2000 and 0x3000, are within the limits and come back unchanged.
    attributes->VolumeSet(0x20003000u);
    attributes->VolumeGet(&volume);
    EXPECT_EQ(volume, 0x20003000u);

    EXPECT_EQ(central->Inject(u"\\rst\\"), S_OK);
    attributes->PitchGet(&pitch);
    attributes->SpeedGet(&speed);
    attributes->VolumeGet(&volume);
    EXPECT_EQ(pitch, 100);
    EXPECT_EQ(speed, 180u);
    // The default 0xC000 is put into both channels.
    EXPECT_EQ(volume, 0xC000C000u);
    EXPECT_EQ(central->Inject(nullptr), E_POINTER);
    EXPECT_EQ(attributes->PitchGet(nullptr), E_POINTER);
    // The reset reaches the engine as one call with all three values; 3221274624 is 0xC000C000 in
    // decimal.
    EXPECT_EQ(m_engine->Calls().back(), "Attributes 100 180 3221274624");

    attributes->Release();
    central->Release();
}

// Goes from input that TextData refuses at once, through text that has to be cut or mended, to a
// text that the engine itself refuses.
TEST_F(ScriptedSpeechTest, TextDataRefusesBadInputReadsOnlyItsSizeAndMendsLoneSurrogates)
{
    ITTSCentral* central = OpenFirst();
    ASSERT_NE(central, nullptr);
    RecordingSink sink;
    const std::u16string hello = u"Hello";
    SDATA data{const_cast<char16_t*>(hello.c_str()), 6};  // three characters, no NUL
    EXPECT_EQ(central->TextData(CHARSET_IPAPHONETIC, 0, data, Buffer(sink), IID_ITTSBufNotifySink), E_INVALIDARG);
    EXPECT_EQ(central->TextData(CHARSET_TEXT, 0, data, Buffer(sink), IID_ITTSNotifySink), E_INVALIDARG);
    EXPECT_EQ(central->TextData(CHARSET_TEXT, 0, SDATA{nullptr, 4}, Buffer(sink), IID_ITTSBufNotifySink), E_POINTER);
    // The refused calls must not keep a reference to the sink, or it would never be let go.
    EXPECT_EQ(sink.Refs(), 1u);

    // The script is the wait before the audio, its length, both in milliseconds, and a fault. With
    // two zeros the texts end by themselves, without a fake clock to move.
    m_engine->SetStandard({0, 0, ScriptedFault::None});
    ASSERT_EQ(central->TextData(CHARSET_TEXT, 0, data, Buffer(sink), IID_ITTSBufNotifySink), S_OK);
    // The high surrogate has no partner, so it is replaced by U+FFFD, which is EF BF BD in UTF-8,
    // and the letters around it survive.
    const std::u16string lone = u"a\xD800z";
    ASSERT_EQ(Speak(central, lone, &sink), S_OK);
    ASSERT_TRUE(sink.WaitDone(2));
    const auto speech = m_engine->Speech();
    ASSERT_EQ(speech.size(), 2u);
    // 6 bytes are three characters, so reading stops after "Hel" although the string goes on.
    EXPECT_EQ(speech[0].text, "Hel");
    EXPECT_EQ(speech[1].text, "a\xEF\xBF\xBDz");

    m_engine->Script({0, 0, ScriptedFault::RefuseText});
    // The refusal comes back from TextData itself. No TextDataDone follows, so a caller must not
    // wait for one.
    EXPECT_EQ(Speak(central, u"refused", &sink), E_FAIL);
    EXPECT_EQ(central->Release(), 0u);
    EXPECT_EQ(sink.Refs(), 1u);
    // Two accepted texts with two notices each, started and done. The sink was not registered for
    // audio notices, so it gets none of those.
    EXPECT_EQ(sink.Notices().size(), 4u) << "the refused text got no notices";
}

// Follows a notify sink from registration to removal by counting its references, then leaves one
// registered to see the central drop it.
TEST_F(ScriptedSpeechTest, RegisterAndUnRegisterBalanceReferencesAndStopTheCalls)
{
    ITTSCentral* central = OpenFirst();
    ASSERT_NE(central, nullptr);
    RecordingSink sink;
    DWORD key = 0;
    EXPECT_EQ(central->Register(Notify(sink), IID_ITTSNotifySink, nullptr), E_POINTER);
    // The id has to be that of the notify sink; any other is refused without taking a reference,
    // as the count of 2 after the good call shows.
    EXPECT_EQ(central->Register(Notify(sink), IID_ITTSBufNotifySink, &key), E_NOINTERFACE);
    ASSERT_EQ(central->Register(Notify(sink), IID_ITTSNotifySink, &key), S_OK);
    EXPECT_EQ(sink.Refs(), 2u);

    m_engine->SetStandard({0, 0, ScriptedFault::None});
    // The text notices go to a second sink, so `sink` sees just what its registration brings.
    RecordingSink buffer;
    ASSERT_EQ(Speak(central, u"one", &buffer), S_OK);
    ASSERT_TRUE(buffer.WaitDone(1));
    EXPECT_EQ(sink.Notices(), (std::vector<std::string>{"AudioStart", "AudioStop"}));

    ASSERT_EQ(central->UnRegister(key), S_OK);
    // A key is good for one removal; using it again is an error and must not release the sink a
    // second time.
    EXPECT_EQ(central->UnRegister(key), E_INVALIDARG);
    EXPECT_EQ(sink.Refs(), 1u);
    ASSERT_EQ(Speak(central, u"two", &buffer), S_OK);
    ASSERT_TRUE(buffer.WaitDone(2));
    // AudioStop comes before TextDataDone, so once the second text is done a stray audio notice
    // would already be in the list.
    EXPECT_EQ(sink.Notices().size(), 2u) << "no call after UnRegister";

    // A sink still registered at the central's end is let go with it.
    ASSERT_EQ(central->Register(Notify(sink), IID_ITTSNotifySink, &key), S_OK);
    EXPECT_EQ(central->Release(), 0u);
    EXPECT_EQ(sink.Refs(), 1u);
    EXPECT_EQ(buffer.Refs(), 1u);
}

/// A notify sink whose AudioStop holds the engine thread until the test lets it go.
class HoldingSink final : public ITTSNotifySink {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // Answers for the notify interface alone; any other id, IUnknown included, gets a null
        // result.
        return kelm::com::Answer(IsEqualIID(iid, IID_ITTSNotifySink) ? this : nullptr, object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        EXPECT_GT(m_refs.load(), 1u) << "a sink released more often than it was held";
        return --m_refs;
    }
    HRESULT STDMETHODCALLTYPE AttribChanged(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AudioStart(QWORD) override { return S_OK; }
    // Runs on the engine thread: reports that the call has begun, then blocks until the test sets
    // `go`. A promise can be fulfilled just once, so this sink is good for a single AudioStop.
    HRESULT STDMETHODCALLTYPE AudioStop(QWORD) override
    {
        entered.set_value();
        go.get_future().wait();
        return S_OK;
    }
    ULONG Refs() const { return m_refs; }

    std::promise<void> entered;
    std::promise<void> go;

private:
    std::atomic<ULONG> m_refs{1};
};

// Removes a sink while the engine thread is inside one of its methods. UnRegister has to wait for
// that call to return, and the sink may be released just once.
TEST_F(ScriptedSpeechTest, UnRegisterWhileItsSinkIsBeingCalledWaitsAndLetsGoOnce)
{
    ITTSCentral* central = OpenFirst();
    ASSERT_NE(central, nullptr);
    HoldingSink sink;
    DWORD key = 0;
    ASSERT_EQ(central->Register(static_cast<ITTSNotifySink*>(&sink), IID_ITTSNotifySink, &key), S_OK);
    m_engine->SetStandard({0, 0, ScriptedFault::None});
    RecordingSink buffer;
    ASSERT_EQ(Speak(central, u"one", &buffer), S_OK);
    // Once this returns, the engine thread is inside AudioStop and stays there.
    sink.entered.get_future().wait();

    // The unregistering thread waits for the call; the engine thread must not drop the
    // entry it waits on when the call returns.
    std::atomic<HRESULT> result{E_FAIL};
    // UnRegister blocks until AudioStop returns, and this test's own thread is the one that must
    // let it return, so the removal needs a thread of its own.
    std::thread unregister([&] { result = central->UnRegister(key); });
    // Gives the other thread time to reach the wait inside UnRegister. Should it be late, the
    // result is still the same, but the overlap is not exercised.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sink.go.set_value();
    unregister.join();
    EXPECT_EQ(result.load(), S_OK);
    EXPECT_TRUE(buffer.WaitDone(1));
    // Registration made the count 2 and one release brings it back to 1; a second one would trip
    // the check in Release.
    EXPECT_EQ(sink.Refs(), 1u);
    EXPECT_EQ(central->Release(), 0u);
}

// How one text goes on the fake clock: what the engine does, when the test resets, and
// the notices both sinks see, in order.
struct NoticeCase {
    const char* name;
    std::u16string text;
    ScriptedText script;
    int resetAfterMs;  // -1: no reset; else advance the clock this far, then AudioReset
    std::vector<std::string> notices;
    // Compared with the engine's own record of whether the audio began, apart from the notices
    // that the sinks saw.
    bool audioStarted;
};

const std::vector<std::string> kPlayed = {"TextDataStarted", "AudioStart", "AudioStop", "TextDataDone"};
// A text without sound still gets AudioStop, though no AudioStart came before it, so a sink must
// not count on the two coming in pairs.
const std::vector<std::string> kSilent = {"TextDataStarted", "AudioStop", "TextDataDone"};

// The audio runs from 10 to 110 ms after the text begins, so resets at 5, 50 and 500 ms fall
// before, during and after it. The replay test below picks rows by index; put new rows at the end
// or change its list as well.
const NoticeCase kNoticeCases[] = {
    {"played", u"Hello", {10, 100, ScriptedFault::None}, -1, kPlayed, true},
    {"empty", u"", {10, 100, ScriptedFault::None}, -1, kSilent, false},
    {"blank", u" \t\r\n\u3000", {10, 100, ScriptedFault::None}, -1, kSilent, false},
    {"reset before audio", u"Hello", {10, 100, ScriptedFault::None}, 5, kSilent, false},
    {"reset during audio", u"Hello", {10, 100, ScriptedFault::None}, 50, kPlayed, true},
    {"reset after the end", u"Hello", {10, 100, ScriptedFault::None}, 500, kPlayed, true},
    {"device failure", u"Hello", {10, 100, ScriptedFault::DeviceFailure}, -1, kPlayed, true},
    {"repeated start", u"Hello", {10, 100, ScriptedFault::RepeatStart}, -1, kPlayed, true},
    {"never ends until reset", u"Hello", {10, 100, ScriptedFault::Hang}, 5000, kPlayed, true},
};

// What a run leaves for comparison: the notices in the order they came, and the engine's record of
// what it spoke.
struct Outcome {
    std::vector<std::string> notices;
    std::vector<kelm::com::ScriptedSpeech> speech;
};

// Plays one case from opening the central to its last release and returns what the sink and the
// engine saw. It checks the thread and the reference counts itself, so its callers compare just
// the outcome. The engine should be a fresh one, since Speech gathers over its whole life.
Outcome RunCase(ScriptedSpeechTest* test, ScriptedTtsProvider& engine, const NoticeCase& c)
{
    // Starts at 1000, so the recorded times are offsets from there.
    FakeClock clock(1000);
    engine.Script(c.script);
    RecordingSink sink;
    DWORD key = 0;
    ITTSCentral* central = test->OpenRegistered(sink, &key);
    EXPECT_NE(central, nullptr);
    if (!central) return {};
    // One sink takes both the text and the audio notices, which puts them into a single sequence.
    EXPECT_EQ(Speak(central, c.text, &sink), S_OK);
    if (c.resetAfterMs >= 0) {
        // The engine thread must be waiting on the clock before it moves. Advancing earlier would
        // let that thread begin its wait from the later time, and the case would no longer play as
        // written.
        EXPECT_TRUE(clock.WaitForWaiters(1));
        clock.Advance(static_cast<uint64_t>(c.resetAfterMs));
        EXPECT_EQ(central->AudioReset(), S_OK);  // ends the text without the clock
    } else {
        // Move the clock on while the text is not done: a working layer ends it in a few steps.
        for (int step = 0; step < 30000 && !sink.WaitDone(1, 1); ++step)
            if (clock.Waiters() > 0) clock.Advance(1000);
    }
    EXPECT_TRUE(sink.WaitDone(1));
    // The caller may hold locks of its own or wait for the text, so notices have to come on the
    // engine's thread.
    EXPECT_FALSE(sink.CameOn(GetCurrentThreadId())) << "a sink was called on the caller's thread";
    EXPECT_EQ(central->UnRegister(key), S_OK);
    EXPECT_EQ(central->Release(), 0u);
    // The references taken for the text and for the registration must both be gone by now.
    EXPECT_EQ(sink.Refs(), 1u);
    return {sink.Notices(), engine.Speech()};
}

TEST_F(ScriptedSpeechTest, EachTextGetsEachNoticeOnceInOrderOffTheCallersThread)
{
    for (const NoticeCase& c : kNoticeCases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each case, so that the speech record holds this case alone.
        SetUp();
        const Outcome outcome = RunCase(this, *m_engine, c);
        EXPECT_EQ(outcome.notices, c.notices);
        const bool spoken = !outcome.speech.empty();
        // A silent text may be missing from the engine's record or stand there unstarted; both
        // count as no audio.
        EXPECT_EQ(spoken && outcome.speech[0].started, c.audioStarted);
        if (c.resetAfterMs < 0 && c.script.fault == ScriptedFault::None && c.audioStarted) {
            ASSERT_TRUE(spoken);
            // The clock began at 1000: the wait of 10 gives a start of 1010, and 100 of audio
            // gives an end of 1110. Cases with a reset or a fault are left out, as they do not run
            // this course.
            EXPECT_EQ(outcome.speech[0].startMs, 1010u);
            EXPECT_EQ(outcome.speech[0].endMs, 1110u);
        }
    }
}

// The misbehaving engines replay alike: same notices, same times, every time.
TEST_F(ScriptedSpeechTest, ScriptedScenariosReplayAlikeOnTheFakeClock)
{
    // These are the rows "reset during audio", "device failure", "repeated start" and "never ends
    // until reset".
    for (size_t index : {4u, 6u, 7u, 8u}) {
        const NoticeCase& c = kNoticeCases[index];
        SCOPED_TRACE(c.name);
        SetUp();
        const Outcome first = RunCase(this, *m_engine, c);
        // A hundred repeats give the two threads the chance to interleave differently; the outcome
        // must not depend on that.
        for (int run = 0; run < 100; ++run) {
            SetUp();
            const Outcome again = RunCase(this, *m_engine, c);
            ASSERT_EQ(again.notices, first.notices) << run;
            // Stops here on a mismatch, because the loop below indexes both records by the first
            // one's size.
            ASSERT_EQ(again.speech.size(), first.speech.size()) << run;
            for (size_t i = 0; i < first.speech.size(); ++i) {
                EXPECT_EQ(again.speech[i].startMs, first.speech[i].startMs) << run;
                EXPECT_EQ(again.speech[i].endMs, first.speech[i].endMs) << run;
            }
        }
    }
}

// One reset has to finish the text being played and those queued behind it, without dropping a
// notice.
TEST_F(ScriptedSpeechTest, ResetEndsTheCurrentAndTheWaitingTextsEachWithItsNotices)
{
    FakeClock clock(0);
    // The script covers just the first text; the other two never get as far as the engine.
    m_engine->Script({10, 100, ScriptedFault::Hang});
    RecordingSink sink;
    DWORD key = 0;
    ITTSCentral* central = OpenRegistered(sink, &key);
    ASSERT_NE(central, nullptr);
    for (const char16_t* text : {u"first", u"second", u"third"}) ASSERT_EQ(Speak(central, text, &sink), S_OK);
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // 20 ms is past the 10 ms wait, so the audio has begun and the first text will get both audio
    // notices.
    clock.Advance(20);  // the first is playing and will not end by itself
    ASSERT_EQ(central->AudioReset(), S_OK);
    ASSERT_TRUE(sink.WaitDone(3));
    // Four notices for the text that was playing and three for each of those that waited. The
    // texts follow one another, so one text's notices are not mixed with the next one's.
    EXPECT_EQ(sink.Notices(), (std::vector<std::string>{"TextDataStarted", "AudioStart", "AudioStop", "TextDataDone",
                                                        "TextDataStarted", "AudioStop", "TextDataDone",
                                                        "TextDataStarted", "AudioStop", "TextDataDone"}));
    const auto speech = m_engine->Speech();
    ASSERT_EQ(speech.size(), 1u) << "reset texts are not spoken";
    EXPECT_TRUE(speech[0].reset);

    // Speech goes on normally after a reset.
    m_engine->SetStandard({0, 0, ScriptedFault::None});
    ASSERT_EQ(Speak(central, u"fourth", &sink), S_OK);
    ASSERT_TRUE(sink.WaitDone(4));
    EXPECT_EQ(m_engine->Speech().size(), 2u);
    central->UnRegister(key);
    EXPECT_EQ(central->Release(), 0u);
    EXPECT_EQ(sink.Refs(), 1u);
}

// A voice whose engine never ends a text must not hang its program at exit: the last
// Release ends the text, lets go of every sink and calls none of them again.
TEST_F(ScriptedSpeechTest, LastReleaseEndsAHangingTextWithoutCallingItsSinks)
{
    // The wait before the audio is 0, so AudioStart comes without a fake clock, and the text then
    // hangs.
    m_engine->SetStandard({0, 100, ScriptedFault::Hang});
    RecordingSink sink;
    DWORD key = 0;
    ITTSCentral* central = OpenRegistered(sink, &key);
    ASSERT_NE(central, nullptr);
    ASSERT_EQ(Speak(central, u"stuck", &sink), S_OK);
    ASSERT_EQ(Speak(central, u"waiting", &sink), S_OK);
    // Wait until the engine is in the hanging text (its audio has started).
    for (int i = 0; i < 6000 && sink.Notices().size() < 2; ++i) Sleep(10);
    ASSERT_EQ(sink.Notices().size(), 2u);
    // Nothing was unregistered or reset before this, so the release has to end the hanging text,
    // drop the waiting one and give up the registration as well.
    EXPECT_EQ(central->Release(), 0u);
    EXPECT_EQ(sink.Refs(), 1u);
    // Neither AudioStop nor TextDataDone may come, for either text: after its last release a
    // program may already be tearing down what its sinks use.
    EXPECT_EQ(sink.Notices(), (std::vector<std::string>{"TextDataStarted", "AudioStart"}));
}

// A sink may call its central back, even release it, from the engine thread.
class ReleasingSink final : public ITTSBufNotifySink {
public:
    explicit ReleasingSink(ITTSCentral* central) : m_central(central) {}
    // Offers no interface at all, so the central has to work with the pointer it was given.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    // The reset arrives from inside the notice of the very text it ends, so it must not wait for
    // that text to finish.
    HRESULT STDMETHODCALLTYPE TextDataStarted(QWORD) override
    {
        m_central->AudioReset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TextDataDone(QWORD, DWORD) override
    {
        // This gives up the test's one reference, so neither the sink nor the test may use the
        // central afterwards. The event is set after the release so that the test wakes when that
        // is over.
        m_central->Release();
        SetEvent(m_done);
        return S_OK;
    }
    std::atomic<ULONG> m_refs{1};
    ITTSCentral* m_central;
    // A manual-reset event that starts unset: once set it stays so, and the test cannot miss it by
    // waiting late.
    HANDLE m_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

// The last reference goes away on the engine thread, which therefore cannot wait for its own end.
// The test passes when both calls return and the sink is let go.
TEST_F(ScriptedSpeechTest, SinkMayResetAndReleaseTheCentralFromTheEngineThread)
{
    ITTSCentral* central = OpenFirst();
    ASSERT_NE(central, nullptr);
    ReleasingSink sink(central);
    ASSERT_EQ(Speak(central, u"bye", &sink), S_OK);
    ASSERT_EQ(WaitForSingleObject(sink.m_done, 60'000), WAIT_OBJECT_0);
    // The engine thread lets go of the sink after the call, then ends and frees the central.
    for (int i = 0; i < 6000 && sink.m_refs != 1; ++i) Sleep(1);
    // The sink lives on this stack, so the test must not return while the engine thread still
    // holds it.
    EXPECT_EQ(sink.m_refs, 1u);
    CloseHandle(sink.m_done);
}

TEST_F(ScriptedSpeechTest, SpeechLogHasALinePerTextAndPerReset)
{
    const std::string path = ::testing::TempDir() + "speech-log.txt";
    // The whole file is compared below, so lines left by an earlier run would spoil the result.
    std::remove(path.c_str());
    setenv("KELM_SPEECH_LOG", path.c_str(), 1);
    ITTSCentral* central = OpenFirst();
    ASSERT_NE(central, nullptr);
    m_engine->SetStandard({0, 0, ScriptedFault::None});
    RecordingSink sink;
    // The line break inside the text has to come out as a space, or one text would take two lines
    // of the log.
    ASSERT_EQ(Speak(central, u"Gr\u00FC\u00DFe\nzwei", &sink), S_OK);
    ASSERT_TRUE(sink.WaitDone(1));
    central->AudioReset();
    central->Release();
    unsetenv("KELM_SPEECH_LOG");
    std::ifstream file(path);
    std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string mode = kelm::com::GuidToString(ScriptedTtsProvider::FixtureModes()[0].id);
    // The literal is split before "e" because e is a hexadecimal digit and would otherwise be read
    // as part of the escape \x9F.
    EXPECT_EQ(all, "TextData\t" + mode + "\tGr\xC3\xBC\xC3\x9F" "e zwei\nAudioReset\t" + mode + "\n");
    std::remove(path.c_str());
}

}  // namespace

namespace {

// Gathers the command's standard output in pieces of up to 255 characters, so long lines are
// joined again. A command that cannot be started gives an empty string, which then fails the
// caller's comparison.
std::string CommandOutput(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

// The text-to-file job's destination: each text's tone lands in one WAV, complete after
// Flush, which sox reads back.
TEST_F(ScriptedSpeechTest, FileDestinationHoldsEachTextsToneAsACompleteWav)
{
    const std::string path = ::testing::TempDir() + "scripted-tone.wav";
    std::remove(path.c_str());
    IAudioFile* file = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_AudioDestFile, nullptr, CLSCTX_ALL, IID_IAudioFile, reinterpret_cast<void**>(&file)), S_OK);
    EXPECT_EQ(file->RealTimeSet(0xFF00), S_OK);
    EXPECT_EQ(file->Set(nullptr, 1), E_POINTER);
    EXPECT_EQ(file->Set(u"/nonexistent-folder/x.wav", 1), E_FAIL);
    // Widens byte by byte, which is right for an ASCII path alone.
    const std::u16string widePath(path.begin(), path.end());
    ASSERT_EQ(file->Set(widePath.c_str(), 1), S_OK);

    ITTSFind* find = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSFind, reinterpret_cast<void**>(&find)), S_OK);
    ITTSCentral* central = nullptr;
    ASSERT_EQ(find->Select(ScriptedTtsProvider::FixtureModes()[0].id, &central, file), S_OK);
    find->Release();

    // 200 ms of tone for each text, with no wait in front of it.
    m_engine->SetStandard({0, 200, ScriptedFault::None});
    RecordingSink sink;
    ASSERT_EQ(Speak(central, u"one", &sink), S_OK);
    ASSERT_EQ(Speak(central, u"   ", &sink), S_OK);  // blank: no sound
    ASSERT_EQ(Speak(central, u"two", &sink), S_OK);
    ASSERT_TRUE(sink.WaitDone(3));
    // The file has to be complete at this point, while the central that writes to it is still
    // open.
    ASSERT_EQ(file->Flush(), S_OK);

    EXPECT_EQ(CommandOutput("soxi -r '" + path + "'"), "22050\n");
    EXPECT_EQ(CommandOutput("soxi -b '" + path + "'"), "16\n");
    // Two spoken texts of 0.2 s make 0.4 s, so neither the blank text nor the gaps between texts
    // add any samples.
    EXPECT_EQ(CommandOutput("soxi -D '" + path + "'"), "0.400000\n");

    EXPECT_EQ(central->Release(), 0u);
    // The central held the file too. It was released first, so this is the last reference.
    EXPECT_EQ(file->Release(), 0u);
    std::remove(path.c_str());
}

}  // namespace

namespace {

// Moves the clock on while the central's texts are not all done (a working layer ends them
// in a few steps); false when `count` texts are still not done after `steps` steps.
bool AdvanceUntilDone(FakeClock& clock, RecordingSink& sink, int count, int steps)
{
    for (int step = 0; step < steps; ++step) {
        // Gives the engine thread up to one millisecond of real time per step to react before the
        // clock moves again.
        if (sink.WaitDone(count, 1)) return true;
        // Moves only when some thread is waiting, so that no step is spent on a clock nobody is
        // watching.
        if (clock.Waiters() > 0) clock.Advance(1000);
    }
    // One last look for a text that the final step brought to its end.
    return sink.WaitDone(count, 1);
}

}  // namespace

// Pauses one text and resumes it, then pauses another and resets it, checking that a text stands
// still while paused and that either way out clears the pause.
TEST_F(ScriptedSpeechTest, PauseHoldsTheSpeechOnTheClockUntilResumeOrReset)
{
    FakeClock clock(0);
    // One script for each of the two texts, taken in turn.
    m_engine->Script({10, 100, ScriptedFault::None});
    m_engine->Script({10, 100, ScriptedFault::None});
    RecordingSink sink;
    DWORD key = 0;
    ITTSCentral* central = OpenRegistered(sink, &key);
    ASSERT_NE(central, nullptr);
    EXPECT_EQ(central->AudioResume(), TTSERR_NOTPAUSED);

    ASSERT_EQ(Speak(central, u"first", &sink), S_OK);
    ASSERT_TRUE(clock.WaitForWaiters(1));  // waiting out the time before its audio
    ASSERT_EQ(central->AudioPause(), S_OK);
    EXPECT_EQ(central->AudioPause(), TTSERR_ALREADYPAUSED);
    // Twenty steps could move the clock by 20 seconds, far beyond the 110 ms the text needs, so
    // still not being done shows that the pause holds.
    EXPECT_FALSE(AdvanceUntilDone(clock, sink, 1, 20)) << "a paused text went on with the clock";
    // The pause came during the wait before the audio, so nothing but the start of the text has
    // been reported.
    EXPECT_EQ(sink.Notices(), (std::vector<std::string>{"TextDataStarted"}));
    ASSERT_EQ(central->AudioResume(), S_OK);
    EXPECT_EQ(central->AudioResume(), TTSERR_NOTPAUSED);
    ASSERT_TRUE(AdvanceUntilDone(clock, sink, 1, 1000));
    EXPECT_EQ(sink.Notices(), (std::vector<std::string>{"TextDataStarted", "AudioStart", "AudioStop", "TextDataDone"}));

    // A reset ends the paused text with its notices, and the pause with it.
    ASSERT_EQ(Speak(central, u"second", &sink), S_OK);
    ASSERT_TRUE(clock.WaitForWaiters(1));
    ASSERT_EQ(central->AudioPause(), S_OK);
    ASSERT_EQ(central->AudioReset(), S_OK);
    ASSERT_TRUE(sink.WaitDone(2));
    // Four notices from the first text and three from the second, which was reset before its audio
    // began and so got no AudioStart.
    EXPECT_EQ(sink.Notices().size(), 7u);
    // There is nothing to resume because the reset has ended the pause.
    EXPECT_EQ(central->AudioResume(), TTSERR_NOTPAUSED);
    EXPECT_EQ(central->UnRegister(key), S_OK);
    EXPECT_EQ(central->Release(), 0u);
}

// Checks that positions are read from the clock and convert to wall time, and what the remaining
// calls answer for missing arguments or unsupported work.
TEST_F(ScriptedSpeechTest, PositionsAreTheNoticesTimeStampsAndTheOtherSlotsAnswer)
{
    FakeClock clock(5000);
    ITTSCentral* central = OpenFirst();
    ASSERT_NE(central, nullptr);
    QWORD position = 0;
    ASSERT_EQ(central->PosnGet(&position), S_OK);
    EXPECT_EQ(position, 5000u);
    // A position a second earlier is a second earlier on the wall clock.
    QWORD earlier = position - 1000;
    FILETIME then{}, now{};
    ASSERT_EQ(central->ToFileTime(&earlier, &then), S_OK);
    ASSERT_EQ(central->ToFileTime(&position, &now), S_OK);
    // Joins the two halves of a FILETIME into one count of 100-nanosecond units, in which a second
    // is 10,000,000.
    const auto value = [](const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
    // The positions lie 1000 ms apart, which gives the lower bound. The upper one leaves a tenth
    // of a second for the real time that passes between the two conversions.
    EXPECT_GE(value(now) - value(then), 10'000'000u);
    EXPECT_LT(value(now) - value(then), 11'000'000u);

    const char16_t text[] = u"a";
    // A junk pointer and size, so that the null check after the table shows that the unsupported
    // call cleared its result.
    SDATA phonemes{reinterpret_cast<void*>(uintptr_t{1}), 7};
    // The calls are made while the table is being built, so the check of `phonemes` after the loop
    // already sees their effect.
    const struct {
        const char* what;
        HRESULT result;
        HRESULT expected;
    } cases[] = {
        {"no position", central->PosnGet(nullptr), E_INVALIDARG},
        {"no position to convert", central->ToFileTime(nullptr, &now), E_INVALIDARG},
        {"no time", central->ToFileTime(&position, nullptr), E_INVALIDARG},
        {"phonemes", central->Phoneme(CHARSET_IPAPHONETIC, 0, SDATA{const_cast<char16_t*>(text), sizeof text}, &phonemes),
         E_NOTIMPL},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    EXPECT_EQ(phonemes.pData, nullptr);

    ITTSAttributes* attributes = nullptr;
    ASSERT_EQ(central->QueryInterface(IID_ITTSAttributes, reinterpret_cast<void**>(&attributes)), S_OK);
    DWORD realTime = 0;
    EXPECT_EQ(attributes->RealTimeGet(&realTime), S_OK);
    // The value in force before anything is set; the one set next is read back as it was given.
    EXPECT_EQ(realTime, 0x100u);
    EXPECT_EQ(attributes->RealTimeSet(0x80), S_OK);
    EXPECT_EQ(attributes->RealTimeGet(&realTime), S_OK);
    EXPECT_EQ(realTime, 0x80u);
    attributes->Release();
    EXPECT_EQ(central->Release(), 0u);
}
