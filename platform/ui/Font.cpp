/*
 * Hands out device contexts for a window: GetDC tries the canvas's own context first and falls
 * back to a memory context, and ReleaseDC undoes whichever applies.
 */
#include "platform/ui/Font.h"

#include "platform/NoThrow.h"
#include "platform/ui/Window.h"

using kelm::platform::FailWith;

HDC GetDC(HWND window) noexcept
{
    if (const HDC image = kelm::canvas::OpenWindowDc(window)) return image;  // the window's picture
    if (window && !IsWindow(window)) return FailWith(ERROR_INVALID_WINDOW_HANDLE, HDC{nullptr});
    return CreateCompatibleDC(nullptr);
}

int ReleaseDC(HWND window, HDC dc) noexcept
{
    if (kelm::canvas::CloseWindowDc(window, dc)) return 1;
    return DeleteDC(dc) ? 1 : 0;
}
