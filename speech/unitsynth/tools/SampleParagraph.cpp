/*
 * Holds a fixed hiragana paragraph and turns such text into a katakana reading by converting the
 * stretches between punctuation marks one at a time.
 */
#include "speech/unitsynth/tools/SampleParagraph.h"

#include "platform/CodePage.h"
#include "speech/unitsynth/tools/Labeller.h"

namespace kelm::unitsynth::voicebuild {

namespace {

const char* const kSentences[] = {
    "むかしむかし、あるところに、おじいさんと、おばあさんが、すんでいました。",
    "おじいさんは、やまへ、しばかりに、おばあさんは、かわへ、せんたくに、いきました。",
    "おばあさんが、かわで、せんたくをしていると、おおきなももが、ながれてきました。",
    "おばあさんは、そのももを、いえに、もってかえりました。",
    "ふたりが、ももを、きろうとすると、なかから、げんきな、おとこのこが、うまれました。",
    "ふたりは、そのこに、ももたろうと、なまえを、つけました。",
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const char* const> SampleSentences() { return kSentences; }

std::string SampleReading(std::string_view hiragana)
{
    std::string utf8, piece, katakana, error;
    // Converts the stretch gathered in `piece` and empties it, so that the next one starts afresh.
    const auto flush = [&] {
        if (!HiraganaToKatakana(piece, katakana, error)) return false;
        utf8 += katakana;
        piece.clear();
        return true;
    };
    // Every character here is three bytes of UTF-8.
    for (size_t i = 0; i + 3 <= hiragana.size(); i += 3) {
        const std::string_view one = hiragana.substr(i, 3);
        if (one == "、" || one == "。") {
            // The stretch before the mark goes out first, which keeps the text in order.
            if (!flush()) return "";
            utf8 += one;
        } else {
            piece += one;
        }
    }
    // The loop skips one or two leftover bytes, so a 7-byte text is refused here; the flush
    // converts what follows the last mark.
    if (hiragana.size() % 3 != 0 || !flush()) return "";
    return kelm::platform::Utf8ToCp932(utf8);
}

}  // namespace kelm::unitsynth::voicebuild
