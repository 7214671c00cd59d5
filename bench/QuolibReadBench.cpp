// Reading sentences: MeCab over the Open JTalk dictionary (tagger made outside the timing,
// parseToNode and a walk over each sentence's nodes) against the newest reader of the
// agreement harness and against the conversion (VMConvert's work: each sentence converted
// again from where it stopped until used up), on the generated corpus the speech build makes. chars_per_second counts
// the corpus's characters read per second; ratio_vs_mecab is the reader's speed over
// MeCab's (above 1: faster), from a MeCab pass timed (outside the benchmark's own timing)
// before each pass of the reader, both in processor time, so that both meet the same load
// of a shared machine.
#include <benchmark/benchmark.h>
#include <mecab.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "speech/textanalysis/tools/SentenceReader.h"

namespace {

struct Corpus {
    std::vector<std::string> utf8;   // what MeCab reads
    std::vector<std::string> cp932;  // what our readers read
    int64_t characters = 0;
};

const Corpus& GeneratedCorpus()
{
    static const Corpus corpus = [] {
        Corpus loaded;
        std::ifstream in(KELM_READ_CORPUS);
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            loaded.characters += std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
            loaded.cp932.push_back(kelm::platform::Utf8ToCp932(line));
            loaded.utf8.push_back(std::move(line));
        }
        return loaded;
    }();
    return corpus;
}

using TaggerPtr = std::unique_ptr<MeCab::Tagger, decltype(&MeCab::deleteTagger)>;

TaggerPtr MakeTagger() { return TaggerPtr(MeCab::createTagger("-d " KELM_MECAB_DIR), &MeCab::deleteTagger); }

// One pass of MeCab over the corpus; the sum of the surfaces' and features' first bytes keeps
// the walk from being optimised away.
size_t TagAll(MeCab::Tagger& tagger, const Corpus& corpus)
{
    size_t sum = 0;
    for (const std::string& sentence : corpus.utf8) {
        for (const MeCab::Node* node = tagger.parseToNode(sentence.c_str()); node; node = node->next)
            sum += node->length + static_cast<unsigned char>(node->feature[0]);
    }
    return sum;
}

// Processor seconds of this (single-threaded) program: on a shared machine, waiting for a
// processor counts for neither side.
double SecondsOf(auto&& work)
{
    const std::clock_t started = std::clock();
    work();
    return double(std::clock() - started) / CLOCKS_PER_SEC;
}

void SetCharsPerSecond(benchmark::State& state, const Corpus& corpus)
{
    state.counters["chars_per_second"] =
        benchmark::Counter(double(corpus.characters) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MeCab(benchmark::State& state)
{
    const Corpus& corpus = GeneratedCorpus();
    const TaggerPtr tagger = MakeTagger();
    if (corpus.utf8.empty() || !tagger) {
        state.SkipWithError(corpus.utf8.empty() ? "no generated corpus: build the speech tree first" : MeCab::getLastError());
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(TagAll(*tagger, corpus));
    SetCharsPerSecond(state, corpus);
}

void TimeReader(benchmark::State& state, const kelm::speech::SentenceReaderKind& kind)
{
    const Corpus& corpus = GeneratedCorpus();
    state.SetLabel(kind.name);
    std::string error;
    const std::unique_ptr<kelm::speech::SentenceReader> reader = kind.make(KELM_BASIC_DICT_DIR, error);
    if (corpus.cp932.empty() || !reader) {
        state.SkipWithError(corpus.cp932.empty() ? "no generated corpus: build the speech tree first" : error.c_str());
        return;
    }
    const TaggerPtr tagger = MakeTagger();
    double mecabSeconds = 0;
    double ourSeconds = 0;
    for (auto _ : state) {
        if (tagger) {
            state.PauseTiming();
            mecabSeconds += SecondsOf([&] { benchmark::DoNotOptimize(TagAll(*tagger, corpus)); });
            state.ResumeTiming();
        }
        ourSeconds += SecondsOf([&] {
            for (const std::string& sentence : corpus.cp932) benchmark::DoNotOptimize(reader->Read(sentence));
        });
    }
    SetCharsPerSecond(state, corpus);
    if (mecabSeconds > 0 && ourSeconds > 0) state.counters["ratio_vs_mecab"] = mecabSeconds / ourSeconds;
}

void BM_NewestReader(benchmark::State& state) { TimeReader(state, kelm::speech::SentenceReaderKinds().back()); }

void BM_VMConvert(benchmark::State& state)
{
    for (const kelm::speech::SentenceReaderKind& kind : kelm::speech::SentenceReaderKinds()) {
        if (std::string_view(kind.name) == "convert") return TimeReader(state, kind);
    }
    state.SkipWithError("no convert reader");
}

}  // namespace

BENCHMARK(BM_MeCab)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_NewestReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_VMConvert)->Unit(benchmark::kMillisecond)->MinTime(2.0);
