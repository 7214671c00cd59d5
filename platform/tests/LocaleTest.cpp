// Language ids from language tags, judged by Python's table of Windows locale ids, and the
// user's language from the locale environment.
#include "platform/Locale.h"

#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

using kelm::platform::LangIdFromTag;
using kelm::testing::ScopedEnvironment;

namespace {

TEST(LocaleTest, TagsMapToTheLangIdsOfPythonsWindowsLocaleTable)
{
    if (!kelm::testing::HaveProgram("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is missing";
    // Each name with its id, for the names the table lists once (a few stand for two ids).
    const kelm::testing::CommandResult listed = kelm::testing::RunCommand(
        "/usr/bin/python3 -c 'import locale, collections\n"
        "w = locale.windows_locale\n"
        "n = collections.Counter(w.values())\n"
        "for k, v in sorted(w.items()):\n"
        "    if n[v] == 1: print(k, v)'");
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    std::istringstream lines(listed.output);
    unsigned key = 0;
    std::string name;
    int exact = 0;
    while (lines >> key >> name) {
        SCOPED_TRACE(name);
        const LANGID got = LangIdFromTag(name);
        // Known: its key. A language known without that region: the language's default
        // form. A language not known: 0.
        const bool known = got == key;
        const bool regionUnknown = got == MAKELANGID(PRIMARYLANGID(key), SUBLANG_DEFAULT) && got != 0;
        EXPECT_TRUE(known || regionUnknown || got == 0) << std::hex << got << " for " << key;
        if (known) ++exact;
    }
    EXPECT_GT(exact, 150) << "the table knows most of the names";
}

TEST(LocaleTest, TagsInEitherSpellingAndTheirFallbacks)
{
    struct Case {
        const char* tag;
        LANGID langId;
    };
    const Case cases[] = {
        {"en_US", 0x0409},       {"en-gb", 0x0809},  {"EN-GB", 0x0809},       {"ja", 0x0411},
        {"ja_JP.UTF-8", 0x0411}, {"de_AT@euro", 0x0C07}, {"en_XX", 0x0409}, {"fr-CA", 0x0C0C},
        {"en-029", 0x2409},
        {"zh_CN", 0x0804},       {"pt", 0x0416},     {"xx_YY", 0},            {"", 0},
        {"C", 0},                {"_US", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(LangIdFromTag(c.tag), c.langId);
    }
    EXPECT_EQ(MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), 0x0411);
    EXPECT_EQ(PRIMARYLANGID(0x0809), LANG_ENGLISH);
    EXPECT_EQ(SUBLANGID(0x0809), 2);
}

TEST(LocaleTest, UserLanguageComesFromTheFirstLocaleVariableSet)
{
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        LANGID langId;
    };
    const Case cases[] = {
        {nullptr, nullptr, "ja_JP.UTF-8", 0x0411},
        {nullptr, nullptr, "en_GB.UTF-8", 0x0809},
        {nullptr, nullptr, "C", 0x0409},
        {nullptr, nullptr, "POSIX", 0x0409},
        {nullptr, nullptr, nullptr, 0x0409},
        {nullptr, "ja_JP.UTF-8", "en_GB.UTF-8", 0x0411},
        {"en_GB.UTF-8", "ja_JP.UTF-8", "C", 0x0809},
        {"", "", "ja_JP.UTF-8", 0x0411},  // set but empty counts as not set
        {nullptr, nullptr, "tlh_XX", 0x0409},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.all ? c.all : "-") + " " + (c.messages ? c.messages : "-") + " " +
                     (c.lang ? c.lang : "-"));
        ScopedEnvironment all("LC_ALL", c.all);
        ScopedEnvironment messages("LC_MESSAGES", c.messages);
        ScopedEnvironment lang("LANG", c.lang);
        EXPECT_EQ(GetUserDefaultLangID(), c.langId);
    }
}

}  // namespace
