// Reading sentences of ordinary prose: the conversion (VMConvert's work: each sentence
// converted again from where it stopped until used up) against MeCab over the Open JTalk
// dictionary (tagger made outside the timing, parseToNode and a walk over each sentence's
// nodes gathering every word's pronunciation and accent into the sentence's reading, the same
// output work as ours), on the project's prose corpus (testdata/prose-ja.txt) and on corpus-ja. Neither
// corpus is drawn from the dictionary's own words, which would flatter the lookup.
//
// Both sides are made and warmed by one untimed pass over the corpus; then every iteration
// times one pass of each in turn (ours first every other iteration), in processor seconds,
// so both meet the same load of a shared machine. ratio_vs_mecab is MeCab's time over ours
// (above 1: ours is faster); the benchmark repeats 7 times and reports the median.
// chars_per_second counts the corpus's characters read per second. Pin it to one core:
//   taskset -c 2 build/bench/kelm_quolib_bench
#include <benchmark/benchmark.h>
#include <mecab.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/InTurns.h"
#include "platform/CodePage.h"
#include "speech/textanalysis/tools/SentenceReader.h"

namespace {

struct Corpus {
    std::vector<std::string> utf8;   // what MeCab reads
    std::vector<std::string> cp932;  // what our readers read
    int64_t characters = 0;
};

// A corpus file: one sentence a line; "#" lines (sections, comments) and empty lines skipped.
Corpus LoadCorpus(const char* path)
{
    Corpus loaded;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        loaded.characters +=
            std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
        loaded.cp932.push_back(kelm::platform::Utf8ToCp932(line));
        loaded.utf8.push_back(std::move(line));
    }
    return loaded;
}

const Corpus& CorpusOf(int which)
{
    static const Corpus prose = LoadCorpus(KELM_PROSE_CORPUS);
    static const Corpus corpusJa = LoadCorpus(KELM_CORPUS_JA);
    return which == 0 ? prose : corpusJa;
}

const char* CorpusName(int which) { return which == 0 ? "prose-ja" : "corpus-ja"; }

using TaggerPtr = std::unique_ptr<MeCab::Tagger, decltype(&MeCab::deleteTagger)>;

TaggerPtr MakeTagger() { return TaggerPtr(MeCab::createTagger("-d " KELM_MECAB_DIR), &MeCab::deleteTagger); }

// The reading MeCab gives a node, as a user gets it: the pronunciation and accent fields of the
// features (the ninth and tenth), or the surface where the dictionary has none (an unknown
// word).
void AppendReading(const MeCab::Node& node, std::string& reading)
{
    const char* field = node.feature;
    for (int comma = 0; comma < 8 && field; ++comma) {
        field = std::strchr(field, ',');
        if (field) ++field;
    }
    if (!field) {
        reading.append(node.surface, node.length);
    } else {
        const char* end = std::strchr(field, ',');
        if (end) end = std::strchr(end + 1, ',');
        reading.append(field, end ? static_cast<size_t>(end - field) : std::strlen(field));
    }
    reading += ' ';
}

// One pass of MeCab over the corpus, each sentence's reading made as ours is (a string of
// every word's reading and accent); the sum of their lengths keeps the work from being
// optimised away.
size_t TagAll(MeCab::Tagger& tagger, const Corpus& corpus)
{
    size_t sum = 0;
    for (const std::string& sentence : corpus.utf8) {
        std::string reading;
        for (const MeCab::Node* node = tagger.parseToNode(sentence.c_str()); node; node = node->next) {
            if (node->stat == MECAB_NOR_NODE || node->stat == MECAB_UNK_NODE) AppendReading(*node, reading);
        }
        sum += reading.size();
    }
    return sum;
}

size_t ReadAll(kelm::speech::SentenceReader& reader, const Corpus& corpus)
{
    size_t sum = 0;
    for (const std::string& sentence : corpus.cp932) sum += reader.Read(sentence).size();
    return sum;
}

void SetCharsPerSecond(benchmark::State& state, const Corpus& corpus, double seconds)
{
    if (seconds > 0)
        state.counters["chars_per_second"] = double(corpus.characters) * double(state.iterations()) / seconds;
}

void BM_MeCab(benchmark::State& state)
{
    const Corpus& corpus = CorpusOf(static_cast<int>(state.range(0)));
    state.SetLabel(CorpusName(static_cast<int>(state.range(0))));
    const TaggerPtr tagger = MakeTagger();
    if (corpus.utf8.empty() || !tagger) {
        state.SkipWithError(corpus.utf8.empty() ? "the corpus is missing" : MeCab::getLastError());
        return;
    }
    benchmark::DoNotOptimize(TagAll(*tagger, corpus));  // warmed by one untimed pass
    for (auto _ : state) benchmark::DoNotOptimize(TagAll(*tagger, corpus));
    state.counters["chars_per_second"] =
        benchmark::Counter(double(corpus.characters) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_VMConvert(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const Corpus& corpus = CorpusOf(which);
    state.SetLabel(CorpusName(which));
    std::string error;
    const std::unique_ptr<kelm::speech::SentenceReader> reader =
        kelm::speech::MakeSentenceReader("convert", KELM_BASIC_DICT_DIR, error);
    const TaggerPtr tagger = MakeTagger();
    if (corpus.cp932.empty() || !reader || !tagger) {
        state.SkipWithError(corpus.cp932.empty() ? "the corpus is missing" : !reader ? error.c_str() : MeCab::getLastError());
        return;
    }
    // Both warmed alike: one untimed pass each.
    benchmark::DoNotOptimize(ReadAll(*reader, corpus));
    benchmark::DoNotOptimize(TagAll(*tagger, corpus));
    kelm::bench::InTurns turns;
    for (auto _ : state) {
        turns.Iteration(
            state, [&] { benchmark::DoNotOptimize(ReadAll(*reader, corpus)); },
            [&] { benchmark::DoNotOptimize(TagAll(*tagger, corpus)); });
    }
    SetCharsPerSecond(state, corpus, turns.OursSeconds());
    if (turns.OursSeconds() > 0) state.counters["ratio_vs_mecab"] = turns.TheirsSeconds() / turns.OursSeconds();
}

}  // namespace

BENCHMARK(BM_MeCab)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VMConvert)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(1.0)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
