// The tool's windows on a display of two monitors of a small logical size: an
// X screen of its own (Xvfb) split in two with xrandr, Qt at twice the scale,
// as on a HiDPI laptop with a second monitor. The main window keeps inside its
// monitor; a prompt opens on the monitor the user works on.
#include "platform/qt/Dialogs.h"
#include "testing/TestApplication.h"
#include "testing/XClient.h"
#include "testing/XServer.h"
#include "ui/Unit1.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace quillet::testing {
namespace {

// Device pixels: a 1280 x 1024 monitor on the left (Qt's logical 640 x 512),
// a 1366 x 768 one on its right (683 x 384).
const QRect LeftMonitor(0, 0, 640, 512);
const QRect RightMonitor(1280, 0, 683, 384); // Qt keeps a screen's native origin

class MonitorsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<TXServer>(std::vector<std::string>{"2646x1024x24"});
        if (server->Name().empty()) {
            return;
        }
        const std::string xrandr = "DISPLAY=" + server->Name() + " xrandr";
        monitors =
            std::system(
                (xrandr + " --setmonitor Left 1280/338x1024/270+0+0 screen >/dev/null").c_str()) ==
                0 &&
            std::system(
                (xrandr + " --setmonitor Right 1366/361x768/203+1280+0 none >/dev/null").c_str()) ==
                0;
        ::setenv("DISPLAY", server->Name().c_str(), 1);
        ::setenv("QT_SCALE_FACTOR", "2", 1);
    }
    static void TearDownTestSuite() { server.reset(); }

    void SetUp() override {
        ASSERT_FALSE(server->Name().empty()) << "Xvfb did not start";
        ASSERT_TRUE(monitors) << "xrandr did not set the monitors";
        platform::testing::TestApplication();
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
    }

    static std::unique_ptr<TXServer> server;
    static bool monitors;
};
std::unique_ptr<TXServer> MonitorsTest::server;
bool MonitorsTest::monitors = false;

// At its designed place, 192, 111, the window (565 x 229) would run 117
// pixels past the left monitor's right edge: it moves left just enough, and
// keeps its height.
TEST_F(MonitorsTest, MainWindowKeepsInsideItsSmallMonitor) {
    TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect frame = form.frameGeometry();
    EXPECT_EQ(frame.topLeft(), QPoint(640 - 565, 111))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_TRUE(LeftMonitor.contains(frame));
}

// Another program has the focus (a hot key opened the prompt): the prompt is
// centred on the monitor under the pointer.
TEST_F(MonitorsTest, PromptOpensCentredOnTheMonitorOfThePointer) {
    TXClient user(server->Name().c_str());
    ASSERT_TRUE(user.Connected());
    user.FocusOwnWindow();
    struct TCase {
        QPoint Pointer; // device pixels
        QRect Monitor;
    };
    for (const TCase& t : {TCase{{1900, 300}, RightMonitor}, TCase{{300, 300}, LeftMonitor}}) {
        xcb_warp_pointer(user.Connection(), XCB_NONE, user.Root(), 0, 0, 0, 0,
                         static_cast<std::int16_t>(t.Pointer.x()),
                         static_cast<std::int16_t>(t.Pointer.y()));
        user.Sync();
        QRect shown;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == QStringLiteral("InputBox") && w->isVisible()) {
                    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
                    shown = w->frameGeometry();
                    w->close();
                }
            }
        });
        platform::TQtDialogs().InputBox("增加", "增加", "");
        ASSERT_FALSE(shown.isNull()) << "no prompt was shown";
        EXPECT_EQ(QApplication::activeWindow(), nullptr);
        EXPECT_TRUE(t.Monitor.contains(shown)) << shown.x() << "," << shown.y();
        EXPECT_LE((shown.center() - t.Monitor.center()).manhattanLength(), 2)
            << t.Pointer.x() << ": " << shown.center().x() << "," << shown.center().y();
    }
}

} // namespace
} // namespace quillet::testing
