// The DAISY export of a generated 10-hour project of 10,000 phrases (100 sections of 100
// phrases of 3.6 s, a page every 10 phrases, a group every 25; one audio file per section,
// sized as 32 kbit/s MP3 of its 360 s, 144 MB in all): the book written into the project
// folder without copying audio (as building a book from a project writes it), and with the audio copied
// into another folder, against a plain "cp" of the same audio files; and projects of 250,
// 1,000 and 4,000 short sections, whose time per heading shows whether the export grows
// linearly with the book.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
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

// Projects of many short sections: the time per heading must not grow with the book.
const std::string& HeadingsProject(int sections)
{
    static std::map<int, std::pair<std::unique_ptr<kelm::testing::TempDir>, std::string>> made;
    auto& entry = made[sections];
    if (!entry.first) {
        entry.first = std::make_unique<kelm::testing::TempDir>();
        entry.second = entry.first->File("project");
        fs::create_directories(entry.second);
        kelm::testing::WriteFileBytes(entry.second + "/0001.mp3", std::string(4000, '\0'));
        kelm::book::testing::FixtureBook book;
        book.title = "Headings";
        for (int s = 0; s < sections; ++s) {
            kelm::book::testing::FixtureSection section;
            section.level = s % 10 == 0 ? 1 : 2;
            section.heading = "Chapter " + std::to_string(s + 1);
            for (int p = 0; p < 2; ++p)
                section.phrases.push_back(kelm::book::testing::Phrase(p * 1000, (p + 1) * 1000, "0001.mp3",
                                                                      p == 0 ? IMD_PAGE_NORMAL | (s + 1) : 0));
            book.sections.push_back(std::move(section));
        }
        kelm::book::testing::WriteFixtureProject(entry.second, book);
    }
    return entry.second;
}

void BM_ExportPerHeading(benchmark::State& state)
{
    const int sections = static_cast<int>(state.range(0));
    const std::string& project = HeadingsProject(sections);
    CDaisyExport exporter(nullptr);
    STDE_EXPORT_INFO info;
    info.strGenerator = "bench";
    const std::string source = project + "/Ncc.imdn";
    for (auto _ : state) {
        if (exporter.ExportDaisy(&info, source.c_str(), project.c_str(), project.c_str(), 0, 1) != 0) {
            state.SkipWithError("the export failed");
            return;
        }
    }
    // Items are headings: items per second stays flat when the export is linear.
    state.SetItemsProcessed(state.iterations() * sections);
}

BENCHMARK(BM_ExportPerHeading)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportWithoutAudioCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportWithAudioCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCpOfTheAudio)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
