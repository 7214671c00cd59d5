// The audio clean-up rebuilding a one-hour PCM book (22,050 Hz mono, 600 phrases of 6 s over
// 60 files of a minute, one section, so the whole hour is decoded, fed to the pause detector
// and encoded into one file), against `sox` concatenating the same spans into one file. The
// speech is espeak-ng's (bench/SpeechSignal.h). Each round copies the project afresh (not
// timed), so both sides read files just written: the page cache is warm for both. Rounds
// alternate which side goes first; medians of 5. Needs espeak-ng and sox on PATH.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/dialogs/CCleanupAudio.h"
#include "app/shellbase/CMyBook.h"
#include "bench/InTurns.h"
#include "bench/SpeechSignal.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

constexpr int kFiles = 60;
constexpr int kPhrasesPerFile = 10;
constexpr DWORD kPhraseMs = 6000;
constexpr int kRounds = 5;

class WaitSink : public ICleanupAudioSink {
public:
    void Progress(int, int) override {}
    void Finished(int result) override
    {
        std::lock_guard lock(m_mutex);
        code = result;
        done = true;
        m_cv.notify_all();
    }
    int Wait()
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return done; });
        return code;
    }
    int code = 1;
    bool done = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
};

std::string FileName(int f)
{
    return "s" + std::to_string(f) + ".wav";
}

/// The template project: 60 one-minute WAV files and the book over them; empty on failure.
struct Template {
    std::unique_ptr<kelm::testing::TempDir> dir = std::make_unique<kelm::testing::TempDir>();
    bool ok = false;
};

const Template& MadeTemplate()
{
    static const Template made = [] {
        Template t;
        const std::vector<short> speech = kelm::bench::MakeBenchSpeech();
        if (speech.empty()) return t;
        const std::string raw = t.dir->File("speech.raw");
        kelm::testing::WriteFileBytes(raw, std::string(reinterpret_cast<const char*>(speech.data()), speech.size() * 2));
        const std::string project = t.dir->File("book");
        std::filesystem::create_directory(project);
        for (int f = 0; f < kFiles; ++f)
            if (RunCommand("sox -D -t raw -r " + std::to_string(kelm::bench::kSpeechRate) +
                           " -e signed-integer -b 16 -c 1 -L " + ShellQuote(raw) + " -r 22050 " +
                           ShellQuote(project + "/" + FileName(f)) + " vol " + std::to_string(0.5 + 0.008 * f))
                    .exitCode != 0)
                return t;
        CMyBook book;
        IMDBOOK_PRJ_INFO info;
        if (book.Open((project + "/Ncc.imdn").c_str(), &info) != 2) return t;
        info.dwFormat = 1;
        info.dwSampleRate = 22050;
        info.dwChannels = 1;
        book.SetProjectInfo(&info);
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = "One hour";
        if (book.AppendSection(&section) <= 0) return t;
        int last = 0;
        for (int f = 0; f < kFiles; ++f)
            for (int p = 0; p < kPhrasesPerFile; ++p) {
                IMDBOOK_PHR_INFO phrase;
                phrase.dwStart = p * kPhraseMs;
                phrase.dwEnd = (p + 1) * kPhraseMs;
                phrase.strAudioName = FileName(f).c_str();
                last = book.InsertPhraseAfter(section.iSectionID, last, &phrase);
                if (last <= 0) return t;
            }
        book.CloseBook();
        t.ok = true;
        return t;
    }();
    return made;
}

void BM_RebuildOneHour(benchmark::State& state)
{
    const Template& t = MadeTemplate();
    if (!t.ok) return state.SkipWithError("the book could not be made (espeak-ng, sox)");
    const std::string project = t.dir->File("book");
    const std::string work = t.dir->File("work");
    std::string spans;
    for (int f = 0; f < kFiles; ++f) spans += " " + ShellQuote(work + "/" + FileName(f));
    std::vector<double> ours, sox;
    int round = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            std::filesystem::remove_all(work);
            std::filesystem::copy(project, work);
            const bool oursNow = (turn + round) % 2 == 0;
            const auto start = std::chrono::steady_clock::now();
            if (oursNow) {
                WaitSink sink;
                CCleanupAudio cleanup(&sink, TRUE);
                cleanup.Start((work + "/Ncc.imdn").c_str());
                if (sink.Wait() != 0) return state.SkipWithError("the clean-up failed");
            } else if (RunCommand("sox" + spans + " " + ShellQuote(work + "/joined.wav")).exitCode != 0) {
                return state.SkipWithError("sox failed");
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            (oursNow ? ours : sox).push_back(seconds);
            if (oursNow) state.SetIterationTime(seconds);
        }
        ++round;
    }
    std::filesystem::remove_all(work);
    using kelm::bench::Median;
    state.counters["ours_s"] = benchmark::Counter(Median(ours));
    state.counters["sox_s"] = benchmark::Counter(Median(sox));
    state.counters["ours/sox"] = benchmark::Counter(Median(ours) / Median(sox));
}
BENCHMARK(BM_RebuildOneHour)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
