// The touch layout's overlay stack: the on-screen keyboard followed through injected insets, the tool bar's
// visibility and the panel area's height.

#include "editor_shared/overlays/mobile_overlay_stack.h"

#include <gtest/gtest.h>

namespace vel {
namespace {

TEST(KeyboardInset, ThePeakFollowsTheInsetUntilItIsZero)
{
    struct Step {
        double inset;
        bool open;
        double peak;
        double visibility;
    };
    KeyboardInset keyboard;
    for (const Step s : {Step{0, false, 0, 1.0}, Step{300, true, 300, 0.0}, Step{120, false, 300, 0.6},
                         Step{150, false, 300, 0.5}, Step{151, true, 300, 1.0 - 151.0 / 300.0},
                         Step{0, false, 0, 1.0}}) {
        SCOPED_TRACE(s.inset);
        keyboard.update(s.inset);
        EXPECT_EQ(keyboard.open(), s.open);
        EXPECT_EQ(keyboard.peak, s.peak);
        EXPECT_DOUBLE_EQ(chromeVisibility(keyboard), s.visibility);
    }
}

TEST(MobileOverlayStack, ThePanelAreaIsWantedAndSized)
{
    struct Case {
        bool selection, more, lines, keyboard;
        bool wanted;
        double height;
    };
    for (const Case c : {
             Case{false, false, false, false, false, 0},
             Case{true, false, false, false, true, 200},
             Case{true, false, false, true, true, 70},
             Case{true, true, false, false, false, 0},
             Case{false, false, true, true, true, 200},
             Case{true, true, true, false, true, 200},
         }) {
        SCOPED_TRACE(testing::Message() << c.selection << c.more << c.lines << c.keyboard);
        EXPECT_EQ(panelWanted(c.selection, c.more, c.lines), c.wanted);
        EXPECT_EQ(panelHeight(c.selection, c.more, c.lines, c.keyboard), c.height);
    }
}

} // namespace
} // namespace vel
