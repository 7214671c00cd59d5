// The engine's voice modes through its enumerator and finder, both forms, and its class
// factory: the records, the positions at the ends, Select of a mode the engine lacks, the
// persona words a wish is matched by, and the counts that keep the server loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/com/TtsProvider.h"
#include "speech/sapi-engine/ControlTags.h"
#include "speech/sapi-engine/EngineServer.h"
#include "speech/sapi-engine/TtsEngineEnum.h"
#include "speech/sapi-engine/VoiceModes.h"

namespace {

using kelm::com::Utf16ToUtf8;

// Both Select forms must give exactly this code for an id that no record carries, so E_INVALIDARG
// or a plain E_FAIL would not pass. The literal is unsigned with its top bit set, and the cast
// makes it the negative value that FAILED recognises.
constexpr HRESULT kUnknownMode = static_cast<HRESULT>(0x80040206u);

// The engine's id and its mode ids differ only in Data1, so an id is the engine's GUID with that
// field replaced: 0x41 gives Data1 0xE6339F41, and 0x40 gives the engine itself. The sum must stay
// within the low byte, or it would carry into the digits they share.
GUID EngineGuid(DWORD last)
{
    GUID id = kelm::velsapi::kEngineId;
    id.Data1 = 0xE6339F00u + last;
    return id;
}

// The caller owns the one reference returned. Interface and iid must name the same interface,
// since the cast checks nothing, and EXPECT only records a failure, so the pointer needs its own
// check before use.
template <class Interface>
Interface* MakeEnum(REFIID iid)
{
    Interface* made = nullptr;
    EXPECT_EQ(S_OK, kelm::velsapi::CreateEngineEnum(iid, reinterpret_cast<void**>(&made)));
    return made;
}

TEST(EngineEnumTest, TheEightRecordsComeInOrder)
{
    // Text is held here as UTF-8 and compared after conversion, once from UTF-16 and once into
    // CP932.
    struct Row {
        DWORD id;
        const char* name;
        WORD gender;
        WORD age;
        const char* speaker;
        const char* style;
        DWORD features;
    };
    // The ids run from 0x41 to 0x47 and then jump to 0x4C, so a mode's id cannot be worked out
    // from its position. The two telephone modes differ from the rest in their features by one
    // bit, 0x200.
    const Row rows[] = {
        {0x41, "Standard male", GENDER_MALE, 30, "小太郎の父", "通常", 0x105F},
        {0x42, "Standard female", GENDER_FEMALE, 30, "はなちゃんの母", "通常", 0x105F},
        {0x43, "Child male", GENDER_MALE, 14, "太郎の息子", "子供", 0x105F},
        {0x44, "Child female", GENDER_FEMALE, 14, "花子の娘", "子供", 0x105F},
        {0x45, "Robot male", GENDER_MALE, 30, "太郎の召使", "ロボット", 0x105F},
        {0x46, "Robot female", GENDER_FEMALE, 30, "花子の召使", "ロボット", 0x105F},
        {0x47, "Telephone male", GENDER_MALE, 30, "小太郎の父", "通常", 0x125F},
        {0x4C, "Telephone female", GENDER_FEMALE, 30, "はなちゃんの母", "通常", 0x125F},
    };
    // The two enumerators are separate objects, each with its own position, so one Next on each
    // per row keeps both on the same record.
    ITTSEnumW* wide = MakeEnum<ITTSEnumW>(IID_ITTSEnumW);
    ITTSEnumA* ansi = MakeEnum<ITTSEnumA>(IID_ITTSEnumA);
    ASSERT_TRUE(wide && ansi);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TTSMODEINFOW w{};
        TTSMODEINFOA a{};
        // The count may be left out here because just one record is asked for;
        // PositionsStopAtTheEnds shows that a larger request needs it.
        ASSERT_EQ(S_OK, wide->Next(1, &w, nullptr));
        ASSERT_EQ(S_OK, ansi->Next(1, &a, nullptr));
        EXPECT_TRUE(IsEqualGUID(EngineGuid(0x40), w.gEngineID));
        EXPECT_TRUE(IsEqualGUID(EngineGuid(row.id), w.gModeID));
        EXPECT_EQ("Marbeck Corporation.", Utf16ToUtf8(w.szMfgName));
        EXPECT_EQ("Velloran", Utf16ToUtf8(w.szProductName));
        EXPECT_EQ(row.name, Utf16ToUtf8(w.szModeName));
        EXPECT_EQ(0x11, w.language.LanguageID);
        EXPECT_EQ("標準", Utf16ToUtf8(w.language.szDialect));
        EXPECT_EQ(row.speaker, Utf16ToUtf8(w.szSpeaker));
        EXPECT_EQ(row.style, Utf16ToUtf8(w.szStyle));
        EXPECT_EQ(row.gender, w.wGender);
        EXPECT_EQ(row.age, w.wAge);
        EXPECT_EQ(row.features, w.dwFeatures);
        EXPECT_EQ(0x0Eu, w.dwInterfaces);
        EXPECT_EQ(0u, w.dwEngineFeatures);
        // The ANSI form carries the same in CP932.
        EXPECT_STREQ(row.name, a.szModeName);
        EXPECT_EQ(kelm::platform::Utf8ToCp932(row.speaker), std::string(a.szSpeaker));
        EXPECT_EQ(kelm::platform::Utf8ToCp932("標準"), std::string(a.language.szDialect));
        EXPECT_TRUE(IsEqualGUID(w.gModeID, a.gModeID));
        EXPECT_EQ(row.gender, a.wGender);
    }
    TTSMODEINFOW past;
    // The record is filled with 0x55 and the count starts at 9, so the zeros checked below can
    // only have been written by Next.
    std::memset(&past, 0x55, sizeof(past));
    ULONG fetched = 9;
    EXPECT_EQ(S_FALSE, wide->Next(1, &past, &fetched));
    EXPECT_EQ(0u, fetched);
    EXPECT_EQ(0, past.szModeName[0]) << "zeroed past the last";
    wide->Release();
    ansi->Release();
}

