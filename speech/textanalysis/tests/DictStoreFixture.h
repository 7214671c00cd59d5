// The fixture of the dictionary store tests: a runtime folder of their own, a basic and a
// user folder with small dictionaries written by the test, and the store closed after each.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/LockFile.h"
#include "platform/testing/TestSupport.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech::dicttest {

inline void WriteImage(const std::string& path, const std::vector<BYTE>& image)
{
    kelm::testing::WriteFileBytes(path, std::string(image.begin(), image.end()));
}

/// True when some mapping of this process is of a file under `folder`.
inline bool MapsMention(const std::string& folder)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(folder + "/") != std::string::npos) return true;
    }
    return false;
}

/// True when neither "busy" nor "open" is held by anyone, this process included.
inline bool StoreLocksFree()
{
    platform::CrossProcessLock busy("quolib", "busy");
    platform::CrossProcessLock open("quolib", "open");
    return busy.TryLock(platform::LockMode::Exclusive) && open.TryLock(platform::LockMode::Exclusive);
}

class DictStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteImage(m_basic.File("VC1.DIC"), BuildImage(DictKind::Basic, false, BasicWords()));
        WriteImage(m_user.File("KIGOU.DIC"), BuildImage(DictKind::User, false, {{Sjis("％"), Sjis("`0ﾊﾟｰｾﾝﾄ")}}));
    }
    void TearDown() override { Store().CloseAll(); }

    static DictStore& Store() { return DictStore::Instance(); }
    static Words BasicWords()
    {
        return {{Sjis("東京"), Sjis("`1ﾄｰｷｮｰ")}, {Sjis("今日"), Sjis("`0ｷｮ^ｰ|`0ｺﾝﾆﾁ")}, {Sjis("ＣＡＴ"), Sjis("`0ｷｬ^ｯﾄ")}};
    }
    /// A user dictionary holding `headword` with `entry` (UTF-8 both).
    static std::vector<BYTE> UserImage(const std::string& headword, const std::string& entry)
    {
        return BuildImage(DictKind::User, false, {{Sjis(headword), Sjis(entry)}});
    }
    int Open() { return Store().Open(m_basic.Path().c_str(), m_user.Path().c_str()); }
    static std::optional<std::string> EntryOf(int dict, const std::string& headword)
    {
        const std::optional<DictHit> hit = Store().Lookup(dict, Sjis(headword));
        if (!hit) return std::nullopt;
        return hit->entry;
    }

    kelm::testing::TempDir m_runtime;
    kelm::testing::ScopedEnvironment m_environment{"XDG_RUNTIME_DIR", m_runtime.Path().c_str()};
    kelm::testing::TempDir m_basic;
    kelm::testing::TempDir m_user;
};

}  // namespace kelm::speech::dicttest
