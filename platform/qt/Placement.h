#pragma once
// Where the tool's windows open: on the screen (monitor) where the user is
// working, and never past the edges of a screen's available area.

class QPoint;
class QRect;
class QScreen;

namespace quillet::platform {

// The screen the user is working on: the one of the tool's active window;
// when another program has the focus (a hot key opened a prompt), the one
// under the mouse pointer; else the primary screen. Null only without screens.
[[nodiscard]] QScreen* WorkingScreen();

// The top-left corner that keeps `frame` where it is when it lies inside
// `area`, and otherwise moves it the least distance that brings it inside; a
// frame larger than the area is aligned with the area's top-left corner.
[[nodiscard]] QPoint PlaceInside(const QRect& frame, const QRect& area);

} // namespace quillet::platform
