// The XML scanner over any bytes. Rules: every step moves (a forward walk meets at most one
// item per byte, offsets rising); the backward walk from the end meets the forward walk's
// items in reverse order (the end the scanner adds after an empty-element tag is a forward
// event only); attribute reads and searches stay inside the file.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "lib/book/CKELMMLParser.h"
#include "lib/book/CKELMMLReader.h"

namespace {

struct Seen {
    int kind;
    DWORD offset;
    std::string name;
    bool operator==(const Seen&) const = default;
};

std::string Show(const std::vector<Seen>& items)
{
    std::string text;
    for (const Seen& item : items) text += std::to_string(item.kind) + "@" + std::to_string(item.offset) + " " + item.name + "\n";
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = kelm::fuzz::WriteInput("input.xml", data, size);
    const HANDLE file = CKELMMLReader::CreateFileA(path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    if (file == INVALID_HANDLE_VALUE) return 0;
    CKELMMLParser parser;
    parser.SetHtmlSyntax(size > 0 && data[0] & 1);
    std::vector<Seen> forward;
    int status = parser.ParseFirstXMLFile(file, 0, FILE_BEGIN);
    int endStatus = status;
    for (size_t steps = 0; status == KELMML_OK; ++steps) {
        kelm::fuzz::Rule(steps <= 2 * size + 2, "every step moves", Show(forward));
        const int kind = parser.ParseNextXMLFile(file, &status);
        endStatus = status;
        if (status != KELMML_OK) break;
        const Seen item{kind, parser.GetOffset(), parser.GetName()};
        if (!forward.empty() && kind == KELMML_ITEM_END && item.offset == forward.back().offset &&
            forward.back().kind == KELMML_ITEM_START)
            continue;  // the empty-element tag's end
        kelm::fuzz::Rule(forward.empty() || item.offset > forward.back().offset, "forward offsets rise",
                         Show(forward) + "then " + Show({item}));
        if (kind == KELMML_ITEM_START) {
            const int count = parser.ParseCurBufferAttrs();
            for (int i = 1; i <= count; ++i) (void)std::strlen(parser.GetAttrValue(i));
        }
        forward.push_back(item);
    }
    if (endStatus == KELMML_END_OF_FILE) {
        std::vector<Seen> backward;
        status = parser.ParseFirstXMLFile(file, 0, FILE_END);
        while (status == KELMML_OK) {
            kelm::fuzz::Rule(backward.size() <= forward.size(), "the backward walk is the forward one reversed",
                             "forward:\n" + Show(forward) + "backward so far:\n" + Show(backward));
            const int kind = parser.ParsePrevXMLFile(file, &status);
            if (status != KELMML_OK) break;
            backward.insert(backward.begin(), Seen{kind, parser.GetOffset(), parser.GetName()});
        }
        kelm::fuzz::Rule(status == KELMML_START_OF_FILE && backward == forward,
                         "the backward walk is the forward one reversed",
                         "forward:\n" + Show(forward) + "backward:\n" + Show(backward));
    }
    // Searches from a place and for a value the input chooses.
    if (size >= 4) {
        const std::string value(reinterpret_cast<const char*>(data) + 1, std::min<size_t>(data[0] % 8 + 1, size - 1));
        const DWORD from = static_cast<DWORD>(data[1] * size / 256);
        (void)parser.ParseNextSpecifiedValue(value.c_str(), file, from, 1);
        (void)parser.ParsePrevSpecifiedValue(value.c_str(), file, from, 1);
        (void)parser.ParseNextSpecifiedName(value.c_str(), file, from, 0);
        DWORD found = 0;
        (void)parser.ParseBSearchSpecifiedValue("phrase_", data[2] + 1, file, &found);
        (void)parser.ParseSpecifiedOffset(file, from, 1);
    }
    CKELMMLReader::CloseHandle(file);
    return 0;
}
