// The DAISY records: what construction and Init leave, that copies carry every member
// (texts by value), and what CDaisyInformation's equality looks at.
#include "lib/daisy/DaisyRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// All bits set marks a number as unknown. Zero can't serve for that, since it is a real value in
// places, such as a clip that begins at 0.
constexpr DWORD kNone = 0xFFFFFFFF;

// Pointers to the setter and getter let one loop treat the texts alike. A text added to the record
// is tested only once it has a row in the table below.
struct BookText {
    const char* name;
    void (CBookInformation::*set)(LPCSTR);
    // From C++17 on, noexcept is part of this type, so a getter that loses it no longer compiles
    // in the table.
    LPCSTR (CBookInformation::*get)() const noexcept;
};
const BookText kBookTexts[] = {
    {"title", &CBookInformation::SetTitle, &CBookInformation::GetTitle},
    {"author", &CBookInformation::SetAuthor, &CBookInformation::GetAuthor},
    {"source", &CBookInformation::SetSource, &CBookInformation::GetSource},
    {"identifier", &CBookInformation::SetIdentifier, &CBookInformation::GetIdentifier},
    {"publisher", &CBookInformation::SetPublisher, &CBookInformation::GetPublisher},
    {"generator", &CBookInformation::SetGenerator, &CBookInformation::GetGenerator},
    {"genre", &CBookInformation::SetGenre, &CBookInformation::GetGenre},
    {"genre scheme", &CBookInformation::SetGenreScheme, &CBookInformation::GetGenreScheme},
    {"language", &CBookInformation::SetLanguage, &CBookInformation::GetLanguage},
    {"charset", &CBookInformation::SetCharset, &CBookInformation::GetCharset},
    {"narrator", &CBookInformation::SetNarrator, &CBookInformation::GetNarrator},
    {"producer", &CBookInformation::SetProducer, &CBookInformation::GetProducer},
    {"script file", &CBookInformation::SetScriptFile, &CBookInformation::GetScriptFile},
    {"script type", &CBookInformation::SetScriptType, &CBookInformation::GetScriptType},
};

// The pointers lead into the caller's record and hold only as long as it lives. The order matters
// as well: filling and checking both count from 100 along this list, so m_dwDepth gets 100,
// m_dwPageFront 104 and m_dwScriptCount 112. A new number belongs here, or no test sees it.
std::vector<DWORD*> BookNumbers(CBookInformation& info)
{
    return {&info.m_dwDepth,       &info.m_dwTotalTime,   &info.m_dwMaxPageNormal, &info.m_dwPageNormal,
            &info.m_dwPageFront,   &info.m_dwPageSpecial, &info.m_dwTocItems,      &info.m_dwReserved1,
            &info.m_dwReserved2,   &info.m_dwSetSize,     &info.m_dwSetNumber,     &info.m_dwNccFileSize,
            &info.m_dwScriptCount};
}

// Every text set to its own value ("title 表" ...), every number to 100 + its index.
CBookInformation FilledBook()
{
    CBookInformation info;
    for (const BookText& text : kBookTexts) (info.*text.set)((std::string(text.name) + " \x95\x5C").c_str());
    // No two numbers share a value and none is zero, so a copy that swaps two members or skips one
    // shows up.
    DWORD value = 100;
    for (DWORD* number : BookNumbers(info)) *number = value++;
    return info;
}

// The record is not const only because BookNumbers hands out writable pointers; nothing is changed
// here.
void ExpectBookEmpty(CBookInformation& info)
{
    for (const BookText& text : kBookTexts) {
        SCOPED_TRACE(text.name);
        EXPECT_STREQ((info.*text.get)(), "");
    }
    for (DWORD* number : BookNumbers(info)) EXPECT_EQ(*number, 0u);
}

TEST(CBookInformationTest, ConstructionAndInitLeaveEveryTextEmptyAndEveryNumberZero)
{
    CBookInformation fresh;
    ExpectBookEmpty(fresh);

    // A record reused for a second book keeps nothing of the first, genre and producer
    // included.
    CBookInformation reused = FilledBook();
    // Starting from a record with every listed member filled makes this stricter than the fresh
    // case, where a member that Init forgets could be empty already.
    reused.Init();
    ExpectBookEmpty(reused);
}

