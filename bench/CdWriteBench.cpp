// Writing small files to an emulated blank CD-R: 1,000 one-line files through the file API
// (packet-written as they come, then the session closed) and through the track-at-once
// writer (named, then written as one track), against xorriso writing the same tree as a
// session of an image file (-dev). Then an append: 10 small files added after a session of
// 2,000 files, through each road, against xorriso -dev adding them to an image of the same
// 2,000 files. Every round starts from its own copy of the disc (made untimed), and the
// three roads take turns in every iteration. Wall-clock seconds: what the roads wait for
// takes no processor time, and the waits are the point. The file API's time is the
// benchmark's; each road's mean and the ratios are counters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "lib/disc/CCDFile.h"
#include "lib/disc/CNormalCDWrite.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/CodePage.h"
#include "platform/WinFile.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

constexpr int kSmallFiles = 1000;
constexpr int kSessionFiles = 2000;
constexpr int kAppendedFiles = 10;
constexpr size_t kLargeFileBytes = size_t{200} << 20;

/// One line of text, as a book's small files are.
std::string Line(int i) { return "line " + std::to_string(i) + " of a small file\n"; }

/// A tree of `count` one-line files in folders of 100 ("d0/f0.txt", ...), made once; or
/// of one file of `bytes` bytes.
struct SmallTree {
    SmallTree(const std::string& root, int count, const std::string& prefix)
    {
        for (int i = 0; i < count; ++i) {
            const std::string name = "d" + std::to_string(i / 100) + "/" + prefix + std::to_string(i) + ".txt";
            fs::create_directories(fs::path(root + "/" + name).parent_path());
            kelm::testing::WriteFileBytes(root + "/" + name, Line(i));
            files.push_back(name);
        }
        folder = root;
    }
    SmallTree(const std::string& root, size_t bytes)
    {
        std::string data(bytes, '\0');
        uint32_t seed = 12345;
        for (char& c : data) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
        fs::create_directories(root);
        kelm::testing::WriteFileBytes(root + "/large.mp3", data);
        files.push_back("large.mp3");
        folder = root;
    }
    std::string folder;
    std::vector<std::string> files;
};

class Sink : public INormalCDWrite {
public:
    void OnWriteComplete() override { End(0); }
    void OnWriteStatus(int, int, int, int) override {}
    void OnSendErrorEvent(int code) override { End(code == 0 ? -1 : code); }
    int Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ended.wait(lock, [this] { return m_done; });
        m_done = false;
        return m_code;
    }

private:
    void End(int code)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_code = code;
        m_done = true;
        m_ended.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    int m_code = 0;
};

struct Bench {
    Bench()
        : small(dir.File("small"), kSmallFiles, "s"),
          session(dir.File("session"), kSessionFiles, "p"),
          appended(dir.File("appended"), kAppendedFiles, "new"),
          large(dir.File("large"), kLargeFileBytes)
    {
        fs::create_directories(temp);
        fs::create_directories(work);
    }
    kelm::testing::TempDir dir;
    kelm::disc::testing::IsolatedDrives drives;
    kelm::disc::testing::SwitchScope scope{kelm::disc::testing::Ini(0)};
    std::string temp = dir.File("tmp");
    std::string work = dir.File("work");
    kelm::testing::ScopedEnvironment tmpdir{"TMPDIR", temp.c_str()};
    SmallTree small;
    SmallTree session;
    SmallTree appended;
    SmallTree large;
    std::string sessionDisc;  ///< an emulated disc holding the 2,000-file session, made once
    std::string sessionIso;   ///< the same files as an xorriso image, made once
};

Bench& TheBench()
{
    static Bench bench;
    return bench;
}

std::string Cp932(const std::string& utf8) { return kelm::platform::Utf8ToCp932(utf8); }

