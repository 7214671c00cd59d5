// The reading control's module readctl2.so: an in-process server of the control
// ("READCTL2.Readctl2Ctrl.1") and its property page, with their type library described in
// code. It exports DllRegisterServer, DllUnregisterServer, DllGetClassObject,
// DllCanUnloadNow and the type library's description (kelm::com::kTypeLibDescriptionExport).
//
// Registration writes, in this order, the type library, the control class and the page
// class (platform/com/Registration.h); when any of them cannot be written, everything this
// call wrote is taken back before SELFREG_E_TYPELIB or SELFREG_E_CLASS is returned, so a
// half registration never stays. The control's window, made on in-place activation, reads
// the input method aloud through its ImeReader (ImeReader.h). Persisted state: the version
// word 0x10000, then hWndToSpeak, little-endian; an older state is read as far as it goes,
// a newer one is refused and the property keeps its value.
#pragma once

#include "platform/com/Com.h"

namespace kelm::imeaid {

inline constexpr GUID kReadctl2Lib = {0x22BF0443, 0xAA38, 0x11D2, {0xB3, 0x9B, 0x00, 0xC0, 0xD0, 0x20, 0x0C, 0x6C}};
inline constexpr IID kDReadctl2 = {0x22BF0444, 0xAA38, 0x11D2, {0xB3, 0x9B, 0x00, 0xC0, 0xD0, 0x20, 0x0C, 0x6C}};
inline constexpr IID kDReadctl2Events = {0x22BF0445, 0xAA38, 0x11D2, {0xB3, 0x9B, 0x00, 0xC0, 0xD0, 0x20, 0x0C, 0x6C}};
inline constexpr CLSID kReadctl2Ctrl = {0x22BF0446, 0xAA38, 0x11D2, {0xB3, 0x9B, 0x00, 0xC0, 0xD0, 0x20, 0x0C, 0x6C}};
inline constexpr CLSID kReadctl2PropPage = {0x22BF0447, 0xAA38, 0x11D2, {0xB3, 0x9B, 0x00, 0xC0, 0xD0, 0x20, 0x0C, 0x6C}};

inline constexpr const char* kReadctl2ProgId = "READCTL2.Readctl2Ctrl.1";
inline constexpr DWORD kReadctl2MiscStatus = 0x20191;
inline constexpr DWORD kReadctl2StateVersion = 0x10000;

// Dispatch ids: the property, the about box (the framework's stock id) and the event.
inline constexpr LONG kDispidHWndToSpeak = 1;
inline constexpr LONG kDispidAboutBox = -552;
inline constexpr LONG kDispidTimeToSpeak = 1;

}  // namespace kelm::imeaid
