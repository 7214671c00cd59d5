// The fixture of the dictionary store tests: a runtime folder of their own, a basic and a
// user folder with small dictionaries written by the test, and the store closed after each.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/LockFile.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/LockTesting.h"
#include "platform/testing/TestSupport.h"
#include "speech/textanalysis/DictStore.h"
#include "speech/textanalysis/tests/DictTestSupport.h"

namespace kelm::speech::dicttest {

inline void WriteImage(const std::string& path, const std::vector<BYTE>& image)
{
    kelm::testing::WriteFileBytes(path, std::string(image.begin(), image.end()));
}

/// A user dictionary image with exactly these blocks (each a list of lines in order), keyed
/// by their last lines (an empty block repeats the key before it): what DictBuilder would
/// not make (room left in every block).
inline std::vector<BYTE> UserImageOfBlocks(const std::vector<Words>& blocks)
{
    std::vector<BYTE> image = EmptyUserDictImage();
    image.resize(kUserHeaderBytes);
    for (size_t b = 0; b < blocks.size(); ++b) {
        std::string lines;
        for (const auto& [headword, entry] : blocks[b]) lines += headword + " " + entry + "\n";
        EXPECT_LT(lines.size(), kDictBlockBytes);
        lines.resize(kDictBlockBytes, '\0');
        image.insert(image.end(), lines.begin(), lines.end());
        const DWORD previous = b == 0 ? MakeDictKey("") : platform::LoadBe32(image.data() + (b - 1) * kDictKeyBytes);
        platform::StoreBe32(image.data() + b * kDictKeyBytes, blocks[b].empty() ? previous : MakeDictKey(blocks[b].back().first));
    }
    return image;
}

/// The faults DictImage::Check finds in a file.
inline std::vector<std::string> FileFaults(const std::string& path, DictKind kind)
{
    const std::string bytes = kelm::testing::ReadFileBytes(path);
    DictImage image(std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size()), kind);
    return image.Check();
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

/// A child process holding the store's lock `name` exclusively until it is killed.
inline std::unique_ptr<kelm::testing::ChildProcess> ChildHoldingLock(const char* name)
{
    return kelm::testing::ChildHoldingLock("quolib", name);
}

using kelm::testing::ResultAtTimeOut;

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
