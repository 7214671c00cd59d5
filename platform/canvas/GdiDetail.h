// The handle table of the canvas, shared by its object calls (Gdi.cpp) and its drawing calls
// (Draw.cpp). Internal to the canvas.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/canvas/Gdi.h"

namespace kelm::canvas::detail {

struct GdiBitmap {
    LONG width = 0;
    LONG height = 0;
    WORD bitCount = 0;
    LONG stride = 0;
    std::vector<DWORD> palette;  // 0x00RRGGBB
    std::vector<BYTE> bits;      // bottom-up rows
};

enum class Kind { Bitmap, Font, Brush, Pen, Dc };

/// What a device context has selected (each held) and its drawing state.
struct DcState {
    HGDIOBJ font = nullptr;  // null: the system font
    HGDIOBJ brush = nullptr;  // null: a white brush
    HGDIOBJ bitmap = nullptr;  // null: nothing to draw on
    HGDIOBJ pen = nullptr;  // null: a black pen
    int mapMode = MM_TEXT;
    POINT windowOrg{0, 0};
    POINT viewportOrg{0, 0};
    SIZE windowExt{1, 1};
    SIZE viewportExt{1, 1};
    POINT position{0, 0};  // logical
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF backColor = RGB(255, 255, 255);
    int backMode = OPAQUE;
    bool recording = false;
    std::vector<kelm::canvas::DrawRecord> records;  // while recording
};

struct GdiObject {
    Kind kind = Kind::Bitmap;
    std::shared_ptr<GdiBitmap> bitmap;
    LOGFONTA font{};
    DWORD color = 0;  // a brush's or pen's COLORREF
    DcState dc;
    int holds = 0;         // windows and contexts holding it
    bool deleted = false;  // the creator's reference is gone
    bool stock = false;    // never freed
};

struct GdiTable {
    std::mutex lock;
    std::map<uintptr_t, GdiObject> objects;
};

GdiTable& Table();
/// The object of a handle, or null. Under the table's lock.
GdiObject* FindLocked(HGDIOBJ handle);
/// The context of a handle, or null when it is not one. Under the table's lock.
DcState* FindDcLocked(HDC dc);
HGDIOBJ Add(GdiObject object);
std::shared_ptr<GdiBitmap> NewBitmap(LONG width, LONG height, WORD bitCount);

}  // namespace kelm::canvas::detail
