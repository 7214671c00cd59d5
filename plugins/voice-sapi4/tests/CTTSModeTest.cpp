// Voice modes on the scripted engine: the list with its hiding rules, opening, copying and
// the forwards of a mode.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/com/ScriptedTts.h"
#include "plugins/voice-sapi4/CTTSMode.h"
#include "plugins/voice-sapi4/VoiceSettings.h"
#include "VoiceTestSupport.h"

namespace {

using kelm::com::ScriptedMode;
using kelm::com::ScriptedTtsProvider;
using kelm::voicetest::Attributes;
using kelm::voicetest::AttributesOf;
using kelm::voicetest::SetDword;
using kelm::voicetest::SetText;
using kelm::voicetest::TestRegistry;

// Test ids that differ in their last byte alone: ModeId(99) ends in 0x02, 0x63. A test can thus
// make as many distinct modes or skip entries as a byte allows.
GUID ModeId(BYTE n) { return {0x2B7C4E10, 0x51A3, 0x4F08, {0x9D, 0x22, 0x00, 0x00, 0x00, 0x00, 0x02, n}}; }

bool IsZero(const TTSMODEINFO& record)
{
    // Compares the whole record bytewise, so a hidden mode passes only if nothing of it is left,
    // not merely its name.
    static const TTSMODEINFO zero{};
    return std::memcmp(&record, &zero, sizeof(record)) == 0;
}

// Signals when a text is done.
class DoneSink final : public ITTSBufNotifySink {
public:
    // Manual reset and initially unset: once a text is done the event stays set, so Wait succeeds
    // even if the notification came before it was called.
    DoneSink() : m_done(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~DoneSink() { CloseHandle(m_done); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        const bool known = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITTSBufNotifySink);
        return kelm::com::Answer(known ? this : nullptr, object);
    }
    // The counts are fixed because the sink lives on the test's stack: its scope ends it, and a
    // Release must not delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE TextDataStarted(QWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TextDataDone(QWORD, DWORD) override
    {
        SetEvent(m_done);
        return S_OK;
    }
    // The limit turns a notification that never comes into a failed expectation instead of a
    // hanging test.
    bool Wait() { return WaitForSingleObject(m_done, 30'000) == WAIT_OBJECT_0; }

private:
    HANDLE m_done;
};

class ModeTest : public ::testing::Test {
public:
    // Replaces the installed engine and keeps a pointer to it, so a test can script it or make it
    // fail. A test with modes of its own calls this again over the fixture modes from SetUp.
    void Use(std::vector<ScriptedMode> modes)
    {
        m_engine = std::make_shared<ScriptedTtsProvider>(std::move(modes));
        kelm::com::SetTtsProviders({m_engine});
    }
    void SetUp() override { Use(ScriptedTtsProvider::FixtureModes()); }
    // The provider list is global to the process, so it is emptied to keep this engine out of the
    // next test.
    void TearDown() override { kelm::com::SetTtsProviders({}); }

    TestRegistry m_registry;
    std::shared_ptr<ScriptedTtsProvider> m_engine;
};

TEST_F(ModeTest, EnumModesClearsHiddenModesInPlaceAndKeepsEveryPosition)
{
    struct Case {
        const char16_t* name;
        LANGID language;
        bool shown;
    };
    const Case cases[] = {
        {u"Mary (English)", 0x0409, true},
        {u"Amer. English TruVoice", 0x0409, false},
        {u"Amer. English voice", 0x0409, true},        // both words are needed
        {u"TruVoice Female", 0x0409, true},
        {u"Password Reader", 0x0409, false},
        {u"Skipped with 1", 0x0409, false},
        {u"Skipped with 0", 0x0409, true},             // a zero value hides nothing
        {u"Skipped with a text", 0x0411, false},       // not a DWORD: counts as 1
        {u"Haruka (Japanese)", 0x0411, true},
    };
    std::vector<ScriptedMode> modes;
    // A case's position is also the last byte of its id, which is how the skip entries below name
    // their cases: 5, 6 and 7 are the three "Skipped with" rows.
    for (BYTE i = 0; i < std::size(cases); ++i) modes.push_back({ModeId(i), cases[i].name, cases[i].language});
    Use(modes);
    SetDword("Skip", FormatModeId(ModeId(5)), 1);
    SetDword("Skip", FormatModeId(ModeId(6)), 0);
    SetText("Skip", FormatModeId(ModeId(7)), "yes");
    // A name that is no mode id is dropped by ReadSkipList and must not disturb the entries around
    // it.
    SetDword("Skip", "not a mode id", 1);

    // The engine's own list is the reference: a shown mode has to come through byte for byte.
    const std::vector<TTSMODEINFO> offered = m_engine->Modes();
    std::vector<TTSMODEINFO> records;
    // The count includes the hidden modes, since clearing a record doesn't remove its position.
    ASSERT_EQ(CTTSMode::EnumModes(&records), static_cast<int>(std::size(cases)));
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(kelm::com::Utf16ToUtf8(cases[i].name));
        if (cases[i].shown)
            EXPECT_EQ(std::memcmp(&records[i], &offered[i], sizeof(TTSMODEINFO)), 0);
        else
            EXPECT_TRUE(IsZero(records[i]));
    }
}

TEST_F(ModeTest, ALongSkipListIsReadWhole)
{
    // 150 names of 38 bytes: far more than a buffer of a few thousand bytes would hold.
    for (BYTE i = 100; i < 250; ++i) SetDword("Skip", FormatModeId(ModeId(i)), 1);
    const GUID greta = ScriptedTtsProvider::FixtureModes()[4].id;
    // Written last, so that a reader stopping early would miss the one entry that matters. It
    // makes 150 + 1 = 151 ids, and fixture mode 4 is the one that has to disappear.
    SetDword("Skip", FormatModeId(greta), 1);
    const std::vector<GUID> skipped = ReadSkipList();
    ASSERT_EQ(skipped.size(), 151u);
    EXPECT_TRUE(IsEqualGUID(skipped.back(), greta));
    std::vector<TTSMODEINFO> records;
    ASSERT_EQ(CTTSMode::EnumModes(&records), 5);
    EXPECT_TRUE(IsZero(records[4]));
    // The neighbour stays visible, which shows that the 150 other entries hide no fixture mode.
    EXPECT_FALSE(IsZero(records[3]));
}

TEST_F(ModeTest, EnumModesWithoutAnEngineGivesNone)
{
    kelm::com::SetTtsProviders({});
    // Starts with three records to show that the list is emptied and not just left alone when
    // there is no engine.
    std::vector<TTSMODEINFO> records(3);
    EXPECT_EQ(CTTSMode::EnumModes(&records), 0);
    EXPECT_TRUE(records.empty());
}

TEST_F(ModeTest, CreateModeStartsFromTheEngineDefaultsWithoutTheFurtherInterfaces)
{
    const GUID mary = ScriptedTtsProvider::FixtureModes()[0].id;
    std::unique_ptr<CTTSMode> mode = CTTSMode::CreateMode(mary, nullptr);
    ASSERT_TRUE(mode);
    TTSMODEINFO info{};
    ASSERT_EQ(mode->ModeGet(&info), S_OK);
    EXPECT_TRUE(IsEqualGUID(info.gModeID, mary));

    ASSERT_EQ(mode->PitchSet(300), S_OK);
    // The reset tag puts the engine's defaults back, so the pitch of 300 set just before is gone
    // and 120 is expected again. The volume of 0xFFFFFFFF is full on both channels.
    ASSERT_EQ(mode->Inject(u"\\rst\\"), S_OK);
    EXPECT_EQ(AttributesOf(*mode), (Attributes{120, 170, 0xFFFFFFFFu}));
}

TEST_F(ModeTest, CreateModeOfAnUnknownIdOrOnABadDestinationFailsWithATrace)
{
    kelm::platform::TraceCapture trace;
    EXPECT_FALSE(CTTSMode::CreateMode(ModeId(99), nullptr));
    // The trace has to name the id, or a maintainer couldn't tell which voice failed.
    EXPECT_TRUE(trace.Contains(FormatModeId(ModeId(99))));

    // Something that is no audio destination: the engine refuses it.
    IUnknown* enumerator = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&enumerator)), S_OK);
    EXPECT_FALSE(CTTSMode::CreateMode(ScriptedTtsProvider::FixtureModes()[0].id, enumerator));
    // Release returning 0 means the test held the last reference, so the failed opening kept none.
    EXPECT_EQ(enumerator->Release(), 0u) << "a failed mode gives its destination back";

    // With a known id and the default destination, the engine's refusal is the one cause left for
    // a failure.
    m_engine->FailSelect(true);
    EXPECT_FALSE(CTTSMode::CreateMode(ScriptedTtsProvider::FixtureModes()[0].id, nullptr));
}

