// The fixture of the analysis and conversion tests: a small basic dictionary of their own
// (words with two readings, nouns that compound, a verb stem, a noun with two verb stems,
// particles, a prefix, a
// control word of a literal passage, a word with a 30-byte reading), the store open over it
// with an empty user folder and a runtime folder of their own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/TestSupport.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech {

inline const std::string kLongReading = "ｼﾞｭｹﾞﾑｼﾞｭｹﾞﾑｼﾞｭｹﾞﾑｼﾞｭｹﾞﾑｼﾞｭｹﾞﾑ";  // 30 bytes in CP932

class AnalysisDictionaryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::vector<BYTE> image = dicttest::BuildImage(DictKind::Basic, false, {
            {dicttest::Sjis("今日"), dicttest::Sjis("`0ｷｮ^ｰ|`0ｺﾝﾆﾁ")},
            {dicttest::Sjis("明日"), dicttest::Sjis("`0ｱｼ^ﾀ|`0ｱｽ")},
            {dicttest::Sjis("東京"), dicttest::Sjis("`1ﾄｰｷｮｰ")},
            {dicttest::Sjis("大学"), dicttest::Sjis("`0ﾀﾞｲｶﾞｸ")},
            {dicttest::Sjis("駅"), dicttest::Sjis("`0ｴ^ｷ")},
            {dicttest::Sjis("寿限無"), dicttest::Sjis("`0" + kLongReading)},
            {dicttest::Sjis("書"), dicttest::Sjis("A1ｶ^")},
            {dicttest::Sjis("帰"), dicttest::Sjis("`0ｷ|A3ｶ^ｴ|A8ｶ^ｴ")},
            {dicttest::Sjis("は"), dicttest::Sjis("B0ﾜ")},
            {dicttest::Sjis("の"), dicttest::Sjis("B0ﾉ")},
            {dicttest::Sjis("さ"), dicttest::Sjis("`0ｻ")},
            {dicttest::Sjis("!御"), dicttest::Sjis("@0ｺﾞ|@0ｵﾝ")},
            {dicttest::Sjis("［原文］"), dicttest::Sjis("`4ｵﾜﾘ")},
        });
        kelm::testing::WriteFileBytes(m_basic.File("VC1.DIC"), std::string(image.begin(), image.end()));
        ASSERT_EQ(DictStore::Instance().Open(m_basic.Path().c_str(), m_user.Path().c_str()), kDictOpened);
    }
    void TearDown() override { DictStore::Instance().CloseAll(); }

    kelm::testing::TempDir m_runtime;
    kelm::testing::ScopedEnvironment m_environment{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
    kelm::testing::TempDir m_basic;
    kelm::testing::TempDir m_user;
};

}  // namespace kelm::speech
