// The voice settings store over a private registry and the scripted engine: mode ids as
// stored, pitch, speed and volume, the order of the default voice and the first-use copy.
#include <gtest/gtest.h>

#include <set>

#include "platform/CodePage.h"
#include "platform/Locale.h"
#include "platform/Trace.h"
#include "platform/com/ScriptedTts.h"
#include "plugins/voice-sapi4/VoiceSettings.h"
#include "VoiceTestSupport.h"

namespace {

using kelm::com::ScriptedTtsProvider;
using kelm::testing::ScopedEnvironment;
using kelm::voicetest::Attributes;
using kelm::voicetest::AttributesOf;
using kelm::voicetest::GetDword;
using kelm::voicetest::GetText;
using kelm::voicetest::SetDword;
using kelm::voicetest::SetText;
using kelm::voicetest::SetValue;
using kelm::voicetest::TestRegistry;

// The fixture modes: 0 Mary (English), 1 and 2 hidden by name, 3 Haruka (Japanese), 4
// Greta (German).
GUID Fixture(size_t index) { return ScriptedTtsProvider::FixtureModes()[index].id; }

// Reads the id back from the opened mode, so the tests compare what was really opened and not what
// was asked for.
GUID IdOf(const CTTSMode& mode)
{
    TTSMODEINFO info{};
    EXPECT_EQ(mode.ModeGet(&info), S_OK);
    return info.gModeID;
}

// The scripted engine, whose modes listed in `failing` do not open.
class FailingModes final : public kelm::com::TtsProvider {
public:
    explicit FailingModes(std::shared_ptr<ScriptedTtsProvider> engine) : m_engine(std::move(engine)) {}
    // Failing modes are still listed: the code under test sees them, tries them and has to move
    // on.
    std::vector<TTSMODEINFOW> Modes() override { return m_engine->Modes(); }
    kelm::com::TtsLimits Limits(REFGUID id) override { return m_engine->Limits(id); }
    HRESULT CreateVoice(REFGUID id, const kelm::com::TtsDestination& destination,
                        std::unique_ptr<kelm::com::TtsVoice>* voice) override
    {
        // Refused before the scripted engine is asked, so `*voice` is left untouched.
        for (const GUID& fail : failing)
            if (IsEqualGUID(fail, id)) return E_FAIL;
        return m_engine->CreateVoice(id, destination, voice);
    }
    // Public, so that a test can change the list between cases without installing a new provider.
    std::vector<GUID> failing;

private:
    std::shared_ptr<ScriptedTtsProvider> m_engine;
};

// Each test gets a private registry and one provider, the scripted engine behind FailingModes. The
// members keep both reachable, and TearDown empties the provider list again.
class VoiceSettingsTest : public ::testing::Test {
public:
    void SetUp() override
    {
        m_engine = std::make_shared<ScriptedTtsProvider>();
        m_provider = std::make_shared<FailingModes>(m_engine);
        kelm::com::SetTtsProviders({m_provider});
    }
    void TearDown() override { kelm::com::SetTtsProviders({}); }

    // A registry of its own for each case of a table (one at a time per process).
    void FreshRegistry()
    {
        // The old registry has to be destroyed before the next is built. Assigning the new one
        // directly would construct it while the old one still existed.
        m_registry.reset();
        m_registry = std::make_unique<TestRegistry>();
    }