TEST(EngineEnumTest, PositionsStopAtTheEnds)
{
    ITTSEnumW* list = MakeEnum<ITTSEnumW>(IID_ITTSEnumW);
    ASSERT_TRUE(list);
    TTSMODEINFOW records[3];
    ULONG fetched = 0;
    // Neither refused call may move the position: the Skip(6) that follows still has to find two
    // records after it.
    EXPECT_EQ(E_INVALIDARG, list->Next(1, nullptr, &fetched));
    // With more than one record asked for and no count, the caller could not tell how many were
    // filled, so the call is refused.
    EXPECT_EQ(E_INVALIDARG, list->Next(3, records, nullptr));
    ASSERT_EQ(S_OK, list->Skip(6));
    // Six of eight are passed, so a request for three fills two, reports 2 and returns S_FALSE. A
    // short answer is therefore not an empty one.
    EXPECT_EQ(S_FALSE, list->Next(3, records, &fetched));
    EXPECT_EQ(2u, fetched);
    EXPECT_EQ("Telephone male", Utf16ToUtf8(records[0].szModeName));
    EXPECT_EQ("Telephone female", Utf16ToUtf8(records[1].szModeName));
    EXPECT_EQ(S_FALSE, list->Next(3, records, &fetched));
    EXPECT_EQ(0u, fetched);

    ASSERT_EQ(S_OK, list->Reset());
    EXPECT_EQ(S_FALSE, list->Skip(9));
    EXPECT_EQ(S_FALSE, list->Next(1, records, &fetched));
    EXPECT_EQ(0u, fetched) << "Skip(9) leaves the position at 8";
    ASSERT_EQ(S_OK, list->Reset());
    // Landing exactly on the end still counts as a full skip and gives S_OK; only Skip(9), which
    // runs out of records, gives S_FALSE.
    ASSERT_EQ(S_OK, list->Skip(8));

    // A clone starts where its original stands and then goes its own way.
    ASSERT_EQ(S_OK, list->Reset());
    ASSERT_EQ(S_OK, list->Skip(2));
    ITTSEnumW* copy = nullptr;
    ASSERT_EQ(S_OK, list->Clone(&copy));
    ASSERT_EQ(S_OK, copy->Next(1, records, nullptr));
    EXPECT_EQ("Child male", Utf16ToUtf8(records[0].szModeName));
    // The clone has already read Child male at position 2. Getting the same record here shows that
    // its step did not move the original.
    ASSERT_EQ(S_OK, list->Next(1, records, nullptr));
    EXPECT_EQ("Child male", Utf16ToUtf8(records[0].szModeName));
    EXPECT_EQ(E_INVALIDARG, list->Clone(nullptr));
    copy->Release();

    ITTSEnumA* ansi = nullptr;
    // The ANSI interface belongs to the same object and shares its position. The wide side has
    // read three records, so the clone made through the ANSI side begins at the fourth, Child
    // female.
    ASSERT_EQ(S_OK, list->QueryInterface(IID_ITTSEnumA, reinterpret_cast<void**>(&ansi)));
    ITTSEnumA* ansiCopy = nullptr;
    ASSERT_EQ(S_OK, ansi->Clone(&ansiCopy));
    TTSMODEINFOA record{};
    ASSERT_EQ(S_OK, ansiCopy->Next(1, &record, nullptr));
    EXPECT_STREQ("Child female", record.szModeName);
    ansiCopy->Release();
    ansi->Release();
    list->Release();
}

