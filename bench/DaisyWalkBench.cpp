// The phrase walk of a DAISY book whose SMIL file holds every element (3,000 headings, one
// clip each, as some producers write a whole book): from the head to the tail and back.
// Each direction must grow linearly with the elements, not with elements x file size.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/daisy/CDaisyAnalyze.h"
#include "platform/testing/TestSupport.h"

namespace {

// Walk also derives its expected count from this: 3,000 elements must give at least 6,000 places.
constexpr int kElements = 3000;

// Owns the folder that `ncc` points into, so the path is good only while this object lives.
struct Book {
    kelm::testing::TempDir dir;
    std::string ncc;
};

// Writes the book on the first call and hands the same one to both directions. Walk calls it
// before its timed loop, so the writing is not measured.
const Book& OneFileBook()
{
    static Book book;
    // Fills the static book in place through a pointer; the static flag makes this run once.
    static const bool ready = [](Book* made) {
        std::string nav = "<?xml version=\"1.0\" encoding=\"utf-8\"?><html><head><meta name=\"ncc:charset\" "
                          "content=\"utf-8\"/><title>Walk</title></head><body>\n";
        std::string smil = "<?xml version=\"1.0\"?><smil><head></head><body><seq>\n";
        for (int i = 0; i < kElements; ++i) {
            // For i = 7, heading e7 links to b.smil#p7, whose clip runs from 7 s to 8 s.
            const std::string id = "p" + std::to_string(i);
            nav += "<h1 id=\"e" + std::to_string(i) + "\"><a href=\"b.smil#" + id + "\">H</a></h1>\n";
            smil += "<par id=\"" + id + "\"><text src=\"ncc.html#" + id + "\"/><audio src=\"a.wav\" clip-begin=\"npt=" +
                    std::to_string(i) + "s\" clip-end=\"npt=" + std::to_string(i + 1) + "s\"/></par>\n";
        }
        kelm::testing::WriteFileBytes(made->dir.File("ncc.html"), nav + "</body></html>\n");
        kelm::testing::WriteFileBytes(made->dir.File("b.smil"), smil + "</seq></body></smil>\n");
        kelm::testing::WriteFileBytes(made->dir.File("a.wav"), "");
        made->ncc = made->dir.File("ncc.html");
        return true;
    }(&book);
    (void)ready;
    return book;
}

void Walk(benchmark::State& state, bool backward)
{
    // Opened once outside the loop, so parsing is not timed and every iteration reuses this
    // reader.
    CDaisyAnalyze reader;
    if (reader.ParseNcc(OneFileBook().ncc.c_str()) != 0) {
        state.SkipWithError("the book cannot be opened");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The previous iteration left the reader at the far end, so it must be put back, untimed,
        // before walking again.
        if (backward ? reader.JumpToTail() != 0 : reader.JumpToHead() != 0) state.SkipWithError("no jump");
        state.ResumeTiming();
        CPhraseInfo cursor;
        int places = 0;
        // Stops on a failed step or at the flagged end, which is itself not counted.
        while ((backward ? reader.GetPrevPhrase(&cursor) : reader.GetNextPhrase(&cursor)) == 0 &&
               !(cursor.m_dwFlags & (backward ? PHRINFO_HEAD : PHRINFO_TAIL)))
            ++places;
        // Without this check, a walk that broke off early would pass for a fast one.
        if (places < 2 * kElements) state.SkipWithError("the walk ended early");
    }
    // Credits the required minimum, not the places counted: 10 iterations give 60,000 items.
    state.SetItemsProcessed(state.iterations() * 2 * kElements);
}

void BM_WalkOneFileBookForward(benchmark::State& state) { Walk(state, false); }
void BM_WalkOneFileBookBackward(benchmark::State& state) { Walk(state, true); }

BENCHMARK(BM_WalkOneFileBookForward)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WalkOneFileBookBackward)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
