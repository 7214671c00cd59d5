#include "platform/ui/Font.h"

#include <cstdlib>

#include "platform/RuntimeHelpers.h"

namespace {

constexpr LONG kSystemFontHeight = 16;
constexpr int kPixelsPerInch = 96;

}  // namespace

kelm::ui::FontCell kelm::ui::CellOfFont(LONG height, LONG width) noexcept
{
    FontCell cell;
    cell.height = height == 0 ? kSystemFontHeight : (height < 0 ? -height : height);
    cell.width = width > 0 ? width : (cell.height + 1) / 2;
    return cell;
}

LONG kelm::ui::HeightOfPoints(int points) noexcept
{
    return -MulDiv(points, kPixelsPerInch, 72);
}

kelm::ui::FontCell kelm::ui::SystemFontCell() noexcept
{
    return CellOfFont(kSystemFontHeight);
}
