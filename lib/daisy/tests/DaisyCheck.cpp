/*
 * Turns the text an external command prints into structured results for the tests. RunDaisyCheck
 * finds and runs the tool, hands each output line to ParseFinding and marks the report available
 * once a summary line was read; each earlier way out leaves a skip reason instead.
 * DaisyCheckClipSumMs builds on it: it falsifies the total time in a copy of the book and reads
 * the sum out of the finding this provokes. WriteDiscInfoPage stands apart and prepares a folder
 * of several books for one run.
 */
#include "lib/daisy/tests/DaisyCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "lib/daisy/CDiscinfoAnalyze.h"
#include "platform/testing/TestSupport.h"

namespace kelm::testing {

namespace {

// One finding line: "ERROR   file:line [rule] message".
bool ParseFinding(const std::string& line, DaisyCheckFinding& finding)
{
    // For "ERROR   a.smil:12 [time/seq-dur] text" the blank is at 5, the place starts at 8, " ["
    // is at 17 and "] " at 31, so the rule is the 12 characters from 19 and the message starts at
    // 33.
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    const std::string severity = line.substr(0, blank);
    if (severity != "ERROR" && severity != "WARNING") return false;
    const size_t whereStart = line.find_first_not_of(' ', blank);
    const size_t ruleStart = line.find(" [", whereStart);
    const size_t ruleEnd = ruleStart == std::string::npos ? ruleStart : line.find("] ", ruleStart);
    // A failed search passes npos on to the next one, which then fails too, so this one test
    // covers a missing place, " [" or "] ". The finding is assigned only after it.
    if (whereStart == std::string::npos || ruleEnd == std::string::npos) return false;
    finding = {severity, line.substr(whereStart, ruleStart - whereStart), line.substr(ruleStart + 2, ruleEnd - ruleStart - 2),
               line.substr(ruleEnd + 2)};
    return true;
}

}  // namespace

bool DaisyCheckReport::HasRule(std::string_view rule) const
{
    for (const DaisyCheckFinding& finding : findings) {
        if (finding.rule == rule) return true;
    }
    return false;
}

DaisyCheckReport RunDaisyCheck(const std::string& folder)
{
    DaisyCheckReport report;
    const std::string shared = SharedDir();
    if (shared.empty()) {
        report.skipReason = "the shared folder with daisy202-check is absent; the book was not judged";
        return report;
    }
    const std::string tool = shared + "/tools/daisy202-check";
    if (!std::filesystem::exists(tool)) {
        report.skipReason = tool + " is absent; the book was not judged";
        return report;
    }
    const CommandResult result = RunCommand(ShellQuote(tool) + " " + ShellQuote(folder));
    report.output = result.output;
    if (result.exitCode != 0 && result.exitCode != 1) {
        // 2: a program or data file the checker needs is missing (it says which).
        report.skipReason = "daisy202-check cannot run here: " + result.output;
        return report;
    }
    std::istringstream lines(result.output);
    bool summary = false;
    for (std::string line; std::getline(lines, line);) {
        DaisyCheckFinding finding;
        if (ParseFinding(line, finding)) {
            report.findings.push_back(finding);
        } else if (std::sscanf(line.c_str(), "daisy202-check: %d errors, %d warnings", &report.errors,
                               &report.warnings) == 2) {
            summary = true;
        }
    }
    // Without a summary the error count would keep its initial 0 and the book would look
    // faultless, so such a run counts as not judged.
    if (!summary) {
        report.skipReason = "daisy202-check gave no summary: " + result.output;
        return report;
    }
    report.available = true;
    return report;
}

long DaisyCheckClipSumMs(const std::string& bookFolder, std::string* skipReason)
{
    namespace fs = std::filesystem;
    TempDir copy;
    const std::string book = copy.File("book");
    fs::copy(bookFolder, book, fs::copy_options::recursive);
    // The checker names the sum when the declared total differs from it.
    std::string ncc = ReadFileBytes(book + "/ncc.html");
    const std::string key = "name=\"ncc:totalTime\" content=\"";
    const size_t at = ncc.find(key);
    if (at == std::string::npos) {
        *skipReason = "the book declares no ncc:totalTime";
        return -1;
    }
    const size_t value = at + key.size();
    // Only the text between the quotes is replaced, so the tag around it stays whole.
    ncc.replace(value, ncc.find('"', value) - value, "99:00:00");
    WriteFileBytes(book + "/ncc.html", ncc);
    const DaisyCheckReport report = RunDaisyCheck(book);
    if (!report.available) {
        *skipReason = report.skipReason;
        return -1;
    }
    // A message ending in "the sum of all clips 1:02:03.250" gives ((1 * 60 + 2) * 60 + 3) * 1000
    // + 250 = 3723250 ms. All four numbers must be read, else the search goes on.
    for (const DaisyCheckFinding& finding : report.findings) {
        int hours = 0, minutes = 0, seconds = 0, ms = 0;
        const size_t sum = finding.message.rfind("the sum of all clips ");
        if (finding.rule == "time/total-time" && sum != std::string::npos &&
            std::sscanf(finding.message.c_str() + sum, "the sum of all clips %d:%d:%d.%d", &hours, &minutes, &seconds,
                        &ms) == 4)
            return ((hours * 60L + minutes) * 60L + seconds) * 1000L + ms;
    }
    *skipReason = "daisy202-check gave no clip sum: " + report.output;
    return -1;
}

void WriteDiscInfoPage(const std::string& discFolder, const std::vector<std::string>& bookFolders)
{
    CDiscinfoAnalyze page;
    for (const std::string& book : bookFolders)
        EXPECT_EQ(page.AddTitle((discFolder + "/" + book + "/ncc.html").c_str(), book.c_str()), 0) << book;
    // The request holds a bare pointer into this string, so the string has to live until
    // CreateDiscInfo has returned.
    const std::string pagePath = discFolder + "/discinfo.html";
    INFO_CREATE_TITLE request;
    request.nKind = 1;
    request.pszFilePath = pagePath.c_str();
    request.pszLanguage = "en";
    request.pszCharset = "utf-8";
    EXPECT_EQ(page.CreateDiscInfo(&request, 1), 1) << pagePath;
}

}  // namespace kelm::testing