TEST(CBookInformationTest, CopyAndAssignmentCarryEveryMemberByValue)
{
    CBookInformation original = FilledBook();
    CBookInformation copied(original);
    // Declared first and assigned on the next line, so that operator= runs; an initialiser with
    // "=" would call the copy constructor a second time.
    CBookInformation assigned;
    assigned = original;
    // If a copy shared its text storage with the original, emptying the original would change the
    // copy too, and the checks below would fail.
    original.Init();  // the copies own their texts

    for (CBookInformation* info : {&copied, &assigned}) {
        // The count starts again for each record, in step with FilledBook.
        DWORD value = 100;
        for (DWORD* number : BookNumbers(*info)) EXPECT_EQ(*number, value++);
        for (const BookText& text : kBookTexts) {
            SCOPED_TRACE(text.name);
            EXPECT_EQ(std::string((info->*text.get)()), std::string(text.name) + " \x95\x5C");
        }
    }
}

TEST(CDaisyElementTest, ConstructionMarksEveryPositionUnknownAndCopiesCarryThem)
{
    CDaisyElement element;
    // The members have different widths, and DWORD holds them all. Widening keeps the value, so an
    // unknown 16-bit length reads 0xFFFF and an unknown level 255, not kNone.
    struct Field {
        const char* name;
        DWORD value;
        DWORD expected;
    };
    const Field defaults[] = {
        {"flags", element.m_wFlags, 0},
        {"element number", element.m_dwElementNo, kNone},
        {"NCC position", element.m_dwNccPos, kNone},
        {"phrase-file offset", element.m_dwPhraseFileOffset, kNone},
        {"elapsed", element.m_dwElapsed, kNone},
        {"link file position", element.m_dwLinkFilePos, kNone},
        {"link file length", element.m_wLinkFileLength, 0xFFFF},
        {"fragment position", element.m_dwLinkFragmentPos, kNone},
        {"fragment length", element.m_wLinkFragmentLength, 0xFFFF},
        {"rel position", element.m_dwRelPos, kNone},
        {"rel length", element.m_wRelLength, 0xFFFF},
        {"ordinal", element.m_dwOrdinal, kNone},
        {"level", element.m_byLevel, 255},
        {"state", element.m_byState, 0},
    };
    for (const Field& field : defaults) {
        SCOPED_TRACE(field.name);
        EXPECT_EQ(field.value, field.expected);
    }
    // The pointers do not fit the table of numbers, so they are checked on their own.
    EXPECT_EQ(element.m_pNextList, nullptr);
    EXPECT_EQ(element.m_pNextChain, nullptr);

    element.m_wFlags = DAISY_ELEMENT_HEADING | DAISY_ELEMENT_FIRST;
    // The numbers set here differ from their defaults, so a checked one that the copy constructor
    // missed could not pass by chance.
    element.m_dwElementNo = 1;
    element.m_dwNccPos = 812;
    element.m_dwLinkFilePos = 830;
    element.m_wLinkFileLength = 14;
    element.m_dwRelPos = 870;
    element.m_wRelLength = 3;
    element.m_byLevel = 2;
    element.m_byState = DAISY_STATE_REL | DAISY_STATE_AUDIO;
    CDaisyElement copy(element);
    EXPECT_EQ(copy.m_wFlags, element.m_wFlags);
    EXPECT_EQ(copy.m_dwNccPos, 812u);
    EXPECT_EQ(copy.m_wLinkFileLength, 14);
    EXPECT_EQ(copy.m_dwRelPos, 870u);
    EXPECT_EQ(copy.m_byLevel, 2);
    EXPECT_EQ(copy.m_byState, element.m_byState);
}

// Sets every member the tests look at, so two records filled here compare equal until one of them
// is changed.
void FillInformation(CDaisyInformation& info)
{
    info.m_wFlags = DAISY_ELEMENT_PAGE_NORMAL;
    info.m_dwElementNo = 7;
    info.m_dwNccPos = 1200;
    info.m_dwPhraseFileOffset = 640;
    info.m_dwElapsed = 61005;
    info.m_dwOrdinal = 12;
    info.m_dwLevel = 2;
    info.m_byState = DAISY_STATE_REL;
    // strcpy checks no length, so a longer sample text must still fit its member together with the
    // closing NUL.
    std::strcpy(info.m_szRel, "prev");
    std::strcpy(info.m_szPhraseFile, "kmv000003.smil");
    std::strcpy(info.m_szFragment, "bookid_000007");
}

