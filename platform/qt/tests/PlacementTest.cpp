// Where a window goes so that it stays inside a screen's available area.
#include "platform/qt/Placement.h"

#include <QPoint>
#include <QRect>

#include <gtest/gtest.h>

namespace quillet::platform {
namespace {

TEST(PlacementTest, AWindowKeepsItsPlaceWhereItFitsAndMovesTheLeastWhereNot) {
    struct TCase {
        const char* What;
        QRect Frame;
        QRect Area;
        QPoint Expected;
    };
    const QRect area(0, 0, 640, 512);
    const TCase cases[] = {
        {"fits", {385, 242, 200, 100}, area, {385, 242}},
        {"touches the far edges", {440, 412, 200, 100}, area, {440, 412}},
        {"past the right edge", {385, 242, 565, 229}, area, {75, 242}},
        {"past the bottom", {10, 400, 565, 229}, area, {10, 283}},
        {"past the top left", {-30, -5, 100, 100}, area, {0, 0}},
        {"wider than the area", {100, 10, 700, 100}, area, {0, 10}},
        {"taller and wider", {100, 10, 700, 600}, area, {0, 0}},
        // An area that does not start at 0: a panel above, a second monitor.
        {"on a monitor to the right", {385, 242, 565, 229}, {640, 24, 683, 360}, {640, 155}},
    };
    for (const TCase& t : cases) {
        EXPECT_EQ(PlaceInside(t.Frame, t.Area), t.Expected) << t.What;
    }
}

} // namespace
} // namespace quillet::platform
