// The DAISY export of a generated 10-hour project of 10,000 phrases (100 sections of 100
// phrases of 3.6 s, a page every 10 phrases, a group every 25; one audio file per section,
// sized as 32 kbit/s MP3 of its 360 s, 144 MB in all): the book written into the project
// folder without copying audio (as building a book from a project writes it), and with the audio copied
// into another folder, against a plain "cp" of the same audio files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "lib/book/ImdRecords.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "lib/daisy/CDaisyExport.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSections = 100;
constexpr int kPhrasesPerSection = 100;
constexpr uint32_t kPhraseMs = 3600;
constexpr uint64_t kAudioBytesPerSection = 360 * 4000;  // 360 s at 32 kbit/s

struct BenchProject {
    kelm::testing::TempDir dir;
    std::string project;
    uint64_t audioBytes = 0;
};

// Made once; its folder goes when the program ends.
const BenchProject& Project()
{
    static BenchProject made;
    static const bool ready = [](BenchProject* bench) {
        bench->project = bench->dir.File("project");
        fs::create_directories(bench->project);
        kelm::book::testing::FixtureBook book;
        book.title = "Benchmark book";
        std::mt19937 random(20240611);
        std::string bytes(kAudioBytesPerSection, '\0');
        for (int s = 0; s < kSections; ++s) {
            char audio[32];
            std::snprintf(audio, sizeof audio, "%04d.mp3", s + 1);
            for (char& byte : bytes) byte = static_cast<char>(random());
            kelm::testing::WriteFileBytes(bench->project + "/" + audio, bytes);
            bench->audioBytes += bytes.size();
            kelm::book::testing::FixtureSection section;
            section.level = s % 10 == 0 ? 1 : 2;
            section.heading = "Chapter " + std::to_string(s + 1);
            for (int p = 0; p < kPhrasesPerSection; ++p) {
                const int n = s * kPhrasesPerSection + p;
                uint32_t flags = 0;
                if (n % 10 == 0) flags |= IMD_PAGE_NORMAL | static_cast<uint32_t>(n / 10 + 1);
                if (p != 0 && n % 25 == 0) flags |= IMD_PHRASE_GROUP;
                section.phrases.push_back(
                    kelm::book::testing::Phrase(p * kPhraseMs, (p + 1) * kPhraseMs, audio, flags));
            }
            book.sections.push_back(std::move(section));
        }
        kelm::book::testing::WriteFixtureProject(bench->project, book);
        return true;
    }(&made);
    (void)ready;
    return made;
}

void RunExport(benchmark::State& state, const std::string& target, int copyAudio)
{
    const BenchProject& bench = Project();
    CDaisyExport exporter(nullptr);
    STDE_EXPORT_INFO info;
    info.strGenerator = "bench";
    const std::string source = bench.project + "/Ncc.imdn";
    for (auto _ : state) {
        if (exporter.ExportDaisy(&info, source.c_str(), target.c_str(), target.c_str(), copyAudio, 1) != 0) {
            state.SkipWithError("the export failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kSections * kPhrasesPerSection);
    if (copyAudio) state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bench.audioBytes));
}

void BM_ExportWithoutAudioCopy(benchmark::State& state) { RunExport(state, Project().project, 0); }

void BM_ExportWithAudioCopy(benchmark::State& state)
{
    const std::string target = Project().dir.File("copied");
    fs::create_directories(target);
    RunExport(state, target, 1);
}

void BM_PlainCpOfTheAudio(benchmark::State& state)
{
    const BenchProject& bench = Project();
    const std::string target = bench.dir.File("cp");
    fs::create_directories(target);
    const std::string command =
        "cp " + kelm::testing::ShellQuote(bench.project) + "/*.mp3 " + kelm::testing::ShellQuote(target);
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bench.audioBytes));
}

BENCHMARK(BM_ExportWithoutAudioCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportWithAudioCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCpOfTheAudio)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
