// Reading a large project: 100,000 phrases in 1,000 sections, made once per run through the
// book model's own editing calls; then (a) opening it, (b) walking it with the navigation
// calls from the head to the end, (c) exporting it to DAISY without its audio. Counters:
// milliseconds, and the read system calls per phrase the process made (syscr of
// /proc/self/io: read and pread alike; seeks and size queries are not counted there).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/book/CIntermediateBook.h"
#include "lib/book/CPhraseInfo.h"
#include "lib/daisy/CDaisyExport.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSections = 1000;
constexpr int kPhrasesPerSection = 100;
constexpr int kPhrases = kSections * kPhrasesPerSection;
constexpr DWORD kPhraseMs = 3000;

struct BenchProject {
    kelm::testing::TempDir dir;
    std::string ncc;
    bool made = false;
};

// Made once through the editing calls; its folder goes when the program ends.
const BenchProject& Project()
{
    static BenchProject bench;
    static const bool ready = [] {
        const std::string folder = bench.dir.File("project");
        fs::create_directories(folder);
        bench.ncc = folder + "/Ncc.imdn";
        CIntermediateBook book;
        if (book.ImdParseNcc(bench.ncc.c_str(), 0) != 0) return false;
        book.SetMaxUndoSize(0);
        for (int s = 0; s < kSections; ++s) {
            const int section = book.AppendSection(s % 10 == 0 ? 1 : 2, 0);
            if (section < 0) return false;
            char audio[32];
            std::snprintf(audio, sizeof audio, "a%06d.mp3", s + 1);
            // The export names the audio files it finds; their bytes do not matter here.
            kelm::testing::WriteFileBytes(folder + "/" + audio, std::string(4096, '\x55'));
            for (int p = 0; p < kPhrasesPerSection; ++p) {
                const int n = s * kPhrasesPerSection + p;
                IMDBOOK_PHR_INFO info;
                info.dwStart = static_cast<DWORD>(p) * kPhraseMs;
                info.dwEnd = info.dwStart + kPhraseMs;
                if (n % 10 == 0) info.dwFlags |= IMD_PAGE_NORMAL | static_cast<DWORD>(n / 10 + 1);
                if (p != 0 && n % 25 == 0) info.dwFlags |= IMD_PHRASE_GROUP;
                info.strAudioName = audio;
                if (book.AppendPhrase(section, &info) < 0) return false;
            }
        }
        return book.EndParseNcc() == 0;
    }();
    bench.made = ready;
    return bench;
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
        if (book.ImdParseNcc(bench.ncc.c_str(), 1) != 0) return state.SkipWithError("the project does not open");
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
        (void)book.JumpToHead();
        CPhraseInfo phrase;
        audio = 0;
        while (book.GetNextPhrase(&phrase) == 0)
            if (phrase.m_dwFlags & PHRINFO_AUDIO) ++audio;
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
        if (exporter.ExportDaisy(&info, bench.ncc.c_str(), target.c_str(), target.c_str(), 0, 1) != 0)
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
