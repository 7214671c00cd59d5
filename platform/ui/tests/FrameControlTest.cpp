// The classic push-button face, outlines and the focus rectangle, judged by their pixels.
#include <gtest/gtest.h>

#include "platform/ui/FrameControl.h"
#include "platform/ui/SystemParameters.h"

namespace {

/// A 6 x 5 picture filled with a colour no frame uses.
class Picture {
public:
    Picture() : m_bitmap(CreateCompatibleBitmap(nullptr, 6, 5)), m_dc(CreateCompatibleDC(nullptr))
    {
        // The context draws into the bitmap selected in it, so this must come before the fill.
        SelectObject(m_dc, m_bitmap);
        const RECT all{0, 0, 6, 5};
        const HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
        FillRect(m_dc, &all, brush);
        DeleteObject(brush);
    }
    ~Picture()
    {
        // The context goes first, because a bitmap can't be deleted while it is selected into one.
        DeleteDC(m_dc);
        DeleteObject(m_bitmap);
    }
    HDC dc() const { return m_dc; }
    /// The picture by letters: h highlight, s shadow, f face, w window frame, . untouched.
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (int y = 0; y < 5; ++y) {
            std::string row;
            for (int x = 0; x < 6; ++x) {
                const COLORREF c = kelm::canvas::PixelColor(m_bitmap, x, y);
                // The first match wins, so if two system colours were equal the earlier letter
                // would show. A colour that is none of these gives "?".
                row += c == RGB(1, 2, 3)                       ? '.'
                       : c == GetSysColor(COLOR_BTNFACE)      ? 'f'
                       : c == GetSysColor(COLOR_BTNHIGHLIGHT) ? 'h'
                       : c == GetSysColor(COLOR_BTNSHADOW)    ? 's'
                       : c == GetSysColor(COLOR_WINDOWFRAME)  ? 'w'
                                                               : '?';
            }
            rows.push_back(row);
        }
        return rows;
    }

private:
    HBITMAP m_bitmap;
    HDC m_dc;
};

// A raised face has highlight on the top and left, the window frame on the outer right and bottom,
// and shadow one pixel inside that. A pushed one has a shadow line all round.
TEST(FrameControlTest, PushButtonFacesRaisedOrPushedAndTheirContent)
{
    struct Case {
        const char* name;
        UINT state;
        std::vector<std::string> rows;
        RECT content;
    };
    const Case cases[] = {
        {"raised", DFCS_BUTTONPUSH, {"hhhhhw", "hfffsw", "hfffsw", "hssssw", "wwwwww"}, {0, 0, 6, 5}},
        {"hot looks the same", DFCS_BUTTONPUSH | DFCS_HOT, {"hhhhhw", "hfffsw", "hfffsw", "hssssw", "wwwwww"},
         {0, 0, 6, 5}},
        {"pushed", DFCS_BUTTONPUSH | DFCS_PUSHED, {"ssssss", "sffffs", "sffffs", "sffffs", "ssssss"}, {0, 0, 6, 5}},
        {"content", DFCS_BUTTONPUSH | DFCS_ADJUSTRECT, {"hhhhhw", "hfffsw", "hfffsw", "hssssw", "wwwwww"},
         {2, 2, 4, 3}},
    };
    for (const Case& c : cases) {
        // A new picture for each case, so no pixels of the last face can pass for this one's.
        Picture picture;
        RECT rect{0, 0, 6, 5};
        ASSERT_TRUE(DrawFrameControl(picture.dc(), &rect, DFC_BUTTON, c.state)) << c.name;
        EXPECT_EQ(picture.Rows(), c.rows) << c.name;
        // With DFCS_ADJUSTRECT the rectangle shrinks by 2 on each side, from 0, 0, 6, 5 to 2, 2,
        // 4, 3. Without it the caller's rectangle must come back unchanged.
        EXPECT_EQ(rect.left, c.content.left) << c.name;
        EXPECT_EQ(rect.top, c.content.top) << c.name;
        EXPECT_EQ(rect.right, c.content.right) << c.name;
        EXPECT_EQ(rect.bottom, c.content.bottom) << c.name;
    }
    Picture picture;
    RECT rect{0, 0, 6, 5};
    EXPECT_FALSE(DrawFrameControl(picture.dc(), nullptr, DFC_BUTTON, DFCS_BUTTONPUSH));
    // The rectangle and context are good here, so the refusal comes from the control type alone.
    EXPECT_FALSE(DrawFrameControl(picture.dc(), &rect, 3, DFCS_BUTTONPUSH)) << "only push buttons";
    EXPECT_FALSE(DrawFrameControl(reinterpret_cast<HDC>(0x7777), &rect, DFC_BUTTON, DFCS_BUTTONPUSH));
}

TEST(FrameControlTest, OutlinesAndTheFocusRectangleThatTakesItselfAway)
{
    Picture picture;
    // Right and bottom are not part of the rectangle: it covers columns 1 to 4 and rows 1 to 3.
    const RECT rect{1, 1, 5, 4};
    const HBRUSH frame = CreateSolidBrush(GetSysColor(COLOR_WINDOWFRAME));
    EXPECT_EQ(FrameRect(picture.dc(), &rect, frame), 1);
    DeleteObject(frame);
    EXPECT_EQ(picture.Rows(), (std::vector<std::string>{"......", ".wwww.", ".w..w.", ".wwww.", "......"}));
    EXPECT_EQ(FrameRect(picture.dc(), &rect, reinterpret_cast<HBRUSH>(0x7777)), 0) << "no brush";

    Picture focus;
    const std::vector<std::string> before = focus.Rows();
    ASSERT_TRUE(DrawFocusRect(focus.dc(), &rect));
    const std::vector<std::string> dotted = focus.Rows();
    // Only border pixels whose x + y is even change: 1, 1 and 3, 1 do, while 4, 1 doesn't. They
    // read as "?" because their new colour is none of the frame colours.
    EXPECT_EQ(dotted, (std::vector<std::string>{"......", ".?.?..", "....?.", ".?.?..", "......"}));
    // The same rectangle must be given again, since the second drawing undoes the first pixel by
    // pixel.
    ASSERT_TRUE(DrawFocusRect(focus.dc(), &rect));
    EXPECT_EQ(focus.Rows(), before) << "drawn twice, gone";
}

}  // namespace
