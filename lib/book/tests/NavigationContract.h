// The rules every reader behind IKelmAnalyze keeps, whatever book it reads (a project, a
// DAISY book, a table of contents, an audio CD), as one check each implementation's tests
// run on a book they opened.
#pragma once

#include "lib/book/IKelmAnalyze.h"

namespace kelm::testing {

/// Checks, on a book just opened with ParseNcc (at most maxSteps phrases long):
/// - the cursor starts at the head (flags 0x20), whose absolute position is 0/0;
/// - cursors at the head or at the tail compare equal whatever their position numbers;
/// - GetPrevPhrase at the head and GetNextPhrase at the tail answer -2 and leave the
///   cursor where it is;
/// - walking forward from the head reaches the tail (flags 0x10) before -2, and the
///   tail's absolute position is -1/-1;
/// - at the tail a forward skip, at the head a backward skip (headings, groups) moves
///   nothing and answers 0, and forward heading skips from the head end with 0
///   within maxSteps (callers walk "while a next heading exists");
/// - a book without volume information reports volume 0 of 0 (when noVolumes is true).
/// Leaves the cursor at the head. Reports through GoogleTest expectations.
void ExpectNavigationContract(IKelmAnalyze& reader, int maxSteps = 10000, bool noVolumes = true);

}  // namespace kelm::testing
