// The fixture of the file layer's tests: a fresh folder, with its names given as the CP932
// paths the calls take and as the UTF-8 paths Linux shows.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

class FileTestFolder : public ::testing::Test {
protected:
    /// The CP932 path of a name inside the folder.
    std::string Path(const std::string& utf8Name) const { return kelm::platform::Utf8ToCp932(m_dir.File(utf8Name)); }
    /// The UTF-8 path of the same name, for checks through the C++ library.
    std::string SystemPath(const std::string& utf8Name) const { return m_dir.File(utf8Name); }

    kelm::testing::TempDir m_dir;
};
