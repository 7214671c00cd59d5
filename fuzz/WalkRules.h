// The walk rules the harnesses check on any reader of the navigation slots: every step
// moves (a walk reaches the other end within a bound of the input's size), and without a
// failed step the backward walk meets the forward walk's places in reverse order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "lib/book/CPhraseInfo.h"
#include "lib/book/IKelmAnalyze.h"

namespace kelm::fuzz {

/// One place of a walk as a line of text.
using ShowPlace = std::string (*)(const CPhraseInfo& place);

inline std::string ShowPlaces(const std::vector<std::string>& places)
{
    std::string text;
    for (const std::string& place : places) text += place;
    return text;
}

/// The places from where the reader stands to the end of the walk (included) or to a
/// failed step; false on a failure.
inline bool WalkToEnd(IKelmAnalyze& reader, bool forward, size_t bound, ShowPlace show,
                      std::vector<std::string>& places)
{
    const DWORD last = forward ? PHRINFO_TAIL : PHRINFO_HEAD;
    for (size_t steps = 0;; ++steps) {
        Rule(steps <= bound, forward ? "every forward step moves" : "every backward step moves", ShowPlaces(places));
        CPhraseInfo cursor;
        if ((forward ? reader.GetNextPhrase(&cursor) : reader.GetPrevPhrase(&cursor)) != 0) return false;
        places.push_back(show(cursor));
        if (cursor.m_dwFlags & last) return true;
    }
}

/// From the head to the tail and back again, checking both rules.
inline void WalkBothWays(IKelmAnalyze& reader, size_t bound, ShowPlace show)
{
    std::vector<std::string> forward;
    std::vector<std::string> backward;
    if (reader.JumpToHead() != 0 || !WalkToEnd(reader, true, bound, show, forward) ||
        !WalkToEnd(reader, false, bound, show, backward))
        return;
    // Forward: first place ... tail; backward: the places before the tail ... head.
    std::vector<std::string> reversed(backward.rbegin() + 1, backward.rend());
    forward.pop_back();
    Rule(reversed == forward, "the backward walk is the forward one reversed",
         "forward:\n" + ShowPlaces(forward) + "backward:\n" + ShowPlaces(backward));
}

}  // namespace kelm::fuzz
