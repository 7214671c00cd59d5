/*
 * Prepares a small folder tree and turns it into an ISO image with one of two external programs.
 * The tree mixes an empty file, a non-ASCII name, nested folders and one file of chosen size.
 * MakeIsoImage reports by text: an empty string means success.
 */
#include "platform/testing/IsoImage.h"

#include <filesystem>
#include <random>

#include "platform/testing/TestSupport.h"

namespace kelm::testing {

void WriteIsoSourceTree(const std::string& folder, size_t bigBytes)
{
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(folder) / "book/audio/deep");
    WriteFileBytes(folder + "/empty.txt", "");
    WriteFileBytes(folder + "/readme.txt", "A small disc for the drive tests.\n");
    WriteFileBytes(folder + "/book/\xE8\xA1\xA8\xE7\xB4\x99.html", "<html><body>cover</body></html>\n");  // 表紙.html
    WriteFileBytes(folder + "/book/audio/deep/leaf.txt", "leaf\n");
    // The seed is fixed and the standard defines this generator's output, so big.bin has the same
    // bytes on each run; each byte is the low 8 bits of one draw.
    std::mt19937 random(20240101);
    std::string big(bigBytes, '\0');
    for (char& byte : big) byte = static_cast<char>(random());
    WriteFileBytes(folder + "/book/audio/big.bin", big);
}

std::string MakeIsoImage(IsoTool tool, const std::string& folder, const std::string& isoPath)
{
    const char* program = tool == IsoTool::Genisoimage ? "genisoimage" : "xorriso";
    if (!HaveProgram(program)) return std::string(program) + " is not installed";
    // Both commands add Joliet names and the same volume label. The utf-8 option matches the bytes
    // of the escaped file name above.
    const std::string command =
        tool == IsoTool::Genisoimage
            ? "genisoimage -quiet -J -R -input-charset utf-8 -V KELMTEST -o " + ShellQuote(isoPath) + " " + ShellQuote(folder)
            : "xorriso -abort_on FAILURE -report_about FAILURE -outdev " + ShellQuote(isoPath) +
                  " -joliet on -volid KELMTEST -map " + ShellQuote(folder) + " /";
    const CommandResult result = RunCommand(command);
    // The program's output is passed on just on failure, so a caller can print the returned text
    // as the reason.
    return result.exitCode == 0 ? std::string() : std::string(program) + " failed: " + result.output;
}

}  // namespace kelm::testing
