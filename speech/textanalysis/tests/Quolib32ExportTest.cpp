// libquolib32.so as other programs see it: the exported names and nothing else, the store
// behind them, and the close its unloading makes.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/Module.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

const char* const kExports[] = {"VMDictSet",        "VMDictClose",       "GetBasicDictPath",   "GetUserDictPath",
                                "UserDictEnable",   "UserDictDisable",   "GetUserDictEnabled", "VMUserDictEnable",
                                "VMUserDictDisable", "VMGetUserDictEnabled", "AddVmDict",          "SetAddDict",
                                "DelVmDict",        "DelVmUserDict",     "UDictGetWord",       "UDictGetList",
                                "VMIsHankaku",      "VMConvertHankaku",  "VMSetTagRegistration"};

TEST(Quolib32ExportTest, ExportsTheListedNamesOnly)
{
    const auto nm = kelm::testing::RunCommand("nm -D --defined-only " + kelm::testing::ShellQuote(KELM_QUOLIB32));
    ASSERT_EQ(nm.exitCode, 0) << nm.output;
    std::set<std::string> defined;
    std::istringstream lines(nm.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t last = line.rfind(' ');
        if (last != std::string::npos) defined.insert(line.substr(last + 1));
    }
    EXPECT_EQ(defined, std::set<std::string>(std::begin(kExports), std::end(kExports))) << nm.output;
}

TEST_F(DictStoreTest, LibraryOpensTheStoreAndClosesItWhenUnloaded)
{
    const HMODULE library = LoadLibraryA(KELM_QUOLIB32);
    ASSERT_NE(library, nullptr);
    const auto set = reinterpret_cast<int (*)(const char*, const char*)>(GetProcAddress(library, "VMDictSet"));
    const auto close = reinterpret_cast<void (*)()>(GetProcAddress(library, "VMDictClose"));
    const auto basicPath = reinterpret_cast<int (*)(char*)>(GetProcAddress(library, "GetBasicDictPath"));
    const auto disable = reinterpret_cast<void (*)(int)>(GetProcAddress(library, "VMUserDictDisable"));
    const auto enabled = reinterpret_cast<int (*)(int)>(GetProcAddress(library, "GetUserDictEnabled"));
    ASSERT_TRUE(set && close && basicPath && disable && enabled);

    EXPECT_EQ(set(m_basic.Path().c_str(), m_user.Path().c_str()), 1);
    EXPECT_EQ(set(m_basic.Path().c_str(), m_user.Path().c_str()), 2);
    close();
    char folder[260];
    EXPECT_EQ(basicPath(folder), static_cast<int>(m_basic.Path().size() + 1));
    EXPECT_EQ(enabled(0), 0);
    disable(0);
    EXPECT_EQ(enabled(0), 1);
    EXPECT_EQ(enabled(10), -1);
    EXPECT_FALSE(StoreLocksFree()) << "the library holds the store";
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_TRUE(StoreLocksFree()) << "unloading closed it";
    EXPECT_FALSE(MapsMention(m_basic.Path()));
}

}  // namespace
}  // namespace kelm::speech::dicttest
