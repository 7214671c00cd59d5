// One control of a dialog template built in memory (the plain file dialogs, property
// sheets, the program's own dialogs): the place in dialog units, visible child by default.
#pragma once

#include <string>

#include "platform/res/ResourceDefs.h"
#include "platform/res/ResourceFormats.h"

namespace kelm::ui {

/// A visible child control of class `windowClass` with `text`, `id` (its low 16 bits; -1
/// for none) and `style` added to WS_CHILD | WS_VISIBLE.
inline kelm::res::DialogItem TemplateItem(const char* windowClass, const std::string& text, int id, DWORD style, SHORT x,
                                          SHORT y, SHORT cx, SHORT cy, DWORD exStyle = 0)
{
    kelm::res::DialogItem item;
    item.style = WS_CHILD | WS_VISIBLE | style;
    item.exStyle = exStyle;
    item.id = static_cast<DWORD>(id) & 0xFFFF;
    item.windowClass = kelm::res::NameOrId::Text(windowClass);
    item.title = kelm::res::NameOrId::Text(text);
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    return item;
}

}  // namespace kelm::ui
