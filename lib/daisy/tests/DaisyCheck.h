// The DAISY 2.02 checker as a test judge: runs ../shared/tools/daisy202-check on a book
// folder (or a disc folder of several books) and hands back its findings. Every test that
// writes a DAISY book (the writers, export, import) checks it through here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelm::testing {

struct DaisyCheckFinding {
    std::string severity;  ///< "ERROR" or "WARNING"
    std::string where;     ///< file, with ":line" where known
    std::string rule;      ///< such as "rng/ncc" or "time/seq-dur"
    std::string message;
};

struct DaisyCheckReport {
    bool available = false;  ///< false: the checker could not run; skipReason says why
    std::string skipReason;
    int errors = 0;
    int warnings = 0;
    std::vector<DaisyCheckFinding> findings;
    std::string output;  ///< the checker's whole output, for failure messages

    /// True when some finding carries this rule.
    bool HasRule(std::string_view rule) const;
};

/// Runs daisy202-check on a folder (UTF-8 path). Not available (with the reason) when the
/// shared folder, the tool or one of the programs it needs is missing.
DaisyCheckReport RunDaisyCheck(const std::string& folder);

/// The sum of a book's clips as the checker adds them up (every audio clip of the SMIL
/// files the navigation file leads into), in ms, read from the checker's own finding on a
/// copy of the book whose "ncc:totalTime" is set far off. -1, with the reason in
/// skipReason, when the checker cannot run or gives no sum.
long DaisyCheckClipSumMs(const std::string& bookFolder, std::string* skipReason);

/// Writes discinfo.html into discFolder (through CDiscinfoAnalyze) listing one book per
/// subfolder name, so that one run of the checker judges them all. ASCII names.
void WriteDiscInfoPage(const std::string& discFolder, const std::vector<std::string>& bookFolders);

}  // namespace kelm::testing

/// Checks a book folder (or disc folder) and expects no errors; skips the rest of the
/// test, with the reason, when the checker cannot run here.
#define KELM_EXPECT_DAISY_BOOK_VALID(folder)                                                          \
    do {                                                                                              \
        const ::kelm::testing::DaisyCheckReport kelmDaisyCheck = ::kelm::testing::RunDaisyCheck(folder); \
        if (!kelmDaisyCheck.available) GTEST_SKIP() << kelmDaisyCheck.skipReason;                     \
        EXPECT_EQ(kelmDaisyCheck.errors, 0) << kelmDaisyCheck.output;                                 \
    } while (0)