TEST(EngineEnumTest, SelectRefusesAModeTheEngineLacks)
{
    ITTSEnumW* list = MakeEnum<ITTSEnumW>(IID_ITTSEnumW);
    ITTSFindA* find = nullptr;
    ASSERT_EQ(S_OK, list->QueryInterface(IID_ITTSFindA, reinterpret_cast<void**>(&find)));
    IUnknown* audio = list;  // any object: the mode id is refused first
    ITTSCentralW* central = nullptr;
    // 0x48 and 0x4B lie in the gap between 0x47 and 0x4C, so a mere check of the range from the
    // first to the last id would let them through.
    EXPECT_EQ(kUnknownMode, list->Select(EngineGuid(0x48), &central, audio));
    EXPECT_EQ(nullptr, central);
    ITTSCentralA* ansi = nullptr;
    EXPECT_EQ(kUnknownMode, find->Select(EngineGuid(0x4B), &ansi, audio));
    // The mode id is a real one in these two calls, so the refusal can only come from the missing
    // result pointer or the missing destination.
    EXPECT_EQ(E_INVALIDARG, list->Select(EngineGuid(0x41), nullptr, audio));
    EXPECT_EQ(E_INVALIDARG, list->Select(EngineGuid(0x41), &central, nullptr));
    find->Release();
    list->Release();
}

TEST(EngineEnumTest, FindTakesTheIdThenThePersonaWordsThenTheFirstMode)
{
    ITTSFindW* find = MakeEnum<ITTSFindW>(IID_ITTSFindW);
    ITTSFindA* findA = nullptr;
    ASSERT_EQ(S_OK, find->QueryInterface(IID_ITTSFindA, reinterpret_cast<void**>(&findA)));
    struct Case {
        const char16_t* name;
        DWORD id;  // the wished id (0: none)
        const char* found;
    };
    // A known id wins over the name, as Standard male with 0x4C gives Telephone female. Without
    // one the persona words decide, with text after them allowed but the case exact. Robot alone,
    // robot in lower case and the unlisted id 0x48 all fall back to the first mode, so Find
    // answers even a wish it cannot meet.
    const Case cases[] = {
        {u"", 0x45, "Robot male"},
        {u"Standard male", 0x4C, "Telephone female"},
        {u"Telephone female voice", 0, "Telephone female"},
        {u"Telephone male", 0, "Telephone male"},
        {u"Robot female", 0, "Robot female"},
        {u"Robot male please", 0, "Robot male"},
        {u"Child female", 0, "Child female"},
        {u"Child male", 0, "Child male"},
        {u"Standard female", 0, "Standard female"},
        {u"Standard male", 0, "Standard male"},
        {u"Robot", 0, "Standard male"},
        {u"robot female", 0, "Standard male"},
        {u"", 0x48, "Standard male"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.name));
        TTSMODEINFOW wanted{};
        kelm::com::CopyName(wanted.szModeName, TTSI_NAMELEN, c.name);
        // With id 0 the GUID keeps the zeros of the initialiser, which stands for no wished id.
        if (c.id) wanted.gModeID = EngineGuid(c.id);
        TTSMODEINFOW found{};
        ASSERT_EQ(S_OK, find->Find(&wanted, nullptr, &found));
        EXPECT_EQ(c.found, Utf16ToUtf8(found.szModeName));
        // The same wish goes through the ANSI form as well, so the matching must not depend on the
        // character width of the record.
        const TTSMODEINFOA wantedA = kelm::velsapi::ToAnsiRecord(wanted);
        TTSMODEINFOA foundA{};
        ASSERT_EQ(S_OK, findA->Find(const_cast<TTSMODEINFOA*>(&wantedA), nullptr, &foundA));
        EXPECT_STREQ(c.found, foundA.szModeName);
    }
    TTSMODEINFOW record{};
    EXPECT_EQ(E_INVALIDARG, find->Find(nullptr, nullptr, &record));
    EXPECT_EQ(E_INVALIDARG, find->Find(&record, nullptr, nullptr));
    findA->Release();
    find->Release();
}

