// quodrv-morae: the morae the driver's prosody reads in reading strings, for judging its
// kana reading against other counts (tests/corpus_morae_test.py).
//   quodrv-morae < readings > counts
// Each input line is one reading string in CP932 as the conversion writes it; it goes
// through the front step's rewriting, is read clause by clause into prosody items, and
// gives one output line: the number of morae, a tab, and the morae spelled in romaji.
#include <iostream>
#include <string>

#include "speech/driver/ProsodyItems.h"
#include "speech/textanalysis/FrontStep.h"
#include "speech/unitsynth/MoraCoding.h"

int main()
{
    using namespace kelm::driver;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::vector<ClauseChar> codes = FullWidthCodes(kelm::speech::RewriteTextRun(line));
        std::span<const ClauseChar> rest(codes);
        size_t morae = 0;
        std::string spelled;
        while (!rest.empty()) {
            const ClauseItems clause = KanaToItems(rest);
            for (const ProsodyItem& x : clause.items) {
                if (!IsMora(x)) continue;
                ++morae;
                spelled += kelm::unitsynth::MoraSpelling({x.code, x.value});
                spelled += ' ';
            }
            rest = rest.subspan(clause.used);
        }
        std::cout << morae << '\t' << spelled << '\n';
    }
    return 0;
}