TEST_F(ModeTest, CopyModeSilencesTheSourceAndCarriesItsAttributes)
{
    std::unique_ptr<CTTSMode> source = CTTSMode::CreateMode(ScriptedTtsProvider::FixtureModes()[3].id, nullptr);
    ASSERT_TRUE(source);
    ASSERT_EQ(source->PitchSet(200), S_OK);
    ASSERT_EQ(source->SpeedSet(250), S_OK);
    // The halves differ on purpose, left 0x8000 and right 0x4000: a copy that went through the
    // stored percent would come back with equal channels.
    ASSERT_EQ(source->VolumeSet(0x40008000), S_OK);
    // Scripts a text that hangs, so the source is certain to be still speaking when it is copied.
    m_engine->Script({10, 0, kelm::com::ScriptedFault::Hang});
    const std::u16string text = u"never ends";
    // The size is in bytes and includes the NUL: ten characters and the NUL make 11 x 2 = 22.
    SDATA data{const_cast<char16_t*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2)};
    DoneSink done;
    ASSERT_EQ(source->TextData(CHARSET_TEXT, 0, data, static_cast<ITTSBufNotifySink*>(&done), IID_ITTSBufNotifySink), S_OK);

    std::unique_ptr<CTTSMode> copy = CTTSMode::CopyMode(*source, nullptr);
    ASSERT_TRUE(copy);
    TTSMODEINFO info{};
    ASSERT_EQ(copy->ModeGet(&info), S_OK);
    EXPECT_TRUE(IsEqualGUID(info.gModeID, ScriptedTtsProvider::FixtureModes()[3].id));
    EXPECT_EQ(AttributesOf(*copy), (Attributes{200, 250, 0x40008000u}));

    // The source's text never ends by itself: only the copy's reset of the source ends it.
    EXPECT_TRUE(done.Wait());
}

}  // namespace
