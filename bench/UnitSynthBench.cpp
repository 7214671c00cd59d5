// The unit synthesis library (libtovask4.so) speaking a Japanese paragraph of about 300
// morae with the built voice ja-m-11k, against libespeak-ng speaking the same paragraph in
// hiragana in the same process. Counters: x_realtime (seconds of speech made per second of
// work) and ratio_vs_espeak (ours over espeak-ng's). Pin it to one core when timing:
//   taskset -c 2 build/bench/kelm_unitsynth_bench
#include "bench/SpeechParagraph.h"

using kelm::bench::BM_EspeakParagraph;

namespace {

void BM_Tovask4Paragraph(benchmark::State& state) { kelm::bench::Tovask4Paragraph(state, KELM_VOICES); }

}  // namespace

// espeak-ng first: the library's ratio is taken against its figure.
BENCHMARK(BM_EspeakParagraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tovask4Paragraph)->Unit(benchmark::kMillisecond);
