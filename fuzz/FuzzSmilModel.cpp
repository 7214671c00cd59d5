// The SMIL reader through its phrase model over any bytes. Rules: every walk ends (a step
// never lands on the entry it left, the boundary audio's two deliveries aside) within a
// bound of the file's size; without a failed step the backward walk meets the forward
// walk's entries in reverse order; times, searches and details stay inside the file.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "lib/daisy/CPhrFileObjectModel.h"

namespace {

struct Seen {
    BYTE kind;
    DWORD offset;
    std::string value;
    bool operator==(const Seen&) const = default;
};

std::string Show(const std::vector<Seen>& entries)
{
    std::string text;
    for (const Seen& e : entries) text += std::to_string(e.kind) + "@" + std::to_string(e.offset) + " " + e.value + "\n";
    return text;
}

// Steps until the file's start or end; false when a step failed.
bool Walk(CPhrFileObjectModel& model, bool forward, size_t bound, std::vector<Seen>& seen)
{
    const BYTE last = forward ? SMIL_KIND_FILE_END : SMIL_KIND_FILE_START;
    bool clean = true;
    CPhraseInformation first;
    (void)model.GetCurPhrsElement(&first);
    seen.push_back({first.m_byKind, first.m_dwOffset, first.m_szValue});
    for (size_t steps = 0;; ++steps) {
        kelm::fuzz::Rule(steps <= bound, forward ? "every forward step moves" : "every backward step moves", Show(seen));
        CPhraseInformation entry;
        const int stepped = forward ? model.GetNextPhrsElement(&entry, 1) : model.GetPrevPhrsElement(&entry, 1);
        if (stepped != 1) {
            clean = false;
            // A failed step leaves the model on the element reached, and the next one passes
            // it; a step that failed where it stood ends the walk, as it ends a caller's.
            (void)model.GetCurPhrsElement(&entry);
            const Seen now{entry.m_byKind, entry.m_dwOffset, entry.m_szValue};
            if (now == seen.back()) return false;
            seen.push_back(now);
            continue;
        }
        const Seen now{entry.m_byKind, entry.m_dwOffset, entry.m_szValue};
        {
            const Seen& before = seen.back();
            const bool boundary = before.offset == now.offset &&
                                  (before.kind == SMIL_KIND_AUDIO_FOUND || before.kind == SMIL_KIND_AUDIO) &&
                                  (now.kind == SMIL_KIND_AUDIO_FOUND || now.kind == SMIL_KIND_AUDIO) &&
                                  before.kind != now.kind;
            kelm::fuzz::Rule(!(before == now) || now.kind == last || boundary, "a step lands elsewhere",
                             Show(seen) + "then " + Show({now}));
        }
        seen.push_back(now);
        if (now.kind == last) return clean;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = kelm::fuzz::WriteInput("section.smil", data, size);
    CPhrFileObjectModel model;
    if (model.InitPhrFileObjectModel(path.c_str()) != 0) return 0;
    const size_t bound = 2 * size + 8;
    std::vector<Seen> forward;
    const bool forwardClean = Walk(model, true, bound, forward);
    std::vector<Seen> backward;
    const bool backwardClean = Walk(model, false, bound, backward);
    if (forwardClean && backwardClean) {
        std::vector<Seen> reversed(backward.rbegin(), backward.rend());
        kelm::fuzz::Rule(reversed == forward, "the backward walk is the forward one reversed",
                         "forward:\n" + Show(forward) + "backward:\n" + Show(backward));
    }
    // Times and searches from places the input chooses, then a step from where they left it.
    const DWORD target = size ? static_cast<DWORD>(data[0] * size / 256) : 0;
    (void)model.GetSpecifiedOffsetTime(target, size > 1 ? data[1] : 0, 1000);
    CPhraseInformation found;
    for (const Seen& entry : forward) {
        if (entry.value.empty()) continue;
        (void)model.GetSpecifiedIdElement(entry.value.c_str(), 0, &found, SMIL_ID_SEARCH_NUMBERED);
        (void)model.GetSpecifiedIdElement(entry.value.c_str(), static_cast<LONG>(target), &found, 0);
        break;
    }
    CPhraseInformation seek;
    seek.m_byKind = SMIL_KIND_SEEK | SMIL_SEEK_AS_BOUNDARY;
    seek.m_dwOffset = target;
    (void)model.SetCurPhrsElement(&seek, 1);
    (void)model.GetNextPhrsElement(&found, 1);
    return 0;
}
