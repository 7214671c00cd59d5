// The named counters (case-blind and byte-exact), the phrase flag and mark packing, and the
// guidance keys.
#include <string>

#include <gtest/gtest.h>

#include "app/shellbase/CNamedCountList.h"
#include "app/shellbase/PhraseBits.h"
#include "app/speakui/GuidanceKey.h"
#include "platform/res/ResourceDefs.h"

namespace {

// Feeds the same five adds to both lists, so the two ways of comparing names show up in the
// counts. The case-blind list folds them into three entries: a001.wav with count 2 and value 2,
// b.wav with count 1, and the two-byte name with count 2 and value 5. The exact list keeps five.
TEST(CNamedCountListTest, CaseBlindAndExactListsCountNames)
{
    // The adds table below holds c_str() pointers into these strings, so they must outlive it and
    // stay unchanged.
    const std::string so = "\x83\x5C.wav", soUpper = "\x83\x5C.WAV";  // ソ: trail byte never folded
    struct Add {
        const char* name;
        LONG value;
    };
    const Add adds[] = {{"a001.wav", 1}, {"A001.WAV", 2}, {"b.wav", 3}, {so.c_str(), 4}, {soUpper.c_str(), 5}};

    CNamedCountList blind;
    CExactNamedCountList exact;
    for (const Add& add : adds) {
        blind.Add(add.name, add.value);
        exact.Add(add.name, add.value);
    }
    // The count is asserted because the lines below dereference GetAt, which gives null for an
    // index outside the list.
    ASSERT_EQ(blind.GetCount(), 3);
    EXPECT_EQ(std::string(blind.GetAt(0)->strName), "a001.wav") << "the first spelling stays";
    EXPECT_EQ(blind.GetAt(0)->nCount, 2);
    EXPECT_EQ(blind.GetAt(0)->nValue, 2) << "the last value";
    EXPECT_EQ(blind.GetAt(2)->nCount, 2);
    EXPECT_EQ(blind.Find("B.WAV"), blind.GetAt(1));
    EXPECT_EQ(blind.Find("c.wav"), nullptr);
    EXPECT_EQ(blind.GetAt(3), nullptr);
    EXPECT_EQ(blind.GetAt(-1), nullptr);

    // Entries keep the order in which their names were first added, so index i here lines up with
    // adds[i].
    ASSERT_EQ(exact.GetCount(), 5) << "A001.WAV and a001.wav are two files";
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(exact.GetAt(i)->nCount, 1);
        EXPECT_EQ(exact.GetAt(i)->nValue, adds[i].value);
    }
    EXPECT_EQ(exact.Find("B.wav"), nullptr);
    // b.wav was added once above, so this second add through the base reference returns the entry
    // already there, with its count raised to 2.
    CNamedCountList& asBase = exact;
    EXPECT_EQ(asBase.Add("b.wav", 9)->nCount, 2) << "Add uses the derived Find";
}

TEST(PhraseBitsTest, FlagAndMarkPacking)
{
    struct Flags {
        const char* what;
        DWORD got, expected;
    };
    // The rows show the layout. Bits 0x0E000000 hold the page kind, 0x01000000 the auto flag and
    // 0x80000000 the group flag. Clearing the kind thus turns the top byte 0x8B into 0x81. A mark
    // keeps its two flags in the top two bits and its value in the lower 30, so 1234 with both
    // flags is 0xC0000000 + 0x4D2. GetMarkFlag2 returns the bit in place, not shifted down to 1.
    const Flags flags[] = {
        {"kind 0 removes the kind, keeps the rest", SetPageKind(0x8B000123, 0), 0x81000123},
        {"front replaces normal", SetPageKind(0x08000005, IMD_PAGE_FRONT), 0x04000005},
        {"only the kind bits of the argument", SetPageKind(0x00000007, 0xFFFFFFFF), 0x0E000007},
        {"auto on", SetAutoPage(0x08000003, TRUE), 0x09000003},
        {"auto off", SetAutoPage(0xFFFFFFFF, FALSE), 0xFEFFFFFF},
        {"group on", SetGroupBit(0x08000003, TRUE), 0x88000003},
        {"group off", SetGroupBit(0xFFFFFFFF, FALSE), 0x7FFFFFFF},
        {"mark with both flags", MakeMarkValue(TRUE, TRUE, 1234), 0xC00004D2},
        {"largest value", MakeMarkValue(FALSE, FALSE, 0x3FFFFFFF), 0x3FFFFFFF},
        {"0x40000000 is stored as the largest", MakeMarkValue(TRUE, FALSE, 0x40000000), 0xBFFFFFFF},
        {"any larger value too", MakeMarkValue(FALSE, TRUE, 0xFFFFFFFF), 0x7FFFFFFF},
        {"second flag", GetMarkFlag2(0xC0000001), 0x40000000},
        {"value", GetMarkValue(0xC0000001), 1},
    };
    for (const Flags& f : flags) EXPECT_EQ(f.got, f.expected) << f.what;
}

// F9 and F12 by their names, and the keys beside them (F8, F10, F11), F1, Tab and Enter,
// which must not make a window speak itself again.
TEST(GuidanceKeyTest, OnlyF9AndF12)
{
    struct Case {
        const char* name;
        UINT key;
        bool guidance;
    };
    const Case cases[] = {{"F9", VK_F9, true},    {"F12", VK_F12, true},   {"F8", VK_F8, false},
                          {"F10", VK_F10, false}, {"F11", VK_F11, false},  {"F1", VK_F1, false},
                          {"Tab", VK_TAB, false}, {"Enter", VK_RETURN, false}, {"none", 0, false}};
    for (const Case& c : cases) EXPECT_EQ(IsGuidanceKey(c.key), c.guidance) << c.name;
}

}  // namespace
