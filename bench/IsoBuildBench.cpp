// Building the image of a book-sized track: 2,000 files in 40 folders (300 MB, made once)
// named to the track-at-once writer one by one on an emulated blank disc, then its image
// step into the image file; against genisoimage -J and xorriso -as mkisofs -J writing an
// ISO of the same tree. The tree is read once before, so the page cache is warm for all;
// every side writes its image into the same folder and the image is deleted untimed.
// Compare the real times (each side reports bytes_per_second over the tree's bytes).
#include <benchmark/benchmark.h>

#include <cstdint>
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
            const std::string folder = "Book" + std::to_string(f % kFolders);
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
    for (auto _ : state) {
        state.PauseTiming();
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
        state.ResumeTiming();
        for (const std::string& name : tree.files) {
            if (writer.SetWriteFile((tree.tree + "/" + name).c_str(), ("/" + name).c_str(), nullptr, 0, &out) != 1) {
                state.SkipWithError("a file was refused");
                return;
            }
        }
        if (writer.PrepareTrackFiles(info) != 1 || writer.MakeTrackImage() != 1) {
            state.SkipWithError("the image step failed");
            return;
        }
        state.PauseTiming();
        writer.CloseInterface();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * tree.totalBytes);
}

void RunMaker(benchmark::State& state, const std::string& maker)
{
    BenchTree& tree = Tree();
    const std::string image = tree.temp + "/maker.iso";
    for (auto _ : state) {
        const auto made = kelm::testing::RunCommand(maker + " -J -quiet -o " + kelm::testing::ShellQuote(image) + " " +
                                                    kelm::testing::ShellQuote(tree.tree) + " 2>&1");
        if (made.exitCode != 0) {
            state.SkipWithError(made.output.c_str());
            return;
        }
        state.PauseTiming();
        fs::remove(image);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * tree.totalBytes);
}

void BM_Genisoimage(benchmark::State& state) { RunMaker(state, "genisoimage"); }
void BM_XorrisoMkisofs(benchmark::State& state) { RunMaker(state, "xorriso -as mkisofs"); }

}  // namespace

BENCHMARK(BM_TrackAtOnceWriter)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Genisoimage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_XorrisoMkisofs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