    std::unique_ptr<TestRegistry> m_registry = std::make_unique<TestRegistry>();
    ScopedEnvironment m_language{"LC_ALL", "en_US.UTF-8"};
    std::shared_ptr<ScriptedTtsProvider> m_engine;
    std::shared_ptr<FailingModes> m_provider;
};

TEST_F(VoiceSettingsTest, MalformedModeIdsCountAsAbsent)
{
    const std::string good = FormatModeId(Fixture(3));
    // 32 hex digits, four hyphens and two braces; the substr positions below count on this length.
    ASSERT_EQ(good.size(), 38u);
    struct Case {
        const char* label;
        DWORD type;
        std::string bytes;
    };
    // The bytes are written as they stand, so a proper string carries its own NUL: 38 + 1 = 39
    // bytes, against 41 in the case with three NULs. The literals add std::string(1, '\0') because
    // a literal plus '\0' would be pointer arithmetic and add nothing.
    const Case cases[] = {
        {"too short", REG_SZ, good.substr(0, 30) + '\0'},
        {"no closing brace", REG_SZ, good.substr(0, 37) + '\0'},
        {"no opening brace", REG_SZ, good.substr(1) + '\0'},
        {"twelve fields", REG_SZ, good.substr(0, 37) + "-12}" + '\0'},
        {"not hex", REG_SZ, "{5C1A0002-7E2B-4D3C-8A1G-000000000104}" + std::string(1, '\0')},
        {"0x1FF in a byte field", REG_SZ, "{5C1A0002-7E2B-4D3C-8A10-0000000001FF4}" + std::string(1, '\0')},
        {"a sign in a field", REG_SZ, "{+C1A0002-7E2B-4D3C-8A10-000000000104}" + std::string(1, '\0')},
        {"text after the brace", REG_SZ, good + " " + '\0'},
        {"stored as REG_DWORD", REG_DWORD, std::string("\x04\x01\0\0", 4)},
        {"stored as REG_BINARY", REG_BINARY, good + '\0'},
        {"41 bytes", REG_SZ, good + std::string(3, '\0')},
        {"empty", REG_SZ, std::string(1, '\0')},
        {"no bytes", REG_SZ, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case overwrites the same value, so LoadMode sees one malformed form at a time.
        SetValue("Guidance", "ModeID", c.type, c.bytes);
        EXPECT_FALSE(LoadMode("Guidance"));
    }

    // The same mode stored well opens, in either case of hex digits and without its NUL.
    for (const std::string& stored : {good + '\0', kelm::platform::AsciiLowerCase(good), good}) {
        // Only the first form has its NUL; the lower-case one and the last are stored with 38
        // bytes, so a reader must not count on a terminator.
        SetValue("Guidance", "ModeID", REG_SZ, stored);
        std::unique_ptr<CTTSMode> mode = LoadMode("Guidance");
        ASSERT_TRUE(mode) << stored;
        EXPECT_TRUE(IsEqualGUID(IdOf(*mode), Fixture(3)));
    }
}

TEST_F(VoiceSettingsTest, VolumePercentRoundTripsForEveryPercent)
{
    std::unique_ptr<CTTSMode> mode = CTTSMode::CreateMode(Fixture(0), nullptr);
    ASSERT_TRUE(mode);
    DWORD engineVolume = 0;
    // Read before the first VolumeSet: this is what a newly loaded mode should report when the
    // stored percentage is 0.
    ASSERT_EQ(mode->VolumeGet(&engineVolume), S_OK);
    for (DWORD percent = 0; percent <= 100; ++percent) {
        SCOPED_TRACE(percent);
        const DWORD volume = VolumeFromPercent(percent);
        EXPECT_EQ(volume >> 16, volume & 0xFFFF) << "both channels alike";
        // 50 % gives 50 * 65535 / 100 = 32767, cut down from 32767.5, and the same figure stands
        // in the upper half for the other channel.
        EXPECT_EQ(volume & 0xFFFF, percent * 0xFFFF / 100);
        ASSERT_EQ(mode->VolumeSet(volume), S_OK);
        SaveMode("TextImport", *mode);
        // The way back has to round: 32767 * 100 / 65535 is 49.99, which plain integer division
        // would store as 49, and each save and load could then lower the volume a little.
        EXPECT_EQ(GetDword("TextImport", "Volume"), static_cast<long long>(percent));
        std::unique_ptr<CTTSMode> loaded = LoadMode("TextImport");
        ASSERT_TRUE(loaded);
        DWORD loadedVolume = 0;
        ASSERT_EQ(loaded->VolumeGet(&loadedVolume), S_OK);
        // 0 is never applied: the new mode keeps the engine's own volume.
        EXPECT_EQ(loadedVolume, percent == 0 ? engineVolume : volume);
    }
    // Percentages above 100 are held at 100, so they cannot overflow one channel into the other.
    EXPECT_EQ(VolumeFromPercent(250), VolumeFromPercent(100));
}

TEST_F(VoiceSettingsTest, SavedPitchSpeedAndVolumeApplyUnlessZeroOrNotADword)
{
    // Stored once; the cases below change only the three attributes beside it.
    SetText("Guidance", "ModeID", FormatModeId(Fixture(0)));
    struct Case {
        const char* label;
        DWORD pitch, speed, volumePercent;  // stored as DWORDs
        Attributes want;
    };
    // What the scripted engine reports for mode 0 when nothing is applied.
    const Attributes engine{120, 170, 0xFFFFFFFFu};
    const Case cases[] = {
        {"all set", 200, 250, 50, {200, 250, VolumeFromPercent(50)}},
        {"all zero", 0, 0, 0, engine},
        {"only speed", 0, 90, 0, {120, 90, 0xFFFFFFFFu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // All three are written in each case, zeros too, so nothing is left over from the case
        // before. "only speed" shows that the values are judged one by one.
        SetDword("Guidance", "Pitch", c.pitch);
        SetDword("Guidance", "Speed", c.speed);
        SetDword("Guidance", "Volume", c.volumePercent);
        std::unique_ptr<CTTSMode> mode = LoadMode("Guidance");
        ASSERT_TRUE(mode);
        EXPECT_EQ(AttributesOf(*mode), c.want);
    }

    // Values of another type are not applied either.
    SetText("Guidance", "Pitch", "200");
    // The bytes are those of the DWORD 250, so only the type is wrong. The volume below has the
    // right type but two bytes in place of four. As these overwrite the last case's values, a
    // result equal to `engine` means that none was applied.
    SetValue("Guidance", "Speed", REG_BINARY, std::string("\xFA\0\0\0", 4));
    SetValue("Guidance", "Volume", REG_DWORD, std::string("\x32\0", 2));
    std::unique_ptr<CTTSMode> mode = LoadMode("Guidance");
    ASSERT_TRUE(mode);
    EXPECT_EQ(AttributesOf(*mode), engine);
}

TEST_F(VoiceSettingsTest, SaveModeWritesTheStoredFormsAndAFailedWriteIsTracedAndIgnored)
{
    std::unique_ptr<CTTSMode> mode = CTTSMode::CreateMode(Fixture(4), nullptr);
    ASSERT_TRUE(mode);
    mode->PitchSet(300);
    mode->SpeedSet(120);
    mode->VolumeSet(VolumeFromPercent(75));
    SaveMode("TapeExport", *mode);
    // Spelled out rather than built with FormatModeId, so that a change of the stored form
    // (braces, hyphens, upper-case hex) shows here.
    EXPECT_EQ(GetText("TapeExport", "ModeID"), "{5C1A0002-7E2B-4D3C-8A10-000000000105}");
    EXPECT_EQ(GetDword("TapeExport", "Pitch"), 300);
    EXPECT_EQ(GetDword("TapeExport", "Speed"), 120);
    EXPECT_EQ(GetDword("TapeExport", "Volume"), 75);

    // SaveMode writes the id, pitch, speed and volume, and each round makes one of those saves
    // fail. Fired() proves that the n-th save did take place.
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        kelm::platform::TraceCapture trace;
        // A new speed each round, 201 to 204, tells which round wrote the value that is found at
        // the end.
        mode->SpeedSet(200 + n);
        // Set up after the mode has been changed and just before SaveMode, so that the count
        // starts with SaveMode's own saves.
        kelm::platform::FailNthRegistrySave failure(n);
        SaveMode("TapeExport", *mode);
        ASSERT_TRUE(failure.Fired());
        EXPECT_TRUE(trace.Contains("not saved"));
    }
    // Only the failed write is missing: the last round failed the volume, not the speed.
    EXPECT_EQ(GetDword("TapeExport", "Speed"), 204);
}

TEST_F(VoiceSettingsTest, DefaultModeTakesGuidanceThenDefaultThenTheUsersLanguageThenAnyThatOpens)
{
    struct Case {
        const char* label;
        const char* locale;
        std::vector<GUID> failing;
        bool guidance, administrator;
        int want;  // fixture index, -1 none
    };
    // With both keys saved, Guidance holds mode 4 and Default mode 3, so the index shows which was
    // taken. No voice speaks French, so that user gets the first that opens: 0, or 3 when 0 fails,
    // since 1 and 2 are hidden. The last case does not list 1 and 2 as failing, so a result of
    // none also shows that hidden modes are not used as a last resort.
    const Case cases[] = {
        {"guidance saved", "en_US.UTF-8", {}, true, true, 4},
        {"guidance does not open", "en_US.UTF-8", {Fixture(4)}, true, true, 3},
        {"default of the administrator", "en_US.UTF-8", {}, false, true, 3},
        {"English user", "en_US.UTF-8", {}, false, false, 0},
        {"Japanese user", "ja_JP.UTF-8", {}, false, false, 3},
        {"German user", "de_DE.UTF-8", {}, false, false, 4},
        {"English voice does not open", "en_GB.UTF-8", {Fixture(0)}, false, false, 3},
        {"French user", "fr_FR.UTF-8", {}, false, false, 0},
        {"French user, first voice fails", "fr_FR.UTF-8", {Fixture(0)}, false, false, 3},
        {"nothing opens", "en_US.UTF-8", {Fixture(0), Fixture(3), Fixture(4)}, true, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Keys saved by an earlier case would otherwise still win over the language choice.
        FreshRegistry();
        ScopedEnvironment locale("LC_ALL", c.locale);
        // Replaces the whole list, so failures do not carry over from case to case.
        m_provider->failing = c.failing;
        if (c.guidance) SetText("Guidance", "ModeID", FormatModeId(Fixture(4)));
        if (c.administrator) SetText("Default", "ModeID", FormatModeId(Fixture(3)));
        std::unique_ptr<CTTSMode> mode = DefaultMode();
        if (c.want < 0) {
            EXPECT_FALSE(mode);
            continue;
        }
        ASSERT_TRUE(mode);
        EXPECT_TRUE(IsEqualGUID(IdOf(*mode), Fixture(c.want)));
        // The null sub-key takes the same road as DefaultMode(), so it has to give the same mode
        // in each case that yields one.
        EXPECT_TRUE(IsEqualGUID(IdOf(*LoadMode(nullptr)), Fixture(c.want))) << "a null sub-key is the default";
    }
}

TEST_F(VoiceSettingsTest, AModeNoEngineHasIsTracedAndTheNextChoiceTaken)
{
    kelm::platform::TraceCapture trace;
    const std::string unknown = "{00000000-1111-2222-3333-444455556666}";
    SetText("Guidance", "ModeID", unknown);
    EXPECT_FALSE(LoadMode("Guidance"));
    // The trace names the id that was asked for, which lets a maintainer find the stored value at
    // fault.
    EXPECT_TRUE(trace.Contains(unknown));
    // Guidance fails and no Default is saved, so the choice falls to the language of the fixture's
    // en_US locale: mode 0.
    std::unique_ptr<CTTSMode> mode = DefaultMode();
    ASSERT_TRUE(mode);
    EXPECT_TRUE(IsEqualGUID(IdOf(*mode), Fixture(0)));
    EXPECT_FALSE(LoadMode("NoSuchPurpose")) << "a key that is missing has no values";
}

TEST_F(VoiceSettingsTest, FirstUseCopiesTheDefaultUsersTreeWholeAndOnlyOnce)
{
    // Longer than a 256-byte name buffer would hold, so the copy has to size its buffers from the
    // key itself.
    const std::string longName(300, 'n');
    const std::string longText(999, 't');  // 1,000 bytes with its NUL
    // "After" follows the two oversized values, so a copy that stopped at either would miss it.
    // Skip\Deeper lies a level further down and holds a binary value, which checks that the copy
    // goes into sub-keys and keeps types.
    m_registry->SetDefaultUser("[HKEY_USERS\\.Default\\Software\\Qvx\\Default]\n"
                              "\"ModeID\"=\"" + FormatModeId(Fixture(3)) + "\"\n"
                              "\"" + longName + "\"=dword:00000007\n"
                              "\"Big\"=\"" + longText + "\"\n"
                              "\"After\"=dword:00000001\n"
                              "[HKEY_USERS\\.Default\\Software\\Qvx\\Skip]\n"
                              "\"" + FormatModeId(Fixture(4)) + "\"=dword:00000001\n"
                              "[HKEY_USERS\\.Default\\Software\\Qvx\\Skip\\Deeper]\n"
                              "\"x\"=hex:01,02,03\n");
    EnsureVoiceSettingsKey();
    EXPECT_EQ(GetText("Default", "ModeID"), FormatModeId(Fixture(3)));
    EXPECT_EQ(GetDword("Default", longName), 7);
    EXPECT_EQ(GetText("Default", "Big"), longText);
    EXPECT_EQ(GetDword("Default", "After"), 1);
    EXPECT_EQ(GetDword("Skip", FormatModeId(Fixture(4))), 1);
    // In Skip the mode id is the name of the value, not its data; ReadSkipList turns those names
    // back into GUIDs.
    const std::vector<GUID> skipped = ReadSkipList();
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_TRUE(IsEqualGUID(skipped[0], Fixture(4)));
    HKEY deeper = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Qvx\\Skip\\Deeper", 0, KEY_READ, &deeper), ERROR_SUCCESS);
    BYTE bytes[8];
    // `size` goes in as the room in the buffer and comes back as the length of the value, 3 for
    // the bytes 01, 02, 03.
    DWORD size = sizeof(bytes), type = 0;
    EXPECT_EQ(RegQueryValueExA(deeper, "x", nullptr, &type, bytes, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(size, 3u);
    RegCloseKey(deeper);

    // The user changes the settings; a later start copies nothing again.
    SetText("Default", "Big", "edited");
    HKEY skip = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Qvx\\Skip", 0, KEY_ALL_ACCESS, &skip), ERROR_SUCCESS);
    // One value edited and one deleted: a second copy would undo the edit or bring the deleted
    // entry back, so both are looked at after the next start.
    EXPECT_EQ(RegDeleteValueA(skip, FormatModeId(Fixture(4)).c_str()), ERROR_SUCCESS);
    RegCloseKey(skip);
    EnsureVoiceSettingsKey();
    EXPECT_EQ(GetText("Default", "Big"), "edited");
    // GetDword gives -1 for a value that is not there.
    EXPECT_EQ(GetDword("Skip", FormatModeId(Fixture(4))), -1);
}

// Fails the first save, then the second and so on, each time on a fresh registry, and checks what
// the copy left behind.
TEST_F(VoiceSettingsTest, FirstUseGoesOnPastAFailedWriteAndAFailedStartIsRepeatedLater)
{
    const std::string defaults = "[HKEY_USERS\\.Default\\Software\\Qvx\\Default]\n"
                                 "\"ModeID\"=\"" + FormatModeId(Fixture(3)) + "\"\n"
                                 "\"Pitch\"=dword:00000064\n"
                                 "[HKEY_USERS\\.Default\\Software\\Qvx\\Skip]\n"
                                 "\"" + FormatModeId(Fixture(4)) + "\"=dword:00000001\n";
    // No upper limit is needed: once n exceeds the number of saves the copy makes, the failure
    // does not fire, the copy is complete and the loop breaks.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        FreshRegistry();
        m_registry->SetDefaultUser(defaults);
        bool copied = false;
        {
            kelm::platform::TraceCapture trace;
            // Lives in the inner block only, so a repeated start further down runs without it.
            // Fired() is read before the block ends.
            kelm::platform::FailNthRegistrySave failure(n);
            EnsureVoiceSettingsKey();
            copied = !failure.Fired();
            if (!copied) {
                EXPECT_TRUE(trace.Contains("Voice settings"));
            }
        }
        // Counts which of the three default values arrived, 0 to 3; 0x64 in the defaults is the
        // 100 looked for here.
        const int present = (GetText("Default", "ModeID").empty() ? 0 : 1) + (GetDword("Default", "Pitch") == 100) +
                            (GetDword("Skip", FormatModeId(Fixture(4))) == 1);
        if (copied) {
            EXPECT_EQ(present, 3);
            break;
        }
        HKEY key = nullptr;
        // Whether the settings key exists decides the rest: with the key there, a later start does
        // not copy again, so this copy must have carried on past the failure.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kVoiceSettingsKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            RegCloseKey(key);
            // Only what hangs on the failed save is missing: the copy went on with the rest.
            EXPECT_GE(present, 1);
            EXPECT_TRUE(GetDword("Default", "Pitch") == 100 || GetDword("Skip", FormatModeId(Fixture(4))) == 1);
        } else {
            // Not even the key was made: the next start copies everything.
            EnsureVoiceSettingsKey();
            // The repeated start has to copy as if it were the first, since the failed one left no
            // key to mark it as done.
            EXPECT_EQ((GetDword("Default", "Pitch")), 100);
        }
    }
}

TEST_F(VoiceSettingsTest, FirstUseWithoutADefaultUserMakesAnEmptyKey)
{
    // No default user is set in this registry, so there is nothing to copy, yet the key still has
    // to be made.
    EnsureVoiceSettingsKey();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kVoiceSettingsKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    // Started at 9 so that counts the query never filled in cannot pass for the expected 0.
    DWORD subKeys = 9, values = 9;
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
    RegCloseKey(key);
}

}  // namespace
