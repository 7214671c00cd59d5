// The navigation position record: copies, equality and its owned texts.
#include "lib/book/CPhraseInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"

namespace {

// Sets the four fields that the equality table varies; the others keep what the default
// constructor gave them.
CPhraseInfo Position(DWORD flags, DWORD element, DWORD section, DWORD phrase)
{
    CPhraseInfo info;
    info.m_dwFlags = flags;
    info.m_dwElementNo = element;
    info.m_dwSectionNo = section;
    info.m_dwPhraseNo = phrase;
    return info;
}

TEST(CPhraseInfoTest, EqualityTable)
{
    // For ordinary positions the flags and all three numbers count. Once both records are heads,
    // or both are tails, the numbers are ignored, but a head never equals a tail.
    struct Case {
        const char* name;
        CPhraseInfo a, b;
        bool equal;
    };
    const Case cases[] = {
        {"same phrase", Position(PHRINFO_AUDIO, 0, 1, 2), Position(PHRINFO_AUDIO, 0, 1, 2), true},
        {"other phrase", Position(PHRINFO_AUDIO, 0, 1, 2), Position(PHRINFO_AUDIO, 0, 1, 3), false},
        {"other section", Position(PHRINFO_AUDIO, 0, 1, 2), Position(PHRINFO_AUDIO, 0, 4, 2), false},
        {"other element", Position(PHRINFO_AUDIO, 1, 1, 2), Position(PHRINFO_AUDIO, 0, 1, 2), false},
        {"other flags", Position(PHRINFO_AUDIO, 0, 1, 2), Position(PHRINFO_GROUP, 0, 1, 2), false},
        {"heads whatever their numbers", Position(PHRINFO_HEAD, 0, 0, 0), Position(PHRINFO_HEAD, 7, 8, 9), true},
        {"tails whatever their numbers", Position(PHRINFO_TAIL, 0, 5, 0), Position(PHRINFO_TAIL, 1, 2, 3), true},
        {"head and tail", Position(PHRINFO_HEAD, 0, 0, 0), Position(PHRINFO_TAIL, 0, 0, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        // Checked separately, so that the two operators cannot drift apart.
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
}

TEST(CPhraseInfoTest, CopiesOwnTheirTexts)
{
    CPhraseInfo original = Position(PHRINFO_AUDIO, 0, 3, 4);
    original.SetFilePath("/book/a000001.wav");
    original.SetCaption("caption");
    original.m_dwClipBegin = 100;
    original.m_dwClipEnd = 900;
    original.m_dwExtraNo = 0xFFFFFFFFu;
    original.m_wHeadingLevel = 2;
    CPhraseInfo copy(original);
    // Changing the original after the copy shows whether the two share a buffer: if they did, the
    // copy would now read "changed".
    original.SetFilePath("changed");
    EXPECT_STREQ(copy.GetFilePath(), "/book/a000001.wav");
    EXPECT_STREQ(copy.GetCaption(), "caption");
    EXPECT_EQ(copy.m_dwClipBegin, 100u);
    EXPECT_EQ(copy.m_dwClipEnd, 900u);
    EXPECT_EQ(copy.m_dwExtraNo, 0xFFFFFFFFu);
    EXPECT_EQ(copy.m_wHeadingLevel, 2);
    EXPECT_EQ(copy.m_pNext, nullptr);

    CPhraseInfo assigned;
    assigned = copy;
    EXPECT_STREQ(assigned.GetFilePath(), "/book/a000001.wav");
    EXPECT_TRUE(assigned == copy);
    // The target holds a path at this point, so assignment must drop the old text and not merely
    // skip a null source.
    assigned = CPhraseInfo();  // a record without texts leaves none
    EXPECT_EQ(assigned.m_pszFilePath, nullptr);
    // The getter turns the null pointer into an empty string, so callers can use its result
    // without a null check.
    EXPECT_STREQ(assigned.GetFilePath(), "");

    // Delete clears the numbers along with the texts: section 3 and clip end 900 both go back to
    // 0.
    copy.Delete();
    EXPECT_EQ(copy.m_pszFilePath, nullptr);
    EXPECT_EQ(copy.m_dwSectionNo, 0u);
    EXPECT_EQ(copy.m_dwClipEnd, 0u);
}

TEST(CPhraseInfoTest, TextBuffersAreKeptWhenTheTextFits)
{
    CPhraseInfo info;
    info.SetFilePath("a fairly long audio path.wav");
    // The raw pointer is kept only to compare addresses: the same address after a shorter text
    // means the buffer was reused. The capacity stays too, as it describes the buffer and not the
    // current text.
    const char* buffer = info.m_pszFilePath.get();
    const WORD capacity = info.m_wFilePathSize;
    info.SetFilePath("short");
    EXPECT_EQ(info.m_pszFilePath.get(), buffer);
    EXPECT_EQ(info.m_wFilePathSize, capacity);
    EXPECT_STREQ(info.GetFilePath(), "short");
    info.SetFilePath(nullptr);
    EXPECT_STREQ(info.GetFilePath(), "");
    info.SetFilePath(info.GetFilePath());  // its own text
    EXPECT_STREQ(info.GetFilePath(), "");
}

TEST(CPhraseInfoTest, VeryLongTextsAreCutToTheSixteenBitCapacity)
{
    const std::string hyo = kelm::platform::Utf8ToCp932("表");
    CPhraseInfo info;
    // 65,533 bytes plus a two-byte character make 65,535, one more than fits beside the NUL. The
    // whole character is dropped, since keeping its first byte would leave half a character at the
    // end.
    info.SetCaption((std::string(65533, 'x') + hyo).c_str());  // the character would end past 65,534
    EXPECT_EQ(std::string(info.GetCaption()), std::string(65533, 'x'));
    info.SetCaption(std::string(70000, 'y').c_str());
    EXPECT_EQ(std::string(info.GetCaption()).size(), 65534u);
    // 65,534 characters and the NUL give 65,535, the largest value that the 16-bit size field can
    // hold.
    EXPECT_EQ(info.m_wCaptionSize, 65535);
}

}  // namespace
