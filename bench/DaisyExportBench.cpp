// The DAISY export of a generated 10-hour project of 10,000 phrases (100 sections of 100
// phrases of 3.6 s, a page every 10 phrases, a group every 25; one audio file per section,
// sized as 32 kbit/s MP3 of its 360 s, 144 MB in all): the book written into the project
// folder without copying audio (as building a book from a project writes it), and with the
// audio copied into another folder, against "cp -r" of the same audio files; and projects of
// 250, 1,000 and 4,000 short sections, whose time per heading shows whether the export grows
// linearly with the book.
//
// BM_OneExportPerProcess is the figure a user meets: each round runs one export in a fresh
// process and "cp -r" of the audio in another, in turns (the first of the two alternating),
// each after the pages of every file in the project folder
// (the audio, and the project's records that only the export reads) were dropped from the
// page cache (dd iflag=nocache) and the targets removed, so neither finds the other's work
// in memory, and the export reads its project as cold as cp reads the audio. The fresh
// process is kelm_daisy_export_once, a small program linking only the export (as cp's side
// is a whole small program), with bench_program:0; this program run again (--export-once),
// which also loads the benchmark library and the test helpers, with bench_program:1. Wall
// and processor time (user + system, as bash's `time` gives them for the child) are taken
// per round; the counters are the medians and the ratios cp / ours (above 1 the
// export is faster). The other benchmarks repeat in one process, with warm buffers and a warm
// page cache: they show the export's own cost, not what a user waits for.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ExportOnce.h"
#include "bench/InTurns.h"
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

std::string AudioFiles(const BenchProject& bench)
{
    std::string files;
    for (int s = 0; s < kSections; ++s) {
        char audio[32];
        std::snprintf(audio, sizeof audio, "/%04d.mp3", s + 1);
        files += " " + kelm::testing::ShellQuote(bench.project + audio);
    }
    return files;
}

void BM_PlainCpOfTheAudio(benchmark::State& state)
{
    const BenchProject& bench = Project();
    const std::string target = bench.dir.File("cp");
    fs::create_directories(target);
    const std::string command = "cp -r" + AudioFiles(bench) + " " + kelm::testing::ShellQuote(target);
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bench.audioBytes));
}

// The program's own path, for the export's fresh processes; the small export program is
// beside it.
std::string g_self;

// One timed command under bash's `time`: wall and processor seconds of the command, its
// standard output into `outputFile`.
struct Timed {
    double wall = 0;
    double processor = 0;
};

bool RunTimed(const std::string& command, const std::string& outputFile, Timed& timed)
{
    const kelm::testing::CommandResult run = kelm::testing::RunCommand(
        "bash -c " +
        kelm::testing::ShellQuote("TIMEFORMAT='%3R %3U %3S'; time (" + command + " >" +
                                  kelm::testing::ShellQuote(outputFile) + " 2>/dev/null)") +
        " 2>&1");
    double user = 0, system = 0;
    if (run.exitCode != 0 || std::sscanf(run.output.c_str(), "%lf %lf %lf", &timed.wall, &user, &system) != 3)
        return false;
    timed.processor = user + system;
    return true;
}

// Counters: medians of the rounds in seconds, and the ratios cp / ours of the whole processes
// (ratio_wall, ratio_cpu) and of cp's whole process against our export call alone
// (export_ratio_wall, export_ratio_cpu): the program a user runs is already started when
// the book is built, while this benchmark's process loads its libraries anew each round.
void BM_OneExportPerProcess(benchmark::State& state)
{
    const BenchProject& bench = Project();
    const std::string files = AudioFiles(bench);
    const std::string ours = bench.dir.File("once");
    const std::string theirs = bench.dir.File("cp-once");
    const std::string report = bench.dir.File("once.txt");
    // Removes both targets, writes back what is dirty, drops the pages of the project
    // folder's files (audio and records) and makes both targets empty again, before each
    // side's turn.
    const std::string reset = "rm -rf " + kelm::testing::ShellQuote(ours) + " " + kelm::testing::ShellQuote(theirs) +
                              " && sync && for f in " + kelm::testing::ShellQuote(bench.project) +
                              "/*; do dd if=\"$f\" iflag=nocache count=0 status=none; done && mkdir " +
                              kelm::testing::ShellQuote(ours) + " " + kelm::testing::ShellQuote(theirs);
    const std::string program = state.range(0) != 0
                                    ? kelm::testing::ShellQuote(g_self) + " --export-once"
                                    : kelm::testing::ShellQuote((fs::path(g_self).parent_path() /
                                                                 "kelm_daisy_export_once").string());
    const std::string exportOnce = program + " " + kelm::testing::ShellQuote(bench.project + "/Ncc.imdn") + " " +
                                   kelm::testing::ShellQuote(ours);
    const std::string copyOnce = "cp -r" + files + " " + kelm::testing::ShellQuote(theirs);
    std::vector<double> oursWall, oursProcessor, exportWall, exportProcessor, theirWall, theirProcessor;
    bool oursFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool runOurs = (turn == 0) == oursFirst;
            Timed timed;
            if (kelm::testing::RunCommand(reset).exitCode != 0 ||
                !RunTimed(runOurs ? exportOnce : copyOnce, report, timed)) {
                state.SkipWithError(runOurs ? "the export failed" : "cp failed");
                return;
            }
            (runOurs ? oursWall : theirWall).push_back(timed.wall);
            (runOurs ? oursProcessor : theirProcessor).push_back(timed.processor);
            if (!runOurs) continue;
            double wall = 0, processor = 0;
            if (std::sscanf(kelm::testing::ReadFileBytes(report).c_str(), "%lf %lf", &wall, &processor) != 2) {
                state.SkipWithError("the export gave no times");
                return;
            }
            exportWall.push_back(wall);
            exportProcessor.push_back(processor);
            state.SetIterationTime(timed.processor);
        }
        oursFirst = !oursFirst;
    }
    (void)kelm::testing::RunCommand("rm -rf " + kelm::testing::ShellQuote(ours) + " " + kelm::testing::ShellQuote(theirs));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bench.audioBytes));
    state.counters["ours_wall_s"] = kelm::bench::Median(oursWall);
    state.counters["ours_cpu_s"] = kelm::bench::Median(oursProcessor);
    state.counters["export_wall_s"] = kelm::bench::Median(exportWall);
    state.counters["export_cpu_s"] = kelm::bench::Median(exportProcessor);
    state.counters["cp_wall_s"] = kelm::bench::Median(theirWall);
    state.counters["cp_cpu_s"] = kelm::bench::Median(theirProcessor);
    state.counters["ratio_wall"] = kelm::bench::Median(theirWall) / kelm::bench::Median(oursWall);
    state.counters["ratio_cpu"] = kelm::bench::Median(theirProcessor) / kelm::bench::Median(oursProcessor);
    state.counters["export_ratio_wall"] = kelm::bench::Median(theirWall) / kelm::bench::Median(exportWall);
    state.counters["export_ratio_cpu"] = kelm::bench::Median(theirProcessor) / kelm::bench::Median(exportProcessor);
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
BENCHMARK(BM_OneExportPerProcess)
    ->ArgName("bench_program")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(7);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--export-once") == 0) return kelm::bench::ExportOnce(argv[2], argv[3]);
    std::error_code error;
    g_self = fs::read_symlink("/proc/self/exe", error).string();
    if (g_self.empty()) g_self = argv[0];
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