TEST(EngineEnumTest, TheFactoryAndItsCountsKeepTheServer)
{
    // Counts are compared with this starting value and not with zero, so objects that are alive
    // before the test do not matter.
    const long before = kelm::velsapi::LiveObjects();
    const HRESULT unloadable = kelm::velsapi::CanUnloadEngine();  // S_FALSE once a mode was opened here
    IClassFactory* factory = nullptr;
    // The server's only class is the engine id 0x40. A mode id is no class, although it differs in
    // a single field.
    EXPECT_EQ(E_FAIL, kelm::velsapi::GetEngineClassObject(EngineGuid(0x41), IID_IClassFactory,
                                                           reinterpret_cast<void**>(&factory)));
    EXPECT_EQ(E_NOINTERFACE, kelm::velsapi::GetEngineClassObject(EngineGuid(0x40), IID_ITTSEnumW,
                                                                  reinterpret_cast<void**>(&factory)));
    ASSERT_EQ(S_OK, kelm::velsapi::GetEngineClassObject(EngineGuid(0x40), IID_IClassFactory,
                                                         reinterpret_cast<void**>(&factory)));
    // The factory alone, before it has made anything, is enough to keep the server loaded.
    EXPECT_EQ(S_FALSE, kelm::velsapi::CanUnloadEngine());
    // Aggregation is refused for any outer object, so the factory itself serves as one.
    IUnknown* outer = factory;
    IUnknown* made = nullptr;
    EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, IID_IUnknown, reinterpret_cast<void**>(&made)));
    EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_ITTSCentralW, reinterpret_cast<void**>(&made)));
    ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_ITTSFindW, reinterpret_cast<void**>(&made)));
    EXPECT_EQ(E_FAIL, factory->LockServer(FALSE)) << "no lock to take back";
    EXPECT_EQ(S_OK, factory->LockServer(TRUE));
    factory->Release();
    // The lock taken above is still held, yet the count has risen by one only, so locks are kept
    // apart from live objects.
    EXPECT_EQ(before + 1, kelm::velsapi::LiveObjects()) << "the enumerator";
    made->Release();
    EXPECT_EQ(before, kelm::velsapi::LiveObjects());
    EXPECT_EQ(S_FALSE, kelm::velsapi::CanUnloadEngine()) << "the lock";
    // The lock was taken through a factory that is gone and is given back through a new one, so it
    // belongs to the server and not to the factory object.
    ASSERT_EQ(S_OK, kelm::velsapi::GetEngineClassObject(EngineGuid(0x40), IID_IUnknown, reinterpret_cast<void**>(&factory)));
    EXPECT_EQ(S_OK, factory->LockServer(FALSE));
    factory->Release();
    // With the objects and the lock gone the answer must be the one from the start, which may
    // itself be S_FALSE.
    EXPECT_EQ(unloadable, kelm::velsapi::CanUnloadEngine());
}

}  // namespace
