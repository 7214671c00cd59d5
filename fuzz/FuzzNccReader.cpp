// The ncc.html reader over any bytes. Rules: every step moves (element positions rise);
// the backward scan from the end meets the forward scan's elements in reverse order: all of
// them when it reaches the file's start, exactly those after the body start tag where it
// stops otherwise; details and texts of every element can be read.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "lib/book/CKELMMLReader.h"
#include "lib/daisy/CNccFileAnalyze.h"

namespace {

std::string Show(const std::vector<CDaisyElement>& elements)
{
    std::string text;
    for (const CDaisyElement& e : elements)
        text += std::to_string(e.m_wFlags) + "@" + std::to_string(e.m_dwNccPos) + " level " +
                std::to_string(e.m_byLevel) + " ordinal " + std::to_string(e.m_dwOrdinal) + "\n";
    return text;
}

bool Same(const CDaisyElement& a, const CDaisyElement& b)
{
    return a.m_wFlags == b.m_wFlags && a.m_dwNccPos == b.m_dwNccPos && a.m_byLevel == b.m_byLevel &&
           a.m_dwOrdinal == b.m_dwOrdinal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = kelm::fuzz::WriteInput("ncc.html", data, size);
    const HANDLE file = CKELMMLReader::CreateFileA(path.c_str(), GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
    if (file == INVALID_HANDLE_VALUE) return 0;
    CNccFileAnalyze reader;
    CBookInformation info;
    (void)reader.GetBookInformation(file, &info);

    std::vector<CDaisyElement> forward;
    int forwardEnd = reader.StartAnalyze(file, 0, 0);
    while (forwardEnd == 0) {
        kelm::fuzz::Rule(forward.size() <= size, "every step moves", Show(forward));
        CDaisyElement element;
        forwardEnd = reader.GetNextElement(file, &element);
        if (forwardEnd != 0) break;
        kelm::fuzz::Rule(forward.empty() || element.m_dwNccPos > forward.back().m_dwNccPos, "element positions rise",
                         Show(forward) + "then " + Show({element}));
        forward.push_back(element);
    }
    const bool forwardWhole = forwardEnd == 1 || forwardEnd == NCC_READ_TRUNCATED;

    std::vector<CDaisyElement> backward;
    int backwardEnd = reader.StartAnalyze(file, 0, 2);
    while (backwardEnd == 0) {
        kelm::fuzz::Rule(backward.size() <= size, "every backward step moves", Show(backward));
        CDaisyElement element;
        backwardEnd = reader.GetPrevElement(file, &element);
        if (backwardEnd != 0) break;
        backward.insert(backward.begin(), element);
    }
    const bool backwardWhole = backwardEnd == 2 || backwardEnd == NCC_READ_TRUNCATED;
    if (forwardWhole && backwardWhole) {
        // Backward: all the forward elements, or (stopping at a body start tag) exactly those
        // after it.
        std::vector<CDaisyElement> expected;
        for (const CDaisyElement& element : forward)
            if (backwardEnd != 2 || element.m_dwNccPos > reader.BodyStartOffset()) expected.push_back(element);
        bool mirror = backward.size() == expected.size();
        for (size_t i = 0; mirror && i < backward.size(); ++i) mirror = Same(backward[i], expected[i]);
        kelm::fuzz::Rule(mirror, "the backward scan is the forward one reversed",
                         "forward (end " + std::to_string(forwardEnd) + "):\n" + Show(forward) + "backward (end " +
                             std::to_string(backwardEnd) + "):\n" + Show(backward));
    }
    for (CDaisyElement element : forward) {
        CDaisyInformation information;
        (void)reader.GetElementInformation(file, &element, &information);
        char text[64];
        (void)reader.GetCharacters(file, &element, text, sizeof text);
    }
    CKELMMLReader::CloseHandle(file);
    return 0;
}
