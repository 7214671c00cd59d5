// The snapshot parts of the window layer's controls, one function per control kind: a
// control kind built later adds its function to SnapshotParts.cpp and a line to
// ControlParts (or registers its part from its own code with RegisterSnapshotPart).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/testing/UiHarness.h"

namespace kelm::uitesting::detail {

/// The parts every snapshot starts with, by class name; RegisterSnapshotPart may replace
/// them.
std::vector<std::pair<std::string, SnapshotPart>> ControlParts();

/// The row locators every session starts with, by class name; RegisterRowLocator may
/// replace them.
std::vector<std::pair<std::string, RowLocator>> ControlRows();

}  // namespace kelm::uitesting::detail
