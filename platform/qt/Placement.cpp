#include "platform/qt/Placement.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace quillet::platform {

QScreen* WorkingScreen() {
    if (const QWidget* active = QApplication::activeWindow()) {
        if (QScreen* screen = active->screen()) {
            return screen;
        }
    }
    // A prompt that a hot key opens while another program has the focus
    // belongs where that program is; the pointer is the best sign of it the
    // tool can read (on Wayland, the last place it was seen over our windows).
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) {
        return screen;
    }
    return QGuiApplication::primaryScreen();
}

QPoint PlaceInside(const QRect& frame, const QRect& area) {
    // The far edge first, then the near one: a frame larger than the area
    // keeps its title bar and left edge in view.
    const int left =
        std::max(std::min(frame.left(), area.right() + 1 - frame.width()), area.left());
    const int top = std::max(std::min(frame.top(), area.bottom() + 1 - frame.height()), area.top());
    return {left, top};
}

} // namespace quillet::platform
