// A dictionary file over any bytes: the first byte says basic (even) or user (odd), the
// rest is the file. Rules: the walk from headword to headword ends (it meets no more
// headwords than the file holds lines; a headword repeated ends it); lookups of the words
// walked, the check and the walk back read only inside the bytes (AddressSanitizer).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "speech/textanalysis/DictImage.h"

using kelm::speech::DictImage;
using kelm::speech::DictKind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const DictKind kind = (data[0] & 1) != 0 ? DictKind::User : DictKind::Basic;
    const std::vector<BYTE> file(data + 1, data + size);
    DictImage image(std::span<const BYTE>(file.data(), file.size()), kind);
    (void)image.Check();

    // A line is at least three bytes (a headword byte, the space, the line feed).
    const size_t mostHeadwords = file.size() / 3 + 1;
    std::vector<std::string> walked;
    std::string word;
    while (std::optional<std::string> next = image.NextHeadword(word)) {
        kelm::fuzz::Rule(walked.size() < mostHeadwords, "the walk ends", std::to_string(walked.size()) + " headwords");
        // A headword a damaged file repeats gives itself again: that ends this walk.
        if (next->empty() || (!walked.empty() && *next == walked.back())) break;
        walked.push_back(*next);
        word = *next;
    }
    for (size_t i = 0; i < walked.size() && i < 64; ++i) (void)image.Lookup(walked[i]);
    if (!walked.empty()) {
        std::string back = walked.back();
        for (size_t steps = 0; steps <= mostHeadwords; ++steps) {
            std::optional<std::string> previous = image.PreviousHeadword(back);
            if (!previous || previous->empty() || *previous == back) break;
            back = *previous;
        }
    }
    for (int block = 0; block <= image.LastBlock() && block < 256; ++block) (void)image.FirstHeadwordOfBlock(block);
    return 0;
}