TEST(CDaisyInformationTest, ConstructionInitAndCopy)
{
    CDaisyInformation info;
    // Construction leaves 0x00FF here, but Init leaves 0xFFFF, as checked at the end of this test.
    // Code that looks for an unset kind has to reckon with both values.
    EXPECT_EQ(info.m_wFlags, 0x00FF);
    for (DWORD number : {info.m_dwElementNo, info.m_dwNccPos, info.m_dwPhraseFileOffset, info.m_dwElapsed,
                         info.m_dwOrdinal, info.m_dwLevel})
        EXPECT_EQ(number, kNone);
    EXPECT_EQ(info.m_byState, 0);
    EXPECT_STREQ(info.m_szRel, "");
    EXPECT_STREQ(info.m_szPhraseFile, "");
    EXPECT_STREQ(info.m_szFragment, "");

    FillInformation(info);
    CDaisyInformation copy;
    copy = info;
    // Equality passes over the state and the three texts, so this line alone would not notice if
    // assignment dropped them; the checks that follow do.
    EXPECT_TRUE(copy == info);
    EXPECT_EQ(copy.m_byState, DAISY_STATE_REL);
    EXPECT_STREQ(copy.m_szRel, "prev");
    EXPECT_STREQ(copy.m_szPhraseFile, "kmv000003.smil");
    EXPECT_STREQ(copy.m_szFragment, "bookid_000007");

    // The record is full at this point, so what is checked next is the work of Init and not left
    // over from construction.
    info.Init();
    EXPECT_EQ(info.m_wFlags, 0xFFFF);
    EXPECT_EQ(info.m_dwNccPos, kNone);
    EXPECT_EQ(info.m_dwLevel, kNone);
    EXPECT_EQ(info.m_byState, 0);
    EXPECT_STREQ(info.m_szRel, "");
    EXPECT_STREQ(info.m_szPhraseFile, "");
    EXPECT_STREQ(info.m_szFragment, "");
}