/// The files written through the file API into a fresh session of the disc in E:, which is
/// then closed. False when a step fails.
bool WriteWithFileApi(Bench& bench, const SmallTree& tree, const std::string& discFolder)
{
    CCDFile cd(bench.work.c_str(), 2097152);
    int error = 0;
    DRIVEFRM* record = cd.OpenDrive(nullptr, 1, &error, nullptr, 0, 0);
    if (record == nullptr || cd.OpenDrive("E:", 1, &error, record, 0, 0) == nullptr) return false;
    bool ok = true;
    for (size_t i = 0; i < tree.files.size() && ok; ++i) {
        // Read and written in pieces of 64 KiB, as a copy does.
        const HANDLE source = CreateFileA(Cp932(tree.folder + "/" + tree.files[i]).c_str(), GENERIC_READ,
                                          FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        CDFILEFRM* file = cd.CreateCDFile(record, Cp932("/" + discFolder + "/" + tree.files[i]).c_str(), GENERIC_WRITE,
                                          CREATE_NEW, 0, &error);
        ok = file != nullptr && source != INVALID_HANDLE_VALUE;
        std::vector<char> piece(65536);
        for (DWORD read = 0, written = 0; ok; ) {
            ok = ReadFile(source, piece.data(), DWORD(piece.size()), &read, nullptr) != 0;
            if (!ok || read == 0) break;
            ok = cd.WriteCDFile(record, file, piece.data(), read, &written) != 0;
        }
        if (source != INVALID_HANDLE_VALUE) CloseHandle(source);
        if (file != nullptr) ok = cd.CloseCDFile(record, file, 0, 1) != 0 && ok;
    }
    ok = ok && cd.SessionClose(record, 0) == 0;
    return cd.CloseDrive(record, 0, 0, nullptr) != 0 && ok;
}

/// The files written by the track-at-once writer as one session on the disc in E:.
bool WriteWithWriter(const SmallTree& tree, const std::string& discFolder)
{
    Sink sink;
    CNormalCDWrite writer;
    int out = 0;
    if (writer.OpenInterface(nullptr, &sink) != 1 || writer.ConnectDrive("E:") != 1 ||
        writer.OpenWriteDisc("E:", 1, 0, &out) != 1)
        return false;
    for (const std::string& name : tree.files)
        if (writer.SetWriteFile(Cp932(tree.folder + "/" + name).c_str(), Cp932("/" + discFolder + "/" + name).c_str(),
                                nullptr, 0, &out) != 1)
            return false;
    NCWRITEINFO info{};
    info.nOnTheFly = 1;
    std::snprintf(info.szVolumeId, sizeof info.szVolumeId, "ISO9660");
    if (writer.StartWrite(&info, 100, 61440) != 1) return false;
    const int code = sink.Wait();
    writer.CloseInterface();
    return code == 0;
}

/// xorriso adding the tree as a session to the image file (made when missing).
bool WriteWithXorriso(const SmallTree& tree, const std::string& image, const std::string& discFolder)
{
    const auto run = RunCommand("xorriso -abort_on FAILURE -dev " + ShellQuote(image) + " -joliet on -map " +
                                ShellQuote(tree.folder) + " /" + discFolder + " -commit >/dev/null 2>&1");
    return run.exitCode == 0;
}

/// A copy of an emulated disc's folder (its image sparse), untimed.
void CopyDisc(const std::string& from, const std::string& to)
{
    fs::remove_all(to);
    (void)RunCommand("cp -r --sparse=always " + ShellQuote(from) + " " + ShellQuote(to));
}

enum class Road { FileApi, Writer, Xorriso };
constexpr Road kRoads[] = {Road::FileApi, Road::Writer, Road::Xorriso};
constexpr const char* kRoadNames[] = {"file_api_s", "writer_s", "xorriso_s"};

/// The three roads of one scenario in turn, each iteration starting with the next one, so
/// that a shared machine's changing load falls on all alike. `prepare` readies a road's
/// disc (untimed), `run` writes; the file API's time is the benchmark's.
template <class Prepare, class Run>
void InTurns(benchmark::State& state, Prepare&& prepare, Run&& run, int files)
{
    double seconds[3] = {};
    int first = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; ++turn) {
            const int road = (first + turn) % 3;
            prepare(kRoads[road]);
            const auto start = Clock::now();
            const bool ok = run(kRoads[road]);
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            if (!ok) {
                state.SkipWithError((std::string(kRoadNames[road]) + ": the write failed").c_str());
                return;
            }
            seconds[road] += took;
            if (kRoads[road] == Road::FileApi) state.SetIterationTime(took);
        }
        first = (first + 1) % 3;
    }
    for (int road = 0; road < 3; ++road)
        state.counters[kRoadNames[road]] = benchmark::Counter(seconds[road], benchmark::Counter::kAvgIterations);
    state.counters["ms_per_file"] = benchmark::Counter(seconds[0] * 1000 / files, benchmark::Counter::kAvgIterations);
    // Above 1 the file API (or the writer) is the slower.
    state.counters["file_api_vs_writer"] = benchmark::Counter(seconds[0] / seconds[1]);
    state.counters["file_api_vs_xorriso"] = benchmark::Counter(seconds[0] / seconds[2]);
    state.counters["writer_vs_xorriso"] = benchmark::Counter(seconds[1] / seconds[2]);
}

