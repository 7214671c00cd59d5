// The combo and list boxes' string list (platform/ui/ItemList.h).
#include "platform/ui/ItemList.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "platform/ui/Input.h"

namespace kelm::ui::detail {

// Tests every item once, the one at `startAfter` last: with 5 items and startAfter 3 the order is
// 4, 0, 1, 2, 3. A sole match is therefore found again from itself.
int ItemList::Find(int startAfter, std::string_view text, bool prefix) const
{
    const int count = Count();
    if (count == 0) return -1;
    const int first = (startAfter < 0 || startAfter >= count) ? 0 : startAfter + 1;
    for (int step = 0; step < count; ++step) {
        const std::string& item = items[static_cast<size_t>((first + step) % count)].text;
        if (prefix ? kelm::platform::BeginsNoCase(item, text) : kelm::platform::EqualsNoCase(item, text))
            return (first + step) % count;
    }
    return -1;
}

int ItemList::Insert(int index, LPCSTR text, bool sorted)
{
    if (index < -1 || index > Count()) return -1;
    ListItem item{text ? text : "", 0};
    if (index == -1) index = Count();
    if (sorted) {
        // The first item strictly above the text is the place, so an equal text goes in behind
        // those already there. The index asked for is checked first but then replaced.
        const auto at = std::find_if(items.begin(), items.end(), [&](const ListItem& other) {
            return kelm::platform::CompareNoCase(other.text, item.text) > 0;
        });
        index = static_cast<int>(at - items.begin());
    }
    items.insert(items.begin() + index, std::move(item));
    return index;
}

int ItemList::Navigate(WPARAM key, int from, int page) const
{
    const int last = Count() - 1;
    if (last < 0) return -1;
    int to = from;
    switch (key) {
    // With no item to start from, Up and Page Up land on the first item; Down needs no such case,
    // since -1 + 1 is 0.
    case VK_UP: to = from < 0 ? 0 : from - 1; break;
    case VK_DOWN: to = from + 1; break;
    case VK_PRIOR: to = from < 0 ? 0 : from - page; break;
    case VK_NEXT: to = from < 0 ? page : from + page; break;
    case VK_HOME: to = 0; break;
    case VK_END: to = last; break;
    default: return -1;
    }
    return std::clamp(to, 0, last);
}

int ItemList::Typed(BYTE value, int from)
{
    std::string prefix;
    // The byte after a lead byte is taken as its trail whatever its value, so this test must come
    // before the lead-byte and control-character tests.
    if (pendingLead >= 0) {
        prefix = {static_cast<char>(pendingLead), static_cast<char>(value)};
        pendingLead = -1;
    } else if (IsDBCSLeadByte(value)) {
        pendingLead = value;
        return -1;
    } else if (value < 0x20) {
        return -1;
    } else {
        prefix = std::string(1, static_cast<char>(value));
    }
    return Find(from, prefix, true);
}

}  // namespace kelm::ui::detail
