// A resource plug-in copied beside the session's program gives the strings ResolveIds shows
// (the resource loader's own fixture plug-in, so the harness needs no real one).
#include <string>

#include <gtest/gtest.h>

#include "platform/Module.h"
#include "platform/res/Resource.h"
#include "platform/res/tests/data/ids.h"
#include "platform/ui/testing/UiHarness.h"

TEST(UiHarnessTest, AResourcePluginBesideTheProgramGivesTheStrings)
{
    kelm::uitesting::SessionOptions options;
    options.programFiles = {KELM_RES_FIXTURE};
    kelm::uitesting::UiSession session(options);
    const HMODULE plugin = LoadLibraryA("ResFixture.kvr");  // by its bare name, from the program folder
    ASSERT_NE(plugin, nullptr) << GetLastError();
    const HINSTANCE previous = AfxGetResourceHandle();
    AfxSetResourceHandle(plugin);
    EXPECT_EQ(session.ResolveIds("say: {" + std::to_string(IDS_HELLO) + "}"), "say: Hello, world.");
    EXPECT_EQ(session.String(1), "#1") << "an absent string shows its number";
    AfxSetResourceHandle(previous);
    FreeLibrary(plugin);
}
