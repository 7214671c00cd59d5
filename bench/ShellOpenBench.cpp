// Opening a large project as the program opens one from its command line: 100,000 phrases in
// 1,000 sections, made once per run; the document's open (a read-only look, the title audio's
// format, the backup check, the editing open, the project record, the section starts' groups)
// against the book model's own open and close of the same project. Counter: milliseconds.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/CMyDoc.h"
#include "lib/book/CIntermediateBook.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/ByteCodec.h"
#include "platform/testing/TestSupport.h"

namespace {

constexpr int kSections = 1000;
constexpr int kPhrasesPerSection = 100;

/// A 16-bit mono WAV file of 22050 Hz holding a tenth of a second of silence.
std::string SilentWav()
{
    constexpr uint32_t kRate = 22050, kDataBytes = kRate / 10 * 2;
    std::string wav(44 + kDataBytes, '\0');
    auto put16 = [&](size_t at, uint16_t value) { kelm::platform::StoreLe16(reinterpret_cast<BYTE*>(&wav[at]), value); };
    auto put32 = [&](size_t at, uint32_t value) { kelm::platform::StoreLe32(reinterpret_cast<BYTE*>(&wav[at]), value); };
    wav.replace(0, 4, "RIFF");
    put32(4, 36 + kDataBytes);
    wav.replace(8, 8, "WAVEfmt ");
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, kRate);
    put32(28, kRate * 2);
    put16(32, 2);
    put16(34, 16);
    wav.replace(36, 4, "data");
    put32(40, kDataBytes);
    return wav;
}

struct BenchProject {
    // The settings (the folder last used) go to a folder of the run, not the user's.
    kelm::testing::TempDir settings;
    kelm::testing::ScopedEnvironment settingsVariable{"XDG_CONFIG_HOME", settings.Path().c_str()};
    kelm::testing::TempDir dir;
    std::string ncc;
};

// Made once by the raw project writer; its folder goes when the program ends.
const BenchProject& Project()
{
    static BenchProject bench;
    static const bool ready = [] {
        const std::string folder = bench.dir.File("Project");
        std::filesystem::create_directories(folder);
        kelm::book::testing::WriteFixtureProject(
            folder, kelm::book::testing::SimpleBook(std::vector<int>(kSections, kPhrasesPerSection)));
        for (int s = 1; s <= kSections; ++s) kelm::testing::WriteFileBytes(folder + "/s" + std::to_string(s) + ".wav", s == 1 ? SilentWav() : std::string());
        bench.ncc = kelm::book::testing::NccPath(folder);
        return true;
    }();
    (void)ready;
    return bench;
}

void BM_LibraryOpen(benchmark::State& state)
{
    const std::string& ncc = Project().ncc;
    for (auto _ : state) {
        CIntermediateBook book;
        IMDBOOK_PRJ_INFO info;
        if (book.OpenBook(ncc.c_str(), &info) != 1) {
            state.SkipWithError("the project does not open");
            break;
        }
        book.CloseBook();
    }
}
BENCHMARK(BM_LibraryOpen)->Unit(benchmark::kMillisecond);

void BM_CommandLineOpen(benchmark::State& state)
{
    const std::string& ncc = Project().ncc;
    for (auto _ : state) {
        CMyDoc document;
        document.OnOpenDocument(ncc.c_str());
        if (!document.IsBookOpen()) {
            state.SkipWithError("the document opened no book");
            break;
        }
    }
}
BENCHMARK(BM_CommandLineOpen)->Unit(benchmark::kMillisecond);

}  // namespace
