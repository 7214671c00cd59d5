/*
 * Keeps one process-wide set of desktop metrics, fonts and colours in memory and answers the Win32
 * calls that read or change them. The parameters and the colour table are separate objects made on
 * first use, but the mutex in the first guards both. A change made through SystemParametersInfoA
 * shows in the next GetSystemMetrics call, as screen, scroll bar, caption and menu sizes are
 * worked out from the stored values. GetSysColor asks for the high-contrast switch first and reads
 * the colour table only when it is off.
 */
#include "platform/ui/SystemParameters.h"

#include <array>
#include <cstring>
#include <mutex>

#include "platform/NoThrow.h"

using kelm::platform::FailWith;

namespace {

/// The desktop's message, caption and menu font: 9 points, as a Japanese desktop has it.
LOGFONTA DesktopFont()
{
    LOGFONTA font{};
    font.lfHeight = kelm::ui::HeightOfPoints(9);
    font.lfWeight = 400;
    font.lfCharSet = 128;  // SHIFTJIS_CHARSET
    std::strcpy(font.lfFaceName, "MS UI Gothic");
    return font;
}

struct Parameters {
    std::mutex lock;
    RECT workArea{0, 0, 1024, 768};
    NONCLIENTMETRICSA metrics{};
    LOGFONTA iconTitleFont = DesktopFont();
    DWORD highContrast = 0;

    Parameters()
    {
        // A caller that reads the metrics gets this size with them, so the same structure can be
        // changed and passed back to SPI_SETNONCLIENTMETRICS.
        metrics.cbSize = sizeof metrics;
        metrics.iBorderWidth = 1;
        metrics.iScrollWidth = 16;
        metrics.iScrollHeight = 16;
        metrics.iCaptionWidth = 18;
        metrics.iCaptionHeight = 18;
        metrics.iSmCaptionWidth = 12;
        metrics.iSmCaptionHeight = 15;
        metrics.iMenuWidth = 18;
        metrics.iMenuHeight = 18;
        metrics.lfCaptionFont = metrics.lfSmCaptionFont = metrics.lfMenuFont = metrics.lfStatusFont =
            metrics.lfMessageFont = DesktopFont();
        // This must follow the shared assignment, which would reset it. Only the main caption is
        // bold; the small caption keeps weight 400.
        metrics.lfCaptionFont.lfWeight = 700;
    }
};

Parameters& System()
{
    // Initialisation of a local static is thread-safe, so threads racing on the first call get the
    // same object.
    static Parameters* parameters = new Parameters;  // never destroyed: threads may outlive main
    return *parameters;
}

}  // namespace

int GetSystemMetrics(int index) noexcept
{
    Parameters& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    const RECT& work = system.workArea;
    const int frame = 4;
    switch (index) {
    case SM_CXSCREEN: return work.right;
    case SM_CYSCREEN: return work.bottom;
    case SM_CXVSCROLL:
    case SM_CXHSCROLL: return system.metrics.iScrollWidth;
    case SM_CYHSCROLL:
    case SM_CYVSCROLL: return system.metrics.iScrollHeight;
    // With the starting values this gives 18 + 1 = 19, and the menu height comes out the same.
    case SM_CYCAPTION: return system.metrics.iCaptionHeight + 1;
    case SM_CYMENU: return system.metrics.iMenuHeight + 1;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return frame;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    // A maximized window extends past the work area by its frame on each side: the starting area
    // gives 1024 + 8 = 1032 by 768 + 8 = 776.
    case SM_CXMAXIMIZED: return work.right - work.left + 2 * frame;
    case SM_CYMAXIMIZED: return work.bottom - work.top + 2 * frame;
    default: return 0;
    }
}

