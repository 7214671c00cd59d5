// Building the image of a book-sized track: 2,000 files in 40 folders (300 MB, made once)
// named to the track-at-once writer one by one on an emulated blank disc, then its image
// step into the image file; against genisoimage -J and xorriso -as mkisofs -J writing an
// ISO of the same tree. The tree is read once before, so the page cache is warm for all;
// every side writes its image into the same folder and the image is deleted untimed.
// Each side is timed in processor seconds (ours: this program's; a maker's: its own, as
// bash's time gives them), so that both meet the same load of a shared machine; real_s
// gives the wall-clock seconds of a round beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/disc/CNormalCDWrite.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 40;
constexpr int kFiles = 2000;
constexpr size_t kTreeBytes = size_t{300} << 20;

/// The writer's image step as its writing thread calls it.
class BenchWriter : public CNormalCDWrite {
public:
    using CNormalCDWrite::MakeTrackImage;
    using CNormalCDWrite::PrepareTrackFiles;
};

struct BenchTree {
    BenchTree()
    {
        tree = dir.File("tree");
        std::vector<char> bytes(kTreeBytes / kFiles + 4096);
        uint32_t seed = 12345;
        for (int f = 0; f < kFiles; ++f) {
            // Named folder by folder, as the writing dialog walks a book.
            const std::string folder = "Book" + std::to_string(f / (kFiles / kFolders));
            const std::string name = folder + "/phrase" + std::to_string(f) + ".mp3";
            // Sizes around the mean, never a whole number of blocks twice in a row.
            const size_t size = kTreeBytes / kFiles - 2048 + (size_t(f) * 37 % 4096);
            for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
            fs::create_directories(tree + "/" + folder);
            kelm::testing::WriteFileBytes(tree + "/" + name, std::string(bytes.data(), size));
            files.push_back(name);
            totalBytes += size;
        }
        fs::create_directories(temp);
        // Warm: every byte read once.
        (void)kelm::testing::RunCommand("cat " + kelm::testing::ShellQuote(tree) + "/*/* > /dev/null");
    }

    kelm::testing::TempDir dir;
    std::string tree;
    std::string temp = dir.File("tmp");
    std::vector<std::string> files;
    int64_t totalBytes = 0;
};

BenchTree& Tree()
{
    static BenchTree tree;
    return tree;
}

void BM_TrackAtOnceWriter(benchmark::State& state)
{
    BenchTree& tree = Tree();
    kelm::testing::ScopedEnvironment tmpdir("TMPDIR", tree.temp.c_str());
    kelm::disc::testing::IsolatedDrives drives;
    kelm::disc::testing::SwitchScope scope{kelm::disc::testing::Ini(0)};
    kelm::testing::TempDir discs;
    int round = 0;
    double namingSeconds = 0, imageSeconds = 0, realSeconds = 0;
    for (auto _ : state) {
        kelm::testing::ScopedEmulatedDrive drive('E', discs.File("blank" + std::to_string(round++)));
        BenchWriter writer;
        int out = 0;
        if (writer.OpenInterface(nullptr, nullptr) != 1 || writer.ConnectDrive("E:") != 1 ||
            writer.OpenWriteDisc("E:", 1, 0, &out) != 1) {
            state.SkipWithError("the emulated disc did not open");
            return;
        }
        NCWRITEINFO info{};
        std::snprintf(info.szVolumeId, sizeof info.szVolumeId, "ISO9660");
        const std::clock_t cpuStart = std::clock();
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& name : tree.files) {
            if (writer.SetWriteFile((tree.tree + "/" + name).c_str(), ("/" + name).c_str(), nullptr, 0, &out) != 1) {
                state.SkipWithError("a file was refused");
                return;
            }
        }
        const auto named = std::chrono::steady_clock::now();
        if (writer.PrepareTrackFiles(info) != 1 || writer.MakeTrackImage() != 1) {
            state.SkipWithError("the image step failed");
            return;
        }
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(double(std::clock() - cpuStart) / CLOCKS_PER_SEC);
        namingSeconds += std::chrono::duration<double>(named - start).count();
        imageSeconds += std::chrono::duration<double>(end - named).count();
        realSeconds += std::chrono::duration<double>(end - start).count();
        writer.CloseInterface();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * tree.totalBytes);
    // The two halves of our road, in seconds per round.
    state.counters["naming_s"] = benchmark::Counter(namingSeconds, benchmark::Counter::kAvgIterations);
    state.counters["image_s"] = benchmark::Counter(imageSeconds, benchmark::Counter::kAvgIterations);
    state.counters["real_s"] = benchmark::Counter(realSeconds, benchmark::Counter::kAvgIterations);
}

void RunMaker(benchmark::State& state, const std::string& maker)
{
    BenchTree& tree = Tree();
    const std::string image = tree.temp + "/maker.iso";
    double realSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto made = kelm::testing::RunCommand("bash -c " + kelm::testing::ShellQuote(
            "TIMEFORMAT='%3U %3S'; time " + maker + " -J -quiet -o " + kelm::testing::ShellQuote(image) + " " +
            kelm::testing::ShellQuote(tree.tree) + " >/dev/null 2>&1") + " 2>&1");
        realSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double user = 0, system = 0;
        if (made.exitCode != 0 || std::sscanf(made.output.c_str(), "%lf %lf", &user, &system) != 2) {
            state.SkipWithError(made.output.c_str());
            return;
        }
        state.SetIterationTime(user + system);
        fs::remove(image);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * tree.totalBytes);
    state.counters["real_s"] = benchmark::Counter(realSeconds, benchmark::Counter::kAvgIterations);
}

void BM_Genisoimage(benchmark::State& state) { RunMaker(state, "genisoimage"); }
void BM_XorrisoMkisofs(benchmark::State& state) { RunMaker(state, "xorriso -as mkisofs"); }

}  // namespace

BENCHMARK(BM_TrackAtOnceWriter)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_Genisoimage)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_XorrisoMkisofs)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
