// Judges of a DAISY book written beside its project (build book, audio export): ncc.html and
// every SMIL file well formed by xmllint, and the folder passing daisy202-check with the
// project's own files as the only findings allowed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/daisy/tests/DaisyCheck.h"
#include "platform/testing/TestSupport.h"

namespace kelm::dialogs::testing {

/// Judges the book in `folder`, which holds at least `sections` SMIL files.
inline void ExpectBookBesideProject(const std::string& folder, size_t sections)
{
    namespace fs = std::filesystem;
    std::vector<std::string> xml = {folder + "/ncc.html"};
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".smil") xml.push_back(entry.path().string());
    ASSERT_GE(xml.size(), sections + 1) << "ncc.html and a SMIL file per section";
    for (const std::string& file : xml) {
        const auto lint = kelm::testing::RunCommand("xmllint --noout " + kelm::testing::ShellQuote(file) + " 2>&1");
        EXPECT_EQ(lint.exitCode, 0) << file << ": " << lint.output;
    }
    const kelm::testing::DaisyCheckReport check = kelm::testing::RunDaisyCheck(folder);
    if (!check.available) {
        ADD_FAILURE() << "daisy202-check: " << check.skipReason;
        return;
    }
    for (const kelm::testing::DaisyCheckFinding& finding : check.findings) {
        if (finding.severity != "ERROR") continue;
        const std::string extension = fs::path(finding.where.substr(0, finding.where.find(':'))).extension().string();
        EXPECT_TRUE(finding.rule == "fileset/media-type" &&
                    (extension == ".imdn" || extension == ".imph" || extension == ".imtt"))
            << check.output;
    }
}

}  // namespace kelm::dialogs::testing
