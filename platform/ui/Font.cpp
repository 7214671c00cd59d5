#include "platform/ui/Font.h"

#include "platform/NoThrow.h"
#include "platform/ui/Window.h"

using kelm::platform::FailWith;

HDC GetDC(HWND window) noexcept
{
    if (window && !IsWindow(window)) return FailWith(ERROR_INVALID_WINDOW_HANDLE, HDC{nullptr});
    return CreateCompatibleDC(nullptr);
}

int ReleaseDC(HWND, HDC dc) noexcept
{
    return DeleteDC(dc) ? 1 : 0;
}
