// A dictionary file over any bytes: the first byte says basic (even) or user (odd), the
// rest is the file. Rules: the walk from headword to headword of a file the check finds
// sound ends without meeting a headword twice; in a damaged one (lines out of order or
// repeated) a step answers by the word, so the walk may come round again, and it is ended
// at the first headword met twice; either way it meets no more headwords than the file
// holds lines. Lookups of the words walked, the check and the walk back read only inside
// the bytes (AddressSanitizer).
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "speech/textanalysis/DictImage.h"

using kelm::speech::DictImage;
using kelm::speech::DictKind;

namespace {

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) text += {digits[static_cast<uint8_t>(c) >> 4], digits[static_cast<uint8_t>(c) & 15], ' '};
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const DictKind kind = (data[0] & 1) != 0 ? DictKind::User : DictKind::Basic;
    const std::vector<BYTE> file(data + 1, data + size);
    DictImage image(std::span<const BYTE>(file.data(), file.size()), kind);
    const bool sound = image.Check().empty();

    // A stored line is at least one byte (a line feed after a shared prefix that holds the
    // headword and its space).
    const size_t mostHeadwords = file.size() + 1;
    std::vector<std::string> walked;
    std::set<std::string> met;
    std::string word;
    while (std::optional<std::string> next = image.NextHeadword(word)) {
        if (next->empty()) break;
        if (!met.insert(*next).second) {
            kelm::fuzz::Rule(!sound, "a sound dictionary's walk meets no headword twice", Hex(*next));
            break;
        }
        if (walked.size() >= mostHeadwords) {
            std::string last;
            for (size_t i = walked.size() > 4 ? walked.size() - 4 : 0; i < walked.size(); ++i) last += Hex(walked[i]) + "\n";
            kelm::fuzz::Rule(false, "the walk ends", std::to_string(walked.size()) + " headwords, the last:\n" + last);
        }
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
