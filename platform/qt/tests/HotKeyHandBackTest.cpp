// The hand-back of hot key presses that the program's own popup takes, with a
// backend that stands for X11's: which presses it catches is the test's.
#include "platform/qt/HotKeyHandBack.h"
#include "testing/TestApplication.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMetaObject>
#include <QPoint>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace quillet::platform {
namespace {

using TPress = std::pair<std::uint32_t, std::uint32_t>; // keycode, state

class TForwarding final : public THotKeyPressForwarding {
public:
    std::set<TPress> Caught;
    std::vector<TPress> Delivered;

    [[nodiscard]] bool CatchesKeyPress(std::uint32_t keycode,
                                       std::uint32_t state) const noexcept override {
        return Caught.contains({keycode, state});
    }
    bool DeliverKeyPress(std::uint32_t keycode, std::uint32_t state) override {
        Delivered.emplace_back(keycode, state);
        return true;
    }
};

// A menu that records the key presses that reach it.
class TMenu final : public QMenu {
public:
    std::vector<std::uint32_t> Pressed;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        Pressed.push_back(event->nativeScanCode());
        QMenu::keyPressEvent(event);
    }
};

constexpr TPress F2{68, 0x10};   // caught, with Num Lock on
constexpr TPress Insert{118, 0}; // caught
constexpr TPress Other{38, 0};   // caught by no registration

class HotKeyHandBackTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::TestApplication();
        Forwarding.Caught = {F2, Insert};
        menu_ = std::make_unique<TMenu>();
    }

    // Sends a press of `press` to `target` as the popup's keyboard grab would.
    static void Press(QWidget& target, TPress press, bool repeat = false) {
        QKeyEvent event(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, press.first, 0,
                        press.second, QString(), repeat);
        QApplication::sendEvent(&target, &event);
    }

    // Runs the loop until `done` holds (at most five seconds).
    static bool LoopUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < end) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return done();
    }

    // A barrier: returns once everything queued on the loop before it has run.
    static void Drain() {
        bool reached = false;
        QMetaObject::invokeMethod(
            QApplication::instance(), [&reached] { reached = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(LoopUntil([&reached] { return reached; }));
    }

    void OpenMenu() {
        Menu().addAction("item");
        Menu().popup(QPoint(10, 10));
        ASSERT_TRUE(LoopUntil([this] { return QApplication::activePopupWidget() == &Menu(); }));
    }

    [[nodiscard]] TMenu& Menu() const { return *menu_; }

    TForwarding Forwarding;

private:
    std::unique_ptr<TMenu> menu_; // made once the application is
};

// A caught press closes the popup; the backend gets it from the loop, after the
// press's own event, and the popup never sees it.
TEST_F(HotKeyHandBackTest, CaughtPressClosesThePopupAndIsDeliveredFromTheLoop) {
    const THotKeyHandBack keys(Forwarding);
    OpenMenu();
    Press(Menu(), F2);
    EXPECT_TRUE(Forwarding.Delivered.empty()) << "delivered inside the press's event";
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    ASSERT_TRUE(LoopUntil([this] { return !Forwarding.Delivered.empty(); }));
    EXPECT_EQ(Forwarding.Delivered, std::vector<TPress>{F2});
    EXPECT_TRUE(Menu().Pressed.empty());
}

// A held key's repeat is kept from the popup and not delivered; a press no
// registration catches reaches the popup. The caught press after them is the
// barrier: it is the only one delivered.
TEST_F(HotKeyHandBackTest, RepeatsAreDroppedAndOtherKeysReachThePopup) {
    const THotKeyHandBack keys(Forwarding);
    OpenMenu();
    Press(Menu(), Insert, true);
    Press(Menu(), Other);
    EXPECT_EQ(QApplication::activePopupWidget(), &Menu());
    EXPECT_EQ(Menu().Pressed, std::vector<std::uint32_t>{Other.first});
    Press(Menu(), Insert);
    ASSERT_TRUE(LoopUntil([this] { return !Forwarding.Delivered.empty(); }));
    Drain();
    EXPECT_EQ(Forwarding.Delivered, std::vector<TPress>{Insert});
}

// Without a popup the program has no grab of its own: every press goes where
// it was sent, and the backend is handed none.
TEST_F(HotKeyHandBackTest, WithoutAPopupEveryPressGoesOn) {
    const THotKeyHandBack keys(Forwarding);
    TMenu& target = Menu(); // a widget that records presses, not shown
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    Press(target, F2);
    Press(target, Insert);
    Drain();
    EXPECT_EQ(target.Pressed, (std::vector<std::uint32_t>{F2.first, Insert.first}));
    EXPECT_TRUE(Forwarding.Delivered.empty());
}

// Once it ends, presses the popup takes stay with the popup.
TEST_F(HotKeyHandBackTest, EndsWithItsObject) {
    { const THotKeyHandBack keys(Forwarding); }
    OpenMenu();
    Press(Menu(), F2);
    Drain();
    EXPECT_EQ(Menu().Pressed, std::vector<std::uint32_t>{F2.first});
    EXPECT_TRUE(Forwarding.Delivered.empty());
    Menu().close();
}

} // namespace
} // namespace quillet::platform