/// The tree written by each road to a blank disc (or a new image file) of its own.
void OnBlankDiscs(benchmark::State& state, const SmallTree& tree, int files)
{
    Bench& bench = TheBench();
    kelm::testing::TempDir discs;
    const std::string folder = discs.File("disc");
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> drive;
    const auto prepare = [&](Road road) {
        drive.reset();
        fs::remove_all(folder);
        fs::remove(folder + ".iso");
        if (road != Road::Xorriso) drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', folder);
    };
    const auto run = [&](Road road) {
        return road == Road::FileApi ? WriteWithFileApi(bench, tree, "Book")
               : road == Road::Writer ? WriteWithWriter(tree, "Book")
                                      : WriteWithXorriso(tree, folder + ".iso", "Book");
    };
    InTurns(state, prepare, run, files);
    drive.reset();
}

void BM_SmallFiles(benchmark::State& state) { OnBlankDiscs(state, TheBench().small, kSmallFiles); }
void BM_LargeFile(benchmark::State& state) { OnBlankDiscs(state, TheBench().large, 1); }

/// The 2,000-file session, once per road kind: an emulated disc written by the writer (the
/// program's road for books) and an xorriso image.
bool MakeSession(Bench& bench)
{
    if (!bench.sessionDisc.empty()) return true;
    bench.sessionDisc = bench.dir.File("session-disc");
    {
        kelm::testing::ScopedEmulatedDrive drive('E', bench.sessionDisc);
        if (!WriteWithWriter(bench.session, "Book")) return false;
    }
    bench.sessionIso = bench.dir.File("session.iso");
    return WriteWithXorriso(bench.session, bench.sessionIso, "Book");
}

void BM_Append(benchmark::State& state)
{
    Bench& bench = TheBench();
    if (!MakeSession(bench)) {
        state.SkipWithError("the 2,000-file session could not be made");
        return;
    }
    kelm::testing::TempDir discs;
    const std::string copy = discs.File("disc");
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> drive;
    const auto prepare = [&](Road road) {
        drive.reset();
        fs::remove_all(copy);
        fs::remove(copy + ".iso");
        if (road == Road::Xorriso) {
            fs::copy_file(bench.sessionIso, copy + ".iso");
        } else {
            CopyDisc(bench.sessionDisc, copy);
            drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', copy);
        }
    };
    const auto run = [&](Road road) {
        return road == Road::FileApi ? WriteWithFileApi(bench, bench.appended, "New")
               : road == Road::Writer ? WriteWithWriter(bench.appended, "New")
                                      : WriteWithXorriso(bench.appended, copy + ".iso", "New");
    };
    InTurns(state, prepare, run, kAppendedFiles);
    drive.reset();
}

}  // namespace

BENCHMARK(BM_SmallFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(BM_Append)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
BENCHMARK(BM_LargeFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
