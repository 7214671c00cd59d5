// A sentence's mora row with the lengths the timing gave it: what the unit search and the
// pitch contour read.
#pragma once

#include <vector>

#include "platform/WinTypes.h"
#include "speech/unitsynth/MoraCoding.h"

namespace kelm::unitsynth {

/// One record of a timed row: the coded record and its lengths in milliseconds.
struct TimedRecord {
    MoraRecord code;
    WORD consonantMs = 0;  ///< a mora's consonant; 0 for a mora without one and for other records
    WORD vowelMs = 0;      ///< a mora's vowel (moraic nasal, closure, long vowel); a pause or end record's length
    BYTE moraCount = 0;    ///< an accent closer: the morae of its phrase
    bool operator==(const TimedRecord&) const = default;
};

using TimedRow = std::vector<TimedRecord>;

}  // namespace kelm::unitsynth
