// Reading a disc through the ripper's read sets: a 200 MB ISO (genisoimage of generated
// files) on the emulated drive, read from start to end through ReadCDCacheData with the file
// system's data set (5 blocks of 61,440 bytes) in pieces of 64 KiB, against dd of the
// drive's image file with 64 KiB blocks. Both run with the page cache warm; compare their
// bytes_per_second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lib/disc/CCDRipper.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kFileBytes = 4 << 20;
constexpr int kFiles = 50;  // 200 MiB

// Members are built before the constructor body runs, so dir, drives and scope are ready there. A
// non-empty why marks a failed setup. The early returns leave drive and ripper null, so callers
// check why before using either.
struct BenchDisc {
    BenchDisc()
    {
        const std::string tree = dir.File("tree");
        fs::create_directories(tree);
        std::string bytes(kFileBytes, '\0');
        uint32_t seed = 12345;
        for (int f = 0; f < kFiles; ++f) {
            // The seed runs on from file to file, so no two files start alike. The uint32_t
            // product wraps modulo 2^32 by definition, and the shift keeps the top 8 bits.
            for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
            kelm::testing::WriteFileBytes(tree + "/file" + std::to_string(f) + ".bin", bytes);
        }
        const std::string iso = dir.File("disc.iso");
        const auto made = kelm::testing::RunCommand("genisoimage -quiet -J -r -o " + kelm::testing::ShellQuote(iso) +
                                                    " " + kelm::testing::ShellQuote(tree));
        if (made.exitCode != 0) {
            why = "genisoimage failed: " + made.output;
            return;
        }
        fs::remove_all(tree);
        folder = dir.File("drive");
        // An empty string means success. The ISO is removed before that check, so it goes on
        // failure too.
        why = kelm::platform::ImportIso(folder, iso, false);
        fs::remove(iso);
        if (!why.empty()) return;
        sectors = static_cast<DWORD>(fs::file_size(folder + "/disc.img") / 2048);
        drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', folder);
        ripper = std::make_unique<CCDRipper>();
        // The calls report success differently: ConnectDrive and InitCDRipper with 1, the two
        // Distinction calls with 0. The first failure stops the chain.
        if (ripper->ConnectDrive('E') != 1 || ripper->DistinctionDriveType(nullptr, nullptr, nullptr, 1) != 0 ||
            ripper->DistinctionReadDisc(nullptr, nullptr) != 0 || ripper->InitCDRipper() != 1)
            why = "the emulated drive did not come up";
    }

    // Members are destroyed in reverse order, so the ripper goes before the drive and dir goes
    // last.
    kelm::testing::TempDir dir;
    kelm::disc::testing::IsolatedDrives drives;
    kelm::disc::testing::SwitchScope scope{kelm::disc::testing::Ini(0)};
    std::string folder, why;
    DWORD sectors = 0;
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> drive;
    std::unique_ptr<CCDRipper> ripper;
};

BenchDisc& Disc()
{
    // Built on the first call and shared by both benchmarks, which call it ahead of their timed
    // loops.
    static BenchDisc disc;
    return disc;
}

void BM_ReadCDCacheData(benchmark::State& state)
{
    BenchDisc& disc = Disc();
    if (!disc.why.empty()) {
        state.SkipWithError(disc.why.c_str());
        return;
    }
    constexpr DWORD kPiece = 65536;
    std::vector<BYTE> piece(kPiece);
    // Widened before multiplying, as a 32-bit product would wrap from 2,097,152 sectors.
    const uint64_t total = uint64_t{disc.sectors} * 2048;
    for (auto _ : state) {
        // A new set for each iteration, so no pass starts with blocks the last one read; making
        // and releasing it is timed.
        READCACHE* set = disc.ripper->InitReadCache(5, 61440, 0, disc.sectors, 0);
        for (uint64_t at = 0; at < total; at += kPiece) {
            // The last piece may be short: 50 sectors are 102,400 bytes, read as 65,536 and then
            // 36,864.
            const DWORD length = static_cast<DWORD>(std::min<uint64_t>(kPiece, total - at));
            if (disc.ripper->ReadCDCacheData(set, piece.data(), static_cast<DWORD>(at / 2048),
                                             static_cast<DWORD>(at % 2048), length) != 1) {
                state.SkipWithError("a read failed");
                // Leaves only the piece loop, so the set is still released below.
                break;
            }
            benchmark::DoNotOptimize(piece.data());
        }
        disc.ripper->ReleaseReadCache(set);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void BM_DdOfTheImage(benchmark::State& state)
{
    BenchDisc& disc = Disc();
    if (!disc.why.empty()) {
        state.SkipWithError(disc.why.c_str());
        return;
    }
    const std::string command =
        "dd if=" + kelm::testing::ShellQuote(disc.folder + "/disc.img") + " of=/dev/null bs=64k status=none";
    for (auto _ : state) {
        // Each iteration also pays for starting a shell and dd.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("dd failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * uint64_t{disc.sectors} * 2048));
}

}  // namespace

// Wall time is needed because dd works in a child process, whose processor time is not this
// thread's.
BENCHMARK(BM_DdOfTheImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCDCacheData)->Unit(benchmark::kMillisecond)->UseRealTime();
