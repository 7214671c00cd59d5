// The word reading rules over the generated basic dictionary: each of thousands of seeded
// headwords, followed by a particle, is read whole with its first reading.
#include "speech/textanalysis/WordReading.h"

#include <gtest/gtest.h>

#include <random>

#include "speech/textanalysis/DictEntry.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

TEST_F(DictStoreTest, GeneratedHeadwordsFollowedByAParticleAreReadWholeWithTheirFirstReading)
{
    if (std::string(KELM_BASIC_DICT_MISSING).size() != 0) GTEST_SKIP() << KELM_BASIC_DICT_MISSING;
    const Words words = GeneratedWords();
    ASSERT_GT(words.size(), 20'000u);
    ASSERT_EQ(Store().Open(DictPath("basic").c_str(), m_user.Path().c_str()), kDictOpened);
    const std::string particle = Sjis("の");
    std::mt19937 random(107);
    int judged = 0;
    int failures = 0;
    for (int n = 0; n < 5000; ++n) {
        const auto& [headword, entry] = words[std::uniform_int_distribution<size_t>(0, words.size() - 1)(random)];
        const DictReading first = SplitEntry(entry).front();
        // Left out: a headword the particle lengthens, one the symbol dictionary holds too,
        // and the control nouns, which count only before a space.
        if (Store().Lookup(kBasicDict, headword + particle) || Store().LookupSelected(1, headword) ||
            (PosCodeOf(first.posByte) == 32 && ReadingKindOf(first, headword) == 7))
            continue;
        ++judged;
        std::string reading;
        WordReadingInfo info;
        const int taken = ReadWord(kLookupRead, headword + particle, 0, reading, info, kSpellBytesMax);
        if (taken != static_cast<int>(headword.size()) || reading != first.text) {
            if (++failures <= 10)
                ADD_FAILURE() << platform::Cp932ToUtf8(headword) << ": " << taken << " bytes, " << platform::Cp932ToUtf8(reading)
                              << " for " << platform::Cp932ToUtf8(std::string(first.text));
        }
    }
    EXPECT_EQ(failures, 0) << "of " << judged;
    EXPECT_GT(judged, 4000);
}

}  // namespace
}  // namespace kelm::speech::dicttest
