// The layout rule every dialog template keeps, for the tests of the resource scripts: each
// control lies inside the dialog, and no two controls overlap (a group box frames the
// controls inside it, so only another group box must not meet it).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "platform/res/ResourceFormats.h"

namespace kelm::res::testing {

/// What breaks the rule in a template, one line per fault; empty when it holds.
inline std::vector<std::string> LayoutFaults(const DialogTemplate& dialog)
{
    // A combo box's height is its dropped list's; its face is one line of 12 units.
    const auto faceHeight = [](const DialogItem& item) {
        return item.windowClass.isId && item.windowClass.id == 0x0085 ? std::min<int>(item.cy, 12) : item.cy;
    };
    const auto isGroupBox = [](const DialogItem& item) {
        return item.windowClass.isId && item.windowClass.id == 0x0080 && (item.style & 0xF) == 0x7;
    };
    std::vector<std::string> faults;
    const auto& items = dialog.items;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& a = items[i];
        if (!(a.x >= 0 && a.y >= 0 && a.x + a.cx <= dialog.cx && a.y + faceHeight(a) <= dialog.cy))
            faults.push_back("control " + std::to_string(a.id) + " at " + std::to_string(a.x) + ", " +
                             std::to_string(a.y) + " size " + std::to_string(a.cx) + " x " + std::to_string(a.cy) +
                             " lies outside the dialog");
        for (size_t j = i + 1; j < items.size(); ++j) {
            const auto& b = items[j];
            if (isGroupBox(a) != isGroupBox(b)) continue;
            const bool apart = a.x + a.cx <= b.x || b.x + b.cx <= a.x || a.y + faceHeight(a) <= b.y ||
                               b.y + faceHeight(b) <= a.y;
            if (!apart) faults.push_back("controls " + std::to_string(a.id) + " and " + std::to_string(b.id) + " overlap");
        }
    }
    return faults;
}

}  // namespace kelm::res::testing
