// A test's own settings folder for registered in-process servers: the registry rooted in a
// temporary folder, and kelm-regsvr run on it as another process would. The including test
// target defines KELM_REGSVR as the path of the built kelm-regsvr.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/com/Com.h"
#include "platform/testing/TestSupport.h"

namespace kelm::testing {

class RegSvrFolderTest : public ::testing::Test {
protected:
    RegSvrFolderTest() : m_root(kelm::platform::Utf8ToCp932(m_dir.Path() + "/kelmrec")) {}
    ~RegSvrFolderTest() override { CoFreeUnusedLibraries(); }

    /// Runs kelm-regsvr with `arguments` (already quoted) on this test's settings folder.
    CommandResult RegSvr(const std::string& arguments)
    {
        return RunCommand("XDG_CONFIG_HOME=" + ShellQuote(m_dir.Path()) + " " + ShellQuote(KELM_REGSVR) + " " +
                          arguments + " 2>&1");
    }
    std::string MachineFile() const { return m_dir.File("kelmrec/machine.reg"); }

    TempDir m_dir;
    kelm::platform::ScopedRegistryRoot m_root;
};

}  // namespace kelm::testing
