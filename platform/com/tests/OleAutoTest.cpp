/*
 * Checks how BSTRs are allocated, measured and freed, and how CP932 text travels through them and
 * back. Lengths come in two units: SysStringByteLen counts bytes and SysStringLen counts whole
 * two-byte characters, so the second is the first halved and rounded down. The tests free what
 * they allocate with SysFreeString, except for the string handed to a VARIANT, which VariantClear
 * frees instead.
 */
#include "platform/com/OleAuto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

TEST(OleAutoTest, ByteStringKeepsItsBytesCountAndEndsWithTwoNuls)
{
    // A byte string may hold NULs of its own: its count, not the first NUL, is its length.
    const char bytes[] = {'\x8b', '\xb4', '\0', 'A'};
    BSTR text = SysAllocStringByteLen(bytes, sizeof bytes);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringByteLen(text), 4u);
    // Four bytes make two wide characters; the NUL at index 2 counts like any other byte.
    EXPECT_EQ(SysStringLen(text), 2u);
    const auto* raw = reinterpret_cast<const char*>(text);
    EXPECT_EQ(std::memcmp(raw, bytes, sizeof bytes), 0);
    // Bytes 4 and 5 lie past the count of 4 and form one wide terminator.
    EXPECT_EQ(raw[4], '\0');
    EXPECT_EQ(raw[5], '\0');
    SysFreeString(text);
}

TEST(OleAutoTest, OddByteCountAndNullSourceAndEmpty)
{
    BSTR odd = SysAllocStringByteLen("abc", 3);
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(SysStringByteLen(odd), 3u);
    // 3 / 2 rounds down to 1, so the odd last byte shows up in the byte count alone.
    EXPECT_EQ(SysStringLen(odd), 1u);
    // The view is built from a bare pointer and runs to the first NUL, so this also proves that a
    // NUL follows the third byte.
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(odd)), "abc");
    SysFreeString(odd);

    // With no source the count still decides the size; the view below comes out empty because the
    // first byte is zero.
    BSTR zeroed = SysAllocStringByteLen(nullptr, 5);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(SysStringByteLen(zeroed), 5u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(zeroed)), "");
    SysFreeString(zeroed);

    // An empty string is a real allocation, distinct from null, and has to be freed too.
    BSTR empty = SysAllocStringByteLen("", 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringByteLen(empty), 0u);
    EXPECT_EQ(empty[0], 0);
    SysFreeString(empty);
}

TEST(OleAutoTest, WideStringCopiesUpToItsNul)
{
    // The u'x' behind the inner NUL would make the length 4 if the copy went by the array's size.
    const OLECHAR wide[] = {u'橋', u'A', 0, u'x', 0};
    BSTR text = SysAllocString(wide);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 2u);
    EXPECT_EQ(SysStringByteLen(text), 4u);
    EXPECT_EQ(text[0], u'橋');
    EXPECT_EQ(text[2], 0);
    SysFreeString(text);
}

TEST(OleAutoTest, NullIsHandledEverywhere)
{
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

}  // namespace

namespace {

TEST(OleAutoTest, Cp932TextGoesThroughAWideBstrAndBack)
{
    const std::string cases[] = {"", "abc", "\x8a\xbf\x8e\x9a", "\xb1\xb2 \x81\x40"};  // kanji, half-width kana, a full-width space
    for (const std::string& text : cases) {
        BSTR wide = kelm::com::AllocBstrFromCp932(text);
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(kelm::com::Cp932FromBstr(wide), text);
        SysFreeString(wide);
    }
    BSTR kanji = kelm::com::AllocBstrFromCp932("\x8a\xbf\x8e\x9a");
    EXPECT_EQ(SysStringLen(kanji), 2u) << "two wide characters";
    EXPECT_EQ(kanji[0], u'漢');
    // A variant owns its BSTR: clearing it frees it (LeakSanitizer) and empties it.
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_BSTR;
    // From here the variant is the owner: calling SysFreeString on kanji as well would free it
    // twice.
    variant.bstrVal = kanji;
    EXPECT_EQ(VariantClear(&variant), S_OK);
    EXPECT_EQ(variant.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

}  // namespace