BOOL SystemParametersInfoA(UINT action, UINT param, LPVOID value, UINT) noexcept
{
    if (!value) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    Parameters& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    switch (action) {
    case SPI_GETWORKAREA:
        *static_cast<RECT*>(value) = system.workArea;
        return TRUE;
    case SPI_SETWORKAREA: {
        const RECT area = *static_cast<const RECT*>(value);
        // Empty areas and negative origins are refused, so right and bottom, which serve as the
        // screen size, stay above zero.
        if (area.left < 0 || area.top < 0 || area.right <= area.left || area.bottom <= area.top)
            return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        system.workArea = area;
        return TRUE;
    }
    case SPI_GETNONCLIENTMETRICS:
    case SPI_SETNONCLIENTMETRICS: {
        auto* metrics = static_cast<NONCLIENTMETRICSA*>(value);
        // The caller must fill in cbSize even for a read. On a set, this check also keeps the
        // stored cbSize correct, since the whole structure is copied.
        if (metrics->cbSize != sizeof(NONCLIENTMETRICSA) || (param != 0 && param != sizeof(NONCLIENTMETRICSA)))
            return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        if (action == SPI_GETNONCLIENTMETRICS)
            *metrics = system.metrics;
        else
            system.metrics = *metrics;
        return TRUE;
    }
    case SPI_GETICONTITLELOGFONT:
        *static_cast<LOGFONTA*>(value) = system.iconTitleFont;
        return TRUE;
    case SPI_SETICONTITLELOGFONT:
        system.iconTitleFont = *static_cast<const LOGFONTA*>(value);
        return TRUE;
    case SPI_GETHIGHCONTRAST:
    case SPI_SETHIGHCONTRAST: {
        auto* contrast = static_cast<HIGHCONTRASTA*>(value);
        if (contrast->cbSize != sizeof(HIGHCONTRASTA)) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        if (action == SPI_GETHIGHCONTRAST) {
            // Only the on bit is ever stored, so other flags passed to a set do not come back
            // here. The scheme name is not kept either.
            contrast->dwFlags = system.highContrast;
            contrast->lpszDefaultScheme = nullptr;
        } else {
            system.highContrast = contrast->dwFlags & HCF_HIGHCONTRASTON;
        }
        return TRUE;
    }
    default:
        return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    }
}

namespace {

// The highest index is 20, which makes 21 entries. The table below is in COLOR_* order, so a new
// index needs its colour at the matching place.
constexpr int kSystemColorCount = COLOR_BTNHIGHLIGHT + 1;

/// The colours of the classic scheme, changed by SetSysColors.
std::array<DWORD, kSystemColorCount>& SchemeColors()
{
    // The reference is handed out without locking, so callers hold the Parameters mutex while they
    // use it.
    static auto* colors = new std::array<DWORD, kSystemColorCount>{
        RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128), RGB(192, 192, 192),
        RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
        RGB(192, 192, 192), RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255),
        RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
        RGB(255, 255, 255),
    };
    return *colors;
}

}  // namespace

BOOL SetSysColors(int count, const INT* elements, const DWORD* colors) noexcept
{
    if (count < 0 || (count > 0 && (!elements || !colors))) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    Parameters& system = System();
    std::lock_guard<std::mutex> guard(system.lock);
    // Elements are applied in order, so the last colour given for a repeated index stays. The mask
    // clears the top byte: 0xFF123456 is stored as 0x00123456.
    for (int i = 0; i < count; ++i)
        if (elements[i] >= 0 && elements[i] < kSystemColorCount)
            SchemeColors()[static_cast<size_t>(elements[i])] = colors[i] & 0x00FFFFFFu;
    return TRUE;
}

DWORD GetSysColor(int index) noexcept
{
    if (index < 0 || index >= kSystemColorCount) return 0;
    HIGHCONTRASTA contrast{sizeof contrast, 0, nullptr};
    // This call takes the mutex itself, and std::mutex is not recursive, so it has to finish
    // before the lock below is taken.
    SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0);
    if (!(contrast.dwFlags & HCF_HIGHCONTRASTON)) {
        Parameters& system = System();
        std::lock_guard<std::mutex> guard(system.lock);
        return SchemeColors()[static_cast<size_t>(index)];
    }
    // Backgrounds turn black and the remaining colours white. Highlighted text is black because
    // COLOR_HIGHLIGHT behind it falls to the white default.
    switch (index) {
    case COLOR_WINDOW:
    case COLOR_BTNFACE:
    case COLOR_MENU:
    case COLOR_BACKGROUND:
    case COLOR_HIGHLIGHTTEXT:
        return RGB(0, 0, 0);
    default:
        return RGB(255, 255, 255);
    }
}
