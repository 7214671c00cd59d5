// Reading a large project: 100,000 phrases in 1,000 sections, made once per run through the
// book model's own editing calls; then (a) opening it, (b) walking it with the navigation
// calls from the head to the end, (c) exporting it to DAISY without its audio. Counters:
// milliseconds, and the read system calls per phrase the process made (syscr of
// /proc/self/io: read and pread alike; seeks and size queries are not counted there).
// bench/project_counts.py counts every system call of each measured call (under strace,
// between the marks this program leaves) and its instructions (under callgrind, in the
// functions named *Once).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/LargeProject.h"
#include "lib/book/CIntermediateBook.h"
#include "lib/book/CPhraseInfo.h"
#include "lib/daisy/CDaisyExport.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSections = 1000;
constexpr int kPhrasesPerSection = 100;
constexpr int kPhrases = kSections * kPhrasesPerSection;

struct BenchProject {
    kelm::testing::TempDir dir;
    std::string ncc;
    bool made = false;
};

// Made once through the editing calls; its folder goes when the program ends. With
// KELM_PROJECT_BENCH_DIR set the project lives there instead and is made only when that
// folder holds none yet (so that runs under strace or valgrind need not make it).
const BenchProject& Project()
{
    static BenchProject bench;
    static const bool ready = [] {
        const char* kept = std::getenv("KELM_PROJECT_BENCH_DIR");
        const std::string folder = kept && *kept ? std::string(kept) : bench.dir.File("project");
        fs::create_directories(folder);
        bench.ncc = folder + "/Ncc.imdn";
        if (kept && *kept && fs::exists(folder + "/done")) return true;
        if (!kelm::bench::MakeLargeProject(folder, bench.ncc, std::vector<int>(kSections, kPhrasesPerSection))) return false;
        kelm::testing::WriteFileBytes(folder + "/done", "");
        return true;
    }();
    bench.made = ready;
    return bench;
}

/// Leaves a mark in a system call trace: a query of a path that does not exist.
void Mark(const char* what)
{
    (void)GetFileAttributesA(what);
}

// The measured calls, one function each, so that an instruction counter can be told to
// count in them alone.
[[gnu::noinline]] int OpenOnce(CIntermediateBook& book, const std::string& ncc)
{
    Mark("/kelm-bench-mark/begin");
    const int result = book.ImdParseNcc(ncc.c_str(), 1);
    Mark("/kelm-bench-mark/end");
    return result;
}

[[gnu::noinline]] long WalkOnce(CIntermediateBook& book)
{
    Mark("/kelm-bench-mark/begin");
    (void)book.JumpToHead();
    CPhraseInfo phrase;
    long audio = 0;
    while (book.GetNextPhrase(&phrase) == 0)
        if (phrase.m_dwFlags & PHRINFO_AUDIO) ++audio;
    Mark("/kelm-bench-mark/end");
    return audio;
}

[[gnu::noinline]] int ExportOnce(CDaisyExport& exporter, STDE_EXPORT_INFO& info, const std::string& ncc,
                                 const std::string& target)
{
    Mark("/kelm-bench-mark/begin");
    const int result = exporter.ExportDaisy(&info, ncc.c_str(), target.c_str(), target.c_str(), 0, 1);
    Mark("/kelm-bench-mark/end");
    return result;
}

/// Read system calls of this process so far.
long ReadCalls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return 0;
}

void BM_Open(benchmark::State& state)
{
    const BenchProject& bench = Project();
    if (!bench.made) return state.SkipWithError("the project cannot be made");
    for (auto _ : state) {
        CIntermediateBook book;
        if (OpenOnce(book, bench.ncc) != 0) return state.SkipWithError("the project does not open");
        state.PauseTiming();
        (void)book.EndParseNcc();
        state.ResumeTiming();
    }
}

void BM_WalkHeadToTail(benchmark::State& state)
{
    const BenchProject& bench = Project();
    if (!bench.made) return state.SkipWithError("the project cannot be made");
    CIntermediateBook book;
    if (book.ImdParseNcc(bench.ncc.c_str(), 1) != 0) return state.SkipWithError("the project does not open");
    long calls = 0;
    long audio = 0;
    for (auto _ : state) {
        const long before = ReadCalls();
        audio = WalkOnce(book);
        calls += ReadCalls() - before;
    }
    if (audio != kPhrases) return state.SkipWithError("the walk missed phrases");
    state.counters["reads/phrase"] = static_cast<double>(calls) / static_cast<double>(state.iterations() * kPhrases);
    state.SetItemsProcessed(state.iterations() * kPhrases);
}

void BM_ExportWithoutAudio(benchmark::State& state)
{
    const BenchProject& bench = Project();
    if (!bench.made) return state.SkipWithError("the project cannot be made");
    // Written into the project folder, as building a book from a project writes it.
    const std::string target = fs::path(bench.ncc).parent_path().string();
    CDaisyExport exporter(nullptr);
    STDE_EXPORT_INFO info;
    info.strGenerator = "bench";
    long calls = 0;
    for (auto _ : state) {
        const long before = ReadCalls();
        if (ExportOnce(exporter, info, bench.ncc, target) != 0)
            return state.SkipWithError("the export failed");
        calls += ReadCalls() - before;
    }
    state.counters["reads/phrase"] = static_cast<double>(calls) / static_cast<double>(state.iterations() * kPhrases);
    state.SetItemsProcessed(state.iterations() * kPhrases);
}

BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkHeadToTail)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportWithoutAudio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