// Two equal records get one change on the right side only. Texts and state may differ without
// effect; the kind and each of the six numbers decide. A member added to the comparison needs a
// row here, or its part goes untested.
TEST(CDaisyInformationTest, EqualityComparesKindAndSixNumbersOnly)
{
    struct Case {
        const char* change;
        // Lambdas without captures convert to a plain function pointer, which keeps the table
        // simple.
        void (*apply)(CDaisyInformation&);
        bool equal;
    };
    // The first case is the baseline: with no change the records are equal, so a false in a later
    // row comes from that row's change. The phrase-file offset goes from 640 to unknown, which
    // shows that kNone is compared like any other number and does not match everything.
    const Case cases[] = {
        {"nothing", [](CDaisyInformation&) {}, true},
        {"rel text", [](CDaisyInformation& i) { std::strcpy(i.m_szRel, "next"); }, true},
        {"phrase file", [](CDaisyInformation& i) { std::strcpy(i.m_szPhraseFile, "other.smil"); }, true},
        {"fragment", [](CDaisyInformation& i) { i.m_szFragment[0] = '\0'; }, true},
        {"state", [](CDaisyInformation& i) { i.m_byState = DAISY_STATE_AUDIO_SETTLED; }, true},
        {"kind", [](CDaisyInformation& i) { i.m_wFlags = DAISY_ELEMENT_PAGE_FRONT; }, false},
        {"element number", [](CDaisyInformation& i) { i.m_dwElementNo = 8; }, false},
        {"NCC position", [](CDaisyInformation& i) { i.m_dwNccPos = 1201; }, false},
        {"phrase-file offset", [](CDaisyInformation& i) { i.m_dwPhraseFileOffset = kNone; }, false},
        {"elapsed", [](CDaisyInformation& i) { i.m_dwElapsed = 0; }, false},
        {"ordinal", [](CDaisyInformation& i) { i.m_dwOrdinal = 13; }, false},
        {"level", [](CDaisyInformation& i) { i.m_dwLevel = 3; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        CDaisyInformation left;
        CDaisyInformation right;
        // Both sides are filled anew in each round, so changes do not pile up from one case to the
        // next.
        FillInformation(left);
        FillInformation(right);
        c.apply(right);
        EXPECT_EQ(left == right, c.equal);
        // The != operator is checked by itself, since it could be written apart from == and drift
        // away from it.
        EXPECT_EQ(left != right, !c.equal);
    }
}

TEST(CSectionInformationTest, ConstructionInitAndCopy)
{
    CSectionInformation info;
    EXPECT_EQ(info.m_dwTotalElapsed, kNone);
    EXPECT_EQ(info.m_dwTimeInThis, kNone);
    for (LPCSTR text : {info.GetGenerator(), info.GetTitle(), info.GetCaption(), info.GetIdentifier(),
                        info.GetCharset()})
        EXPECT_STREQ(text, "");

    info.m_dwTotalElapsed = 187250;
    info.m_dwTimeInThis = 61005;
    info.SetGenerator("KELMREC 1.0");
    info.SetTitle("Book");
    // Six bytes for three characters, which must come back unchanged: the record stores the text
    // and does not convert it.
    info.SetCaption("\x91\xE6\x88\xEA\x8F\xCD");  // 第一章
    info.SetIdentifier("bookid");
    info.SetCharset("Shift_JIS");
    CSectionInformation copy(info);
    // The copy is made before this call and checked after it, so it must hold its own texts and
    // numbers.
    info.Init();
    EXPECT_EQ(info.m_dwTotalElapsed, kNone);
    EXPECT_EQ(info.m_dwTimeInThis, kNone);
    EXPECT_STREQ(info.GetCaption(), "");
    EXPECT_STREQ(info.GetCharset(), "");

    EXPECT_EQ(copy.m_dwTotalElapsed, 187250u);
    EXPECT_EQ(copy.m_dwTimeInThis, 61005u);
    EXPECT_STREQ(copy.GetGenerator(), "KELMREC 1.0");
    EXPECT_STREQ(copy.GetTitle(), "Book");
    EXPECT_STREQ(copy.GetCaption(), "\x91\xE6\x88\xEA\x8F\xCD");
    EXPECT_STREQ(copy.GetIdentifier(), "bookid");
    EXPECT_STREQ(copy.GetCharset(), "Shift_JIS");
}

TEST(CPhraseInformationTest, ConstructionInitCopyAndAssignmentFromNull)
{
    CPhraseInformation phrase;
    EXPECT_STREQ(phrase.m_szSource, "");
    EXPECT_STREQ(phrase.m_szValue, "");
    for (DWORD number : {phrase.m_dwOffset, phrase.m_dwClipBegin, phrase.m_dwClipEnd, phrase.m_dwElapsed})
        EXPECT_EQ(number, kNone);
    EXPECT_EQ(phrase.m_byKind, 255);

    std::strcpy(phrase.m_szSource, "0001.mp3");
    std::strcpy(phrase.m_szValue, "phrase_00000a");
    phrase.m_dwOffset = 512;
    // Zero is a real start time here, distinct from the unknown value left by construction, and
    // the copy has to keep the two apart.
    phrase.m_dwClipBegin = 0;
    phrase.m_dwClipEnd = 61005;
    phrase.m_dwElapsed = 1000;
    phrase.m_byKind = 3;

    CPhraseInformation copy;
    // This assignment takes a pointer to the source record, not a reference, which is why a null
    // source is possible at all.
    copy = &phrase;
    EXPECT_STREQ(copy.m_szSource, "0001.mp3");
    EXPECT_STREQ(copy.m_szValue, "phrase_00000a");
    EXPECT_EQ(copy.m_dwOffset, 512u);
    EXPECT_EQ(copy.m_dwClipBegin, 0u);
    EXPECT_EQ(copy.m_dwClipEnd, 61005u);
    EXPECT_EQ(copy.m_dwElapsed, 1000u);
    EXPECT_EQ(copy.m_byKind, 3);

    // From a null record: texts empty and the numbers zero (not -1 as after Init).
    copy = static_cast<const CPhraseInformation*>(nullptr);
    // The target still held the first phrase, so these checks prove that a null source clears the
    // old values rather than leaving them alone. The kind goes from 3 to 0, which also differs
    // from the 255 of an unset record.
    EXPECT_STREQ(copy.m_szSource, "");
    EXPECT_STREQ(copy.m_szValue, "");
    for (DWORD number : {copy.m_dwOffset, copy.m_dwClipBegin, copy.m_dwClipEnd, copy.m_dwElapsed})
        EXPECT_EQ(number, 0u);
    EXPECT_EQ(copy.m_byKind, 0);

    // Init brings back the state after construction, with unknown numbers and kind 255, unlike the
    // zeros that a null source gives.
    phrase.Init();
    EXPECT_STREQ(phrase.m_szSource, "");
    EXPECT_EQ(phrase.m_dwClipEnd, kNone);
    EXPECT_EQ(phrase.m_byKind, 255);
}

}  // namespace
